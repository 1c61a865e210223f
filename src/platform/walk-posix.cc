#include "walk-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

bool shared_directory(const struct stat& dir) {
  return dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

namespace {

bool same_ignoring_case(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The components of `path`, last first.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return parts;
}

// Why a run may not follow the link `link` in the directory `dir`, or "".
// A run that holds root's rights may take the link owner's for the rest of
// the walk (`rights`); a run that reads as one user follows only root's
// links and that user's.
std::string link_refusal(const struct stat& dir, const struct stat& link, uid_t& rights) {
  uid_t owner = link.st_uid;
  if (!holds_root() && !started_by_root()) {
    // As the kernel's protected_symlinks does in sticky directories: in a
    // directory that others may write, a link is followed only when it
    // belongs to this user or to the directory's owner.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && owner != geteuid() && owner != dir.st_uid) {
      return "not followed: a symbolic link in a directory that others may write, owned by "
             "neither this user nor the directory's owner";
    }
    return "";
  }
  if (shared_directory(dir) && owner != 0) {
    return "not followed: a symbolic link in a directory that others may write, owned by "
           "neither root nor the directory's owner";
  }
  if (owner == 0 || owner == rights) return "";
  if (rights == 0 && holds_root()) {
    rights = owner;
    return "";
  }
  return "not followed: a symbolic link of " + user_name(owner) + " on a path of " +
         user_name(rights) + "'s; name the user to read as with --user";
}

}  // namespace

std::string entry_ignoring_case(int dir, const std::string& name) {
  std::string best;
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return best;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return best;
  }
  while (const dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name) && (best.empty() || e->d_name < best)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

void close_walk(walk_result& r) {
  if (r.fd >= 0 && r.fd != r.dir) close(r.fd);
  if (r.dir >= 0) close(r.dir);
  r.fd = r.dir = -1;
}

walk_result walk_path(int start, const std::string& path, bool follow_last, bool dos_names) {
  walk_result r;
  r.rights = acting_user();
  r.rights_group = getegid();
  // The rights of the owner of a link followed, for the rest of the walk.
  std::optional<acting_as> as_link_owner;
  auto fail = [&](int error) {
    r.error = error;
    if (!r.missing_last) close_walk(r);
    return r;
  };
  auto note_user = [&](const struct stat& st) {
    uid_t owner = st.st_uid;
    if (owner == 0 || owner == r.user || owner == r.other_user) return;
    if (r.user == 0) {
      r.user = owner;
      r.user_group = st.st_gid;
    } else if (r.other_user == 0) {
      r.other_user = owner;
    }
  };
  std::vector<std::string> todo = components(path);
  r.dir = !path.empty() && path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                          : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r.dir < 0 || fstat(r.dir, &r.dir_st) != 0) return fail(errno);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    bool last = todo.empty();
    int fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && dos_names && name != "..") {
      std::string other = entry_ignoring_case(r.dir, name);
      if (!other.empty()) {
        name = other;
        fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) errno = ENOENT;
    }
    if (fd < 0) {
      r.missing_last = last && errno == ENOENT;
      r.name = name;
      return fail(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return fail(errno);
    }
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      uid_t rights = r.rights;
      r.refusal = link_refusal(r.dir_st, st, rights);
      char to[PATH_MAX];
      ssize_t n = r.refusal.empty() ? readlinkat(fd, "", to, sizeof to) : 0;
      int error = errno;
      close(fd);
      if (!r.refusal.empty()) return fail(EPERM);
      if (n < 0 || size_t(n) == sizeof to) return fail(n < 0 ? error : ENAMETOOLONG);
      if (++links > 40) return fail(ELOOP);
      if (rights != r.rights) {
        as_link_owner.emplace(rights, st.st_gid);
        r.rights = rights;
        r.rights_group = st.st_gid;
      }
      note_user(st);
      std::string link(to, size_t(n));
      std::vector<std::string> more = components(link);
      todo.insert(todo.end(), more.begin(), more.end());
      if (link[0] == '/') {
        int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return fail(errno);
        close(r.dir);
        r.dir = root;
        fstat(r.dir, &r.dir_st);
      }
      if (todo.empty()) {
        // A link to "/" or ".": what it names is the directory itself.
        r.fd = r.dir;
        r.st = r.dir_st;
        return r;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ENOTDIR);
      }
      note_user(st);
      close(r.dir);
      r.dir = fd;
      r.dir_st = st;
      continue;
    }
    note_user(st);
    r.fd = fd;
    r.st = st;
    r.name = name;
    return r;
  }
  // The path names the directory it ends in ("", ".", "a/..").
  r.fd = r.dir;
  r.st = r.dir_st;
  return r;
}
