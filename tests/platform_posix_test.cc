// What the POSIX layer does that only a POSIX system shows: names matched
// without regard to case, special files, the write bits as root, a
// read-only mount, a read that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST_F(PosixFilesTest, AFailingReadReturnsMinusOne) {
  int fd = open(".", O_RDONLY | O_DIRECTORY);  // reading a directory fails
  ASSERT_GE(fd, 0);
  char bytes[4];
  EXPECT_EQ(os_read(static_cast<int16_t>(fd), bytes, sizeof bytes), -1);
  close(fd);
}

TEST_F(PosixFilesTest, AFileOnAReadOnlyMountOpensForReadingOnly) {
  // The write bits are set, and the system refuses writing: the file is
  // refused for reading and writing as on read-only storage, and opens for
  // reading.
  put("ro/CONTACT.NET", "contact");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A private mount namespace, so that the read-only bind mount of the
    // scratch directory is seen by this child alone.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ro", "ro", nullptr, MS_BIND, nullptr) != 0 ||
        mount("none", "ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      _exit(99);
    }
    int16_t h = os_open("ro/CONTACT.NET", os_read_write);
    int refused = h < 0 ? 1 + int(os_open_failure()) : 0;
    std::string read_only = opened("ro/CONTACT.NET", os_read_only);
    _exit(refused * 2 + (read_only == "contact"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) {
    GTEST_SKIP() << "no read-only bind mount in a private mount namespace here (needs root and "
                    "CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(WEXITSTATUS(status) / 2, 1 + int(os_read_only_storage))
      << "refused for writing, and why";
  EXPECT_EQ(WEXITSTATUS(status) % 2, 1) << "opens for reading";
}

}  // namespace
