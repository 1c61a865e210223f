// Whose rights a process started by root uses, on a POSIX system: the one
// place where its user and group ids change. Part of the POSIX layer only.
//
// A process takes a user's effective ids only for a scope (acting_as),
// which puts root's back on leaving, or gives root up for good
// (become_for_good). No function returns with its effective ids changed
// for its caller to undo.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

// ---- Signals -----------------------------------------------------------------

// The signals that end a run from outside. A run started ignoring one
// keeps ignoring it.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// The real-time signal of the run's deadline timer.
inline int deadline_signal() { return SIGRTMIN; }

// Runs `step` with the ending signals and the deadline's held back: across
// every change of identity, and so that a handler never sees a name half
// set nor removes a name that was just renamed.
template <typename Step>
bool with_signals_held(Step step) {
  sigset_t held, old;
  sigemptyset(&held);
  for (int s : ending_signals) sigaddset(&held, s);
  sigaddset(&held, deadline_signal());
  sigprocmask(SIG_BLOCK, &held, &old);
  bool done = step();
  int error = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return done;
}

// ---- Rights ------------------------------------------------------------------

// Notes who started the run. Called once, first.
void rights_start();

// Whether this process may still take any user's rights: it was started
// by root and has not given them up.
bool holds_root();

// Whether the run was started with effective user id 0.
bool started_by_root();

// The user whose rights the process's effective ids now carry.
uid_t acting_user();

// A user's ids as a login gives them.
struct user_ids {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  bool known;  // has a password entry
};

// The group of a user without a password entry: nogroup, the overflow
// group, which owns no file that any user is meant to reach.
constexpr gid_t no_group = 65534;

// The user's password entry and groups, looked up once and kept. A user
// without an entry has its own uid, the group no_group and no
// supplementary groups: never the group of a file or directory it owns,
// which may be root's. False, with errno, when the look-up itself failed.
bool ids_of(uid_t user, user_ids& out);

// For its scope, a process that holds root acts with the effective user,
// group and groups of `user` (ids_of), the ending signals held across each
// change; on leaving, with root's again. A user of 0, the user the process
// already acts as, or a process that does not hold root: nothing. Scopes
// do not nest for another user: a scope for a second user inside the
// first, whose end would give back root's rights and not the first user's,
// ends the run with one line, as uidswap refuses nesting. Where a change
// fails, the run ends there with one line: no code runs on with ids other
// than those it asked for.
struct acting_as {
  explicit acting_as(uid_t user);
  ~acting_as();
  acting_as(const acting_as&) = delete;
  acting_as& operator=(const acting_as&) = delete;

 private:
  bool changed = false;
};

// Gives up root for good in favour of `user`: the groups of ids_of(user),
// then the real, effective and saved group and user ids. False, with a
// line on standard error, when any step failed. Called inside a scope of
// acting_as, whose end would then take back rights given up, it ends the
// run with one line.
bool become_for_good(uid_t user);

// The user's login name, or the number where there is none.
std::string user_name(uid_t user);
