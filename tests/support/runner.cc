/*
 * Lays out scratch BBS directories, runs the program in them as a child process and hands back
 * what it wrote and how it ended. A run goes through run_teq: the parent prepares pipes,
 * pseudo-terminal, arguments and environment, the child arranges its handles, limits and user
 * before execve, and the parent then waits, collects the output and removes the capture directory.
 * The strace helpers only build words for run_options::wrapper, which run_teq puts before the
 * program's path. Captured output lives in a directory apart from the BBS, so it does not show up
 * in a snapshot of that BBS.
 */
#include "runner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bbsgen.h"
#include "scratch.h"

const std::string& host_bbs() {
  static const std::string text = R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
)";
  return text;
}

const std::string& full_bbs() {
  static const std::string text = host_bbs() + R"(
index DATA/BBSDATA.IND 3 5
system DATA/BBSDATA.NET sysnum=3
text DATA/CALLOUT.NET "@3 @5"
contact DATA/CONTACT.NET sysnum=3 waiting=10
contact DATA/CONTACT.NET sysnum=5 waiting=20
fill DATA/DEAD.NET 9
)";
  return text;
}

const std::string& two_rows_bbs() {
  static const std::string text = R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
index DATA/BBSDATA.IND 3 12
text DATA/CALLOUT.NET "@3 @12"
contact DATA/CONTACT.NET sysnum=3 waiting=12345
contact DATA/CONTACT.NET sysnum=12 waiting=40960
fill DATA/DEAD.NET 2048
)";
  return text;
}

// make_bbs reports trouble as text, with an empty string for success; the text becomes an
// exception here. The caller owns the directory that is returned, and scoped_temp_dir takes it
// over to remove it.
fs::path make_dir(const std::string& description) {
  fs::path dir = make_scratch_dir("teq-test-");
  std::string error = make_bbs(dir.string(), description);
  if (!error.empty()) throw std::runtime_error("fixture: " + error);
  return dir;
}

scoped_temp_dir::scoped_temp_dir() : fs::path(make_scratch_dir("teq-test-")) {}

scoped_temp_dir::scoped_temp_dir(const std::string& description)
    : fs::path(make_dir(description)) {}

scoped_temp_dir::~scoped_temp_dir() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the whole test program.
  std::error_code ignored;
  fs::remove_all(*this, ignored);
}

// A file that cannot be opened reads as "". run_teq counts on this when standard error is a
// terminal and no "err" file was made.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::pair<int, int> nobody() {
  const passwd* user = getpwnam("nobody");
  if (geteuid() != 0 || user == nullptr || windows_build()) return {-1, -1};
  return {int(user->pw_uid), int(user->pw_gid)};
}

// symlink_status keeps a link to a directory from being entered when it is `path` itself, and the
// iterator does not follow links below it, so nothing outside the tree changes owner.
void chown_tree(const fs::path& path, unsigned uid, unsigned gid) {
  auto give = [&](const fs::path& name) {
    if (lchown(name.c_str(), uid, gid) != 0) {
      throw fs::filesystem_error("lchown", name, std::error_code(errno, std::generic_category()));
    }
  };
  give(path);
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& e : fs::recursive_directory_iterator(path)) give(e.path());
}

void give_to_nobody(const fs::path& path) {
  chown_tree(path, unsigned(nobody().first), unsigned(nobody().second));
}

bool have_tool(const std::string& name) {
  // A name with a slash is tested as it stands; the directory list is for bare names alone.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((dir + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string cannot_run_as_root(const std::vector<std::string>& tools) {
  if (windows_build()) return "owners, modes and processes are POSIX's";
  if (geteuid() != 0) return "needs root: root's run is the one tried";
  // Root and a POSIX build are already established here, so a negative uid can only mean that the
  // user is absent.
  if (nobody().first < 0) return "needs a user nobody to play the other user";
  for (const std::string& tool : tools) {
    if (!have_tool(tool)) return "needs " + tool;
  }
  return "";
}

bool windows_build() {
  const char* windows = std::getenv("TEQ_WINDOWS");
  return windows != nullptr && std::string(windows) == "1";
}

// The path need not exist in full: weakly_canonical resolves the part that does and keeps the
// rest. Under wine, /tmp/a/B.DAT becomes Z:\tmp\a\B.DAT.
std::string host_path_text(const fs::path& path) {
  std::string real = fs::weakly_canonical(path).string();
  if (!windows_build()) return real;
  for (char& c : real) c = c == '/' ? '\\' : c;
  return "Z:" + real;
}

const char* teq_binary() {
  const char* other = std::getenv("TEQ_BINARY");
  return other != nullptr ? other : TEQ_BINARY;
}

namespace {

// The result points into `strings`, which must outlive it and stay unchanged until execve. The
// closing null is what ends an argv or envp list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

namespace {

// The program, copied where every user may run it.
std::string reachable_copy() {
  // Made on the first call and shared by later runs of this process. The atexit handler is
  // registered after `copy` is constructed, so it runs before `copy` is destroyed and can still
  // read the path.
  static std::string copy;
  if (copy.empty()) {
    fs::path dir = make_scratch_dir("teq-bin-");
    // Set explicitly, since the umask may have taken away the access other users need.
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(teq_binary(), dir / "teq", fs::copy_options::overwrite_existing);
    fs::permissions(dir / "teq", fs::perms(0755));
    copy = (dir / "teq").string();
    std::atexit([] { fs::remove_all(fs::path(copy).parent_path()); });
  }
  return copy;
}

}  // namespace

namespace {

// A run starts as from a fresh shell, every signal at its default and none
// held, whatever the tests themselves were started with (nohup, a job
// control shell); a test that wants a signal ignored says so with nohup.
void default_signals() {
  // Ignored signals and the signal mask survive execve, so they must be reset before it. The calls
  // for SIGKILL and SIGSTOP simply fail, as those cannot be changed.
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The handle, moved above standard error if it is one of the standard
// handles' numbers (the tests' own were closed).
int above_standard(int fd) { return fd >= 0 && fd <= 2 ? fcntl(fd, F_DUPFD, 3) : fd; }

}  // namespace

// When the pipe or the pseudo-terminal cannot be made, the result is a default one with status -1.
// Statuses 120, 121, 122 and 127 come from the child's own steps before the program starts: chdir,
// change of user, mount namespace and execve.
run_result run_teq(const fs::path& dir, const run_options& options) {
  fs::path io = make_scratch_dir("teq-test-");
  int pipe_fds[2] = {-1, -1};
  bool piped = options.out == output::closed_pipe || options.out == output::slow_nonblocking_pipe ||
               options.out == output::stalled_pipe;
  size_t filler = 0;  // bytes of the stalled pipe's that are not the run's
  if (piped) {
    if (pipe(pipe_fds) != 0) return {};
    if (options.out == output::closed_pipe) close(pipe_fds[0]);
    if (options.out != output::closed_pipe) {
      // For the stalled pipe this lets the filling loop end with an error once the pipe is full,
      // where a blocking write would wait forever. The flag belongs to the open pipe, not to one
      // process, so it is cleared again below for the run's own write to block.
      fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
    }
    if (options.out == output::stalled_pipe) {
      fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
      const char page[4096] = {};
      // Counts what the pipe really took, whatever size the kernel granted; these bytes are cut
      // off the front of the output later.
      for (ssize_t n; (n = write(pipe_fds[1], page, sizeof page)) > 0;) filler += size_t(n);
      fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) & ~O_NONBLOCK);
    }
  }
  int terminal = -1, terminal_end = -1;  // the pty's master and its slave
  if (options.err_on_terminal &&
      openpty(&terminal, &terminal_end, nullptr, nullptr, nullptr) != 0) {
    return {};
  }
  // Nothing is inherited from the tests' environment: the run sees this PATH and what options.env
  // adds.
  std::vector<std::string> args = options.wrapper, env{"PATH=/usr/bin:/bin"};
  // With a wrapper, argv[0] is the wrapper's first word. execve does not search PATH, so that word
  // must be a path.
  args.push_back(options.as_nobody ? reachable_copy() : teq_binary());
  args.insert(args.end(), options.args.begin(), options.args.end());
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  pid_t child = fork();
  if (child == 0) {
    default_signals();
    // The child leaves with _exit, because exit would run the parent's atexit handlers, among them
    // the one that removes the shared copy of the program.
    if (chdir(dir.c_str()) != 0) _exit(120);
    // Every handle is opened first, above the standard ones, and then put
    // in place: a handle to be closed is closed last, so that no file
    // opened after it takes its number.
    int in = above_standard(open("/dev/null", O_RDONLY));
    int out = -1;
    if (options.out == output::file) {
      out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (options.out == output::null_device) out = open("/dev/null", O_WRONLY);
    if (options.out == output::full_device) out = open("/dev/full", O_WRONLY);
    if (piped) out = pipe_fds[1];
    out = above_standard(out);
    int err = above_standard(options.err_on_terminal
                                 ? terminal_end
                                 : open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    dup2(in, 0);
    // With output::closed `out` is still -1, so handle 1 stays as inherited until the closing loop
    // below.
    if (out >= 0) dup2(out, 1);
    dup2(err, 2);
    // This also drops the child's copies of the pipe ends and of the terminal's master, which the
    // program would otherwise inherit.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    // Comes after the handles are opened, as /dev/null and /dev/full vanish here, and before the
    // change of user, as mounting needs privilege. MS_PRIVATE keeps the empty /dev from spreading
    // to the host's mounts.
    if (options.no_null_device && (unshare(CLONE_NEWNS) != 0 ||
                                   mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                   mount("none", "/dev", "tmpfs", 0, nullptr) != 0)) {
      _exit(122);
    }
    if (options.file_size_limit >= 0) {
      // The limit covers the regular files that capture output and errors too, not just those in
      // the BBS directory.
      rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Both ways of asking for a closed output merge into one mask: closed = 5 with output::closed
    // gives 7, and all three handles are closed.
    int closed = options.closed | (options.out == output::closed ? 2 : 0);
    for (int fd = 0; fd < 3; ++fd) {
      if (closed & (1 << fd)) close(fd);
    }
    if (options.as_nobody) {
      auto [uid, gid] = nobody();
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      // Groups first, then gid, then uid: once setuid has given up root, the other two calls would
      // be refused. The capture files are already open, so nobody needs no right to create them.
      if (uid < 0 || setgroups(groups.size(), groups.data()) != 0 || setgid(gid_t(gid)) != 0 ||
          setuid(uid_t(uid)) != 0) {
        _exit(121);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its read loop would never see the end of the pipe.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (terminal_end >= 0) close(terminal_end);
  // The child has not been waited for yet, so its process id cannot have passed to another
  // process, even if it has already ended.
  if (options.meanwhile) options.meanwhile(int(child));
  run_result result;
  if (options.out == output::slow_nonblocking_pipe) {
    // The reader starts late: teq finds the pipe full first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char bytes[4096];
    for (ssize_t n; (n = read(pipe_fds[0], bytes, sizeof bytes)) > 0;) {
      result.out.append(bytes, size_t(n));
    }
    close(pipe_fds[0]);
  }
  int wstatus = 0;
  // A hung run is killed: after 20 seconds, or two minutes under wine, whose
  // start on a machine busy with a parallel suite can take most of 20.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(windows_build() ? 120 : 20);
  while (waitpid(child, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, so that wstatus holds the SIGKILL and the status comes out as
      // 128 + 9 = 137.
      waitpid(child, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (options.out == output::stalled_pipe) {
    // A descendant of the run may still hold the write end; without blocking, the loop stops when
    // the pipe is empty.
    fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    char bytes[4096];
    for (ssize_t n; (n = read(pipe_fds[0], bytes, sizeof bytes)) > 0;) {
      result.out.append(bytes, size_t(n));
    }
    close(pipe_fds[0]);
    // The filler went in first, so it comes out first. The smaller of the two sizes is taken in
    // case less could be read back.
    result.out.erase(0, std::min(filler, result.out.size()));
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.out == output::file) result.out = read_file(io / "out");
  result.err = read_file(io / "err");
  if (terminal >= 0) {
    // The child has ended: what the terminal holds is all it was sent.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    char bytes[4096];
    for (ssize_t n; (n = read(terminal, bytes, sizeof bytes)) > 0;) {
      result.err.append(bytes, size_t(n));
    }
    close(terminal);
  }
  fs::remove_all(io);
  return result;
}

std::string teq_lines(const std::string& err) {
  std::istringstream in(err);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    // Only a line that begins with the prefix counts. Each kept line ends in a newline, even if
    // the last one in `err` had none.
    if (line.rfind("teq: ", 0) == 0) lines += line + "\n";
  }
  return lines;
}

bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the clock, so one that already holds returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Reads the list the kernel keeps for the main thread. It is empty when the process is gone or the
// list cannot be opened.
std::vector<int> children_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> pids;
  for (int child; in >> child;) pids.push_back(child);
  return pids;
}

std::vector<std::string> traced(const fs::path& log, const std::string& calls,
                                const std::vector<std::string>& more) {
  std::vector<std::string> words = {"/usr/bin/strace", "-f", "-qq",           "-y", "-o",
                                    log.string(),      "-e", "trace=" + calls};
  // Further options come last here, yet still before the program's path, which run_teq appends
  // after the wrapper.
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::vector<std::string> held_at(const std::string& calls, double seconds, const fs::path& log,
                                 const fs::path& path) {
  std::vector<std::string> words = {"/usr/bin/strace", "-f", "-qq",           "-o",
                                    log.string(),      "-e", "trace=" + calls};
  if (!path.empty()) words.insert(words.end(), {"-P", path.string()});
  words.insert(
      words.end(),
      {"-e", "inject=" + calls + ":delay_exit=" + std::to_string(long(seconds * 1e6)) + ":when=1"});
  return words;
}

std::vector<std::string> first_fsync_held(int seconds) {
  return held_at("fsync", seconds, "/dev/null");
}

std::string run_on_terminal(const fs::path& dir, const std::string& locale,
                            const std::vector<std::string>& extra) {
  std::vector<std::string> args{teq_binary()}, env{"LANG=" + locale, "LC_ALL=" + locale};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string sent;
  char bytes[4096];
  // Read before waiting, since a child with more output than the terminal buffers would block and
  // never end. Once the child's side is closed, read fails or returns 0, and the loop stops.
  for (ssize_t n; (n = read(master, bytes, sizeof bytes)) > 0;) sent.append(bytes, size_t(n));
  close(master);
  waitpid(child, nullptr, 0);
  return sent;
}

namespace {

bool set_immutable(const fs::path& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // One bit is changed in the flags just read, so the file's other attributes are kept.
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

}  // namespace

immutable_file::immutable_file(const fs::path& file) : path(file) {
  made = set_immutable(path, true);
}

immutable_file::~immutable_file() {
  // Undone only if it was set here. An immutable file cannot be deleted, so this object must go
  // before the scoped_temp_dir that holds the file: declare it after that one.
  if (made) set_immutable(path, false);
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_regular_file()) {
      // The mode is written in decimal, so a file of mode 0644 holding "abc" is recorded as
      // "abc|420". A link to a regular file is recorded by its target's bytes and mode.
      files[name] = read_file(e.path()) + "|" +
                    std::to_string(static_cast<unsigned>(e.status().permissions()));
    } else {
      files[name] = e.is_directory() ? "<dir>" : "<other>";
    }
  }
  return files;
}
