// The file services of the real platform layer, on this system's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("teq-platform-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    previous = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  static void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path().empty() ? "." : path.parent_path());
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
  fs::path dir, previous;
};

TEST_F(PosixFilesTest, NamesMatchWithoutCaseTheExactOneFirst) {
  put("Data/contact.net", "lower");
  put("Data/CONTACT.NET", "exact");
  put("Data/Status.Dat", "mixed");
  put("Data/STATUS.dat", "upper-ish");
  put("Data/dead.net", "dead");
  EXPECT_EQ(opened("DATA\\CONTACT.NET"), "exact");
  EXPECT_EQ(opened("data/contact.net"), "lower");
  EXPECT_EQ(opened("DATA\\STATUS.DAT"), "upper-ish");  // "STATUS.dat" < "Status.Dat" in byte order
  EXPECT_EQ(opened("DATA\\Dead.NET"), "dead");
  EXPECT_EQ(opened((dir.string() + "\\data\\DEAD.NET").c_str()), "dead");
  EXPECT_EQ(opened("DATA\\NONE.NET"), "-");
  // Names at both ends of the alphabet.
  put("zzdata/status.dat", "z");
  put("aadata/Zeta.Net", "a");
  EXPECT_EQ(opened("ZZDATA\\STATUS.DAT"), "z");
  EXPECT_EQ(opened("AADATA\\zeta.net"), "a");
}

TEST_F(PosixFilesTest, OnlyWritableRegularFilesOpenForWriting) {
  put("ro.dat", "ro");
  fs::permissions("ro.dat", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory("dir.dat");
  ASSERT_EQ(mkfifo("fifo.dat", 0666), 0);
  fs::create_symlink("nowhere", "dangling.dat");
  EXPECT_EQ(opened("ro.dat", os_read_write), "-");  // as root too
  EXPECT_EQ(opened("ro.dat", os_read_only), "ro");
  for (const char* special : {"dir.dat", "fifo.dat", "dangling.dat", "/dev/null"}) {
    EXPECT_EQ(opened(special, os_read_only), "-") << special;
  }
}

TEST_F(PosixFilesTest, AnyWriteBitMakesAFileWritable) {
  // Only a file without any write bit stands for DOS's read-only
  // attribute. As root every file could be opened, so the bits decide.
  if (geteuid() != 0) GTEST_SKIP() << "the bits alone decide only for root";
  for (fs::perms mode : {fs::perms(0464), fs::perms(0446), fs::perms(0644), fs::perms(0444)}) {
    SCOPED_TRACE(int(mode));
    put("mode.dat", "m");
    fs::permissions("mode.dat", mode);
    EXPECT_EQ(opened("mode.dat", os_read_write), mode == fs::perms(0444) ? "-" : "m");
    fs::remove("mode.dat");
  }
}

TEST_F(PosixFilesTest, ReadWriteSeekAndLength) {
  put("f.dat", "abcdef");
  int16_t h = os_open("F.DAT", os_read_write);
  ASSERT_GT(h, 2);
  char bytes[4];
  EXPECT_EQ(os_read(h, bytes, 2), 2);
  EXPECT_EQ(os_file_length(h), 6);  // and the position stays
  EXPECT_EQ(os_read(h, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "cdef");
  EXPECT_EQ(os_read(h, bytes, 4), 0);
  os_seek(h, 1);
  EXPECT_EQ(os_write(h, "XY", 2), 2);
  os_close(h);
  std::ifstream in("f.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aXYdef");  // never truncated
}

TEST(PosixHeap, RefusesNothingAndTooMuchAndZeroFills) {
  EXPECT_EQ(os_alloc(0), nullptr);
  EXPECT_EQ(os_alloc(os_heap_limit + 1), nullptr);
  auto* block = static_cast<unsigned char*>(os_alloc(1 << 20));  // beyond 64 KB
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + (1 << 20), [](unsigned char b) { return b == 0; }));
  os_free(block);
}

}  // namespace
