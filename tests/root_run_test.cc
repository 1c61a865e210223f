// A root run trusts no one, end to end: root runs the built teq, and the
// user nobody plays the attacker who owns the BBS tree or may write a
// shared directory. Each table holds the cases of one rule; a row names the
// attack it tries. What is checked is the effect: the exit status, the
// protected file's bytes, inode and last-write time, bytes that must not
// leak, one line on standard error, no temporary left, no hang.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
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

uid_t nobody_uid() { return uid_t(nobody().first); }
gid_t nobody_gid() { return gid_t(nobody().second); }

// A link at `at` to `to`, planted by nobody.
void plant_link(const fs::path& to, const fs::path& at) {
  fs::remove(at);
  fs::create_symlink(to, at);
  ASSERT_EQ(lchown(at.c_str(), nobody_uid(), nobody_gid()), 0);
}

void set_mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A last-write time long past, so that any write shows.
void age(const fs::path& path) {
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file only root may read: 0600 in a directory of mode 0700, aged.
struct root_only_file {
  explicit root_only_file(const std::string& bytes, const std::string& name = "secret") {
    set_mode(dir, 0700);
    path = dir / name;
    write_file(path, bytes);
    set_mode(path, 0600);
    age(path);
  }
  scoped_temp_dir dir;
  fs::path path;
};

// What a file is: inode, owner, mode, links, last-write time, and its
// bytes by length and hash (a regular file's). Equal before and after a run that must leave it
// alone.
std::string identity(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "<none>";
  std::string bytes = S_ISREG(st.st_mode) ? read_file(path) : "";  // a FIFO's open would wait
  std::ostringstream text;
  text << "inode " << st.st_ino << " owner " << st.st_uid << ":" << st.st_gid << " mode "
       << std::oct << (st.st_mode & 07777) << std::dec << " links " << st.st_nlink << " mtime "
       << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << bytes.size() << " bytes, hash "
       << std::hash<std::string>{}(bytes);
  return text.str();
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// Standard error is one line from TEQ that names `what`.
void expect_one_line_naming(const std::string& err, const std::string& what) {
  EXPECT_EQ(err.rfind("teq: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
  EXPECT_NE(err.find(what), std::string::npos) << "names no " << what << ": " << err;
}

// The temporaries of TEQ's that lie anywhere below `dir`, but `foreign`.
std::vector<std::string> temporaries(const fs::path& dir,
                                     const std::set<std::string>& foreign = {}) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".teq-") != std::string::npos && !foreign.count(name)) found.push_back(name);
  }
  return found;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The JSON report says the run was not complete and names `file` unread.
void expect_unread(const run_result& r, const std::string& file) {
  EXPECT_TRUE(contains(r.out, "\"complete\": false")) << r.out;
  size_t unread = r.out.find("\"unread\"");
  ASSERT_NE(unread, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(file, unread), std::string::npos) << r.out;
}

// The process strace started: TEQ, whose own children are below it. Of a
// parent's children, the newest: a root run's writer comes before its
// reading process.
int traced_teq(int strace) {
  std::vector<int> children = children_of(strace);
  return children.empty() ? 0 : children.back();
}

// Runs teq in `tree` with `args`, the child that reads the tree held for
// `seconds` at its first read of CONFIG.DAT; `held` is called then, with
// the parent's and the child's ids.
run_result run_with_reader_held(const fs::path& tree, std::vector<std::string> args,
                                const std::function<void(int parent, int child)>& held,
                                int seconds = 1) {
  scoped_temp_dir logs;
  fs::path config = fs::canonical(tree / "CONFIG.DAT"), log = logs / "strace.log";
  return run_teq(tree, {.args = std::move(args),
                        // A sanitizer build would catch a SIGSEGV itself.
                        .env = {"ASAN_OPTIONS=handle_segv=0"},
                        .wrapper = held_at("read", seconds, log, config),
                        .meanwhile = [&](int strace_pid) {
                          if (!wait_until([&] { return contains(read_file(log), "DELAYED"); })) {
                            ADD_FAILURE() << "the reader was not held: " << read_file(log);
                            return;
                          }
                          int parent = traced_teq(strace_pid);
                          held(parent, parent > 0 ? traced_teq(parent) : 0);
                        }});
}

// A BBS tree that nobody owns, every file and directory in it.
struct nobodys_tree : scoped_temp_dir {
  explicit nobodys_tree(const std::string& description = bbs) : scoped_temp_dir(description) {
    give_to_nobody(*this);
  }
};

// A directory anyone may write, as /tmp is: root's, mode 1777.
struct shared_dir : scoped_temp_dir {
  shared_dir() { set_mode(*this, 01777); }
};

// ---- Whose rights follow a link in the tree -------------------------------

TEST(RootRun, TheCronLineNeverReplacesARootFile) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // teq --read-only -C TREE -o gfiles/netqueue.ans, from root's crontab,
  // in a tree the BBS's user owns: whatever that user links there, the
  // root-only file it leads to stays as it was.
  struct row {
    const char* what;
    const char* output;  // -o, in the tree
    std::function<void(const fs::path& tree, const fs::path& secret)> plant;
  };
  for (const row& r : {
           row{"the screen file a link to a root file", "gfiles/netqueue.ans",
               [](const fs::path&tree, const fs::path&secret) {
                 plant_link(secret, tree / "gfiles" / "netqueue.ans");
               }},
           row{"a directory on the way a link to a root directory", "out/passwd",
               [](const fs::path&tree, const fs::path&secret) {
                 plant_link(secret.parent_path(), tree / "out");
               }},
       }) {
    SCOPED_TRACE(r.what);
    nobodys_tree tree;
    fs::create_directory(tree / "gfiles");
    give_to_nobody(tree / "gfiles");
    root_only_file secret("root:x:0:0:root:/root:/bin/bash\n", "passwd");
    r.plant(tree, secret.path);
    std::string before = identity(secret.path);
    run_result run = run_teq(tree, {.args = {"--read-only", "-C", tree.string(), "-o", r.output}});
    EXPECT_EQ(run.status, 1);
    expect_one_line_naming(run.err, r.output);
    EXPECT_EQ(identity(secret.path), before);
    EXPECT_EQ(temporaries(secret.dir), std::vector<std::string>{});
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

TEST(RootRun, DataFileLinksToRootOnlyFilesLeakNothing) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // A data file that is nobody's link to a root-only file: whatever the
  // format, none of its bytes reach the report, and JSON says the report is
  // not complete.
  const std::string names = system_record({.sysnum = 3, .name = "ROOTONLY-NAME-THREE"}) +
                            system_record({.sysnum = 5, .name = "ROOTONLY-NAME-FIVE"});
  const std::string contacts = contact_record({.sysnum = 3, .waiting = 424242421}) +
                               contact_record({.sysnum = 5, .waiting = 535353531});
  // The system list is read alone, or through BBSDATA.IND for the names of
  // the rows.
  std::string without_index = bbs;
  size_t index_line = without_index.find("index DATA/BBSDATA.IND");
  without_index.erase(index_line, without_index.find('\n', index_line) + 1 - index_line);
  struct row {
    const char* what;
    const char* file;
    const std::string* description;
    const std::string* bytes;
    std::vector<std::string> leaks;
  };
  for (const row& r : {
           row{"the system list, read through the index",
               "BBSDATA.NET",
               &bbs,
               &names,
               {"ROOTONLY"}},
           row{"the system list, read alone", "BBSDATA.NET", &without_index, &names, {"ROOTONLY"}},
           row{"the contact table", "CONTACT.NET", &bbs, &contacts, {"424242421", "535353531"}},
       }) {
    for (const char* format : {"--format=list", "--json", "--format=prometheus"}) {
      SCOPED_TRACE(std::string(r.what) + " " + format);
      nobodys_tree tree(*r.description);
      root_only_file secret(*r.bytes);
      plant_link(secret.path, tree / "DATA" / r.file);
      std::string before = identity(secret.path);
      run_result run = run_teq(tree, {.args = {"--read-only", format}});
      EXPECT_EQ(run.status, 0) << run.err;
      for (const std::string& leak : r.leaks) {
        EXPECT_FALSE(contains(run.out, leak)) << run.out;
        EXPECT_FALSE(contains(run.err, leak)) << run.err;
      }
      if (std::string(format) == "--json") expect_unread(run, r.file);
      EXPECT_EQ(identity(secret.path), before);
    }
  }
}

TEST(RootRun, AConfigLinkToARootOnlyFileIsNeitherShownNorRewritten) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // CONFIG.DAT nobody's link to a root-only file: its datadir would be
  // printed in "... NOT FOUND", and a run without --read-only would write
  // it back.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--read-only"}, {"--json"}}) {
    SCOPED_TRACE(args.empty() ? "no options" : args[0]);
    nobodys_tree tree;
    root_only_file secret(config_record("ROOTONLY-DATADIR\\"));
    plant_link(secret.path, tree / "CONFIG.DAT");
    std::string before = identity(secret.path);
    run_result run = run_teq(tree, {.args = args});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(contains(run.out, "ROOTONLY")) << run.out;
    EXPECT_FALSE(contains(run.err, "ROOTONLY")) << run.err;
    EXPECT_EQ(identity(secret.path), before);
  }
}

TEST(RootRun, RootsOwnLinksInRootsTreeAreFollowed) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // A tree root owns throughout, whose links are root's and lead to root's
  // files, even in a directory only root may enter: the report is the one
  // the files would give in place.
  struct row {
    const char* what;
    std::vector<std::string> linked;  // moved away, a link of root's left in their place
  };
  for (const row& r : {row{"CONFIG.DAT", {"CONFIG.DAT"}}, row{"CONTACT.NET", {"DATA/CONTACT.NET"}},
                       row{"the data directory", {"DATA"}},
                       row{"CONFIG.DAT and CONTACT.NET", {"CONFIG.DAT", "DATA/CONTACT.NET"}}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs), elsewhere;
    set_mode(elsewhere, 0700);
    for (const std::string& name : r.linked) {
      fs::path moved = elsewhere / fs::path(name).filename();
      fs::rename(tree / name, moved);
      fs::create_symlink(moved, tree / name);
    }
    run_result run = run_teq(tree);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, bbs_screen);
  }
}

TEST(RootRun, ABbsOwnedDataDirectoryIsReadAsItsOwner) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Root's tree, but the data directory and its files are the BBS user's:
  // the data is read with that user's rights, so a root-only CONTACT.NET
  // there is not read, and the run still reports.
  scoped_temp_dir tree(bbs);
  give_to_nobody(tree / "DATA");
  ASSERT_EQ(chown((tree / "DATA" / "CONTACT.NET").c_str(), 0, 0), 0);
  set_mode(tree / "DATA" / "CONTACT.NET", 0600);
  run_result run = run_teq(tree, {.args = {"--read-only", "--json"}});
  EXPECT_EQ(run.status, 0) << run.err;
  expect_unread(run, "CONTACT.NET");
}

TEST(RootRun, TheUserOptionNamesWhoseRightsReadTheTree) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool as_nobody;
    int status;
    const char* named;   // in the one line on standard error, or null for none
    const char* unread;  // the data file JSON names unread, or null
  };
  for (const row& r : {
           row{"root names nobody: a root-only file is not read",
               {"--read-only", "--json", "--user=nobody"},
               false,
               0,
               nullptr,
               "CONTACT.NET"},
           row{"a user that does not exist",
               {"--read-only", "--user=teq-no-such-user"},
               false,
               2,
               "teq-no-such-user",
               nullptr},
           row{"nobody names root", {"--read-only", "--user=root"}, true, 2, "root", nullptr},
           row{"nobody names itself", {"--read-only", "--user=nobody"}, true, 0, nullptr, nullptr},
       }) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs);
    if (r.unread != nullptr) set_mode(tree / "DATA" / r.unread, 0600);
    run_result run = run_teq(tree, {.args = r.args, .as_nobody = r.as_nobody});
    EXPECT_EQ(run.status, r.status) << run.err;
    if (r.named != nullptr) {
      EXPECT_EQ(run.out, "");
      expect_one_line_naming(run.err, r.named);
    } else if (r.unread != nullptr) {
      expect_unread(run, r.unread);
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, bbs_screen);
    }
  }
}

TEST(RootRun, ARootConfigInTheBbsTreeIsNotWritable) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The tree is the BBS user's and CONFIG.DAT root's, mode 0644: the user
  // may not write it, and neither may root's run, which writes back with
  // the user's rights. --read-only reads it.
  nobodys_tree tree;
  ASSERT_EQ(chown((tree / "CONFIG.DAT").c_str(), 0, 0), 0);
  set_mode(tree / "CONFIG.DAT", 0644);
  age(tree / "CONFIG.DAT");
  std::string before = identity(tree / "CONFIG.DAT");
  run_result run = run_teq(tree);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "CONFIG.DAT NOT FOUND.\r\n");
  EXPECT_TRUE(contains(run.err, "not writable")) << run.err;
  EXPECT_EQ(identity(tree / "CONFIG.DAT"), before);
  run = run_teq(tree, {.args = {"--read-only"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, bbs_screen);
  EXPECT_EQ(identity(tree / "CONFIG.DAT"), before);
}

TEST(RootRun, ADeviceSwappedInAfterTheLookIsNeverOpened) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // CONTACT.NET is a regular file when the run looks at it; while the run
  // is held just after that look, the tree's owner puts a link to a device
  // in its place. The device (a null device of the test's own, which any
  // user may write) must not be opened for writing: inotify would see it
  // closed after a write open.
  nobodys_tree tree;
  // Absolute data paths, so that strace -P sees the calls that name them.
  write_file(tree / "CONFIG.DAT", config_record((tree / "DATA").string() + "/"));
  give_to_nobody(tree / "CONFIG.DAT");
  fs::path device = tree / "null";
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  fs::path contacts = tree / "DATA" / "CONTACT.NET", swap = tree / "DATA" / "swap.lnk";
  plant_link(device, swap);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_CLOSE_WRITE), 0);
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  bool swapped = false;
  run_result run = run_teq(
      tree, {.wrapper = traced(log, "all",
                               {"-P", contacts.string(), "-e",
                                "inject=newfstatat,fstat,statx:delay_exit=500000"}),
             .meanwhile = [&](int) {
               // The look: a stat that follows links and finds a regular file.
               swapped = wait_until([&] {
                 std::istringstream lines(read_file(log));
                 for (std::string line; std::getline(lines, line);) {
                   if (contains(line, "stat") && contains(line, "S_IFREG") &&
                       !contains(line, "AT_SYMLINK_NOFOLLOW") && contains(line, "DELAYED")) {
                     std::error_code error;
                     fs::rename(swap, contacts, error);
                     return !error;
                   }
                 }
                 return false;
               });
             }});
  EXPECT_TRUE(swapped) << read_file(log);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.err;
  inotify_event event{};
  EXPECT_LT(read(watch, &event, sizeof event), 0) << "the device was opened for writing\n"
                                                  << read_file(log);
  close(watch);
}

// ---- The screen file's way through directories others may write -----------

TEST(SharedDirectory, ALinkOnTheWayIsNotFollowed) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // In a directory anyone may write, nobody's link to a root directory is
  // not followed, wherever it stands in FILE's path.
  struct row {
    const char* what;
    const char* link;    // nobody's, in the shared directory
    const char* to;      // in root's directory
    const char* output;  // -o, below the shared directory
    const char* kept;    // root's file, in root's directory
  };
  for (const row& r : {row{"a directory link", "d", "", "d/out", "out"},
                       row{"a directory link, then ..", "dd", "sub", "dd/../v", "v"}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs), roots;
    shared_dir shared;
    fs::create_directory(roots / "sub");
    write_file(roots / r.kept, "root's own");
    age(roots / r.kept);
    plant_link(roots / r.to, shared / r.link);
    std::string before = identity(roots / r.kept);
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", (shared / r.output).string()}});
    EXPECT_EQ(run.status, 1);
    expect_one_line_naming(run.err, (shared / r.link).string());
    EXPECT_EQ(identity(roots / r.kept), before);
    EXPECT_EQ(temporaries(roots), std::vector<std::string>{});
    EXPECT_EQ(temporaries(shared), std::vector<std::string>{});
  }
}

TEST(SharedDirectory, AnotherUsersFileOrFifoIsRefused) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // In a directory anyone may write, nobody's file or FIFO may have been
  // put there for root's report: as protected_regular=2 refuses root's own
  // redirect there, the run writes neither, and both stay as they were.
  struct row {
    const char* what;
    std::function<void(const fs::path&)> make;
    int status;
  };
  for (const row& r :
       {row{"nobody's 0666 file",
            [](const fs::path& at) {
              write_file(at, "nobody's metrics\n");
              set_mode(at, 0666);
            },
            1},
        row{"nobody's FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
            1}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs);
    shared_dir shared;
    fs::path file = shared / "teq.prom";
    r.make(file);
    give_to_nobody(file);
    age(file);
    std::string before = identity(file);
    run_result run =
        run_teq(tree, {.args = {"--read-only", "--format=prometheus", "-o", file.string()}});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_EQ(identity(file), before);
    expect_one_line_naming(run.err, "belongs to nobody");
    EXPECT_EQ(temporaries(shared), std::vector<std::string>{});
  }
}

TEST(ScreenFileRights, ARootDirectoryInsideAnotherUsersIsWrittenAsRoot) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Debian's textfile directory: root's 0755 node-exporter/ inside a
  // directory the prometheus user owns. Root's run writes the metrics
  // there, and they are root's.
  scoped_temp_dir tree(bbs), above;
  give_to_nobody(above);
  fs::path dir = above / "node-exporter";
  fs::create_directory(dir);
  set_mode(dir, 0755);
  run_result metrics = run_teq(tree, {.args = {"--read-only", "--format=prometheus"}});
  ASSERT_EQ(metrics.status, 0);
  run_result run = run_teq(
      tree, {.args = {"--read-only", "--format=prometheus", "-o", (dir / "teq.prom").string()}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The same metrics, but for the time each run was complete.
  auto untimed = [](const std::string& text) {
    return text.substr(0, text.rfind("teq_last_run_timestamp_seconds "));
  };
  EXPECT_EQ(untimed(read_file(dir / "teq.prom")), untimed(metrics.out));
  struct stat st {};
  ASSERT_EQ(stat((dir / "teq.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(temporaries(above), std::vector<std::string>{});
}

// ---- What the replaced screen file keeps ---------------------------------

// What a command prints on standard output.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char bytes[4096];
  for (size_t n; (n = fread(bytes, 1, sizeof bytes, pipe)) > 0;) text.append(bytes, n);
  pclose(pipe);
  return text;
}

// The ACL, the user.tag attribute and the mode, as the tools show them.
std::string rights_of(const fs::path& path) {
  std::string quoted = std::string(1, '\'') + path.string() + "'";
  struct stat st {};
  stat(path.c_str(), &st);
  std::ostringstream mode;
  mode << std::oct << (st.st_mode & 07777);
  return output_of("getfacl -cp " + quoted + " 2>&1") + "user.tag=" +
         output_of("getfattr --absolute-names --only-values -n user.tag " + quoted + " 2>&1") +
         " mode " + mode.str();
}

// A screen file of root's, mode 0640, in root's directory, that nobody may
// also write through an ACL entry and that carries a tag of its own.
fs::path tagged_screen_file(const fs::path& dir) {
  fs::path file = dir / "screen.ans";
  write_file(file, "old screen");
  set_mode(file, 0640);
  std::string quoted = std::string(1, '\'') + file.string() + "'";
  EXPECT_EQ(std::system(("setfacl -m u:nobody:rw " + quoted).c_str()), 0);
  EXPECT_EQ(std::system(("setfattr -n user.tag -v the-sysops " + quoted).c_str()), 0);
  age(file);
  return file;
}

TEST(ScreenFileIdentity, TheAclAndUserAttributesAreKept) {
  if (std::string why = cannot_run_as_root({"setfacl", "getfacl", "setfattr", "getfattr"});
      !why.empty())
    GTEST_SKIP() << why;
  scoped_temp_dir tree(bbs);
  fs::path file = tagged_screen_file(tree);
  std::string before = rights_of(file);
  ASSERT_TRUE(contains(before, "user:nobody:rw-")) << before;
  ASSERT_TRUE(contains(before, "the-sysops")) << before;
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(file), bbs_screen);
  EXPECT_EQ(rights_of(file), before);
}

TEST(ScreenFileIdentity, AFailedCopyOfRightsKeepsTheOldFile) {
  if (std::string why =
          cannot_run_as_root({"strace", "setfacl", "getfacl", "setfattr", "getfattr"});
      !why.empty())
    GTEST_SKIP() << why;
  // The replacement must carry the old file's mode, ACL and attributes; when
  // any of that cannot be given it, the run fails and the old file stays.
  for (const char* fault : {"fsetxattr:error=EIO", "fchmod:error=EPERM"}) {
    SCOPED_TRACE(fault);
    scoped_temp_dir tree(bbs), logs;
    fs::path file = tagged_screen_file(tree);
    std::string before = identity(file), rights = rights_of(file);
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"},
                                    .wrapper = traced(logs / "strace.log", "fsetxattr,fchmod",
                                                      {"-e", std::string("inject=") + fault})});
    EXPECT_EQ(run.status, 1);
    expect_one_line_naming(run.err, "screen.ans");
    EXPECT_EQ(identity(file), before);
    EXPECT_EQ(rights_of(file), rights);
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

bool private_mounts() {
  return have_tool("unshare") && have_tool("mount") &&
         std::system("unshare -m --propagation private true >/dev/null 2>&1") == 0;
}

TEST(ScreenFileIdentity, WrittenInPlaceWhereAReplaceWouldNotKeepIt) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Where a new file could not stand in the old one's place, the report is
  // written over the old file, which keeps its inode, and cut to its length.
  const std::string old_bytes(20000, 'o');
  struct row {
    const char* what;
    bool as_nobody;
    // Makes FILE (returned) in `dir`, another of root's directories being
    // `other`; may set the wrapper that runs TEQ.
    std::function<fs::path(const fs::path& dir, const fs::path& other,
                           std::vector<std::string>& wrapper)>
        make;
  };
  for (const row& r : {
           row{"nobody may write the file but not its directory", true,
               [&](const fs::path&dir, const fs::path&, std::vector<std::string>&) {
                 write_file(dir / "screen.ans", old_bytes);
                 give_to_nobody(dir / "screen.ans");
                 return dir / "screen.ans";
               }},
           row{"root's 0666 file in nobody's directory", false,
               [&](const fs::path&dir, const fs::path&, std::vector<std::string>&) {
                 give_to_nobody(dir);
                 write_file(dir / "screen.ans", old_bytes);
                 set_mode(dir / "screen.ans", 0666);
                 return dir / "screen.ans";
               }},
           row{"nobody's file of root's group in nobody's directory", false,
               [&](const fs::path&dir, const fs::path&, std::vector<std::string>&) {
                 give_to_nobody(dir);
                 write_file(dir / "screen.ans", old_bytes);
                 EXPECT_EQ(lchown((dir / "screen.ans").c_str(), nobody_uid(), 0), 0);
                 set_mode(dir / "screen.ans", 0640);
                 return dir / "screen.ans";
               }},
           row{"the file is a mount point", false,
               [&](const fs::path&dir, const fs::path&other, std::vector<std::string>&wrapper) {
                 write_file(dir / "screen.ans", "the mount point's own");
                 write_file(other / "mounted.ans", old_bytes);
                 wrapper = {"/usr/bin/unshare",
                            "-m",
                            "--propagation",
                            "private",
                            "/bin/sh",
                            "-c",
                            "mount --bind '" + (other / "mounted.ans").string() + "' '" +
                                (dir / "screen.ans").string() + "' && exec \"$0\" \"$@\""};
                 return other / "mounted.ans";
               }},
           row{"the file has a second name", false,
               [&](const fs::path&dir, const fs::path&other, std::vector<std::string>&) {
                 write_file(dir / "screen.ans", old_bytes);
                 fs::create_hard_link(dir / "screen.ans", other / "second.ans");
                 return other / "second.ans";
               }},
       }) {
    SCOPED_TRACE(r.what);
    if (std::string(r.what) == "the file is a mount point" && !private_mounts()) {
      std::cout << "skipped: " << r.what << ": no private mount namespace here\n";
      continue;
    }
    scoped_temp_dir tree(bbs), other;
    fs::path dir = tree / "gfiles";
    fs::create_directory(dir);
    std::vector<std::string> wrapper;
    fs::path file = r.make(dir, other, wrapper);
    ino_t inode = inode_of(file);
    struct stat before {};
    lstat(file.c_str(), &before);
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", (dir / "screen.ans").string()},
                                    .as_nobody = r.as_nobody,
                                    .wrapper = wrapper});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(inode_of(file), inode);
    struct stat after {};
    lstat(file.c_str(), &after);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file(file), bbs_screen);
    if (std::string(r.what) == "the file has a second name") {
      EXPECT_EQ(read_file(dir / "screen.ans"), bbs_screen);
    }
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

TEST(ScreenFileIdentity, AFileWithASecondNameInASharedDirectoryIsRefused) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Anyone may have made the name in a shared directory a second name of a
  // file elsewhere: neither a replace nor a write in place is done.
  scoped_temp_dir tree(bbs);
  root_only_file elsewhere("root's own");
  shared_dir shared;
  fs::create_hard_link(elsewhere.path, shared / "screen.ans");
  std::string before = identity(elsewhere.path);
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", (shared / "screen.ans").string()}});
  EXPECT_EQ(run.status, 1);
  expect_one_line_naming(run.err, "screen.ans");
  EXPECT_EQ(identity(elsewhere.path), before);
  EXPECT_EQ(identity(shared / "screen.ans"), before);
  EXPECT_EQ(temporaries(shared), std::vector<std::string>{});
}

// ---- Outputs that are not files to replace -------------------------------

TEST(RootRun, AStandardHandleByNameIsWrittenAsARedirectWould) {
  if (std::string why = cannot_run_as_root({"bash"}); !why.empty()) GTEST_SKIP() << why;
  // Standard output a pipe, as in `teq -o /dev/stdout | cat`.
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    scoped_temp_dir tree(bbs);
    run_result run =
        run_teq(tree, {.args = {"--read-only", "-o", name},
                       .wrapper = {"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | cat"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, bbs_screen);
  }
}

TEST(RootRun, AFifoWithoutAReaderFailsAtOnce) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // In root's own directory: no one reads the FIFO, so the write fails with
  // one line where the run once waited for a reader for ever.
  scoped_temp_dir tree(bbs);
  ASSERT_EQ(mkfifo((tree / "screen.ans").c_str(), 0644), 0);
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"}});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  expect_one_line_naming(run.err, "screen.ans");
  EXPECT_TRUE(fs::is_fifo(tree / "screen.ans"));
}

// ---- Signals -------------------------------------------------------------

TEST(Signals, EachEndingSignalRemovesTheTemporary) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // Held for a second when the temporary's mode is set, that is, with the
  // temporary made.
  for (int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(strsignal(signal_number));
    scoped_temp_dir tree(bbs), logs;
    write_file(tree / "screen.ans", "old");
    bool seen = false;
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"},
                                    .wrapper = traced(logs / "strace.log", "fchmod",
                                                      {"-e", "inject=fchmod:delay_exit=1000000"}),
                                    .meanwhile = [&](int strace_pid) {
                                      seen = wait_until([&] { return !temporaries(tree).empty(); });
                                      if (int teq = traced_teq(strace_pid); teq > 0)
                                        kill(teq, signal_number);
                                    }});
    EXPECT_TRUE(seen);
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(read_file(tree / "screen.ans"), "old");
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

TEST(Signals, ASignalBeforeTheTemporaryIsMadeRemovesNoOneElsesFile) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // The run is held at the eighth change of a signal's action, with the
  // handlers set and before the temporary is made; a file that is literally
  // named as the temporaries' pattern is someone else's.
  scoped_temp_dir tree(bbs), logs;
  write_file(tree / "screen.ans", "old");
  write_file(tree / ".teq-XXXXXX", "someone else's");
  fs::path log = logs / "strace.log";
  bool held = false, no_temporary_yet = false;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"},
                     .wrapper = traced(log, "rt_sigaction",
                                       {"-e", "inject=rt_sigaction:delay_exit=1000000:when=8"}),
                     .meanwhile = [&](int strace_pid) {
                       held = wait_until([&] { return contains(read_file(log), "DELAYED"); });
                       no_temporary_yet = temporaries(tree, {".teq-XXXXXX"}).empty();
                       if (int teq = traced_teq(strace_pid); teq > 0) kill(teq, SIGTERM);
                     }});
  EXPECT_TRUE(held) << read_file(log);
  EXPECT_TRUE(no_temporary_yet);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(read_file(tree / ".teq-XXXXXX"), "someone else's");
  EXPECT_EQ(read_file(tree / "screen.ans"), "old");
  EXPECT_EQ(temporaries(tree, {".teq-XXXXXX"}), std::vector<std::string>{});
}

// ---- CONFIG.DAT's write-back ---------------------------------------------

TEST(WriteBack, TheHostsChangeDuringTheRunIsKept) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // While the run is held just after it read CONFIG.DAT, the host saves
  // it: the write-back is skipped, with a line that says so. Either a new
  // length or a new last-write time tells the save.
  struct row {
    const char* what;
    size_t length;       // of what the host saves
    bool time_restored;  // the old last-write time put back, to the nanosecond
  };
  for (const row& r : {row{"shorter", 3014, false}, row{"shorter, the old time", 3014, true},
                       row{"as long, a new time", 5660, false}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs), logs;
    fs::path config = fs::canonical(tree / "CONFIG.DAT"), log = logs / "strace.log";
    ASSERT_EQ(fs::file_size(config), 5660u);
    struct stat before {};
    ASSERT_EQ(stat(config.c_str(), &before), 0);
    std::string saved = config_record("DATA\\");
    saved.replace(3000, 14, "the host's own");
    saved.resize(r.length);
    bool changed = false;
    run_result run = run_teq(
        tree,
        {.wrapper = traced(log, "read",
                           {"-P", config.string(), "-e", "inject=read:delay_exit=1000000:when=1"}),
         .meanwhile = [&](int) {
           changed = wait_until([&] { return contains(read_file(log), "DELAYED"); });
           write_file(config, saved);
           if (r.time_restored) {
             timespec times[2] = {before.st_atim, before.st_mtim};
             utimensat(AT_FDCWD, config.c_str(), times, 0);
           }
         }});
    EXPECT_TRUE(changed) << read_file(log);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bbs_screen);
    expect_one_line_naming(run.err, "CONFIG.DAT");
    EXPECT_EQ(read_file(config), saved);
  }
}

// ---- The pass in the hands of the tree's owner -----------------------------

TEST(HandOver, TheScreenFileInTheOwnersTreeIsTheOwnersAndWhole) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The child that reads as nobody hands the report to the parent, which
  // writes it with the rights of the directory's owner: nobody's file, the
  // whole report.
  nobodys_tree tree;
  fs::create_directory(tree / "gfiles");
  give_to_nobody(tree / "gfiles");
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "gfiles/netqueue.ans"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(tree / "gfiles" / "netqueue.ans"), bbs_screen);
  struct stat st {};
  ASSERT_EQ(stat((tree / "gfiles" / "netqueue.ans").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody_uid());
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
}

TEST(HandOver, TheChildsGroupsAreTheUsersAlone) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // A file that root's group may read is not nobody's to read: the child
  // gave up root's groups with its ids. Root holds its group as cron's
  // login gives it, in the supplementary groups too.
  if (!have_tool("setpriv")) GTEST_SKIP() << "needs setpriv";
  nobodys_tree tree;
  fs::path contacts = tree / "DATA" / "CONTACT.NET";
  ASSERT_EQ(lchown(contacts.c_str(), 0, 0), 0);
  set_mode(contacts, 0640);
  run_result run = run_teq(
      tree, {.args = {"--read-only", "--json"}, .wrapper = {"/usr/bin/setpriv", "--groups=0"}});
  EXPECT_EQ(run.status, 0);
  expect_unread(run, "CONTACT.NET");
}

TEST(HandOver, RootNamedWithUserReadsAsRootOnlyWhatRootAloneControls) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // nobody's DATA in root's tree hands the pass to nobody, who may not
  // read root's CONTACT.NET there; --user=root does the same.
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "--user=root" : "no --user");
    scoped_temp_dir tree(bbs);
    set_mode(tree, 0755);
    ASSERT_EQ(lchown((tree / "DATA").c_str(), nobody_uid(), nobody_gid()), 0);
    set_mode(tree / "DATA" / "CONTACT.NET", 0600);
    std::vector<std::string> args = {"--read-only", "--json"};
    if (named) args.push_back("--user=root");
    run_result run = run_teq(tree, {.args = args});
    EXPECT_EQ(run.status, 0);
    expect_unread(run, "CONTACT.NET");
    EXPECT_TRUE(contains(run.err, "permission denied (read as nobody)")) << run.err;
  }
}

TEST(HandOver, WhatWasWrittenBeforeTheHandOverGoesOutOnce) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // In root's tree nobody's DEAD.NET is the first file that another user
  // controls: the rows are written before the pass changes hands, and the
  // screen file holds them once.
  scoped_temp_dir tree(bbs);
  set_mode(tree, 0755);
  ASSERT_EQ(lchown((tree / "DATA" / "DEAD.NET").c_str(), nobody_uid(), nobody_gid()), 0);
  run_result run = run_teq(tree, {.args = {"--read-only", "-o", "screen.ans"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(tree / "screen.ans"), bbs_screen);
}

TEST(HandOver, ASignalToTheRunEndsTheChildToo) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // The run is signalled while its child reads CONFIG.DAT: the child ends
  // with it, and no report reaches standard output afterwards.
  nobodys_tree tree;
  bool signalled = false;
  run_result run = run_with_reader_held(tree, {"--read-only"}, [&](int parent, int) {
    signalled = parent > 0 && kill(parent, SIGTERM) == 0;
  });
  EXPECT_TRUE(signalled);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.out, "");
}

TEST(HandOver, WithoutProcADataFileIsNotOpenedAgainByName) {
  if (std::string why = cannot_run_as_root({"unshare", "umount"}); !why.empty())
    GTEST_SKIP() << why;
  // A bare chroot has no /proc: the held file cannot be opened again
  // safely, and the reason says so.
  scoped_temp_dir tree(bbs);
  run_result run =
      run_teq(tree, {.args = {"--read-only"},
                     .wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                                 "-c", "umount -l /proc && exec \"$0\" \"$@\""}});
  if (run.status == 1 && run.err.empty()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "CONFIG.DAT NOT FOUND.\r\n");
  // TEQ's own lines only: a sanitizer build warns there, too, of a missing /proc.
  std::istringstream lines(run.err);
  std::string teqs;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("teq: ", 0) == 0) teqs += line + "\n";
  }
  expect_one_line_naming(teqs, "/proc");
}

// ---- The split and the deadline: an end the user does not choose --------------

// A BBS whose screen report is some 26 KB: 300 systems called, each with
// mail waiting.
std::string many_systems() {
  std::string index = "index DATA/BBSDATA.IND", callout = "text DATA/CALLOUT.NET \"", contacts;
  for (int n = 1; n <= 300; ++n) {
    index += ' ';
    index += std::to_string(n);
    callout += n > 1 ? " @" : "@";
    callout += std::to_string(n);
    contacts += "contact DATA/CONTACT.NET sysnum=" + std::to_string(n) + " waiting=10\n";
  }
  return host_bbs() + index + "\nsystem DATA/BBSDATA.NET sysnum=3\n" + callout + "\"\n" + contacts;
}

// TEQ's own lines of standard error, without strace's.
std::string teq_lines(const std::string& err) {
  std::istringstream lines(err);
  std::string teqs;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("/usr/bin/strace: ", 0) != 0) teqs += line + "\n";
  }
  return teqs;
}

// Sends `signal_number` to `pid` as nobody would: from a process of nobody's.
bool kill_as_nobody(int pid, int signal_number) {
  pid_t child = fork();
  if (child == 0) {
    bool dropped =
        setgroups(0, nullptr) == 0 && setgid(nobody_gid()) == 0 && setuid(nobody_uid()) == 0;
    _exit(dropped && kill(pid, signal_number) == 0 ? 0 : 1);
  }
  int status = 1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes `bytes` to `fd`, a pipe whose reader may leave: the bytes that went.
ssize_t send_all(int fd, const std::string& bytes) {
  signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// Whether process `pid` runs, or is stopped or blocked: neither gone nor a zombie.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t state = text.rfind(") ");
  return state != std::string::npos && text[state + 2] != 'Z' && text[state + 2] != 'X';
}

// Files named like a core dump below `dir`.
std::vector<std::string> cores(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind("core", 0) == 0) found.push_back(e.path());
  }
  return found;
}

TEST(Split, TheReadmesCronLinesAndTheUnitsGiveWhatTheyGave) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Over a tree that nobody owns (0755), root's crontab lines of the
  // README and the units' command lines give the screen's bytes in a file
  // of nobody's, new or kept, and the metrics in a file of root's in a
  // collector directory of root's inside nobody's, as Debian makes it.
  struct row {
    const char* what;
    std::vector<std::string> args;  // TREE stands for the tree
    bool old_file;
  };
  for (const row& r :
       {row{"root's crontab", {"--read-only", "-C", "TREE", "-o", "gfiles/netqueue.ans"}, false},
        row{"root's crontab, --user",
            {"--read-only", "--user=nobody", "-C", "TREE", "-o", "gfiles/netqueue.ans"},
            true},
        row{"the screen unit", {"--read-only", "-C", "TREE", "-o", "gfiles/netqueue.ans"}, true}}) {
    SCOPED_TRACE(r.what);
    nobodys_tree tree;
    set_mode(tree, 0755);
    fs::create_directory(tree / "gfiles");
    give_to_nobody(tree / "gfiles");
    fs::path screen = tree / "gfiles" / "netqueue.ans";
    if (r.old_file) {
      write_file(screen, "old");
      give_to_nobody(screen);
      set_mode(screen, 0640);
    }
    scoped_temp_dir elsewhere;
    std::vector<std::string> args;
    for (const std::string& a : r.args) args.push_back(a == "TREE" ? tree.string() : a);
    run_result run = run_teq(elsewhere, {.args = args});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(screen), bbs_screen);
    struct stat st {};
    ASSERT_EQ(lstat(screen.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody_uid());
    EXPECT_EQ(st.st_gid, nobody_gid());
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, r.old_file ? 0640 : 0666 & ~mask);
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
  // The metrics unit's line, into a collector directory as Debian's.
  nobodys_tree tree;
  set_mode(tree, 0755);
  scoped_temp_dir prometheus;
  set_mode(prometheus, 0755);
  give_to_nobody(prometheus);
  fs::path collector = prometheus / "node-exporter";
  fs::create_directory(collector);
  set_mode(collector, 0755);
  fs::path metrics = collector / "teq-one.prom";
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-C", tree.string(), "--format=prometheus", "--label",
                              "bbs=one", "-o", metrics.string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(read_file(metrics), "bbs=\"one\"")) << read_file(metrics);
  struct stat st {};
  ASSERT_EQ(lstat(metrics.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
}

TEST(Split, AReaderWhoseOutputWentUnreadEndsAsItDid) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The pipe's reader left (a pager quit, head): the child's write fails,
  // and the run ends as a run by any user does, not by a signal.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--read-only"}, {"--read-only", "--check"}}) {
    SCOPED_TRACE(args.back());
    nobodys_tree tree;
    run_result run = run_teq(tree, {.out = output::closed_pipe, .args = args});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Split, AStallTheUserMakesEndsWithinTheDeadline) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody stops root's reading child, or puts at the screen file's name a
  // FIFO that a process of its own holds open and never reads: the run
  // ends by itself when its deadline passes, the old screen file kept and
  // no temporary left. So it does for nobody's own run with -t.
  struct row {
    const char* what;
    bool as_nobody, stop_reader, check;
    bool roots_tree = false;  // root's alone: root reads it, in a child of root's
  };
  for (const row& r : {row{"the reader stopped", false, true, false},
                       row{"the reader stopped, a check", false, true, true},
                       row{"a FIFO that is never read", false, false, false},
                       row{"a FIFO that is never read, root's tree", false, false, false, true},
                       row{"a FIFO that is never read, nobody's run", true, false, false}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(many_systems());
    fs::create_directory(tree / "gfiles");
    if (!r.roots_tree) give_to_nobody(tree);
    fs::path screen = tree / "gfiles" / "netqueue.ans";
    int reader = -1;
    std::vector<std::string> args = {"--read-only", "-t", "2"};
    if (r.check) {
      args.push_back("--check");
    } else if (r.stop_reader) {
      write_file(screen, "old");
      give_to_nobody(screen);
      args.insert(args.end(), {"-o", "gfiles/netqueue.ans"});
    } else {
      ASSERT_EQ(mkfifo(screen.c_str(), 0644), 0);
      if (!r.roots_tree) give_to_nobody(screen);
      reader = open(screen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
      args.insert(args.end(), {"-o", "gfiles/netqueue.ans"});
    }
    // A FIFO's last-write time changes with what went in: its inode stays.
    auto kept = [&] { return r.stop_reader ? identity(screen) : std::to_string(inode_of(screen)); };
    std::string before = kept();
    bool stopped = false;
    int child = 0;  // the reading child of a run by root
    run_result run =
        r.stop_reader
            ? run_with_reader_held(tree, args,
                                   [&](int, int reading) {
                                     child = reading;
                                     stopped = kill_as_nobody(reading, SIGSTOP);
                                   })
            : run_teq(tree, {.args = args, .as_nobody = r.as_nobody, .meanwhile = [&](int teq) {
                               if (r.as_nobody) return;
                               wait_until([&] { return (child = traced_teq(teq)) > 0; });
                             }});
    // The reading child was killed, whoever it was: no process of the run
    // stays, stopped or blocked (the FIFO still held).
    if (!r.as_nobody) {
      EXPECT_GT(child, 0);
      EXPECT_TRUE(wait_until([&] { return !alive(child); })) << "the reader " << child << " lives";
    }
    if (reader >= 0) close(reader);
    if (r.stop_reader) {
      EXPECT_TRUE(stopped);
    }
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, r.check ? 3 : 1) << run.err;
    if (r.check) {
      EXPECT_EQ(run.out, "TEQ UNKNOWN - the run took longer than 2 s\n");
    }
    EXPECT_EQ(teq_lines(run.err), "teq: the run took longer than 2 s\n");
    EXPECT_EQ(kept(), before);
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
  }
}

TEST(Split, AWriterHeldPastTheDeadlineIsKilledAndItsTemporaryRemoved) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // The screen file in nobody's directory is written by a process of
  // nobody's, which nobody may stop: held at its flush to disk, it is
  // killed when the deadline passes, and its temporary goes with it.
  nobodys_tree tree;
  write_file(tree / "screen.ans", "old");
  give_to_nobody(tree / "screen.ans");
  std::string before = identity(tree / "screen.ans");
  scoped_temp_dir logs;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-t", "1", "-o", "screen.ans"},
                     .wrapper = traced(logs / "strace.log", "fsync",
                                       {"-e", "inject=fsync:delay_exit=8000000:when=1"})});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(teq_lines(run.err), "teq: the run took longer than 1 s\n");
  EXPECT_TRUE(contains(read_file(logs / "strace.log"), "fsync(")) << read_file(logs / "strace.log");
  EXPECT_EQ(identity(tree / "screen.ans"), before);
  EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
}

TEST(Split, TheReadersEndByASignalIsToldAndDumpsNoCore) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody ends root's reading child by a signal of its choice while it
  // reads CONFIG.DAT: the run tells so and fails, whatever the signal; no
  // process of the run dumps core, though this run would allow cores.
  rlimit cores_allowed{RLIM_INFINITY, RLIM_INFINITY}, old{};
  getrlimit(RLIMIT_CORE, &old);
  cores_allowed.rlim_max = old.rlim_max;
  cores_allowed.rlim_cur = old.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &cores_allowed), 0);
  for (int signal_number : {SIGSEGV, SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    nobodys_tree tree;
    write_file(tree / "screen.ans", "old");
    give_to_nobody(tree / "screen.ans");
    std::string before = identity(tree / "screen.ans");
    for (bool check : {false, true}) {
      std::vector<std::string> args = {"--read-only"};
      if (check) {
        args.push_back("--check");
      } else {
        args.insert(args.end(), {"-o", "screen.ans"});
      }
      bool sent = false;
      run_result run = run_with_reader_held(
          tree, args, [&](int, int child) { sent = kill_as_nobody(child, signal_number); });
      EXPECT_TRUE(sent);
      std::string reason = "the reading process ended by signal " + std::to_string(signal_number);
      EXPECT_EQ(run.status, check ? 3 : 1) << run.err;
      EXPECT_EQ(teq_lines(run.err), "teq: " + reason + "\n");
      if (check) {
        EXPECT_EQ(run.out, "TEQ UNKNOWN - " + reason + "\n");
      }
    }
    EXPECT_EQ(identity(tree / "screen.ans"), before);
    EXPECT_EQ(temporaries(tree), std::vector<std::string>{});
    EXPECT_EQ(cores(tree), std::vector<std::string>{});
  }
  setrlimit(RLIMIT_CORE, &old);
}

// The ids and groups a status file of /proc shows, as "Uid: ... Gid: ... Groups: ...".
std::string ids_shown(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string shown;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0) {
      shown += line + "\n";
    }
  }
  return shown;
}

TEST(Split, TheReaderHasOnlyTheUsersIdsAndTheParentNoDataFile) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // While the child reads CONFIG.DAT, its real, effective, saved and file
  // system ids and its groups are nobody's alone, and root's parent holds
  // no file of the tree and has a core limit of 0.
  nobodys_tree tree;
  std::string shown, parent_files, core_limit;
  run_result run =
      run_with_reader_held(tree, {"--read-only", "-o", "screen.ans"}, [&](int parent, int child) {
        shown = ids_shown(child);
        std::ifstream limits("/proc/" + std::to_string(parent) + "/limits");
        for (std::string line; std::getline(limits, line);) {
          if (line.rfind("Max core file size", 0) == 0) core_limit = line;
        }
        fs::path fds = "/proc/" + std::to_string(parent) + "/fd";
        for (const auto& e : fs::directory_iterator(fds)) {
          std::error_code error;
          fs::path to = fs::read_symlink(e.path(), error);
          if (!error && to.string().rfind(fs::canonical(tree).string() + "/", 0) == 0) {
            parent_files += to.string() + "\n";
          }
        }
      });
  EXPECT_EQ(run.status, 0) << run.err;
  std::string uid = std::to_string(nobody_uid()), gid = std::to_string(nobody_gid());
  std::string groups;
  int count = 16;
  std::vector<gid_t> list(16);
  passwd* pw = getpwuid(nobody_uid());
  ASSERT_NE(pw, nullptr);
  ASSERT_GE(getgrouplist(pw->pw_name, nobody_gid(), list.data(), &count), 0);
  std::sort(list.begin(), list.begin() + count);
  for (int i = 0; i < count; ++i) groups += std::to_string(list[size_t(i)]) + " ";
  EXPECT_EQ(shown, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nGid:\t" + gid + "\t" +
                       gid + "\t" + gid + "\t" + gid + "\nGroups:\t" + groups + "\n");
  EXPECT_EQ(parent_files, "");
  // Root's parent may dump no core, whatever the run was allowed.
  std::istringstream words(core_limit.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft + " " + hard, "0 0") << core_limit;
}

TEST(Split, AReaderThatSendsMoreThanTheLimitIsStopped) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // Bytes past 256 MiB through the reader's pipe, such as a reader gone
  // wrong would send: the parent stops the run there, the screen file kept.
  nobodys_tree tree;
  write_file(tree / "screen.ans", "old");
  give_to_nobody(tree / "screen.ans");
  std::string before = identity(tree / "screen.ans");
  size_t sent = 0;
  // The pipe that the parent reads and the child writes, fed by the test.
  auto feed = [&](int parent, int child) {
    std::set<std::string> read_by_parent;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(parent) + "/fd")) {
      std::error_code error;
      std::string to = fs::read_symlink(e.path(), error).string();
      fs::perms mode = fs::symlink_status(e.path(), error).permissions();
      if (!error && to.rfind("pipe:", 0) == 0 &&
          (mode & fs::perms::owner_write) == fs::perms::none) {
        read_by_parent.insert(to);
      }
    }
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
      std::error_code error;
      if (!read_by_parent.count(fs::read_symlink(e.path(), error).string())) continue;
      int pipe = open(e.path().c_str(), O_WRONLY | O_CLOEXEC);
      if (pipe < 0) continue;
      std::string block(1 << 20, 'x');
      for (int i = 0; i < 300; ++i) {
        ssize_t n = send_all(pipe, block);
        sent += size_t(n);
        if (n < ssize_t(block.size())) break;
      }
      close(pipe);
    }
  };
  // Held where the child has just given root up, at its prctl: under
  // strace only that call stops (the parent's own at the start too), so
  // that the parent reads at full speed.
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  run_result run = run_teq(
      tree,
      {.args = {"--read-only", "-o", "screen.ans"},
       .wrapper = traced(log, "prctl", {"--seccomp-bpf", "-e", "inject=prctl:delay_exit=500000"}),
       .meanwhile = [&](int strace_pid) {
         // The writer is forked first: the reader is the parent's second child.
         int parent = 0;
         auto reader_forked = [&] {
           parent = traced_teq(strace_pid);
           std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                                  std::to_string(parent) + "/children");
           int count = 0;
           for (int pid = 0; children >> pid;) ++count;
           return count == 2 && contains(read_file(log), "PR_SET_PDEATHSIG");
         };
         if (!wait_until(reader_forked)) {
           ADD_FAILURE() << "the reader was not held: " << read_file(log);
           return;
         }
         feed(parent, parent > 0 ? traced_teq(parent) : 0);
       }});
  EXPECT_GT(sent, size_t(256) << 20);
  EXPECT_EQ(run.status, 1);
  expect_one_line_naming(teq_lines(run.err), "256 MiB");
  EXPECT_EQ(identity(tree / "screen.ans"), before);
}

// ---- The links a run that is not root's follows -------------------------------

TEST(LinkRules, AUsersRunFollowsItsOwnLinksAndTheDirectoryOwnersAlone) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Run by nobody: in a directory that others may write, a link is followed
  // when it is nobody's or the directory owner's, as protected_symlinks has
  // it; a third user's is not. A loop of links ends as one.
  struct row {
    const char* what;
    mode_t mode;    // of DATA, root's
    uid_t owner;    // of the link DATA/CONTACT.NET
    bool followed;  // the rows of CONTACT.NET are read
  };
  const uid_t third = 1;  // daemon: neither nobody nor root
  for (const row& r :
       {row{"sticky, others may write, nobody's own link", 01777, nobody_uid(), true},
        row{"sticky, others may write, the owner's link", 01777, 0, true},
        row{"the group may write, a third user's link", 0775, third, false},
        row{"others may write, a third user's link", 01777, third, false},
        row{"only root may write, a third user's link", 0755, third, true}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(bbs);
    set_mode(tree, 0755);
    fs::path data = tree / "DATA";
    fs::rename(data / "CONTACT.NET", tree / "contacts");
    give_to_nobody(tree / "contacts");
    fs::create_symlink(tree / "contacts", data / "CONTACT.NET");
    ASSERT_EQ(lchown((data / "CONTACT.NET").c_str(), r.owner, 0), 0);
    set_mode(data, r.mode);
    run_result run = run_teq(tree, {.args = {"--read-only", "--json"}, .as_nobody = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(contains(run.out, "\"system\": 3"), r.followed) << run.out << run.err;
  }
  scoped_temp_dir tree(bbs);
  set_mode(tree, 0755);
  fs::path contacts = tree / "DATA" / "CONTACT.NET";
  fs::remove(contacts);
  fs::create_symlink("CONTACT.NET", contacts);
  run_result loop = run_teq(tree, {.args = {"--read-only", "--json"}, .as_nobody = true});
  EXPECT_FALSE(loop.timed_out);
  EXPECT_EQ(loop.status, 0);
  expect_unread(loop, "CONTACT.NET");
}

}  // namespace

// ---- Who controls a name: the table --------------------------------------

namespace rules {

// B, a second system user with a group of its own, and a group that B
// shares with a third, C, made for a test and removed after it; no user
// that other tests run as joins a group.
struct second_user {
  system_users users{"r", {{"b"}, {"c"}}, {{"g", {"b", "c"}}}};
  bool made = users.made;
  std::string name = users.name("b"), shared_group = users.name("g");
  uid_t uid = users.uid("b");
  gid_t own_group = users.gid("b"), shared = users.gid("g");
};

// What one case starts from: the BBS tree, a scratch directory beside it,
// a root-only file whose bytes must never come out, and the second user.
struct world {
  explicit world(const second_user& b) : b(b) {}
  const second_user& b;
  scoped_temp_dir tree{bbs}, scratch;
  root_only_file secret{"ROOTONLY-SECRET-BYTES\n"};
  void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_symlink(fs::symlink_status(path))) set_mode(path, mode);
  }
  // Gives the whole tree to `uid`:`gid`, directories `mode`.
  void tree_of(uid_t uid, gid_t gid, mode_t mode) {
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0);
      if (e.is_directory()) set_mode(e.path(), mode);
    }
    own(tree, uid, gid, mode);
  }
  // CONTACT.NET root's 0600, with bytes that show whether root read it.
  void root_contacts(const fs::path& file) {
    write_file(file, contact_record({.sysnum = 3, .waiting = 424242421}));
    own(file, 0, 0, 0600);
  }
  void link(const fs::path& to, const fs::path& at, uid_t owner) {
    fs::remove(at);
    fs::create_symlink(to, at);
    ASSERT_EQ(lchown(at.c_str(), owner, 0), 0);
  }
};

struct outcome {
  int status;
  // Whose rights read CONTACT.NET, root's 0600: "root" (it is in the
  // report), a user (unread, "(read as USER)"), "none" (its bytes are not
  // in the report), or "" where not asked.
  std::string reader;
  // The screen file, from the tree, and its owner afterwards; "" where none.
  std::string screen, writer;
  // What the one line on standard error says, where the run refuses.
  std::string refused;
};

struct rules_case {
  const char* what;
  std::function<std::vector<std::string>(world&)> setup;  // the arguments
  outcome expected;
};

std::string name_of(uid_t uid) {
  passwd* pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

void check(const rules_case& c, const second_user& b) {
  SCOPED_TRACE(c.what);
  world w(b);
  std::vector<std::string> args = c.setup(w);
  std::string secret_before = identity(w.secret.path);
  run_result run = run_teq(w.tree, {.args = args});
  const outcome& e = c.expected;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, e.status) << run.out << run.err;
  if (run.status != e.status || !e.refused.empty()) std::cerr << run.err;
  EXPECT_EQ(identity(w.secret.path), secret_before);
  std::string screen = e.screen.empty() ? "" : read_file(w.tree / e.screen);
  for (const std::string* text : {&run.out, &run.err, &screen}) {
    EXPECT_FALSE(contains(*text, "ROOTONLY")) << *text;
  }
  if (!e.refused.empty() && e.status != 0) expect_one_line_naming(run.err, e.refused);
  if (!e.refused.empty() && e.status == 0) {
    EXPECT_TRUE(contains(run.err, e.refused)) << run.err;
  }
  std::string report = run.out + screen;
  if (e.reader == "none") {
    EXPECT_FALSE(contains(report, "424242421")) << report;
  } else if (e.reader == "root") {
    EXPECT_TRUE(contains(report, "424242421")) << report << run.err;
    EXPECT_FALSE(contains(run.err, "(read as")) << run.err;
  } else if (!e.reader.empty()) {
    EXPECT_FALSE(contains(report, "424242421")) << report;
    EXPECT_TRUE(contains(run.err, "CONTACT.NET: permission denied (read as " + e.reader + ")"))
        << run.err;
  }
  if (!e.writer.empty()) {
    struct stat st {};
    ASSERT_EQ(lstat((w.tree / e.screen).c_str(), &st), 0);
    EXPECT_EQ(name_of(st.st_uid), e.writer);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(temporaries(w.tree), std::vector<std::string>{});
  EXPECT_EQ(temporaries(w.scratch), std::vector<std::string>{});
}

}  // namespace rules

TEST(WhoControls, TheTableOfCases) {
  if (std::string why = cannot_run_as_root({"useradd", "groupadd", "gpasswd"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  using namespace rules;
  second_user b;
  ASSERT_TRUE(b.made) << "the second user and the shared group cannot be made";
  const uid_t nb = nobody_uid();
  const gid_t ng = nobody_gid();
  const std::string B = b.name;
  const std::string ro = "--read-only";
  const std::vector<rules_case> cases = {
      // The screen file.
      {"a root 0755 gfiles/ in the user's tree is written as root",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         fs::create_directory(w.tree / "gfiles");
         return std::vector<std::string>{ro, "-o", "gfiles/netqueue.ans"};
       },
       {0, "", "gfiles/netqueue.ans", "root", ""}},
      {"the user's own gfiles/ is written as the user",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {0, "", "DATA/netqueue.ans", "nobody", ""}},
      {"a new name in the user's sticky directory is the user's, made exclusively",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         w.own(w.tree / "DATA", nb, ng, 01777);
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {0, "", "DATA/netqueue.ans", "nobody", ""}},
      {"another user's file in the user's sticky directory: two users",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         w.own(w.tree / "DATA", nb, ng, 01777);
         write_file(w.tree / "DATA" / "netqueue.ans", "B's");
         w.own(w.tree / "DATA" / "netqueue.ans", b.uid, b.own_group, 0644);
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {1, "", "", "", "two users, " + B + " and nobody"}},
      {"the collector's root directory inside the prometheus user's",
       [&](world& w) {
         fs::create_directories(w.tree / "prometheus" / "node-exporter");
         w.own(w.tree / "prometheus", nb, ng, 0755);
         return std::vector<std::string>{ro, "--format=prometheus", "-o",
                                         "prometheus/node-exporter/teq.prom"};
       },
       {0, "", "prometheus/node-exporter/teq.prom", "root", ""}},
      {"the collector's directory with --user: still root's",
       [&](world& w) {
         fs::create_directories(w.tree / "prometheus" / "node-exporter");
         w.own(w.tree / "prometheus", nb, ng, 0755);
         return std::vector<std::string>{ro, "--user=nobody", "--format=prometheus", "-o",
                                         "prometheus/node-exporter/teq.prom"};
       },
       {0, "", "prometheus/node-exporter/teq.prom", "root", ""}},
      // Issue list 1: a root link that the BBS user renames.
      {"root's link to a root file, renamed by the user to the screen file's name",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         w.link(w.secret.path, w.tree / "DATA" / "netqueue.ans", 0);
         set_mode(w.secret.dir, 0755);
         set_mode(w.secret.path, 0644);
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {1, "", "", "", "Permission denied"}},
      {"root's link to a root directory, renamed by the user to gfiles",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         set_mode(w.secret.dir, 0755);
         w.link(w.secret.dir, w.tree / "gfiles", 0);
         return std::vector<std::string>{ro, "-o", "gfiles/netqueue.ans"};
       },
       {1, "", "", "", "Permission denied"}},
      // Issue list 2: a hard link to a root-owned symbolic link.
      {"a hard link to root's symbolic link, in the user's tree",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         fs::path alternative = w.scratch / "alternative";
         fs::create_symlink(w.secret.path, alternative);
         EXPECT_EQ(::link(alternative.c_str(), (w.tree / "DATA" / "netqueue.ans").c_str()), 0);
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {1, "", "", "", "other hard links"}},
      {"a hard link to root's symbolic link, in a sticky directory",
       [&](world& w) {
         fs::path alternative = w.scratch / "alternative";
         fs::create_symlink(w.secret.path, alternative);
         fs::create_directory(w.tree / "tmp");
         set_mode(w.tree / "tmp", 01777);
         EXPECT_EQ(::link(alternative.c_str(), (w.tree / "tmp" / "screen.ans").c_str()), 0);
         return std::vector<std::string>{ro, "-o", "tmp/screen.ans"};
       },
       {1, "", "", "", "other hard links"}},
      {"a hard link to root's file, in a sticky directory",
       [&](world& w) {
         fs::create_directory(w.tree / "tmp");
         set_mode(w.tree / "tmp", 01777);
         EXPECT_EQ(::link(w.secret.path.c_str(), (w.tree / "tmp" / "screen.ans").c_str()), 0);
         return std::vector<std::string>{ro, "-o", "tmp/screen.ans"};
       },
       {1, "", "", "", "it has other hard links"}},
      // Issue list 3: --user=root through the user's link.
      {"--user=root through the user's link to root's contacts",
       [&](world& w) {
         w.root_contacts(w.scratch / "contacts");
         w.link(w.scratch / "contacts", w.tree / "DATA" / "CONTACT.NET", nb);
         return std::vector<std::string>{ro, "--json", "--user=root"};
       },
       {0, "nobody", "", "", ""}},
      {"--user=root in root's tree reads as root",
       [&](world& w) {
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json", "--user=root"};
       },
       {0, "root", "", "", ""}},
      // Issue list 4: a root-owned tree that a group may write.
      {"root:shared 2775: a member renames root's file to CONTACT.NET",
       [&](world& w) {
         w.tree_of(0, b.shared, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json"};
       },
       {1, "", "", "", "may be written by the group " + b.shared_group}},
      {"root:shared 2775 with --user=root: refused all the same",
       [&](world& w) {
         w.tree_of(0, b.shared, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json", "--user=root"};
       },
       {1, "", "", "", "may be written by the group " + b.shared_group}},
      {"root's link in root's tree to a directory a group may write: the run stops",
       [&](world& w) {
         fs::create_directory(w.scratch / "g");
         w.own(w.scratch / "g", 0, b.shared, 02775);
         w.root_contacts(w.scratch / "g" / "contacts");
         w.link(w.scratch / "g" / "contacts", w.tree / "DATA" / "CONTACT.NET", 0);
         return std::vector<std::string>{ro, "--json"};
       },
       {1, "none", "", "", "may be written by the group " + b.shared_group}},
      {"root:shared 2775 with --check",
       [&](world& w) {
         w.tree_of(0, b.shared, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--check"};
       },
       {3, "", "", "", "--user"}},
      {"root:B's own group 2775 is B's",
       [&](world& w) {
         w.tree_of(0, b.own_group, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json"};
       },
       {0, B, "", "", ""}},
      {"B:B 2775 with B's own group is read as B",
       [&](world& w) {
         w.tree_of(b.uid, b.own_group, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json"};
       },
       {0, B, "", "", ""}},
      {"B:shared 2775 needs --user",
       [&](world& w) {
         w.tree_of(b.uid, b.shared, 02775);
         return std::vector<std::string>{ro, "--json"};
       },
       {1, "", "", "", "--user"}},
      {"B:shared 2775 with --user=B",
       [&](world& w) {
         w.tree_of(b.uid, b.shared, 02775);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json", "--user=" + B};
       },
       {0, B, "", "", ""}},
      {"B:shared 2775: the screen file with --user=B is B's",
       [&](world& w) {
         w.tree_of(b.uid, b.shared, 02775);
         return std::vector<std::string>{ro, "--user=" + B, "-o", "DATA/netqueue.ans"};
       },
       {0, "", "DATA/netqueue.ans", B, ""}},
      {"B:shared 2775: the screen file without --user is refused",
       [&](world& w) {
         w.tree_of(b.uid, b.shared, 02775);
         write_file(w.tree / "DATA" / "netqueue.ans", "old");
         return std::vector<std::string>{ro, "-o", "DATA/netqueue.ans"};
       },
       {1, "", "", "", "may be written by the group " + b.shared_group}},
      // Whose rights read the tree.
      {"-C given as the user's link to root's tree",
       [&](world& w) {
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         w.link(w.tree, w.scratch / "bbs", nb);
         return std::vector<std::string>{ro, "--json", "-C", (w.scratch / "bbs").string()};
       },
       {0, "nobody", "", "", ""}},
      {"-C as the user's link to root's tree: the screen file is the user's to write",
       [&](world& w) {
         fs::create_directory(w.tree / "gfiles");
         w.link(w.tree, w.scratch / "bbs", nb);
         return std::vector<std::string>{ro, "-C", (w.scratch / "bbs").string(), "-o",
                                         "gfiles/netqueue.ans"};
       },
       {1, "", "", "", "gfiles/netqueue.ans: cannot be written: Permission denied"}},
      {"-C as the user's link to root's tree, CONFIG.DAT root's 0600",
       [&](world& w) {
         set_mode(w.tree / "CONFIG.DAT", 0600);
         w.link(w.tree, w.scratch / "bbs", nb);
         return std::vector<std::string>{ro, "-C", (w.scratch / "bbs").string()};
       },
       {1, "", "", "", "CONFIG.DAT: permission denied (read as nobody)"}},
      {"-C through the user's link into a tree under a root-only directory",
       [&](world& w) {
         fs::path hidden = w.scratch / "hidden";
         fs::create_directories(hidden / "bbs");
         set_mode(hidden, 0700);
         w.link(hidden / "bbs", w.scratch / "bbs", nb);
         return std::vector<std::string>{ro, "-C", (w.scratch / "bbs").string()};
       },
       {1, "", "", "", "cannot be made the current directory: Permission denied"}},
      {"the data directory a link of the user's into B's tree",
       [&](world& w) {
         w.tree_of(nb, ng, 0755);
         fs::path elsewhere = w.scratch / "b";
         fs::rename(w.tree / "DATA", elsewhere);
         w.link(elsewhere, w.tree / "DATA", nb);
         for (const auto& e : fs::recursive_directory_iterator(elsewhere)) {
           w.own(e.path(), b.uid, b.own_group, 0644);
         }
         w.own(elsewhere, b.uid, b.own_group, 0755);
         return std::vector<std::string>{ro, "--json"};
       },
       {1, "", "", "", "on paths of two users, nobody and " + B}},
      {"a link within the user's own tree is followed",
       [&](world& w) {
         fs::rename(w.tree / "DATA", w.tree / "realdata");
         fs::create_symlink("realdata", w.tree / "DATA");
         w.tree_of(nb, ng, 0755);
         return std::vector<std::string>{ro};
       },
       {0, "", "", "", ""}},
      {"--user names a user who cannot read",
       [&](world& w) {
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json", "--user=nobody"};
       },
       {0, "nobody", "", "", ""}},
      {"--user=nobody in a tree that B owns reads as nobody",
       [&](world& w) {
         w.tree_of(b.uid, b.own_group, 0755);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         w.own(w.tree / "DATA" / "CONTACT.NET", b.uid, b.own_group, 0600);
         return std::vector<std::string>{ro, "--json", "--user=nobody"};
       },
       {0, "", "", "", "CONTACT.NET: permission denied (read as nobody)"}},
      {"after nobody's link to STATUS.DAT, root's CONTACT.NET is read as nobody",
       [&](world& w) {
         // STATUS.DAT is read before CONTACT.NET.
         fs::rename(w.tree / "DATA" / "STATUS.DAT", w.scratch / "status");
         w.link(w.scratch / "status", w.tree / "DATA" / "STATUS.DAT", nb);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json"};
       },
       {0, "nobody", "", "", ""}},
      {"the user's link in root's own directory hands the read to the user",
       [&](world& w) {
         w.root_contacts(w.scratch / "contacts");
         w.link(w.scratch / "contacts", w.tree / "DATA" / "CONTACT.NET", nb);
         return std::vector<std::string>{ro, "--json"};
       },
       {0, "nobody", "", "", ""}},
      // A link of one user's, then another's.
      {"nobody's link, then B's: refused, never read as B",
       [&](world& w) {
         fs::create_directory(w.scratch / "x");
         w.root_contacts(w.scratch / "contacts");
         w.own(w.scratch / "contacts", b.uid, b.own_group, 0600);
         w.link(w.scratch / "contacts", w.scratch / "x" / "c", b.uid);
         w.link(w.scratch / "x" / "c", w.tree / "DATA" / "CONTACT.NET", nb);
         return std::vector<std::string>{ro, "--json"};
       },
       {0, "none", "", "",
        "CONTACT.NET: cannot be opened: on paths of two users, nobody and " + B}},
      {"after a refused path of two users, root still reads root's tree",
       [&](world& w) {
         fs::create_directory(w.scratch / "x");
         // CALLOUT.NET is read before CONTACT.NET.
         fs::rename(w.tree / "DATA" / "CALLOUT.NET", w.scratch / "callout");
         w.link(w.scratch / "callout", w.scratch / "x" / "n", b.uid);
         w.link(w.scratch / "x" / "n", w.tree / "DATA" / "CALLOUT.NET", nb);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         return std::vector<std::string>{ro, "--json"};
       },
       {0, "root", "", "", "CALLOUT.NET: cannot be opened: on paths of two users"}},
      {"reading as nobody, B's file in nobody's directory is refused",
       [&](world& w) {
         w.own(w.tree / "DATA", nb, ng, 0755);
         w.root_contacts(w.tree / "DATA" / "CONTACT.NET");
         w.own(w.tree / "DATA" / "CONTACT.NET", b.uid, b.own_group, 0644);
         return std::vector<std::string>{ro, "--json"};
       },
       {0, "none", "", "", "on paths of two users, nobody and " + B}},
  };
  for (const rules_case& c : cases) check(c, b);
}

TEST(WhoControls, FortyLinksAreFollowedAndTheFortyFirstIsALoop) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Root's links in root's tree: CONTACT.NET, then links/2 ... links/N, then
  // the file.
  for (int n : {40, 41}) {
    SCOPED_TRACE(std::to_string(n) + " links");
    scoped_temp_dir tree(bbs);
    fs::create_directory(tree / "links");
    fs::rename(tree / "DATA" / "CONTACT.NET", tree / "contacts");
    fs::create_symlink(n == 1 ? "../contacts" : "../links/2", tree / "DATA" / "CONTACT.NET");
    for (int i = 2; i <= n; ++i) {
      fs::create_symlink(i == n ? "../contacts" : std::to_string(i + 1),
                         tree / "links" / std::to_string(i));
    }
    run_result run = run_teq(tree, {.args = {"--read-only", "--json"}});
    EXPECT_EQ(run.status, 0) << run.err;
    if (n == 40) {
      EXPECT_TRUE(contains(run.out, "\"complete\": true")) << run.out << run.err;
    } else {
      expect_unread(run, "CONTACT.NET");
      expect_one_line_naming(run.err, "Too many levels of symbolic links");
    }
  }
}

TEST(WhoControls, TheReadingProcessHoldsNothingOfRootsOutsideTheTree) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // Held while it reads CONFIG.DAT, the process that reads nobody's tree
  // holds no descriptor of a file or directory outside it: not the screen
  // file's directory, which is root's.
  nobodys_tree tree;
  scoped_temp_dir out;
  std::vector<std::string> outside;
  bool held = false;
  run_result run = run_with_reader_held(
      tree, {"--read-only", "-o", (out / "screen.ans").string()}, [&](int, int child) {
        held = child > 0;
        if (child <= 0) return;
        fs::path fds = "/proc/" + std::to_string(child) + "/fd";
        std::error_code error;
        for (const auto& e : fs::directory_iterator(fds, error)) {
          int fd = std::atoi(e.path().filename().c_str());
          std::string to = fs::read_symlink(e.path(), error).string();
          if (fd <= 2 || to.rfind(tree.string(), 0) == 0 || to.find(':') != std::string::npos) {
            continue;  // the standard handles, the tree, pipes and the like
          }
          outside.push_back(std::to_string(fd) + " -> " + to);
        }
      });
  EXPECT_TRUE(held);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(outside, std::vector<std::string>{});
  EXPECT_EQ(read_file(out / "screen.ans"), bbs_screen);
}

TEST(WhoControls, AnAbsoluteLinkIsResolvedFromTheRoot) {
  if (std::string why = cannot_run_as_root({"unshare", "mount"}); !why.empty()) GTEST_SKIP() << why;
  // In a private mount namespace, /srv is a scratch directory of the
  // test's: CONTACT.NET, root's link to /srv/contacts, names the file
  // there, not srv/contacts beside the link.
  scoped_temp_dir tree(bbs), top;
  write_file(top / "contacts", contact_record({.sysnum = 3, .waiting = 31337}));
  fs::create_directory(tree / "DATA" / "srv");
  write_file(tree / "DATA" / "srv" / "contacts", contact_record({.sysnum = 3, .waiting = 777777}));
  fs::remove(tree / "DATA" / "CONTACT.NET");
  fs::create_symlink("/srv/contacts", tree / "DATA" / "CONTACT.NET");
  run_result run =
      run_teq(tree, {.args = {"--read-only", "--json"},
                     .env = {"TOP=" + top.string()},
                     .wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                                 "-c", "mount --bind \"$TOP\" /srv && exec \"$0\" \"$@\""}});
  if (run.status == 1 && run.err.empty()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "31337")) << run.out << run.err;
  EXPECT_FALSE(contains(run.out, "777777")) << run.out;
}

TEST(WhoControls, ANewNameInASharedDirectoryIsNeverRenamedOnto) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // -o names a file not yet in a directory anyone may write. While the
  // run is held at its first read, nobody makes that name: root's run
  // then fails, and nobody's file stays as it was.
  scoped_temp_dir tree(bbs);
  shared_dir shared;
  fs::path file = shared / "teq.prom";
  std::string before;
  run_result run = run_with_reader_held(
      tree, {"--read-only", "--format=prometheus", "-o", file.string()}, [&](int, int) {
        write_file(file, "nobody's own\n");
        give_to_nobody(file);
        age(file);
        before = identity(file);
      });
  EXPECT_EQ(run.status, 1) << run.err;
  expect_one_line_naming(run.err, "File exists");
  EXPECT_EQ(identity(file), before);
  EXPECT_EQ(temporaries(shared), std::vector<std::string>{});
}

TEST(WhoControls, ASignalRemovesANewNameItsWriterMadeExclusively) {
  if (std::string why = cannot_run_as_root({"strace"}); !why.empty()) GTEST_SKIP() << why;
  // nobody's sticky directory: the new screen file is made there by a
  // process of nobody's, exclusively, at its own name. Signalled while
  // that process is held at its fsync, the run leaves no file behind.
  nobodys_tree tree;
  set_mode(tree / "DATA", 01777);
  fs::path file = tree / "DATA" / "netqueue.ans";
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  bool seen = false;
  run_result run =
      run_teq(tree, {.args = {"--read-only", "-o", "DATA/netqueue.ans"},
                     .wrapper = traced(log, "fsync", {"-e", "inject=fsync:delay_exit=1000000"}),
                     .meanwhile = [&](int strace_pid) {
                       seen = wait_until([&] { return fs::exists(fs::symlink_status(file)); });
                       if (int teq = traced_teq(strace_pid); teq > 0) kill(teq, SIGTERM);
                     }});
  EXPECT_TRUE(seen) << read_file(log);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}
