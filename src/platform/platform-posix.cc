// The platform layer on a POSIX system.
//
// A run started by root splits once, before it opens a data file
// (split_for_reading): a child runs the pass with the rights of the user
// who controls the tree, for good (rights-posix.h), while the parent, which
// keeps root, only takes the report, waits, finishes a screen file in a
// directory of root's and keeps the deadline; a screen file in another
// user's directory is written by a child with that user's ids. Every path
// is walked from held descriptors (walk-posix.h), so no name is looked up
// twice.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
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
#include "one_line.h"
#include "platform.h"
#include "rights-posix.h"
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

// ---- Signals, the deadline and the run's own end -----------------------------

// What a handler must undo: the child that runs the pass, the child that
// writes the screen file, and the temporary screen file, named here only
// once it may exist.
volatile pid_t pass_child = 0;
volatile pid_t writer_child = 0;
int pending_dir = -1;
char pending_temp[NAME_MAX + 1];
// The owner the file at `pending_temp` must have to be removed, where the
// name is the screen file's own (made by an exclusive create), or -1.
uid_t pending_owner = static_cast<uid_t>(-1);

// Removes the pending name, unless it is the screen file's own name and
// what stands there is not the writer's file. Safe in a signal handler.
void remove_pending() {
  if (pending_temp[0] == '\0') return;
  if (pending_owner != static_cast<uid_t>(-1)) {
    struct stat st;
    if (fstatat(pending_dir, pending_temp, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != pending_owner) {
      return;
    }
  }
  unlinkat(pending_dir, pending_temp, 0);
}

// Kills the children outright (a stopped one ignores any other signal),
// waits for the writer, whose temporary may be being made, and removes the
// temporary. Safe in a signal handler.
void undo_run() {
  if (pass_child > 0) kill(pass_child, SIGKILL);
  if (writer_child > 0) {
    kill(writer_child, SIGKILL);
    while (waitpid(writer_child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  remove_pending();
}

void on_ending_signal(int signal_number) {
  undo_run();
  // The handler was reset to the default on entry: the signal, held until
  // the return, then ends the process as it would have.
  raise(signal_number);
}

// How the run tells that it ends by itself (os_set_self_stop).
std::string stop_prefix;
int stop_status = 1;

// Writes what `fd` takes of `bytes` without waiting: a run that ends by
// itself is not held by an output that no one reads. Safe in a signal
// handler.
void write_unless_stalled(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLOUT) == 0) return;
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The run's end by itself, for `reason`: the children killed, the
// temporary removed, the line (and a check's line), the status.
[[noreturn]] void stop_run(const std::string& reason) {
  with_signals_held([] {
    undo_run();
    pending_temp[0] = '\0';
    return true;
  });
  os_error_line(reason);
  if (!stop_prefix.empty() && !handle_was_closed(1)) {
    write_unless_stalled(STDOUT_FILENO, one_line(stop_prefix + reason, false) + "\n");
  }
  _exit(stop_status);
}

// The deadline's lines, made when it is set, for the handler to write.
std::string deadline_error, deadline_check;

void on_deadline(int) {
  undo_run();
  write_unless_stalled(STDERR_FILENO, deadline_error);
  write_unless_stalled(STDOUT_FILENO, deadline_check);
  _exit(stop_status);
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
  bool in_place = false;   // written over, as the same file
  bool exclusive = false;  // a new name made by an exclusive create and written there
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

// The rights that reached the current directory, where -C named one by
// a user's link: a relative name goes on with them.
uid_t directory_rights = 0;
gid_t directory_rights_group = 0;

// The user --user names for a run started by root, or 0.
uid_t named_reader();
gid_t named_reader_group();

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
  // A hard link of another file, put where others may write: the name is
  // not root's to write through.
  if (writer == 0 && !r.roots_dir && S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
    return "not written: it has other hard links, in a directory that others may write";
  }
  return "";
}

// Finds what -o names and whose rights write it, and holds the directory
// and the file. A run started by root judges who controls each name on
// the way (judge_screen_file); with --user, whatever root alone does not
// control is written with the named user's rights.
output_target find_screen_file(const std::string& name) {
  output_target target;
  // A relative name goes on from the BBS directory, with the rights that
  // reached it.
  bool relative = name.empty() || name[0] != '/';
  walk_result r = walk_path(AT_FDCWD, name, true, false,
                            {.judged = holds_root(),
                             .reader = relative ? directory_rights : 0,
                             .reader_group = directory_rights_group});
  auto refused = [&](const std::string& why) {
    close_walk(r);
    target.problem = why;
    return target;
  };
  uid_t writer = geteuid();
  gid_t writer_group = getegid();
  std::string why;
  if (holds_root() && (r.error == 0 || r.missing_last)) why = judge_screen_file(r, writer);
  bool walked = r.error == 0 || r.missing_last;
  if (holds_root() && named_reader() != 0 && (!why.empty() || !walked || writer != 0)) {
    // Not root's path: walked again, and written, as the named user alone.
    close_walk(r);
    screen.exclusive = false;
    why.clear();
    {
      acting_as as_named(named_reader(), named_reader_group());
      r = walk_path(AT_FDCWD, name, true, false);
    }
    writer = named_reader();
  }
  if (r.error != 0 && !r.missing_last) {
    return refused(r.refusal.empty() ? problem_text(r.error) : r.refusal);
  }
  if (!why.empty()) return refused(why);
  bool exists = !r.missing_last;
  if (exists && (S_ISDIR(r.st.st_mode) || r.fd == r.dir)) return refused(problem_text(EISDIR));
  if (holds_root()) {
    writer_group = r.dir_st.st_gid;
  } else if (exists && (r.dir_st.st_mode & S_ISVTX) != 0 &&
             (r.dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // As the kernel's protected_regular and protected_fifos do: whoever
    // may write the directory may have put it there.
    if (r.st.st_uid != writer && r.st.st_uid != r.dir_st.st_uid) {
      return refused("not written: it belongs to " + user_name(r.st.st_uid) +
                     ", in a directory that others may write");
    }
    if (S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
      return refused("not written: it has other hard links, in a directory that others may write");
    }
  }
  screen.writer = writer;
  screen.writer_group = writer_group;
  int error = 0;
  {
    acting_as as_writer(writer, writer_group);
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
// of the BBS directory (or of a link on the way to it), else the one user
// who controls a data path (control-posix.h). Until then a root run reads
// as root: with --user=root, only what root alone controls.
bool reader_named = false;     // by --user
bool directory_known = false;  // the BBS directory was looked at
uid_t reader = 0;
gid_t reader_group = 0;

// The data handles open now: none may pass to a process of another user.
std::set<int> open_handles;

// The size and time of each data handle's file when it was opened.
struct opened_file {
  int fd;
  off_t size;
  timespec modified;
};
std::vector<opened_file> opened;

// The most bytes the reading process may send the parent: far above the
// longest report (the count limits, with the longest names and labels),
// so that only a process gone wrong reaches it.
constexpr size_t report_limit = size_t(256) << 20;

bool split_done = false;

void choose_reader_for_directory();

// Makes the end of the process `parent`, whatever ends it, the end of this
// child too. Set again after each change of ids, which clears it.
void end_with(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

// Gives root up for good in favour of the reader, once it is known, in the
// process that reads the tree. No data handle opened with root's rights
// passes to the user.
void become_reader(uid_t user, gid_t group) {
  for (int fd : open_handles) close(fd);
  open_handles.clear();
  opened.clear();
  pid_t parent = getppid();
  if (!become_for_good(user, group)) _exit(1);
  end_with(parent);
}

// The parent's part of a root run: takes the report's bytes from the
// reading process, up to the limit, and waits for its end.
int wait_for_reader(pid_t child, int from_child) {
  if (from_child >= 0) {
    char bytes[65536];
    for (;;) {
      ssize_t n = read(from_child, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (report.size() + size_t(n) > report_limit) {
        stop_run("the reading process sent more than " + std::to_string(report_limit >> 20) +
                 " MiB, more than any report");
      }
      report.append(bytes, size_t(n));
    }
    close(from_child);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pass_child = 0;
  if (WIFSIGNALED(status)) {
    stop_run("the reading process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The one split of a root run, before it opens any data file: a child runs
// the pass, with the reader's rights for good as soon as it knows them
// (with root's until then, in a tree that root controls); the parent, which
// keeps root, only takes the report, finishes the screen file and keeps
// the deadline. The child returns; the parent ends as the child did.
void split_for_reading() {
  split_done = true;
  choose_reader_for_directory();
  // The reader's ids and groups are looked up here, once, before the fork.
  user_ids ids{};
  if (reader != 0 && !ids_of(reader, reader_group, ids)) {
    stop_run("the user " + user_name(reader) + " cannot be looked up: " + std::strerror(errno));
  }
  int to_parent[2] = {-1, -1};
  if (to_memory && pipe2(to_parent, O_CLOEXEC) != 0) {
    stop_run(std::string("the run cannot be handed to another process: ") + std::strerror(errno));
  }
  pid_t child = -1;
  with_signals_held([&] {
    child = fork();
    if (child > 0) pass_child = child;
    return child >= 0;
  });
  if (child < 0) {
    stop_run(std::string("the run cannot be handed to another process: ") + std::strerror(errno));
  }
  if (child == 0) {
    end_with(getppid());
    // The screen file is the parent's to finish.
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
    if (reader != 0) become_reader(reader, reader_group);
    return;
  }
  if (to_memory) close(to_parent[1]);
  int code = wait_for_reader(child, to_parent[0]);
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

// How the data paths are walked: judged by who controls each name, with
// the rights of the reader the process has taken, unless --user names
// another user than root, who reads every file with that user's rights.
walk_rules data_rules() {
  return {.judged = started_by_root() && named_reader() == 0,
          .reader = holds_root() ? 0 : acting_user()};
}

uid_t named_reader() { return reader_named ? reader : 0; }
gid_t named_reader_group() { return reader_group; }

// The user whose rights the last data file's walk used, or 0.
uid_t last_rights = 0;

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

bool sys_begin_replacement(const std::string&, std::string& temp) {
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

// Makes the temporary beside the screen file, under a name of its own,
// known to the signal handler only once it exists.
// What a writer process tells the parent, in order: each name it is about
// to make, that the temporary took the screen file's place, the result.
struct writer_note {
  char kind;  // 'T' the temporary's name, 'D' renamed, 'X' the screen file made, 'R' the result
  bool ok, damaged;
  int error;
  char name[16];
};
int writer_notes = -1;  // in a writer process: the pipe to the parent

void tell_parent(writer_note note) {
  if (writer_notes < 0) return;
  while (write(writer_notes, &note, sizeof note) < 0 && errno == EINTR) {
  }
}

int make_temporary() {
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    char name[] = ".teq-XXXXXX";
    for (size_t i = 0; i < sizeof random; ++i) name[5 + i] = letters[random[i] % 62];
    writer_note note{'T', false, false, 0, {}};
    std::strcpy(note.name, name);
    tell_parent(note);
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
    if (remove) remove_pending();
    pending_temp[0] = '\0';
    pending_owner = static_cast<uid_t>(-1);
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
  // Told before it is made, as a temporary is: the parent removes it only
  // where the file there is the writer's.
  tell_parent({'X', false, false, 0, {}});
  int fd = -1;
  with_signals_held([&] {
    fd = openat(screen.dir, screen.name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666 & ~mask);
    if (fd >= 0 && screen.name.size() < sizeof pending_temp) {
      std::strcpy(pending_temp, screen.name.c_str());
      pending_dir = screen.dir;
      pending_owner = geteuid();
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
  if (renamed) tell_parent({'D', false, false, 0, {}});
  if (!renamed) {
    error = errno;
    forget_temporary(true);
    return failed_call(error);
  }
  return true;
}

}  // namespace

namespace {

// The screen file written by a process that has the writer's rights for
// good, forked by root's: it tells the parent the names it makes, so that
// the parent's end removes them too.
replace_result replace_as_writer() {
  replace_result result;
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) {
    failed_call();
    return result;
  }
  pid_t child = -1;
  with_signals_held([&] {
    child = fork();
    if (child > 0) writer_child = child;
    return child >= 0;
  });
  if (child < 0) {
    failed_call();
    return result;
  }
  if (child == 0) {
    close(notes[0]);
    writer_notes = notes[1];
    pid_t parent = getppid();
    if (!become_for_good(screen.writer, screen.writer_group)) _exit(1);
    end_with(parent);
    writer_note done{'R', false, false, 0, {}};
    done.ok = screen.exclusive  ? create_exclusive()
              : screen.in_place ? write_over(done.damaged)
                                : replace();
    done.error = errno;
    tell_parent(done);
    _exit(0);
  }
  close(notes[1]);
  bool told = false;
  int error = EPERM;
  writer_note note{};
  for (;;) {
    ssize_t n = read(notes[0], &note, sizeof note);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof note)) break;
    if (note.kind == 'T' || note.kind == 'D') {
      with_signals_held([&] {
        note.name[sizeof note.name - 1] = '\0';
        std::strcpy(pending_temp, note.kind == 'T' ? note.name : "");
        pending_dir = screen.dir;
        pending_owner = static_cast<uid_t>(-1);
        return true;
      });
    } else if (note.kind == 'X') {
      // The screen file's own name, made: the parent's end removes it too.
      with_signals_held([&] {
        if (screen.name.size() < sizeof pending_temp)
          std::strcpy(pending_temp, screen.name.c_str());
        pending_dir = screen.dir;
        pending_owner = screen.writer;
        return true;
      });
    } else if (note.kind == 'R') {
      told = true;
      result.ok = note.ok;
      result.damaged = note.damaged;
      error = note.error;
    }
  }
  close(notes[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  writer_child = 0;
  if (WIFSIGNALED(status)) {
    stop_run("the writing process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (!told) result.ok = false;
  // A name made by an exclusive create that failed, its writer removed.
  if (told && screen.exclusive) forget_temporary(false);
  if (result.ok) {
    forget_temporary(false);
  } else {
    // What the writer left, the parent removes: the name it last told.
    forget_temporary(true);
    failed_call(error);
  }
  return result;
}

}  // namespace

replace_result sys_replace_target(const std::string&, const std::string&) {
  // A screen file in root's directory is root's to write; in another
  // user's, that user's alone, in a process of the user's.
  if (holds_root() && screen.writer != 0) return replace_as_writer();
  replace_result result;
  result.ok = screen.exclusive  ? create_exclusive()
              : screen.in_place ? write_over(result.damaged)
                                : replace();
  return result;
}

void sys_drop_replacement(const std::string&) { forget_temporary(true); }

void sys_end(int status) { _exit(status); }

// ---- Start, directories and data files ---------------------------------------

namespace {

// A run of root's leaves no core anywhere, and no other user may trace it
// or read its memory: no process of the run may be made to dump root's
// memory into a user's directory. Under a system-call filter that refuses
// setrlimit, a limit of 0 set by whoever started the run does as well.
// False, with errno, when neither holds.
bool no_core() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) == 0) return true;
  int error = errno;
  rlimit now{};
  if (error == EPERM && getrlimit(RLIMIT_CORE, &now) == 0 && now.rlim_cur == 0 &&
      now.rlim_max == 0) {
    return true;
  }
  errno = error;
  return false;
}

}  // namespace

void os_start() {
  int core_error = geteuid() == 0 && !no_core() ? errno : 0;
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
  if (core_error != 0) {
    os_error_line(std::string("a run of root's cannot be kept from dumping core: ") +
                  std::strerror(core_error));
    _exit(1);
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

bool os_started_by_root() { return started_by_root(); }

bool os_directory_holds(const char* dir, const char* name) {
  // Walked as every path is, so that a run by root follows no link of a
  // user's with root's rights only to say what lies behind it.
  walk_rules rules;
  rules.judged = holds_root();
  walk_result r = walk_path(AT_FDCWD, std::string(dir) + "/" + name, false, false, rules);
  bool holds = r.error == 0 && r.refusal.empty() && r.fd >= 0 && S_ISREG(r.st.st_mode);
  close_walk(r);
  return holds;
}

void os_set_self_stop(const std::string& check_prefix, int status) {
  stop_prefix = check_prefix;
  stop_status = status;
}

void os_set_deadline(uint32_t seconds) {
  if (seconds == 0) return;
  std::string reason = "the run took longer than " + std::to_string(seconds) + " s";
  deadline_error = handle_was_closed(2) ? "" : error_text(reason);
  deadline_check = stop_prefix.empty() || handle_was_closed(1) ? "" : stop_prefix + reason + "\n";
  struct sigaction action {};
  action.sa_handler = on_deadline;
  sigfillset(&action.sa_mask);
  sigaction(deadline_signal(), &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, deadline_signal());
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = deadline_signal();
  timer_t timer{};
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(seconds);
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
      timer_settime(timer, 0, &when, nullptr) != 0) {
    stop_run(std::string("the run's deadline cannot be set: ") + std::strerror(errno));
  }
}

bool os_change_directory(const char* dir) {
  // With --user naming another user than root, as that user would; else
  // judged as the data paths are.
  uid_t named = named_reader();
  walk_result r;
  {
    acting_as as_named(named, reader_group);
    r = walk_path(AT_FDCWD, dir, true, false, {.judged = started_by_root() && named == 0});
  }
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
  if (holds_root() && named == 0) {
    directory_known = true;
    directory_rights = r.rights;
    directory_rights_group = r.rights_group;
    // A link on the way to it is its owner's choice, as the directory is;
    // with --user=root, only the link.
    uid_t owner = reader_named ? 0 : r.st.st_uid;
    if (r.rights != 0 && owner != 0 && r.rights != owner) {
      return failed_call(EPERM, two_users(r.rights, owner));
    }
    if (r.rights != 0 || owner != 0) {
      reader_named = false;
      reader = r.rights != 0 ? r.rights : owner;
      reader_group = r.rights != 0 ? r.rights_group : r.st.st_gid;
    }
  }
  return true;
}

namespace {

// Whether `again` opens for reading with the rights of `user`:`group`.
bool opens_for_reading(const std::string& again, uid_t user, gid_t group) {
  acting_as as_reacher(user, group);
  int fd = open(again.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

int16_t os_open(const char* path, int mode) {
  if (holds_root() && !split_done) split_for_reading();
  bool unmapped = false;
  std::string real = unix_path(path, &unmapped);
  for (;;) {
    walk_rules rules = data_rules();
    walk_result r = walk_path(AT_FDCWD, real, true, true, rules);
    last_rights = r.rights;
    if (r.error != 0) {
      if (r.stops_run) return refuse(os_refused_run, r.error, r.refusal);
      if (!r.refusal.empty()) return refuse(os_cannot_open, r.error, r.refusal);
      if (r.error == EACCES) return refuse(os_permission_denied, r.error);
      if (r.error == ENOENT || r.error == ENOTDIR) {
        return refuse(unmapped ? os_drive_not_mapped : os_absent, r.error);
      }
      return refuse(os_cannot_open, r.error);
    }
    if (holds_root() && r.rights != 0) {
      // One user controls the path: that user reads it, and the rest.
      close_walk(r);
      become_reader(r.rights, r.rights_group);
      continue;
    }
    if (rules.judged && r.rights != 0 && r.st.st_uid != 0 && r.st.st_uid != r.rights) {
      // A file of another user's, in the reader's directory.
      close_walk(r);
      return refuse(os_cannot_open, EPERM, two_users(r.rights, r.st.st_uid));
    }
    struct stat st = r.st;
    int held_fd = r.fd;
    if (!S_ISREG(st.st_mode)) {
      close_walk(r);
      return refuse(os_not_regular);
    }
    // Opened again through what the walk holds: no name is looked up, so
    // nothing put in its place meanwhile is opened.
    // With the rights that reached it.
    std::string again = held(held_fd);
    // DOS refuses writing to a read-only file; root would not, so ask the
    // bits. --read-only serves only where the reader may read it.
    if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      bool readable = opens_for_reading(again, r.rights, r.rights_group);
      close_walk(r);
      return refuse(readable ? os_not_writable : os_permission_denied, EACCES);
    }
    int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1, error = 0;
    {
      acting_as as_reacher(r.rights, r.rights_group);
      fd = open(again.c_str(), flags);
      error = errno;
    }
    bool readable = fd < 0 && (error == EACCES || error == EPERM || error == EROFS) &&
                    mode == os_read_write && opens_for_reading(again, r.rights, r.rights_group);
    close_walk(r);
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS) && mode == os_read_write) {
      if (!readable) return refuse(os_permission_denied, error);
      return refuse(error == EROFS ? os_read_only_storage : os_not_writable, error);
    }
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

std::string os_reading_user() {
  // A path refused is not read by anyone.
  if (!last_note.empty()) return "";
  uid_t user = holds_root() ? last_rights : acting_user();
  return started_by_root() && user != 0 ? user_name(user) : "";
}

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
