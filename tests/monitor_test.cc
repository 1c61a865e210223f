// Root's process after the fork, and the screen file's writer. The notes
// that root's process reads from a writer are a table over the pure
// reading; the rest is end to end as root, with the user nobody as the
// tree's owner who plays the attacker: a writer gone wrong, the children's
// set-up, the sticky directories, the deadline's end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "bbsgen.h"
#include "expected_output.h"
#include "platform/writer-notes.h"
#include "runner.h"

namespace {

// ---- The notes, read ------------------------------------------------------------

std::string notes_of(const std::string& kinds, bool ok = true) {
  std::string bytes;
  for (char kind : kinds) {
    writer_note note;
    note.kind = kind;
    note.ok = kind == note_result && ok ? 1 : 0;
    bytes.append(reinterpret_cast<const char*>(&note), sizeof note);
  }
  return bytes;
}

TEST(WriterNotes, OnlyTheKindsOfTheWayOfWritingOnceEachInOrder) {
  struct row {
    const char* what;
    writer_mode mode;
    std::string bytes;
    const char* fault;  // "" for notes that hold
    bool ok = false;    // the result, where they hold
  };
  const writer_mode replace = writer_mode::replace, exclusive = writer_mode::exclusive,
                    over = writer_mode::write_over;
  const row rows[] = {
      {"a replace, whole", replace, notes_of("MPR"), "", true},
      {"a replace whose temporary could not be made", replace, notes_of("R", false), ""},
      {"a replace that failed once made", replace, notes_of("MR", false), ""},
      {"an exclusive create, whole", exclusive, notes_of("MR"), "", true},
      {"a write over, whole", over, notes_of("R"), "", true},
      {"nothing at all", replace, "", ""},
      {"an unknown kind", replace, notes_of("MZ"), "a note of an unknown kind"},
      {"the old note of a name", replace, notes_of("T"), "a note of an unknown kind"},
      {"a second result", replace, notes_of("MRR", false), "a second note of one kind"},
      {"a second made", exclusive, notes_of("MM"), "a second note of one kind"},
      {"placed before made", replace, notes_of("PMR"), "a note out of order"},
      {"placed after the result", replace, notes_of("MRP", false), "a note out of order"},
      {"made after the result", exclusive, notes_of("RM", false), "a note out of order"},
      {"placed, where an exclusive create places nothing", exclusive, notes_of("MP"),
       "a note that its way of writing does not send"},
      {"made, where a write over makes nothing", over, notes_of("MR"),
       "a note that its way of writing does not send"},
      {"a short note", replace, notes_of("MPR").substr(0, 19), "a short note"},
      {"a good replace without its place", replace, notes_of("MR"),
       "a result that does not hold together"},
      {"a good exclusive create of nothing", exclusive, notes_of("R"),
       "a result that does not hold together"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    notes_reading read = read_notes(r.mode, r.bytes, true);
    EXPECT_EQ(read.fault, r.fault);
    if (*r.fault == '\0') {
      EXPECT_EQ(read.told && read.ok, r.ok);
    }
  }
  // Part of a note while the pipe is open is a note still coming.
  EXPECT_EQ(read_notes(replace, notes_of("MP").substr(0, 11), false).fault, "");
  EXPECT_TRUE(read_notes(replace, notes_of("MP").substr(0, 11), false).made);
}

// ---- End to end, as root ------------------------------------------------------------

const std::string bbs = full_bbs();
const std::string bbs_screen = text_stream(screen_report(
    screen_row("3    ", "     10") + screen_row("5    ", "     20") + screen_dead("      9")));

uid_t nobody_uid() { return uid_t(nobody().first); }

// A scratch BBS tree that nobody owns, all of it.
struct users_tree : scoped_temp_dir {
  users_tree() : scoped_temp_dir(bbs) {
    fs::permissions(*this, fs::perms(0755));
    give_to_nobody(*this);
  }
};

// A file as its bytes, inode, owner and mode: the same before and after a
// run that must leave it alone.
std::string state_of(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "<none>";
  std::ostringstream text;
  text << st.st_ino << " " << st.st_uid << " " << std::oct << st.st_mode << " "
       << (S_ISREG(st.st_mode) ? read_file(path) : "");
  return text.str();
}

// Every name below `dir` that is a temporary of TEQ's.
std::set<std::string> temporaries_below(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".teq-", 0) == 0) found.insert(e.path());
  }
  return found;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The run, held for a second at its first read of CONFIG.DAT, with both
// children forked (a root run with -o in nobody's tree): `held` gets root's
// process and its children, the writer first.
run_result run_held(const fs::path& tree, const std::vector<std::string>& args,
                    const std::function<void(int teq, const std::vector<int>&)>& held) {
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  fs::path config = fs::canonical(tree / "CONFIG.DAT");
  return run_teq(tree, {.args = args,
                        .env = {"ASAN_OPTIONS=handle_segv=0"},
                        .wrapper = held_at("read", 1, log, config),
                        .meanwhile = [&](int strace) {
                          if (!wait_until([&] { return has(read_file(log), "DELAYED"); })) {
                            ADD_FAILURE() << "not held: " << read_file(log);
                            return;
                          }
                          std::vector<int> teq = children_of(strace);
                          if (teq.empty()) return;
                          held(teq[0], children_of(teq[0]));
                        }});
}

// Sends `signal_number` to `pid` from a process of nobody's.
bool signal_as_nobody(int pid, int signal_number) {
  pid_t child = fork();
  if (child == 0) {
    bool dropped = setgroups(0, nullptr) == 0 && setgid(gid_t(nobody().second)) == 0 &&
                   setuid(nobody_uid()) == 0;
    _exit(dropped && kill(pid, signal_number) == 0 ? 0 : 1);
  }
  int status = 1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WriterProtocol, AWriterGoneWrongEndsTheRunAndLeavesOnlyTheOldScreen) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The writer of nobody's screen file, with its temporary made, sends
  // what a writer may not instead of renaming it into place: the run ends
  // there with one line and status 1, the temporary removed
  // by a process of nobody's, the old screen file as it was.
  struct row {
    const char* fault;
    const char* said;
  };
  for (const row& r : {row{"unknown kind", "a note of an unknown kind"},
                       row{"a second made", "a second note of one kind"},
                       row{"a second result", "a second note of one kind"},
                       row{"out of order", "a note out of order"}, row{"short", "a short note"}}) {
    SCOPED_TRACE(r.fault);
    users_tree tree;
    fs::path screen = tree / "netqueue.ans";
    write_file(screen, "old");
    give_to_nobody(screen);
    std::string before = state_of(screen);
    run_result run =
        run_teq(tree, {.args = {"--read-only", "-o", "netqueue.ans"},
                       .env = {"LD_PRELOAD=" NOTE_FAULTS, std::string("TEQ_NOTE_FAULT=") + r.fault,
                               "ASAN_OPTIONS=verify_asan_link_order=0"}});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(teq_lines(run.err),
              std::string("teq: the writing process sent a wrong note: ") + r.said + "\n");
    EXPECT_EQ(state_of(screen), before);
    EXPECT_EQ(temporaries_below(tree), std::set<std::string>{});
  }
}

TEST(WriterProtocol, ARefusalOfTheWriterStopsTheRunBeforeTheWriteBack) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The writer walks -o in nobody's tree before the pass: what it refuses
  // stops the run before CONFIG.DAT is written back, as a refusal did.
  users_tree tree;
  fs::create_directory(tree / "gfiles");
  give_to_nobody(tree / "gfiles");
  fs::path config = tree / "CONFIG.DAT";
  timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), long_ago, 0), 0);
  std::string before =
      state_of(config) + std::to_string(fs::last_write_time(config).time_since_epoch().count());
  run_result run = run_teq(tree, {.args = {"-o", "gfiles"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(teq_lines(run.err), "teq: gfiles: cannot be written: Is a directory\n");
  EXPECT_EQ(
      state_of(config) + std::to_string(fs::last_write_time(config).time_since_epoch().count()),
      before);
}

TEST(WriterProtocol, RootWritesOnlyOneNameOfADirectoryItSeesIsRoots) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // A writer that says the screen file lies in a directory of root's (as
  // for root's gfiles/ in the user's tree) hands over that directory and
  // one name there. Root's process judges both itself: a name of more than
  // one component, or a directory that is not root's alone, is refused,
  // and root's file stays as it was.
  struct row {
    const char* what;
    const char* dir;  // from the tree
    const char* name;
  };
  for (const row& r : {row{"a name that climbs out", "a/b", "../../rv"},
                       row{"a directory of nobody's", ".", "rv"}}) {
    SCOPED_TRACE(r.what);
    users_tree tree;
    fs::create_directories(tree / "a" / "b");
    write_file(tree / "rv", "root's own");
    std::string before = state_of(tree / "rv");
    run_result run =
        run_teq(tree, {.args = {"--read-only", "-o", "netqueue.ans"},
                       .env = {"LD_PRELOAD=" NOTE_FAULTS,
                               std::string("TEQ_NOTE_FAULT=shows root ") + r.dir + " " + r.name,
                               "ASAN_OPTIONS=verify_asan_link_order=0"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(teq_lines(run.err), "teq: netqueue.ans: cannot be written: Permission denied\n");
    EXPECT_EQ(state_of(tree / "rv"), before);
    EXPECT_FALSE(fs::exists(tree / "a" / "b" / "netqueue.ans"));
    EXPECT_EQ(temporaries_below(tree), std::set<std::string>{});
  }
}

TEST(WriterProtocol, AWriterKilledByItsUserLeavesNoTemporary) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody kills the writer while it holds its temporary (at its fsync):
  // the run tells so, and a process with the writer's ids removes the
  // temporary by the name root's process chose; the old file stays.
  users_tree tree;
  fs::path screen = tree / "netqueue.ans";
  write_file(screen, "old");
  give_to_nobody(screen);
  std::string before = state_of(screen);
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  bool killed = false;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "netqueue.ans"},
                     .wrapper = traced(log, "fsync", {"-e", "inject=fsync:delay_exit=3000000"}),
                     .meanwhile = [&](int strace) {
                       if (!wait_until([&] { return !temporaries_below(tree).empty(); })) return;
                       std::vector<int> teq = children_of(strace);
                       std::vector<int> children = teq.empty() ? teq : children_of(teq[0]);
                       killed = !children.empty() && signal_as_nobody(children[0], SIGKILL);
                     }});
  EXPECT_TRUE(killed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(teq_lines(run.err), "teq: the writing process ended by signal 9\n");
  EXPECT_EQ(state_of(screen), before);
  EXPECT_EQ(temporaries_below(tree), std::set<std::string>{});
}

// ---- Each child's set-up ---------------------------------------------------------

TEST(Children, TheDeadlinesSignalFromTheUserIsNoDeadline) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody sends the deadline's signal to each child of root's run in its
  // first second: the child ends by it, as by any signal, and the run says
  // that; it never tells of a deadline that did not pass.
  for (size_t which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "the writer" : "the reading process");
    users_tree tree;
    bool sent = false;
    run_result run =
        run_held(tree, {"--read-only", "-t", "30", "-o", "netqueue.ans"},
                 [&](int, const std::vector<int>& children) {
                   sent = children.size() == 2 && signal_as_nobody(children[which], SIGRTMIN);
                 });
    EXPECT_TRUE(sent);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_FALSE(has(run.err, "took longer")) << run.err;
    EXPECT_EQ(teq_lines(run.err), std::string("teq: the ") + (which == 0 ? "writing" : "reading") +
                                      " process ended by signal " + std::to_string(SIGRTMIN) +
                                      "\n");
  }
}

TEST(Children, EachChildStaysRootsToLookAtAfterItsChangeOfIds) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  // With fs.suid_dumpable as this system has it: each child, with
  // nobody's ids, is not dumpable, so its /proc files stay root's and no
  // process of nobody's may trace it or read its memory. It has a session
  // of its own, so /dev/tty names no terminal there.
  //
  // Root's process holds its standard handles, pipes and the socket to the
  // writer, and nothing else.
  users_tree tree;
  std::vector<std::string> seen;
  std::string roots_other;
  run_result run = run_held(
      tree, {"--read-only", "-o", "netqueue.ans"}, [&](int teq, const std::vector<int>& children) {
        for (int child : children) {
          std::string proc = "/proc/" + std::to_string(child);
          struct stat st {};
          stat((proc + "/status").c_str(), &st);
          std::ifstream status(proc + "/status");
          std::string line, uid;
          while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) uid = line;
          }
          seen.push_back(uid + " files of " + std::to_string(st.st_uid) +
                         (getsid(child) == getsid(teq) ? " same session" : ""));
        }
        fs::path fds = "/proc/" + std::to_string(teq) + "/fd";
        for (const auto& e : fs::directory_iterator(fds)) {
          std::error_code error;
          std::string to = fs::read_symlink(e.path(), error).string();
          if (std::stoi(e.path().filename().string()) > 2 && to.rfind("pipe:", 0) != 0 &&
              to.rfind("socket:", 0) != 0) {
            roots_other += to + "\n";
          }
        }
      });
  EXPECT_EQ(run.status, 0) << run.err;
  std::string n = std::to_string(nobody_uid());
  std::string expected = "Uid:\t" + n + "\t" + n + "\t" + n + "\t" + n + " files of 0";
  EXPECT_EQ(seen, std::vector<std::string>(2, expected));
  EXPECT_EQ(roots_other, "");
}

TEST(Children, ALinkToATerminalNodeNeverReachesRootsTerminal) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // nobody's link at the screen file's name leads to a node of /dev/tty's
  // (made here, in a scratch directory): the writer, in a session of its
  // own, has no terminal, so the report goes to none, and root's run,
  // started on a terminal, fails with one line.
  scoped_temp_dir nodes;
  fs::permissions(nodes, fs::perms(0755));
  fs::path node = nodes / "tty";
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(5, 0)), 0);
  ASSERT_EQ(chmod(node.c_str(), 0666), 0);
  users_tree tree;
  fs::create_symlink(node, tree / "netqueue.ans");
  give_to_nobody(tree / "netqueue.ans");
  std::string sent = run_on_terminal(tree, "C", {"--read-only", "-o", "netqueue.ans"});
  EXPECT_FALSE(has(sent, bbs_screen.substr(0, 40))) << sent;
  EXPECT_TRUE(has(sent, "teq: netqueue.ans: cannot be written: No such device or address")) << sent;
}

// ---- Sticky directories ---------------------------------------------------------------

TEST(StickyDirectory, NoReportGoesToAnotherUsersFileOrASecondName) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  struct row {
    const char* what;
    bool users_tree;  // nobody's tree, else root's 0700 one
    std::function<fs::path(const fs::path& tree, const fs::path& sticky)> make;
    const char* refused;
  };
  const row rows[] = {
      // A second user (played by root here, with protected_hardlinks as it
      // may be set) links the BBS user's private file at the screen's name.
      {"a hard link to the reader's private file", true,
       [](const fs::path& tree, const fs::path& sticky) {
         fs::path secret = tree / "private";
         write_file(secret, "nobody's own");
         fs::permissions(secret, fs::perms(0600));
         give_to_nobody(secret);
         fs::create_hard_link(secret, sticky / "netqueue.ans");
         return secret;
       },
       "it has other hard links"},
      // nobody's file in root's sticky tmp/, inside root's 0700 tree.
      {"nobody's 0666 file in root's tree", false,
       [](const fs::path&, const fs::path& sticky) {
         fs::path file = sticky / "netqueue.ans";
         write_file(file, "nobody's\n");
         fs::permissions(file, fs::perms(0666));
         give_to_nobody(file);
         return file;
       },
       "belongs to nobody"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs);
    if (r.users_tree) {
      fs::permissions(tree, fs::perms(0755));
      give_to_nobody(tree);
    } else {
      fs::permissions(tree, fs::perms(0700));
    }
    fs::path sticky = tree / "tmp";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms(01777));
    fs::path kept = r.make(tree, sticky);
    std::string before = state_of(kept);
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", (sticky / "netqueue.ans")}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(has(run.err, r.refused)) << run.err;
    EXPECT_EQ(state_of(kept), before);
    EXPECT_EQ(temporaries_below(tree), std::set<std::string>{});
  }
  // Root's own file there is root's to replace, as in a collector's
  // directory.
  scoped_temp_dir tree(bbs);
  fs::path sticky = tree / "tmp";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms(01777));
  write_file(sticky / "teq.prom", "old\n");
  run_result run =
      run_teq(tree, {.args = {"--read-only", "--format=prometheus", "-o", (sticky / "teq.prom")}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(read_file(sticky / "teq.prom"), "teq_")) << read_file(sticky / "teq.prom");
}

// ---- The deadline's end --------------------------------------------------------

// One call of an strace log: its name, its arguments split at the top
// level, and its result. False for what is not a whole call (a signal, an
// end).
struct traced_call {
  std::string name;
  std::vector<std::string> args;
  std::string result;
};

bool parse_call(const std::string& line, traced_call& c) {
  size_t open = line.find('(');
  size_t equals = line.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos || open == 0) return false;
  c.name = line.substr(0, open);
  for (char ch : c.name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  }
  size_t close = line.rfind(')', equals);
  if (close == std::string::npos || close < open) return false;
  std::istringstream result(line.substr(equals + 3));
  result >> c.result;
  c.args.clear();
  std::string arg;
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < close; ++i) {
    char ch = line[i];
    if (quoted) {
      if (ch == '\\' && i + 1 < close) {
        arg += ch;
        ch = line[++i];
      } else if (ch == '"') {
        quoted = false;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == '{' || ch == '[' || ch == '<') {
      ++depth;
    } else if (ch == '}' || ch == ']' || ch == '>') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      c.args.push_back(arg);
      arg.clear();
      if (i + 1 < close && line[i + 1] == ' ') ++i;
      continue;
    }
    arg += ch;
  }
  if (!arg.empty()) c.args.push_back(arg);
  return true;
}

// A descriptor argument as strace -y shows it ("3</tmp/x>"): its number and
// what it holds; "AT_FDCWD" and the current directory for that.
std::pair<std::string, std::string> descriptor(const std::string& arg) {
  size_t lt = arg.find('<');
  if (lt == std::string::npos || arg.back() != '>') return {arg, ""};
  return {arg.substr(0, lt), arg.substr(lt + 1, arg.size() - lt - 2)};
}

// The string of a quoted argument, or "" for any other.
std::string unquoted(const std::string& arg) {
  if (arg.size() < 2 || arg.front() != '"') return "";
  return arg.substr(1, arg.rfind('"') - 1);
}

// Every descriptor that `line` shows with what it holds.
std::vector<std::pair<std::string, std::string>> descriptors_in(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> found;
  for (size_t lt = line.find('<'); lt != std::string::npos; lt = line.find('<', lt + 1)) {
    size_t digits = lt;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    size_t gt = line.find('>', lt);
    if (digits == lt || gt == std::string::npos) continue;
    found.emplace_back(line.substr(digits, lt - digits), line.substr(lt + 1, gt - lt - 1));
  }
  return found;
}

// strace -ff's logs with `prefix`, by pid, and the pid of the process
// strace started (the one whose log starts with its execve).
std::map<int, std::vector<std::string>> logs_by_pid(const fs::path& prefix, int& started) {
  std::map<int, std::vector<std::string>> logs;
  std::string stem = prefix.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(prefix.parent_path())) {
    std::string name = e.path().filename().string();
    if (name.rfind(stem, 0) != 0) continue;
    std::ifstream in(e.path());
    std::vector<std::string>& lines = logs[std::stoi(name.substr(stem.size()))];
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  started = 0;
  for (const auto& [pid, lines] : logs) {
    if (!lines.empty() && lines[0].rfind("execve(", 0) == 0) started = pid;
  }
  return logs;
}

TEST(Deadline, TheRunReapsItsChildrenAndSignalsNoPidItReaped) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  // Each process of the run is held at its second prctl (a child at its
  // set-up) until the deadline passes. Root's process kills its children
  // and reaps each before it ends (no zombie of its own for init), and
  // never signals a pid once it reaped it.
  users_tree tree;
  scoped_temp_dir logs;
  fs::path prefix = logs / "t";
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-t", "6", "-o", "netqueue.ans"},
                     .wrapper = {"/usr/bin/strace", "-ff", "-qq", "-o", prefix.string(), "-e",
                                 "trace=execve,prctl,clone,clone3,fork,kill,wait4,exit_group", "-e",
                                 "inject=prctl:delay_exit=2000000:when=2"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(teq_lines(run.err), "teq: the run took longer than 6 s\n");
  // Whom root's process forked, reaped, and signalled after.
  int root = 0;
  std::map<int, std::vector<std::string>> logs_of = logs_by_pid(prefix, root);
  std::set<std::string> forked, reaped;
  std::vector<std::string> late;
  bool ended = false;
  for (const std::string& line : logs_of[root]) {
    traced_call c;
    if (!parse_call(line, c)) continue;
    std::string first = c.args.empty() ? "" : c.args[0];
    bool a_pid = c.result != "?" && !c.result.empty() && c.result[0] != '-' && c.result != "0";
    if ((c.name == "clone" || c.name == "clone3" || c.name == "fork") && a_pid) {
      forked.insert(c.result);
    }
    if (c.name == "wait4" && a_pid) reaped.insert(c.result);
    if (c.name == "kill" && reaped.count(first)) late.push_back(line);
    if (c.name == "exit_group") ended = true;
  }
  std::string log;
  for (const std::string& line : logs_of[root]) log += line + "\n";
  EXPECT_TRUE(ended) << log;
  EXPECT_EQ(forked.size(), 2u) << log;
  EXPECT_EQ(reaped, forked) << log;
  EXPECT_EQ(late, std::vector<std::string>{});
}

// ---- What root's process calls after the fork ---------------------------------

// The calls that the head of monitor-posix.cc lists.
std::set<std::string> listed_calls() {
  std::ifstream in(MONITOR_SOURCE);
  std::set<std::string> calls;
  bool listing = false;
  for (std::string line; std::getline(in, line);) {
    if (has(line, "These are all the system calls")) listing = true;
    if (!listing || line.rfind("//   ", 0) != 0) {
      if (listing && has(line, "and nothing else")) break;
      continue;
    }
    size_t colon = line.find(':');
    std::istringstream words(line.substr(colon == std::string::npos ? 2 : colon + 1));
    for (std::string word; words >> word;) calls.insert(word);
  }
  return calls;
}

// A directory of root's (in these runs, without ACLs): root's, and no one
// else may write it.
bool roots_directory_at(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 022) == 0;
}

// What is wrong with the calls of root's process after it forked the
// reading process, from strace's -ff -y logs with `prefix`: a call the
// head does not list, a path-taking call other than one component of a
// directory of root's that it holds (or /proc/self/fd/N of what it holds
// there), a descriptor of `users` (unless empty) that it holds. One line
// each.
std::string faults_after_the_fork(const fs::path& prefix, const fs::path& users) {
  int root = 0, reader = 0;
  std::map<int, std::vector<std::string>> logs = logs_by_pid(prefix, root);
  for (const auto& [pid, lines] : logs) {
    for (const std::string& line : lines) {
      if (pid != root && reader == 0 && has(line, "CONFIG.DAT")) reader = pid;
    }
  }
  if (root == 0 || reader == 0) return "no root process or no reading process in the logs\n";
  std::set<std::string> listed = listed_calls();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime maps its shadow and its allocator's memory and
  // looks at the signal stack, on calls of its own: not the monitor's.
  listed.insert({"mmap", "munmap", "madvise", "sigaltstack"});
#endif
  if (listed.size() < 10) return "the head of monitor-posix.cc lists no calls\n";
  const std::set<std::string> path_taking = {
      "open",       "openat",    "openat2",    "newfstatat", "statx",      "faccessat",
      "faccessat2", "unlinkat",  "renameat",   "renameat2",  "readlinkat", "mkdirat",
      "fchmodat",   "fchownat",  "utimensat",  "linkat",     "symlinkat",  "mknodat",
      "stat",       "lstat",     "access",     "unlink",     "rename",     "getxattr",
      "lgetxattr",  "listxattr", "llistxattr", "setxattr",   "lsetxattr",  "removexattr",
      "chdir",      "execve",    "truncate"};
  std::map<std::string, std::string> held;  // descriptor: what it holds, as strace shows it
  auto fine_proc_fd = [&](const std::string& path) {
    const std::string proc = "/proc/self/fd/";
    if (path.rfind(proc, 0) != 0 || !held.count(path.substr(proc.size()))) return false;
    std::string what = held[path.substr(proc.size())];
    return roots_directory_at(what) || roots_directory_at(fs::path(what).parent_path());
  };
  auto one_component = [](const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  };
  std::string faults;
  bool after = false;
  for (const std::string& line : logs[root]) {
    for (const auto& [fd, what] : descriptors_in(line)) {
      held[fd] = what;
      if (after && !users.empty() && what.rfind(users.string(), 0) == 0) {
        faults += "holds the user's " + what + ": " + line + "\n";
      }
    }
    traced_call c;
    if (!parse_call(line, c)) continue;
    if (!after) {
      after = (c.name == "clone" || c.name == "clone3" || c.name == "fork") &&
              c.result == std::to_string(reader);
      continue;
    }
    if (!listed.count(c.name)) faults += "not listed: " + line + "\n";
    if (!path_taking.count(c.name)) continue;
    bool fine = !c.args.empty();
    bool at = c.name.size() > 2 && (c.name.compare(c.name.size() - 2, 2, "at") == 0 ||
                                    c.name.compare(c.name.size() - 3, 3, "at2") == 0);
    if (at) {
      // Each pair of a descriptor and a name: renameat has two.
      for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
        std::string dir = descriptor(c.args[i]).second, name = unquoted(c.args[i + 1]);
        fine = fine && ((name.empty() && has(line, "AT_EMPTY_PATH")) ||
                        (one_component(name) && roots_directory_at(dir)) || fine_proc_fd(name));
        if (c.name != "renameat" && c.name != "renameat2" && c.name != "linkat") break;
      }
    } else {
      fine = fine && fine_proc_fd(unquoted(c.args[0]));
    }
    if (!fine) faults += "takes a path: " + line + "\n";
  }
  if (!after) faults += "no fork of the reading process in root's log\n";
  return faults;
}

TEST(RootsProcess, CallsOnlyWhatTheMonitorsHeadListsAfterTheFork) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  struct row {
    const char* what;
    bool users_tree;
    std::vector<std::string> args;
  };
  for (const row& r :
       {row{"-o in root's directory", false, {"--read-only", "-o", "screen.ans"}},
        row{"-o in the user's", true, {"--read-only", "-o", "netqueue.ans"}},
        row{"no -o", true, {"--read-only"}}, row{"no -o, root's tree", false, {"--read-only"}},
        row{"a check", true, {"--check"}}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs), logs;
    fs::permissions(tree, fs::perms(r.users_tree ? 0755 : 0700));
    // An old screen file, whose mode and attributes the new one takes.
    fs::path old = tree / (r.users_tree ? "netqueue.ans" : "screen.ans");
    write_file(old, "old");
    setxattr(old.c_str(), "user.tag", "sysop", 5, 0);
    if (r.users_tree) give_to_nobody(tree);
    run_result run = run_teq(
        tree, {.args = r.args,
               .wrapper = {"/usr/bin/strace", "-ff", "-y", "-qq", "-o", (logs / "t").string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(faults_after_the_fork(logs / "t", r.users_tree ? fs::canonical(tree) : ""), "");
  }
}

}  // namespace
