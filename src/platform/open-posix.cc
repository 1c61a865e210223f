// The POSIX layer, the opening of the data files: who reads the tree,
// the BBS directory, and every data path walked from held descriptors
// (walk-posix.h), so that no name is looked up twice. Run by the process
// that reads the tree: root's until a root run splits, then the reading
// process's, which opens every data file the core names before the pass,
// gives root up for good and is confined (confine-posix.cc).
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <map>
#include <set>
#include <string>

#include "common.h"
#include "one_line.h"
#include "platform.h"
#include "rights-posix.h"
#include "walk-posix.h"

#include "run-posix.h"

namespace {

// ---- Paths and failures -----------------------------------------------------

// A path as a DOS program forms it, as this system writes it: a mapped
// drive letter becomes its directory, backslashes become slashes.
std::string unix_path(const char* dos_path, bool* unmapped = nullptr) {
  bool no_mapping = false;
  std::string path = map_drive_letter(dos_path, '/', no_mapping);
  if (unmapped != nullptr) *unmapped = no_mapping;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// `path` as an absolute path, from the current directory, for messages.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  if (dir.back() != '/') dir += '/';
  return dir + path;
}

int last_error = 0;     // errno of the last failed call
std::string last_note;  // said in place of errno's text, when set

int16_t refuse(os_failure why, int error = errno, const std::string& note = "") {
  last_error = error;
  last_note = note;
  return open_refused(why);
}

// The data handles open now: none may pass to a process of another user.
std::set<int> open_handles;

// The size and time of each data handle's file when it was opened.
struct opened_file {
  int fd;
  off_t size;
  timespec modified;
};
std::vector<opened_file> opened;

void forget_opened(int fd) {
  opened.erase(std::remove_if(opened.begin(), opened.end(),
                              [&](const opened_file& f) { return f.fd == fd; }),
               opened.end());
}

// fstat as the system call of that name: the C library's fstat asks
// newfstatat, with a path, which the reading process may not call.
int status_of(int fd, struct stat& st) {
#ifdef SYS_fstat
  return static_cast<int>(syscall(SYS_fstat, fd, &st));
#else
  return fstat(fd, &st);
#endif
}

// How the data paths are walked: judged by who controls each name, with
// the rights of the reader the process has taken, unless --user names
// another user than root, who reads every file with that user's rights.
walk_rules data_rules() {
  return {.judged = started_by_root() && named_reader() == 0,
          .reader = holds_root() ? 0 : acting_user()};
}

// The user whose rights the last data file's walk used, or 0, and the
// name os_reading_user() gives for the last open.
uid_t last_rights = 0;
std::string reading_user;

}  // namespace

bool failed_call(int error, const std::string& note) {
  last_error = error;
  last_note = note;
  return false;
}

std::string held(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ---- Who reads the tree ---------------------------------------------------------

reading_record reading;

void end_with(pid_t parent) { after_change_of_ids(parent); }

void become_reader(uid_t user, reading_reason why) {
  reading.reader = user;
  reading.why = why;
  // A file the core holds open passes to no one; the data files opened
  // for the pass (not among them) are the reader's to parse.
  for (int fd : open_handles) {
    close(fd);
    forget_opened(fd);
  }
  open_handles.clear();
  pid_t parent = getppid();
  if (!become_for_good(user)) _exit(1);
  end_with(parent);
  // The kernel made the process dumpable again with its new ids: no one
  // may look into it, nor at the files it holds.
  prctl(PR_SET_DUMPABLE, 0);
}

void give_up_reading_rights() {
  if (holds_root()) {
    // Root alone controls what the pass reads: it is parsed with the
    // rights of no one.
    passwd* pw = getpwnam(own_user_name);
    if (pw == nullptr) pw = getpwnam("nobody");
    uid_t user = pw != nullptr ? pw->pw_uid : nobody_id;
    become_reader(user, reading_reason::own_user);
  }
  confine_reading();
}

void decide_reader() {
  if (reading.named && reading.named_user != 0) {
    reading.reader = reading.named_user;
    reading.why = reading_reason::named;
    return;
  }
  struct stat st;
  if (!reading.directory_seen && stat(".", &st) == 0) {
    reading.directory_seen = true;
    reading.directory_owner = st.st_uid;
  }
  if (reading.directory_rights != 0) {
    // A link on the way to it is its owner's choice, as the directory is.
    reading.reader = reading.directory_rights;
    reading.why = reading_reason::directory_link;
  } else if (!reading.named && reading.directory_owner != 0) {
    // With --user=root, not the owner's.
    reading.reader = reading.directory_owner;
    reading.why = reading_reason::directory_owner;
  }
}

uid_t named_reader() { return reading.named ? reading.named_user : 0; }

std::string os_read_as(const char* name) {
  errno = 0;
  passwd* pw = getpwnam(name);
  if (pw == nullptr) {
    return std::string("invalid argument '") + name +
           "' for '--user': " + (errno != 0 ? std::strerror(errno) : "no such user");
  }
  if (!holds_root()) {
    if (pw->pw_uid != geteuid()) {
      return std::string("'--user=") + name + "' needs root: a run of " + user_name(geteuid()) +
             " reads with its own rights";
    }
    return "";
  }
  reading.named = true;
  reading.named_user = pw->pw_uid;
  return "";
}

bool os_directory_holds(const char* dir, const char* name) {
  // Walked as every path is, so that a run by root follows no link of a
  // user's with root's rights only to say what lies behind it.
  walk_rules rules;
  rules.judged = holds_root();
  walk_result r = walk_path(AT_FDCWD, std::string(dir) + "/" + name, false, false, rules);
  bool holds = r.error == 0 && r.refusal.empty() && r.fd >= 0 && S_ISREG(r.st.st_mode);
  close_walk(r);
  return holds;
}

bool os_change_directory(const char* dir) {
  // With --user naming another user than root, as that user would; else
  // judged as the data paths are.
  uid_t named = named_reader();
  walk_result r;
  {
    acting_as as_named(named);
    r = walk_path(AT_FDCWD, dir, true, false,
                  {.judged = started_by_root() && named == 0, .directory_names = true});
  }
  if (r.error != 0) return failed_call(r.error, r.refusal);
  if (!S_ISDIR(r.st.st_mode)) {
    close_walk(r);
    return failed_call(ENOTDIR);
  }
  if (fchdir(r.fd) != 0) {
    int error = errno;
    close_walk(r);
    return failed_call(error);
  }
  close_walk(r);
  if (holds_root() && named == 0) {
    reading.directory_seen = true;
    reading.directory_owner = r.st.st_uid;
    reading.directory_rights = r.rights;
    // The link's user and the owner are one reader; with --user=root, only
    // the link counts.
    uid_t owner = reading.named ? 0 : r.st.st_uid;
    if (r.rights != 0 && owner != 0 && r.rights != owner) {
      return failed_call(EPERM, two_users(r.rights, owner));
    }
  }
  return true;
}

namespace {

// What the open of a data file found: the handle, or why there is none,
// and what the messages about it need, looked up while they can be.
struct found_file {
  std::string path;
  int mode = os_read_only;
  int fd = -1;
  os_failure why = os_absent;
  int error = 0;
  std::string note;
  std::string reading_user;  // os_reading_user() right after it
  std::string host;          // os_host_path(path)
};

// The data files the core named, opened before the pass, and whether it
// has named them.
std::vector<found_file> found;
bool files_named = false;
// The host path of each other path opened, as its last walk saw it.
std::map<std::string, std::string> walked_hosts;

found_file refused(found_file f, os_failure why, int error = errno, const std::string& note = "") {
  f.why = why;
  f.error = error;
  f.note = note;
  return f;
}

// Whether `again` opens for reading with the rights of `user`.
bool opens_for_reading(const std::string& again, uid_t user) {
  acting_as as_reacher(user);
  int fd = open(again.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The open of `path` in `mode`, with the rights the rules give.
found_file open_walked(const char* path, int mode) {
  found_file f;
  f.path = path;
  f.mode = mode;
  bool unmapped = false;
  std::string real = unix_path(path, &unmapped);
  for (;;) {
    walk_rules rules = data_rules();
    walk_result r = walk_path(AT_FDCWD, real, true, true, rules);
    last_rights = r.rights;
    if (r.hand_over) {
      // A file system that one user serves: that user reads it, and the rest.
      become_reader(r.rights, reading_reason::data_path);
      continue;
    }
    // What messages tell of the path is what this walk saw of it, made
    // absolute now where the process will not ask again (root's runs).
    f.host = started_by_root() ? absolute(r.as_found) : r.as_found;
    if (r.error != 0) {
      if (r.stops_run) return refused(f, os_refused_run, r.error, r.refusal);
      if (!r.refusal.empty()) return refused(f, os_cannot_open, r.error, r.refusal);
      if (r.error == EACCES) return refused(f, os_permission_denied, r.error);
      if (r.error == ENOENT || r.error == ENOTDIR) {
        return refused(f, unmapped ? os_drive_not_mapped : os_absent, r.error);
      }
      return refused(f, os_cannot_open, r.error);
    }
    if (holds_root() && r.rights != 0) {
      // One user controls the path: that user reads it, and the rest.
      close_walk(r);
      become_reader(r.rights, reading_reason::data_path);
      continue;
    }
    if (rules.judged && r.rights != 0 && r.st.st_uid != 0 && r.st.st_uid != r.rights) {
      // A file of another user's, in the reader's directory.
      close_walk(r);
      return refused(f, os_cannot_open, EPERM, two_users(r.rights, r.st.st_uid));
    }
    struct stat st = r.st;
    int held_fd = r.fd;
    if (!S_ISREG(st.st_mode)) {
      close_walk(r);
      return refused(f, os_not_regular);
    }
    // Opened again through what the walk holds: no name is looked up, so
    // nothing put in its place meanwhile is opened.
    // With the rights that reached it.
    std::string again = held(held_fd);
    // DOS refuses writing to a read-only file; root would not, so ask the
    // bits. --read-only serves only where the reader may read it.
    if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      bool readable = opens_for_reading(again, r.rights);
      close_walk(r);
      return refused(f, readable ? os_not_writable : os_permission_denied, EACCES);
    }
    int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1, error = 0;
    {
      acting_as as_reacher(r.rights);
      fd = open(again.c_str(), flags);
      error = errno;
    }
    bool readable = fd < 0 && (error == EACCES || error == EPERM || error == EROFS) &&
                    mode == os_read_write && opens_for_reading(again, r.rights);
    close_walk(r);
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS) && mode == os_read_write) {
      if (!readable) return refused(f, os_permission_denied, error);
      return refused(f, error == EROFS ? os_read_only_storage : os_not_writable, error);
    }
    if (fd < 0) {
      if (error == EACCES || error == EPERM) return refused(f, os_permission_denied, error);
      if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        return refused(f, os_cannot_open, error,
                       "/proc is not mounted, so the file is not opened again safely");
      }
      return refused(f, os_cannot_open, error);
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev ||
        fd > INT16_MAX) {
      close(fd);
      return refused(f, os_not_regular);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.push_back({fd, now.st_size, now.st_mtim});
    f.fd = fd;
    return f;
  }
}

// Who read the file just opened, as os_reading_user() tells it.
std::string reading_user_now() {
  uid_t user = holds_root() ? last_rights : acting_user();
  return started_by_root() && user != 0 ? user_name(user) : "";
}

// What the core is told of an open that found `f`, as if it were made now.
int16_t answer(const found_file& f) {
  reading_user = f.reading_user;
  if (f.fd < 0) return refuse(f.why, f.error, f.note);
  return static_cast<int16_t>(f.fd);
}

const found_file* found_as(const char* path, int mode) {
  for (const found_file& f : found) {
    if (f.path == path && (mode < 0 || f.mode == mode)) return &f;
  }
  return nullptr;
}

// Who may be named in a refusal: a user, two, a group or anyone.
std::string writers_text(const name_control& c) {
  switch (c.kind) {
    case control_kind::root: return "root";
    case control_kind::user: return user_name(c.user);
    case control_kind::two_users: return user_name(c.user) + " and " + user_name(c.other);
    case control_kind::group: {
      group* g = getgrgid(c.group);
      return "the group " + (g != nullptr ? std::string(g->gr_name) : std::to_string(c.group)) +
             ", of several users,";
    }
    case control_kind::everyone: return "any user";
    case control_kind::unread:
      return "users that cannot be told (" + c.unread + " could not be read)";
  }
  return "";
}

// A file opened before the data files are named says where they are: its
// bytes are the word of whoever may write it (its owner, whoever its mode
// or ACL lets write it, whoever controls its name or a link on the way),
// and the data files are read with the rights of that one user. Several
// users, or any user under --user=root: refused, and the run stops.
found_file judge_steering(found_file f) {
  if (!started_by_root() || named_reader() != 0) return f;
  struct stat st;
  if (status_of(f.fd, st) != 0) return f;
  name_control c =
      link_control(last_rights, link_control(st.st_uid, who_writes(gather_writers(f.fd, st))));
  std::string note;
  if (c.kind == control_kind::user && (!reading.named || c.user == acting_user())) {
    reading.config_writer = c.user;
    return f;
  }
  if (c.kind == control_kind::user) {
    note = writers_text(c) +
           " may write it, and it says where the data is; --user=root reads only what root "
           "alone writes";
  } else if (c.kind != control_kind::root) {
    note = writers_text(c) +
           " may write it, and it says where the data is; name the user to read as with --user";
  }
  if (note.empty()) return f;
  close(f.fd);
  forget_opened(f.fd);
  f.fd = -1;
  return refused(f, os_refused_run, EPERM, note);
}

}  // namespace

void os_begin_reading() {
  if (holds_root() && !reading.split) split_for_reading();
}

void os_open_data_files(const std::string& prefix, const os_data_file* files, size_t count) {
  // A run of any other user's reads as itself: its files open when asked.
  if (files_named || !started_by_root()) return;
  files_named = true;
  // What says where the data is was written by this user: so it is read.
  if (holds_root() && reading.config_writer != 0) {
    become_reader(reading.config_writer, reading_reason::config_writer);
  }
  for (size_t i = 0; i < count; ++i) {
    std::string path = prefix + files[i].name;
    if (found_as(path.c_str(), files[i].mode) != nullptr) continue;
    found_file f = open_walked(path.c_str(), files[i].mode);
    f.reading_user = reading_user_now();
    found.push_back(f);
  }
  give_up_reading_rights();
}

int16_t os_open(const char* path, int mode) {
  if (const found_file* f = files_named ? found_as(path, mode) : nullptr) {
    // Read from its start, as a file just opened is.
    if (f->fd >= 0) lseek(f->fd, 0, SEEK_SET);
    return answer(*f);
  }
  found_file f = open_walked(path, mode);
  f.reading_user = reading_user_now();
  walked_hosts[path] = f.host;
  if (f.fd >= 0 && !files_named) f = judge_steering(f);
  if (f.fd >= 0) open_handles.insert(f.fd);
  return answer(f);
}

std::string os_error_text() { return last_note.empty() ? std::strerror(last_error) : last_note; }

std::string os_reading_user() {
  // A path refused is not read by anyone.
  return last_note.empty() ? reading_user : "";
}

std::string os_host_path(const char* path) {
  if (const found_file* f = found_as(path, -1)) return absolute(f->host);
  auto walked = walked_hosts.find(path);
  if (walked != walked_hosts.end()) return absolute(walked->second);
  // Never walked: as written.
  return absolute(unix_path(path));
}

int32_t os_read(int16_t handle, void* buffer, uint16_t count) {
  char* to = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = read(handle, to + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed_call() ? 0 : -1;
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t os_write(int16_t handle, const void* buffer, uint16_t count) {
  const char* from = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, from + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return done;
}

void os_seek(int16_t handle, uint32_t offset) {
  lseek(handle, static_cast<off_t>(offset), SEEK_SET);
}

int64_t os_file_length(int16_t handle) {
  struct stat st;
  if (status_of(handle, st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool os_file_changed(int16_t handle) {
  struct stat st;
  if (status_of(handle, st) != 0) return true;
  for (const opened_file& f : opened) {
    if (f.fd != handle) continue;
    return st.st_size != f.size || st.st_mtim.tv_sec != f.modified.tv_sec ||
           st.st_mtim.tv_nsec != f.modified.tv_nsec;
  }
  return false;
}

void os_close(int16_t handle) {
  // A data file opened before the pass stays held for the next time it is
  // asked for.
  for (const found_file& f : found) {
    if (f.fd == handle) return;
  }
  open_handles.erase(handle);
  forget_opened(handle);
  close(handle);
}
