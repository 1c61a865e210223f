// System users and groups that a test makes for a root run, and removes
// again however the test ends.
#pragma once

#include <map>
#include <string>
#include <vector>

// A user to make: `suffix` ends its name. It has a group of its own, of its
// name, unless `primary_group` names another (a name or a number), which it
// then has instead.
struct system_user_spec {
  std::string suffix;
  std::string primary_group = {};
};

// A group to make, and the users (by suffix) that it has as members.
struct system_group_spec {
  std::string suffix;
  std::vector<std::string> members = {};
};

// Users and groups made by useradd, groupadd and gpasswd while the object
// lives, and removed when it goes. Their names are "teq-", `tag` (a few
// letters that tell which tests made them), this process's id, "-" and the
// suffix: "teq-r4711-b". Two suites on one host (two build trees) never
// share one, and one that a killed test left behind is removed before any
// is made: the process its name carries is gone. `made` is false where they
// could not all be made (no tools, or a system that refuses); what was made
// of them is removed then too.
struct system_users {
  system_users(const std::string& tag, const std::vector<system_user_spec>& users,
               const std::vector<system_group_spec>& groups = {});
  system_users(const system_users&) = delete;
  system_users& operator=(const system_users&) = delete;
  ~system_users();

  // The full name of the user or group `suffix`.
  std::string name(const std::string& suffix) const;
  // The uid of the user `suffix`; 0 where they were not made.
  unsigned uid(const std::string& suffix) const;
  // The gid of the group `suffix`, which for a user with a group of its own
  // is that group; 0 where they were not made.
  unsigned gid(const std::string& suffix) const;

  bool made = false;

 private:
  void remove() const;
  std::string prefix;
  std::vector<std::string> users, groups;  // full names, each group once
  std::map<std::string, unsigned> uids, gids;
};

// While it lives, this process alone of those that take the lock `name`
// holds it, host-wide: for a test that changes what every process on the
// host sees (who has root's group), so that another suite's run of the same
// test waits for it. Where the lock cannot be had (not root), it holds
// nothing.
struct host_lock {
  explicit host_lock(const std::string& name);
  host_lock(const host_lock&) = delete;
  host_lock& operator=(const host_lock&) = delete;
  ~host_lock();
  int fd = -1;
};
