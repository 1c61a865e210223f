// Who controls a name and whose ids a root run takes, end to end: root runs
// the built teq against trees that nobody, a uid with no password entry,
// or a user the test makes owns. What could not be read counts as several
// users; a user without a password entry reads with nogroup and no groups;
// root's group is root's only while no other user has it; a FUSE file
// system is its daemon's user's, and root's process never enters one. The
// identity layer itself refuses scopes nested for another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "bbsgen.h"
#include "platform/rights-posix.h"
#include "runner.h"
#include "system_users.h"

namespace {

// A uid that no password entry names, different for each run.
uid_t unlisted_uid(int which) {
  for (uid_t uid = uid_t(47000 + 10 * (getpid() % 400) + which);; uid += 4000) {
    if (getpwuid(uid) == nullptr) return uid;
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Standard error is one line from TEQ that names `what`.
void expect_one_line_naming(const std::string& err, const std::string& what) {
  EXPECT_EQ(err.rfind("teq: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(contains(err, what)) << "names no " << what << ": " << err;
}

void set_mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

int run_shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The bytes, inode and last-write time of a file that a run must leave
// alone.
std::string identity(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "<none>";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + read_file(path);
}

// CONTACT.NET's record with a count of waiting packets that shows whether
// the file was read.
const std::string secret_count = "424242421";
std::string secret_contacts() { return contact_record({.sysnum = 3, .waiting = 424242421}); }

// ---- The processes a run leaves ------------------------------------------

// The processes whose environment holds `mark`, with their status lines.
std::vector<std::string> marked_processes(const std::string& mark) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc", error)) {
    std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(e.path() / "environ");
    std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (!contains(all, mark)) continue;
    std::ifstream status(e.path() / "status");
    std::string shown = pid;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0 || line.rfind("State:", 0) == 0 ||
          line.rfind("Uid:", 0) == 0) {
        shown += " " + line;
      }
    }
    found.push_back(shown);
  }
  return found;
}

// Those of `processes` with root's ids, real, effective or saved.
std::vector<std::string> roots(const std::vector<std::string>& processes) {
  std::vector<std::string> found;
  for (const std::string& p : processes) {
    std::istringstream ids(p.substr(p.find("Uid:") + 4));
    int real = -1, effective = -1, saved = -1;
    ids >> real >> effective >> saved;
    if (real == 0 || effective == 0 || saved == 0) found.push_back(p);
  }
  return found;
}

// Every process below `pid`, itself first.
std::vector<int> process_tree(int pid) {
  std::vector<int> all = {pid};
  for (size_t i = 0; i < all.size(); ++i) {
    for (int child : children_of(all[i])) all.push_back(child);
  }
  return all;
}

// A /proc status line of `pid` that begins with `key`, without the key.
std::string status_line(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    size_t start = value.find_first_not_of(" \t");
    return start == std::string::npos ? "" : value.substr(start);
  }
  return "<none>";
}

// Runs teq under strace, held for a second at the first `call` (on `path`
// alone, where one is given); `held` is called then with every process of
// the run.
run_result run_held_at(const fs::path& tree, const std::vector<std::string>& args,
                       const std::string& call, const fs::path& path,
                       const std::function<void(const std::vector<int>&)>& held) {
  scoped_temp_dir logs;
  fs::path log = logs / "strace.log";
  return run_teq(
      tree, {.args = args, .wrapper = held_at(call, 1, log, path), .meanwhile = [&](int strace) {
               if (!wait_until([&] { return contains(read_file(log), "DELAYED"); })) {
                 ADD_FAILURE() << "not held at " << call << ": " << read_file(log);
                 return;
               }
               held(process_tree(strace));
             }});
}

// ---- Fail closed: an ACL that does not fit, or cannot be read ---------------

TEST(RootRules, AnAclLargerThanTheFirstBufferIsReadWhole) {
  if (std::string why = cannot_run_as_root({"/usr/bin/setfacl"}); !why.empty()) GTEST_SKIP() << why;
  // Root's gfiles/ whose ACL lets nobody write, besides entries that let
  // others read: root's link to a root-only file, renamed there by nobody,
  // is nobody's to follow, and the screen file is refused, with 2 other
  // entries as with 70 (more than a first read's buffer holds).
  for (int others : {2, 70}) {
    SCOPED_TRACE(std::to_string(others) + " other named entries");
    scoped_temp_dir tree(full_bbs()), hidden;
    set_mode(hidden, 0700);
    write_file(hidden / "secret", "ROOTONLY\n");
    std::string before = identity(hidden / "secret");
    fs::create_directory(tree / "gfiles");
    std::string acl = "u:nobody:rwx";
    for (int i = 1; i <= others; ++i) acl += ",u:" + std::to_string(70000 + i) + ":r-x";
    ASSERT_EQ(run_shell("setfacl -m " + acl + " '" + (tree / "gfiles").string() + "'"), 0);
    fs::create_symlink(hidden / "secret", tree / "gfiles" / "netqueue.ans");
    run_result run = run_teq(tree, {.args = {"--read-only", "-o", "gfiles/netqueue.ans"}});
    EXPECT_EQ(run.status, 1) << run.err;
    expect_one_line_naming(run.err, "gfiles/netqueue.ans: cannot be written: Permission denied");
    EXPECT_EQ(identity(hidden / "secret"), before);
  }
}

TEST(RootRules, AnAclThatCannotBeReadCountsAsSeveralUsers) {
  if (std::string why = cannot_run_as_root({"/usr/bin/setfacl", "/usr/bin/strace"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Every read of an ACL fails as one that grows past its bound would.
  // Root's DATA/ whose mode lets the ACL's named entries write: refused,
  // with the directory, what could not be read, and --user named; --user
  // reads it; a DATA/ whose group bits let no named entry write is judged
  // by its mode, and read.
  struct row {
    const char* what;
    const char* acl;  // setfacl -m on DATA/, or ""
    std::vector<std::string> args;
    int status;
  };
  for (const row& r : {
           row{"a mask that lets a named user write", "u:nobody:rwx", {"--json"}, 1},
           row{"with --user", "u:nobody:rwx", {"--json", "--user=nobody"}, 0},
           row{"a mask that lets no one write", "", {"--json"}, 0},
       }) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(full_bbs()), logs;
    fs::path data = tree / "DATA";
    chown_tree(data, 0, 0);
    set_mode(data, 0755);
    if (*r.acl != '\0') {
      ASSERT_EQ(run_shell(std::string("setfacl -m ") + r.acl + " '" + data.string() + "'"), 0);
    }
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), "--read-only");
    run_result run =
        run_teq(tree, {.args = args,
                       .wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", (logs / "log").string(),
                                   "-e", "trace=getxattr", "-e", "inject=getxattr:error=ERANGE"}});
    EXPECT_EQ(run.status, r.status) << run.err;
    if (r.status == 0) {
      EXPECT_TRUE(contains(run.out, "\"complete\": true")) << run.out << run.err;
      continue;
    }
    expect_one_line_naming(run.err, fs::canonical(data).string() +
                                        ": its access ACL (Numerical result out of range) could "
                                        "not be read, so several users may write it");
    EXPECT_TRUE(contains(run.err, "--user")) << run.err;
  }
}

// ---- A uid with no password entry; root's group ------------------------------

TEST(RootRules, AUidWithoutAnEntryHoldsNogroupAndNoGroups) {
  if (std::string why = cannot_run_as_root({"/usr/bin/strace"}); !why.empty()) GTEST_SKIP() << why;
  // chown -R UID tree, its group left root's: the reading process and the
  // screen file's writer have UID, nogroup and no supplementary groups, so
  // a root:root 0640 file behind UID's link is not read, and the screen
  // file is of nogroup.
  const uid_t owner = unlisted_uid(1);
  scoped_temp_dir tree(full_bbs()), hidden;
  write_file(hidden / "contacts", secret_contacts());
  set_mode(hidden / "contacts", 0640);
  fs::remove(tree / "DATA" / "CONTACT.NET");
  fs::create_symlink(hidden / "contacts", tree / "DATA" / "CONTACT.NET");
  chown_tree(tree, owner, 0);
  const std::vector<std::string> args = {"--read-only", "--json", "-o", "DATA/screen.json"};
  struct seen {
    std::string gid, groups;
  };
  auto ids_of_owners = [&](const std::vector<int>& processes, std::vector<seen>& into) {
    for (int pid : processes) {
      if (status_line(pid, "Uid:").rfind(std::to_string(owner), 0) != 0) continue;
      into.push_back({status_line(pid, "Gid:"), status_line(pid, "Groups:")});
    }
  };
  std::vector<seen> reader, writer;
  fs::path config = fs::canonical(tree / "CONFIG.DAT");
  run_result run = run_held_at(tree, args, "read", config,
                               [&](const std::vector<int>& all) { ids_of_owners(all, reader); });
  EXPECT_EQ(run.status, 0) << run.err;
  run = run_held_at(tree, args, "fsync", "",
                    [&](const std::vector<int>& all) { ids_of_owners(all, writer); });
  EXPECT_EQ(run.status, 0) << run.err;
  for (auto* processes : {&reader, &writer}) {
    ASSERT_FALSE(processes->empty()) << "no process of " << owner << " was seen";
    for (const seen& s : *processes) {
      EXPECT_EQ(s.gid, "65534\t65534\t65534\t65534");
      EXPECT_EQ(s.groups, "");
    }
  }
  std::string screen = read_file(tree / "DATA" / "screen.json");
  EXPECT_FALSE(contains(screen, secret_count)) << screen;
  EXPECT_TRUE(
      contains(run.err, "CONTACT.NET: permission denied (read as " + std::to_string(owner) + ")"))
      << run.err;
  struct stat st {};
  ASSERT_EQ(stat((tree / "DATA" / "screen.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, no_group);
}

TEST(RootRules, RootsGroupIsRootsOnlyWhileNoOtherUserHasIt) {
  if (std::string why = cannot_run_as_root({"/usr/sbin/useradd", "/usr/sbin/userdel"});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // A root:root 0775 tree, a root 0600 CONTACT.NET in it: read as root while
  // root's group is root's alone; once a user has it as its primary group,
  // that user may have renamed the file there, and reads it.
  // Another suite's run of this test gives root's group to a user of its
  // own meanwhile: one at a time.
  host_lock alone_with_roots_group("roots-group");
  auto run_in_roots_tree = [] {
    scoped_temp_dir tree(full_bbs());
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      if (e.is_directory()) set_mode(e.path(), 0775);
    }
    set_mode(tree, 0775);
    write_file(tree / "DATA" / "CONTACT.NET", secret_contacts());
    set_mode(tree / "DATA" / "CONTACT.NET", 0600);
    return run_teq(tree, {.args = {"--read-only", "--json"}});
  };
  run_result alone = run_in_roots_tree();
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(contains(alone.out, secret_count)) << alone.out << alone.err;
  system_users member("r", {{"z", "0"}});
  ASSERT_TRUE(member.made) << "a user of root's group cannot be made";
  run_result shared = run_in_roots_tree();
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_FALSE(contains(shared.out, secret_count)) << shared.out;
  EXPECT_TRUE(
      contains(shared.err, "CONTACT.NET: permission denied (read as " + member.name("z") + ")"))
      << shared.err;
}

// ---- A FUSE file system that a user serves ----------------------------------

TEST(RootRules, RootsProcessNeverEntersAFileSystemAUserServes) {
  if (std::string why = cannot_run_as_root({"/usr/bin/unshare", "/usr/bin/python3"});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // In a private mount namespace, a FUSE file system mounted for a user,
  // with allow_other, whose daemon answers INIT and nothing after. The run
  // ends within its -t of 3 s, and no process of root's is left behind,
  // whether the mount is on -o's way, or the data's in the user's tree or
  // in root's.
  const uid_t stranger = unlisted_uid(2);
  const std::string deadline = "the run took longer than 3 s";
  struct row {
    const char* what;
    bool nobodys_tree;
    const char* mounted;  // in the tree
    uid_t server;         // 0: nobody
    std::vector<std::string> args;
    // What the one line on standard error says: either of these.
    std::vector<std::string> said;
  };
  for (const row& r : {
           // Refused where root's process finds the screen file; the run's
           // deadline where a writer of nobody's walks on into the mount.
           row{"-o in the user's FUSE gfiles/",
               true,
               "gfiles",
               0,
               {"-o", "gfiles/netqueue.ans"},
               {"gfiles/netqueue.ans: on a file system that nobody serves", deadline}},
           row{"the user's FUSE DATA/ in the user's tree", true, "DATA", 0, {}, {deadline}},
           row{"the user's FUSE DATA/ in root's tree", false, "DATA", 0, {}, {deadline}},
           // Refused by the walk; while the message's host path is looked
           // up again by name, that look, as nobody, waits for the deadline.
           row{"another user's FUSE DATA/ in the user's tree",
               true,
               "DATA",
               stranger,
               {},
               {"on paths of two users, nobody and " + std::to_string(stranger), deadline}},
       }) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir tree(full_bbs()), scratch;
    fs::create_directories(tree / r.mounted);
    if (r.nobodys_tree) chown_tree(tree, uid_t(nobody().first), gid_t(nobody().second));
    uid_t server = r.server != 0 ? r.server : uid_t(nobody().first);
    fs::path pid_file = scratch / "daemon.pid";
    const std::string mark = "TEQ_RULES_RUN=" + scratch.filename().string();
    std::vector<std::string> args = {"--read-only", "-t", "3"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto began = std::chrono::steady_clock::now();
    run_result run = run_teq(
        tree, {.args = args,
               .env = {mark},
               .wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/usr/bin/python3",
                           FUSE_DAEMON, (tree / r.mounted).string(), std::to_string(server),
                           std::to_string(server), pid_file.string()}});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::vector<std::string> left = marked_processes(mark);
    std::ifstream pid_text(pid_file);
    int daemon = 0;
    pid_text >> daemon;
    if (daemon > 0) kill(daemon, SIGKILL);
    if ((run.status == 77 && contains(run.err, "no FUSE here")) ||
        run.err.rfind("unshare: ", 0) == 0) {
      GTEST_SKIP() << run.err;
    }
    EXPECT_FALSE(run.timed_out);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("teq: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(std::any_of(r.said.begin(), r.said.end(), [&](const std::string& s) {
      return contains(run.err, s);
    })) << run.err;
    EXPECT_EQ(roots(left), std::vector<std::string>{});
  }
}

// ---- Scopes of another user's rights ----------------------------------------

TEST(RootRules, ScopesOfRightsDoNotNestForAnotherUser) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // Each in a process of its own, which rights_start() makes root's run.
  const uid_t first = uid_t(nobody().first), second = unlisted_uid(3);
  // A second user's scope inside the first's: its end would give back
  // root's rights, not the first user's.
  EXPECT_EXIT(
      {
        rights_start();
        acting_as as_first(first);
        acting_as as_second(second);
        _exit(0);
      },
      testing::ExitedWithCode(1),
      "^teq: the rights of " + std::to_string(second) +
          " cannot be taken: the process acts as nobody for a scope\n$");
  // Giving root up for good inside a scope, whose end would take it back.
  EXPECT_EXIT(
      {
        rights_start();
        acting_as as_first(first);
        become_for_good(second);
        _exit(0);
      },
      testing::ExitedWithCode(1),
      "^teq: the rights of " + std::to_string(second) +
          " cannot be taken: root's are given up for good while the process acts as nobody for a "
          "scope\n$");
  // The same user again, or root, inside a scope: nothing changes, and the
  // outer scope's end gives root back.
  EXPECT_EXIT(
      {
        rights_start();
        bool kept = true;
        {
          acting_as as_first(first);
          {
            acting_as again(first);
            acting_as as_root(0);
            kept = geteuid() == first;
          }
          kept = kept && geteuid() == first;
        }
        _exit(kept && geteuid() == 0 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
