#include "support.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "platform/platform.h"
#include "tables.h"

void* malloca(uint32_t nbytes) {
  uint32_t size = nbytes + 1u;
  if (size == 0) return nullptr;
  return os_alloc(size);
}

void* malloca_or_stop(uint32_t nbytes) {
  void* block = malloca(nbytes);
  if (block == nullptr) {
    os_error_line("not enough memory to load the network data");
    fatal_stop_for("not enough memory to load the network data");
  }
  return block;
}

void fatal_stop() { os_exit(run_format().stop_status); }

// Writes nothing to standard error, so the caller reports `why` there first.
void fatal_stop_for(const std::string& why) {
  if (run_format().stop_line != nullptr) run_format().stop_line("", why);
  fatal_stop();
}

std::string data_path(const char* name) {
  const char* dir = syscfg.datadir;
  // No separator is put in between, so `datadir` has to end with its own. Before CONFIG.DAT is
  // read the field is empty and the result is `name` alone.
  return std::string(dir, strnlen(dir, sizeof syscfg.datadir)) + name;
}

void print_text(std::string_view text) { os_console_write(text.data(), text.size()); }

void print_rendered(std::string_view text) { os_console_write_rendered(text.data(), text.size()); }

uint32_t file_length_at_most(int16_t handle, uint32_t most) {
  int64_t length = os_file_length(handle);
  // Clamped in 64 bits before narrowing: a length of 5000000000 gives `most`, not its low 32 bits.
  return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, most));
}

// True means only that no read failed: after a short file the rest of `to` keeps what it held.
bool read_into(int16_t handle, void* to, uint32_t count, const std::string& path) {
  // The platform's read takes a 16-bit count, as DOS's did; 8000h is the
  // largest power of two that fits it.
  constexpr uint32_t piece = 0x8000;
  uint8_t* at = static_cast<uint8_t*>(to);
  while (count > 0) {
    // A count of 70000 goes as 32768, 32768 and 4464.
    uint16_t chunk = static_cast<uint16_t>(std::min(count, piece));
    int32_t got = os_read(handle, at, chunk);
    if (got < 0) {
      note_unread(path, "a read failed: " + os_error_text());
      return false;
    }
    if (got == 0) return true;
    at += got;
    count -= static_cast<uint32_t>(got);
    if (got < chunk) return true;
  }
  return true;
}

namespace {

// " (read as USER)" where a run started by root read the file with
// another user's rights.
std::string read_as_note() {
  std::string user = os_reading_user();
  return user.empty() ? "" : " (read as " + user + ")";
}

}  // namespace

void note_unread(const std::string& path, const std::string& reason) {
  std::string file = os_host_path(path.c_str());
  // Compared by host path, so the first reason stands and later ones print nothing.
  for (const unread_file& u : unread) {
    if (u.file == file) return;
  }
  unread.push_back({file, reason});
  os_error_line(file + ": " + reason + read_as_note() + "; counted as missing");
}

namespace {

// Why the last open failed, as the line on standard error says it.
std::string failure_text(const std::string& path) {
  switch (os_open_failure()) {
    case os_absent: return "no such file";
    case os_not_writable: return "not writable (--read-only reads it)";
    case os_read_only_storage: return "on a read-only file system (--read-only reads it)";
    case os_permission_denied: return "permission denied";
    case os_not_regular: return "not a regular file";
    case os_drive_not_mapped:
      // `path[0]` is the drive letter: D:\NET gives "--drive=D=DIR".
      return std::string("the path has a drive letter; map the drive with --drive=") + path[0] +
             "=DIR";
    case os_cannot_open:
    case os_refused_run: break;
  }
  return "cannot be opened: " + os_error_text();
}

}  // namespace

int host_mode(int mode) { return cmdline.read_only ? os_read_only : mode; }

int16_t open_host_file(const std::string& path, int mode) {
  int16_t handle = os_open(path.c_str(), host_mode(mode));
  if (handle < 0 && os_open_failure() == os_refused_run) {
    std::string why = os_host_path(path.c_str()) + ": not read: " + os_error_text();
    os_error_line(why);
    fatal_stop_for(why);
  }
  return handle;
}

int16_t open_data_file(const std::string& path, int mode) {
  int16_t handle = open_host_file(path, mode);
  // An absent file gives -1 without a note.
  if (handle < 0 && os_open_failure() != os_absent) note_unread(path, failure_text(path));
  return handle;
}

void announce_data_files() {
  // In the order the pass first asks for each: STATUS.DAT, the system list
  // (the index, else the list itself), the call-out list, the contacts,
  // then the list's records that the index points to and DEAD.NET.
  struct data_file {
    const char* name;
    int mode;
  };
  static constexpr data_file files[] = {
      {"STATUS.DAT", os_read_write},  {"BBSDATA.IND", os_read_write},
      {"BBSDATA.NET", os_read_write}, {"CALLOUT.NET", os_read_write},
      {"CONTACT.NET", os_read_write}, {"BBSDATA.NET", os_read_only},
      {"DEAD.NET", os_read_only},
  };
  constexpr size_t count = sizeof files / sizeof files[0];
  os_data_file list[count];
  for (size_t i = 0; i < count; ++i) list[i] = {files[i].name, host_mode(files[i].mode)};
  // Every data path is the data directory's prefix and a name: only a run
  // that opens them first forms the paths.
  os_open_data_files(data_path(""), list, count);
}

void stop_not_found(const std::string& name, const std::string& path) {
  std::string why = failure_text(path) + read_as_note();
  std::string message = name + " NOT FOUND";
  // A check says what it met: a file that is there but did not open is
  // no missing one. The screen keeps the host's words.
  os_failure failure = os_open_failure();
  std::string told = cmdline.check && failure != os_absent && failure != os_drive_not_mapped
                         ? name + " cannot be read"
                         : message;
  std::string line = told + ": " + os_host_path(path.c_str()) + ": " + why;
  if (run_format().stop_line != nullptr) run_format().stop_line(message, line);
  os_error_line(line);
  fatal_stop();
}
