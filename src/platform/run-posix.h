// What the files of the POSIX layer share, and which process runs each:
//
//   console-posix.cc  the start and end of every run, standard output and
//                     the report held for a screen file
//   open-posix.cc     the BBS directory, who reads the tree and the data
//                     files: root's process until the split, then the
//                     reading process
//   writer-posix.cc   the screen file: found before the pass, written after
//                     it by root's process in a directory of root's, else
//                     by a writer process with the writer's ids for good
//   monitor-posix.cc  the split, and root's process after it: the report,
//                     the children, the deadline and the run's own end
//
// Part of the POSIX layer only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <string>

#include "common.h"
#include "walk-posix.h"

// ---- Failures (open-posix.cc) -------------------------------------------------

// Keeps `error` (and `note`, said in place of errno's text) as the reason
// of the call that failed, for os_error_text(). Returns false.
bool failed_call(int error = errno, const std::string& note = "");

// "/proc/self/fd/N": the file that a descriptor holds, to be opened again
// without looking up any name.
std::string held(int fd);

// ---- Who reads (open-posix.cc) ------------------------------------------------

// The user whose rights read the tree, once known (see open-posix.cc).
extern bool reader_named;
extern uid_t reader;
// Whether the one split of a root run was made.
extern bool split_done;

// The rights that reached the current directory, where -C named one by a
// user's link: a relative name goes on with them.
extern uid_t directory_rights;

// The user --user names for a run started by root, or 0.
uid_t named_reader();

// The reader that the BBS directory, or --user, names, once.
void choose_reader_for_directory();

// Makes the end of the process `parent`, whatever ends it, the end of this
// child too. Set again after each change of ids, which clears it.
void end_with(pid_t parent);

// Gives root up for good in favour of the reader, in the process that
// reads the tree. No data handle opened with root's rights passes on.
void become_reader(uid_t user);

// ---- The console (console-posix.cc) -------------------------------------------

extern int output_fd;
// A screen file that is replaced, or written over, is held here whole
// until the end of a good run; in the reading process it goes to the
// parent.
extern bool to_memory;
extern std::string report;

// ---- The screen file (writer-posix.cc) ----------------------------------------

// The screen file as the walk found it.
struct screen_target {
  int dir = -1;            // its directory, held
  std::string name;        // its entry there
  int file = -1;           // the file, held (O_PATH), or -1 for a new one
  struct stat st {};       // the file's status
  uid_t writer = 0;        // whose rights write it
  bool in_place = false;   // written over, as the same file
  bool exclusive = false;  // a new name made by an exclusive create and written there
};
extern screen_target screen;

// ---- The run's children and its own end (monitor-posix.cc) --------------------

// What a handler must undo: the child that runs the pass, the child that
// writes the screen file, and the temporary screen file, named here only
// once it may exist.
extern volatile pid_t pass_child;
extern volatile pid_t writer_child;
extern int pending_dir;
extern char pending_temp[NAME_MAX + 1];
// The owner the file at `pending_temp` must have to be removed, where the
// name is the screen file's own (made by an exclusive create), or -1.
extern uid_t pending_owner;

// Removes the pending name, unless it is the screen file's own name and
// what stands there is not the writer's file. Safe in a signal handler.
void remove_pending();

// The handler of the signals that end a run from outside.
void on_ending_signal(int signal_number);

// The run's end by itself, for `reason`: the children killed, the
// temporary removed, the line (and a check's line), the status.
[[noreturn]] void stop_run(const std::string& reason);

// The one split of a root run, before it opens any data file. The child
// returns; the parent ends as the child did.
void split_for_reading();
