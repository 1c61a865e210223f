// The POSIX layer, the console and the run's end: the start of every run,
// standard output (or the report held for a screen file) and the end.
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

#include "run-posix.h"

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

void sys_write_error(const std::string& line) {
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

double os_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
