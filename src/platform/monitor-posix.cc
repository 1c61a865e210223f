// The POSIX layer, the monitor: what root's process does once a root run
// has split. It takes the report from the reading process, waits for its
// children, keeps the deadline and ends the run by itself when a child or
// the clock says so. The deadline and the ending signals are every run's.
//
// After the fork, root's process holds only its pipes, the socket to the
// screen file's writer and, for a screen file in a directory of root's,
// that directory and the old file. It takes no name from a child, and a
// name it acts on is one component of that directory (or /proc/self/fd/N
// of what it holds there). These are all the system calls it makes
// (tests/monitor_test.cc runs root's runs under strace and holds it to
// them):
//   the report and the notes:  read write close sendto shutdown poll
//   the children:              waitid wait4 kill clone exit_group
//                              nanosleep clock_nanosleep
//   signals:                   rt_sigprocmask rt_sigaction rt_sigreturn
//                              restart_syscall getpid gettid tgkill
//   a screen file of root's:   getrandom geteuid openat umask fchmod fchown fsync
//                              ftruncate renameat unlinkat newfstatat
//                              listxattr getxattr fsetxattr
// and nothing else.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <vector>

#include "common.h"
#include "one_line.h"
#include "platform.h"
#include "rights-posix.h"
#include "walk-posix.h"

#include "run-posix.h"

// ---- The children -------------------------------------------------------------

void after_change_of_ids(pid_t parent) {
  // The kernel sets the dumpable flag to suid_dumpable on a change of ids,
  // and clears the parent's death signal.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent) _exit(1);
}

void child_setup(pid_t parent) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  auto reset = [&](int s) {
    struct sigaction old {};
    // A signal that the run was started ignoring stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(s, &plain, nullptr);
    }
  };
  for (int s : ending_signals) reset(s);
  reset(deadline_signal());
  setsid();
  after_change_of_ids(parent);
}

namespace {

// Waits up to `bound_ms` for the child `pid`, killed already, and reaps
// it; one that cannot end (it waits in the kernel on a user's file system)
// is left to init. Safe in a signal handler.
void reap_within(pid_t pid, int bound_ms) {
  for (int waited = 0;; ++waited) {
    pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR) || waited >= bound_ms) return;
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

// Kills the child in `slot` outright (a stopped one ignores any other
// signal) and reaps it within a bound. A pid is signalled only while it
// has not been reaped: reap_child clears the slot with the signals held.
void end_child(volatile pid_t& slot) {
  pid_t pid = slot;
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  reap_within(pid, 500);
  slot = 0;
}

}  // namespace

int reap_child(volatile pid_t& slot) {
  pid_t pid = slot;
  if (pid <= 0) return 0;
  // Waited for without reaping, so that a handler that runs meanwhile
  // still finds it; reaped with the handlers held off.
  siginfo_t info{};
  while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  with_signals_held([&] {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    slot = 0;
    return true;
  });
  return status;
}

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
bool pending_by_writer = false;
char remover_path[PATH_MAX];

namespace {

// The writer's ids, for the process that removes its name.
uid_t remover_uid = 0;
gid_t remover_gid = 0;
std::vector<gid_t> remover_groups;

// Removes `name` from `dir`, unless the name must be the screen file's own
// and what stands there is not a regular file of `owner`'s. Safe in a
// signal handler.
void remove_from(int dir, const char* name, uid_t owner) {
  if (owner != static_cast<uid_t>(-1)) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != owner) {
      return;
    }
  }
  unlinkat(dir, name, 0);
}

// In the short process with the writer's ids: the directory that -o's path
// leads to, its last link followed, as the writer reached it; its last
// component is left in `last`. -1 where there is none. Safe in a signal
// handler: fixed buffers, no allocation.
int writers_directory(char (&last)[PATH_MAX]) {
  char path[PATH_MAX];
  size_t n = 0;
  while (remover_path[n] != '\0' && n + 1 < sizeof path) {
    path[n] = remover_path[n];
    ++n;
  }
  path[n] = '\0';
  int dir = AT_FDCWD;
  for (int links = 0; links <= 40; ++links) {
    size_t slash = n;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    size_t i = 0;
    for (; path[slash + i] != '\0'; ++i) last[i] = path[slash + i];
    last[i] = '\0';
    if (slash > 0) {
      // The directory part, with its slash where it is "/" alone.
      path[slash > 1 ? slash - 1 : 1] = '\0';
    } else {
      path[0] = '.';
      path[1] = '\0';
    }
    int next = openat(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir != AT_FDCWD) close(dir);
    if (next < 0) return -1;
    dir = next;
    ssize_t got = readlinkat(dir, last, path, sizeof path - 1);
    if (got < 0) return dir;
    n = size_t(got);
    path[n] = '\0';
  }
  close(dir);
  return -1;
}

}  // namespace

void set_remover_ids(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
  remover_uid = user;
  remover_gid = group;
  remover_groups = groups;
}

// Removes the pending name, unless it is the screen file's own name and
// what stands there is not the writer's file. Safe in a signal handler.
void remove_pending() {
  if (pending_temp[0] == '\0') return;
  if (!pending_by_writer) {
    remove_from(pending_dir, pending_temp, pending_owner);
    return;
  }
  // Where only the writer goes: a short process with its ids for good,
  // the name the parent's own.
  pid_t parent = getpid();
  pid_t remover = _Fork();
  if (remover == 0) {
    child_setup(parent);
    if (syscall(SYS_setgroups, remover_groups.size(), remover_groups.data()) != 0 ||
        syscall(SYS_setresgid, remover_gid, remover_gid, remover_gid) != 0 ||
        syscall(SYS_setresuid, remover_uid, remover_uid, remover_uid) != 0) {
      _exit(1);
    }
    after_change_of_ids(parent);
    char last[PATH_MAX];
    int dir = writers_directory(last);
    if (dir >= 0)
      remove_from(dir, pending_owner != static_cast<uid_t>(-1) ? last : pending_temp,
                  pending_owner);
    _exit(0);
  }
  if (remover > 0) reap_within(remover, 1000);
}

namespace {

// Kills the children outright and reaps them, the writer first, whose
// temporary may be being made, then removes the temporary. Safe in a
// signal handler.
void undo_run() {
  end_child(writer_child);
  end_child(pass_child);
  remove_pending();
}

}  // namespace

void on_ending_signal(int signal_number) {
  undo_run();
  // The handler was reset to the default on entry: the signal, held until
  // the return, then ends the process as it would have.
  raise(signal_number);
}

namespace {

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

}  // namespace

[[noreturn]] void stop_run(const std::string& reason) {
  with_signals_held([] {
    undo_run();
    pending_temp[0] = '\0';
    return true;
  });
  os_error_line(reason);
  if (!self_stop_prefix().empty() && !handle_was_closed(1)) {
    write_unless_stalled(STDOUT_FILENO, one_line(self_stop_prefix() + reason, false) + "\n");
  }
  _exit(self_stop_status());
}

namespace {

// The deadline's lines, made when it is set, for the handler to write.
std::string deadline_error, deadline_check;

void on_deadline(int) {
  undo_run();
  write_unless_stalled(STDERR_FILENO, deadline_error);
  write_unless_stalled(STDOUT_FILENO, deadline_check);
  _exit(self_stop_status());
}

// The most bytes the reading process may send the parent: far above the
// longest report (the count limits, with the longest names and labels),
// so that only a process gone wrong reaches it.
constexpr size_t report_limit = size_t(256) << 20;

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
  (void)child;
  int status = reap_child(pass_child);
  if (WIFSIGNALED(status)) {
    stop_run("the reading process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// The one split of a root run, at os_begin_reading(), before CONFIG.DAT
// is read: a child reads the tree, with the reader's rights for good as
// soon as they are known (with root's until its data files are open, in a
// tree that root controls, then TEQ's own user's), and runs the pass,
// confined; the parent, which keeps root, only takes the report, finishes
// the screen file and keeps the deadline. The child returns; the parent
// ends as the child did.
void split_for_reading() {
  reading.split = true;
  decide_reader();
  // The reader's ids and groups are looked up here, once, before the fork.
  user_ids ids{};
  if (reading.reader != 0 && !ids_of(reading.reader, ids)) {
    stop_run("the user " + user_name(reading.reader) +
             " cannot be looked up: " + std::strerror(errno));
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
    child_setup(getppid());
    forget_writer();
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
    if (reading.reader != 0) become_reader(reading.reader, reading.why);
    return;
  }
  if (to_memory) close(to_parent[1]);
  // What the reading process writes to, it holds alone: a writer that
  // copies it sees its end.
  if (!to_memory && output_fd > STDERR_FILENO) close(output_fd);
  int code = wait_for_reader(child, to_parent[0]);
  if (!to_memory) {
    if (writer_relays() && !finish_relay() && code == 0) {
      os_error_line(std::string(remover_path) + ": could not be written: " + os_error_text());
      code = 1;
    }
    sys_end(code);
  }
  // The child wrote and told what it had to: the parent's copy of the
  // console says nothing more, and only finishes the file.
  console_forget_written();
  os_exit(code);
}

void os_set_deadline(uint32_t seconds) {
  if (seconds == 0) return;
  std::string reason = "the run took longer than " + std::to_string(seconds) + " s";
  deadline_error = handle_was_closed(2) ? "" : error_text(reason);
  deadline_check =
      self_stop_prefix().empty() || handle_was_closed(1) ? "" : self_stop_prefix() + reason + "\n";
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
