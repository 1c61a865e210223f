// The file services and the heap of the real platform layer, on this
// system's files: what every implementation of the layer must do alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/common.h"
#include "platform/platform.h"
#include "scratch_files.h"

namespace fs = std::filesystem;

namespace {

using FilesTest = ScratchFilesTest;

// Follows one file position through the calls: reading 2 bytes takes "ab" and leaves it at 2, the
// length query doesn't move it, and reading 4 takes "cdef" up to the end. A further read returns
// 0, which marks the end of the file, where -1 would mean a failure.
TEST_F(FilesTest, ReadWriteSeekAndLength) {
  put("f.dat", "abcdef");
  int16_t h = os_open("F.DAT", os_read_write);
  ASSERT_GT(h, 2);  // never a standard handle
  char bytes[4];
  EXPECT_EQ(os_read(h, bytes, 2), 2);
  EXPECT_EQ(os_file_length(h), 6);  // and the position stays
  EXPECT_EQ(os_read(h, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "cdef");
  EXPECT_EQ(os_read(h, bytes, 4), 0);
  // The offset counts from the start of the file, so the write lands on bytes 1 and 2: "bc"
  // becomes "XY" and the bytes around them stay.
  os_seek(h, 1);
  EXPECT_EQ(os_write(h, "XY", 2), 2);
  os_close(h);
  std::ifstream in("f.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aXYdef");  // never truncated
}

TEST_F(FilesTest, WhatDoesNotOpenAndWhy) {
  put("DATA/ro.dat", "ro");
  // Leaves no write bit at all, so opening for reading and writing must be refused while reading
  // still works.
  fs::permissions("DATA/ro.dat", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory("dir.dat");
  // The comparison has to cover both names to their ends. Matching only the 11 characters of
  // CONTACT.NET would accept the longer name here, and stopping at the end of the shorter name
  // would accept the one below.
  put("net/contact.net.old", "old");  // begins with a name sought, in another case
  put("net/callout", "short");        // the start of a name sought
#ifdef _WIN32
  const char* null_device = "NUL";
#else
  const char* null_device = "/dev/null";
#endif
  struct row {
    const char* path;
    int mode;
    std::string opens;
    os_failure why;
  };
  // Each row pairs a path and mode with the contents expected, or "-" for a refused open. The
  // reason counts only in refused rows, so os_absent in the row that opens is just a filler.
  for (const row& r : {
           row{"DATA\\ro.dat", os_read_write, "-", os_not_writable},  // as root too
           row{"DATA\\ro.dat", os_read_only, "ro", os_absent},
           row{"DATA\\none.dat", os_read_only, "-", os_absent},
           row{"NONE\\none.dat", os_read_only, "-", os_absent},
           row{"NET\\CONTACT.NET", os_read_only, "-", os_absent},
           row{"NET\\CALLOUT.NET", os_read_only, "-", os_absent},
           row{"dir.dat", os_read_only, "-", os_not_regular},
           row{null_device, os_read_only, "-", os_not_regular},
       }) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(opened(r.path, r.mode), r.opens);
    if (r.opens == "-") {
      EXPECT_EQ(os_open_failure(), r.why);
    }
  }
  // Gives the owner write access back, since Windows will not delete a file that is marked
  // read-only.
  fs::permissions("DATA/ro.dat", fs::perms::owner_all);
}

// Works on the text of the name alone, with no files. A device name counts in any path component,
// and with a drive letter before it or an extension, spaces, a dot or a colon after it.
TEST(DeviceNames, AreKnownInEveryFormWindowsTakesThem) {
  for (const char* name : {"CON",
                           "con",
                           "PRN",
                           "AUX",
                           "NUL",
                           "COM1",
                           "com9",
                           "LPT1",
                           "lpt9",
                           "COM1.",
                           "COM1.STATUS.DAT",
                           "NUL.txt",
                           "AUX .dat",
                           "CON  ",
                           "LPT3:",
                           "COM9:CONTACT.NET",
                           "DATA\\com9 :X",
                           "AUX.:",
                           "C:NUL",
                           "c:com1.STATUS.DAT",
                           "C:\\BBS\\COM2.",
                           "DATA/nul",
                           "NUL\\STATUS.DAT",
                           "\\\\.\\COM1",
                           "\\\\?\\C:\\BBS",
                           "//./pipe/x"}) {
    EXPECT_TRUE(is_device_name(name)) << name;
  }
  // Near misses that must stay ordinary names: the port digit runs from 1 to 9 and stands alone,
  // so COM0 and COM10 are no devices, and a device name after a colon that follows a file name
  // does not count.
  for (const char* name :
       {"", "CONFIG.DAT", "COM", "COM0", "COM10", "LPT", "CONTACT.NET", "NULL", "AUXILIARY",
        "DATA\\STATUS.DAT", "C:\\BBS\\DATA\\", "XCOM1", "\\\\server\\share\\f", "./COM1x",
        "STATUS.DAT:COM1", "C:", "C:DATA", "COM10:X"}) {
    EXPECT_FALSE(is_device_name(name)) << name;
  }
}

TEST_F(FilesTest, DeviceNamesAreRefusedBeforeTheyOpen) {
  // On Windows they would open the device (the modem's line, say), so they
  // are refused unopened; elsewhere they are plain names that do not exist.
#ifdef _WIN32
  const os_failure why = os_not_regular;
#else
  const os_failure why = os_absent;
#endif
  for (const char* name : {"COM1.", "com1.STATUS.DAT", "NUL", "con", "LPT1.TXT", "AUX  .DAT",
                           "COM9:STATUS.DAT", "\\\\.\\COM1", "\\\\?\\COM2"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(os_open(name, os_read_write), -1);
    EXPECT_EQ(os_open_failure(), why);
  }
}

#ifdef _WIN32
// The screen file's last step, as os_exit takes it: the file that took the
// old one's place keeps its attributes, whichever way it got there.
TEST_F(FilesTest, TheScreenFileKeepsTheOldFilesAttributes) {
  put("linked.ans", "old");
  // A second link to the same file, so this name takes the in-place route while screen.ans takes
  // the other.
  fs::create_hard_link("linked.ans", "other.ans");  // written over in place
  for (const char* name : {"screen.ans", "linked.ans"}) {
    SCOPED_TRACE(name);
    put(name, "old");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(name, attributes));
    output_target target = sys_output_target(name);
    ASSERT_EQ(target.kind, output_kind::replace);
    std::string temp;
    // Fills in temp with the new file's name. The write and close below take no handle and act on
    // the output opened here, and it must be closed before it can take the target's place.
    ASSERT_TRUE(sys_begin_replacement(target.path, temp));
    EXPECT_TRUE(sys_write("new", 3).ok);
    EXPECT_TRUE(sys_close_output(false));
    EXPECT_TRUE(sys_replace_target(temp, target.path).ok);
    std::ifstream in(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(GetFileAttributesA(name), attributes);
  }
  // The three entries are screen.ans, linked.ans and other.ans; a fourth would be a temporary file
  // left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);
}
#endif

// The number in h outlives the close, so both calls must report -1 for it.
TEST_F(FilesTest, ReadAndLengthOfAClosedHandleFail) {
  put("f.dat", "abcdef");
  int16_t h = os_open("f.dat", os_read_only);
  ASSERT_GE(h, 0);
  os_close(h);
  char bytes[4];
  EXPECT_EQ(os_read(h, bytes, sizeof bytes), -1);
  EXPECT_EQ(os_file_length(h), -1);
}

TEST_F(FilesTest, MappedDriveLettersNameHostDirectories) {
  put("dosc/BBS/DATA/STATUS.DAT", "status");
  // The letter is mapped in lower case and used in both cases. A path with no backslash after the
  // colon, as in q:BBS, also starts at the mapped directory.
  os_map_drive('q', (dir / "dosc").string().c_str());
  EXPECT_EQ(opened("Q:\\BBS\\DATA\\STATUS.DAT"), "status");
  EXPECT_EQ(opened("q:BBS\\DATA\\STATUS.DAT"), "status");
  EXPECT_NE(os_host_path("Q:\\BBS\\DATA\\STATUS.DAT").find("dosc"), std::string::npos);
}

TEST(Heap, RefusesNothingAndTooMuchAndZeroFills) {
  EXPECT_EQ(os_alloc(0), nullptr);
  EXPECT_EQ(os_alloc(os_heap_limit + 1), nullptr);
  // The limit is inclusive: exactly os_heap_limit bytes are granted, one more is refused.
  void* largest = os_alloc(os_heap_limit);
  EXPECT_NE(largest, nullptr);
  os_free(largest);
  auto* block = static_cast<unsigned char*>(os_alloc(1 << 20));  // beyond 64 KB
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + (1 << 20), [](unsigned char b) { return b == 0; }));
  os_free(block);
  // A block that reuses memory an earlier one dirtied is zero too.
  for (int round = 0; round < 2; ++round) {
    auto* small = static_cast<unsigned char*>(os_alloc(1000));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(std::all_of(small, small + 1000, [](unsigned char b) { return b == 0; }));
    // Dirties the block before it is freed, so that if the second round gets the same memory back,
    // leftover 0xA5 bytes would fail its zero check.
    std::fill(small, small + 1000, 0xA5);
    os_free(small);
  }
}

}  // namespace
