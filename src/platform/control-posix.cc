#include "control-posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace {

constexpr uint16_t write_and_search = 02 | 01;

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
  auto bits = [&](mode_t shift) { return static_cast<uint16_t>((dir.mode >> shift) & 07); };
  if (dir.acl.empty()) {
    if (may_write(bits(3))) w.groups.push_back(dir.gid);
    w.others = may_write(bits(0));
    return w;
  }
  // With an ACL, the group class's rights are the mask's, where there is one.
  uint16_t mask = 07;
  for (const acl_entry& e : dir.acl) {
    if (e.tag == acl_mask) mask = e.perm;
  }
  for (const acl_entry& e : dir.acl) {
    uint16_t perm = e.perm;
    if (e.tag == acl_user || e.tag == acl_group || e.tag == acl_group_obj) perm &= mask;
    if (!may_write(perm)) continue;
    if (e.tag == acl_user) w.users.push_back(e.id);
    if (e.tag == acl_group) w.groups.push_back(e.id);
    if (e.tag == acl_group_obj) w.groups.push_back(dir.gid);
    if (e.tag == acl_other) w.others = true;
  }
  return w;
}

const std::vector<uid_t>* members_of(const directory_facts& dir, gid_t gid) {
  for (const group_members& g : dir.groups) {
    if (g.gid == gid) return &g.users;
  }
  return nullptr;
}

void add_user(std::vector<uid_t>& users, uid_t user) {
  if (user != 0 && std::find(users.begin(), users.end(), user) == users.end()) {
    users.push_back(user);
  }
}

}  // namespace

std::vector<acl_entry> decode_acl(const std::string& bytes) {
  std::vector<acl_entry> entries;
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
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
  if ((dir.mode & S_ISVTX) != 0 && entry.exists) {
    add_user(users, entry.uid);
    add_user(users, dir.uid);
  } else {
    writers w = writers_of(dir);
    if (w.others) {
      c.kind = control_kind::everyone;
      return c;
    }
    for (uid_t user : w.users) add_user(users, user);
    for (gid_t gid : w.groups) {
      if (gid == 0) continue;
      const std::vector<uid_t>* members = members_of(dir, gid);
      if (members == nullptr) {
        // Members not known: the group stands for many.
        c.kind = control_kind::group;
        c.group = gid;
        return c;
      }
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
  if (users.empty()) return c;
  c.kind = control_kind::user;
  c.user = users[0];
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

name_control link_control(uid_t owner, const name_control& name) {
  if (owner == 0) return name;
  switch (name.kind) {
    case control_kind::root: return {control_kind::user, owner, 0, 0};
    case control_kind::user:
      if (name.user == owner) return name;
      return {control_kind::two_users, name.user, owner, 0};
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
  errno = 0;
  group* g = getgrgid(gid);
  if (g == nullptr) {
    if (errno != 0 && errno != ENOENT && errno != ESRCH) return false;
  } else {
    for (char** name = g->gr_mem; *name != nullptr; ++name) {
      errno = 0;
      passwd* pw = getpwnam(*name);
      if (pw != nullptr) {
        add_user(users, pw->pw_uid);
      } else if (errno != 0 && errno != ENOENT && errno != ESRCH) {
        return false;
      }
    }
  }
  setpwent();
  while (passwd* pw = getpwent()) {
    if (pw->pw_gid == gid) add_user(users, pw->pw_uid);
  }
  endpwent();
  known_groups[gid] = users;
  return true;
}

}  // namespace

directory_facts gather_control(int dir, const struct stat& st) {
  directory_facts facts;
  facts.uid = st.st_uid;
  facts.gid = st.st_gid;
  facts.mode = st.st_mode;
  std::string from = "/proc/self/fd/" + std::to_string(dir);
  char value[4 + 8 * 64];
  ssize_t n = getxattr(from.c_str(), "system.posix_acl_access", value, sizeof value);
  if (n > 0) facts.acl = decode_acl(std::string(value, size_t(n)));
  if (n < 0 && errno != ENODATA && errno != ENOTSUP) {
    // An ACL not read (more entries than the buffer holds, no /proc): only
    // the mode is known, and the group class, which the mode's group bits
    // give, stands for many.
    facts.acl = {
        {acl_user_obj, 07, 0},
        {acl_group, static_cast<uint16_t>((st.st_mode >> 3) & 07), static_cast<uint32_t>(-1)},
        {acl_other, static_cast<uint16_t>(st.st_mode & 07), 0}};
  }
  writers w = writers_of(facts);
  for (gid_t gid : w.groups) {
    std::vector<uid_t> users;
    if (gid != 0 && look_up_members(gid, users)) facts.groups.push_back({gid, users});
  }
  return facts;
}

// ---- Who writes a file ---------------------------------------------------------

namespace {

// The facts of a file as those of a directory whose writers are the file's:
// a right to write the file counts as one to write and search.
directory_facts as_directory(directory_facts file) {
  mode_t search = 0;
  for (mode_t shift : {6, 3, 0}) {
    if ((file.mode >> shift) & 02) search |= mode_t(01) << shift;
  }
  file.mode = (file.mode & ~static_cast<mode_t>(S_ISVTX)) | search;
  for (acl_entry& e : file.acl) {
    if ((e.perm & 02) != 0) e.perm |= 01;
  }
  return file;
}

}  // namespace

name_control who_writes(const directory_facts& file) {
  return who_controls(as_directory(file), {});
}

directory_facts gather_writers(int file, const struct stat& st) {
  directory_facts facts = gather_control(file, st);
  writers w = writers_of(as_directory(facts));
  for (gid_t gid : w.groups) {
    std::vector<uid_t> users;
    if (gid != 0 && members_of(facts, gid) == nullptr && look_up_members(gid, users)) {
      facts.groups.push_back({gid, users});
    }
  }
  return facts;
}
