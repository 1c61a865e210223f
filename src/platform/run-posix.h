// What the files of the POSIX layer share, and which process runs each:
//
//   console-posix.cc  the start and end of every run, standard output and
//                     the report held for a screen file
//   open-posix.cc     the BBS directory, who reads the tree and the data
//                     files: root's process until the split, then the
//                     reading process, which opens them all before the
//                     pass and gives root up
//   confine-posix.cc  the reading process's seccomp filter
//   writer-posix.cc   the screen file: found before the pass, written after
//                     it by root's process in a directory of root's, else
//                     by a writer process with the writer's ids for good,
//                     forked before the pass to walk -o past root's names
//   writer-notes.cc   what that writer may tell root's process, judged
//   monitor-posix.cc  the split, and root's process after it: the report,
//                     the children, the deadline and the run's own end
//
// Part of the POSIX layer only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <string>
#include <vector>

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

// Why the reading process has the rights it reads with.
enum class reading_reason {
  root_alone,       // root alone controls what was read so far
  named,            // --user named a user other than root
  directory_owner,  // the BBS directory's owner
  directory_link,   // the owner of a link on the way to the BBS directory
  config_writer,    // the one user who may write CONFIG.DAT, which says where the data is
  data_path,        // the one user who controls a data path (a name, a link)
  own_user,         // TEQ's own user: root alone controls the data
};

// Who reads the tree, and why, in one place. os_read_as and
// os_change_directory only note facts; the reader is decided at the split
// (decide_reader), and again as the opening finds a user's word.
struct reading_record {
  // --user, for a run started by root: its user (0 for root).
  bool named = false;
  uid_t named_user = 0;
  // The BBS directory, once looked at: its owner, and the user
  // whose link on the way to it (-C) reached it.
  bool directory_seen = false;
  uid_t directory_owner = 0;
  uid_t directory_rights = 0;
  // The one user other than root who may write CONFIG.DAT, or 0.
  uid_t config_writer = 0;
  // The decision: the split made, whose rights read, and why.
  bool split = false;
  uid_t reader = 0;
  reading_reason why = reading_reason::root_alone;
};
extern reading_record reading;

// The user --user names for a run started by root, or 0.
uid_t named_reader();

// Decides who reads the tree from the facts noted: --user, else the user
// of a link on the way to the BBS directory, else its owner (looked at now
// when -C named none), else root for now. At the split, and wherever the
// reader must be known before it (the screen file's writer).
void decide_reader();

// Makes the end of the process `parent`, whatever ends it, the end of this
// child too. Set again after each change of ids, which clears it.
void end_with(pid_t parent);

// Gives root up for good in favour of `user`, who reads from now on for
// `why`, in the process that reads the tree. Of the files opened with
// root's rights only the data files named for the pass pass on.
void become_reader(uid_t user, reading_reason why);

// TEQ's own system user, who parses the data where root alone controls
// it; nobody where it is absent (a source install), else this id.
constexpr const char* own_user_name = "_teq";
constexpr uid_t nobody_id = 65534;

// The end of the opening, in the reading process of a run started by
// root: root given up for good, to the reader or to TEQ's own user, then
// confined (confine_reading).
void give_up_reading_rights();

// ---- The reading process's confinement (confine-posix.cc) ---------------------

// Allows the reading process, from here on, only the calls the pass makes
// on what it holds: reading, writing the report to standard output, error
// or the parent, the heap, the clock and its own end. Any other call ends
// it by SIGSYS.
void confine_reading();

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

// In a run started by root, where the screen file lies past a name that
// root alone does not control: the writer process, forked before the pass,
// holds it, and root's process holds only this end of a socket to it.
extern int writer_link;

// The writer process's direct output (a device or a FIFO it opened): the
// pipe end whose bytes it copies there is `output_fd`. After the pass, its
// result; false, with the reason for os_error_text(), where it failed.
bool writer_relays();
bool finish_relay();

// Makes the reading process hold nothing of the writer's.
void forget_writer();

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

// Where the pending name lies past a name that root alone does not
// control: a short process with the writer's ids for good removes it,
// reaching it again by `-o`'s own path (`remover_path`, from the current
// directory), as the writer did. The ids are looked up before.
extern bool pending_by_writer;
extern char remover_path[PATH_MAX];
void set_remover_ids(uid_t user, gid_t group, const std::vector<gid_t>& groups);

// Removes the pending name, unless it is the screen file's own name and
// what stands there is not the writer's file. Safe in a signal handler.
void remove_pending();

// What every child of a run does first, at the fork: the handlers back to
// their defaults, a session of its own (so /dev/tty names no terminal),
// and after_change_of_ids(). Safe in a signal handler.
void child_setup(pid_t parent);
// Again after each change of ids, which resets both: no dump and no
// tracing by the user, and the end of `parent` the end of this child.
void after_change_of_ids(pid_t parent);

// Waits for the child `pid` (one of pass_child, writer_child) to end and
// reaps it, with the signals held only for the reaping, so that a handler
// never signals a pid already reaped; `slot` is cleared with it. The
// status, as waitpid gives it.
int reap_child(volatile pid_t& slot);

// The handler of the signals that end a run from outside.
void on_ending_signal(int signal_number);

// The run's end by itself, for `reason`: the children killed, the
// temporary removed, the line (and a check's line), the status.
[[noreturn]] void stop_run(const std::string& reason);

// The one split of a root run, at os_begin_reading(). The child returns;
// the parent ends as the child did.
void split_for_reading();
