// The POSIX layer, the screen file's writer: what -o names, found and
// judged before the pass, and written after it in place of the old file.
// In a run started by root, root's process walks -o only over names that
// root alone controls and writes only in a directory of root's; from the
// first name it does not control, a writer process forked before the pass
// with that user's ids for good walks on, checks, opens a device or FIFO
// (and copies the report there), or takes the report after the pass and
// writes it. Root's process chooses every name it may remove before the
// fork; the writer tells it what it found, then notes of fixed kinds
// (writer-notes.h), and nothing it says is a name that root acts on.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common.h"
#include "one_line.h"
#include "platform.h"
#include "rights-posix.h"
#include "walk-posix.h"
#include "writer-notes.h"

#include "run-posix.h"

screen_target screen;

namespace {

// "/dev/fd/3", "/proc/self/fd/3"), or -1.
int inherited_handle(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 9) continue;
    if (name.find_first_not_of("0123456789", n) != std::string::npos) return -1;
    return std::atoi(name.c_str() + n);
  }
  return -1;
}

// Whether the effective ids may `how` (W_OK, ...) the entry `name` of `dir`.
bool may(int dir, const char* name, int how) { return faccessat(dir, name, how, AT_EACCESS) == 0; }

// Whether a new file made with the effective ids could be given the owner
// and group of `old`: root's may; another user's, only its own file, of a
// group it is in.
bool may_give_identity(const struct stat& old) {
  if (geteuid() == 0) return true;
  if (old.st_uid != geteuid()) return false;
  if (old.st_gid == getegid()) return true;
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(std::max(n, 0)));
  if (n <= 0 || getgroups(n, groups.data()) != n) return false;
  return std::find(groups.begin(), groups.end(), old.st_gid) != groups.end();
}

std::string problem_text(int error) {
  return std::string("cannot be written: ") + std::strerror(error);
}

// Writes all of `bytes` from where a new handle starts, or fails with errno;
// `done` tells how many went.
bool write_all(int fd, const std::string& bytes, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The temporary's name, chosen by root's process before any writer is
// forked: a writer makes it and tells only that it did.
char temp_name[16];

bool choose_temp_name() {
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
  std::strcpy(temp_name, ".teq-XXXXXX");
  for (size_t i = 0; i < sizeof random; ++i) temp_name[5 + i] = letters[random[i] % 62];
  return true;
}

// How the writer process writes the screen file, as it told root's process.
writer_mode writer_way = writer_mode::replace;

// Whose rights write the screen file that the walk `r` found, in a run
// started by root: whoever controls its name, or a link that led there,
// judged by the walk; a new name in a sticky directory that others may
// write is made only by an exclusive create. "" or why it is not written.
std::string judge_screen_file(const walk_result& r, uid_t& writer) {
  writer = r.rights;
  if (r.missing_last) {
    if (r.control.kind == control_kind::everyone && (r.dir_st.st_mode & S_ISVTX) != 0) {
      // Made by whoever reached it, or else by the directory's owner.
      if (writer == 0) writer = r.dir_st.st_uid;
      screen.exclusive = true;
      return "";
    }
    uid_t rights = r.rights;
    bool stops = false;
    std::string why = control_refusal(r.control, r.dir, rights, stops);
    writer = rights;
    return why.empty() ? "" : "not written: " + why;
  }
  return "";
}

// The user whose run this is: the one that reads the tree.
uid_t run_reader() { return started_by_root() ? reading.reader : geteuid(); }

// Why an existing entry of a sticky directory that others may write is
// not written, or "". As the kernel's protected_regular and
// protected_fifos do for a redirect: whoever may write the directory may
// have put it there, so it is written only where it is the run's reader's,
// root's or the directory's owner's; and a second name of a file anywhere
// else is not written at all.
std::string shared_refusal(const walk_result& r) {
  if ((r.dir_st.st_mode & S_ISVTX) == 0 || (r.dir_st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return "";
  }
  if (S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
    return "not written: it has other hard links, in a directory that others may write";
  }
  uid_t owner = r.st.st_uid;
  if (owner != run_reader() && owner != 0 && owner != r.dir_st.st_uid) {
    return "not written: it belongs to " + user_name(owner) +
           ", in a directory that others may write";
  }
  return "";
}

// Makes ready what the walk `r` found, for `writer` to write: refused
// where it may not be, a device or a FIFO opened, a file to replace or
// write over held. Closes what `r` holds but what `screen` keeps.
output_target ready_screen_file(walk_result& r, const std::string& name, uid_t writer) {
  output_target target;
  auto refused = [&](const std::string& why) {
    close_walk(r);
    target.kind = output_kind::refused;
    target.problem = why;
    return target;
  };
  if (r.error != 0 && !r.missing_last) {
    return refused(r.refusal.empty() ? problem_text(r.error) : r.refusal);
  }
  bool exists = !r.missing_last;
  if (exists && (S_ISDIR(r.st.st_mode) || r.fd == r.dir)) return refused(problem_text(EISDIR));
  if (exists) {
    if (std::string why = shared_refusal(r); !why.empty()) return refused(why);
  }
  screen.writer = writer;
  int error = 0;
  {
    acting_as as_writer(writer);
    if (exists && S_ISREG(r.st.st_mode)) {
      // A redirect is refused a file this user may not write.
      if (!may(r.dir, r.name.c_str(), W_OK)) error = errno;
      // Where a new file could not take its place as the same file, it is
      // written over, as an editor does.
      struct statx sx {};
      bool mount_root =
          statx(r.dir, r.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
          (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
          (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, ".", W_OK | X_OK) ||
                        !may_give_identity(r.st);
      target.kind = output_kind::replace;
    } else if (exists) {
      // A device or a FIFO is written as a redirect writes it; a FIFO that
      // no one reads is a failed write, not a wait.
      int fd = open(held(r.fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st;
      if (fd < 0) {
        error = errno;
      } else if (fstat(fd, &st) != 0 || st.st_ino != r.st.st_ino || st.st_dev != r.st.st_dev) {
        close(fd);
        error = EEXIST;
      } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        output_fd = fd;
        target.kind = output_kind::direct;
      }
    } else {
      if (!may(r.dir, ".", W_OK | X_OK)) error = errno;
      target.kind = output_kind::replace;
    }
  }
  if (error != 0) {
    // Whose rights were refused, as the read lines say whose read.
    std::string as =
        started_by_root() && writer != 0 ? " (written as " + user_name(writer) + ")" : "";
    return refused(error == ENXIO ? problem_text(error) + " (no process reads it)"
                                  : problem_text(error) + as);
  }
  target.path = name;
  screen.dir = r.dir;
  screen.name = r.name;
  screen.st = r.st;
  if (exists && target.kind == output_kind::replace) {
    screen.file = r.fd;
  } else if (r.fd >= 0 && r.fd != r.dir) {
    close(r.fd);
  }
  if (target.kind == output_kind::direct) {
    close(r.dir);
    screen.dir = -1;
  }
  return target;
}

// Walks -o's `path` from `start` with `rules` and finds whose rights
// write what it names: a judged walk (a run started by root) judges who
// controls each name on the way (judge_screen_file), and with --user
// whatever root alone does not control is walked again and written as the
// named user. "" or why it is not written; `r` holds what the walk found.
std::string walk_screen_file(int start, const std::string& path, const walk_rules& rules,
                             walk_result& r, uid_t& writer) {
  r = walk_path(start, path, true, false, rules);
  writer = geteuid();
  std::string why;
  if (rules.judged && (r.error == 0 || r.missing_last)) why = judge_screen_file(r, writer);
  bool walked = r.error == 0 || r.missing_last;
  uid_t named = named_reader();
  if (rules.judged && named != 0 && (!why.empty() || !walked || writer != 0)) {
    // Not root's path: walked again, and written, as the named user alone.
    close_walk(r);
    screen.exclusive = false;
    why.clear();
    {
      acting_as as_named(named);
      r = walk_path(start, path, true, false);
    }
    writer = named;
  }
  if (r.error != 0 && !r.missing_last) {
    why = r.refusal.empty() ? problem_text(r.error) : r.refusal;
  }
  if (!why.empty()) close_walk(r);
  return why;
}

// ---- The writer process, forked before the pass ---------------------------------

// Its first word to root's process: what it found. A refusal's line, or
// the name of a screen file that lies in a directory of root's (whose
// descriptor comes with it, for root's process to write), follows.
struct found_note {
  char kind = 'F';
  uint8_t outcome = 0;  // found_refused ...
  uint8_t mode = 0;     // writer_mode
  uint8_t pad = 0;
  uint32_t writer = 0;  // whose ids it writes with
  uint32_t length = 0;  // of the text that follows
};
constexpr uint8_t found_refused = 0, found_replace = 1, found_direct = 2, found_roots = 3;
constexpr uint32_t found_text_limit = 4096;

int writer_link_end = -1;  // in the writer process: its end of the socket
int relay_from = -1;       // in the writer process: what it copies to a device
bool relaying = false;     // in root's process: output_fd goes to the writer

writer_mode mode_of_screen() {
  return screen.exclusive  ? writer_mode::exclusive
         : screen.in_place ? writer_mode::write_over
                           : writer_mode::replace;
}

bool send_all(int fd, const void* bytes, size_t count) {
  const char* from = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = send(fd, from, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    count -= size_t(n);
  }
  return true;
}

// Reads `count` bytes, and a descriptor passed with them into `passed`
// where one is; false at the end before them.
bool receive_all(int fd, void* bytes, size_t count, int* passed = nullptr) {
  char* to = static_cast<char*>(bytes);
  while (count > 0) {
    iovec part{to, count};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < fds; ++i) {
        int got = -1;
        std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
        if (passed != nullptr && *passed < 0) {
          *passed = got;
        } else {
          close(got);
        }
      }
    }
    to += n;
    count -= size_t(n);
  }
  return true;
}

// In the writer: tells root's process what it found, with `fd` passed.
void tell_found(found_note note, const std::string& text, int fd = -1) {
  note.length = uint32_t(text.size());
  std::string bytes(reinterpret_cast<const char*>(&note), sizeof note);
  bytes += text;
  iovec part{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  while (sendmsg(writer_link_end, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void tell_note(char kind, bool ok = false, bool damaged = false, int error = 0) {
  if (writer_link_end < 0) return;
  writer_note note;
  note.kind = kind;
  note.ok = ok ? 1 : 0;
  note.damaged = damaged ? 1 : 0;
  note.error = error;
  send_all(writer_link_end, &note, sizeof note);
}

}  // namespace

int writer_link = -1;

namespace {

replace_result write_screen_here();

// The writer process's part, after its fork: it takes the writer's ids for
// good, walks the rest of -o from `dir` as the writer, judged as root's
// run judges, makes ready what it found and tells root's process; then
// copies a device's bytes, or waits for the report, and writes it.
[[noreturn]] void run_writer(pid_t parent, uid_t user, int dir, const std::string& rest,
                             const std::string& name, const walk_rules& rules) {
  child_setup(parent);
  if (user != 0) {
    if (!become_for_good(user)) _exit(1);
    after_change_of_ids(parent);
  }
  found_note found;
  auto refuse = [&](const std::string& why) {
    found.outcome = found_refused;
    tell_found(found, why.substr(0, found_text_limit));
    _exit(0);
  };
  walk_rules judged = rules;
  judged.roots_names_only = false;
  uid_t writer = 0;
  walk_result r;
  if (std::string why = walk_screen_file(dir, rest, judged, r, writer); !why.empty()) refuse(why);
  if (!r.missing_last && (S_ISDIR(r.st.st_mode) || r.fd == r.dir)) refuse(problem_text(EISDIR));
  if (writer == 0 && user != 0) {
    // A directory of root's, reached by directories alone: root's process
    // writes there, once it has seen for itself that root alone controls
    // that directory.
    if (!r.roots_dir) refuse(problem_text(EACCES));
    found.outcome = found_roots;
    tell_found(found, r.name, r.dir);
    _exit(0);
  }
  if (writer != user) {
    if (user != 0) refuse(two_users(writer, user));
    if (!become_for_good(writer)) _exit(1);
    after_change_of_ids(parent);
  }
  output_target target = ready_screen_file(r, name, writer);
  found.writer = writer;
  if (target.kind == output_kind::refused) refuse(target.problem);
  found.mode = static_cast<uint8_t>(target.kind == output_kind::direct ? writer_mode::write_over
                                                                       : mode_of_screen());
  found.outcome = target.kind == output_kind::direct ? found_direct : found_replace;
  tell_found(found, "");
  if (target.kind == output_kind::direct) {
    // The report's bytes, as they come, to the device or the FIFO.
    char bytes[65536];
    int error = 0;
    for (;;) {
      ssize_t n = read(relay_from, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t done = 0;
      if (error == 0 && !write_all(output_fd, std::string(bytes, size_t(n)), done)) error = errno;
    }
    if (error == 0 && close(output_fd) != 0) error = errno;
    tell_note(note_result, error == 0, false, error);
    _exit(0);
  }
  // The report, whole, with its length first: a run that fails sends none.
  uint64_t length = 0;
  if (!receive_all(writer_link_end, &length, sizeof length) || length > (uint64_t(1) << 32)) {
    _exit(0);
  }
  report.resize(size_t(length));
  if (!receive_all(writer_link_end, report.data(), report.size())) _exit(0);
  replace_result done = write_screen_here();
  tell_note(note_result, done.ok, done.damaged, done.ok ? 0 : errno);
  _exit(0);
}

// Whether the held `fd` lies on a file system that a process serves (FUSE),
// told from /proc/self/mountinfo by its mount's ID, without asking that
// file system anything: its daemon's answers are its user's word, and a
// daemon that does not answer would keep root's process waiting. Where
// the mount cannot be told, it counts as served.
bool served_by_a_user(int fd) {
  mount_key key;
  uid_t server = 0;
  std::string why;
  return !mount_of(fd, key) || !server_of(key, server, why) || server != 0;
}

// Root's process: a screen file past a name that root alone does not
// control. The writer process walks on from the held directory `r.dir`;
// root's process keeps none of it, only the socket, and writes only where
// the writer shows it a directory of root's.
output_target hand_to_writer(walk_result& r, const std::string& name, const walk_rules& rules) {
  output_target target;
  decide_reader();
  uid_t user = named_reader() != 0 ? named_reader() : r.rights != 0 ? r.rights : r.dir_st.st_uid;
  user_ids ids{};
  if (!ids_of(user, ids)) {
    close_walk(r);
    target.problem = problem_text(errno);
    return target;
  }
  int link[2], relay[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
    close_walk(r);
    target.problem = problem_text(errno);
    return target;
  }
  if (pipe2(relay, O_CLOEXEC) != 0) {
    close(link[0]);
    close(link[1]);
    close_walk(r);
    target.problem = problem_text(errno);
    return target;
  }
  if (!choose_temp_name()) {
    close(link[0]);
    close(link[1]);
    close(relay[0]);
    close(relay[1]);
    close_walk(r);
    target.problem = problem_text(errno);
    return target;
  }
  size_t n = std::min(name.size(), sizeof remover_path - 1);
  std::memcpy(remover_path, name.data(), n);
  remover_path[n] = '\0';
  pid_t parent = getpid();
  pid_t child = -1;
  with_signals_held([&] {
    child = fork();
    if (child > 0) writer_child = child;
    return child >= 0;
  });
  if (child == 0) {
    close(link[0]);
    close(relay[1]);
    writer_link_end = link[1];
    relay_from = relay[0];
    run_writer(parent, user, r.dir, r.rest, name, rules);
  }
  close(link[1]);
  close(relay[0]);
  close_walk(r);
  if (child < 0) {
    close(link[0]);
    close(relay[1]);
    target.problem = problem_text(errno);
    return target;
  }
  writer_link = link[0];
  found_note found;
  int passed = -1;
  std::string text;
  bool told = receive_all(writer_link, &found, sizeof found, &passed);
  if (told && found.length > found_text_limit) told = false;
  if (told) {
    text.resize(found.length);
    told = receive_all(writer_link, text.data(), text.size());
  }
  auto done_with_writer = [&] {
    close(writer_link);
    writer_link = -1;
    int status = reap_child(writer_child);
    if (WIFSIGNALED(status)) {
      stop_run("the writing process ended by signal " + std::to_string(WTERMSIG(status)));
    }
  };
  if (!told || found.kind != 'F' || found.outcome > found_roots ||
      found.mode > uint8_t(writer_mode::write_over) ||
      (found.outcome == found_roots) != (passed >= 0)) {
    if (passed >= 0) close(passed);
    close(relay[1]);
    done_with_writer();
    if (!told) {
      target.problem = problem_text(EIO);
      return target;
    }
    stop_run("the writing process sent a wrong note: what it found");
  }
  if (found.outcome == found_refused) {
    close(relay[1]);
    done_with_writer();
    target.problem = text;
    return target;
  }
  if (found.outcome == found_roots) {
    close(relay[1]);
    done_with_writer();
    // Seen again here: root alone controls the directory, and the name is
    // one entry of it.
    walk_result own;
    own.dir = passed;
    bool one_name = !text.empty() && text != "." && text != ".." &&
                    text.find('/') == std::string::npos && text.size() <= NAME_MAX;
    if (!one_name || served_by_a_user(own.dir) || fstat(own.dir, &own.dir_st) != 0 ||
        !S_ISDIR(own.dir_st.st_mode) || own.dir_st.st_uid != 0 ||
        !roots_directory(gather_control(own.dir, own.dir_st))) {
      close_walk(own);
      target.problem = problem_text(EACCES);
      return target;
    }
    own.name = text;
    own.fd = openat(own.dir, text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (own.fd < 0) {
      own.error = errno;
      own.missing_last = errno == ENOENT;
    } else if (fstat(own.fd, &own.st) != 0 || S_ISLNK(own.st.st_mode)) {
      own.error = EACCES;
    }
    return ready_screen_file(own, name, 0);
  }
  // The writer's ids, for the process that removes what it leaves.
  user_ids writer_ids{};
  if (found.writer != user && user != 0) {
    stop_run("the writing process sent a wrong note: whose it is");
  }
  if (!ids_of(found.writer, writer_ids)) {
    stop_run("the user " + user_name(found.writer) +
             " cannot be looked up: " + std::strerror(errno));
  }
  set_remover_ids(writer_ids.uid, writer_ids.gid, writer_ids.groups);
  screen.writer = found.writer;
  writer_way = writer_mode(found.mode);
  target.path = name;
  if (found.outcome == found_direct) {
    output_fd = relay[1];
    relaying = true;
    target.kind = output_kind::direct;
  } else {
    close(relay[1]);
    target.kind = output_kind::replace;
  }
  return target;
}

// Finds the screen file in a run started by root: root's process walks -o
// only over names that root alone controls; from the first one that it
// does not, the writer process walks on.
output_target find_screen_file_as_root(const std::string& name) {
  // A relative name goes on from the BBS directory, with the rights that
  // reached it.
  bool relative = name.empty() || name[0] != '/';
  walk_rules rules{
      .judged = true, .reader = relative ? reading.directory_rights : 0, .roots_names_only = true};
  walk_result r = walk_path(AT_FDCWD, name, true, false, rules);
  if (r.handed) return hand_to_writer(r, name, rules);
  uid_t writer = 0;
  std::string why;
  if (r.error == 0 || r.missing_last) why = judge_screen_file(r, writer);
  if (!why.empty() || (writer != 0 && (r.error == 0 || r.missing_last))) {
    close_walk(r);
    output_target target;
    target.problem = why.empty() ? problem_text(EACCES) : why;
    return target;
  }
  return ready_screen_file(r, name, 0);
}

}  // namespace

// ---- The screen file ------------------------------------------------------------

output_target sys_output_target(const std::string& name) {
  output_target target;
  int handle = inherited_handle(name);
  if (handle >= 0) {
    // A handle the run inherited gets the report as a redirect to it would.
    int fd = handle_was_closed(handle) ? -1 : fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      target.problem = problem_text(EBADF);
      return target;
    }
    output_fd = fd;
    target.kind = output_kind::direct;
    target.path = name;
    return target;
  }
  if (holds_root()) return find_screen_file_as_root(name);
  walk_result r;
  uid_t writer = 0;
  if (std::string why = walk_screen_file(AT_FDCWD, name, {}, r, writer); !why.empty()) {
    target.problem = why;
    return target;
  }
  return ready_screen_file(r, name, writer);
}

bool sys_open_direct(const std::string&) { return true; }

bool sys_begin_replacement(const std::string&, std::string& temp) {
  to_memory = true;
  report.clear();
  temp.clear();
  return true;
}

bool writer_relays() { return relaying; }

void forget_writer() {
  if (writer_link >= 0) close(writer_link);
  writer_link = -1;
  writer_child = 0;
  relaying = false;
  pending_temp[0] = '\0';
}

namespace {

// Gives the new file `to` what made the old one what it was: the owner
// and group, the mode less set-id bits, the access ACL
// and the user's extended attributes. The group's rights are never widened.
bool keep_identity(int to, const screen_target& old) {
  // The writer may (may_give_identity): else the file is written over.
  if (fchown(to, geteuid() == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) != 0) {
    return false;
  }
  if (fchmod(to, old.st.st_mode & 0777) != 0) return false;
  std::string from = held(old.file);
  ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(size_t(size), '\0');
  size = listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  names.resize(size_t(size));
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* attr = names.c_str() + at;
    if (std::strcmp(attr, "system.posix_acl_access") != 0 && std::strncmp(attr, "user.", 5) != 0) {
      continue;
    }
    ssize_t n = getxattr(from.c_str(), attr, nullptr, 0);
    if (n < 0) return false;
    std::string value(size_t(n), '\0');
    n = getxattr(from.c_str(), attr, value.data(), value.size());
    if (n < 0 || fsetxattr(to, attr, value.data(), size_t(n), 0) != 0) return false;
  }
  return true;
}

// Makes the temporary beside the screen file, under the chosen name,
// known to the signal handler only once it may exist.
int make_temporary() {
  tell_note(note_made);
  int fd = -1;
  with_signals_held([&] {
    fd = openat(screen.dir, temp_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::strcpy(pending_temp, temp_name);
      pending_dir = screen.dir;
      pending_by_writer = false;
    }
    return fd >= 0;
  });
  return fd;
}

void forget_temporary(bool remove) {
  with_signals_held([&] {
    if (remove) remove_pending();
    pending_temp[0] = '\0';
    pending_owner = static_cast<uid_t>(-1);
    pending_by_writer = false;
    return true;
  });
}

// The report written over the screen file from its start, and cut to its
// length. A failure after the first byte leaves it damaged, and says so in
// `damaged`.
bool write_over(bool& damaged) {
  int fd = open(held(screen.file).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed_call();
  size_t written = 0;
  if (!write_all(fd, report, written) || ftruncate(fd, off_t(report.size())) != 0 ||
      fsync(fd) != 0) {
    int error = errno;
    close(fd);
    damaged = written > 0;
    return failed_call(error);
  }
  if (close(fd) != 0) return failed_call();
  return true;
}

// The report in a new file made by an exclusive create at the screen
// file's own name, where a rename could replace what another user put
// there meanwhile. Removed again when it is not written whole.
bool create_exclusive() {
  mode_t mask = umask(0);
  umask(mask);
  // Told before it is made, as a temporary is: root's process removes it
  // only where the file there is the writer's.
  tell_note(note_made);
  int fd = -1;
  with_signals_held([&] {
    fd = openat(screen.dir, screen.name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666 & ~mask);
    if (fd >= 0 && screen.name.size() < sizeof pending_temp) {
      std::strcpy(pending_temp, screen.name.c_str());
      pending_dir = screen.dir;
      pending_owner = geteuid();
      pending_by_writer = false;
    }
    return fd >= 0;
  });
  if (fd < 0) return failed_call();
  size_t written = 0;
  bool done = write_all(fd, report, written) && fsync(fd) == 0;
  int error = errno;
  done = close(fd) == 0 && done;
  forget_temporary(!done);
  return done || failed_call(error);
}

// The report in a new file that then takes the screen file's place.
bool replace() {
  int fd = make_temporary();
  if (fd < 0) return failed_call();
  size_t written = 0;
  bool done = write_all(fd, report, written);
  if (done && screen.file >= 0) {
    done = keep_identity(fd, screen);
  } else if (done) {
    mode_t mask = umask(0);
    umask(mask);
    done = fchmod(fd, 0666 & ~mask) == 0;
  }
  // The new file is on the disk before it takes the old one's place.
  done = done && fsync(fd) == 0;
  int error = errno;
  done = close(fd) == 0 && done;
  if (!done) {
    forget_temporary(true);
    return failed_call(error);
  }
  bool renamed = with_signals_held([&] {
    bool ok = renameat(screen.dir, pending_temp, screen.dir, screen.name.c_str()) == 0;
    if (ok) pending_temp[0] = '\0';
    return ok;
  });
  if (renamed) tell_note(note_placed);
  if (!renamed) {
    error = errno;
    forget_temporary(true);
    return failed_call(error);
  }
  return true;
}

// The screen file written by this process, in the way its look chose.
replace_result write_screen_here() {
  replace_result result;
  result.ok = screen.exclusive  ? create_exclusive()
              : screen.in_place ? write_over(result.damaged)
                                : replace();
  return result;
}

// What the writer's notes say may now exist, for the handlers: the name
// the parent chose, reached again by the writer's path, until it took the
// screen file's place.
void note_pending(const notes_reading& notes) {
  with_signals_held([&] {
    bool may_exist = notes.made && !notes.placed && !(notes.told && notes.ok);
    if (!may_exist) {
      pending_temp[0] = '\0';
      return true;
    }
    pending_by_writer = true;
    pending_owner = writer_way == writer_mode::exclusive ? screen.writer : static_cast<uid_t>(-1);
    std::strcpy(pending_temp, writer_way == writer_mode::exclusive ? "-" : temp_name);
    return true;
  });
}

// Reads the writer's notes to their end, or until they break the rules,
// which ends the run: whatever it may have made is removed first.
notes_reading take_notes() {
  std::string bytes;
  notes_reading notes;
  char part[64];
  for (;;) {
    ssize_t n = read(writer_link, part, sizeof part);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(part, size_t(n));
    notes = read_notes(writer_way, bytes, false);
    note_pending(notes);
    if (!notes.fault.empty()) break;
    if (bytes.size() > 3 * sizeof(writer_note)) {
      notes.fault = "more notes than there are kinds";
      break;
    }
  }
  if (notes.fault.empty()) notes = read_notes(writer_way, bytes, true);
  note_pending(notes);
  if (!notes.fault.empty()) stop_run("the writing process sent a wrong note: " + notes.fault);
  close(writer_link);
  writer_link = -1;
  int status = reap_child(writer_child);
  if (WIFSIGNALED(status)) {
    stop_run("the writing process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return notes;
}

// The screen file written by the writer process: the report goes to it
// whole, with its length first; its notes tell what it made.
replace_result replace_by_writer() {
  replace_result result;
  uint64_t length = report.size();
  // A writer that went away is told by its notes, or their absence.
  if (send_all(writer_link, &length, sizeof length)) {
    send_all(writer_link, report.data(), report.size());
  }
  shutdown(writer_link, SHUT_WR);
  notes_reading notes = take_notes();
  result.ok = notes.told && notes.ok;
  result.damaged = notes.damaged;
  if (!result.ok) {
    // What the writer left, a process of the writer's removes.
    forget_temporary(true);
    failed_call(notes.told ? notes.error : EIO);
  }
  with_signals_held([&] {
    pending_temp[0] = '\0';
    return true;
  });
  return result;
}

}  // namespace

bool finish_relay() {
  if (!relaying) return true;
  relaying = false;
  if (output_fd > STDERR_FILENO) close(output_fd);
  output_fd = -1;
  notes_reading notes = take_notes();
  if (notes.told && notes.ok) return true;
  return failed_call(notes.told ? notes.error : EIO);
}

replace_result sys_replace_target(const std::string&, const std::string&) {
  // A screen file past a name that root alone does not control is the
  // writer process's to write; in root's directory, root's.
  if (writer_link >= 0) return replace_by_writer();
  if (!choose_temp_name()) {
    failed_call();
    return {};
  }
  return write_screen_here();
}

void sys_drop_replacement(const std::string&) {
  // A writer that was sent no report has made nothing.
  if (writer_link >= 0) {
    close(writer_link);
    writer_link = -1;
    with_signals_held([] {
      if (writer_child > 0) kill(writer_child, SIGKILL);
      return true;
    });
    reap_child(writer_child);
  }
  forget_temporary(true);
}
