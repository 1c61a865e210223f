// A test fixture that runs each test in a scratch directory of its own, with
// helpers to lay files out there and to see what the platform layer opens.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "scratch.h"

class ScratchFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_scratch_dir("teq-platform-");
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  static void put(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The first bytes of the file that `path` opens, or "-" when it does not.
  static std::string opened(const char* path, int mode = os_read_write) {
    int16_t h = os_open(path, mode);
    if (h < 0) return "-";
    char bytes[16];
    int32_t n = os_read(h, bytes, sizeof bytes);
    os_close(h);
    return std::string(bytes, static_cast<size_t>(std::max(n, 0)));
  }
  std::filesystem::path dir, previous;
};
