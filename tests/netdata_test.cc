// The system list, the index and the contact table, loaded over the
// recording platform; every allocation failure of the loaders.
#include <gtest/gtest.h>

#include <algorithm>

#include "bbsgen.h"
#include "cmdline.h"
#include "expected_output.h"
#include "fake_platform.h"
#include "le.h"
#include "netdata.h"
#include "tables.h"

namespace {

// The data directory is the current one (syscfg is zero).
using NetDataTest = recording_test;

// With both lists present the index wins: BBSDATA.NET stays unopened and csn null. The second row
// is 7 bytes long, three 2-byte entries and an odd byte, which must not count as a fourth. An
// empty index still gives a non-null csn_index, and that is enough for CALLOUT.NET to be read.
TEST_F(NetDataTest, IndexModeCountsWholeEntriesAndReadsTheCallOutList) {
  struct row {
    std::string index;
    int16_t entries;
  };
  for (const row& r : {row{"", 0}, row{index_entries({1, 2, 3}) + "x", 3}}) {
    SCOPED_TRACE(r.index.size());
    fake_reset();
    fake.files["BBSDATA.IND"] = {r.index};
    fake.files["BBSDATA.NET"] = {system_record({.sysnum = 1})};
    fake.files["CALLOUT.NET"] = {"@5"};
    read_bbs_list_index();
    EXPECT_EQ(csn, nullptr);
    ASSERT_NE(csn_index, nullptr);
    EXPECT_EQ(num_sys_list, r.entries);
    EXPECT_FALSE(fake_opened("BBSDATA.NET"));
    EXPECT_EQ(num_call_sys, 1);
  }
}

TEST_F(NetDataTest, FullListIsReadInBlocksOf256Records) {
  struct row {
    size_t bytes;
    int16_t records;
    std::vector<std::string> reads;
  };
  // 256 records of 68 bytes make 17408. The first row's 20410 bytes leave 3002 for the second
  // read, which is 44 records and the 10 loose bytes. 512 records fill two blocks exactly, and no
  // third read may follow to look for the end.
  for (const row& r : {row{300 * 68 + 10, 300, {"17408 = 17408", "3002 = 3002"}}, row{67, 0, {}},
                       row{512 * 68, 512, {"17408 = 17408", "17408 = 17408"}}}) {
    SCOPED_TRACE(r.bytes);
    fake_reset();
    std::string list;
    // Whole records are added until the length is reached or passed, then resize cuts the last
    // one, which leaves the partial record that the row asks for.
    for (size_t i = 0; list.size() < r.bytes; ++i) list += system_record({.sysnum = uint16_t(i)});
    list.resize(r.bytes);
    fake.files["BBSDATA.NET"] = {list};
    fake.files["CALLOUT.NET"] = {"@5"};
    read_bbs_list_index();
    ASSERT_NE(csn, nullptr);
    EXPECT_EQ(num_sys_list, r.records);
    EXPECT_EQ(fake_reads_of("BBSDATA.NET"), r.reads);
    // The first block allocated is the list's: the file's full length, partial record included,
    // and 513 bytes more. For the 67-byte file that is 580, though it holds no record.
    EXPECT_EQ(fake.alloc_sizes.front(), r.bytes + 513);
    // A file shorter than one record is not read at all.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(csn), r.bytes),
              r.records > 0 ? list : std::string(r.bytes, '\0'));
    EXPECT_EQ(num_call_sys, 1);
  }
}

// A list that is missing differs from one that is empty or too short: only here does con stay
// null, because the call-out list is loaded only after one of the two lists has been.
TEST_F(NetDataTest, WithNeitherListTheCallOutListIsNotRead) {
  fake.files["CALLOUT.NET"] = {"@5"};
  read_bbs_list_index();
  EXPECT_EQ(csn, nullptr);
  EXPECT_EQ(num_sys_list, 0);
  EXPECT_EQ(con, nullptr);
  EXPECT_EQ(num_call_sys, 0);
  EXPECT_FALSE(fake_opened("CALLOUT.NET"));
}

TEST_F(NetDataTest, ReadOnlyListsCountAsMissing) {
  // The false marks the file as not writable. Both lists need it, since either one opening would
  // let CALLOUT.NET load and set con.
  fake.files["BBSDATA.IND"] = {index_entries({1}), false};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 1}), false};
  fake.files["CALLOUT.NET"] = {"@5"};
  read_bbs_list_index();
  EXPECT_EQ(csn, nullptr);
  EXPECT_EQ(con, nullptr);
}

TEST_F(NetDataTest, CountsStopAt32767) {
  // The counts are int16_t, so 40000 entries would turn negative if stored unchecked. The count is
  // cut before the block is sized, which is why the allocation follows 32767 and not the file's
  // length.
  fake.files["BBSDATA.IND"] = {std::string(40000 * 2, '\1')};
  read_bbs_list_index();
  EXPECT_EQ(num_sys_list, 32767);
  EXPECT_EQ(fake.alloc_sizes.front(), 32767u * 2 + 1 + 1);

  fake_reset();
  std::string list;
  for (int i = 0; i < 40000; ++i) list += system_record({.sysnum = uint16_t(i)});
  fake.files["BBSDATA.NET"] = {list};
  read_bbs_list_index();
  EXPECT_EQ(num_sys_list, 32767);
  // Records are numbered by position, so this shows that the last one kept is the 32767th of the
  // file and that none was skipped.
  EXPECT_EQ(le16(csn[32766].sysnum), 32766);
  // The length is cut to 32767 records and the 67 bytes that still fall short of another; the
  // usual 513 bytes come on top.
  EXPECT_EQ(fake.alloc_sizes.front(), 32767u * 68 + 67 + 512 + 1);
}

TEST_F(NetDataTest, FortyThousandContactsListRowsFromTheFirst32767Only) {
  // System 5's last record within the cap waits; every record past it is
  // system 3's, and waits too.
  std::string contacts;
  for (int i = 0; i < 32767; ++i)
    contacts += contact_record({.sysnum = 5, .waiting = i == 32766 ? 7u : 0u});
  for (int i = 32767; i < 40000; ++i) contacts += contact_record({.sysnum = 3, .waiting = 9});
  // A zeroed configuration names no data directory, so the other files are looked up under their
  // bare names.
  fake.files["CONFIG.DAT"] = {std::string(5660, '\0')};
  fake.files["STATUS.DAT"] = {""};
  // The index has to exist, even empty, or the call-out list would not be read and neither system
  // would count as called.
  fake.files["BBSDATA.IND"] = {""};
  fake.files["CALLOUT.NET"] = {"@3 @5"};
  fake.files["CONTACT.NET"] = {contacts};
  cmdline.format = report_format::json;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(num_ncn, 32767);
  // System 3 is called too, so a single record read past the cap would add a row for it and raise
  // pending_bytes above 7.
  EXPECT_EQ(fake.out, "{\"systems\": [" + json_row("5", "7") +
                          "], \"dead_bytes\": null, "
                          "\"pending_bytes\": 7, \"uncalled\": [], \"complete\": true, "
                          "\"unread\": []}\n");
}

TEST_F(NetDataTest, FullListLookupTakesTheFirstRecordOfTheNumber) {
  fake.files["BBSDATA.NET"] = {
      system_record({.sysnum = 4, .forsys = 65535}) + system_record({.sysnum = 4, .forsys = 1}) +
      system_record({.sysnum = 9, .forsys = 65534}) + system_record({.sysnum = 40000})};
  read_bbs_list_index();
  // The search ends at the first record with the number. Its forsys of 65535 makes the answer
  // null, and the usable duplicate behind it is not tried.
  EXPECT_EQ(next_system(4), nullptr);
  // Only 65535 withdraws a record; 65534 is an ordinary value. The result points into the loaded
  // list itself.
  EXPECT_EQ(next_system(9), &csn[2]);
  // 40000 does not fit a signed 16-bit number, so system numbers must be compared as unsigned.
  EXPECT_EQ(next_system(40000), &csn[3]);
  EXPECT_EQ(next_system(5), nullptr);
}

TEST_F(NetDataTest, IndexLookupReadsTheRecordAtTheIndexPosition) {
  // An entry's place in the index is the record's place in BBSDATA.NET: 8 is entry 1, so record 1
  // is read. Entry 3, for system 30, lies past the three records.
  fake.files["BBSDATA.IND"] = {index_entries({7, 8, 9, 30})};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 1, .name = "a"}) +
                               system_record({.sysnum = 2, .name = "b"}) +
                               system_record({.sysnum = 3, .forsys = 65535, .name = "c"})};
  read_bbs_list_index();
  net_system_list_rec* found = next_system(8);
  // Index lookups share the one buffer csne, so a later lookup can change the record behind a
  // pointer returned earlier.
  ASSERT_EQ(found, &csne);
  EXPECT_EQ(le16(found->sysnum), 2);  // the record's own number is not compared
  EXPECT_EQ(found->name[0], 'b');
  EXPECT_EQ(next_system(9), nullptr);   // forsys 65535
  EXPECT_EQ(next_system(30), nullptr);  // no record at that position
  // The lookup of 9 read its record before rejecting it, and the failed lookup of 30 left the
  // buffer as it was. A null result therefore does not mean that csne is empty.
  EXPECT_EQ(csne.name[0], 'c');
  EXPECT_EQ(next_system(31), nullptr);
  EXPECT_TRUE(fake_opened("BBSDATA.NET"));
  // A lookup that worked before now fails, so the record is fetched from the file each time and
  // not kept from the earlier call.
  fake.files.erase("BBSDATA.NET");
  EXPECT_EQ(next_system(8), nullptr);
}

TEST_F(NetDataTest, LookupWithNothingLoadedIsNull) {
  read_bbs_list_index();
  EXPECT_EQ(next_system(0), nullptr);
}

TEST_F(NetDataTest, ContactTableHoldsTheWholeRecords) {
  struct row {
    size_t bytes;
    int16_t records;
  };
  // The lengths lie on both sides of a record's 34 bytes: 33 gives none, 35 one, and 100 two with
  // 32 bytes left over. The last row's 85007 bytes exceed what a 16-bit size can hold.
  for (const row& r : {row{0, 0}, row{33, 0}, row{35, 1}, row{100, 2}, row{1925 * 34, 1925},
                       row{2500 * 34 + 7, 2500}}) {
    SCOPED_TRACE(r.bytes);
    fake_reset();
    std::string file;
    for (uint16_t i = 0; file.size() < r.bytes; ++i)
      file += contact_record({.sysnum = i, .waiting = i * 3u});
    file.resize(r.bytes);
    fake.files["CONTACT.NET"] = {file};
    read_contacts();
    ASSERT_NE(ncn, nullptr);
    EXPECT_EQ(num_ncn, r.records);
    size_t bytes = size_t(r.records) * 34;
    // The block is sized from the whole records, not from the file: 100 bytes give 68 + 68 + 1 =
    // 137. An empty file still gets 69 bytes, so ncn is not null.
    EXPECT_EQ(fake.alloc_sizes.back(), bytes + 2 * 34 + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ncn), bytes), file.substr(0, bytes));
    // The partial record and the two spare ones are not read.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ncn) + bytes, 68), std::string(68, 0));
  }
}

TEST_F(NetDataTest, SecondContactLoadReleasesTheFirst) {
  fake.files["CONTACT.NET"] = {contact_record({.sysnum = 1, .waiting = 1})};
  read_contacts();
  EXPECT_EQ(fake_live_blocks(), 1u);
  // With the file gone the second load has nothing to put in the table's place, yet it must still
  // free the old block and clear ncn and num_ncn, or stale contacts would remain.
  fake.files.erase("CONTACT.NET");
  read_contacts();
  EXPECT_EQ(ncn, nullptr);
  EXPECT_EQ(num_ncn, 0);
  EXPECT_EQ(fake_live_blocks(), 0u);
}

TEST_F(NetDataTest, FilesThatGrowOrReadShortNeverOverrunTheirBlocks) {
  // Each file gains a megabyte of bytes after its length was taken, or its
  // one read delivers only half: the counts stay those of the length, and the
  // part of a block that was not read is zero.
  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "grows" : "short read");
    fake_reset();
    fake.files["BBSDATA.NET"] = {system_record({.sysnum = 1}) + system_record({.sysnum = 2})};
    fake.files["CALLOUT.NET"] = {"@1 @2"};
    fake.files["CONTACT.NET"] = {contact_record({.sysnum = 1, .waiting = 5}) +
                                 contact_record({.sysnum = 2, .waiting = 6})};
    if (grow) {
      // The hook runs after the length has been taken, so a loader that read to the end of the
      // file would write far past its block.
      fake.before_read = [](const std::string& path) {
        fake.files[path].data.append(1 << 20, '@');
      };
    } else {
      fake.short_read_at = 0;
    }
    read_bbs_list_index();
    read_contacts();
    EXPECT_EQ(num_sys_list, 2);
    EXPECT_EQ(num_call_sys, 2);
    EXPECT_EQ(num_ncn, 2);
    const char* list = reinterpret_cast<const char*>(csn);
    // The list is two records, 136 bytes; a short read delivers 68 of them. Everything from there
    // to the end of the block, the 513 extra bytes included, must be zero.
    size_t read = grow ? 136 : 68, block = 136 + 513;
    EXPECT_EQ(std::string(list + read, block - read), std::string(block - read, '\0'));
  }
}

TEST_F(NetDataTest, EveryAllocationFailureIsAFatalStopWithoutOutput) {
  struct row {
    const char* what;
    std::vector<std::string> files;
    int failing;
  };
  // The last number is the zero-based allocation that fails. With an index present the order is
  // the index, a call-out scratch block, the call-out table and a second scratch block, so a
  // change in that order shifts these rows.
  for (const row& r : {row{"index", {"BBSDATA.IND"}, 0}, row{"list", {"BBSDATA.NET"}, 0},
                       row{"call-out scratch", {"BBSDATA.IND", "CALLOUT.NET"}, 1},
                       row{"call-out table", {"BBSDATA.IND", "CALLOUT.NET"}, 2},
                       row{"second call-out scratch", {"BBSDATA.IND", "CALLOUT.NET"}, 3},
                       row{"contacts", {"CONTACT.NET"}, 0}}) {
    SCOPED_TRACE(r.what);
    fake_reset();
    fake.files["CONFIG.DAT"] = {std::string(5660, '\0')};
    fake.files["STATUS.DAT"] = {""};
    // The same five bytes serve for every file, since a block is allocated even when the file is
    // shorter than one record.
    for (const std::string& f : r.files) fake.files[f] = {"@1 @2"};
    fake.fail_alloc_at = r.failing;
    EXPECT_EQ(fake_run(), 1);
    EXPECT_EQ(fake.out, "");
    EXPECT_EQ(fake.err, "not enough memory to load the network data\n");
    // The failing request must be the last one: the run stops there and does not go on to load the
    // remaining files.
    EXPECT_EQ(fake.allocs, r.failing + 1);
  }
}

}  // namespace
