// The POSIX layer, the reading process's confinement: once a run started
// by root has opened every data file and given root up for good, a seccomp
// filter allows the reading process only what the pass does with what it
// holds. Run by the reading process alone.
//
// Allowed: read; write on standard output, standard error and the pipe to
// root's process, on no other descriptor; lseek; fstat (the system call
// itself, which takes no path); close; mmap, munmap and brk for the heap;
// clock_gettime; poll, for an output that takes bytes without waiting;
// exit_group; and what abort() needs: rt_sigprocmask, getpid, tgkill. Anything else ends the
// process by SIGSYS, which root's process tells as "the reading process ended by signal 31".
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "run-posix.h"

namespace {

#if defined(__x86_64__)
constexpr uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t own_arch = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint32_t own_arch = AUDIT_ARCH_RISCV64;
#else
#error "the reading process's filter names no architecture for this system"
#endif

// The calls allowed whatever their arguments.
constexpr long plain_calls[] = {
    SYS_read,  SYS_lseek,         SYS_fstat,      SYS_close,          SYS_mmap,   SYS_munmap,
    SYS_brk,   SYS_clock_gettime, SYS_exit_group, SYS_rt_sigprocmask, SYS_getpid, SYS_tgkill,
// The console waits for a non-blocking output to take more.
#ifdef SYS_poll
    SYS_poll,
#endif
    SYS_ppoll,
};

// A sanitizer's runtime makes calls of its own at a report and at the end
// (its leak check stops the process's threads, reads /proc and more): a
// sanitizer build logs what the filter would refuse and lets it through.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t refused_action = SECCOMP_RET_LOG;
#else
constexpr uint32_t refused_action = SECCOMP_RET_KILL_PROCESS;
#endif

sock_filter statement(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(uint32_t k, uint8_t if_equal, uint8_t if_not) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, if_equal, if_not);
}

constexpr uint32_t number_at = offsetof(seccomp_data, nr);
constexpr uint32_t arch_at = offsetof(seccomp_data, arch);
// The first argument's two halves (little-endian).
constexpr uint32_t first_low = offsetof(seccomp_data, args[0]);
constexpr uint32_t first_high = offsetof(seccomp_data, args[0]) + 4;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

}  // namespace

void confine_reading() {
  const uint32_t report = static_cast<uint32_t>(output_fd);
  const uint16_t load = BPF_LD | BPF_W | BPF_ABS, give = BPF_RET | BPF_K;
  std::vector<sock_filter> program = {
      statement(load, arch_at),
      jump(own_arch, 1, 0),
      statement(give, SECCOMP_RET_KILL_PROCESS),
      statement(load, number_at),
      // write: on 1, 2 and the report's descriptor alone.
      jump(static_cast<uint32_t>(SYS_write), 0, 8),
      statement(load, first_high),
      jump(0, 0, 4),
      statement(load, first_low),
      jump(1, 3, 0),
      jump(2, 2, 0),
      jump(report, 1, 0),
      statement(give, refused_action),
      statement(give, SECCOMP_RET_ALLOW),
  };
  for (long call : plain_calls) {
    program.push_back(jump(static_cast<uint32_t>(call), 0, 1));
    program.push_back(statement(give, SECCOMP_RET_ALLOW));
  }
  program.push_back(statement(give, refused_action));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
    os_error_line(std::string("the reading process cannot be confined: ") + std::strerror(errno));
    _exit(1);
  }
}
