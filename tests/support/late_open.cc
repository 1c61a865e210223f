// Preloaded into teq by a test, never part of it: once the process has
// installed a seccomp filter, its next read first opens CONFIG.DAT, as a
// pass that asks for a file it never named would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

namespace {

bool confined = false;

}  // namespace

extern "C" int prctl(int option, ...) {
  va_list more;
  va_start(more, option);
  unsigned long a = va_arg(more, unsigned long), b = va_arg(more, unsigned long),
                c = va_arg(more, unsigned long), d = va_arg(more, unsigned long);
  va_end(more);
  using call = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
  static call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "prctl"));
  int result = real(option, a, b, c, d);
  if (option == PR_SET_SECCOMP && result == 0) confined = true;
  return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using call = ssize_t (*)(int, void*, size_t);
  static call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "read"));
  if (confined) {
    confined = false;
    int opened = open("CONFIG.DAT", O_RDONLY | O_CLOEXEC);
    if (opened >= 0) close(opened);
  }
  return real(fd, buffer, count);
}
