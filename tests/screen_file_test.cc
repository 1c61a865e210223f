// The screen file of -o, end to end: it gets what a redirect would give
// it, whatever stands at its name and whoever runs TEQ, and a run never
// leaves or removes a file it did not make. (Root's runs against an
// attacker are in root_run_test.cc.)
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"

namespace {

const std::string bbs = full_bbs();
const std::string bbs_screen = text_stream(screen_report(
    screen_row("3    ", "     10") + screen_row("5    ", "     20") + screen_dead("      9")));

bool root() { return geteuid() == 0 && !windows_build(); }

// The entries of `dir` that a run may have left: any besides `expected`.
std::vector<std::string> strays(const fs::path& dir, const std::set<std::string>& expected) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!expected.count(name)) found.push_back(name);
  }
  return found;
}

struct stat status_of(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST(ScreenFile, ARegularFileOrNoneIsReplacedWholeAndALinkLeadsToItsFile) {
  scoped_temp_dir dir(bbs);
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "target.ans", "old");
  // Wine cannot make a Windows symbolic link (its CreateSymbolicLink makes
  // nothing), but it follows the system's links as Windows follows its
  // own, so the links are made here.
  std::error_code no_link;
  fs::create_symlink("real/target.ans", dir / "screen.ans", no_link);
  if (no_link) GTEST_SKIP() << "no symbolic link can be made here: " << no_link.message();
  fs::create_symlink("real/new.ans", dir / "dangling.ans");
  // A relative link is read from its own directory.
  fs::create_symlink("../real/target.ans", dir / "real" / "up.ans");
  write_file(dir / "plain.ans", "old");
  for (const char* name : {"screen.ans", "dangling.ans", "plain.ans", "fresh.ans", "real/up.ans"}) {
    SCOPED_TRACE(name);
    // Wine shows a Windows program a link to nothing as a name that holds
    // no file, so the refusal Windows gives such a link cannot be seen.
    if (windows_build() && std::string(name) == "dangling.ans") continue;
    run_result r = run_teq(dir, {.args = {"-o", name}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / name), bbs_screen);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "screen.ans"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.ans"));
  EXPECT_TRUE(fs::is_symlink(dir / "real" / "up.ans"));
  EXPECT_EQ(read_file(dir / "real" / "target.ans"), bbs_screen);
  EXPECT_EQ(strays(dir / "real", {"target.ans", "up.ans", "new.ans"}), std::vector<std::string>{});
  if (windows_build()) return;  // no permission bits
  EXPECT_EQ(read_file(dir / "real" / "new.ans"), bbs_screen);
  // A new file has 0666 less the umask, as a redirect gives it.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status_of(dir / "fresh.ans").st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "real", "screen.ans", "dangling.ans", "plain.ans",
                         "fresh.ans"}),
            std::vector<std::string>{});
}

TEST(ScreenFile, KeepsTheOwnerAndDropsSetIdBits) {
  auto [uid, gid] = nobody();
  if (uid < 0) GTEST_SKIP() << "needs root and a user nobody";
  scoped_temp_dir dir(bbs);
  struct row {
    const char* name;
    int uid, gid;
    mode_t mode, after;
  };
  for (const row& r :
       {row{"callers.ans", uid, gid, 0640, 0640}, row{"setid.ans", 0, 0, 06755, 0755},
        row{"sticky.ans", uid, 0, 01644, 0644}}) {
    SCOPED_TRACE(r.name);
    write_file(dir / r.name, "old");
    ASSERT_EQ(chown((dir / r.name).c_str(), uid_t(r.uid), gid_t(r.gid)), 0);
    ASSERT_EQ(chmod((dir / r.name).c_str(), r.mode), 0);
    run_result r2 = run_teq(dir, {.args = {"-o", r.name}});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(read_file(dir / r.name), bbs_screen);
    struct stat st = status_of(dir / r.name);
    EXPECT_EQ(int(st.st_uid), r.uid);
    EXPECT_EQ(int(st.st_gid), r.gid);
    EXPECT_EQ(st.st_mode & 07777, r.after);
  }
}

TEST(ScreenFile, AFileThatANewOneCouldNotStandForIsWrittenOverAsARedirectWould) {
  auto [uid, gid] = nobody();
  const group* found = getgrnam("users");
  gid_t users = found != nullptr ? found->gr_gid : 0;
  found = getgrnam("daemon");
  gid_t daemon = found != nullptr ? found->gr_gid : 0;
  if (uid < 0 || users == 0 || daemon == 0) {
    GTEST_SKIP() << "needs root, a user nobody and groups users and daemon";
  }
  // nobody (with users as a supplementary group) writes a screen file in
  // a directory it may write. Where a new file of nobody's could keep the
  // old one's owner and group, it replaces it; else the file keeps its
  // inode, owner, group and mode, and the report is written over it.
  struct row {
    const char* what;
    int file_uid;
    gid_t file_gid;
    mode_t mode;
    bool replaced;
  };
  for (const row& r : {row{"root's, of users", 0, users, 0664, false},
                       row{"nobody's, of daemon", uid, daemon, 0660, false},
                       row{"nobody's, of users", uid, users, 0640, true},
                       row{"nobody's, of nobody's group", uid, gid_t(gid), 0640, true}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir dir(bbs);
    fs::path callers = dir / "gfiles";
    fs::create_directory(callers);
    ASSERT_EQ(chown(callers.c_str(), 0, users), 0);
    ASSERT_EQ(chmod(callers.c_str(), 0775), 0);
    write_file(callers / "netqueue.ans", std::string(9000, 'o'));
    ASSERT_EQ(chown((callers / "netqueue.ans").c_str(), uid_t(r.file_uid), r.file_gid), 0);
    ASSERT_EQ(chmod((callers / "netqueue.ans").c_str(), r.mode), 0);
    ino_t before = status_of(callers / "netqueue.ans").st_ino;
    run_result run = run_teq(dir, {.args = {"--read-only", "-o", "gfiles/netqueue.ans"},
                                   .as_nobody = true,
                                   .groups = {unsigned(users)}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(callers / "netqueue.ans"), bbs_screen);
    struct stat st = status_of(callers / "netqueue.ans");
    EXPECT_EQ(int(st.st_uid), r.file_uid);
    EXPECT_EQ(st.st_gid, r.file_gid);
    EXPECT_EQ(st.st_mode & 07777, r.mode);
    EXPECT_EQ(st.st_ino != before, r.replaced);
    EXPECT_EQ(strays(callers, {"netqueue.ans"}), std::vector<std::string>{});
  }
  EXPECT_NE(users, gid_t(gid)) << "users must not be nobody's own group";
}

TEST(ScreenFile, ALinkThatOthersMayHavePlantedIsRefused) {
  auto [uid, gid] = nobody();
  if (uid < 0) GTEST_SKIP() << "needs root and a user nobody";
  // The callers' directory, which the BBS's own account may write, and a
  // file of root's that a link there points at. Root's run follows a link
  // with the rights of whoever controls it: its owner and whoever controls
  // its name, the user where one is root; a name that a group controls is
  // not taken at all.
  const std::string denied = "cannot be written: Permission denied";
  const std::string group = "may be written by the group ";
  struct row {
    const char* what;
    mode_t mode;
    int dir_owner, link_owner;
    std::string err;  // "": followed; else what the one line says
  };
  for (const row& r : {row{"sticky, others may write, nobody's link", 01777, 0, uid, denied},
                       row{"the group may write, nobody's link", 0775, 0, uid, group},
                       row{"sticky, root's link", 01777, 0, 0, ""},
                       row{"nobody's directory, nobody's link", 01777, uid, uid, denied},
                       row{"nobody's directory, root's link", 01777, uid, 0, denied},
                       row{"only the owner may write, nobody's link", 0755, 0, uid, denied}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir dir(bbs);
    fs::path callers = dir / "gfiles";
    fs::create_directory(callers);
    ASSERT_EQ(chown(callers.c_str(), uid_t(r.dir_owner), gid_t(gid)), 0);
    ASSERT_EQ(chmod(callers.c_str(), r.mode), 0);
    write_file(dir / "secret", "root's own");
    fs::create_symlink(dir / "secret", callers / "planted.ans");
    ASSERT_EQ(lchown((callers / "planted.ans").c_str(), uid_t(r.link_owner), gid_t(gid)), 0);
    run_result run = run_teq(dir, {.args = {"-o", "gfiles/planted.ans"}});
    EXPECT_EQ(run.status, r.err.empty() ? 0 : 1);
    if (r.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.rfind("teq: gfiles/planted.ans: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
    }
    EXPECT_EQ(read_file(dir / "secret"), r.err.empty() ? bbs_screen : "root's own");
    EXPECT_TRUE(fs::is_symlink(callers / "planted.ans"));
    EXPECT_EQ(strays(callers, {"planted.ans"}), std::vector<std::string>{});
  }
}

TEST(ScreenFile, AFileWithASecondHardLinkIsWrittenOverInPlace) {
  // A replace would leave the other name with the old screen and two files
  // where there was one.
  scoped_temp_dir dir(bbs);
  write_file(dir / "screen.ans", std::string(5000, 'x'));  // longer than the report
  fs::create_hard_link(dir / "screen.ans", dir / "node2.ans");
  run_result r = run_teq(dir, {.args = {"-o", "screen.ans"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "screen.ans"), bbs_screen);
  EXPECT_EQ(read_file(dir / "node2.ans"), bbs_screen);
  EXPECT_EQ(fs::hard_link_count(dir / "screen.ans"), 2u);
  // A write that stops part-way (at a file-size limit, the signal ignored)
  // leaves it damaged, and the line says so.
  run_result cut = run_teq(dir, {.args = {"--read-only", "-o", "screen.ans"},
                                 .file_size_limit = 100,
                                 .wrapper = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\""}});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.rfind("teq: screen.ans: written over only in part, and so damaged: ", 0), 0u)
      << cut.err;
  EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1);
  EXPECT_EQ(read_file(dir / "node2.ans").substr(0, 100), bbs_screen.substr(0, 100));
  write_file(dir / "screen.ans", bbs_screen);
  // Only a good run writes it.
  fs::remove(dir / "DATA" / "STATUS.DAT");
  EXPECT_EQ(run_teq(dir, {.args = {"-o", "node2.ans"}}).status, 1);
  EXPECT_EQ(read_file(dir / "screen.ans"), bbs_screen);
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "screen.ans", "node2.ans"}),
            std::vector<std::string>{});
}

TEST(ScreenFile, ADeviceNameIsWrittenAsARedirectWritesItOnWindows) {
  if (!windows_build()) GTEST_SKIP() << "the DOS device names are Windows's";
  // NUL takes the report as a redirect to it would: nothing replaced, no
  // file made beside it, and no flush asked of a device, which has none.
  scoped_temp_dir dir(bbs);
  for (const char* name : {"NUL", "nul.ans"}) {
    SCOPED_TRACE(name);
    run_result r = run_teq(dir, {.args = {"-o", name}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA"}), std::vector<std::string>{});
}

TEST(ScreenFile, DevicesAndFifosAreWrittenInPlace) {
  if (windows_build()) GTEST_SKIP() << "FIFOs and device nodes are POSIX's";
  scoped_temp_dir dir(bbs);
  ASSERT_EQ(mkfifo((dir / "pipe.ans").c_str(), 0644), 0);
  // The reader never blocks: a run that does not write the FIFO fails
  // the test instead of hanging it.
  std::string got;
  std::atomic<bool> ended = false;
  int fifo = open((dir / "pipe.ans").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  std::thread reader([&] {
    char bytes[4096];
    for (;;) {
      bool last = ended;
      ssize_t n = read(fifo, bytes, sizeof bytes);
      if (n > 0) got.append(bytes, size_t(n));
      if (n == 0 && last) break;
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run_result r = run_teq(dir, {.args = {"-o", "pipe.ans"}});
  ended = true;
  reader.join();
  close(fifo);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, bbs_screen);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.ans"));
  // A null device of the test's own, never the system's.
  if (root() && mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    run_result n = run_teq(dir, {.args = {"-o", "null"}});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.err, "");
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
  }
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "pipe.ans", "null"}), std::vector<std::string>{});
}

// The processes below `pid`: its children, theirs, and so on.
std::vector<int> descendants(int pid) {
  std::vector<int> found;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (int child; children >> child;) {
    found.push_back(child);
    for (int below : descendants(child)) found.push_back(below);
  }
  return found;
}

// Whether a process below `pid` is held by its tracer on entry to an
// openat: stopped there now and still, with the same arguments, a while later.
bool held_in_openat(int pid) {
  auto held = [&] {
    std::vector<std::string> calls;
    for (int p : descendants(pid)) {
      std::string status = read_file("/proc/" + std::to_string(p) + "/status");
      std::string call = read_file("/proc/" + std::to_string(p) + "/syscall");
      if (status.find("State:\tt") != std::string::npos && call.rfind("257 ", 0) == 0) {
        calls.push_back(std::to_string(p) + " " + call);
      }
    }
    return calls;
  };
  std::vector<std::string> first = held();
  if (first.empty()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return held() == first;
}

TEST(ScreenFile, ARegularFileSwappedInForAFifoIsRefused) {
  if (windows_build()) GTEST_SKIP() << "FIFOs are POSIX's";
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the open";
  // The FIFO is looked at, and its open for writing held; meanwhile a
  // regular file takes its name. Written in place, it would get the report
  // over its own bytes: it is refused, and kept as it is.
  scoped_temp_dir dir(bbs), logs;
  ASSERT_EQ(mkfifo((dir / "pipe.ans").c_str(), 0644), 0);
  // A run with a reader tells which of its process's openat calls opens
  // the FIFO for writing: the first with O_WRONLY. The report fits in the
  // pipe, so the reader need not read.
  std::string log = (logs / "calls").string();
  int reader = open((dir / "pipe.ans").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run_result first =
      run_teq(dir, {.args = {"--read-only", "-o", "pipe.ans"},
                    .wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-e", "trace=openat"}});
  close(reader);
  ASSERT_EQ(first.status, 0) << first.err;
  std::istringstream lines(read_file(log));
  std::map<long, long> openats;  // by process
  long writing = 0;
  for (std::string line; std::getline(lines, line) && writing == 0;) {
    long pid = std::strtol(line.c_str(), nullptr, 10);
    ++openats[pid];
    if (line.find("O_WRONLY") != std::string::npos) writing = openats[pid];
  }
  ASSERT_GT(writing, 0) << read_file(log);
  bool held = false;
  run_result r = run_teq(
      dir, {.args = {"--read-only", "-o", "pipe.ans"},
            .wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                        "-e", "inject=openat:delay_enter=3000000:when=" + std::to_string(writing)},
            .meanwhile = [&](int strace) {
              auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (std::chrono::steady_clock::now() < deadline && !held) {
                held = held_in_openat(strace);
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              fs::remove(dir / "pipe.ans");
              write_file(dir / "pipe.ans", "someone's file");
            }});
  EXPECT_TRUE(held) << "the open was not held";
  EXPECT_FALSE(r.timed_out) << "the FIFO was opened: the swap came too late";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("teq: pipe.ans: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(read_file(dir / "pipe.ans"), "someone's file");
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "pipe.ans"}), std::vector<std::string>{});
}

TEST(ScreenFile, NamesOfEveryLengthAndTheCommandLinesEdges) {
  scoped_temp_dir dir(bbs);
  std::string longest(250, 'n');
  run_result r = run_teq(dir, {.args = {"-o", longest}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / longest), bbs_screen);
  // "-" is standard output; an empty name (an unset variable) is a wrong
  // command line, and nothing is written anywhere.
  r = run_teq(dir, {.args = {"-o", "-"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, bbs_screen);
  EXPECT_FALSE(fs::exists(dir / "-"));
  const std::string empty_output =
      "teq: the argument of '--output' is empty; give a file, or - for standard output "
      "(try 'teq --help')\n";
  const std::string empty_directory =
      "teq: the argument of '--directory' is empty; give the BBS main directory (try 'teq "
      "--help')\n";
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  for (const row& c : {row{{"-o", ""}, empty_output}, row{{"--output="}, empty_output},
                       row{{"-o", "x", "--output", ""}, empty_output},
                       row{{"-C", ""}, empty_directory}, row{{"--directory="}, empty_directory}}) {
    r = run_teq(dir, {.args = c.args});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A directory, and a directory that does not exist: one line each.
  r = run_teq(dir, {.args = {"-o", "DATA"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("teq: DATA: cannot be written: ", 0), 0u);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  r = run_teq(dir, {.args = {"-o", "nowhere/x.ans"}});
  EXPECT_EQ(r.status, 1);
  if (!windows_build()) {
    EXPECT_EQ(r.err, "teq: nowhere/x.ans: cannot be written: No such file or directory\n");
  }
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", longest}), std::vector<std::string>{});
}

TEST(ScreenFile, AFileTheUserMayNotWriteIsRefusedAsByARedirect) {
  scoped_temp_dir dir(bbs);
  write_file(dir / "ro.ans", "old");
  fs::permissions(dir / "ro.ans", fs::perms(0444));
  run_result r = run_teq(dir, {.args = {"-o", "ro.ans"}});
  // Root may write any file, as its redirect would; no one else may.
  if (root()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "ro.ans"), bbs_screen);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("teq: ro.ans: cannot be written: ", 0), 0u) << r.err;
    EXPECT_EQ(read_file(dir / "ro.ans"), "old");
  }
  auto [uid, gid] = nobody();
  if (uid >= 0) {
    fs::permissions(dir, fs::perms(0777));
    run_result n = run_teq(dir, {.args = {"--read-only", "-o", "ro.ans"}, .as_nobody = true});
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.err, "teq: ro.ans: cannot be written: Permission denied\n");
  }
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "ro.ans"}), std::vector<std::string>{});
}

TEST(ScreenFile, NoRunRemovesAFileItDidNotMake) {
  scoped_temp_dir dir(bbs);
  std::set<std::string> others = {"CONFIG.DAT", "DATA", "v.ans"};
  for (int i = 0; i < 100; ++i) {
    for (std::string name : {"v.ans.teq-" + std::to_string(i) + "-" + std::to_string(i % 7),
                             ".teq-" + std::to_string(100000 + i)}) {
      write_file(dir / name, "someone else's");
      others.insert(name);
    }
  }
  EXPECT_EQ(run_teq(dir, {.args = {"-o", "v.ans"}}).status, 0);
  fs::remove(dir / "DATA" / "STATUS.DAT");  // a run that stops
  EXPECT_EQ(run_teq(dir, {.args = {"-o", "v.ans"}}).status, 1);
  EXPECT_EQ(read_file(dir / "v.ans"), bbs_screen);
  EXPECT_EQ(strays(dir, others), std::vector<std::string>{});
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(ScreenFile, ASignalDuringTheRunLeavesNoTemporary) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the run";
  // Wine makes SIGINT the console's Ctrl-C, whose handler runs on a thread
  // of its own while the temporary is open.
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  if (windows_build()) signals = {SIGINT};
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    scoped_temp_dir dir(bbs);
    write_file(dir / "screen.ans", "old");
    // The temporary's fsync is held for a second: it exists, written whole.
    bool seen = false;
    run_result r =
        run_teq(dir, {.args = {"-o", "screen.ans"},
                      .wrapper = first_fsync_held(1),
                      .meanwhile = [&](int strace) {
                        // TEQ is strace's child; wait for its temporary, then signal it.
                        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        std::string children = "/proc/" + std::to_string(strace) + "/task/" +
                                               std::to_string(strace) + "/children";
                        while (std::chrono::steady_clock::now() < deadline && !seen) {
                          seen = !strays(dir, {"CONFIG.DAT", "DATA", "screen.ans"}).empty();
                          if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        int teq = 0;
                        std::ifstream(children) >> teq;
                        if (teq > 0) kill(teq, signal_number);
                      }});
    EXPECT_TRUE(seen);
    // Windows ends a Ctrl-C'd process with STATUS_CONTROL_C_EXIT, which
    // wine's exit status keeps the low byte of.
    EXPECT_EQ(r.status, windows_build() ? 0xC000013A & 0xFF : 128 + signal_number);
    EXPECT_EQ(read_file(dir / "screen.ans"), "old");
    EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "screen.ans"}), std::vector<std::string>{});
  }
}

TEST(ScreenFile, NoRunCouldGuessAnothersTemporary) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the run";
  // Each run is held at its temporary's fsync and its name read. Drawn
  // from a random source, two runs' names agree in fewer than half their
  // places after ".teq-"; a clock's ticks, or a part that never changes,
  // would agree in more.
  std::vector<std::string> names;
  for (int run = 0; run < 2; ++run) {
    scoped_temp_dir dir(bbs);
    write_file(dir / "screen.ans", "old");
    std::vector<std::string> seen;
    run_result r = run_teq(
        dir, {.args = {"-o", "screen.ans"}, .wrapper = first_fsync_held(1), .meanwhile = [&](int) {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < deadline && seen.empty()) {
                  seen = strays(dir, {"CONFIG.DAT", "DATA", "screen.ans"});
                  if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
              }});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].rfind(".teq-", 0), 0u) << seen[0];
    names.push_back(seen[0]);
  }
  ASSERT_EQ(names[0].size(), names[1].size());
  size_t places = names[0].size() - 5, same = 0;
  for (size_t k = 5; k < names[0].size(); ++k) same += names[0][k] == names[1][k];
  EXPECT_LT(2 * same, places) << names[0] << " " << names[1];
}

TEST(ScreenFile, ASignalIgnoredFromTheStartStaysIgnored) {
  if (windows_build()) GTEST_SKIP() << "POSIX signals";
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the run";
  if (!fs::exists("/usr/bin/nohup")) GTEST_SKIP() << "needs nohup to start the run";
  // Started under nohup, SIGHUP during the run changes nothing: the run
  // goes on, and the file is replaced at the end.
  scoped_temp_dir dir(bbs);
  write_file(dir / "screen.ans", "old");
  // The temporary's fsync is held for a second: it exists, written whole.
  bool seen = false;
  // nohup, strace's child, runs teq in its own place.
  std::vector<std::string> wrapper = first_fsync_held(1);
  wrapper.push_back("/usr/bin/nohup");
  run_result r =
      run_teq(dir, {.args = {"-o", "screen.ans"}, .wrapper = wrapper, .meanwhile = [&](int strace) {
                      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                      while (std::chrono::steady_clock::now() < deadline && !seen) {
                        seen = !strays(dir, {"CONFIG.DAT", "DATA", "screen.ans"}).empty();
                        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      }
                      int teq = 0;
                      std::ifstream("/proc/" + std::to_string(strace) + "/task/" +
                                    std::to_string(strace) + "/children") >>
                          teq;
                      if (teq > 0) kill(teq, SIGHUP);
                    }});
  EXPECT_TRUE(seen);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "screen.ans"), bbs_screen);
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "screen.ans"}), std::vector<std::string>{});
}

// The lines of a strace log, each as its system call's name, its first
// argument and its result: "write", 4, -1.
struct traced_call {
  std::string name;
  long pid = 0, first = 0, result = 0;
  bool temporary = false;  // it names the temporary screen file
};
std::vector<traced_call> traced_calls(const std::string& log) {
  std::vector<traced_call> calls;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    size_t open = line.find('(');
    size_t result = line.rfind("= ");
    if (open == std::string::npos || result == std::string::npos) continue;
    size_t start = line.rfind(' ', open);
    start = start == std::string::npos ? 0 : start + 1;
    traced_call c;
    c.pid = std::strtol(line.c_str(), nullptr, 10);
    c.name = line.substr(start, open - start);
    c.temporary = line.find(".teq-") != std::string::npos;
    c.first = std::strtol(line.c_str() + open + 1, nullptr, 10);
    c.result = std::strtol(line.c_str() + result + 2, nullptr, 10);
    calls.push_back(c);
  }
  return calls;
}

TEST(ScreenFile, AFailureAfterTheStartFailsTheRunAndKeepsTheOldFile) {
  if (windows_build()) GTEST_SKIP() << "strace and file-size limits are POSIX's";
  bool traced = fs::exists("/usr/bin/strace");
  // Each failure comes after the temporary was made: the run fails, the
  // old file and whatever a link led to stay as they were, no temporary
  // is left, and the one line names FILE as it was given.
  struct row {
    const char* what;
    const char* name;
    std::vector<std::string> strace;  // what strace injects, or nothing
    long file_size_limit = -1;
  };
  // A report of many blocks: 60 rows.
  std::string long_bbs = host_bbs() + "index DATA/BBSDATA.IND\n";
  for (int system = 1; system <= 60; ++system) {
    long_bbs += "text DATA/CALLOUT.NET \"@" + std::to_string(system) +
                " \"\ncontact DATA/CONTACT.NET sysnum=" + std::to_string(system) + " waiting=1\n";
  }
  for (const row& r : {
           row{"the file's sync fails",
               "screen.ans",
               {"-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"}},
           row{"its close fails",
               "screen.ans",
               {"-e", "trace=close", "-e", "inject=close:error=EIO"}},
           row{"the rename fails",
               "screen.ans",
               {"-e", "trace=rename,renameat,renameat2", "-e",
                "inject=rename,renameat,renameat2:error=EACCES"}},
           // The first block goes whole, the second in part, then no more.
           row{"past a file-size limit, in the second block",
               "screen.ans",
               {"-e", "trace=write,pwrite64,writev,pwritev", "-e", "signal=none"},
               600},
           // A limit below the first block's size, above the message's.
           row{"past a file-size limit", "screen.ans", {}, 256},
           row{"past a file-size limit, through a link", "link.ans", {}, 256},
       }) {
    SCOPED_TRACE(r.what);
    if (!r.strace.empty() && !traced) {
      ADD_FAILURE() << "needs strace to make the system call fail";
      continue;
    }
    scoped_temp_dir dir(long_bbs), logs;
    write_file(dir / "screen.ans", "old");
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "target.ans", "old");
    fs::create_symlink("real/target.ans", dir / "link.ans");
    std::string log = (logs / "calls").string();
    // Past a file-size limit, strace's log is a FIFO: a file would be cut.
    std::string calls;
    std::function<void(int)> meanwhile;
    if (!r.strace.empty() && r.file_size_limit >= 0) {
      ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
      meanwhile = [&](int) {
        std::ifstream in(log);  // waits for strace to open it
        std::ostringstream text;
        text << in.rdbuf();
        calls = text.str();
      };
    }
    std::vector<std::string> wrapper;
    if (!r.strace.empty()) {
      wrapper = {"/usr/bin/strace", "-f", "-qq", "-s0", "-o", log};
      wrapper.insert(wrapper.end(), r.strace.begin(), r.strace.end());
    }
    if (std::string(r.what) == "its close fails") {
      // Only the temporary's close may fail (the loader's must not): a run
      // that fails nothing tells which of its process's closes that is.
      // A log for each process (-ff): a run by root has two, whose calls
      // would be split across lines where they meet in one log.
      wrapper = {"/usr/bin/strace", "-ff", "-qq", "-o", log, "-e", "trace=openat,close"};
      EXPECT_EQ(run_teq(dir, {.args = {"--read-only", "-o", r.name}, .wrapper = wrapper}).status,
                0);
      write_file(dir / "screen.ans", "old");
      std::string all;
      for (const auto& e : fs::directory_iterator(logs)) {
        std::string pid = e.path().extension().string().substr(1);
        std::istringstream lines(read_file(e.path()));
        for (std::string line; std::getline(lines, line);) all += pid + " " + line + "\n";
      }
      std::vector<traced_call> calls = traced_calls(all);
      auto made = std::find_if(calls.begin(), calls.end(), [](const traced_call& c) {
        return c.name == "openat" && c.temporary && c.result >= 0;
      });
      ASSERT_NE(made, calls.end()) << read_file(log);
      long closes = 0;
      for (const traced_call& c : calls) {
        if (c.pid != made->pid || c.name != "close") continue;
        ++closes;
        if (&c > &*made && c.first == made->result) break;
      }
      wrapper = {"/usr/bin/strace",
                 "-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "trace=close",
                 "-e",
                 "inject=close:error=EIO:when=" + std::to_string(closes)};
    }
    // --read-only: no CONFIG.DAT written back, so the only file written is
    // the temporary.
    run_result run = run_teq(dir, {.args = {"--read-only", "-o", r.name},
                                   .file_size_limit = r.file_size_limit,
                                   .wrapper = wrapper,
                                   .meanwhile = meanwhile});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("teq: " + std::string(r.name) + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(read_file(dir / "screen.ans"), "old");
    EXPECT_EQ(read_file(dir / "real" / "target.ans"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ans"));
    EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA", "screen.ans", "real", "link.ans"}),
              std::vector<std::string>{});
    EXPECT_EQ(strays(dir / "real", {"target.ans"}), std::vector<std::string>{});
    if (meanwhile) {
      // After the first failed write, no later block goes to that file.
      auto writes = [](const traced_call& c) {
        return c.name == "write" || c.name == "pwrite64" || c.name == "writev" ||
               c.name == "pwritev";
      };
      std::vector<traced_call> traced = traced_calls(calls);
      auto failed = std::find_if(traced.begin(), traced.end(),
                                 [&](const traced_call& c) { return writes(c) && c.result < 0; });
      ASSERT_NE(failed, traced.end()) << calls;
      EXPECT_EQ(std::count_if(
                    failed + 1, traced.end(),
                    [&](const traced_call& c) { return writes(c) && c.first == failed->first; }),
                0)
          << calls;
    }
  }
}

}  // namespace

namespace {

// The system's reason stands in the line whole, as the system words it.
TEST(ScreenFile, AFileInADirectoryThatDoesNotExistIsToldWithTheSystemsReason) {
  scoped_temp_dir dir(bbs);
  run_result r = run_teq(dir, {.args = {"-o", "nodir/screen.ans"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("teq: nodir/screen.ans: cannot be written: ") +
                       (windows_build() ? "Path not found" : "No such file or directory") + "\n");
  EXPECT_EQ(strays(dir, {"CONFIG.DAT", "DATA"}), std::vector<std::string>{});
}

}  // namespace

namespace {

// Only the DOS data paths are matched without regard to case: -o and -C
// name host paths, as a shell's redirect and cd take them.
TEST(ScreenFile, TheHostsNamesAreMatchedInTheirOwnCase) {
  if (windows_build()) GTEST_SKIP() << "Windows matches every name without regard to case";
  scoped_temp_dir dir(bbs);
  write_file(dir / "REPORT.TXT", "other");
  run_result r = run_teq(dir, {.args = {"-o", "report.txt"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "report.txt"), bbs_screen);
  EXPECT_EQ(read_file(dir / "REPORT.TXT"), "other");
  fs::create_directory(dir / "BBS");
  r = run_teq(dir, {.args = {"-C", "bbs"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "teq: bbs: cannot be made the current directory: No such file or directory\n");
}

// Standard output closed at the start is no file to write: -o naming it
// fails with the system's reason.
TEST(ScreenFile, StandardOutputByNameWhenItWasClosedFails) {
  if (windows_build()) GTEST_SKIP() << "POSIX's /dev/stdout";
  scoped_temp_dir dir(bbs);
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    run_result r = run_teq(dir, {.out = output::closed, .args = {"-o", name}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("teq: ") + name + ": cannot be written: Bad file descriptor\n");
  }
}

// A device that refuses the report fails the run with its line, which names
// the file as it was given, not where its link led.
TEST(ScreenFile, ADeviceThatRefusesTheReportFailsTheRunByTheNameGiven) {
  if (windows_build()) GTEST_SKIP() << "POSIX's device nodes";
  scoped_temp_dir dir(bbs);
  fs::path full = "/dev/full";
  if (root() && mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    full = dir / "full";  // a device of the test's own
  }
  fs::create_symlink(full, dir / "link.ans");
  for (const char* name : {"link.ans", "./link.ans"}) {
    SCOPED_TRACE(name);
    run_result r = run_teq(dir, {.args = {"-o", name}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("teq: ") + name + ": could not be written: No space left on device\n");
  }
}

// In a sticky directory that everyone may write, a user's own file is that
// user's to replace.
TEST(ScreenFile, AUsersOwnFileInAStickySharedDirectoryIsWritten) {
  auto [uid, gid] = nobody();
  if (uid < 0) GTEST_SKIP() << "needs root and a user nobody";
  scoped_temp_dir dir(bbs);
  fs::permissions(dir, fs::perms(0755));
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(01777));
  write_file(dir / "shared/own.ans", "old");
  ASSERT_EQ(chown((dir / "shared/own.ans").c_str(), uid_t(uid), gid_t(gid)), 0);
  run_result r = run_teq(dir, {.args = {"--read-only", "-o", "shared/own.ans"}, .as_nobody = true});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "shared/own.ans"), bbs_screen);
  EXPECT_EQ(status_of(dir / "shared/own.ans").st_uid, uid_t(uid));
}

// Root's new screen file in a user's directory is that user's, group and
// all: the group is the user's, never root's.
TEST(ScreenFile, RootsNewFileInAUsersDirectoryHasTheUsersGroup) {
  auto [uid, gid] = nobody();
  if (uid < 0 || !root()) GTEST_SKIP() << "needs root and a user nobody";
  scoped_temp_dir dir(bbs);
  fs::create_directory(dir / "gfiles");
  ASSERT_EQ(chown((dir / "gfiles").c_str(), uid_t(uid), gid_t(gid)), 0);
  run_result r = run_teq(dir, {.args = {"--read-only", "-o", "gfiles/new.ans"}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "gfiles/new.ans"), bbs_screen);
  EXPECT_EQ(status_of(dir / "gfiles/new.ans").st_uid, uid_t(uid));
  EXPECT_EQ(status_of(dir / "gfiles/new.ans").st_gid, gid_t(gid));
}

}  // namespace
