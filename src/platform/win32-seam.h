// The Windows layer's fault seam, in the build of the layer that the
// platform tests link (teq_platform_seam) and never in teq.exe: a test
// makes a chosen call fail with a chosen error, as the recording platform
// does on POSIX, and sees the flags every file was opened with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A call of `call`'s name ("CreateFileA", "ReplaceFileA", "WriteFile")
// fails with `error`, where the path it is given (the replaced file's, for
// ReplaceFileA) holds `path_part`; WriteFile has no path and always fails.
struct win32_fault {
  std::string call;
  std::string path_part;
  DWORD error;
};
extern std::vector<win32_fault> win32_faults;

// Each CreateFileA as it was asked: its path, its disposition and its
// flags and attributes.
struct win32_open {
  std::string path;
  DWORD disposition;
  DWORD flags;
};
extern std::vector<win32_open> win32_opens;

HANDLE seam_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE template_file);
BOOL seam_ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                       LPVOID exclude, LPVOID reserved);
BOOL seam_WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
