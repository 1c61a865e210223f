// The platform layer on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.h"
#include "platform.h"

namespace {

// ---- Paths ----------------------------------------------------------------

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

// The entry of `dir` whose name equals `name` but for case; the first in
// byte order where several do. Empty when there is none.
std::string entry_ignoring_case(const std::string& dir, const std::string& name) {
  std::string best;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return best;
  while (const dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name) && (best.empty() || e->d_name < best)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

drive_map_table drives;

// Turns a path as a DOS program forms it into the path of the file on this
// system: a mapped drive letter becomes its directory, backslashes become
// slashes, and each component that does not exist as written is looked up
// without regard to case (host data copied from DOS is often in upper case,
// often in lower). The exact name wins where both exist. `unmapped` tells of
// a drive letter that no mapping names; such a path is taken as written.
std::string host_path(const char* dos_path, bool* unmapped = nullptr) {
  bool no_mapping = false;
  std::string path = drives.apply(dos_path, '/', no_mapping);
  if (unmapped != nullptr) *unmapped = no_mapping;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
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
    std::string dir = found;
    if (!found.empty() && found.back() != '/') found += '/';
    struct stat st;
    if (name != "." && name != ".." && lstat((found + name).c_str(), &st) != 0) {
      std::string other = entry_ignoring_case(dir, name);
      if (!other.empty()) name = other;
    }
    found += name;
  }
  return found;
}

os_failure last_failure = os_absent;
int last_error = 0;  // errno of the last failed call

int16_t refuse(os_failure why) {
  last_failure = why;
  last_error = errno;
  return -1;
}

// Keeps errno as the reason of the call that failed, for os_error_text().
bool failed_call() {
  last_error = errno;
  return false;
}

// ---- The console ----------------------------------------------------------

// The standard handles that the process was started without.
bool handle_closed[3];

int output_fd = STDOUT_FILENO;

bool utf8_locale() {
  // The character set of the locale the environment selects.
  setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, "C");
  return utf8;
}

// The directory part of `path`: "." for a bare name.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The signals that end a run from outside, and the temporary screen file
// they must not leave behind: its name, where a handler may read it.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM};
char pending_temp[PATH_MAX];

void remove_pending_temp(int signal_number) {
  if (pending_temp[0] != '\0') unlink(pending_temp);
  // The handler was reset to the default on entry: the signal, held until
  // the return, then ends the process as it would have.
  raise(signal_number);
}

// Runs `step` with the ending signals held back, so that a handler never
// sees the name half set or removes a name that was just renamed.
template <typename Step>
bool with_signals_held(Step step) {
  sigset_t held, old;
  sigemptyset(&held);
  for (int s : ending_signals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &old);
  bool done = step();
  int error = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return done;
}

}  // namespace

output_target sys_output_target(const std::string& name) {
  output_target target;
  std::string path = name;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        target.problem = std::string("cannot be written: ") + std::strerror(errno);
        return target;
      }
      target.kind = output_kind::replace;  // a new file
      target.path = path;
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      // As the kernel's protected_symlinks does in sticky directories: in a
      // directory that others may write, a link is followed only when it
      // belongs to this user or to the directory's owner, so that whoever
      // may write there cannot point the run at another file.
      std::string dir = directory_of(path);
      struct stat dir_st;
      if (stat(dir.c_str(), &dir_st) == 0 && (dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
          st.st_uid != geteuid() && st.st_uid != dir_st.st_uid) {
        target.problem =
            "not followed: a symbolic link in a directory that others may write, owned by "
            "neither this user nor the directory's owner";
        return target;
      }
      char to[PATH_MAX];
      ssize_t n = readlink(path.c_str(), to, sizeof to);
      if (links == 40 || n < 0 || size_t(n) == sizeof to) {
        target.problem = std::string("cannot be written: ") + std::strerror(links == 40 ? ELOOP
                                                                            : n < 0     ? errno
                                                                                    : ENAMETOOLONG);
        return target;
      }
      std::string link(to, size_t(n));
      path = link[0] == '/' ? link : dir + "/" + link;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      target.problem = std::string("cannot be written: ") + std::strerror(EISDIR);
    } else if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      // A redirect is refused a file this user may not write.
      target.problem = std::string("cannot be written: ") + std::strerror(errno);
    } else {
      // A regular file is replaced whole; a device or a FIFO is written as
      // a redirect writes it.
      target.kind = S_ISREG(st.st_mode) ? output_kind::replace : output_kind::direct;
      target.path = path;
    }
    return target;
  }
}

bool sys_open_direct(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed_call();
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // Replaced since it was looked at: write nothing there.
    close(fd);
    errno = EEXIST;
    return failed_call();
  }
  output_fd = fd;
  return true;
}

bool sys_create_temp(const std::string& target, std::string& temp) {
  std::string name = directory_of(target) + "/.teq-XXXXXX";
  if (name.size() >= sizeof pending_temp) {
    errno = ENAMETOOLONG;
    return failed_call();
  }
  std::strcpy(pending_temp, name.c_str());
  static bool handlers_set = false;
  if (!handlers_set) {
    struct sigaction action {};
    action.sa_handler = remove_pending_temp;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int s : ending_signals) {
      struct sigaction old;
      // A signal that the process was started ignoring stays ignored.
      if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sigaction(s, &action, nullptr);
      }
    }
    handlers_set = true;
  }
  int fd = -1;
  bool made = with_signals_held([&] {
    // mkostemp creates the file, exclusively, under a name of its own.
    fd = mkostemp(pending_temp, O_CLOEXEC);
    if (fd < 0) pending_temp[0] = '\0';
    return fd >= 0;
  });
  if (!made) return failed_call();
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The owner first: a change of owner clears set-id bits, and those are
    // dropped all the same. Where the process may not set it, it stays ours.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      int kept_group = fchown(fd, static_cast<uid_t>(-1), st.st_gid);  // a group of ours may be
      (void)kept_group;
    }
    fchmod(fd, st.st_mode & 0777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  output_fd = fd;
  temp = pending_temp;
  return true;
}

void sys_use_standard_output() {
  console.terminal = isatty(STDOUT_FILENO) != 0;
  console.closed = handle_closed[STDOUT_FILENO];
}

void sys_set_rendering(const os_console_setup& setup) { console.cr_before_lf = !setup.plain; }

bool sys_locale_is_utf8() { return utf8_locale(); }

// A terminal shows the bytes as its own character set would.
bool sys_terminal_takes_bytes() { return true; }

bool sys_write(const char* bytes, size_t count) {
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
      console.failure = std::strerror(errno);
      console.reader_gone = errno == EPIPE;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool sys_write_terminal(const std::string& text) { return sys_write(text.data(), text.size()); }

void sys_restore_terminal() {}

bool sys_close_output() {
  // The new file is on the disk before it takes the old one's place.
  bool synced = console.direct || fsync(output_fd) == 0;
  if (!synced) failed_call();
  if (close(output_fd) != 0) return failed_call();
  return synced;
}

bool sys_replace(const std::string& temp, const std::string& target) {
  bool renamed = with_signals_held([&] {
    bool done = rename(temp.c_str(), target.c_str()) == 0;
    if (done) pending_temp[0] = '\0';
    return done;
  });
  return renamed || failed_call();
}

void sys_remove_temp(const std::string& temp) {
  with_signals_held([&] {
    unlink(temp.c_str());
    pending_temp[0] = '\0';
    return true;
  });
}

void sys_end(int status) { _exit(status); }

void os_start() {
  // A standard handle that TEQ was started without is filled, so that no
  // data file can get it, and is never written: a closed standard output is
  // a lost report, a closed standard error takes no line.
  for (int fd = 0; fd <= 2; ++fd) {
    handle_closed[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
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
      if (!handle_closed[2]) os_error_line("a closed standard handle cannot be filled");
      _exit(1);
    }
  }
  // A closed pipe, or a file past the size limit, is a failed write like
  // any other, not the end of the pass.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool os_change_directory(const char* dir) { return chdir(dir) == 0 || failed_call(); }

void os_map_drive(char letter, const char* dir) { drives.map(letter, dir); }

int16_t os_open(const char* path, int mode) {
  bool unmapped = false;
  std::string real = host_path(path, &unmapped);
  struct stat st;
  if (stat(real.c_str(), &st) != 0) {
    if (errno == EACCES) return refuse(os_permission_denied);
    return refuse(unmapped ? os_drive_not_mapped : os_absent);
  }
  if (!S_ISREG(st.st_mode)) return refuse(os_not_regular);
  // DOS refuses writing to a read-only file; root would not, so ask the bits.
  if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return refuse(os_not_writable);
  }
  int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = open(real.c_str(), flags);
  if (fd < 0) {
    if (errno != EACCES && errno != EPERM && errno != EROFS) return refuse(os_cannot_open);
    if (mode != os_read_write) return refuse(os_permission_denied);
    bool read_only_storage = errno == EROFS;
    int readable = open(real.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readable < 0) return refuse(os_permission_denied);
    close(readable);
    return refuse(read_only_storage ? os_read_only_storage : os_not_writable);
  }
  // The name may have been replaced since the stat: check what was opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd > INT16_MAX) {
    close(fd);
    return refuse(os_not_regular);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return static_cast<int16_t>(fd);
}

os_failure os_open_failure() { return last_failure; }

std::string os_error_text() { return std::strerror(last_error); }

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

void os_close(int16_t handle) { close(handle); }

void os_error_line(const std::string& text) {
  if (handle_closed[STDERR_FILENO]) return;
  std::string line = error_text(text);
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

double os_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
