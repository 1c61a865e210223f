// Start-up over the recording platform: the order of the machine set-up and
// the opens, CONFIG.DAT's write-back, STATUS.DAT, and the fatal stops.
#include <gtest/gtest.h>

#include <algorithm>

#include "bbsgen.h"
#include "cmdline.h"
#include "expected_output.h"
#include "fake_platform.h"
#include "platform/platform.h"
#include "startup.h"
#include "support.h"
#include "tables.h"

namespace {

// Each test lays out its files first, then calls fake_run, then reads what the fake recorded. The
// base fixture resets the world around each test, so handles start at 5 and the numbers in the
// expected event strings are fixed.
class StartupTest : public recording_test {
 protected:
  // A host with CONFIG.DAT naming DATA\ and STATUS.DAT there.
  void host(const std::string& datadir = "DATA\\") {
    fake.files["CONFIG.DAT"] = {config_record(datadir)};
    // The path is the directory and the name joined as they stand, so datadir must end in its own
    // backslash. 151 is the count the pass asks for when it reads STATUS.DAT, so this file fills
    // the whole request.
    fake.files[datadir + "STATUS.DAT"] = {std::string(151, 's')};
  }
};

TEST_F(StartupTest, SetsUpTheMachineThenOpensEveryFileInOrder) {
  host();
  fake.files["DATA\\BBSDATA.IND"] = {""};
  fake.files["DATA\\CALLOUT.NET"] = {"@1"};
  fake.files["DATA\\CONTACT.NET"] = {""};
  EXPECT_EQ(fake_run(), 0);
  ASSERT_GE(fake.events.size(), 5u);
  // The first five events are compared whole, so a port write or break call that slips behind the
  // first open fails here. Later tests rely on the same four set-up events when they index into
  // the log.
  EXPECT_EQ(std::vector<std::string>(fake.events.begin(), fake.events.begin() + 5),
            (std::vector<std::string>{"port 43 34", "port 40 00", "port 40 00", "break 0",
                                      "open CONFIG.DAT 2 = 5"}));
  // CALLOUT.NET is opened twice, and each open gets a new handle because the fake never reuses a
  // number. DEAD.NET is absent: its open is logged as -1 and the run still ends with 0.
  EXPECT_EQ(fake_opens(), (std::vector<std::string>{
                              "open CONFIG.DAT 2 = 5", "open DATA\\STATUS.DAT 2 = 6",
                              "open DATA\\BBSDATA.IND 2 = 7", "open DATA\\CALLOUT.NET 2 = 8",
                              "open DATA\\CALLOUT.NET 2 = 9", "open DATA\\CONTACT.NET 2 = 10",
                              "open DATA\\DEAD.NET 0 = -1"}));
  // rfind with position 0 is a starts-with test, so whatever follows the header is left unchecked.
  EXPECT_EQ(fake.out.rfind(screen_banner() + screen_header(), 0), 0u);
}

TEST_F(StartupTest, MissingOrReadOnlyConfigStopsAfterTheMachineSetUp) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "read-only" : "missing");
    // SetUp runs once per test, not once per loop turn. Without this reset the events, output and
    // handle numbers of the first case would run on into the second.
    fake_reset();
    if (present) fake.files["CONFIG.DAT"] = {config_record("DATA\\"), false};
    EXPECT_EQ(fake_run(), 1);
    EXPECT_EQ(fake.out, "CONFIG.DAT NOT FOUND.\n");
    // Standard output is the same in both cases; only this line tells a refused file from an
    // absent one. The /bbs/ prefix comes from the fake's os_host_path.
    EXPECT_EQ(fake.err, std::string("CONFIG.DAT NOT FOUND: /bbs/CONFIG.DAT: ") +
                            (present ? "not writable (--read-only reads it)" : "no such file") +
                            "\n");
    EXPECT_EQ(fake.events, (std::vector<std::string>{"port 43 34", "port 40 00", "port 40 00",
                                                     "break 0", "open CONFIG.DAT 2 = -1"}));
    if (present) {
      EXPECT_EQ(fake.files["CONFIG.DAT"].data, config_record("DATA\\"));
    }
  }
}

TEST_F(StartupTest, WriteBackPutsBackExactlyTheBytesRead) {
  // A file shorter than the record keeps its length; a longer one its tail.
  std::string full = config_record("");
  // The sizes cover an empty file, one that ends before the directory field at offset 204, one of
  // exactly the count read, and one that is longer. At 7000 the read gets 5660 bytes, and bytes
  // 5660 to 6999 must survive the write at offset 0.
  for (size_t size : {size_t{0}, size_t{33}, size_t{5660}, size_t{7000}}) {
    SCOPED_TRACE(size);
    fake_reset();
    std::string before = (full + std::string(2000, 'x')).substr(0, size);
    fake.files["CONFIG.DAT"] = {before};
    fake.files["STATUS.DAT"] = {""};
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(fake.files["CONFIG.DAT"].data, before);
    // One open: the bytes go back through the handle that read them, from
    // the start, right after the read. Nothing read, nothing written.
    std::string got = std::to_string(std::min<size_t>(size, 5660));
    // Events 0 to 3 are the machine set-up, so this takes events 4 to 8. With data that is open,
    // read, seek, write and close; with an empty file there is no seek or write, and the window
    // reaches STATUS.DAT's open and read.
    std::vector<std::string> config(fake.events.begin() + 4, fake.events.begin() + 9);
    EXPECT_EQ(config,
              (size > 0 ? std::vector<std::string>{"open CONFIG.DAT 2 = 5",
                                                   "read CONFIG.DAT 5660 = " + got, "seek 5 0",
                                                   "write 5 " + got, "close 5"}
                        : std::vector<std::string>{
                              "open CONFIG.DAT 2 = 5", "read CONFIG.DAT 5660 = 0", "close 5",
                              "open STATUS.DAT 2 = 6", "read STATUS.DAT 151 = 0"}));
    EXPECT_EQ(fake_opens()[1], "open STATUS.DAT 2 = 6");
  }
}

TEST_F(StartupTest, ReadErrorOnConfigSkipsTheWriteBackAndGoesOn) {
  host();
  // Nothing was read, so the data directory is the current one.
  fake.files["STATUS.DAT"] = {""};
  // Reads are numbered from 0 and CONFIG.DAT is the first file read, so this fails exactly that
  // read.
  fake.fail_read_at = 0;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.files["CONFIG.DAT"].data, config_record("DATA\\"));
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "write 5 5660"), 0);
}

TEST_F(StartupTest, AConfigSavedByTheHostDuringTheRunIsNotWrittenBack) {
  host();
  fake.files["STATUS.DAT"] = {""};
  const std::string saved = "the host's new, shorter record";
  // The hook runs inside os_read, after the open took its snapshot and before the bytes are
  // copied. The pass therefore reads the new text, and os_file_changed finds that it differs from
  // the snapshot.
  fake.before_read = [&](const std::string& path) {
    if (path == "CONFIG.DAT") fake.files["CONFIG.DAT"].data = saved;
  };
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.files["CONFIG.DAT"].data, saved);
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& e) { return e.rfind("write ", 0) == 0; }),
            0);
  // The saved text is 30 bytes and the directory field starts at 204, so the prefix is empty and
  // STATUS.DAT is looked for without DATA\. That is why the test adds one there.
  EXPECT_EQ(fake.err,
            "CONFIG.DAT is 30 bytes, too short for its data directory; it reads as \"\"\n"
            "/bbs/CONFIG.DAT: changed by another program while it was read; not written back\n");
}

TEST_F(StartupTest, StatusDatMissingOrReadOnlyStopsWithItsPath) {
  struct row {
    std::string datadir;
    bool read_only;
    std::string message;
  };
  // The last row has no trailing backslash and shows that none is added: "DATA" gives
  // DATASTATUS.DAT.
  for (const row& r : {row{"DATA\\", false, "DATA\\STATUS.DAT NOT FOUND.\n"},
                       row{"DATA\\", true, "DATA\\STATUS.DAT NOT FOUND.\n"},
                       row{"", false, "STATUS.DAT NOT FOUND.\n"},
                       row{"DATA", false, "DATASTATUS.DAT NOT FOUND.\n"}}) {
    SCOPED_TRACE(r.message);
    fake_reset();
    // 300 bytes still hold the whole directory field, which ends at byte 284, and make the
    // write-back count in the log differ from a full record's 5660.
    fake.files["CONFIG.DAT"] = {config_record(r.datadir).substr(0, 300)};
    if (r.read_only) fake.files[r.datadir + "STATUS.DAT"] = {"", false};
    EXPECT_EQ(fake_run(), 1);
    EXPECT_EQ(fake.out, r.message);
    std::string why = r.read_only ? "not writable (--read-only reads it)" : "no such file";
    // Dropping two characters removes the full stop and the line end, so the host path and the
    // reason can follow the same words.
    EXPECT_EQ(fake.err, r.message.substr(0, r.message.size() - 2) + ": /bbs/" + r.datadir +
                            "STATUS.DAT: " + why + "\n");
    // CONFIG.DAT was written back first.
    EXPECT_EQ(fake.events[7], "write 5 300");
  }
}

TEST_F(StartupTest, ShortOrEmptyStatusDatIsAccepted) {
  host();
  fake.files["DATA\\STATUS.DAT"] = {"ab"};
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(status.bytes[0], 'a');
  EXPECT_EQ(status.bytes[1], 'b');
  // Only two bytes were read, so the third must still hold the zero it had before the read.
  EXPECT_EQ(status.bytes[2], 0);
}

TEST_F(StartupTest, DatadirWithoutNulIsItsWholeField) {
  std::string config = config_record("");
  std::string dir(81, 'D');
  // The field is bytes 204 to 284. Filling all 81 leaves no NUL to end the name, so its length
  // must come from the field. STATUS.DAT is left out on purpose: the fatal message then shows the
  // prefix that was used.
  config.replace(204, 81, dir);
  config[285] = 'X';  // the byte after the field is not part of the prefix
  fake.files["CONFIG.DAT"] = {config};
  EXPECT_EQ(fake_run(), 1);
  EXPECT_EQ(fake.out, dir + "STATUS.DAT NOT FOUND.\n");
}

TEST_F(StartupTest, MallocaAddsOneByteWrapsAndZeroFills) {
  // Adding one to 0xFFFFFFFF wraps to 0 in 32 bits. The empty size list shows that the request was
  // turned down before it reached os_alloc.
  EXPECT_EQ(malloca(0xFFFFFFFFu), nullptr);
  EXPECT_TRUE(fake.alloc_sizes.empty());
  auto* block = static_cast<unsigned char*>(malloca(99));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(fake.alloc_sizes, std::vector<uint32_t>{100});
  EXPECT_TRUE(std::all_of(block, block + 100, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(malloca(os_heap_limit), nullptr);  // one byte over the limit
}

TEST_F(StartupTest, ReadOnlyRunReadsEveryFileForReadingAndWritesNothing) {
  host();
  fake.files["CONFIG.DAT"].writable = false;
  fake.files["DATA\\STATUS.DAT"].writable = false;
  fake.files["DATA\\BBSDATA.IND"] = {"", false};
  fake.files["DATA\\CALLOUT.NET"] = {"@3", false};
  // System 3 matches the "@3" in CALLOUT.NET, and its 9 bytes waiting are looked for in the screen
  // row below, so the test also shows that data from read-only files reaches the report.
  fake.files["DATA\\CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 9}), false};
  auto before = fake.files;
  // This must follow the fixture's reset, which also resets cmdline. Mode 0 opens then succeed on
  // files that a mode 2 open would refuse.
  cmdline.read_only = true;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake_opens(), (std::vector<std::string>{
                              "open CONFIG.DAT 0 = 5", "open DATA\\STATUS.DAT 0 = 6",
                              "open DATA\\BBSDATA.IND 0 = 7", "open DATA\\CALLOUT.NET 0 = 8",
                              "open DATA\\CALLOUT.NET 0 = 9", "open DATA\\CONTACT.NET 0 = 10",
                              "open DATA\\DEAD.NET 0 = -1"}));
  EXPECT_NE(fake.out.find(screen_row("3    ", "      9")), std::string::npos);
  EXPECT_EQ(fake.err, "");
  for (auto& [name, file] : before) EXPECT_EQ(fake.files[name].data, file.data) << name;
}

TEST_F(StartupTest, FilesThatExistButDoNotOpenAreNamedOnStandardError) {
  host();
  fake.files["DATA\\BBSDATA.IND"] = {"", false};
  fake.files["DATA\\CONTACT.NET"] = {"", false};
  EXPECT_EQ(fake_run(), 0);
  // CALLOUT.NET and DEAD.NET do not exist and get no line here; only files that are there but
  // refused are named, and the exit status stays 0.
  EXPECT_EQ(fake.err,
            "/bbs/DATA\\BBSDATA.IND: not writable (--read-only reads it); counted as missing\n"
            "/bbs/DATA\\CONTACT.NET: not writable (--read-only reads it); counted as missing\n");
}

TEST_F(StartupTest, JsonOrScreenFileRunsStopWithTheMessageOnStandardErrorOnly) {
  for (bool json : {true, false}) {
    fake_reset();
    // Set after fake_reset, which would undo it. The two cases are JSON, and the screen format
    // sent to a file.
    cmdline.format = json ? report_format::json : report_format::screen;
    if (!json) cmdline.output = "netqueue.ans";
    EXPECT_EQ(fake_run(), 1);
    EXPECT_EQ(fake.out, "");
    EXPECT_EQ(fake.err, "CONFIG.DAT NOT FOUND: /bbs/CONFIG.DAT: no such file\n");
  }
}

}  // namespace
