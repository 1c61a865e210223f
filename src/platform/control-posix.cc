/*
 * Judges which users can replace a name in a directory, and which user serves the file system a
 * descriptor lies on. gather_control() collects the owner, mode, ACL and group members, and
 * who_controls() turns these into a verdict without any system call. Both go through writers_of(),
 * so the groups looked up are the groups later asked about. The second half runs from mount_of()
 * through server_of() to mount_server(), which parses the mount table. Looked-up group members
 * stay in one process-wide map.
 */
#include "control-posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

namespace {

constexpr uint16_t write_and_search = 02 | 01;

// Both bits are needed, as write without search changes no entry: 7 and 3 pass, 6 (read and write)
// gives 2 and fails.
bool may_write(uint16_t perm) { return (perm & write_and_search) == write_and_search; }

// Who may write and search `dir`: users by id, groups by id, and whether
// others may.
struct writers {
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
  bool others = false;
};

writers writers_of(const directory_facts& dir) {
  writers w;
  w.users.push_back(dir.uid);  // the owner may always give itself the right
  // For mode 0775, bits(3) is 7 and bits(0) is 5, so the group may write and others may not.
  auto bits = [&](mode_t shift) { return static_cast<uint16_t>((dir.mode >> shift) & 07); };
  if (dir.acl.empty()) {
    if (may_write(bits(3))) w.groups.push_back(dir.gid);
    w.others = may_write(bits(0));
    return w;
  }
  // With an ACL, the group class's rights are the mask's, where there is one.
  uint16_t mask = 07;
  // The mask is found in a pass of its own, so the result does not depend on the order of the
  // entries. Without one, 07 takes nothing away.
  for (const acl_entry& e : dir.acl) {
    if (e.tag == acl_mask) mask = e.perm;
  }
  for (const acl_entry& e : dir.acl) {
    uint16_t perm = e.perm;
    // A named user with 7 under a mask of 5 is left with 5 and is dropped below. The entry for
    // others is not masked.
    if (e.tag == acl_user || e.tag == acl_group || e.tag == acl_group_obj) perm &= mask;
    if (!may_write(perm)) continue;
    if (e.tag == acl_user) w.users.push_back(e.id);
    if (e.tag == acl_group) w.groups.push_back(e.id);
    if (e.tag == acl_group_obj) w.groups.push_back(dir.gid);
    if (e.tag == acl_other) w.others = true;
  }
  return w;
}

// Null means the members are not known, which differs from a known but empty list. The pointer is
// into `dir.groups` and lasts only as long as that vector is unchanged.
const std::vector<uid_t>* members_of(const directory_facts& dir, gid_t gid) {
  for (const group_members& g : dir.groups) {
    if (g.gid == gid) return &g.users;
  }
  return nullptr;
}

// Leaves out root and duplicates, so the size of a list built here counts distinct users other
// than root; who_controls() decides by that count.
void add_user(std::vector<uid_t>& users, uid_t user) {
  if (user != 0 && std::find(users.begin(), users.end(), user) == users.end()) {
    users.push_back(user);
  }
}

}  // namespace

std::vector<acl_entry> decode_acl(const std::string& bytes) {
  std::vector<acl_entry> entries;
  // The step through unsigned char prevents sign extension: a byte of FFh would otherwise set all
  // the higher bits of the value joined from it.
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // Whole entries only, which keeps at(i + 7) inside the string: 28 bytes are the header and three
  // entries.
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0) return entries;
  if ((at(0) | at(1) << 8 | at(2) << 16 | at(3) << 24) != 2) return entries;
  for (size_t i = 4; i < bytes.size(); i += 8) {
    entries.push_back({static_cast<uint16_t>(at(i) | at(i + 1) << 8),
                       static_cast<uint16_t>(at(i + 2) | at(i + 3) << 8),
                       at(i + 4) | at(i + 5) << 8 | at(i + 6) << 16 | at(i + 7) << 24});
  }
  return entries;
}

name_control who_controls(const directory_facts& dir, const entry_facts& entry) {
  name_control c;
  std::vector<uid_t> users;
  auto unread = [&](const std::string& what) {
    c.kind = control_kind::unread;
    c.unread = what;
    return c;
  };
  // A name that does not exist yet falls to the other branch even in a sticky directory, since
  // whoever may write there can create it.
  if ((dir.mode & S_ISVTX) != 0 && entry.exists) {
    add_user(users, entry.uid);
    add_user(users, dir.uid);
  } else {
    writers w = writers_of(dir);
    if (w.others) {
      c.kind = control_kind::everyone;
      return c;
    }
    // The mode's group bits hold the ACL's mask: a named user or group
    // may write only where they let the group class write.
    if (!dir.acl_unread.empty() && may_write(static_cast<uint16_t>((dir.mode >> 3) & 07))) {
      return unread("its access ACL (" + dir.acl_unread + ")");
    }
    for (uid_t user : w.users) add_user(users, user);
    for (gid_t gid : w.groups) {
      const std::vector<uid_t>* members = members_of(dir, gid);
      if (members == nullptr) {
        return unread("the members of the group " + std::to_string(gid) +
                      (dir.members_unread.empty() ? "" : " (" + dir.members_unread + ")"));
      }
      // Counted apart from `users`, so a group of root and user 5 adds just user 5, while two such
      // users make the verdict `group` at once.
      std::vector<uid_t> in_group;
      for (uid_t user : *members) add_user(in_group, user);
      if (in_group.size() > 1) {
        c.kind = control_kind::group;
        c.group = gid;
        return c;
      }
      for (uid_t user : in_group) add_user(users, user);
    }
  }
  // Nobody but root was found, and `c` still has its default kind, root.
  if (users.empty()) return c;
  c.kind = control_kind::user;
  c.user = users[0];
  // Only the first two users are reported, even when there are more.
  if (users.size() > 1) {
    c.kind = control_kind::two_users;
    c.other = users[1];
  }
  return c;
}

bool roots_directory(const directory_facts& dir) {
  directory_facts plain = dir;
  plain.mode &= static_cast<mode_t>(~S_ISVTX);
  return who_controls(plain, {}).kind == control_kind::root;
}

// An owner of root adds no one. User 1000's link under a name of user 1001 gives two_users, with
// 1001 as `user` and 1000 as `other`. Kinds that already mean several users, or unread, pass
// through unchanged.
name_control link_control(uid_t owner, const name_control& name) {
  if (owner == 0) return name;
  switch (name.kind) {
    case control_kind::root: return {control_kind::user, owner, 0, 0, ""};
    case control_kind::user:
      if (name.user == owner) return name;
      return {control_kind::two_users, name.user, owner, 0, ""};
    default: return name;
  }
}

namespace {

// The members of each group looked at, once a run: the group file's, and
// the users whose primary group it is.
std::map<gid_t, std::vector<uid_t>> known_groups;

bool look_up_members(gid_t gid, std::vector<uid_t>& users) {
  auto known = known_groups.find(gid);
  if (known != known_groups.end()) {
    users = known->second;
    return true;
  }
  users.clear();
  // A null result with errno at 0, ENOENT or ESRCH means there is no such entry; other values mean
  // the lookup itself failed. Hence errno is cleared before each call.
  auto failed = [](int error) { return error != 0 && error != ENOENT && error != ESRCH; };
  errno = 0;
  group* g = getgrgid(gid);
  if (g == nullptr) {
    if (failed(errno)) return false;
  } else {
    for (char** name = g->gr_mem; *name != nullptr; ++name) {
      errno = 0;
      passwd* pw = getpwnam(*name);
      if (pw != nullptr) {
        add_user(users, pw->pw_uid);
      } else if (failed(errno)) {
        return false;
      }
    }
  }
  // The group file need not list users who have the group as their primary one, so the whole user
  // database is walked too, even when the group has no entry.
  setpwent();
  for (;;) {
    errno = 0;
    passwd* pw = getpwent();
    if (pw == nullptr) break;
    if (pw->pw_gid == gid) add_user(users, pw->pw_uid);
  }
  // Kept before endpwent() can change it, and put back on failure because gather_control() builds
  // its message from errno.
  int error = errno;
  endpwent();
  if (failed(error)) {
    errno = error;
    return false;
  }
  // Only complete lists are stored, so a failed lookup is tried again next time.
  known_groups[gid] = users;
  return true;
}

// The access ACL of the directory that `from` names, read whole: the
// buffer grown as the attribute's size says, to the largest an extended
// attribute may be. False, with why, where it could not be read.
bool read_acl(const std::string& from, std::vector<acl_entry>& acl, std::string& why) {
  constexpr size_t largest = 65536;  // the kernel's XATTR_SIZE_MAX
  std::string value(4 + 8 * 64, '\0');
  // The limit on tries ends the loop even if the ACL keeps growing between the two calls.
  for (int tries = 0; tries < 8; ++tries) {
    ssize_t n = getxattr(from.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (n >= 0) {
      // Cut to the bytes read, as decode_acl() judges the form by the exact size.
      value.resize(size_t(n));
      acl = decode_acl(value);
      if (acl.empty() && n > 0) why = "not an ACL of this system's form";
      return why.empty();
    }
    // No ACL, or a file system without them, is a success: `acl` stays empty and the mode alone
    // decides.
    if (errno == ENODATA || errno == ENOTSUP) return true;
    if (errno != ERANGE) break;
    // Grown since it was asked: ask again how large it is now.
    n = getxattr(from.c_str(), "system.posix_acl_access", nullptr, 0);
    if (n < 0) break;
    if (size_t(n) > largest) {
      why = "larger than " + std::to_string(largest) + " bytes";
      return false;
    }
    // Grows by at least one byte, so a retry never repeats the size that was just too small.
    value.resize(std::max(size_t(n), value.size() + 1));
  }
  why = std::strerror(errno);
  return false;
}

}  // namespace

directory_facts gather_control(int dir, const struct stat& st) {
  directory_facts facts;
  facts.uid = st.st_uid;
  facts.gid = st.st_gid;
  facts.mode = st.st_mode;
  // The result can be ignored because a failure leaves its reason in `acl_unread`, which
  // who_controls() checks.
  read_acl("/proc/self/fd/" + std::to_string(dir), facts.acl, facts.acl_unread);
  writers w = writers_of(facts);
  for (gid_t gid : w.groups) {
    std::vector<uid_t> users;
    if (look_up_members(gid, users)) {
      facts.groups.push_back({gid, users});
    } else if (facts.members_unread.empty()) {
      // The group is left out of `groups`, so members_of() returns null for it; the first reason
      // is the one kept.
      facts.members_unread = std::strerror(errno);
    }
  }
  return facts;
}

// ---- File systems that a user serves -----------------------------------------

int64_t mount_server(const std::string& mountinfo, const mount_key& key) {
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Six fixed words come first, then a varying number of optional ones, so the dash is searched
    // for from index 6.
    size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    if (dash + 3 >= w.size()) continue;
    std::string dev = std::to_string(key.major) + ":" + std::to_string(key.minor);
    if (key.by_id ? w[0] != std::to_string(key.id) : w[2] != dev) continue;
    const std::string& type = w[dash + 1];
    bool fuse = type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0 ||
                type.rfind("fuseblk.", 0) == 0;
    if (!fuse) return 0;
    std::istringstream options(w[dash + 3]);
    for (std::string option; std::getline(options, option, ',');) {
      if (option.rfind("user_id=", 0) != 0) continue;
      std::string id = option.substr(8);
      // Ten digits at most keep std::stoll from overflowing.
      if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      int64_t user = std::stoll(id);
      // 4294967295 is refused, since as a uid_t it is -1, which names no user.
      return user <= int64_t(UINT32_MAX) - 1 ? user : -1;
    }
    return -1;
  }
  return -1;
}

bool mount_of(int fd, mount_key& key) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) !=
      0) {
    return false;
  }
  // The kernel sets this bit in the returned mask only when it filled in the mount ID; otherwise
  // mount_server() compares the device numbers.
  key.by_id = (sx.stx_mask & STATX_MNT_ID) != 0;
  key.id = sx.stx_mnt_id;
  key.major = sx.stx_dev_major;
  key.minor = sx.stx_dev_minor;
  return true;
}

bool server_of(const mount_key& key, uid_t& user, std::string& why) {
  const char* table = "/proc/self/mountinfo";
  int fd = open(table, O_RDONLY | O_CLOEXEC);
  std::string text;
  ssize_t n = 0;
  if (fd >= 0) {
    char block[8192];
    while ((n = read(fd, block, sizeof block)) > 0) text.append(block, size_t(n));
    // close() may change errno, and the message below needs the value read() left.
    int error = errno;
    close(fd);
    errno = error;
  }
  if (fd < 0 || n < 0) {
    why = std::string("who serves the file system that holds it cannot be told: ") + table + ": " +
          std::strerror(errno);
    return false;
  }
  int64_t server = mount_server(text, key);
  if (server < 0) {
    why = std::string("who serves the file system that holds it cannot be told from ") + table;
    return false;
  }
  user = static_cast<uid_t>(server);
  return true;
}
