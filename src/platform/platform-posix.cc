// The platform layer on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cp437.h"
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

// Turns a path as a DOS program forms it into the path of the file on this
// system: backslashes become slashes, and each component that does not exist
// as written is looked up without regard to case (host data copied from DOS
// is often in upper case, often in lower). The exact name wins where both
// exist.
std::string host_path(const char* dos_path) {
  std::string path(dos_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string found;
  size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    found = "/";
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

// ---- The console ----------------------------------------------------------

struct console_state {
  bool unbuffered = false;  // standard output is a terminal
  bool utf8 = false;        // ... whose character set is UTF-8
  terminal_renderer renderer;
  bool failed = false;  // some bytes were lost
  char buffer[512];
  size_t used = 0;
};
console_state console;

void write_out(const char* bytes, size_t count) {
  while (count > 0 && !console.failed) {
    ssize_t n = write(STDOUT_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      console.failed = true;
      return;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void flush_console() {
  write_out(console.buffer, console.used);
  console.used = 0;
}

void put_console(char c) {
  console.buffer[console.used++] = c;
  if (console.used == sizeof console.buffer) flush_console();
}

}  // namespace

void os_start() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open() takes the lowest free handle, which is this one.
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd != fd && null_fd >= 0) close(null_fd);
    }
  }
  // A closed pipe is a failed write like any other, not the end of the pass.
  signal(SIGPIPE, SIG_IGN);
  console.unbuffered = isatty(STDOUT_FILENO) != 0;
  if (console.unbuffered) {
    // The character set of the locale the environment selects; a file or
    // a pipe always gets the code page 437 bytes themselves.
    setlocale(LC_CTYPE, "");
    console.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
  }
}

int16_t os_open(const char* path, int mode) {
  std::string real = host_path(path);
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // DOS refuses writing to a read-only file; root would not, so ask the bits.
  if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return -1;
  int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = open(real.c_str(), flags);
  if (fd < 0) return -1;
  // The name may have been replaced since the stat: check what was opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd > INT16_MAX) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return static_cast<int16_t>(fd);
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

// Today's systems have neither a PC timer to program nor a DOS break setting
// to change, and a user program must not touch the host's: both calls keep
// their place in the start-up order and do nothing.
void os_port_out(uint16_t, uint8_t) {}
void os_set_break_check(uint8_t) {}

void* os_alloc(uint32_t nbytes) {
  if (nbytes == 0 || nbytes > os_heap_limit) return nullptr;
  return std::malloc(nbytes);
}

void os_free(void* block) { std::free(block); }

void os_console_write(const char* bytes, size_t count) {
  if (!console.unbuffered) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') put_console('\r');
      put_console(bytes[i]);
    }
    return;
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') text += '\r';
    text += bytes[i];
  }
  if (console.utf8) {
    std::string shown;
    console.renderer.render(text.data(), text.size(), shown);
    text.swap(shown);
  }
  write_out(text.data(), text.size());
}

void os_error_line(const char* text) {
  std::string line = std::string("teq: ") + text + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void os_exit(int status) {
  flush_console();
  if (console.failed) {
    os_error_line("standard output could not be written; the report is incomplete");
    status = 1;
  }
  _exit(status);
}
