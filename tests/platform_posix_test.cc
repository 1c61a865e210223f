// What the POSIX layer does that only a POSIX system shows: names matched
// without regard to case, special files, the write bits as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "scratch_files.h"

namespace fs = std::filesystem;

namespace {

using PosixFilesTest = ScratchFilesTest;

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

TEST_F(PosixFilesTest, SpecialFilesAndDanglingLinksNeverOpen) {
  ASSERT_EQ(mkfifo("fifo.dat", 0666), 0);
  fs::create_symlink("nowhere", "dangling.dat");
  for (const char* special : {"fifo.dat", "dangling.dat"}) {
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

}  // namespace
