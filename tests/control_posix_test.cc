// Who controls a name, as a run started by root judges it: the table of a
// directory's owner, group, mode and ACL, the entry, and the groups'
// members, against who may replace the entry.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/control-posix.h"
#include "scratch.h"

namespace {

// Feeds made-up directory facts to who_controls and compares its verdict, turned into a string by
// text(), with the one each table row expects. The ids below are plain numbers shared by those
// tables, so no such accounts need exist. acl() builds entry lists for the tables; acl_bytes()
// turns such a list into attribute bytes, which one test decodes and another sets on a scratch
// directory before gather_control collects the facts from it. Links and FUSE mounts have tests of
// their own, which need no directory.
constexpr uid_t bbs = 1000, other = 1001;
constexpr gid_t bbs_own = 1000;     // a user-private group: bbs alone
constexpr gid_t shared = 1100;      // bbs and other
constexpr gid_t others_own = 1200;  // other alone
constexpr gid_t staff = 50;         // no members
// Must stay out of `groups`: its row expects the verdict "unread", which a listed group, even one
// with no members, would not give.
constexpr gid_t unknown = 4242;     // members not looked up

// Root's group has no member but root, as on most systems.
const std::vector<group_members> groups = {
    {bbs_own, {bbs}}, {shared, {bbs, other}}, {others_own, {other}}, {staff, {}}, {0, {}}};

// Replacing an entry takes both write (2) and search (1) on the directory, so 07 grants it and 05
// does not.
const uint16_t rwx = 07, r_x = 05;

// An access ACL: the owner's rwx, `named` entries, the owning group's
// `group_perm`, the mask and others' r-x.
std::vector<acl_entry> acl(const std::vector<acl_entry>& named, uint16_t group_perm,
                           uint16_t mask) {
  // Linux accepts an ACL only in the order owner, named users, owning group, named groups, mask,
  // others. The list set on a real directory names users alone and so keeps that order; a named
  // group passed here lands before the owning group, which suits only the tables.
  std::vector<acl_entry> entries = {{acl_user_obj, rwx, 0}};
  entries.insert(entries.end(), named.begin(), named.end());
  entries.push_back({acl_group_obj, group_perm, 0});
  entries.push_back({acl_mask, mask, 0});
  entries.push_back({acl_other, r_x, 0});
  return entries;
}

// An ACL as its extended attribute holds it: version 2, then each entry's
// tag, perm and id, little-endian.
std::string acl_bytes(const std::vector<acl_entry>& entries) {
  // The length is given because the zero bytes would otherwise end the literal after its first
  // byte.
  std::string bytes("\x02\x00\x00\x00", 4);
  for (const acl_entry& e : entries) {
    // Two bytes each, low byte first: perm 7 becomes 07 00. Values must fit 16 bits.
    for (uint32_t v : {uint32_t(e.tag), uint32_t(e.perm)}) bytes += {char(v & 0xff), char(v >> 8)};
    // Four bytes, low byte first: id 0x12345 becomes 45 23 01 00. An entry is thus 8 bytes and a
    // whole ACL 4 + 8 * entries.
    for (int shift = 0; shift < 32; shift += 8) bytes += char((e.id >> shift) & 0xff);
  }
  return bytes;
}

// One string carries the kind and the ids that matter to it, so a single comparison checks both
// and a failure is readable. The order of two users counts: "users 1001 and 1000" is not "users
// 1000 and 1001".
std::string text(const name_control& c) {
  switch (c.kind) {
    case control_kind::root: return "root";
    case control_kind::user: return "user " + std::to_string(c.user);
    case control_kind::two_users:
      return "users " + std::to_string(c.user) + " and " + std::to_string(c.other);
    case control_kind::group: return "group " + std::to_string(c.group);
    case control_kind::everyone: return "everyone";
    case control_kind::unread: return "unread: " + c.unread;
  }
  // Reached only by a kind with no case above; no row expects "?", so such a verdict fails its
  // test.
  return "?";
}

TEST(NameControl, WhoMayReplaceAnEntry) {
  struct row {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // Empty where the mode alone decides. Otherwise the mode's group bits repeat the mask, as the
    // kernel keeps them, and the mask limits named entries and the owning group: rwx within r-x
    // leaves r-x, so the group cannot write.
    std::vector<acl_entry> acl;
    // The entry's owner matters only under the sticky bit: bbs's entry in root's 0755 directory is
    // still root's to replace, but in a 01777 one it is bbs's.
    entry_facts entry;
    std::string controls;
  };
  const entry_facts none{}, of_root{true, 0}, of_bbs{true, bbs}, of_other{true, other};
  auto user = [](uid_t u) { return "user " + std::to_string(u); };
  auto group = [](gid_t g) { return "group " + std::to_string(g); };
  for (const row& r : std::vector<row>{
           {"root's 0755", 0, 0, 0755, {}, of_bbs, "root"},
           {"root's group may write: root's", 0, 0, 0775, {}, of_root, "root"},
           {"root:staff 2775, a group of no one", 0, staff, 02775, {}, none, "root"},
           {"the BBS user's 0755", bbs, bbs_own, 0755, {}, of_root, user(bbs)},
           {"bbs:bbs 2775, a user-private group", bbs, bbs_own, 02775, {}, of_root, user(bbs)},
           {"bbs:shared 2775", bbs, shared, 02775, {}, of_bbs, group(shared)},
           {"root:bbs 2775, bbs's own group", 0, bbs_own, 02775, {}, of_root, user(bbs)},
           {"root:shared 2775", 0, shared, 02775, {}, of_root, group(shared)},
           {"bbs's, the group of other alone",
            bbs,
            others_own,
            0775,
            {},
            none,
            "users 1000 and 1001"},
           {"a group whose members are not known",
            0,
            unknown,
            0775,
            {},
            none,
            "unread: the members of the group 4242"},
           {"others may write", 0, 0, 0757, {}, of_root, "everyone"},
           {"others may write and search", 0, 0, 0753, {}, of_root, "everyone"},
           {"others may write, not search", 0, 0, 0756, {}, of_root, "root"},
           {"the group may write, not search", 0, shared, 0765, {}, of_root, "root"},
           {"/tmp, an entry of bbs's", 0, 0, 01777, {}, of_bbs, user(bbs)},
           {"/tmp, an entry of root's", 0, 0, 01777, {}, of_root, "root"},
           {"/tmp, no entry yet", 0, 0, 01777, {}, none, "everyone"},
           {"bbs's 1777, an entry of other's",
            bbs,
            bbs_own,
            01777,
            {},
            of_other,
            "users 1001 and 1000"},
           {"bbs's 1777, an entry of bbs's", bbs, bbs_own, 01777, {}, of_bbs, user(bbs)},
           {"bbs's 1775, shared, no entry yet", bbs, shared, 01775, {}, none, group(shared)},
           {"an ACL names other", 0, 0, 0775, acl({{acl_user, rwx, other}}, r_x, rwx), of_root,
            user(other)},
           {"an ACL names other, the mask takes the write", 0, 0, 0755,
            acl({{acl_user, rwx, other}}, r_x, r_x), of_root, "root"},
           {"an ACL's own group within the mask", 0, shared, 0755, acl({}, rwx, r_x), of_root,
            "root"},
           {"an ACL names the shared group", 0, 0, 0775, acl({{acl_group, rwx, shared}}, r_x, rwx),
            of_root, group(shared)},
           {"bbs's, an ACL names other", bbs, bbs_own, 0775,
            acl({{acl_user, rwx, other}}, r_x, rwx), of_bbs, "users 1000 and 1001"},
       }) {
    SCOPED_TRACE(r.what);
    // The two empty strings say that the ACL and the members were both read without error.
    directory_facts dir{r.uid, r.gid, r.mode, r.acl, groups, "", ""};
    EXPECT_EQ(text(who_controls(dir, r.entry)), r.controls);
    // Asked with no entry, whatever the row's own entry is. Root's entry in /tmp gives "root"
    // above, yet the directory is not root's alone: a new name there is open to everyone, so false
    // is expected.
    EXPECT_EQ(roots_directory(dir),
              text(who_controls(dir, none)) == "root" && (r.mode & S_ISVTX) == 0);
  }
}

TEST(NameControl, WhatCouldNotBeReadCountsAsSeveralUsers) {
  // An ACL not read leaves the mode, whose group bits are the ACL's mask:
  // where they let the group class write, any named entry might; root's
  // group counts as root only while no other user has it.
  struct row {
    const char* what;
    gid_t gid;
    mode_t mode;
    // Each row brings its own list, since who else is in root's group is what varies here.
    std::vector<group_members> groups;
    // Text here means the read failed, and it comes back in parentheses in the verdict; empty
    // means no failure. `members_unread` works the same way.
    const char* acl_unread;
    const char* members_unread;
    entry_facts entry;
    std::string controls;
  };
  const entry_facts none{}, of_bbs{true, bbs};
  // A group listed with no members is known to be empty; an empty list, as in the last two rows,
  // says nothing of the group.
  const std::vector<group_members> root_alone = {{0, {}}}, with_bbs = {{0, {bbs}}};
  for (const row& r : std::vector<row>{
           {"the ACL not read, the mask lets the group write", 0, 0775, root_alone,
            "Numerical result out of range", "", none,
            "unread: its access ACL (Numerical result out of range)"},
           {"the ACL not read, the mask lets no one write", 0, 0755, root_alone,
            "Numerical result out of range", "", none, "root"},
           {"the ACL not read, others may write", 0, 0777, root_alone, "Input/output error", "",
            none, "everyone"},
           {"the ACL not read, an entry in a sticky directory", 0, 01775, root_alone,
            "Input/output error", "", of_bbs, "user 1000"},
           {"the ACL not read, no entry yet in a sticky directory", 0, 01775, root_alone,
            "Input/output error", "", none, "unread: its access ACL (Input/output error)"},
           {"root's group of root alone", 0, 0775, root_alone, "", "", none, "root"},
           {"root's group, bbs's primary group", 0, 0775, with_bbs, "", "", none, "user 1000"},
           {"root's group, its members not looked up",
            0,
            0775,
            {},
            "",
            "Input/output error",
            none,
            "unread: the members of the group 0 (Input/output error)"},
           {"root's group may not write: not looked up", 0, 0755, {}, "", "", none, "root"},
       }) {
    SCOPED_TRACE(r.what);
    // Root owns each directory, so any other verdict comes from the group, others or the entry.
    // The ACL stays empty, as it would after a failed read.
    directory_facts dir{0, r.gid, r.mode, {}, r.groups, r.acl_unread, r.members_unread};
    EXPECT_EQ(text(who_controls(dir, r.entry)), r.controls);
  }
}

TEST(NameControl, ALinkIsItsOwnersAndItsNames) {
  // A name_control left at its defaults means root.
  const name_control root{}, of_bbs{control_kind::user, bbs, 0, 0, ""},
      everyone{control_kind::everyone, 0, 0, 0, ""};
  EXPECT_EQ(text(link_control(0, root)), "root");
  EXPECT_EQ(text(link_control(0, of_bbs)), "user 1000");  // root's link in bbs's gfiles/
  EXPECT_EQ(text(link_control(bbs, root)), "user 1000");  // bbs's link in root's directory
  EXPECT_EQ(text(link_control(bbs, of_bbs)), "user 1000");
  // Whoever controls the name comes first, the link's owner second. Root as either one adds no
  // user, and the same user on both sides counts once.
  EXPECT_EQ(text(link_control(other, of_bbs)), "users 1000 and 1001");
  EXPECT_EQ(text(link_control(0, everyone)), "everyone");
}

TEST(NameControl, TheAclIsDecodedFromItsAttribute) {
  // 4 + 3 * 8 = 28 bytes. The id 0x12345 needs more than 16 bits, so a decoder that took only two
  // of its bytes would show.
  std::string bytes = acl_bytes(
      {{acl_user_obj, 07, 0xffffffff}, {acl_user, 07, 0x12345}, {acl_mask, 05, 0xffffffff}});
  std::vector<acl_entry> entries = decode_acl(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].tag, acl_user);
  EXPECT_EQ(entries[1].perm, 07);
  EXPECT_EQ(entries[1].id, 0x12345u);
  EXPECT_EQ(entries[2].tag, acl_mask);
  EXPECT_EQ(entries[2].perm, 05);
  // With 27 bytes the last entry is cut short, and the whole ACL is refused rather than its first
  // two entries returned.
  EXPECT_TRUE(decode_acl(bytes.substr(0, bytes.size() - 1)).empty());
  // The entries are still well formed, so only the version can make the result empty.
  bytes[0] = '\x01';
  EXPECT_TRUE(decode_acl(bytes).empty());
}

TEST(NameControl, AHeldDirectorysAclIsReadFromTheDirectory) {
  // A named user who may write, set as the kernel stores it: the held
  // directory's names are that user's, with 70 other entries too, more
  // than a first read's buffer holds.
  for (size_t more : {0, 70}) {
    SCOPED_TRACE(std::to_string(more) + " more entries");
    std::filesystem::path dir = make_scratch_dir("teq-acl-");
    // Removes the directory however the pass ends, including the early returns that a failed
    // ASSERT and GTEST_SKIP make.
    struct removed {
      std::filesystem::path at;
      ~removed() { std::filesystem::remove_all(at); }
    } cleanup{dir};
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::vector<acl_entry> named;
    // No ids at all for 0 more, 70001 to 70070 for 70. They may only read and search, so they must
    // not turn up in the verdict.
    for (uint32_t id = 70001; id <= 70000 + more; ++id) named.push_back({acl_user, r_x, id});
    named.push_back({acl_user, rwx, other});
    // 5 entries make 44 bytes, 75 make 604.
    std::string bytes = acl_bytes(acl(named, r_x, rwx));
    if (setxattr(dir.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    // An O_PATH descriptor names the directory without opening it for reading. Linux refuses
    // fgetxattr on one, so gather_control has to reach the ACL another way.
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    // Taken after the ACL is set, because setting it changes the mode's group bits to the mask:
    // 0755 has become 0775.
    ASSERT_EQ(fstat(fd, &st), 0);
    directory_facts facts = gather_control(fd, st);
    close(fd);
    // The 4 are the owner, owning group, mask and others that acl() adds.
    EXPECT_EQ(facts.acl.size(), named.size() + 4);
    name_control c = who_controls(facts, {});
    // The directory belongs to whoever runs the test: root adds no user to the verdict, any other
    // owner is named before 1001.
    EXPECT_EQ(text(c),
              st.st_uid == 0 ? "user 1001" : "users " + std::to_string(st.st_uid) + " and 1001");
  }
}

TEST(NameControl, AFuseMountIsServedByTheUserWhoMountedIt) {
  // Lines of /proc/self/mountinfo: the mount is found by its ID, or by its
  // device where the kernel gives no ID; a FUSE file system's user_id=
  // names who serves it, whatever its files' owners.
  const std::string table =
      "21 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "40 21 0:45 / /srv/bbs/gfiles rw,nosuid,nodev,relatime shared:20 - fuse.sshfs host: "
      "rw,user_id=1000,group_id=1000,allow_other\n"
      "41 21 0:46 / /mnt/a\\040-\\040b rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0\n"
      "42 21 0:47 / /mnt/c rw master:3 - fuse teq rw,group_id=5,allow_other\n"
      "43 21 0:48 / /mnt/d rw - fuse teq rw,user_id=12x,group_id=5\n"
      "44 21 0:49 / /mnt/e rw - fusectl fusectl rw\n";
  // The leading true selects the search by ID; the last two numbers are the device's major and
  // minor, so {false, 0, 0, 45} finds the line with 0:45.
  auto by_id = [](uint64_t id) { return mount_key{true, id, 0, 0}; };
  struct row {
    const char* what;
    mount_key key;
    // 0 is root, also given for a file system that is not FUSE; -1 means the server is not known.
    // The type is wider than a 32-bit uid, so -1 cannot be mistaken for one.
    int64_t server;
  };
  for (const row& r : std::vector<row>{
           {"the root file system", by_id(21), 0},
           {"a user's FUSE mount", by_id(40), 1000},
           {"a FUSE block device that root mounted", by_id(41), 0},
           {"a FUSE mount that names no user", by_id(42), -1},
           {"a FUSE mount whose user is not a number", by_id(43), -1},
           {"not FUSE though its name begins so", by_id(44), 0},
           {"not listed", by_id(99), -1},
           {"by its device", {false, 0, 0, 45}, 1000},
           {"by its device, not listed", {false, 0, 7, 45}, -1},
       }) {
    SCOPED_TRACE(r.what);
    // The table's lines differ in the optional fields before the lone dash, and one mount point
    // holds an escaped " - ", so neither a fixed column nor a dash inside a path may be taken for
    // the separator. "12x" must give -1, not 12, and group_id=5 must not stand in for a user_id
    // that is absent.
    EXPECT_EQ(mount_server(table, r.key), r.server);
  }
}

}  // namespace
