// Paths walked one component at a time from held descriptors, with the
// rights of whoever controls each name, on a POSIX system. Part of the
// POSIX layer only.
//
// A run started by root trusts no one: whatever another user controls is
// reached with that user's rights, never with root's. A directory or link
// is root's when root owns it and neither its group nor others may write
// it; a directory that root owns and others may write (/tmp) is shared;
// anything else belongs to its owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "rights-posix.h"

// ---- The walk ----------------------------------------------------------------

struct walk_result {
  int fd = -1;       // O_PATH descriptor of what the path names, or -1
  int dir = -1;      // O_PATH descriptor of the directory holding it
  std::string name;  // its entry there, as found
  struct stat st {};
  struct stat dir_st {};
  // Whose rights reached it: root, or the owner of a link followed on the way.
  uid_t rights = 0;
  gid_t rights_group = 0;  // the group that goes with them: the link's
  // The first user other than root who owns a directory passed below the
  // start, a link followed, or what the path names (0: none), and a second
  // one (0: none).
  uid_t user = 0, other_user = 0;
  gid_t user_group = 0;       // the group of what `user` owns
  int error = 0;              // errno of the step that failed, or 0
  bool missing_last = false;  // only the last component does not exist: `dir` and `name` hold
  std::string refusal;        // a link the rules do not follow: why
};

// Walks `path` from the directory `start` (or from / when it is absolute):
// each component is opened with O_PATH and O_NOFOLLOW from the one before,
// never by name again. A link is followed (the last one only when
// `follow_last`) as the rules for the rights say; 40 at most. With
// `dos_names`, a component that does not exist as written is matched
// without regard to case. Each step is taken with the rights that reached
// it; the walk returns with the process's own, and what it found is opened
// with `rights` (acting_as).
walk_result walk_path(int start, const std::string& path, bool follow_last, bool dos_names);

void close_walk(walk_result& r);

// Whether a directory is shared: root owns it and its group or others may write it.
bool shared_directory(const struct stat& dir);

// The entry of the directory `dir` whose name equals `name` but for case;
// the first in byte order where several do. Empty when there is none.
std::string entry_ignoring_case(int dir, const std::string& name);
