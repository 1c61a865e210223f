// What a run by root says when it refuses: the refusal of a name that a
// group shares names the user who would do, and a screen file that could
// not be written says whose rights wrote it, as the read lines say whose
// read. Users and a group made for the test carry its pid.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner.h"
#include "system_users.h"

namespace {

// The tree's owner and a second member of a group they share.
struct shared_tree_users : system_users {
  shared_tree_users() : system_users("m", {{"o"}, {"m"}}, {{"g", {"o", "m"}}}) {}
};

const std::string bbs = R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
index DATA/BBSDATA.IND 3
text DATA/CALLOUT.NET "@3"
contact DATA/CONTACT.NET sysnum=3 waiting=10
)";

// Gives the whole tree below `dir`, and `dir`, to `user`:`group`.
void give_tree(const fs::path& dir, uid_t user, gid_t group, mode_t dir_mode) {
  ASSERT_EQ(chown(dir.c_str(), user, group), 0);
  ASSERT_EQ(chmod(dir.c_str(), dir_mode), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(chown(e.path().c_str(), user, group), 0);
    if (e.is_directory()) {
      ASSERT_EQ(chmod(e.path().c_str(), dir_mode), 0);
    }
  }
}

TEST(RootMessages, ARefusedSharedTreeNamesItsOwnerAsTheUser) {
  if (geteuid() != 0 || windows_build()) GTEST_SKIP() << "needs root";
  shared_tree_users users;
  if (!users.made) GTEST_SKIP() << "needs useradd, groupadd and gpasswd";
  const std::string owner_name = users.name("o");
  const std::string refusal = "may be written by the group " + users.name("g") +
                              ", of several users; name the user to read as with --user";
  struct row {
    const char* what;
    uid_t owner;
    std::string after;  // what the line says after the refusal
  };
  for (const row& r : {
           row{"the owner has an account", users.uid("o"),
               " (the directory's owner is " + owner_name + ": --user=" + owner_name + ")"},
           row{"root's directory", 0, ""},
           row{"an owner without an account", 60999, ""},
       }) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir dir(bbs);
    give_tree(dir, r.owner, users.gid("g"), 02775);
    run_result run = run_teq(dir, {.args = {"--read-only", "--format=list"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "teq: " + (dir / "CONFIG.DAT").string() + ": not read: " + dir.string() +
                           " " + refusal + r.after + "\n");
    // The suggestion works: that user's rights read the tree.
    if (!r.after.empty()) {
      run = run_teq(dir, {.args = {"--read-only", "--format=list", "--user=" + owner_name}});
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
}

TEST(RootMessages, AScreenFileThatCannotBeWrittenSaysWhoseRightsWrote) {
  if (geteuid() != 0 || windows_build()) GTEST_SKIP() << "needs root";
  shared_tree_users users;
  if (!users.made) GTEST_SKIP() << "needs useradd, groupadd and gpasswd";
  // The BBS user's tree, whose callers' directory that user may not write.
  scoped_temp_dir dir(bbs + "mkdir gfiles\n");
  give_tree(dir, users.uid("o"), users.uid("o"), 0755);
  ASSERT_EQ(chmod((dir / "gfiles").c_str(), 0555), 0);
  run_result run = run_teq(dir, {.args = {"--read-only", "-o", "gfiles/x.ans"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "teq: gfiles/x.ans: cannot be written: Permission denied (written as " +
                         users.name("o") + ")\n");
  EXPECT_FALSE(fs::exists(dir / "gfiles" / "x.ans"));
}

}  // namespace
