#include "scratch.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

// Windows has no mkdtemp: a random name, made with CreateDirectory, which
// fails on a name that exists, and another name tried then.
fs::path make_scratch_dir(const std::string& prefix) {
  static std::mt19937_64 random(std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount64());
  fs::path temporary = fs::temp_directory_path();
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int k = 0; k < 12; ++k) name += digits[random() % (sizeof digits - 1)];
    fs::path dir = temporary / name;
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      throw fs::filesystem_error("CreateDirectory", dir,
                                 std::error_code(int(error), std::system_category()));
    }
  }
  throw fs::filesystem_error("CreateDirectory", temporary / prefix,
                             std::make_error_code(std::errc::file_exists));
}

#else

fs::path make_scratch_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  }
  // mkdtemp gives 0700; the tests that run as another user expect what a
  // mkdir gives.
  mode_t mask = umask(0);
  umask(mask);
  if (chmod(name.data(), 0777 & ~mask) != 0) {
    std::error_code reason(errno, std::generic_category());
    rmdir(name.data());
    throw fs::filesystem_error("chmod", name.data(), reason);
  }
  return fs::path(name.data());
}

#endif
