// Runs the built teq as a process, the way a sysop's shell, cron or the BBS
// would, in scratch BBS directories made by the fixture generator.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Where standard output goes: a file (the default), nowhere (closed), the
// null device, the full device, a pipe whose reader has gone, a
// non-blocking pipe that is read only after a while, or a pipe that is
// full from the start and read only once the run has ended (a reader that
// stalls: the first byte written waits).
enum class output {
  file,
  closed,  // none: standard output closed, as .closed = 2 has it
  null_device,
  full_device,
  closed_pipe,
  slow_nonblocking_pipe,
  stalled_pipe
};

struct run_options {
  output out = output::file;
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};  // besides PATH
  int closed = 0;          // standard handles teq starts without: bit 0 input, 1 output, 2 error
  bool as_nobody = false;  // run as the user "nobody" (see nobody())
  // With as_nobody: the supplementary groups the run has, besides nobody's own.
  std::vector<unsigned> groups = {};
  bool err_on_terminal = false;  // standard error is a pseudo-terminal; `err` is what it was sent
  long file_size_limit = -1;     // bytes, as `ulimit -f` sets it
  // Run in a private mount namespace whose /dev is empty; status 122 when
  // that cannot be had.
  bool no_null_device = false;
  // Words that go before the program's path: a command that runs it (strace).
  std::vector<std::string> wrapper = {};
  // Called with the process's id while it runs, before it is waited for.
  std::function<void(int pid)> meanwhile = {};
};

struct run_result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  bool timed_out = false;  // killed after 20 seconds (two minutes under wine)
};

// The program under test: TEQ_BINARY from the environment when set, else the
// one built beside the tests. TEQ_BINARY may start a Windows build under
// wine; TEQ_WINDOWS=1 then says so.
const char* teq_binary();
bool windows_build();

// A host path as the program under test names it in a message: the real
// path, or under wine the one that drive Z: gives it.
std::string host_path_text(const fs::path& path);

run_result run_teq(const fs::path& dir, const run_options& options = {});

// A wrapper (run_options::wrapper) that holds the run at its first fsync
// for `seconds`, as the temporary goes to disk: strace, which must exist.
std::vector<std::string> first_fsync_held(int seconds);

// A wrapper (run_options::wrapper): strace, following the run's children,
// logging to `log` the calls that `calls` names, descriptors with the paths
// they reach; `more` are further options of strace's.
std::vector<std::string> traced(const fs::path& log, const std::string& calls,
                                const std::vector<std::string>& more = {});

// A wrapper (run_options::wrapper) that holds the run and its children for
// `seconds` at the first of the calls `calls` (on `path` alone, where one
// is given), logged to `log`: strace, which must exist. The log says
// "DELAYED" once the call is held.
std::vector<std::string> held_at(const std::string& calls, double seconds, const fs::path& log,
                                 const fs::path& path = {});

// The lines of `err` that are teq's, without a tracer's or a sanitizer's.
std::string teq_lines(const std::string& err);

// The children of the process `pid`, oldest first.
std::vector<int> children_of(int pid);

// Waits up to ten seconds for `done`; false when it never came.
bool wait_until(const std::function<bool()>& done);

// Runs teq on a pseudo-terminal with the locale `locale` and returns what
// the terminal was sent.
std::string run_on_terminal(const fs::path& dir, const std::string& locale,
                            const std::vector<std::string>& args = {});

// Descriptions of the BBS directories many tests start from: the host
// records alone (CONFIG.DAT naming DATA\ and STATUS.DAT there), and a BBS
// with every file present, its rows depending on each of them (systems 3
// and 5 waiting, DEAD.NET of 9 bytes), and one with two rows waiting
// (systems 3 and 12, 12345 and 40960 bytes) and a DEAD.NET of 2048.
const std::string& host_bbs();
const std::string& full_bbs();
const std::string& two_rows_bbs();

// A scratch directory holding the BBS that `description` describes; throws
// when the description is wrong.
fs::path make_dir(const std::string& description);

// A fresh scratch directory that is removed, with all it holds, when the
// object goes out of scope, however the test ends: empty, or holding the
// BBS that `description` describes (see make_dir). It is the path itself.
struct scoped_temp_dir : fs::path {
  scoped_temp_dir();
  explicit scoped_temp_dir(const std::string& description);
  scoped_temp_dir(const scoped_temp_dir&) = delete;
  scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
  ~scoped_temp_dir();
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

// The user "nobody" as {uid, gid}, or {-1, -1} where there is none, this
// process cannot become it (it is not root), or the program is a Windows
// build (wine runs only as the owner of its prefix). A run as nobody runs a
// copy of the program in a directory that nobody can reach: the build tree
// may lie below one that only root may enter.
std::pair<int, int> nobody();

// Gives `path`, and everything below it when it is a directory, to
// `uid`:`gid`: links themselves, not what they name. Throws
// std::filesystem::filesystem_error, naming the path, where one cannot be
// given. give_to_nobody gives them to nobody (see nobody()).
void chown_tree(const fs::path& path, unsigned uid, unsigned gid);
void give_to_nobody(const fs::path& path);

// Whether the tool `name` is installed: a full path, or a name found in
// /usr/bin, /bin, /usr/sbin or /sbin.
bool have_tool(const std::string& name);

// Why a case of a root run cannot be tried here, or "" when it can: it
// needs a POSIX build, root, the user nobody (who plays the other user),
// and the tools named (see have_tool).
std::string cannot_run_as_root(const std::vector<std::string>& tools = {});

// While it lives, the file at `path` has the immutable attribute, which
// the system refuses to write even for root. `made` is false where it
// cannot be set (not root, or a file system without it).
struct immutable_file {
  explicit immutable_file(const fs::path& path);
  immutable_file(const immutable_file&) = delete;
  immutable_file& operator=(const immutable_file&) = delete;
  ~immutable_file();
  fs::path path;
  bool made = false;
};

// Every entry below `dir`: a file as its bytes and permission bits, else
// "<dir>" or "<other>".
std::map<std::string, std::string> snapshot(const fs::path& dir);
