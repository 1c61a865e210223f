// The platform layer on a POSIX system.
//
// A run started by root reads the BBS tree with the rights of the user who
// controls it: a child process gives up root for that user's ids and runs
// the pass, while the parent, which keeps root, only waits for it and
// finishes the screen file. Every path is walked from held descriptors
// (walk-posix.h), so no name is looked up twice.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common.h"
#include "platform.h"
#include "walk-posix.h"

namespace {

// ---- Paths and failures -----------------------------------------------------

// A path as a DOS program forms it, as this system writes it: a mapped
// drive letter becomes its directory, backslashes become slashes.
std::string unix_path(const char* dos_path, bool* unmapped = nullptr) {
  bool no_mapping = false;
  std::string path = map_drive_letter(dos_path, '/', no_mapping);
  if (unmapped != nullptr) *unmapped = no_mapping;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The path of the file that a DOS path names here, for messages: each
// component that does not exist as written is looked up without regard
// to case (host data copied from DOS is often in upper case, often in
// lower). The exact name wins where both exist.
std::string host_path(const char* dos_path) {
  std::string path = unix_path(dos_path);
  std::string found;
  size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    found.push_back('/');
    at = 1;
  }
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string dir = found.empty() ? "." : found;
    if (!found.empty() && found.back() != '/') found += '/';
    struct stat st;
    if (name != "." && name != ".." && lstat((found + name).c_str(), &st) != 0) {
      int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        std::string other = entry_ignoring_case(fd, name);
        close(fd);
        if (!other.empty()) name = other;
      }
    }
    found += name;
  }
  return found;
}

int last_error = 0;     // errno of the last failed call
std::string last_note;  // said in place of errno's text, when set

int16_t refuse(os_failure why, int error = errno, const std::string& note = "") {
  last_error = error;
  last_note = note;
  return open_refused(why);
}

// Keeps errno as the reason of the call that failed, for os_error_text().
bool failed_call(int error = errno, const std::string& note = "") {
  last_error = error;
  last_note = note;
  return false;
}

// "/proc/self/fd/N": the file that a descriptor holds, to be opened again
// without looking up any name.
std::string held(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ---- Signals ------------------------------------------------------------------

// What a handler must undo: the child that runs the pass, and the
// temporary screen file, named here only once it exists.
volatile pid_t pass_child = 0;
int pending_dir = -1;
char pending_temp[NAME_MAX + 1];

void on_ending_signal(int signal_number) {
  if (pass_child > 0) kill(pass_child, signal_number);
  if (pending_temp[0] != '\0') unlinkat(pending_dir, pending_temp, 0);
  // The handler was reset to the default on entry: the signal, held until
  // the return, then ends the process as it would have.
  raise(signal_number);
}

// Ends the process as `signal_number` would have, the child's way.
[[noreturn]] void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// ---- The console ----------------------------------------------------------

int output_fd = STDOUT_FILENO;
// A screen file that is replaced, or written over, is held here whole
// until the end of a good run; in the child it goes to the parent.
bool to_memory = false;
std::string report;

bool utf8_locale() {
  // The character set of the locale the environment selects.
  setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, "C");
  return utf8;
}

// The screen file as the walk found it.
struct screen_target {
  int dir = -1;       // its directory, held
  std::string name;   // its entry there
  int file = -1;      // the file, held (O_PATH), or -1 for a new one
  struct stat st {};  // the file's status
  uid_t writer = 0;   // whose rights write it
  gid_t writer_group = 0;
  bool in_place = false;  // written over, as the same file
} screen;

// The descriptor that a name for an inherited handle gives ("/dev/stdout",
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

std::string problem_text(int error) {
  return std::string("cannot be written: ") + std::strerror(error);
}

// Finds what -o names and whose rights write it: the owner of its
// directory unless that is root (or the directory is shared), or the owner
// of a link that led there. Holds the directory and the file.
output_target find_screen_file(const std::string& name) {
  output_target target;
  walk_result r = walk_path(AT_FDCWD, name, true, false);
  act_as(0, 0);
  auto refused = [&](const std::string& why) {
    close_walk(r);
    target.problem = why;
    return target;
  };
  if (r.error != 0 && !r.missing_last) {
    return refused(r.refusal.empty() ? problem_text(r.error) : r.refusal);
  }
  bool exists = !r.missing_last;
  if (exists && (S_ISDIR(r.st.st_mode) || r.fd == r.dir)) return refused(problem_text(EISDIR));
  uid_t writer = geteuid();
  gid_t writer_group = getegid();
  // As the kernel's protected_regular does, for a run that is not root's.
  bool shared = (r.dir_st.st_mode & S_ISVTX) != 0 && (r.dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (holds_root()) {
    shared = shared_directory(r.dir_st);
    writer = r.rights;
    writer_group = r.dir_st.st_gid;
    uid_t owner = r.dir_st.st_uid;
    if (writer != 0 && owner != 0 && owner != writer) {
      return refused("not written: its directory belongs to " + user_name(owner) +
                     " and the link that led there to " + user_name(writer));
    }
    if (writer == 0) writer = owner;
  }
  if (exists && shared && r.st.st_uid != writer && r.st.st_uid != r.dir_st.st_uid &&
      !(holds_root() && r.st.st_uid == 0)) {
    // As fs.protected_regular and fs.protected_fifos do: whoever may write
    // the directory may have put it there.
    return refused("not written: it belongs to " + user_name(r.st.st_uid) +
                   ", in a directory that others may write");
  }
  if (exists && shared && S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
    return refused("not written: it has other hard links, in a directory that others may write");
  }
  screen.writer = writer;
  screen.writer_group = writer_group;
  if (!act_as(writer, writer_group)) return refused(problem_text(errno));
  int error = 0;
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
    screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, ".", W_OK | X_OK);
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
  act_as(0, 0);
  if (error != 0) {
    target.kind = output_kind::refused;
    return refused(error == ENXIO ? problem_text(error) + " (no process reads it)"
                                  : problem_text(error));
  }
  target.path = name;
  screen.dir = r.dir;
  screen.name = r.name;
  screen.st = r.st;
  if (exists && target.kind == output_kind::replace) {
    screen.file = r.fd;
  } else if (r.fd >= 0) {
    close(r.fd);
  }
  return target;
}

}  // namespace

// ---- Who reads the tree --------------------------------------------------------

namespace {

// The user whose rights read the tree, once known: --user, else the owner
// of the BBS directory (or of a link on the way to it), else the first
// user other than root who owns a directory, link or file on the data
// paths. Until then a root run reads as root.
bool reader_named = false;     // by --user
bool directory_known = false;  // the BBS directory was looked at
uid_t reader = 0;
gid_t reader_group = 0;
// The reader came from the data paths: a second user there is refused.
bool reader_from_paths = false;

// The data handles open now: none may pass to a process of another user.
std::set<int> open_handles;

// The size and time of each data handle's file when it was opened.
struct opened_file {
  int fd;
  off_t size;
  timespec modified;
};
std::vector<opened_file> opened;

// Hands the rest of the run to a child with the rights of `user`, for
// good. The child returns; the parent, which keeps root, waits for it,
// takes the screen file's bytes from it, finishes the file and ends as the
// child did.
void read_as(uid_t user, gid_t group) {
  int to_parent[2] = {-1, -1};
  if (to_memory && pipe2(to_parent, O_CLOEXEC) != 0) {
    os_error_line(std::string("the run cannot be handed to another user: ") + std::strerror(errno));
    os_exit(1);
  }
  pid_t child = -1;
  with_signals_held([&] {
    child = fork();
    if (child > 0) pass_child = child;
    return child >= 0;
  });
  if (child < 0) {
    os_error_line(std::string("the run cannot be handed to another user: ") + std::strerror(errno));
    os_exit(1);
  }
  if (child == 0) {
    // Nothing of root's passes to the child: no data handle, no directory
    // held for the screen file.
    for (int fd : open_handles) close(fd);
    open_handles.clear();
    opened.clear();
    if (screen.dir >= 0) close(screen.dir);
    if (screen.file >= 0) close(screen.file);
    screen.dir = screen.file = -1;
    if (to_memory) {
      // The bytes so far are the parent's; what follows goes to it.
      close(to_parent[0]);
      output_fd = to_parent[1];
      to_memory = false;
      report.clear();
      console_hand_over();
    }
    if (!become_for_good(user, group)) _exit(1);
    return;
  }
  if (to_memory) {
    close(to_parent[1]);
    char bytes[65536];
    for (;;) {
      ssize_t n = read(to_parent[0], bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      report.append(bytes, size_t(n));
    }
    close(to_parent[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pass_child = 0;
  if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (!to_memory) sys_end(code);
  // The child wrote and told what it had to: the parent's copy of the
  // console says nothing more, and only finishes the file.
  console_forget_written();
  os_exit(code);
}

// The reader that the BBS directory, or --user, names.
void choose_reader_for_directory() {
  if (directory_known) return;
  directory_known = true;
  if (reader_named) return;
  struct stat st;
  if (stat(".", &st) == 0 && st.st_uid != 0) {
    reader = st.st_uid;
    reader_group = st.st_gid;
  }
}

std::string two_users(uid_t a, uid_t b) {
  return "on paths of two users, " + user_name(a) + " and " + user_name(b) +
         "; name the one to read as with --user";
}

}  // namespace

std::string os_read_as(const char* name) {
  errno = 0;
  passwd* pw = getpwnam(name);
  if (pw == nullptr) {
    return std::string("invalid argument '") + name +
           "' for '--user': " + (errno != 0 ? std::strerror(errno) : "no such user");
  }
  if (!holds_root()) {
    if (pw->pw_uid != geteuid()) {
      return std::string("'--user=") + name + "' needs root: a run of " + user_name(geteuid()) +
             " reads with its own rights";
    }
    return "";
  }
  reader_named = true;
  reader = pw->pw_uid;
  reader_group = pw->pw_gid;
  return "";
}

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
  return find_screen_file(name);
}

bool sys_open_direct(const std::string&) { return true; }

bool sys_create_temp(const std::string&, std::string& temp) {
  to_memory = true;
  report.clear();
  temp.clear();
  return true;
}

bool sys_use_standard_output() { return isatty(STDOUT_FILENO) != 0; }

bool sys_set_rendering(const os_console_setup& setup, bool) { return !setup.plain; }

bool sys_locale_is_utf8(bool) { return utf8_locale(); }

// A terminal shows the bytes as its own character set would.
bool sys_terminal_takes_bytes() { return true; }

write_result sys_write(const char* bytes, size_t count) {
  write_result result;
  if (to_memory) {
    report.append(bytes, count);
    return result;
  }
  while (count > 0) {
    ssize_t n = write(output_fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Whoever started TEQ left the output non-blocking: wait until it
      // takes more, as a blocking write would.
      pollfd ready{output_fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;
      result.ok = false;
      result.reason = std::strerror(errno);
      result.reader_gone = errno == EPIPE;
      return result;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return result;
}

write_result sys_write_terminal(const std::string& text) {
  return sys_write(text.data(), text.size());
}

void sys_restore_terminal() {}

bool sys_close_output(bool) {
  if (to_memory) return true;
  if (close(output_fd) != 0) return failed_call();
  return true;
}

namespace {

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

// Gives the new file `to` what made the old one what it was: the owner
// where the writer may keep it, the mode less set-id bits, the access ACL
// and the user's extended attributes. The group's rights are never widened.
bool keep_identity(int to, const screen_target& old) {
  if (geteuid() == 0) {
    if (fchown(to, old.st.st_uid, old.st.st_gid) != 0) return false;
  } else if (old.st.st_gid != getegid()) {
    // Another writer keeps the group where it may; else the file is its own.
    int kept_group = fchown(to, static_cast<uid_t>(-1), old.st.st_gid);
    (void)kept_group;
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

// Makes the temporary beside the screen file, under a name of its own,
// known to the signal handler only once it exists.
int make_temporary() {
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    char name[] = ".teq-XXXXXX";
    for (size_t i = 0; i < sizeof random; ++i) name[5 + i] = letters[random[i] % 62];
    int fd = -1;
    with_signals_held([&] {
      fd = openat(screen.dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        std::strcpy(pending_temp, name);
        pending_dir = screen.dir;
      }
      return fd >= 0;
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void forget_temporary(bool remove) {
  with_signals_held([&] {
    if (remove && pending_temp[0] != '\0') unlinkat(pending_dir, pending_temp, 0);
    pending_temp[0] = '\0';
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
  if (!renamed) {
    error = errno;
    forget_temporary(true);
    return failed_call(error);
  }
  return true;
}

}  // namespace

replace_result sys_replace(const std::string&, const std::string&) {
  // With the rights of whoever writes the screen file: the temporary is
  // made, and removed, by that user alone.
  replace_result result;
  if (!act_as(screen.writer, screen.writer_group)) {
    failed_call();
    return result;
  }
  result.ok = screen.in_place ? write_over(result.damaged) : replace();
  int error = errno;
  act_as(0, 0);
  errno = error;
  return result;
}

void sys_remove_temp(const std::string&) { forget_temporary(true); }

void sys_end(int status) { _exit(status); }

// ---- Start, directories and data files ---------------------------------------

void os_start() {
  rights_start();
  // A standard handle that TEQ was started without is filled, so that no
  // data file can get it, and is never written: a closed standard output is
  // a lost report, a closed standard error takes no line.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) note_closed_handle(fd);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;  // filled with another one
    // open() and pipe() take the lowest free handles, this one first.
    int got = open("/dev/null", O_RDWR);
    if (got < 0) {
      // No null device (a minimal container or chroot): a pipe end that
      // TEQ holds itself stands in.
      int ends[2];
      if (pipe(ends) == 0) {
        got = ends[0];
        if (ends[1] > 2) close(ends[1]);
      }
    }
    if (got > fd) close(got);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      // Any file opened now could become a standard handle.
      os_error_line("a closed standard handle cannot be filled");
      _exit(1);
    }
  }
  // A closed pipe, or a file past the size limit, is a failed write like
  // any other, not the end of the pass.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  for (int s : ending_signals) {
    struct sigaction old;
    // A signal that the process was started ignoring stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(s, &action, nullptr);
    }
  }
}

bool os_started_by_root() { return geteuid() == 0; }

bool os_directory_holds(const char* dir, const char* name) {
  struct stat st;
  std::string path = std::string(dir) + "/" + name;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void os_set_self_stop(const std::string&, int) {}

void os_set_deadline(uint32_t) {}

bool os_change_directory(const char* dir) {
  walk_result r = walk_path(AT_FDCWD, dir, true, false);
  act_as(0, 0);
  if (r.error != 0) return failed_call(r.error, r.refusal);
  if (!S_ISDIR(r.st.st_mode)) {
    close_walk(r);
    return failed_call(ENOTDIR);
  }
  if (fchdir(r.fd) != 0) {
    int error = errno;
    close_walk(r);
    return failed_call(error);
  }
  close_walk(r);
  if (holds_root()) {
    directory_known = true;
    if (!reader_named) {
      // A link on the way to it is its owner's choice, as the directory is.
      uid_t owner = r.st.st_uid;
      if (r.rights != 0 && owner != 0 && r.rights != owner) {
        return failed_call(EPERM, two_users(r.rights, owner));
      }
      reader = r.rights != 0 ? r.rights : owner;
      reader_group = r.st.st_gid;
    }
  }
  return true;
}

int16_t os_open(const char* path, int mode) {
  if (holds_root()) {
    choose_reader_for_directory();
    if (reader != 0) read_as(reader, reader_group);
  }
  bool unmapped = false;
  std::string real = unix_path(path, &unmapped);
  for (;;) {
    walk_result r = walk_path(AT_FDCWD, real, true, true);
    act_as(0, 0);
    if (r.error != 0) {
      if (!r.refusal.empty()) return refuse(os_cannot_open, r.error, r.refusal);
      if (r.error == EACCES) return refuse(os_permission_denied, r.error);
      if (r.error == ENOENT || r.error == ENOTDIR) {
        return refuse(unmapped ? os_drive_not_mapped : os_absent, r.error);
      }
      return refuse(os_cannot_open, r.error);
    }
    if (holds_root() && !reader_named && r.user != 0) {
      // Another user controls the path: that user reads it, and the rest.
      close_walk(r);
      if (r.other_user != 0) return refuse(os_cannot_open, EPERM, two_users(r.user, r.other_user));
      reader_from_paths = true;
      read_as(r.user, r.user_group);
      continue;
    }
    uid_t me = acting_user();
    if (reader_from_paths && ((r.user != 0 && r.user != me) || r.other_user != 0)) {
      close_walk(r);
      return refuse(os_cannot_open, EPERM,
                    two_users(me, r.user != 0 && r.user != me ? r.user : r.other_user));
    }
    struct stat st = r.st;
    int held_fd = r.fd;
    if (!S_ISREG(st.st_mode)) {
      close_walk(r);
      return refuse(os_not_regular);
    }
    // DOS refuses writing to a read-only file; root would not, so ask the bits.
    if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      close_walk(r);
      return refuse(os_not_writable);
    }
    // Opened again through what the walk holds: no name is looked up, so
    // nothing put in its place meanwhile is opened.
    int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    std::string again = held(held_fd);
    int fd = open(again.c_str(), flags);
    int error = errno;
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS) && mode == os_read_write) {
      int readable = open(again.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      close_walk(r);
      if (readable < 0) return refuse(os_permission_denied, error);
      close(readable);
      return refuse(error == EROFS ? os_read_only_storage : os_not_writable, error);
    }
    close_walk(r);
    if (fd < 0) {
      if (error == EACCES || error == EPERM) return refuse(os_permission_denied, error);
      if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        return refuse(os_cannot_open, error,
                      "/proc is not mounted, so the file is not opened again safely");
      }
      return refuse(os_cannot_open, error);
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev ||
        fd > INT16_MAX) {
      close(fd);
      return refuse(os_not_regular);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    open_handles.insert(fd);
    opened.push_back({fd, now.st_size, now.st_mtim});
    return static_cast<int16_t>(fd);
  }
}

std::string os_error_text() { return last_note.empty() ? std::strerror(last_error) : last_note; }

std::string os_host_path(const char* path) {
  std::string real = host_path(path);
  if (!real.empty() && real[0] == '/') return real;
  char cwd[4096];
  std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  if (dir.back() != '/') dir += '/';
  return dir + real;
}

int32_t os_read(int16_t handle, void* buffer, uint16_t count) {
  char* to = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = read(handle, to + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed_call() ? 0 : -1;
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t os_write(int16_t handle, const void* buffer, uint16_t count) {
  const char* from = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, from + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return done;
}

void os_seek(int16_t handle, uint32_t offset) {
  lseek(handle, static_cast<off_t>(offset), SEEK_SET);
}

int64_t os_file_length(int16_t handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool os_file_changed(int16_t handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return true;
  for (const opened_file& f : opened) {
    if (f.fd != handle) continue;
    return st.st_size != f.size || st.st_mtim.tv_sec != f.modified.tv_sec ||
           st.st_mtim.tv_nsec != f.modified.tv_nsec;
  }
  return false;
}

void os_close(int16_t handle) {
  open_handles.erase(handle);
  opened.erase(std::remove_if(opened.begin(), opened.end(),
                              [&](const opened_file& f) { return f.fd == handle; }),
               opened.end());
  close(handle);
}

void sys_write_error(const std::string& line) {
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

double os_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
