// Who controls a name, end to end: root runs the built teq against trees
// of root's with the ACLs the tests set. What could not be read counts as
// several users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "bbsgen.h"
#include "runner.h"

namespace {

bool have_tool(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Why a root run cannot be tried here, or "": it needs root, the user
// nobody, a POSIX build, and the tools named (full paths).
std::string cannot_try(const std::vector<std::string>& tools = {}) {
  if (windows_build()) return "owners, modes and mounts are POSIX's";
  if (geteuid() != 0) return "needs root: root's run is the one tried";
  if (nobody().first < 0) return "needs a user nobody";
  for (const std::string& tool : tools) {
    if (!have_tool(tool)) return "needs " + tool;
  }
  return "";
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

// Gives `path`, and everything below it, to `uid`:`gid`; links themselves.
void give(const fs::path& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& e : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
  }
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

// ---- Fail closed: an ACL that does not fit, or cannot be read ---------------

TEST(RootRules, AnAclLargerThanTheFirstBufferIsReadWhole) {
  if (std::string why = cannot_try({"/usr/bin/setfacl"}); !why.empty()) GTEST_SKIP() << why;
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
  if (std::string why = cannot_try({"/usr/bin/setfacl", "/usr/bin/strace"}); !why.empty()) {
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
    give(data, 0, 0);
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

}  // namespace
