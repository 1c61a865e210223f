// The POSIX layer, the monitor: what root's process does once a root run
// has split. It takes the report from the reading process, waits for its
// children, keeps the deadline and ends the run by itself when a child or
// the clock says so. The deadline and the ending signals are every run's.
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

// Removes the pending name, unless it is the screen file's own name and
// what stands there is not the writer's file. Safe in a signal handler.
void remove_pending() {
  if (pending_temp[0] == '\0') return;
  if (pending_owner != static_cast<uid_t>(-1)) {
    struct stat st;
    if (fstatat(pending_dir, pending_temp, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != pending_owner) {
      return;
    }
  }
  unlinkat(pending_dir, pending_temp, 0);
}

namespace {

// Kills the children outright (a stopped one ignores any other signal),
// waits for the writer, whose temporary may be being made, and removes the
// temporary. Safe in a signal handler.
void undo_run() {
  if (pass_child > 0) kill(pass_child, SIGKILL);
  if (writer_child > 0) {
    kill(writer_child, SIGKILL);
    while (waitpid(writer_child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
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
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pass_child = 0;
  if (WIFSIGNALED(status)) {
    stop_run("the reading process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// The one split of a root run, before it opens any data file: a child runs
// the pass, with the reader's rights for good as soon as it knows them
// (with root's until then, in a tree that root controls); the parent, which
// keeps root, only takes the report, finishes the screen file and keeps
// the deadline. The child returns; the parent ends as the child did.
void split_for_reading() {
  split_done = true;
  choose_reader_for_directory();
  // The reader's ids and groups are looked up here, once, before the fork.
  user_ids ids{};
  if (reader != 0 && !ids_of(reader, ids)) {
    stop_run("the user " + user_name(reader) + " cannot be looked up: " + std::strerror(errno));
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
    end_with(getppid());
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
    if (reader != 0) become_reader(reader);
    return;
  }
  if (to_memory) close(to_parent[1]);
  int code = wait_for_reader(child, to_parent[0]);
  if (!to_memory) sys_end(code);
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
