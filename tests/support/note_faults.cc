// Loaded into a root run by the monitor tests (LD_PRELOAD), it plays a
// writer process gone wrong: once the temporary is made, where the writer
// would rename it into place, it sends what TEQ_NOTE_FAULT names instead,
// then waits to be killed. Root's own process (uid 0) is left alone.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int notes = -1;  // where the writer sends its notes, 8 bytes each

ssize_t real_send(int fd, const void* bytes, size_t count, int flags) {
  using send_call = ssize_t (*)(int, const void*, size_t, int);
  static send_call real = reinterpret_cast<send_call>(dlsym(RTLD_NEXT, "send"));
  return real(fd, bytes, count, flags);
}

void note(char kind, size_t length = 8) {
  char bytes[8] = {kind, 0, 0, 0, 0, 0, 0, 0};
  real_send(notes, bytes, length, MSG_NOSIGNAL);
}

}  // namespace

extern "C" ssize_t send(int fd, const void* bytes, size_t count, int flags) {
  if (getuid() != 0 && count == 8) notes = fd;
  return real_send(fd, bytes, count, flags);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using rename_call = int (*)(int, const char*, int, const char*);
  static rename_call real = reinterpret_cast<rename_call>(dlsym(RTLD_NEXT, "renameat"));
  const char* fault = getenv("TEQ_NOTE_FAULT");
  if (getuid() == 0 || fault == nullptr || notes < 0) return real(from_dir, from, to_dir, to);
  if (strcmp(fault, "unknown kind") == 0) {
    note('Z');
  } else if (strcmp(fault, "a second made") == 0) {
    note('M');
  } else if (strcmp(fault, "a second result") == 0) {
    note('R');
    note('R');
  } else if (strcmp(fault, "out of order") == 0) {
    note('R');
    note('P');
  } else if (strcmp(fault, "short") == 0) {
    note('P', 3);
    _exit(0);
  }
  for (;;) pause();
}
