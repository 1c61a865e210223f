// Loaded into a root run by the monitor tests (LD_PRELOAD), it plays a
// writer process gone wrong: once the temporary is made, where the writer
// would rename it into place, it sends what TEQ_NOTE_FAULT names instead,
// then waits to be killed; or, with "shows root DIR NAME", it tells root's
// process that the screen file is NAME in a directory of root's, DIR, in
// place of what it found. Root's own process (uid 0) is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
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

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  using sendmsg_call = ssize_t (*)(int, const msghdr*, int);
  static sendmsg_call real = reinterpret_cast<sendmsg_call>(dlsym(RTLD_NEXT, "sendmsg"));
  const char* fault = getenv("TEQ_NOTE_FAULT");
  const char prefix[] = "shows root ";
  if (getuid() == 0 || fault == nullptr || strncmp(fault, prefix, sizeof prefix - 1) != 0 ||
      message->msg_iovlen < 1 || message->msg_iov[0].iov_len < 1 ||
      static_cast<const char*>(message->msg_iov[0].iov_base)[0] != 'F') {
    return real(fd, message, flags);
  }
  // "shows root DIR NAME": what it found becomes NAME in DIR, as root's.
  char dir[4096] = {};
  strncpy(dir, fault + sizeof prefix - 1, sizeof dir - 1);
  char* name = strchr(dir, ' ');
  if (name == nullptr) return real(fd, message, flags);
  *name++ = '\0';
  int held = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct {
    char kind = 'F';
    uint8_t outcome = 3, mode = 0, pad = 0;
    uint32_t writer = 0, length = 0;
  } found;
  found.length = uint32_t(strlen(name));
  char bytes[sizeof found + 4096];
  memcpy(bytes, &found, sizeof found);
  memcpy(bytes + sizeof found, name, found.length);
  iovec part{bytes, sizeof found + found.length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr forged{};
  forged.msg_iov = &part;
  forged.msg_iovlen = 1;
  forged.msg_control = control;
  forged.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&forged);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &held, sizeof held);
  return real(fd, &forged, flags);
}
