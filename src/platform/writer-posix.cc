// The POSIX layer, the screen file's writer: what -o names, found and
// judged before the pass, and written after it in place of the old file,
// by root's process where root alone controls its directory, else by a
// writer process with the writing user's ids for good.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common.h"
#include "one_line.h"
#include "platform.h"
#include "rights-posix.h"
#include "walk-posix.h"

#include "run-posix.h"

screen_target screen;

namespace {

// "/dev/fd/3", "/proc/self/fd/3"), or -1.
int inherited_handle(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 9) continue;
    if (name.find_first_not_of("0123456789", n) != std::string::npos) return -1;
    return std::atoi(name.c_str() + n);
  }
  return -1;
}

// Whether the effective ids may `how` (W_OK, ...) the entry `name` of `dir`.
bool may(int dir, const char* name, int how) { return faccessat(dir, name, how, AT_EACCESS) == 0; }

// Whether a new file made with the effective ids could be given the owner
// and group of `old`: root's may; another user's, only its own file, of a
// group it is in.
bool may_give_identity(const struct stat& old) {
  if (geteuid() == 0) return true;
  if (old.st_uid != geteuid()) return false;
  if (old.st_gid == getegid()) return true;
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(size_t(std::max(n, 0)));
  if (n <= 0 || getgroups(n, groups.data()) != n) return false;
  return std::find(groups.begin(), groups.end(), old.st_gid) != groups.end();
}

std::string problem_text(int error) {
  return std::string("cannot be written: ") + std::strerror(error);
}

// Whose rights write the screen file that the walk `r` found, in a run
// started by root: whoever controls its name, or a link that led there,
// judged by the walk; a new name in a sticky directory that others may
// write is made only by an exclusive create. "" or why it is not written.
std::string judge_screen_file(const walk_result& r, uid_t& writer) {
  writer = r.rights;
  if (r.missing_last) {
    if (r.control.kind == control_kind::everyone && (r.dir_st.st_mode & S_ISVTX) != 0) {
      // Made by whoever reached it, or else by the directory's owner.
      if (writer == 0) writer = r.dir_st.st_uid;
      screen.exclusive = true;
      return "";
    }
    uid_t rights = r.rights;
    bool stops = false;
    std::string why = control_refusal(r.control, r.dir, rights, stops);
    writer = rights;
    return why.empty() ? "" : "not written: " + why;
  }
  // A hard link of another file, put where others may write: the name is
  // not root's to write through.
  if (writer == 0 && !r.roots_dir && S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
    return "not written: it has other hard links, in a directory that others may write";
  }
  return "";
}

// Finds what -o names and whose rights write it, and holds the directory
// and the file. A run started by root judges who controls each name on
// the way (judge_screen_file); with --user, whatever root alone does not
// control is written with the named user's rights.
output_target find_screen_file(const std::string& name) {
  output_target target;
  // A relative name goes on from the BBS directory, with the rights that
  // reached it.
  bool relative = name.empty() || name[0] != '/';
  walk_result r = walk_path(AT_FDCWD, name, true, false,
                            {.judged = holds_root(), .reader = relative ? directory_rights : 0});
  auto refused = [&](const std::string& why) {
    close_walk(r);
    target.problem = why;
    return target;
  };
  uid_t writer = geteuid();
  std::string why;
  if (holds_root() && (r.error == 0 || r.missing_last)) why = judge_screen_file(r, writer);
  bool walked = r.error == 0 || r.missing_last;
  if (holds_root() && named_reader() != 0 && (!why.empty() || !walked || writer != 0)) {
    // Not root's path: walked again, and written, as the named user alone.
    close_walk(r);
    screen.exclusive = false;
    why.clear();
    {
      acting_as as_named(named_reader());
      r = walk_path(AT_FDCWD, name, true, false);
    }
    writer = named_reader();
  }
  if (r.error != 0 && !r.missing_last) {
    return refused(r.refusal.empty() ? problem_text(r.error) : r.refusal);
  }
  if (!why.empty()) return refused(why);
  bool exists = !r.missing_last;
  if (exists && (S_ISDIR(r.st.st_mode) || r.fd == r.dir)) return refused(problem_text(EISDIR));
  if (!holds_root() && exists && (r.dir_st.st_mode & S_ISVTX) != 0 &&
      (r.dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // As the kernel's protected_regular and protected_fifos do: whoever
    // may write the directory may have put it there.
    if (r.st.st_uid != writer && r.st.st_uid != r.dir_st.st_uid) {
      return refused("not written: it belongs to " + user_name(r.st.st_uid) +
                     ", in a directory that others may write");
    }
    if (S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {
      return refused("not written: it has other hard links, in a directory that others may write");
    }
  }
  screen.writer = writer;
  int error = 0;
  {
    acting_as as_writer(writer);
    if (exists && S_ISREG(r.st.st_mode)) {
      // A redirect is refused a file this user may not write.
      if (!may(r.dir, r.name.c_str(), W_OK)) error = errno;
      // Where a new file could not take its place as the same file, it is
      // written over, as an editor does.
      struct statx sx {};
      bool mount_root =
          statx(r.dir, r.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
          (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
          (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
      screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, ".", W_OK | X_OK) ||
                        !may_give_identity(r.st);
      target.kind = output_kind::replace;
    } else if (exists) {
      // A device or a FIFO is written as a redirect writes it; a FIFO that
      // no one reads is a failed write, not a wait.
      int fd = open(held(r.fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st;
      if (fd < 0) {
        error = errno;
      } else if (fstat(fd, &st) != 0 || st.st_ino != r.st.st_ino || st.st_dev != r.st.st_dev) {
        close(fd);
        error = EEXIST;
      } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        output_fd = fd;
        target.kind = output_kind::direct;
      }
    } else {
      if (!may(r.dir, ".", W_OK | X_OK)) error = errno;
      target.kind = output_kind::replace;
    }
  }
  if (error != 0) {
    target.kind = output_kind::refused;
    // Whose rights were refused, as the read lines say whose read.
    std::string as =
        started_by_root() && writer != 0 ? " (written as " + user_name(writer) + ")" : "";
    return refused(error == ENXIO ? problem_text(error) + " (no process reads it)"
                                  : problem_text(error) + as);
  }
  target.path = name;
  screen.dir = r.dir;
  screen.name = r.name;
  screen.st = r.st;
  if (exists && target.kind == output_kind::replace) {
    screen.file = r.fd;
  } else if (r.fd >= 0) {
    close(r.fd);
  }
  return target;
}

}  // namespace

// ---- The screen file ------------------------------------------------------------

output_target sys_output_target(const std::string& name) {
  output_target target;
  int handle = inherited_handle(name);
  if (handle >= 0) {
    // A handle the run inherited gets the report as a redirect to it would.
    int fd = handle_was_closed(handle) ? -1 : fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      target.problem = problem_text(EBADF);
      return target;
    }
    output_fd = fd;
    target.kind = output_kind::direct;
    target.path = name;
    return target;
  }
  return find_screen_file(name);
}

bool sys_open_direct(const std::string&) { return true; }

bool sys_begin_replacement(const std::string&, std::string& temp) {
  to_memory = true;
  report.clear();
  temp.clear();
  return true;
}

namespace {

// Writes all of `bytes` from where a new handle starts, or fails with errno;
// `done` tells how many went.
bool write_all(int fd, const std::string& bytes, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Gives the new file `to` what made the old one what it was: the owner
// and group, the mode less set-id bits, the access ACL
// and the user's extended attributes. The group's rights are never widened.
bool keep_identity(int to, const screen_target& old) {
  // The writer may (may_give_identity): else the file is written over.
  if (fchown(to, geteuid() == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) != 0) {
    return false;
  }
  if (fchmod(to, old.st.st_mode & 0777) != 0) return false;
  std::string from = held(old.file);
  ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(size_t(size), '\0');
  size = listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  names.resize(size_t(size));
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* attr = names.c_str() + at;
    if (std::strcmp(attr, "system.posix_acl_access") != 0 && std::strncmp(attr, "user.", 5) != 0) {
      continue;
    }
    ssize_t n = getxattr(from.c_str(), attr, nullptr, 0);
    if (n < 0) return false;
    std::string value(size_t(n), '\0');
    n = getxattr(from.c_str(), attr, value.data(), value.size());
    if (n < 0 || fsetxattr(to, attr, value.data(), size_t(n), 0) != 0) return false;
  }
  return true;
}

// Makes the temporary beside the screen file, under a name of its own,
// known to the signal handler only once it exists.
// What a writer process tells the parent, in order: each name it is about
// to make, that the temporary took the screen file's place, the result.
struct writer_note {
  char kind;  // 'T' the temporary's name, 'D' renamed, 'X' the screen file made, 'R' the result
  bool ok, damaged;
  int error;
  char name[16];
};
int writer_notes = -1;  // in a writer process: the pipe to the parent

void tell_parent(writer_note note) {
  if (writer_notes < 0) return;
  while (write(writer_notes, &note, sizeof note) < 0 && errno == EINTR) {
  }
}

int make_temporary() {
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    char name[] = ".teq-XXXXXX";
    for (size_t i = 0; i < sizeof random; ++i) name[5 + i] = letters[random[i] % 62];
    writer_note note{'T', false, false, 0, {}};
    std::strcpy(note.name, name);
    tell_parent(note);
    int fd = -1;
    with_signals_held([&] {
      fd = openat(screen.dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        std::strcpy(pending_temp, name);
        pending_dir = screen.dir;
      }
      return fd >= 0;
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void forget_temporary(bool remove) {
  with_signals_held([&] {
    if (remove) remove_pending();
    pending_temp[0] = '\0';
    pending_owner = static_cast<uid_t>(-1);
    return true;
  });
}

// The report written over the screen file from its start, and cut to its
// length. A failure after the first byte leaves it damaged, and says so in
// `damaged`.
bool write_over(bool& damaged) {
  int fd = open(held(screen.file).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed_call();
  size_t written = 0;
  if (!write_all(fd, report, written) || ftruncate(fd, off_t(report.size())) != 0 ||
      fsync(fd) != 0) {
    int error = errno;
    close(fd);
    damaged = written > 0;
    return failed_call(error);
  }
  if (close(fd) != 0) return failed_call();
  return true;
}

// The report in a new file made by an exclusive create at the screen
// file's own name, where a rename could replace what another user put
// there meanwhile. Removed again when it is not written whole.
bool create_exclusive() {
  mode_t mask = umask(0);
  umask(mask);
  // Told before it is made, as a temporary is: the parent removes it only
  // where the file there is the writer's.
  tell_parent({'X', false, false, 0, {}});
  int fd = -1;
  with_signals_held([&] {
    fd = openat(screen.dir, screen.name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666 & ~mask);
    if (fd >= 0 && screen.name.size() < sizeof pending_temp) {
      std::strcpy(pending_temp, screen.name.c_str());
      pending_dir = screen.dir;
      pending_owner = geteuid();
    }
    return fd >= 0;
  });
  if (fd < 0) return failed_call();
  size_t written = 0;
  bool done = write_all(fd, report, written) && fsync(fd) == 0;
  int error = errno;
  done = close(fd) == 0 && done;
  forget_temporary(!done);
  return done || failed_call(error);
}

// The report in a new file that then takes the screen file's place.
bool replace() {
  int fd = make_temporary();
  if (fd < 0) return failed_call();
  size_t written = 0;
  bool done = write_all(fd, report, written);
  if (done && screen.file >= 0) {
    done = keep_identity(fd, screen);
  } else if (done) {
    mode_t mask = umask(0);
    umask(mask);
    done = fchmod(fd, 0666 & ~mask) == 0;
  }
  // The new file is on the disk before it takes the old one's place.
  done = done && fsync(fd) == 0;
  int error = errno;
  done = close(fd) == 0 && done;
  if (!done) {
    forget_temporary(true);
    return failed_call(error);
  }
  bool renamed = with_signals_held([&] {
    bool ok = renameat(screen.dir, pending_temp, screen.dir, screen.name.c_str()) == 0;
    if (ok) pending_temp[0] = '\0';
    return ok;
  });
  if (renamed) tell_parent({'D', false, false, 0, {}});
  if (!renamed) {
    error = errno;
    forget_temporary(true);
    return failed_call(error);
  }
  return true;
}

// The screen file written by a process that has the writer's rights for
// good, forked by root's: it tells the parent the names it makes, so that
// the parent's end removes them too.
replace_result replace_as_writer() {
  replace_result result;
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) {
    failed_call();
    return result;
  }
  pid_t child = -1;
  with_signals_held([&] {
    child = fork();
    if (child > 0) writer_child = child;
    return child >= 0;
  });
  if (child < 0) {
    failed_call();
    return result;
  }
  if (child == 0) {
    close(notes[0]);
    writer_notes = notes[1];
    pid_t parent = getppid();
    if (!become_for_good(screen.writer)) _exit(1);
    end_with(parent);
    writer_note done{'R', false, false, 0, {}};
    done.ok = screen.exclusive  ? create_exclusive()
              : screen.in_place ? write_over(done.damaged)
                                : replace();
    done.error = errno;
    tell_parent(done);
    _exit(0);
  }
  close(notes[1]);
  bool told = false;
  int error = EPERM;
  writer_note note{};
  for (;;) {
    ssize_t n = read(notes[0], &note, sizeof note);
    if (n < 0 && errno == EINTR) continue;
    if (n != ssize_t(sizeof note)) break;
    if (note.kind == 'T' || note.kind == 'D') {
      with_signals_held([&] {
        note.name[sizeof note.name - 1] = '\0';
        std::strcpy(pending_temp, note.kind == 'T' ? note.name : "");
        pending_dir = screen.dir;
        pending_owner = static_cast<uid_t>(-1);
        return true;
      });
    } else if (note.kind == 'X') {
      // The screen file's own name, made: the parent's end removes it too.
      with_signals_held([&] {
        if (screen.name.size() < sizeof pending_temp)
          std::strcpy(pending_temp, screen.name.c_str());
        pending_dir = screen.dir;
        pending_owner = screen.writer;
        return true;
      });
    } else if (note.kind == 'R') {
      told = true;
      result.ok = note.ok;
      result.damaged = note.damaged;
      error = note.error;
    }
  }
  close(notes[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  writer_child = 0;
  if (WIFSIGNALED(status)) {
    stop_run("the writing process ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (!told) result.ok = false;
  // A name made by an exclusive create that failed, its writer removed.
  if (told && screen.exclusive) forget_temporary(false);
  if (result.ok) {
    forget_temporary(false);
  } else {
    // What the writer left, the parent removes: the name it last told.
    forget_temporary(true);
    failed_call(error);
  }
  return result;
}

}  // namespace

replace_result sys_replace_target(const std::string&, const std::string&) {
  // A screen file in root's directory is root's to write; in another
  // user's, that user's alone, in a process of the user's.
  if (holds_root() && screen.writer != 0) return replace_as_writer();
  replace_result result;
  result.ok = screen.exclusive  ? create_exclusive()
              : screen.in_place ? write_over(result.damaged)
                                : replace();
  return result;
}

void sys_drop_replacement(const std::string&) { forget_temporary(true); }
