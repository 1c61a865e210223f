// Preloaded into teq by a test, never part of it: once the process has
// installed a seccomp filter, its next seek first opens CONFIG.DAT, as a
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

// The layer seeks each data file to its start as it hands it out, after
// the filter (read itself may be reached through a fortified wrapper).
extern "C" off_t lseek(int fd, off_t offset, int whence) {
  using call = off_t (*)(int, off_t, int);
  static call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "lseek"));
  if (confined) {
    confined = false;
    int opened = open("CONFIG.DAT", O_RDONLY | O_CLOEXEC);
    if (opened >= 0) close(opened);
  }
  return real(fd, offset, whence);
}
