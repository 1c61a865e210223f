// The Windows layer's fault seam: each call is the system's, unless a
// fault that the test planted names it.
#include "win32-seam.h"

// Shared by all the calls below. Nothing here empties either list, so faults stay planted and
// opens add up until the test clears them.
std::vector<win32_fault> win32_faults;
std::vector<win32_open> win32_opens;

namespace {

// The planted fault for `call` on `path`, or null.
const win32_fault* fault_of(const char* call, const char* path) {
  // The first fault that matches wins, and it stays in force for later calls. The pointer is into
  // the list, so it holds only while the list is unchanged.
  for (const win32_fault& f : win32_faults) {
    if (f.call == call &&
        (path == nullptr || std::string(path).find(f.path_part) != std::string::npos)) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

HANDLE seam_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE template_file) {
  // Recorded before the fault is looked up, so an open that is made to fail is listed too.
  win32_opens.push_back({path, disposition, flags});
  if (const win32_fault* f = fault_of("CreateFileA", path)) {
    // Set last before returning, so that the caller's GetLastError reads the planted error.
    SetLastError(f->error);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(path, access, share, security, disposition, flags, template_file);
}

BOOL seam_ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                       LPVOID exclude, LPVOID reserved) {
  if (const win32_fault* f = fault_of("ReplaceFileA", replaced)) {
    SetLastError(f->error);
    return FALSE;
  }
  return ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL seam_WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done,
                    LPOVERLAPPED overlapped) {
  if (const win32_fault* f = fault_of("WriteFile", nullptr)) {
    *done = 0;
    SetLastError(f->error);
    return FALSE;
  }
  return WriteFile(file, bytes, count, done, overlapped);
}
