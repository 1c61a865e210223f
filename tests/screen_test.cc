// What the report does with DEAD.NET, and the JSON form of its rows, seen
// through the recording platform.
#include <gtest/gtest.h>

#include "bbsgen.h"
#include "cmdline.h"
#include "expected_output.h"
#include "fake_platform.h"
#include "screen.h"
#include "tables.h"

namespace {

using Report = recording_test;

// The step is called directly, without fake_run, so the event list holds nothing but what it does
// itself. DEAD.NET is marked not writable and still opens, because mode 0 asks for reading only.
// Taking the length leaves no event, so a read would show up between the open and the close.
TEST_F(Report, DeadNetIsOpenedReadOnlyMeasuredAndNeverRead) {
  fake.files["DEAD.NET"] = {std::string(2048, 'x'), false};
  print_pending_list();
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open DEAD.NET 0 = 5", "close 5"}));
  // The length is right-aligned in seven places, which puts eleven blanks before 2048. The ten
  // blanks after it are the indent of the bottom frame: no line end comes between them.
  EXPECT_NE(fake.out.find(" DEAD           2048          "), std::string::npos);
}

TEST_F(Report, JsonHoldsTheRowsInOrderTheDeadLengthAndTheirSum) {
  struct row {
    const char* name;
    std::string contacts;
    const char* dead;  // null: no DEAD.NET
    std::string json;
  };
  const std::string empty =
      "{\"systems\": [], \"dead_bytes\": null, \"pending_bytes\": 0, \"uncalled\": [], "
      "\"complete\": true, \"unread\": []}\n";
  for (const row& r : {
           // A null `dead` gives "dead_bytes": null, while the empty string in the last row gives
           // a file of length 0. In the second row system 4 is not on the list and lands in
           // "uncalled", and system 3 has nothing waiting and appears nowhere. In the last,
           // 4294967295 + 7 + 4294967295 is 8589934597; a 32-bit sum would wrap to 5.
           row{"nothing", "", nullptr, empty},
           row{"not called or nothing waiting",
               contact_record({.sysnum = 4, .waiting = 5}) + contact_record({.sysnum = 3}), nullptr,
               "{\"systems\": [], \"dead_bytes\": null, \"pending_bytes\": 0, \"uncalled\": "
               "[{\"system\": 4, \"bytes\": 5, \"name\": null}], \"complete\": true, "
               "\"unread\": []}\n"},
           row{"rows in contact order, duplicates kept, the sum in 64 bits",
               contact_record({.sysnum = 65535, .waiting = 4294967295u}) +
                   contact_record({.sysnum = 3, .waiting = 7}) +
                   contact_record({.sysnum = 65535, .waiting = 4294967295u}),
               "",
               "{\"systems\": [" + json_row("65535", "4294967295") + ", " + json_row("3", "7") +
                   ", " + json_row("65535", "4294967295") +
                   "], "
                   "\"dead_bytes\": 0, \"pending_bytes\": 8589934597, \"uncalled\": [], "
                   "\"complete\": true, "
                   "\"unread\": []}\n"},
       }) {
    SCOPED_TRACE(r.name);
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    // System 3 is listed twice, which must not double its row.
    fake.files["CALLOUT.NET"] = {"@3 @65535 @3"};
    fake.files["CONTACT.NET"] = {r.contacts};
    if (r.dead != nullptr) fake.files["DEAD.NET"] = {r.dead};
    // This has to follow fake_reset, which puts the command line back to its defaults.
    cmdline.format = report_format::json;
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(fake.out, r.json);
  }
}

// A pass over contacts whose systems are all on the call-out list; returns
// what went to standard output.
std::string report_of(const std::string& callout, const std::string& contacts) {
  fake_reset();
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {""};
  fake.files["CALLOUT.NET"] = {callout};
  fake.files["CONTACT.NET"] = {contacts};
  EXPECT_EQ(fake_run(), 0);
  // The output is copied out before the second reset, which replaces the whole of `fake`.
  std::string out = fake.out;
  fake_reset();
  return out;
}

// A number longer than its cell is kept whole, as 10000000 is in a cell of 7. The size is compared
// before the subtraction because size_t would wrap below zero.
std::string padded(uint64_t n, size_t width, bool left) {
  std::string digits = std::to_string(n);
  std::string blanks(digits.size() < width ? width - digits.size() : 0, ' ');
  return left ? digits + blanks : blanks + digits;
}

std::string row_of(uint16_t system, uint32_t bytes) {
  return screen_row(padded(system, 5, true), padded(bytes, 7, false));
}

TEST_F(Report, NumbersOfEveryLengthStandInTheirCells) {
  // Each digit count's first and last number, the hundreds whose inner
  // digits are zeros, and counts that need the upper 16 bits.
  std::vector<std::pair<uint16_t, uint32_t>> rows = {
      {0, 1},        {9, 9},         {10, 10},         {99, 99},         {100, 100},
      {999, 999},    {1000, 1000},   {9999, 9999},     {10000, 10000},   {65535, 99999},
      {1, 100000},   {2, 999999},    {3, 1000000},     {4, 9999999},     {5, 10000000},
      {6, 99999999}, {7, 100000000}, {8, 999999999},   {11, 1000000000}, {12, 4294967295u},
      {13, 65536},   {14, 131072},   {15, 0x10000000}, {16, 0xFFFF0000}, {17, 1000001},
  };
  // These bring each pair of last digits from 00 to 99. System 10000 is in the table above too, so
  // it has two contacts and two equal rows.
  for (uint32_t n = 10000; n <= 10099; ++n) rows.push_back({uint16_t(n), n});
  std::string callout, contacts, expected;
  for (auto [system, bytes] : rows) {
    callout.append("@").append(std::to_string(system)).append(" ");
    contacts += contact_record({.sysnum = system, .waiting = bytes});
    expected += row_of(system, bytes);
  }
  EXPECT_EQ(report_of(callout, contacts), screen_report(expected));
}

TEST_F(Report, ALongReportGoesOutWhole) {
  // 600 rows, several times the size of one piece of output.
  std::string callout, contacts, expected;
  for (uint16_t system = 1; system <= 600; ++system) {
    // Here the records of the call-out list are parted by line ends, where the other tests use
    // blanks.
    callout.append("@").append(std::to_string(system)).append("\r\n");
    contacts += contact_record({.sysnum = system, .waiting = system * 1000u});
    expected += row_of(system, system * 1000u);
  }
  EXPECT_EQ(report_of(callout, contacts), screen_report(expected));
}

TEST_F(Report, TheHighestSystemNumbersJoin) {
  // The last 64 system numbers share the last word of the set of called
  // systems; every other one is called, and the neighbours below are not.
  std::string callout, contacts, expected;
  // The counter is wider than a system number: a uint16_t would wrap from 65535 to 0 and the loop
  // would not end.
  for (uint32_t system = 65400; system <= 65535; ++system) {
    // 65472 is 1023 * 64, where the last word starts. Contacts begin 72 numbers lower, so a join
    // that looked one word off would show rows such as 65409, which is 65473 - 64.
    bool called = system >= 65472 && system % 2 == 1;
    if (called) callout.append("@").append(std::to_string(system)).append(" ");
    contacts += contact_record({.sysnum = uint16_t(system), .waiting = system});
    if (called) expected += row_of(uint16_t(system), system);
  }
  EXPECT_EQ(report_of(callout, contacts), screen_report(expected));
}

}  // namespace
