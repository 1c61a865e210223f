#include "walk-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common.h"

namespace {

bool started_as_root = false;
bool gave_up_root = false;
uid_t acting = 0;
std::vector<gid_t> root_groups;

// A user's ids as a login gives them.
struct user_ids {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  bool known;  // has a password entry
};
std::vector<user_ids> known_users;

// The user's password entry and groups, looked up once. `group` stands in
// for a user without an entry. False when the look-up itself failed.
bool ids_of(uid_t user, gid_t group, user_ids& out) {
  for (const user_ids& u : known_users) {
    if (u.uid == user) {
      out = u;
      return true;
    }
  }
  out = {user, group, {group}, false};
  errno = 0;
  passwd* pw = getpwuid(user);
  if (pw == nullptr) {
    if (errno != 0 && errno != ENOENT && errno != ESRCH) return false;
  } else {
    out.gid = pw->pw_gid;
    out.known = true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
      groups.resize(size_t(count) + 64);
      count = static_cast<int>(groups.size());
    }
    groups.resize(size_t(count));
    out.groups = groups;
  }
  known_users.push_back(out);
  return true;
}

}  // namespace

void rights_start() {
  started_as_root = geteuid() == 0;
  acting = geteuid();
  if (started_as_root) {
    int n = getgroups(0, nullptr);
    root_groups.resize(size_t(n > 0 ? n : 0));
    if (n > 0) root_groups.resize(size_t(getgroups(n, root_groups.data())));
  }
}

bool holds_root() { return started_as_root && !gave_up_root; }

uid_t acting_user() { return acting; }

bool act_as(uid_t user, gid_t group) {
  if (!holds_root() || user == acting) return true;
  user_ids ids{};
  if (user != 0 && !ids_of(user, group, ids)) return false;
  return with_signals_held([&] {
    // Back to root first: only root may set the groups and ids.
    if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return false;
    if (setgroups(root_groups.size(), root_groups.data()) != 0) return false;
    if (setresgid(static_cast<gid_t>(-1), getgid(), static_cast<gid_t>(-1)) != 0) return false;
    acting = 0;
    if (user == 0) return true;
    if (setgroups(ids.groups.size(), ids.groups.data()) != 0) return false;
    if (setresgid(static_cast<gid_t>(-1), ids.gid, static_cast<gid_t>(-1)) != 0) return false;
    if (setresuid(static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)) != 0) return false;
    acting = user;
    return true;
  });
}

bool become_for_good(uid_t user, gid_t group) {
  user_ids ids{};
  if (!act_as(0, 0) || !ids_of(user, group, ids)) {
    os_error_line("the user " + std::to_string(user) +
                  " cannot be looked up: " + std::strerror(errno != 0 ? errno : ENOENT));
    return false;
  }
  bool done = with_signals_held([&] {
    return setgroups(ids.groups.size(), ids.groups.data()) == 0 &&
           setresgid(ids.gid, ids.gid, ids.gid) == 0 && setresuid(user, user, user) == 0;
  });
  uid_t r = 0, e = 0, s = 0;
  if (!done || getresuid(&r, &e, &s) != 0 || r != user || e != user || s != user ||
      (user != 0 && setresuid(0, 0, 0) == 0)) {
    os_error_line("the rights of " + user_name(user) + " cannot be taken: " + std::strerror(errno));
    return false;
  }
  gave_up_root = true;
  acting = user;
  return true;
}

std::string user_name(uid_t user) {
  passwd* pw = getpwuid(user);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(user);
}

bool shared_directory(const struct stat& dir) {
  return dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

namespace {

bool same_ignoring_case(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The components of `path`, last first.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return parts;
}

// Why a run may not follow the link `link` in the directory `dir`, or "".
// A run that holds root's rights may take the link owner's for the rest of
// the walk (`rights`); a run that reads as one user follows only root's
// links and that user's.
std::string link_refusal(const struct stat& dir, const struct stat& link, uid_t& rights) {
  uid_t owner = link.st_uid;
  if (!holds_root() && !started_as_root) {
    // As the kernel's protected_symlinks does in sticky directories: in a
    // directory that others may write, a link is followed only when it
    // belongs to this user or to the directory's owner.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && owner != geteuid() && owner != dir.st_uid) {
      return "not followed: a symbolic link in a directory that others may write, owned by "
             "neither this user nor the directory's owner";
    }
    return "";
  }
  if (shared_directory(dir) && owner != 0) {
    return "not followed: a symbolic link in a directory that others may write, owned by "
           "neither root nor the directory's owner";
  }
  if (owner == 0 || owner == rights) return "";
  if (rights == 0 && holds_root()) {
    rights = owner;
    return "";
  }
  return "not followed: a symbolic link of " + user_name(owner) + " on a path of " +
         user_name(rights) + "'s; name the user to read as with --user";
}

}  // namespace

std::string entry_ignoring_case(int dir, const std::string& name) {
  std::string best;
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return best;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return best;
  }
  while (const dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name) && (best.empty() || e->d_name < best)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

void close_walk(walk_result& r) {
  if (r.fd >= 0 && r.fd != r.dir) close(r.fd);
  if (r.dir >= 0) close(r.dir);
  r.fd = r.dir = -1;
}

walk_result walk_path(int start, const std::string& path, bool follow_last, bool dos_names) {
  walk_result r;
  r.rights = acting;
  auto fail = [&](int error) {
    r.error = error;
    if (!r.missing_last) close_walk(r);
    return r;
  };
  auto note_user = [&](const struct stat& st) {
    uid_t owner = st.st_uid;
    if (owner == 0 || owner == r.user || owner == r.other_user) return;
    if (r.user == 0) {
      r.user = owner;
      r.user_group = st.st_gid;
    } else if (r.other_user == 0) {
      r.other_user = owner;
    }
  };
  std::vector<std::string> todo = components(path);
  r.dir = !path.empty() && path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                          : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r.dir < 0 || fstat(r.dir, &r.dir_st) != 0) return fail(errno);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    bool last = todo.empty();
    int fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && dos_names && name != "..") {
      std::string other = entry_ignoring_case(r.dir, name);
      if (!other.empty()) {
        name = other;
        fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) errno = ENOENT;
    }
    if (fd < 0) {
      r.missing_last = last && errno == ENOENT;
      r.name = name;
      return fail(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return fail(errno);
    }
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      uid_t rights = r.rights;
      r.refusal = link_refusal(r.dir_st, st, rights);
      char to[PATH_MAX];
      ssize_t n = r.refusal.empty() ? readlinkat(fd, "", to, sizeof to) : 0;
      int error = errno;
      close(fd);
      if (!r.refusal.empty()) return fail(EPERM);
      if (n < 0 || size_t(n) == sizeof to) return fail(n < 0 ? error : ENAMETOOLONG);
      if (++links > 40) return fail(ELOOP);
      if (rights != r.rights) {
        if (!act_as(rights, st.st_gid)) return fail(errno);
        r.rights = rights;
      }
      note_user(st);
      std::string link(to, size_t(n));
      std::vector<std::string> more = components(link);
      todo.insert(todo.end(), more.begin(), more.end());
      if (link[0] == '/') {
        int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        close(r.dir);
        r.dir = root;
        fstat(r.dir, &r.dir_st);
      }
      if (todo.empty()) {
        // A link to "/" or ".": what it names is the directory itself.
        r.fd = r.dir;
        r.st = r.dir_st;
        return r;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ENOTDIR);
      }
      note_user(st);
      close(r.dir);
      r.dir = fd;
      r.dir_st = st;
      continue;
    }
    note_user(st);
    r.fd = fd;
    r.st = st;
    r.name = name;
    return r;
  }
  // The path names the directory it ends in ("", ".", "a/..").
  r.fd = r.dir;
  r.st = r.dir_st;
  return r;
}
