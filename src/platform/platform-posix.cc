// The platform layer on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

int16_t refuse(os_failure why) {
  last_failure = why;
  return -1;
}

// ---- The console ----------------------------------------------------------

// The standard handles that the process was started without.
bool handle_closed[3];

struct console_state : console_base {
  int fd = STDOUT_FILENO;
};
console_state console;

void write_out(const char* bytes, size_t count) {
  if (count > 0 && console.closed) console.failed = true;
  while (count > 0 && !console.failed) {
    ssize_t n = write(console.fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Whoever started TEQ left the output non-blocking: wait until it
      // takes more, as a blocking write would.
      pollfd ready{console.fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      console.failed = true;
      return;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void flush_console() { console.blocks.flush(write_out); }

// Bytes as they go out: at once to a terminal, otherwise in blocks of 512.
void put_console(const std::string& bytes) {
  if (console.terminal) {
    write_out(bytes.data(), bytes.size());
  } else {
    console.blocks.put(bytes.data(), bytes.size(), write_out);
  }
}

bool utf8_locale() {
  // The character set of the locale the environment selects.
  setlocale(LC_CTYPE, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, "C");
  return utf8;
}

// A new file beside `name`, to take its place once it is whole; it gets the
// permission bits of the file it replaces. -1 when none can be made.
int make_temp_beside(const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".teq-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      struct stat st;
      if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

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
#ifdef M_MMAP_THRESHOLD
  // Blocks of 32 KB and more come as fresh pages from the system, which are
  // zero already: the loaders' zero-filled blocks then cost no pass of
  // their own.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024);
#endif
  // A closed pipe, or a file past the size limit, is a failed write like
  // any other, not the end of the pass.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool os_change_directory(const char* dir) { return chdir(dir) == 0; }

void os_map_drive(char letter, const char* dir) { drives.map(letter, dir); }

bool os_set_console(const os_console_setup& setup) {
  console.plain = setup.plain;
  if (setup.output_file != nullptr) {
    console.output_file = setup.output_file;
    console.fd = make_temp_beside(console.output_file, console.temp_file);
    if (console.fd < 0) {
      os_error_line(console.output_file + ": cannot be written: " + std::strerror(errno));
      return false;
    }
  } else {
    console.terminal = isatty(STDOUT_FILENO) != 0;
    console.closed = handle_closed[STDOUT_FILENO];
  }
  switch (setup.encoding) {
    case os_encoding_auto:
      // A file or a pipe gets the code page 437 bytes themselves.
      if (console.terminal)
        console.renderer.shown = utf8_locale() ? shown_as::utf8 : shown_as::ascii;
      break;
    case os_encoding_cp437: console.renderer.shown = shown_as::bytes; break;
    case os_encoding_utf8: console.renderer.shown = shown_as::utf8; break;
    case os_encoding_ascii: console.renderer.shown = shown_as::ascii; break;
  }
  console.renderer.home_after_erase = console.terminal && !console.plain;
  return true;
}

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
    int readable = open(real.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readable < 0) return refuse(os_permission_denied);
    close(readable);
    return refuse(os_not_writable);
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
    if (n < 0) return -1;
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

void os_console_write(const char* bytes, size_t count) {
  std::string text;
  console_text(console.renderer, console.plain, bytes, count, console.escape_sent, text);
  put_console(text);
}

void os_error_line(const std::string& text) {
  if (handle_closed[STDERR_FILENO]) return;
  std::string line = error_text(text);
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void os_exit(int status) {
  // The prompt that follows comes back in the terminal's own colours.
  if (console.terminal && !console.plain && console.escape_sent) put_console("\x1b[0m");
  flush_console();
  if (console.temp_file.empty()) {
    if (console.failed) {
      os_error_line("standard output could not be written; the report is incomplete");
      status = 1;
    }
    _exit(status);
  }
  // The screen file takes the new bytes whole or not at all.
  if (close(console.fd) != 0) console.failed = true;
  if (console.failed) {
    os_error_line(console.output_file + ": could not be written; left as it was");
    status = 1;
  }
  if (status == 0 && rename(console.temp_file.c_str(), console.output_file.c_str()) != 0) {
    os_error_line(console.output_file + ": cannot be replaced: " + std::strerror(errno));
    status = 1;
  }
  if (status != 0) unlink(console.temp_file.c_str());
  _exit(status);
}
