// Paths walked one component at a time from held descriptors, with the
// rights of whoever controls each name, on a POSIX system. Part of the
// POSIX layer only.
//
// A run started by root trusts no one: whatever another user controls is
// reached with that user's rights, never with root's (control-posix.h says
// who controls a name).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "control-posix.h"
#include "rights-posix.h"

// The line that refuses a path two users other than root control.
std::string two_users(uid_t a, uid_t b);

// ---- The walk ----------------------------------------------------------------

struct walk_result {
  int fd = -1;       // O_PATH descriptor of what the path names, or -1
  int dir = -1;      // O_PATH descriptor of the directory holding it
  std::string name;  // its entry there, as found
  struct stat st {};
  struct stat dir_st {};
  // Whose rights reached it: root, or the one user other than root who
  // controls a link followed on the way or the name of what the path
  // names (see control-posix.h).
  uid_t rights = 0;
  // Who controls the name of what the path names (or of the entry that is
  // missing), and whether root alone controls every name of its directory.
  // Judged only in a run started by root.
  name_control control;
  bool roots_dir = false;
  // The path as written, each of its components that the walk reached as
  // the walk found it (its case), the rest as written: what a message may
  // tell of the path, which is no more than the walk saw.
  std::string as_found;
  int error = 0;              // errno of the step that failed, or 0
  bool missing_last = false;  // only the last component does not exist: `dir` and `name` hold
  std::string refusal;        // a link or name the rules do not follow: why
  bool stops_run = false;     // the refusal is of a name that several users control
  // The walk stopped, in a process that holds root, before a file system
  // that `rights` serves (a user's FUSE mount): only a process with that
  // user's ids for good goes on into it. `error` and `refusal` say so too,
  // for a caller that cannot hand the rest over.
  bool hand_over = false;
  // With roots_names_only: the walk stopped at a name that root alone does
  // not control; `rest` is the path from `dir` on, and `rights` those of
  // the one user who controls a link there (else of the walk's reader).
  bool handed = false;
  std::string rest;
};

// How a walk judges links and names. `judged`: by who controls each name,
// as a run started by root does, with the rights of `reader` (0: root's
// until a name of one user's is met). Otherwise as the kernel's
// protected_symlinks does for the user the process acts as.
struct walk_rules {
  bool judged = false;
  uid_t reader = 0;
  // Root's process: go no further than names that root alone controls;
  // the rest is handed on (walk_result::handed) to a process of the user's.
  bool roots_names_only = false;
  // Judged, a directory's name too, as a link's: whoever controls it chose
  // which directory stands there (the BBS directory, whose name says which
  // tree is read), and gives the rest of the walk its rights.
  bool directory_names = false;
};

// Walks `path` from the directory `start` (or from / when it is absolute):
// each component is opened with O_PATH and O_NOFOLLOW from the one before,
// never by name again. A link is followed (the last one only when
// `follow_last`) as `rules` say; 40 at most. With `dos_names`, a component
// that does not exist as written is matched without regard to case. A
// directory reached on the way is judged by its own owner and mode; a link
// that one user controls gives that user's rights to the rest of the walk,
// and so does the name of what the path names. Each step is taken with the
// rights that reached it; the walk returns with the process's own, and
// what it found is opened with `rights` (acting_as).
//
// In a process started by root, a mount that a user's FUSE daemon serves
// counts as that user's, whatever owners it reports, and is told without
// asking the daemon (mount_of, server_of); a process that holds root never
// steps into it, and returns with `hand_over`.
walk_result walk_path(int start, const std::string& path, bool follow_last, bool dos_names,
                      const walk_rules& rules = {});

void close_walk(walk_result& r);

// Why a judged walk may not go on to a name that `c` says who controls,
// in the held directory `dir`, with the rights of `rights`, or ""; then
// `rights` is the one user's who controls it. `stops` tells a name that
// several users control.
std::string control_refusal(const name_control& c, int dir, uid_t& rights, bool& stops);

// The entry of the directory `dir` whose name equals `name` but for case;
// the first in byte order where several do. Empty when there is none.
std::string entry_ignoring_case(int dir, const std::string& name);
