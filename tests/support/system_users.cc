#include "system_users.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// useradd takes names of 32 bytes at the most.
constexpr size_t longest_name = 32;

bool all_of(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}
const char* const letters = "abcdefghijklmnopqrstuvwxyz";
const char* const digits = "0123456789";
const char* const letters_and_digits = "abcdefghijklmnopqrstuvwxyz0123456789";

bool user_exists(const std::string& name) { return getpwnam(name.c_str()) != nullptr; }
bool group_exists(const std::string& name) { return getgrnam(name.c_str()) != nullptr; }

// Whether every one of `members` is a member of the group `name`.
bool has_members(const std::string& name, const std::vector<std::string>& members) {
  group* g = getgrnam(name.c_str());
  if (g == nullptr) return false;
  std::set<std::string> have;
  for (char** m = g->gr_mem; *m != nullptr; ++m) have.insert(*m);
  for (const std::string& m : members) {
    if (!have.count(m)) return false;
  }
  return true;
}

// Runs `command`, quietly, until `done` holds, for up to ten seconds:
// another suite on the host may hold the lock of the password or group
// file a while. False when it never held, or the command is not there.
bool until_done(const std::string& command, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (done()) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void remove_user(const std::string& name) {
  if (user_exists(name)) until_done("userdel " + name, [&] { return !user_exists(name); });
}

void remove_group(const std::string& name) {
  if (group_exists(name)) until_done("groupdel " + name, [&] { return !group_exists(name); });
}

// Whether `name` is one of these tests' ("teq-", letters, a pid, "-", a
// suffix) whose process is gone.
bool left_behind(const std::string& name) {
  if (name.rfind("teq-", 0) != 0) return false;
  size_t pid = name.find_first_of(digits, 4), dash = name.find('-', 4);
  if (pid == std::string::npos || dash == std::string::npos || pid >= dash) return false;
  std::string number = name.substr(pid, dash - pid);
  if (!all_of(name.substr(4, pid - 4), letters) || !all_of(number, digits) || number.size() > 9 ||
      !all_of(name.substr(dash + 1), letters_and_digits)) {
    return false;
  }
  return kill(std::stoi(number), 0) != 0 && errno == ESRCH;
}

// The names in the first field of `file` (/etc/passwd, /etc/group) that
// killed tests left behind.
std::set<std::string> leftovers(const char* file) {
  std::set<std::string> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::string name = line.substr(0, line.find(':'));
    if (left_behind(name)) found.insert(name);
  }
  return found;
}

void remove_leftovers() {
  for (const std::string& user : leftovers("/etc/passwd")) remove_user(user);
  for (const std::string& group : leftovers("/etc/group")) remove_group(group);
}

}  // namespace

system_users::system_users(const std::string& tag, const std::vector<system_user_spec>& specs,
                           const std::vector<system_group_spec>& group_specs)
    : prefix("teq-" + tag + std::to_string(getpid()) + "-") {
  if (!all_of(tag, letters)) throw std::invalid_argument("system_users: a tag of letters: " + tag);
  for (const system_user_spec& u : specs) {
    users.push_back(name(u.suffix));
    if (u.primary_group.empty()) groups.push_back(name(u.suffix));
  }
  for (const system_group_spec& g : group_specs) groups.push_back(name(g.suffix));
  for (const auto* names : {&users, &groups}) {
    for (const std::string& n : *names) {
      if (n.size() > longest_name || !all_of(n.substr(prefix.size()), letters_and_digits)) {
        throw std::invalid_argument("system_users: no name for useradd: " + n);
      }
    }
  }
  remove_leftovers();
  // A process of this id before this one may have left these very names.
  remove();
  made = true;
  for (const system_user_spec& u : specs) {
    std::string n = name(u.suffix);
    std::string group = u.primary_group.empty() ? "--user-group" : "-g " + u.primary_group;
    made = made && until_done("useradd --system " + group +
                                  " --no-create-home --shell /usr/sbin/nologin " + n,
                              [&] { return user_exists(n); });
  }
  for (const system_group_spec& g : group_specs) {
    std::string n = name(g.suffix), members;
    std::vector<std::string> member_names;
    for (const std::string& m : g.members) {
      member_names.push_back(name(m));
      if (!members.empty()) members += ',';
      members += name(m);
    }
    made = made && until_done("groupadd --system " + n, [&] { return group_exists(n); });
    made = made && (members.empty() || until_done("gpasswd -M " + members + " " + n,
                                                  [&] { return has_members(n, member_names); }));
  }
  for (const system_user_spec& u : specs) {
    passwd* pw = made ? getpwnam(name(u.suffix).c_str()) : nullptr;
    made = pw != nullptr;
    if (made) uids[u.suffix] = pw->pw_uid;
  }
  for (const std::string& g : groups) {
    group* entry = made ? getgrnam(g.c_str()) : nullptr;
    made = entry != nullptr;
    if (made) gids[g.substr(prefix.size())] = entry->gr_gid;
  }
  if (!made) remove();
}

system_users::~system_users() { remove(); }

void system_users::remove() const {
  // Whatever of them is there goes; what is not is no failure.
  for (const std::string& user : users) remove_user(user);
  for (const std::string& group : groups) remove_group(group);
}

std::string system_users::name(const std::string& suffix) const { return prefix + suffix; }

unsigned system_users::uid(const std::string& suffix) const { return made ? uids.at(suffix) : 0; }

unsigned system_users::gid(const std::string& suffix) const { return made ? gids.at(suffix) : 0; }

host_lock::host_lock(const std::string& name) {
  // In /run, which only root may write: no one else plants a link there.
  fd = open(("/run/teq-tests-" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
            0600);
  while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

host_lock::~host_lock() {
  if (fd >= 0) close(fd);
}
