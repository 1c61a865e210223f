/*
 * Switches the ids of a process that root started, either for a scope or for good. rights_start
 * has to run before the rest, because holds_root reads what it noted and act_as restores the group
 * list it saved. Both acting_as and become_for_good go through act_as and take a user's ids from
 * ids_of, while `acting` and `in_scope` record the current state between calls.
 */
#include "rights-posix.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common.h"

namespace {

bool started_as_root = false;
bool gave_up_root = false;
uid_t acting = 0;
std::vector<gid_t> root_groups;
std::vector<user_ids> known_users;

// Ends the run where its rights are not what it asked for.
[[noreturn]] void rights_lost(uid_t user, const std::string& why = std::strerror(errno)) {
  os_error_line("the rights of " + user_name(user) + " cannot be taken: " + why);
  // _exit runs no destructors, so no acting_as scope tries to change ids on the way out.
  _exit(1);
}

// Whether a scope of acting_as has changed the process's ids.
bool in_scope = false;

// A process started by root: takes the effective user, group and groups of
// `user` (0: root's again). Every other process: nothing. False, with
// errno, when a change failed.
bool act_as(uid_t user) {
  if (!holds_root() || user == acting) return true;
  user_ids ids{};
  // Looked up before any id changes, so a failed look-up leaves the process as it was.
  if (user != 0 && !ids_of(user, ids)) return false;
  return with_signals_held([&] {
    // Back to root first: only root may set the groups and ids.
    if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return false;
    if (setgroups(root_groups.size(), root_groups.data()) != 0) return false;
    // act_as changes effective ids only, so the real group that getgid() returns is still root's
    // own.
    if (setresgid(static_cast<gid_t>(-1), getgid(), static_cast<gid_t>(-1)) != 0) return false;
    acting = 0;
    if (user == 0) return true;
    if (setgroups(ids.groups.size(), ids.groups.data()) != 0) return false;
    if (setresgid(static_cast<gid_t>(-1), ids.gid, static_cast<gid_t>(-1)) != 0) return false;
    // The user id goes last: without effective user 0 the two group calls above would be refused.
    // The saved id stays 0, which lets a later call return to root.
    if (setresuid(static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)) != 0) return false;
    acting = user;
    return true;
  });
}

}  // namespace

bool ids_of(uid_t user, user_ids& out) {
  for (const user_ids& u : known_users) {
    if (u.uid == user) {
      out = u;
      return true;
    }
  }
  out = {user, no_group, {}, false};
  // getpwuid returns null both for a missing entry and for an error; only errno, cleared first,
  // tells them apart.
  errno = 0;
  passwd* pw = getpwuid(user);
  if (pw == nullptr) {
    if (errno != 0 && errno != ENOENT && errno != ESRCH) return false;
  } else {
    out.gid = pw->pw_gid;
    out.known = true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, `count` comes back as the number needed: for 100 groups the
    // array grows to 164 and the call is repeated.
    while (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
      groups.resize(size_t(count) + 64);
      count = static_cast<int>(groups.size());
    }
    groups.resize(size_t(count));
    out.groups = groups;
  }
  // A user without an entry is kept too, but a failed look-up is not, so it is tried again next
  // time.
  known_users.push_back(out);
  return true;
}

void rights_start() {
  started_as_root = geteuid() == 0;
  acting = geteuid();
  if (started_as_root) {
    int n = getgroups(0, nullptr);
    root_groups.resize(size_t(n > 0 ? n : 0));
    if (n > 0) root_groups.resize(size_t(getgroups(n, root_groups.data())));
  }
}

bool holds_root() { return started_as_root && !gave_up_root; }

bool started_by_root() { return started_as_root; }

uid_t acting_user() { return acting; }

acting_as::acting_as(uid_t user) {
  // `changed` stays false here, so an inner scope for the same user leaves the ids for the outer
  // scope to restore.
  if (!holds_root() || user == 0 || user == acting) return;
  if (in_scope) rights_lost(user, "the process acts as " + user_name(acting) + " for a scope");
  if (!act_as(user)) rights_lost(user);
  changed = in_scope = true;
}

acting_as::~acting_as() {
  if (!changed) return;
  if (!act_as(0)) rights_lost(0);
  in_scope = false;
}

namespace {

// Whether the process's ids are `ids`, every one of them, and none of
// root's can be taken back: as OpenSSH's permanently_set_uid checks.
bool only_ids_of(const user_ids& ids, gid_t old_group) {
  uid_t r = 0, e = 0, s = 0;
  gid_t rg = 0, eg = 0, sg = 0;
  if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) return false;
  if (r != ids.uid || e != ids.uid || s != ids.uid) return false;
  if (rg != ids.gid || eg != ids.gid || sg != ids.gid) return false;
  int n = getgroups(0, nullptr);
  if (n < 0) return false;
  std::vector<gid_t> groups(size_t(n) + 1);
  n = getgroups(n, groups.data());
  if (n < 0) return false;
  groups.resize(size_t(n));
  std::vector<gid_t> wanted = ids.groups;
  std::sort(groups.begin(), groups.end());
  std::sort(wanted.begin(), wanted.end());
  // Order and repeats don't count: {1000, 4, 1000} matches {4, 1000}.
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  if (groups != wanted) return false;
  if (ids.uid == 0) return true;
  if (setresuid(0, 0, 0) == 0 || setreuid(static_cast<uid_t>(-1), 0) == 0) return false;
  // Skipped where the new group equals the old one, since setting it again would succeed and prove
  // nothing.
  if (ids.gid != old_group && (setresgid(old_group, old_group, old_group) == 0 ||
                               setregid(static_cast<gid_t>(-1), old_group) == 0)) {
    return false;
  }
  return true;
}

}  // namespace

bool become_for_good(uid_t user) {
  if (in_scope) {
    rights_lost(user, "root's are given up for good while the process acts as " +
                          user_name(acting) + " for a scope");
  }
  user_ids ids{};
  if (!act_as(0) || !ids_of(user, ids)) {
    os_error_line("the user " + std::to_string(user) +
                  " cannot be looked up: " + std::strerror(errno != 0 ? errno : ENOENT));
    return false;
  }
  // Read before the change, which overwrites the real group; only_ids_of needs the old one for its
  // attempt to go back.
  gid_t old_group = getgid();
  bool done = with_signals_held([&] {
    return setgroups(ids.groups.size(), ids.groups.data()) == 0 &&
           setresgid(ids.gid, ids.gid, ids.gid) == 0 && setresuid(user, user, user) == 0;
  });
  if (!done || !only_ids_of(ids, old_group)) {
    os_error_line("the rights of " + user_name(user) + " cannot be taken" +
                  (done ? std::string(": root's could be taken back")
                        : ": " + std::string(std::strerror(errno))));
    return false;
  }
  // Set only after the check passed; from here holds_root() is false, and act_as and new scopes
  // change nothing.
  gave_up_root = true;
  acting = user;
  return true;
}

std::string user_name(uid_t user) {
  passwd* pw = getpwuid(user);
  // Copied into a string at once, as a later getpwuid may overwrite the entry.
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(user);
}
