// What TEQ writes besides its screen, end to end: the screen file of -o
// gets what a redirect would give it, whatever stands at its name and
// whoever runs TEQ; a run never leaves or removes a file it did not make;
// monitoring is told what could not be read; limits are said, not kept
// quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "bbsgen.h"
#include "runner.h"
#include "screen.h"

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

TEST(ScreenFile, ALinkThatOthersMayHavePlantedIsRefused) {
  auto [uid, gid] = nobody();
  if (uid < 0) GTEST_SKIP() << "needs root and a user nobody";
  // The callers' directory, which the BBS's own account may write, and a
  // file of root's that a link there points at. A link is followed when no
  // one but its owner may write the directory, or when the link is this
  // user's or the directory owner's.
  struct row {
    const char* what;
    mode_t mode;
    int dir_owner, link_owner;
    bool followed;
  };
  for (const row& r : {row{"sticky, others may write, nobody's link", 01777, 0, uid, false},
                       row{"the group may write, nobody's link", 0775, 0, uid, false},
                       row{"sticky, root's link", 01777, 0, 0, true},
                       row{"nobody's directory, nobody's link", 01777, uid, uid, true},
                       row{"nobody's directory, this user's link", 01777, uid, 0, true},
                       row{"only the owner may write, nobody's link", 0755, 0, uid, true}}) {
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
    EXPECT_EQ(run.status, r.followed ? 0 : 1);
    EXPECT_EQ(run.err, r.followed ? ""
                                  : "teq: gfiles/planted.ans: not followed: a symbolic link in a "
                                    "directory that others may write, owned by neither this user "
                                    "nor the directory's owner\n");
    EXPECT_EQ(read_file(dir / "secret"), r.followed ? bbs_screen : "root's own");
    EXPECT_TRUE(fs::is_symlink(callers / "planted.ans"));
    EXPECT_EQ(strays(callers, {"planted.ans"}), std::vector<std::string>{});
  }
}

TEST(ScreenFile, AFileWithASecondHardLinkIsWrittenOverInPlace) {
  // A replace would leave the other name with the old screen and two files
  // where there was one.
  if (!windows_build()) GTEST_SKIP() << "the POSIX layer still replaces such a file";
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
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
  if (windows_build()) signals = {SIGINT};
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    scoped_temp_dir dir(bbs);
    write_file(dir / "screen.ans", "old");
    // CONFIG.DAT's read is held for a second, with the temporary made.
    std::string config = fs::canonical(dir / "CONFIG.DAT").string();
    bool seen = false;
    run_result r = run_teq(
        dir, {.args = {"-o", "screen.ans"},
              .wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", config, "-e",
                          "trace=read", "-e", "inject=read:delay_exit=1000000:when=1"},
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

TEST(Monitoring, JsonTellsAFileThatDidNotOpenFromNothingWaiting) {
  if (windows_build()) GTEST_SKIP() << "file modes and FIFOs are POSIX's";
  struct row {
    const char* what;
    std::string reason;
  };
  for (const row& r : {row{"read-only", "not writable (--read-only reads it)"},
                       row{"directory", "not a regular file"}, row{"fifo", "not a regular file"}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir dir(bbs);
    fs::path contacts = dir / "DATA" / "CONTACT.NET";
    if (std::string(r.what) == "read-only") {
      fs::permissions(contacts, fs::perms(0444));
    } else {
      fs::remove(contacts);
      if (std::string(r.what) == "directory") fs::create_directory(contacts);
      if (std::string(r.what) == "fifo") {
        ASSERT_EQ(mkfifo(contacts.c_str(), 0644), 0);
      }
    }
    run_result j = run_teq(dir, {.args = {"--json"}});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.out,
              "{\"systems\": [], \"dead_bytes\": 9, \"pending_bytes\": 0, \"complete\": "
              "false, \"unread\": [{\"file\": \"" +
                  host_path_text(contacts) + "\", \"reason\": \"" + r.reason + "\"}]}\n");
    EXPECT_EQ(j.err,
              "teq: " + host_path_text(contacts) + ": " + r.reason + "; counted as missing\n");
  }
}

TEST(Limits, CappedTablesAreSaid) {
  // Contact records, system-list records and index entries past 32767
  // are not read, and standard error says so.
  struct row {
    const char* file;
    size_t size, count;
    const char* entries;
  };
  const std::string one_contact = contact_record({.sysnum = 3, .waiting = 0});
  for (const row& r :
       {row{"CONTACT.NET", 34, 32767, nullptr}, row{"CONTACT.NET", 34, 32768, "records"},
        row{"CONTACT.NET", 34, 40000, "records"}, row{"BBSDATA.IND", 2, 32767, nullptr},
        row{"BBSDATA.IND", 2, 50000, "entries"}, row{"BBSDATA.NET", 68, 32768, "records"}}) {
    SCOPED_TRACE(std::string(r.file) + " " + std::to_string(r.count));
    scoped_temp_dir dir(host_bbs() + "fill DATA/DEAD.NET 9\n");
    std::string entry = std::string(r.file) == "CONTACT.NET" ? one_contact : std::string(r.size, 0);
    std::string bytes;
    for (size_t i = 0; i < r.count; ++i) bytes += entry;
    write_file(dir / "DATA" / r.file, bytes + "x");  // and a partial entry
    run_result run = run_teq(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, text_stream(screen_report(screen_dead("      9"))));
    EXPECT_EQ(run.err, r.entries == nullptr ? ""
                                            : "teq: " + host_path_text(dir / "DATA" / r.file) +
                                                  ": " + std::to_string(r.count) + " " + r.entries +
                                                  "; the first 32767 are read\n");
  }
}

TEST(Limits, TheDeadLineKeepsItsBlanksAtEveryLength) {
  scoped_temp_dir dir(host_bbs());
  for (uint64_t length : {uint64_t{9999999}, uint64_t{10000000}, uint64_t{10000000000000}}) {
    SCOPED_TRACE(length);
    // Sparse: no disk is spent on it.
    write_file(dir / "DATA" / "DEAD.NET", "");
    fs::resize_file(dir / "DATA" / "DEAD.NET", length);
    std::string digits = std::to_string(length);
    std::string padded = std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits;
    run_result r = run_teq(dir);
    EXPECT_EQ(r.out, text_stream(screen_report(screen_dead(padded))));
    EXPECT_NE(r.out.find(" DEAD        " + digits), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(DeviceNames, ADatadirNamingADeviceIsRefusedUnopenedOnWindows) {
  // The files exist on the disk under these names; Windows would open the
  // device they name (COM1, the modem's line), so it never opens them. A
  // name ends at a colon as at a dot: "COM9:STATUS.DAT" is the port.
  for (const char* datadir : {"COM1.", "nul.", "LPT2 .", "aux.", "COM9:"}) {
    SCOPED_TRACE(datadir);
    scoped_temp_dir dir(std::string("config CONFIG.DAT datadir=\"") + datadir + "\"\n");
    write_file(dir / (std::string(datadir) + "STATUS.DAT"), "");
    run_result r = run_teq(dir);
    if (windows_build()) {
      std::string message = std::string(datadir) + "STATUS.DAT NOT FOUND";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, message + ".\r\n");
      EXPECT_EQ(r.err.rfind("teq: " + message + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(": not a regular file\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, text_stream(screen_report(screen_none())));
    }
  }
}

}  // namespace
