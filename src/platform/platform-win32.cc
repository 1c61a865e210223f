// The platform layer on Windows, through the Win32 calls alone.
#define _CRT_RAND_S  // rand_s, the system's random source
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "platform.h"

#ifdef TEQ_WIN32_SEAM
// The platform tests' build of this layer: these calls may be made to fail.
#include "win32-seam.h"
#define CreateFileA seam_CreateFileA
#define ReplaceFileA seam_ReplaceFileA
#define WriteFile seam_WriteFile
#endif

namespace {

// ---- Files ----------------------------------------------------------------

// The path of the file on this system: a mapped drive letter becomes its
// directory. Windows itself matches names without regard to case and takes
// backslashes.
std::string host_path(const char* dos_path) {
  bool unmapped = false;
  return map_drive_letter(dos_path, '\\', unmapped);
}

// Handles are small numbers, as DOS gave them, standing for HANDLEs. The
// first is 5: DOS kept 0 to 4 for its standard devices.
constexpr int16_t first_handle = 5;
std::vector<HANDLE> open_files;
// What each data handle's file was when it was opened: its length and the
// time of its last writing.
std::vector<BY_HANDLE_FILE_INFORMATION> opened_info;

HANDLE handle_of(int16_t handle) {
  size_t at = size_t(handle - first_handle);
  if (handle < first_handle || at >= open_files.size()) return INVALID_HANDLE_VALUE;
  return open_files[at];
}

DWORD last_error = 0;  // GetLastError() of the last failed call

int16_t refuse(os_failure why) {
  last_error = GetLastError();
  return open_refused(why);
}

// The system's message for `error`, without its line end.
std::string system_text(DWORD error) {
  char text[512];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n);
}

os_failure failure_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return os_absent;
    case ERROR_ACCESS_DENIED: return os_permission_denied;
    default: return os_cannot_open;
  }
}

// A named pipe's server that a path names may learn who opens it, never
// act as them.
constexpr DWORD open_flags =
    FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

HANDLE open_existing(const std::string& path, DWORD access) {
  // Shared for reading and writing, so that a running BBS is never kept
  // from its own files; never created, never truncated.
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, open_flags, nullptr);
}

// ---- The console ----------------------------------------------------------

HANDLE output = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;  // the console's mode before the run
bool mode_changed = false;

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// Keeps the last error as the reason of the call that failed, for
// os_error_text().
bool failed_call() {
  last_error = GetLastError();
  return false;
}

// The temporary screen file while it exists, for the console's control
// handler: Ctrl-C, Ctrl-Break or a closed console window must not leave it.
// The handler runs on a thread of its own, so the name is set, put in
// place and removed only under `temp_lock`; once the handler has the lock
// it keeps it, and the run makes no temporary and replaces nothing more.
char pending_temp[MAX_PATH * 4];
CRITICAL_SECTION temp_lock;

// Whether the report took the screen file's place: a deadline that passes
// then finds the run ended but for its exit, and leaves it to end. Set
// under `temp_lock`.
bool screen_placed = false;

// Removes the temporary, under `temp_lock`. It is open for writing: it was
// opened with FILE_SHARE_DELETE, so it goes when the process closes it.
void remove_pending_temp_locked() {
  if (pending_temp[0] != '\0') DeleteFileA(pending_temp);
  pending_temp[0] = '\0';
}

BOOL WINAPI remove_pending_temp(DWORD event) {
  EnterCriticalSection(&temp_lock);
  remove_pending_temp_locked();
  // And the process ends as it would have: Ctrl-C and Ctrl-Break with the
  // status Windows gives them, the others by the system.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
  return FALSE;
}

// The run's deadline.
uint32_t deadline_seconds = 0;

// The lock of the temporary, and the console's control handler that takes
// it; both from the first call that needs them, on the run's own thread.
void ready_temp_lock() {
  static bool ready = false;
  if (ready) return;
  InitializeCriticalSection(&temp_lock);
  SetConsoleCtrlHandler(remove_pending_temp, TRUE);
  ready = true;
}

// Tells that the deadline passed: its line on standard error, and the
// check's on standard output.
DWORD WINAPI tell_deadline(void*) {
  std::string why = "the run took longer than " + std::to_string(deadline_seconds) + " s";
  if (!handle_was_closed(2)) sys_write_error(error_text(why));
  if (!self_stop_prefix().empty() && !handle_was_closed(1)) {
    std::string line = self_stop_prefix() + why + "\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), DWORD(line.size()), &done, nullptr);
  }
  return 0;
}

// The deadline passed, on a thread of the timer queue while the run's own
// thread may be held anywhere (a pipe nobody reads, a slow disk): under
// `temp_lock`, which it keeps, the temporary goes and the run ends with
// its lines. They are written by a thread of their own, waited for a
// while only: what stalled the run may be the reader of those very lines.
// TerminateProcess, not ExitProcess: the held thread may own a lock that
// the libraries' ends would wait for.
VOID CALLBACK end_at_deadline(PVOID, BOOLEAN) {
  EnterCriticalSection(&temp_lock);
  if (screen_placed) {
    LeaveCriticalSection(&temp_lock);
    return;
  }
  remove_pending_temp_locked();
  HANDLE telling = CreateThread(nullptr, 0, tell_deadline, nullptr, 0, nullptr);
  if (telling != nullptr) WaitForSingleObject(telling, 2000);
  TerminateProcess(GetCurrentProcess(), UINT(self_stop_status()));
}

// The file that -o names, as sys_output_target found it: the temporary
// takes its place with ReplaceFileA, which keeps its ACL and attributes,
// or, where that would not keep the file what it was (more hard links than
// one, or a file that cannot be replaced), the report is written over it.
struct {
  bool existed = false;
  bool in_place = false;
  DWORD attributes = 0;
} old_file;
std::string report_written;     // what went into the temporary, while old_file.existed
bool report_in_memory = false;  // no temporary: the report goes over the old file at the end

// Writes the report over `target` from its start and cuts it to the
// report's length. A failure after the first byte leaves it damaged, and
// says so in `damaged`.
bool write_in_place(const std::string& target, bool& damaged) {
  HANDLE h = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, open_flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed_call();
  bool written = true;
  for (size_t at = 0; written && at < report_written.size();) {
    DWORD done = 0;
    size_t left = report_written.size() - at;
    DWORD chunk = left > 0x10000 ? 0x10000 : DWORD(left);
    written = WriteFile(h, report_written.data() + at, chunk, &done, nullptr) && done > 0;
    if (done > 0) damaged = true;
    at += done;
  }
  written = written && SetEndOfFile(h) && FlushFileBuffers(h);
  if (!written) failed_call();
  if (!CloseHandle(h) && written) written = failed_call();
  if (written) damaged = false;
  return written;
}

// The old file's attributes (hidden, system, archive, not indexed) on the
// file that took its place, where the replace did not keep them.
void keep_attributes(const std::string& target) {
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD now = GetFileAttributesA(target.c_str());
  DWORD wanted = old_file.attributes & kept;
  if (now == INVALID_FILE_ATTRIBUTES || (now & kept) == wanted) return;
  SetFileAttributesA(target.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
}

// Puts the temporary in place of the file that existed: replaced, or
// written over where a replace cannot keep it what it was.
bool replace_old_file(const std::string& temp, const std::string& target, bool& damaged) {
  if (!old_file.in_place) {
    if (ReplaceFileA(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {
      keep_attributes(target);
      return true;
    }
    DWORD error = GetLastError();
    // The old file is gone already, the temporary kept its name.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      return MoveFileExA(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
             failed_call();
    }
    // Both kept their names: this user may write the file but not remove
    // it, or another process holds it open.
    if (error != ERROR_UNABLE_TO_REMOVE_REPLACED && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION) {
      return failed_call();
    }
  }
  if (!write_in_place(target, damaged)) return false;
  if (!temp.empty()) DeleteFileA(temp.c_str());
  return true;
}

// A name for a temporary that no one can guess, from the system's random
// source.
bool random_name(char (&name)[24]) {
  unsigned int high = 0, low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;
  std::snprintf(name, sizeof name, ".teq-%08x%08x", high, low);
  return true;
}

}  // namespace

output_target sys_output_target(const std::string& name) {
  output_target target;
  target.path = name;
  old_file = {};
  report_written.clear();
  report_in_memory = false;
  // A device is written as a redirect writes it.
  if (is_device_name(name)) {
    target.kind = output_kind::direct;
    return target;
  }
  // Opened as a redirect opens it, so that a symbolic link leads to its
  // file, but neither read nor written: only what stands there is asked.
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | open_flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      target.kind = output_kind::replace;  // a new file, or the reason comes with the temporary
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      target.problem = "cannot be written: a symbolic link to " +
                       (failure_of(error) == os_absent ? std::string("a file that does not exist")
                                                       : system_text(error));
    } else {
      target.problem = "cannot be written: " + system_text(error);
    }
    return target;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  bool known = GetFileInformationByHandle(h, &info) != 0;
  char final_path[MAX_PATH * 4];
  DWORD n = disk && known ? GetFinalPathNameByHandleA(h, final_path, sizeof final_path,
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                          : 0;
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!disk) {
    target.kind = output_kind::direct;  // a pipe or a console: written as it is
  } else if (!known || n == 0 || n >= sizeof final_path) {
    target.problem = "cannot be written: " +
                     system_text(known && n > 0 ? DWORD(ERROR_FILENAME_EXCED_RANGE) : error);
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    target.problem = "cannot be written: it is a directory";
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    // A redirect is refused a read-only file.
    target.problem = "cannot be written: " + system_text(ERROR_ACCESS_DENIED);
  } else {
    // The file itself, where a link leads: the temporary goes beside it
    // and takes its place.
    target.kind = output_kind::replace;
    target.path.assign(final_path, n);
    old_file.existed = true;
    old_file.in_place = info.nNumberOfLinks > 1;
    old_file.attributes = info.dwFileAttributes;
  }
  return target;
}

bool sys_open_direct(const std::string& path) {
  output = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, open_flags, nullptr);
  return output != INVALID_HANDLE_VALUE || failed_call();
}

bool sys_begin_replacement(const std::string& target, std::string& temp) {
  size_t slash = target.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  if (slash == std::string::npos) dir += '\\';
  ready_temp_lock();
  temp.clear();
  if (old_file.in_place) {
    report_in_memory = true;
    return true;
  }
  // CREATE_NEW makes the file or fails: only a file made here is ever
  // removed. The name is known to the handler from the moment the file
  // exists.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[24];
    if (!random_name(name)) {
      SetLastError(ERROR_GEN_FAILURE);
      break;
    }
    temp = dir + name;
    if (temp.size() >= sizeof pending_temp) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      break;
    }
    EnterCriticalSection(&temp_lock);
    output = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         open_flags, nullptr);
    DWORD error = GetLastError();
    if (output != INVALID_HANDLE_VALUE) {
      std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    }
    LeaveCriticalSection(&temp_lock);
    if (output != INVALID_HANDLE_VALUE) return true;
    temp.clear();
    // This user may write the file but not make one beside it.
    if (error == ERROR_ACCESS_DENIED && old_file.existed) {
      old_file.in_place = report_in_memory = true;
      return true;
    }
    SetLastError(error);
    if (error != ERROR_FILE_EXISTS) break;
  }
  temp.clear();
  return failed_call();
}

bool sys_use_standard_output() {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode, not _isatty: _isatty is true for NUL too.
  return !handle_was_closed(1) && is_console(output);
}

bool sys_set_rendering(const os_console_setup& setup, bool terminal) {
  if (terminal && !setup.plain) {
    DWORD mode = 0;
    GetConsoleMode(output, &mode);
    saved_mode = mode;
    if (SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) mode_changed = true;
  }
  return !setup.plain || setup.native_line_ends;
}

// A console shows Unicode; a file or a pipe takes UTF-8 where the system's
// code pages are UTF-8.
bool sys_locale_is_utf8(bool terminal) {
  return terminal || GetACP() == CP_UTF8 || GetConsoleOutputCP() == CP_UTF8;
}

// A console is sent Unicode, whatever was asked for.
bool sys_terminal_takes_bytes() { return false; }

write_result sys_write(const char* bytes, size_t count) {
  write_result result;
  if (old_file.existed) report_written.append(bytes, count);
  if (report_in_memory) return result;
  while (count > 0) {
    DWORD done = 0;
    DWORD chunk = count > 0x10000 ? 0x10000 : DWORD(count);
    if (!WriteFile(output, bytes, chunk, &done, nullptr) || done == 0) {
      DWORD error = GetLastError();
      result.ok = false;
      result.reason = system_text(error);
      result.reader_gone =
          error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
      return result;
    }
    bytes += done;
    count -= done;
  }
  return result;
}

// On a console the rendered UTF-8 goes out as UTF-16.
write_result sys_write_terminal(const std::string& utf8) {
  write_result result;
  if (utf8.empty()) return result;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::vector<wchar_t> wide(size_t(n > 0 ? n : 0));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  for (size_t at = 0; at < wide.size();) {
    DWORD done = 0;
    DWORD chunk = wide.size() - at > 8192 ? 8192 : DWORD(wide.size() - at);
    if (!WriteConsoleW(output, wide.data() + at, chunk, &done, nullptr) || done == 0) {
      result.ok = false;
      result.reason = system_text(GetLastError());
      return result;
    }
    at += done;
  }
  return result;
}

void sys_restore_terminal() {
  if (mode_changed) SetConsoleMode(output, saved_mode);
}

bool sys_close_output(bool direct) {
  if (report_in_memory) return true;
  // The new file is on the disk before it takes the old one's place.
  bool flushed = direct || FlushFileBuffers(output);
  if (!flushed) failed_call();
  if (!CloseHandle(output)) return failed_call();
  return flushed;
}

replace_result sys_replace_target(const std::string& temp, const std::string& target) {
  replace_result result;
  EnterCriticalSection(&temp_lock);
  result.ok = old_file.existed
                  ? replace_old_file(temp, target, result.damaged)
                  : MoveFileExA(temp.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  DWORD error = GetLastError();
  if (result.ok) pending_temp[0] = '\0';
  screen_placed = result.ok;
  LeaveCriticalSection(&temp_lock);
  SetLastError(error);
  if (!result.ok) failed_call();
  return result;
}

void sys_drop_replacement(const std::string& temp) {
  EnterCriticalSection(&temp_lock);
  if (!temp.empty()) DeleteFileA(temp.c_str());
  pending_temp[0] = '\0';
  LeaveCriticalSection(&temp_lock);
}

void sys_end(int status) { ExitProcess(UINT(status)); }

void os_start() {
  // A standard handle that TEQ was started without is filled with the null
  // device and never written: a closed standard output is a lost report, a
  // closed standard error takes no line.
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    note_closed_handle(i);
    HANDLE null_device =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE || !SetStdHandle(ids[i], null_device)) {
      ExitProcess(1);
    }
  }
}

bool os_started_by_root() { return false; }

bool os_directory_holds(const char* dir, const char* name) {
  std::string path = std::string(dir) + "\\" + name;
  if (is_device_name(path)) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void os_set_deadline(uint32_t seconds) {
  if (seconds == 0) return;
  ready_temp_lock();
  deadline_seconds = seconds;
  HANDLE timer = nullptr;
  if (!CreateTimerQueueTimer(&timer, nullptr, end_at_deadline, nullptr, seconds * 1000, 0,
                             WT_EXECUTEONLYONCE)) {
    // A run that cannot be bounded does not start: it might never end.
    os_error_line("the run's deadline cannot be set: " + system_text(GetLastError()));
    sys_end(self_stop_status());
  }
}

bool os_change_directory(const char* dir) { return SetCurrentDirectoryA(dir) || failed_call(); }

// Windows has no user to give up: the run reads its files as it goes.
void os_begin_reading() {}
void os_open_data_files(const std::string&, const os_data_file*, size_t) {}

int16_t os_open(const char* path, int mode) {
  std::string real = host_path(path);
  // A device (the modem's serial port, say) is refused before it is opened.
  if (is_device_name(real)) return refuse(os_not_regular);
  DWORD attributes = GetFileAttributesA(real.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return refuse(failure_of(GetLastError()));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(os_not_regular);
  // DOS refuses writing to a read-only file; an administrator (and wine as
  // root) would not, so ask the attribute.
  if (mode == os_read_write && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return refuse(os_not_writable);
  }
  DWORD access = GENERIC_READ | (mode == os_read_write ? GENERIC_WRITE : 0);
  HANDLE h = open_existing(real, access);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) && mode == os_read_write) {
      HANDLE readable = open_existing(real, GENERIC_READ);
      if (readable != INVALID_HANDLE_VALUE) {
        CloseHandle(readable);
        return refuse(error == ERROR_WRITE_PROTECT ? os_read_only_storage : os_not_writable);
      }
    }
    return refuse(failure_of(error));
  }
  // Only disk files, checked on what was opened: NUL, pipes, consoles and a
  // directory put in the name's place since are refused.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return refuse(os_not_regular);
  }
  size_t at = 0;
  while (at < open_files.size() && open_files[at] != INVALID_HANDLE_VALUE) ++at;
  if (at + first_handle > INT16_MAX) {
    CloseHandle(h);
    return refuse(os_cannot_open);
  }
  if (at == open_files.size()) open_files.push_back(INVALID_HANDLE_VALUE);
  open_files[at] = h;
  opened_info.resize(open_files.size());
  opened_info[at] = info;
  return static_cast<int16_t>(at + first_handle);
}

std::string os_error_text() { return system_text(last_error); }

// A Windows run never reads with another user's rights.
std::string os_reading_user() { return ""; }

std::string os_host_path(const char* path) {
  std::string real = host_path(path);
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(real.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : real;
}

int32_t os_read(int16_t handle, void* buffer, uint16_t count) {
  DWORD done = 0;
  if (!ReadFile(handle_of(handle), buffer, count, &done, nullptr)) return -1;
  return static_cast<int32_t>(done);
}

int32_t os_write(int16_t handle, const void* buffer, uint16_t count) {
  DWORD done = 0;
  if (!WriteFile(handle_of(handle), buffer, count, &done, nullptr) || done != count) return -1;
  return static_cast<int32_t>(done);
}

void os_seek(int16_t handle, uint32_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  SetFilePointerEx(handle_of(handle), to, nullptr, FILE_BEGIN);
}

int64_t os_file_length(int16_t handle) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(handle), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

void os_close(int16_t handle) {
  HANDLE h = handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return;
  CloseHandle(h);
  open_files[size_t(handle - first_handle)] = INVALID_HANDLE_VALUE;
}

void sys_write_error(const std::string& line) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &done, nullptr);
}

bool os_file_changed(int16_t handle) {
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(handle_of(handle), &now)) return true;
  const BY_HANDLE_FILE_INFORMATION& then = opened_info[size_t(handle - first_handle)];
  return now.nFileSizeHigh != then.nFileSizeHigh || now.nFileSizeLow != then.nFileSizeLow ||
         CompareFileTime(&now.ftLastWriteTime, &then.ftLastWriteTime) != 0;
}

// Windows has no root whose rights a run could hand over: --user may only
// name the user who runs it.
std::string os_read_as(const char* user) {
  char name[256];
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size) && _stricmp(name, user) == 0) return "";
  return std::string("'--user=") + user + "' names another user; a run reads with its own rights";
}

double os_time_now() {
  // A FILETIME counts 100-nanosecond steps from 1601; 11644473600 seconds
  // lie between then and 1970.
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks) / 1e7 - 11644473600.0;
}
