// End to end, the edges that a fault could move unseen: who controls a
// name a run reaches (access lists, world-writable directories, links to
// the top), what a deadline leaves, how a screen file's failures are told
// and which descriptors a name reaches, and how data files that are not
// there or not readable are named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"
#include "system_users.h"

namespace {

const std::string bbs = full_bbs();
const std::string bbs_screen = text_stream(screen_report(
    screen_row("3    ", "     10") + screen_row("5    ", "     20") + screen_dead("      9")));

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void own(const fs::path& path, int uid, int gid) {
  ASSERT_EQ(lchown(path.c_str(), uid_t(uid), gid_t(gid)), 0) << path;
}

void set_mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

// CONTACT.NET of `tree` root's 0600, with a count that shows whether the
// report read it.
void root_contacts(const fs::path& tree) {
  write_file(tree / "DATA" / "CONTACT.NET", contact_record({.sysnum = 3, .waiting = 424242421}));
  set_mode(tree / "DATA" / "CONTACT.NET", 0600);
}

// The temporaries of TEQ's in `dir`.
std::vector<fs::path> temporaries_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".teq-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

// B, a user besides nobody, made for one test and removed after it.
struct other_user {
  system_users users{"l", {{"b"}}};
  bool made = users.made;
  std::string name = users.name("b");
  int uid = int(users.uid("b")), gid = int(users.gid("b"));
};

// ---- Who controls a name -------------------------------------------------

TEST(LooseEnds, AnAccessListThatLetsTheGroupOrEveryoneWriteIsTheirs) {
  if (std::string why = cannot_run_as_root({"setfacl"}); !why.empty()) GTEST_SKIP() << why;
  // Each list has a named entry, so that it is a list and not the mode's
  // bits alone; the entry named gives nothing to write.
  struct row {
    const char* acl;
    std::string refused;
  };
  for (const row& r : {row{"u:nobody:r-x,g::rwx,m::rwx", "may be written by the group nogroup"},
                       row{"u:nobody:r-x,o::rwx", "may be written by any user"},
                       row{"u:nobody:r-x,g::r-x,o::r-x,m::r-x", ""}}) {
    SCOPED_TRACE(r.acl);
    scoped_temp_dir tree(bbs);
    own(tree / "DATA", 0, nobody().second);
    set_mode(tree / "DATA", 0755);
    ASSERT_EQ(
        std::system(("setfacl -m " + std::string(r.acl) + " " + (tree / "DATA").string()).c_str()),
        0);
    run_result run = run_teq(tree, {.args = {"--read-only", "--json"}});
    if (r.refused.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_TRUE(has(run.err, r.refused)) << run.err;
    }
  }
}

TEST(LooseEnds, RootsSupplementaryGroupsAreNotTheUsers) {
  if (std::string why = cannot_run_as_root({"setpriv"}); !why.empty()) GTEST_SKIP() << why;
  // Root started with group 0 among its supplementary groups: acting as
  // nobody, the run has none of them, so a directory behind root:root 0750
  // cannot be entered.
  scoped_temp_dir scratch;
  fs::create_directory(scratch / "hidden");
  set_mode(scratch / "hidden", 0750);
  make_bbs((scratch / "hidden" / "bbs").string(), bbs);
  run_result run = run_teq(scratch, {.args = {"--user=nobody", "-C", "hidden/bbs"},
                                     .wrapper = {"/usr/bin/setpriv", "--groups=0"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: hidden/bbs: cannot be made the current directory: Permission denied\n");
  EXPECT_EQ(run.out, "");
  // Root itself enters it.
  run = run_teq(scratch,
                {.args = {"-C", "hidden/bbs"}, .wrapper = {"/usr/bin/setpriv", "--groups=0"}});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(LooseEnds, RootThroughAUsersLinkToAnothersTreeStopsAtTheDirectory) {
  if (std::string why = cannot_run_as_root({"useradd", "userdel"}); !why.empty())
    GTEST_SKIP() << why;
  other_user b;
  ASSERT_TRUE(b.made);
  // The tree is nobody's; the link to it B's.
  scoped_temp_dir tree(bbs), scratch;
  give_to_nobody(tree);
  fs::create_symlink(tree, scratch / "bbs");
  own(scratch / "bbs", b.uid, b.gid);
  // B's link and nobody's name of the tree (in the sticky scratch root):
  // refused as the directory is reached, before any file of the tree.
  run_result run = run_teq(scratch, {.args = {"--read-only", "--user=root", "-C", "bbs"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(has(run.err, "bbs: cannot be made the current directory")) << run.err;
  EXPECT_TRUE(has(run.err, "on paths of two users, " + b.name + " and nobody")) << run.err;
}

TEST(LooseEnds, AWorldWritableDirectoryOnTheWayToTheTreeOrAFile) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The -C directory's name lies in a 0777 directory: any user may put
  // another directory there, so the run stops before it reads root's 0600
  // CONTACT.NET.
  scoped_temp_dir scratch;
  fs::create_directory(scratch / "w");
  set_mode(scratch / "w", 0777);
  make_bbs((scratch / "w" / "bbs").string(), bbs);
  root_contacts(scratch / "w" / "bbs");
  run_result run = run_teq(scratch, {.args = {"--read-only", "--json", "-C", "w/bbs"}});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(has(run.out, "424242421")) << run.out;
  EXPECT_TRUE(has(run.err, "w/bbs: cannot be made the current directory")) << run.err;
  EXPECT_TRUE(has(run.err, "may be written by any user")) << run.err;
  // A data file's name in a 0777 directory stops the run, as a group's
  // does: it is not counted as missing.
  for (const char* name : {"STATUS.DAT", "CONTACT.NET"}) {
    SCOPED_TRACE(name);
    scoped_temp_dir tree(bbs);
    fs::create_directory(tree / "w");
    set_mode(tree / "w", 0777);
    fs::rename(tree / "DATA" / name, tree / "w" / name);
    fs::create_symlink(tree / "w" / name, tree / "DATA" / name);
    run = run_teq(tree, {.args = {"--read-only", "--json"}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(has(run.err, "may be written by any user")) << run.err;
    EXPECT_FALSE(has(run.err, "counted as missing")) << run.err;
  }
}

TEST(LooseEnds, AUsersRunFollowsNoThirdUsersLinkInADirectoryOthersMayWrite) {
  if (std::string why = cannot_run_as_root({"useradd", "userdel"}); !why.empty())
    GTEST_SKIP() << why;
  other_user b;
  ASSERT_TRUE(b.made);
  // nobody's own run; DATA root's 0757, which others but not the group may
  // write. CONTACT.NET a link: followed when it is the directory owner's,
  // not when it is a third user's.
  struct row {
    const char* what;
    bool bs;
  };
  for (const row& r :
       {row{"the directory owner's link", false}, row{"a third user's link", true}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs);
    give_to_nobody(tree);
    own(tree / "DATA", 0, 0);
    set_mode(tree / "DATA", 0757);
    fs::rename(tree / "DATA" / "CONTACT.NET", tree / "contacts");
    fs::create_symlink("../contacts", tree / "DATA" / "CONTACT.NET");
    own(tree / "DATA" / "CONTACT.NET", r.bs ? b.uid : 0, r.bs ? b.gid : 0);
    run_result run = run_teq(tree, {.args = {"--read-only", "--json"}, .as_nobody = true});
    EXPECT_EQ(run.status, 0) << run.err;
    if (r.bs) {
      EXPECT_TRUE(has(run.err,
                      "CONTACT.NET: cannot be opened: not followed: a symbolic link in a "
                      "directory that others may write"))
          << run.err;
      EXPECT_TRUE(has(run.out, "\"complete\": false")) << run.out;
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(has(run.out, "\"complete\": true")) << run.out;
    }
  }
}

TEST(LooseEnds, ALinkToATopLevelEntryIsJudgedByTheRoot) {
  if (std::string why = cannot_run_as_root({"unshare", "mount"}); !why.empty()) GTEST_SKIP() << why;
  // In a private mount namespace /srv is a scratch directory holding the
  // data directory; DATA is root's link to /srv, and CONTACT.NET there
  // root's 0600: the directory over /srv is /, root's, so root reads it.
  scoped_temp_dir tree(bbs), top;
  fs::rename(tree / "DATA", top / "DATA");
  fs::create_symlink("/srv/DATA", tree / "DATA");
  root_contacts(top);
  for (const char* link : {"/srv/DATA", "/srv"}) {
    SCOPED_TRACE(link);
    fs::remove(tree / "DATA");
    fs::create_symlink(link, tree / "DATA");
    std::string bind = std::string(link) == "/srv" ? "\"$TOP/DATA\"" : "\"$TOP\"";
    run_result run =
        run_teq(tree, {.args = {"--read-only", "--json"},
                       .env = {"TOP=" + top.string()},
                       .wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                                   "-c", "mount --bind " + bind + " /srv && exec \"$0\" \"$@\""}});
    if (run.status == 1 && run.err.empty()) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "424242421")) << run.out << run.err;
    EXPECT_EQ(run.err, "");
  }
  // The screen file a link to /tmp: a directory, refused.
  fs::create_symlink("/tmp", tree / "L");
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "L"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: L: cannot be written: Is a directory\n");
  EXPECT_TRUE(fs::is_symlink(tree / "L"));
}

// ---- Data files and their messages ---------------------------------------

TEST(LooseEnds, AFileTheReaderMayNotReadIsPermissionDeniedWithOrWithoutReadOnly) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // nobody's tree, CONTACT.NET of a mode that lets nobody read nothing:
  // --read-only would not help, so it is not offered.
  for (mode_t mode : {0200, 0000}) {
    for (bool read_only : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (read_only ? " --read-only" : ""));
      scoped_temp_dir tree(bbs);
      give_to_nobody(tree);
      set_mode(tree / "DATA" / "CONTACT.NET", mode);
      std::vector<std::string> args = {"--json"};
      if (read_only) args.push_back("--read-only");
      run_result run = run_teq(tree, {.args = args});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "teq: " + host_path_text(fs::canonical(tree) / "DATA" / "CONTACT.NET") +
                             ": permission denied (read as nobody); counted as missing\n");
    }
  }
  // One nobody may read without a write bit is the one --read-only serves.
  scoped_temp_dir tree(bbs);
  give_to_nobody(tree);
  set_mode(tree / "DATA" / "CONTACT.NET", 0444);
  run_result run = run_teq(tree, {.args = {"--json"}});
  EXPECT_TRUE(has(run.err, "CONTACT.NET: not writable (--read-only reads it) (read as nobody)"))
      << run.err;
}

TEST(LooseEnds, AUsersDanglingLinkInRootsTreeIsNoSuchFileReadAsTheUser) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  scoped_temp_dir tree(bbs), scratch;
  fs::remove(tree / "DATA" / "STATUS.DAT");
  fs::create_symlink(scratch / "gone", tree / "DATA" / "STATUS.DAT");
  own(tree / "DATA" / "STATUS.DAT", nobody().first, nobody().second);
  run_result run = run_teq(tree, {.args = {"--read-only"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: DATA\\STATUS.DAT NOT FOUND: " +
                         host_path_text(fs::canonical(tree) / "DATA" / "STATUS.DAT") +
                         ": no such file (read as nobody)\n");
}

TEST(LooseEnds, TheDataDirectoryIsNamedAsItIsOnDiskOrAbsentWhenNoDirectory) {
  // A datadir of data\ over a directory DATA: on POSIX the message names
  // DATA, as it is on disk. A file DATA holds no STATUS.DAT, and a datadir
  // of DA*TA\ (no name on Windows) none either: absent, not unread.
  struct row {
    const char* what;
    std::string datadir, on_disk;
    bool data_a_file, posix_only;
  };
  for (const row& r : {row{"data\\ over DATA", "data", "DATA", false, true},
                       row{"DATA a file", "DATA", "DATA", true, false},
                       row{"DA*TA\\", "DA*TA", "DA*TA", false, false}}) {
    SCOPED_TRACE(r.what);
    if (r.posix_only && windows_build()) continue;
    scoped_temp_dir dir("config CONFIG.DAT datadir=\"" + r.datadir + "\\\\\"\n");
    if (r.data_a_file) {
      write_file(dir / "DATA", "not a directory");
    } else {
      fs::create_directory(dir / "DATA");
    }
    run_result run = run_teq(dir);
    EXPECT_EQ(run.status, 1);
    const std::string message = r.datadir + "\\STATUS.DAT NOT FOUND";
    EXPECT_EQ(run.out, text_stream(message + ".\n"));
    EXPECT_EQ(run.err, "teq: " + message + ": " +
                           host_path_text(fs::canonical(dir) / r.on_disk / "STATUS.DAT") +
                           ": no such file\n");
  }
}

// ---- The screen file -----------------------------------------------------

TEST(LooseEnds, ADirectoryAsTheScreenFileIsRefused) {
  scoped_temp_dir tree(bbs);
  run_result run = run_teq(tree, {.args = {"-o", "DATA"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("teq: DATA: cannot be written: ") +
                         (windows_build() ? "it is a directory" : "Is a directory") + "\n");
  EXPECT_TRUE(fs::is_directory(tree / "DATA"));
}

TEST(LooseEnds, ANewNameInAWorldWritableDirectoryThatIsNotStickyIsRefused) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  scoped_temp_dir tree(bbs);
  fs::create_directory(tree / "w");
  set_mode(tree / "w", 0777);
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "w/screen.ans"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.err, "may be written by any user")) << run.err;
  EXPECT_TRUE(fs::is_empty(tree / "w"));
}

TEST(LooseEnds, AUsersScreenFileInAnotherUsersDirectoryIsRefusedByTheSystem) {
  if (std::string why = cannot_run_as_root({"useradd", "userdel"}); !why.empty())
    GTEST_SKIP() << why;
  other_user b;
  ASSERT_TRUE(b.made);
  scoped_temp_dir tree(bbs);
  give_to_nobody(tree);
  fs::create_directory(tree / "b");
  own(tree / "b", b.uid, b.gid);
  run_result run = run_teq(tree, {.args = {"--read-only", "--user=nobody", "-o", "b/screen.ans"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "teq: b/screen.ans: cannot be written: Permission denied (written as nobody)\n");
  EXPECT_TRUE(fs::is_empty(tree / "b"));
}

TEST(LooseEnds, AWritersFailureIsToldWithItsReason) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // nobody's tree: the screen file is written by nobody's writer, under a
  // limit of 100 bytes a file.
  scoped_temp_dir tree(bbs);
  give_to_nobody(tree);
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "DATA/screen.ans"}, .file_size_limit = 100});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.err, "DATA/screen.ans")) << run.err;
  EXPECT_TRUE(has(run.err, "File too large")) << run.err;
  EXPECT_FALSE(has(run.err, "Success")) << run.err;
  EXPECT_FALSE(fs::exists(tree / "DATA" / "screen.ans"));
}

TEST(LooseEnds, AFifoWithoutAReaderIsToldSo) {
  scoped_temp_dir tree(bbs);
  if (windows_build()) GTEST_SKIP() << "a FIFO is POSIX's";
  ASSERT_EQ(mkfifo((tree / "screen.ans").c_str(), 0644), 0);
  run_result run = run_teq(tree, {.args = {"-o", "screen.ans"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "teq: screen.ans: cannot be written: No such device or address (no process reads it)\n");
}

TEST(LooseEnds, AFailedWriteThroughALinkNamesTheNameGiven) {
  if (windows_build()) GTEST_SKIP() << "the full device is POSIX's";
  scoped_temp_dir tree(bbs);
  fs::create_symlink("/dev/full", tree / "screen.ans");
  run_result run = run_teq(tree, {.args = {"-o", "screen.ans"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: screen.ans: could not be written: No space left on device\n");
}

TEST(LooseEnds, InheritedHandlesByName) {
  if (windows_build() || !have_tool("bash")) GTEST_SKIP() << "needs a POSIX build and bash";
  scoped_temp_dir tree(bbs), scratch;
  // /dev/fd/ names the directory of them: refused, standard input (a file
  // opened for reading and writing) untouched.
  write_file(scratch / "in", "input");
  ino_t in_inode = inode_of(scratch / "in");
  run_result run =
      run_teq(tree, {.args = {"-o", "/dev/fd/"},
                     .env = {"IN=" + (scratch / "in").string()},
                     .wrapper = {"/bin/bash", "-c", "exec 0<>\"$IN\"; exec \"$0\" \"$@\""}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: /dev/fd/: cannot be written: Is a directory\n");
  EXPECT_EQ(read_file(scratch / "in"), "input");
  EXPECT_EQ(inode_of(scratch / "in"), in_inode);
  // Descriptor 100, open: written through it, the same file.
  write_file(scratch / "fd100", "");
  ino_t inode = inode_of(scratch / "fd100");
  run = run_teq(tree, {.args = {"-o", "/dev/fd/100"},
                       .env = {"FD100=" + (scratch / "fd100").string()},
                       .wrapper = {"/bin/bash", "-c", "exec 100>>\"$FD100\"; exec \"$0\" \"$@\""}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(scratch / "fd100"), bbs_screen);
  EXPECT_EQ(inode_of(scratch / "fd100"), inode);
  EXPECT_EQ(run.out, "");
  // /dev/stderr: the report goes to standard error.
  run = run_teq(tree, {.args = {"-o", "/dev/stderr"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, bbs_screen);
  EXPECT_EQ(run.out, "");
}

// ---- The deadline --------------------------------------------------------

TEST(LooseEnds, ARunStartedWithItsTimerSignalBlockedStillEndsByItsDeadline) {
  if (windows_build() || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  scoped_temp_dir tree(bbs);
  run_result run =
      run_teq(tree, {.out = output::stalled_pipe,
                     .args = {"-t", "1"},
                     .wrapper = {"/usr/bin/python3", "-c",
                                 "import os, signal, sys; "
                                 "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGRTMIN}); "
                                 "os.execv(sys.argv[1], sys.argv[1:])"}});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: the run took longer than 1 s\n");
}

TEST(LooseEnds, ARunPastItsDeadlineWritesItsReasonOnStandardErrorOnly) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  // Held at its first read of CONFIG.DAT, or at the screen file's flush to
  // disk: standard output, a file, stays empty, and a check's line goes
  // there instead; the old screen file stays. A hold short of the deadline
  // leaves the run as it would be.
  struct row {
    std::vector<std::string> args;
    const char* held;
    double seconds;
    int status;
    std::string out;
  };
  const std::string late = "teq: the run took longer than ";
  for (const row& r :
       {row{{"-t", "1"}, "read", 3, 1, ""},
        row{{"--check", "-t", "1"}, "read", 3, 3, "TEQ UNKNOWN - the run took longer than 1 s\n"},
        row{{"-o", "screen.ans", "-t", "1"}, "fsync", 3, 1, ""},
        row{{"-o", "screen.ans", "-t", "3"}, "fsync", 0.8, 0, ""}}) {
    SCOPED_TRACE(testing::PrintToString(r.args) + " " + r.held);
    scoped_temp_dir tree(bbs), logs;
    write_file(tree / "screen.ans", "old");
    fs::path only = std::string(r.held) == "read" ? fs::canonical(tree / "CONFIG.DAT") : fs::path();
    // Wine reads a file by pread64.
    std::string calls = std::string(r.held) == "read" ? "read,pread64" : r.held;
    run_result run =
        run_teq(tree, {.args = r.args, .wrapper = held_at(calls, r.seconds, logs / "log", only)});
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.out, r.out);
    EXPECT_EQ(teq_lines(run.err), r.status == 0 ? "" : late + r.args.back() + " s\n");
    EXPECT_EQ(read_file(tree / "screen.ans"), r.status == 0 ? bbs_screen : "old");
  }
}

// The defaults, each held past its deadline and short of the next second
// after it: the line names the deadline, and a longer one would have let
// the run end well.
TEST(LooseEnds, ACheckEndsByDefaultAtTenSeconds) {
  if (windows_build() || !fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  scoped_temp_dir tree(bbs), logs;
  run_result run = run_teq(
      tree, {.args = {"--check"},
             .wrapper = held_at("read", 10.9, logs / "log", fs::canonical(tree / "CONFIG.DAT"))});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "TEQ UNKNOWN - the run took longer than 10 s\n");
  EXPECT_EQ(teq_lines(run.err), "teq: the run took longer than 10 s\n");
}

TEST(LooseEnds, ARootRunEndsByDefaultAtSixtySeconds) {
  if (windows_build() || geteuid() != 0 || !fs::exists("/usr/bin/strace")) {
    GTEST_SKIP() << "needs root and strace";
  }
  // Longer than the runner waits: it runs by the shell.
  scoped_temp_dir tree(bbs), logs;
  std::string command = "cd '" + tree.string() + "' && ";
  for (const std::string& w :
       held_at("read", 60.9, logs / "log", fs::canonical(tree / "CONFIG.DAT"))) {
    command += "'" + w + "' ";
  }
  command += '\'';
  command += teq_binary();
  command += "' >'" + (logs / "out").string() + "' 2>'" + (logs / "err").string() + "'";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(logs / "out"), "");
  EXPECT_EQ(teq_lines(read_file(logs / "err")), "teq: the run took longer than 60 s\n");
}

// Whether `pid` runs: it exists and is no zombie.
bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Waits up to `seconds` for every one of `pids` to end.
bool all_end_within(const std::vector<int>& pids, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::any_of(pids.begin(), pids.end(), running)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(LooseEnds, AReaderAndAWriterEndSoonAfterTheirParentIsKilled) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody's tree, the screen file nobody's: a child of nobody's reads the
  // tree, and another writes the screen file. Each is held for a second
  // (the reader at its read of CONFIG.DAT, the writer at its flush to
  // disk) while the parent is killed with SIGKILL: each ends within a
  // second of the hold, the reader writes no CONFIG.DAT back and the
  // writer does not go on to replace the screen file.
  for (const char* call : {"read", "fsync"}) {
    SCOPED_TRACE(call);
    scoped_temp_dir tree(bbs), logs;
    write_file(tree / "screen.ans", "old");
    give_to_nobody(tree);
    fs::path config = fs::canonical(tree / "CONFIG.DAT");
    timespec aged[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), aged, 0), 0);
    std::vector<int> children;
    bool ended = false;
    run_result run =
        run_teq(tree, {.args = {"-o", "screen.ans"},
                       .wrapper = held_at(call, 1, logs / "log",
                                          std::string(call) == "read" ? config : fs::path()),
                       .meanwhile = [&](int strace) {
                         if (!wait_until([&] { return has(read_file(logs / "log"), "DELAYED"); }))
                           return;
                         std::vector<int> teq = children_of(strace);
                         if (teq.size() != 1) return;
                         children = children_of(teq[0]);
                         kill(teq[0], SIGKILL);
                         ended = all_end_within(children, 2);
                       }});
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(children.empty()) << read_file(logs / "log");
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(tree / "screen.ans"), "old");
    // The writer starts after CONFIG.DAT went back.
    struct stat st {};
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    if (std::string(call) == "read") {
      EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    }
  }
  // A writer blocked on a FIFO that its reader holds full and never reads,
  // no tracer in the way: it ends within a second of its parent.
  scoped_temp_dir tree(bbs);
  give_to_nobody(tree);
  fs::path fifo = tree / "screen.ans";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  own(fifo, nobody().first, nobody().second);
  int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  for (char page[4096] = {}; write(reader, page, sizeof page) > 0;) {
  }
  std::vector<int> children;
  bool ended = false;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"}, .meanwhile = [&](int teq) {
                       // The writer: the last child of the run's.
                       std::this_thread::sleep_for(std::chrono::milliseconds(500));
                       children = children_of(teq);
                       kill(teq, SIGKILL);
                       ended = all_end_within(children, 1);
                     }});
  close(reader);
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(children.empty());
  EXPECT_TRUE(ended);
}

// ---- The screen file's temporary and whose rights write it ---------------

TEST(LooseEnds, TheTemporaryIsTheOwnersAloneWhileItHoldsTheReport) {
  if (windows_build() || !fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  // Held at its first write, the report's first bytes: the temporary is
  // 0600, though the file it replaces is 0644. A run as a user, whose one
  // process writes nothing before (root's hands the report over a pipe).
  bool as_nobody = geteuid() == 0;
  if (as_nobody && nobody().first < 0) GTEST_SKIP() << "needs the user nobody";
  scoped_temp_dir tree(bbs), logs;
  write_file(tree / "screen.ans", "old");
  set_mode(tree / "screen.ans", 0644);
  if (as_nobody) give_to_nobody(tree), give_to_nobody(logs);
  std::vector<mode_t> modes;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"},
                     .as_nobody = as_nobody,
                     .wrapper = held_at("write", 1.5, logs / "log"),
                     .meanwhile = [&](int) {
                       if (!wait_until([&] { return has(read_file(logs / "log"), "DELAYED"); }))
                         return;
                       for (const fs::path& t : temporaries_in(tree)) {
                         struct stat st {};
                         if (lstat(t.c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
                       }
                     }});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(modes, std::vector<mode_t>{0600});
  struct stat st {};
  ASSERT_EQ(lstat((tree / "screen.ans").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read_file(tree / "screen.ans"), bbs_screen);
}

TEST(LooseEnds, AfterAUsersLinkAsTheTreeTheScreenFileIsWrittenWithTheRightsOfItsOwnPath) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // -C is nobody's link to root's tree: the tree is read as nobody.
  scoped_temp_dir tree(bbs), scratch, root_only;
  fs::create_symlink(tree, scratch / "bbs");
  own(scratch / "bbs", nobody().first, nobody().second);
  set_mode(root_only, 0700);
  // An absolute name in a root-only directory: root's, written as root.
  fs::path absolute = root_only / "screen.ans";
  run_result run =
      run_teq(scratch, {.args = {"--read-only", "-C", "bbs", "-o", absolute.string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(absolute), bbs_screen);
  struct stat st {};
  ASSERT_EQ(lstat(absolute.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // A relative one, below root's 0700 sub of the tree: nobody's way to it
  // is through the link, and nobody cannot enter sub.
  fs::create_directories(tree / "sub" / "w");
  set_mode(tree / "sub", 0700);
  run = run_teq(scratch, {.args = {"--read-only", "-C", "bbs", "-o", "sub/w/x"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: sub/w/x: cannot be written: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(tree / "sub" / "w"));
}

TEST(LooseEnds, AConfigSavedInTheSameSecondWithOtherNanosecondsIsNotWrittenBack) {
  // Under wine, a save in place by a host program while teq.exe holds the
  // file open is not always seen in the handle's write time.
  if (windows_build() || !fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace, POSIX";
  // While the run is held after its read of CONFIG.DAT, another program
  // writes it over in place, as long, and its last-write time differs from
  // the one read only in its nanoseconds.
  scoped_temp_dir tree(bbs), logs;
  fs::path config = fs::canonical(tree / "CONFIG.DAT");
  timespec times[2] = {{1600000000, 100}, {1600000000, 100}};
  ASSERT_EQ(utimensat(AT_FDCWD, config.c_str(), times, 0), 0);
  std::string saved = read_file(config);
  saved.replace(3000, 14, "the host's own");
  const long nanoseconds = 200;
  bool held = false;
  run_result run =
      run_teq(tree, {.wrapper = held_at("read", 1, logs / "log", config), .meanwhile = [&](int) {
                       held = wait_until([&] { return has(read_file(logs / "log"), "DELAYED"); });
                       std::fstream f(config, std::ios::in | std::ios::out | std::ios::binary);
                       f.write(saved.data(), std::streamsize(saved.size()));
                       f.close();
                       timespec later[2] = {{1600000000, nanoseconds}, {1600000000, nanoseconds}};
                       utimensat(AT_FDCWD, config.c_str(), later, 0);
                     }});
  EXPECT_TRUE(held);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, bbs_screen);
  EXPECT_TRUE(has(run.err, "changed by another program")) << run.err;
  EXPECT_EQ(read_file(config), saved);
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, nanoseconds);
}

// ---- The command line ----------------------------------------------------

TEST(LooseEnds, AnAbbreviatedCheckAfterAWrongOptionIsStillACheck) {
  scoped_temp_dir tree(bbs);
  run_result run = run_teq(tree, {.args = {"--bogus", "--che"}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "TEQ UNKNOWN - unrecognized option '--bogus'\n");
  EXPECT_EQ(run.err, "teq: unrecognized option '--bogus' (try 'teq --help')\n");
}

// Whoever controls the name of the BBS directory chose which directory
// stands there: a tree of another user's, or root's, renamed onto a name in
// nobody's directory is read with nobody's word counted, never as its owner.
TEST(LooseEnds, TheNameOfTheBbsDirectoryIsItsControllersWord) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "needs the system user daemon";
  const int daemon_uid = int(daemon->pw_uid);
  scoped_temp_dir scratch;
  set_mode(scratch, 0755);
  fs::path home = scratch / "home";
  fs::create_directory(home);
  auto [uid, gid] = nobody();
  own(home, uid, gid);
  struct row {
    const char* what;
    int owner;  // -1: root
    const char* line;
  };
  for (const row& r :
       {row{"another user's tree", daemon_uid, "on paths of two users, nobody and daemon"},
        row{"root's tree", -1, "permission denied (read as nobody)"}}) {
    SCOPED_TRACE(r.what);
    fs::path tree = home / "bbs";
    make_bbs(tree.string(), bbs);
    root_contacts(tree);
    set_mode(tree, 0700);
    if (r.owner >= 0) chown_tree(tree, unsigned(r.owner), unsigned(r.owner));
    run_result run = run_teq(scratch, {.args = {"--read-only", "--json", "-C", tree.string()}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_FALSE(has(run.out, "424242421")) << run.out;
    EXPECT_TRUE(has(run.err, r.line)) << run.err;
    fs::remove_all(tree);
  }
}

}  // namespace
