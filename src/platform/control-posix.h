// Who controls a name, for a run started by root. Part of the POSIX layer
// only.
//
// Whoever may replace an entry of a directory controls the name: it can
// put another file, or a link, in its place at any moment. The judgement
// itself (who_controls) is a pure function of what was looked at: the
// directory's owner, group and mode, its access ACL, the entry's owner,
// and the members of the groups concerned. gather_control() looks them up
// for a held directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry of a POSIX access ACL, as system.posix_acl_access holds it.
struct acl_entry {
  uint16_t tag;   // acl_user_obj ... acl_other
  uint16_t perm;  // 4 read, 2 write, 1 search
  uint32_t id;    // the user or group of acl_user and acl_group entries
};
constexpr uint16_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_group = 0x08,
                   acl_mask = 0x10, acl_other = 0x20;

// The entries of an ACL in the extended attribute's own form (a version 2
// header, then 8-byte little-endian entries). Empty when `bytes` is not one.
std::vector<acl_entry> decode_acl(const std::string& bytes);

// The users a group gives its rights to: the group file's members and every
// user whose primary group it is.
struct group_members {
  gid_t gid;
  std::vector<uid_t> users;
};

struct directory_facts {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::vector<acl_entry> acl;         // empty: the mode alone
  std::vector<group_members> groups;  // of the directory's group and the ACL's groups
  // Why its access ACL could not be read, or "": then only the mode is
  // known, whose group bits are the most that any named entry may have.
  std::string acl_unread;
  // Why the members of a group missing from `groups` could not be looked
  // up, or "".
  std::string members_unread;
};

struct entry_facts {
  bool exists = false;
  uid_t uid = 0;
};

enum class control_kind {
  root,       // root alone
  user,       // one user other than root (and root)
  two_users,  // two users other than root, each alone (`user` and `other`)
  group,      // the members of `group`, more than one user
  everyone,   // any user
  unread,     // not known, for a fact that could not be read: as several users
};

struct name_control {
  control_kind kind = control_kind::root;
  uid_t user = 0, other = 0;
  gid_t group = 0;
  std::string unread;  // what could not be read, and why
};

// Who controls the name of `entry` in the directory `dir`: everyone who
// may both write and search the directory (its owner; its group, the
// ACL's named users and groups, within the ACL's mask; others), except in
// a sticky directory, where an existing entry is controlled by its owner
// and the directory's owner alone. A group counts as its members other
// than root: root's group (gid 0) as root only while no other user has it,
// a group whose only member is the directory's owner as that owner. What
// could not be read counts as several users: an ACL whose mask may let a
// named entry write, a group that may write whose members are not known.
name_control who_controls(const directory_facts& dir, const entry_facts& entry);

// Whether root alone controls every name of `dir`, whatever the entry.
bool roots_directory(const directory_facts& dir);

// A link of `owner` whose name `name` controls: between root and a user it
// is the user's; between two users, both's.
name_control link_control(uid_t owner, const name_control& name);

// What who_controls() needs of a held directory, looked up: its ACL (by
// getxattr on /proc/self/fd, the buffer grown as the attribute's size
// says, to the largest an attribute may be) and the members of its groups.
directory_facts gather_control(int dir, const struct stat& st);

// ---- File systems that a user serves -----------------------------------------

// The mount that a held descriptor lies on: its ID, or where the kernel
// gives none, its device's numbers.
struct mount_key {
  bool by_id = false;
  uint64_t id = 0;
  unsigned major = 0, minor = 0;
};

// Who serves the file system of the mount `key` names in `mountinfo`, the
// text of /proc/self/mountinfo: 0 for the kernel or root, else the user
// that a FUSE file system's user_id= option names (fuse, fuse.TYPE,
// fuseblk), whatever owners its files report. -1 where the mount is not
// listed or a FUSE mount names no user.
int64_t mount_server(const std::string& mountinfo, const mount_key& key);

// The mount of what `fd` holds, told without asking its file system
// (statx with AT_STATX_DONT_SYNC: a FUSE file system's daemon is not
// asked, so a daemon that never answers holds no one). False, with errno.
bool mount_of(int fd, mount_key& key);

// Who serves the file system of the mount `key`: mount_server() of this
// process's mount table. False, with why, where it cannot be told.
bool server_of(const mount_key& key, uid_t& user, std::string& why);
