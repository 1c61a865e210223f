#include "walk-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

std::string two_users(uid_t a, uid_t b) {
  return "on paths of two users, " + user_name(a) + " and " + user_name(b) +
         "; name the one to read as with --user";
}

namespace {

// Folds ASCII letters alone, whatever the locale: bytes from 80h up must match exactly. Both names
// must end together, so "AB" does not match "abc".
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
  // Empty parts are dropped: "a//b/" gives {"b", "a"}, and a trailing slash changes nothing. Last
  // first lets the walk take the next component with pop_back.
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

// Why a run that does not judge names may not follow the link `link` in
// the directory `dir`, or "". As the kernel's protected_symlinks does in
// sticky directories: in a directory that others may write, a link is
// followed only when it belongs to this user or to the directory's owner.
std::string link_refusal(const struct stat& dir, const struct stat& link) {
  uid_t owner = link.st_uid;
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && owner != geteuid() && owner != dir.st_uid) {
    return "not followed: a symbolic link in a directory that others may write, owned by "
           "neither this user nor the directory's owner";
  }
  return "";
}

// The directory a descriptor holds, for messages.
std::string directory_path(int dir) {
  char path[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), path, sizeof path);
  // readlink writes no NUL and cuts a long path silently, so a full buffer counts as a failure.
  return n > 0 && size_t(n) < sizeof path ? std::string(path, size_t(n)) : "its directory";
}

// What a refusal adds to "name the user to read as with --user": the
// directory's owner, who would do, when that is a user with an account
// other than root.
std::string owner_suggestion(int dir) {
  struct stat st {};
  if (fstat(dir, &st) != 0 || st.st_uid == 0) return "";
  passwd* pw = getpwuid(st.st_uid);
  if (pw == nullptr) return "";
  std::string name = pw->pw_name;
  return " (the directory's owner is " + name + ": --user=" + name + ")";
}

// Whether root alone controls the entry `name` of the held directory: a
// directory of root's, or one of root's sticky directories where the entry
// is root's. The entry is looked at without asking its file system (a
// user's mount there would keep root waiting), and one that another mount
// stands on is not root's.
bool roots_name(int dir, const struct stat& dir_st, const std::string& name) {
  if (dir_st.st_uid != 0) return false;
  if (roots_directory(gather_control(dir, dir_st))) return true;
  if ((dir_st.st_mode & S_ISVTX) == 0) return false;
  struct statx here {
  }, entry{};
  unsigned want = STATX_UID | STATX_MNT_ID;
  int quiet = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
  return statx(dir, "", AT_EMPTY_PATH | quiet, want, &here) == 0 &&
         statx(dir, name.c_str(), quiet, want, &entry) == 0 &&
         (here.stx_mask & entry.stx_mask & STATX_MNT_ID) != 0 &&
         here.stx_mnt_id == entry.stx_mnt_id && entry.stx_uid == 0;
}

// The path that is left: `name`, then `todo` (last first).
std::string rest_of(const std::string& name, const std::vector<std::string>& todo) {
  std::string rest = name;
  for (size_t i = todo.size(); i-- > 0;) rest += "/" + todo[i];
  return rest;
}

}  // namespace

std::string control_refusal(const name_control& c, int dir, uid_t& rights, bool& stops) {
  switch (c.kind) {
    case control_kind::root: return "";
    case control_kind::user:
      if (rights == 0 || rights == c.user) {
        rights = c.user;
        return "";
      }
      return two_users(rights, c.user);
    case control_kind::two_users: return two_users(c.user, c.other);
    case control_kind::group: {
      stops = true;
      group* g = getgrgid(c.group);
      std::string name = g != nullptr ? g->gr_name : std::to_string(c.group);
      return directory_path(dir) + " may be written by the group " + name +
             ", of several users; name the user to read as with --user" + owner_suggestion(dir);
    }
    case control_kind::everyone:
      stops = true;
      return directory_path(dir) +
             " may be written by any user; name the user to read as with --user" +
             owner_suggestion(dir);
    case control_kind::unread:
      stops = true;
      return directory_path(dir) + ": " + c.unread +
             " could not be read, so several users may write it; name the user to read as "
             "with --user" +
             owner_suggestion(dir);
  }
  return "";
}

std::string entry_ignoring_case(int dir, const std::string& name) {
  std::string best;
  // An O_PATH descriptor cannot be listed, so the directory is opened again for reading. From
  // fdopendir on, the stream owns this descriptor and closedir closes it.
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return best;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return best;
  }
  while (const dirent* e = readdir(d)) {
    // readdir promises no order, so taking the least name makes the choice repeatable: of "README"
    // and "Readme", "README" wins.
    if (same_ignoring_case(e->d_name, name) && (best.empty() || e->d_name < best)) {
      best = e->d_name;
    }
  }
  closedir(d);
  return best;
}

void close_walk(walk_result& r) {
  // Both fields hold one descriptor when the path names the directory itself; it must be closed
  // once only.
  if (r.fd >= 0 && r.fd != r.dir) close(r.fd);
  if (r.dir >= 0) close(r.dir);
  r.fd = r.dir = -1;
}

walk_result walk_path(int start, const std::string& path, bool follow_last, bool dos_names,
                      const walk_rules& rules) {
  walk_result r;
  r.rights = rules.judged ? rules.reader : acting_user();
  // The rights of whoever controls a link or name met, for the rest of the walk.
  std::optional<acting_as> as_controller;
  std::vector<std::string> todo = components(path);
  // The components of `path` itself not yet taken, at the bottom of `todo`
  // (a link's go above them), and what the walk found of those taken.
  size_t written_left = todo.size();
  std::string found = !path.empty() && path[0] == '/' ? "/" : "";
  auto note_found = [&](const std::string& name) {
    if (!found.empty() && found.back() != '/') found += '/';
    found += name;
  };
  auto finish = [&] {
    r.as_found = found;
    for (size_t i = written_left; i-- > 0;) {
      if (!r.as_found.empty() && r.as_found.back() != '/') r.as_found += '/';
      r.as_found += todo[i];
    }
  };
  auto fail = [&](int error) {
    r.error = error;
    finish();
    if (!r.missing_last) close_walk(r);
    return r;
  };
  // Takes the rights of whoever controls a name: the walk goes on as that
  // user.
  auto take = [&](const name_control& c) {
    uid_t rights = r.rights;
    r.refusal = control_refusal(c, r.dir, rights, r.stops_run);
    if (!r.refusal.empty()) return false;
    if (rights != r.rights) {
      as_controller.reset();
      as_controller.emplace(rights);
      r.rights = rights;
    }
    return true;
  };
  // Takes the rights of whoever controls the name of the directory `st`
  // in the one held, where the rules judge directories' names.
  auto take_directory_name = [&](const struct stat& st) {
    return take(who_controls(gather_control(r.dir, r.dir_st), {true, st.st_uid}));
  };
  // The mount of the directory held now, once judged: a step that stays on
  // it needs no second look.
  std::optional<mount_key> here;
  // Whether the walk may step into what `fd` holds, in a run started by
  // root: not into a file system that a user serves, while the process
  // holds root; judged, only with that user's rights.
  auto may_enter = [&](int fd) {
    if (!started_by_root() || (!holds_root() && !rules.judged)) return true;
    mount_key key;
    if (!mount_of(fd, key)) {
      r.refusal = std::string("its file system cannot be told: ") + std::strerror(errno);
      return false;
    }
    if (here && here->by_id == key.by_id && here->id == key.id && here->major == key.major &&
        here->minor == key.minor) {
      return true;
    }
    uid_t server = 0;
    if (!server_of(key, server, r.refusal)) return false;
    if (server != 0 && rules.judged && !take({control_kind::user, server, 0, 0, ""})) return false;
    if (server != 0 && holds_root()) {
      // Whoever goes on is never root: unjudged, as the user the walk acts
      // as, else as the one who serves it.
      r.hand_over = true;
      if (r.rights == 0) r.rights = server;
      r.refusal = "on a file system that " + user_name(server) +
                  " serves, which a process of root's does not enter";
      return false;
    }
    here = key;
    return true;
  };
  // Opens the directory that a path starts from, or that an absolute link
  // leads to, in place of the one held.
  auto start_at = [&](int dir) {
    if (r.dir >= 0) close(r.dir);
    r.dir = dir;
    if (r.dir < 0) return false;
    if (!may_enter(r.dir)) {
      errno = EPERM;
      return false;
    }
    return fstat(r.dir, &r.dir_st) == 0;
  };
  if (!start_at(!path.empty() && path[0] == '/'
                    ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                    : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC))) {
    return fail(errno);
  }
  auto hand = [&](const std::string& rest) {
    r.handed = true;
    r.rest = rest;
    return r;
  };
  if (rules.roots_names_only && rules.reader != 0) {
    return hand(path);
  }
  if (rules.judged && r.rights != acting_user()) as_controller.emplace(r.rights);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    bool written = todo.size() == written_left;
    todo.pop_back();
    if (written) --written_left;
    if (name == ".") {
      if (written) note_found(name);
      continue;
    }
    bool last = todo.empty();
    if (rules.roots_names_only && name != ".." && !roots_name(r.dir, r.dir_st, name)) {
      return hand(rest_of(name, todo));
    }
    int fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && dos_names && name != "..") {
      std::string other = entry_ignoring_case(r.dir, name);
      if (!other.empty()) {
        name = other;
        fd = openat(r.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) errno = ENOENT;
    }
    if (written) note_found(name);
    if (fd < 0) {
      int error = errno;
      r.missing_last = last && error == ENOENT;
      r.name = name;
      if (r.missing_last && rules.judged) {
        directory_facts facts = gather_control(r.dir, r.dir_st);
        r.control = who_controls(facts, {});
        r.roots_dir = roots_directory(facts);
      }
      return fail(error);
    }
    if (!may_enter(fd)) {
      close(fd);
      return fail(EPERM);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return fail(errno);
    }
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      if (rules.judged) {
        directory_facts facts = gather_control(r.dir, r.dir_st);
        if (st.st_nlink > 1 && !roots_directory(facts)) {
          r.refusal =
              "not followed: a symbolic link with other hard links, in a directory that others "
              "control";
        } else {
          name_control c = link_control(st.st_uid, who_controls(facts, {true, st.st_uid}));
          if (rules.roots_names_only && c.kind != control_kind::root) {
            // The link's user walks on from here.
            if (c.kind == control_kind::user) r.rights = c.user;
            close(fd);
            return hand(rest_of(name, todo));
          }
          take(c);
        }
      } else {
        r.refusal = link_refusal(r.dir_st, st);
      }
      char to[PATH_MAX];
      ssize_t n = r.refusal.empty() ? readlinkat(fd, "", to, sizeof to) : 0;
      int error = errno;
      close(fd);
      if (!r.refusal.empty()) return fail(EPERM);
      if (n < 0 || size_t(n) == sizeof to) return fail(n < 0 ? error : ENAMETOOLONG);
      if (++links > 40) return fail(ELOOP);
      std::string link(to, size_t(n));
      std::vector<std::string> more = components(link);
      todo.insert(todo.end(), more.begin(), more.end());
      if (link[0] == '/' && !start_at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))) {
        return fail(errno);
      }
      if (todo.empty()) {
        // A link to "/" or ".": what it names is the directory itself.
        r.fd = r.dir;
        r.st = r.dir_st;
        finish();
        return r;
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ENOTDIR);
      }
      if (rules.judged && rules.directory_names && !take_directory_name(st)) {
        close(fd);
        return fail(EPERM);
      }
      close(r.dir);
      r.dir = fd;
      r.dir_st = st;
      continue;
    }
    r.fd = fd;
    r.st = st;
    r.name = name;
    if (rules.judged && !S_ISDIR(st.st_mode)) {
      // A directory is judged by its own owner and mode, whoever controls
      // its name; any other entry takes the rights of whoever does.
      directory_facts facts = gather_control(r.dir, r.dir_st);
      r.control = who_controls(facts, {true, st.st_uid});
      if (S_ISLNK(st.st_mode)) r.control = link_control(st.st_uid, r.control);
      r.roots_dir = roots_directory(facts);
      if (!take(r.control)) return fail(EPERM);
    } else if (rules.judged && rules.directory_names && !take_directory_name(st)) {
      return fail(EPERM);
    }
    finish();
    return r;
  }
  // The path names the directory it ends in ("", ".", "a/..").
  r.fd = r.dir;
  r.st = r.dir_st;
  finish();
  return r;
}
