// The POSIX layer, the opening of the data files: who reads the tree,
// the BBS directory, and every data path walked from held descriptors
// (walk-posix.h), so that no name is looked up twice. Run by the process
// that reads the tree: root's until a root run splits, then the reading
// process's.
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

// The path of the file that a DOS path names here, for messages: each
// component that does not exist as written is looked up without regard
// to case (host data copied from DOS is often in upper case, often in
// lower). The exact name wins where both exist.
std::string host_path(const char* dos_path) {
  std::string path = unix_path(dos_path);
  std::string found;
  size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    found.push_back('/');
    at = 1;
  }
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string dir = found.empty() ? "." : found;
    if (!found.empty() && found.back() != '/') found += '/';
    struct stat st;
    if (name != "." && name != ".." && lstat((found + name).c_str(), &st) != 0) {
      int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        std::string other = entry_ignoring_case(fd, name);
        close(fd);
        if (!other.empty()) name = other;
      }
    }
    found += name;
  }
  return found;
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

bool directory_known = false;  // the BBS directory was looked at

// How the data paths are walked: judged by who controls each name, with
// the rights of the reader the process has taken, unless --user names
// another user than root, who reads every file with that user's rights.
walk_rules data_rules() {
  return {.judged = started_by_root() && named_reader() == 0,
          .reader = holds_root() ? 0 : acting_user()};
}

// The user whose rights the last data file's walk used, or 0.
uid_t last_rights = 0;

}  // namespace

bool failed_call(int error, const std::string& note) {
  last_error = error;
  last_note = note;
  return false;
}

std::string held(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ---- Who reads the tree ---------------------------------------------------------

uid_t directory_rights = 0;

// The user whose rights read the tree, once known: --user, else the owner
// of the BBS directory (or of a link on the way to it), else the one user
// who controls a data path (control-posix.h). Until then a root run reads
// as root: with --user=root, only what root alone controls.
bool reader_named = false;  // by --user
uid_t reader = 0;
bool split_done = false;

void end_with(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

void become_reader(uid_t user) {
  for (int fd : open_handles) close(fd);
  open_handles.clear();
  opened.clear();
  pid_t parent = getppid();
  if (!become_for_good(user)) _exit(1);
  end_with(parent);
}

void choose_reader_for_directory() {
  if (directory_known) return;
  directory_known = true;
  if (reader_named) return;
  struct stat st;
  if (stat(".", &st) == 0 && st.st_uid != 0) reader = st.st_uid;
}

uid_t named_reader() { return reader_named ? reader : 0; }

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
  reader_named = true;
  reader = pw->pw_uid;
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
    r = walk_path(AT_FDCWD, dir, true, false, {.judged = started_by_root() && named == 0});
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
    directory_known = true;
    directory_rights = r.rights;
    // A link on the way to it is its owner's choice, as the directory is;
    // with --user=root, only the link.
    uid_t owner = reader_named ? 0 : r.st.st_uid;
    if (r.rights != 0 && owner != 0 && r.rights != owner) {
      return failed_call(EPERM, two_users(r.rights, owner));
    }
    if (r.rights != 0 || owner != 0) {
      reader_named = false;
      reader = r.rights != 0 ? r.rights : owner;
    }
  }
  return true;
}

int16_t os_open(const char* path, int mode) {
  if (holds_root() && !split_done) split_for_reading();
  bool unmapped = false;
  std::string real = unix_path(path, &unmapped);
  for (;;) {
    walk_rules rules = data_rules();
    walk_result r = walk_path(AT_FDCWD, real, true, true, rules);
    last_rights = r.rights;
    if (r.hand_over) {
      // A file system that one user serves: that user reads it, and the rest.
      become_reader(r.rights);
      continue;
    }
    if (r.error != 0) {
      if (r.stops_run) return refuse(os_refused_run, r.error, r.refusal);
      if (!r.refusal.empty()) return refuse(os_cannot_open, r.error, r.refusal);
      if (r.error == EACCES) return refuse(os_permission_denied, r.error);
      if (r.error == ENOENT || r.error == ENOTDIR) {
        return refuse(unmapped ? os_drive_not_mapped : os_absent, r.error);
      }
      return refuse(os_cannot_open, r.error);
    }
    if (holds_root() && r.rights != 0) {
      // One user controls the path: that user reads it, and the rest.
      close_walk(r);
      become_reader(r.rights);
      continue;
    }
    if (rules.judged && r.rights != 0 && r.st.st_uid != 0 && r.st.st_uid != r.rights) {
      // A file of another user's, in the reader's directory.
      close_walk(r);
      return refuse(os_cannot_open, EPERM, two_users(r.rights, r.st.st_uid));
    }
    struct stat st = r.st;
    int held_fd = r.fd;
    if (!S_ISREG(st.st_mode)) {
      close_walk(r);
      return refuse(os_not_regular);
    }
    // DOS refuses writing to a read-only file; root would not, so ask the bits.
    if (mode == os_read_write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      close_walk(r);
      return refuse(os_not_writable);
    }
    // Opened again through what the walk holds: no name is looked up, so
    // nothing put in its place meanwhile is opened.
    // With the rights that reached it.
    int flags = (mode == os_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    std::string again = held(held_fd);
    int fd = -1, error = 0;
    bool readable = false;
    {
      acting_as as_reacher(r.rights);
      fd = open(again.c_str(), flags);
      error = errno;
      if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS) &&
          mode == os_read_write) {
        int read_only = open(again.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        readable = read_only >= 0;
        if (readable) close(read_only);
      }
    }
    close_walk(r);
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS) && mode == os_read_write) {
      if (!readable) return refuse(os_permission_denied, error);
      return refuse(error == EROFS ? os_read_only_storage : os_not_writable, error);
    }
    if (fd < 0) {
      if (error == EACCES || error == EPERM) return refuse(os_permission_denied, error);
      if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        return refuse(os_cannot_open, error,
                      "/proc is not mounted, so the file is not opened again safely");
      }
      return refuse(os_cannot_open, error);
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev ||
        fd > INT16_MAX) {
      close(fd);
      return refuse(os_not_regular);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    open_handles.insert(fd);
    opened.push_back({fd, now.st_size, now.st_mtim});
    return static_cast<int16_t>(fd);
  }
}

std::string os_error_text() { return last_note.empty() ? std::strerror(last_error) : last_note; }

std::string os_reading_user() {
  // A path refused is not read by anyone.
  if (!last_note.empty()) return "";
  uid_t user = holds_root() ? last_rights : acting_user();
  return started_by_root() && user != 0 ? user_name(user) : "";
}

std::string os_host_path(const char* path) {
  std::string real = host_path(path);
  if (!real.empty() && real[0] == '/') return real;
  char cwd[4096];
  std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  if (dir.back() != '/') dir += '/';
  return dir + real;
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
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool os_file_changed(int16_t handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return true;
  for (const opened_file& f : opened) {
    if (f.fd != handle) continue;
    return st.st_size != f.size || st.st_mtim.tv_sec != f.modified.tv_sec ||
           st.st_mtim.tv_nsec != f.modified.tv_nsec;
  }
  return false;
}

void os_close(int16_t handle) {
  open_handles.erase(handle);
  opened.erase(std::remove_if(opened.begin(), opened.end(),
                              [&](const opened_file& f) { return f.fd == handle; }),
               opened.end());
  close(handle);
}
