// The report's formats over the recording platform: names found as
// next_system finds them, and the rows as the list, JSON and metrics give
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "bbsgen.h"
#include "cmdline.h"
#include "fake_platform.h"
#include "netdata.h"
#include "tables.h"
#include "text.h"

namespace {

using FormatsTest = recording_test;

// What next_system gives for `n`, as bytes: "" for none.
std::string next_system_bytes(uint16_t n) {
  // The record is copied out by pointer and length, so NUL bytes inside it are kept and two
  // answers compare by content, not by address. A null answer becomes the empty string, which no
  // real record can equal.
  const net_system_list_rec* r = next_system(n);
  return r == nullptr ? "" : std::string(reinterpret_cast<const char*>(r), sizeof *r);
}

// `n` index entries, all of system 1 but the last, `last`.
std::vector<uint16_t> entries_ending_in(size_t n, uint16_t last) {
  // `n` must be at least 1, as back() on an empty vector is undefined. With n = 300 and last = 5,
  // positions 0 to 298 hold 1 and position 299 holds 5.
  std::vector<uint16_t> entries(n, 1);
  entries.back() = last;
  return entries;
}

// `n` records of system 1, each named by its position.
std::string records_named_by_position(int n) {
  // The records share one system number, so their names alone tell them apart: a lookup that lands
  // one position off gives "298" where "299" was due.
  std::string list;
  for (int i = 0; i < n; ++i) list += system_record({.sysnum = 1, .name = std::to_string(i)});
  return list;
}

// next_system is the reference here: each case asks for a batch of numbers through
// look_up_systems, then for the same numbers one at a time, and compares the bytes. What the right
// answer is for a withdrawn or partial record is not spelled out; the two lookups have to agree on
// it.
TEST_F(FormatsTest, LookUpSystemsAnswersAsNextSystemWithOneOpen) {
  const std::string a = system_record({.sysnum = 2, .name = "a"}),
                    b = system_record({.sysnum = 4, .name = "b"}),
                    withdrawn = system_record({.sysnum = 9, .forsys = 65535, .name = "w"});
  struct row {
    const char* what;
    const char* index;  // null: full-list mode
    std::vector<uint16_t> entries;
    std::string list;
  };
  // In the third case the index has 4 at positions 0 and 3, and the record at position 0 is `a`,
  // whose own number is 2, so a lookup that compared numbers would differ. Its 7 sits at position
  // 4, past the four records. In the fourth case 4 points at a record that lost its end, and 6 at
  // position 2 points past it.
  for (const row& r : {
           row{"full list: the first record of a number", nullptr, {}, withdrawn + a + b + a},
           row{"full list: nothing", nullptr, {}, ""},
           row{"index: by position, the record's number not compared",
               "",
               {4, 2, 9, 4, 7},
               a + b + withdrawn + b},
           row{"index: past the end and a partial record", "", {2, 4, 6}, a + b.substr(0, 67)},
           row{"index: no BBSDATA.NET", "", {2, 4}, ""},
           // The last entry is 5, at position 299.
           row{"index: beyond the first block", "", entries_ending_in(300, 5),
               records_named_by_position(300)},
       }) {
    SCOPED_TRACE(r.what);
    fake_reset();
    if (r.index != nullptr) fake.files["BBSDATA.IND"] = {index_entries(r.entries)};
    // With an index, an empty list leaves BBSDATA.NET out altogether; in full-list mode the file
    // is there even when it holds nothing. A missing file and an empty one are thus both covered.
    if (!r.list.empty() || r.index == nullptr) fake.files["BBSDATA.NET"] = {r.list};
    read_bbs_list_index();
    // The numbers are unsorted, 2 comes twice, and 0 and 65535 are the ends of the 16-bit range.
    // Answers have to come back in the order asked, a repeated number answered both times.
    const std::vector<uint16_t> numbers = {5, 2, 4, 9, 7, 6, 1, 2, 0, 65535};
    // Loading the index has recorded events of its own. Clearing them here, and counting before
    // next_system runs below, leaves just the opens made by look_up_systems.
    fake.events.clear();
    std::vector<const net_system_list_rec*> found = look_up_systems(numbers);
    // An ASSERT, because the loop below indexes `found` by the positions of `numbers` and would
    // read past its end if it were shorter.
    ASSERT_EQ(found.size(), numbers.size());
    int opens = 0;
    for (const std::string& e : fake.events) opens += e.rfind("open BBSDATA.NET", 0) == 0;
    // The limit is one open for the whole batch of ten numbers; none at all is accepted too.
    EXPECT_LE(opens, 1);
    // next_system is called between reads of `found`, so the pointers the batch gave have to stay
    // valid, with their bytes unchanged, across those calls.
    for (size_t k = 0; k < numbers.size(); ++k) {
      SCOPED_TRACE(numbers[k]);
      std::string got = found[k] == nullptr ? ""
                                            : std::string(reinterpret_cast<const char*>(found[k]),
                                                          sizeof *found[k]);
      EXPECT_EQ(got, next_system_bytes(numbers[k]));
    }
  }
}

// Systems 3 (twice), 5, 7, 9 and 11 have rows, in index mode: 3 is named
// with glyphs, a backslash and a quote, 5's record is withdrawn, 7's name
// fills its 40 bytes, 9's position is past BBSDATA.NET's end and 11 is not
// in the index. 12 waits but is not called.
void names_bbs() {
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {index_entries({3, 5, 7, 9})};
  // Names are found by position: system 3 is first in the index and so takes the first record,
  // although that record says 99. The index has four entries and this file three records, which
  // puts 9 past the end.
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 99, .name = "Caf\x82 \x01\\\"Q\"  "}) +
                               system_record({.sysnum = 5, .forsys = 65535, .name = "Gone"}) +
                               system_record({.sysnum = 7, .name = std::string(39, 'x') + "\xDB"})};
  fake.files["CALLOUT.NET"] = {"@3 @5 @7 @9 @11"};
  // The two records of system 3 add up to 10 + 4294967295 = 4294967305, more than 32 bits hold, so
  // a sum kept in the width of the field would wrap. Their fail counts, 2 and 9, differ so that it
  // shows which one a format reports.
  fake.files["CONTACT.NET"] = {contact_record({.sysnum = 3,
                                               .waiting = 10,
                                               .sent = 5,
                                               .received = 6,
                                               .contacts = 4,
                                               .fails = 2,
                                               .first = 4000000000u,
                                               .last = 1,
                                               .last_sent = 2,
                                               .last_try = 3}) +
                               contact_record({.sysnum = 5, .waiting = 20}) +
                               contact_record({.sysnum = 7, .waiting = 30}) +
                               contact_record({.sysnum = 3, .waiting = 4294967295u, .fails = 9}) +
                               contact_record({.sysnum = 9, .waiting = 40}) +
                               contact_record({.sysnum = 11, .waiting = 123456789}) +
                               contact_record({.sysnum = 12, .waiting = 60})};
  fake.files["DEAD.NET"] = {std::string(2048, ' ')};
}

// rfind with position 0 matches at the start of the event and nowhere else, so this counts events
// that begin with the open of BBSDATA.NET, since the events were last cleared.
int bbsdata_opens() {
  int opens = 0;
  for (const std::string& e : fake.events) opens += e.rfind("open BBSDATA.NET", 0) == 0;
  return opens;
}

// Rows come in the order of CONTACT.NET, with system 3 in two places and each record's fields kept
// apart. A system with no usable name gets null rather than an empty string. pending_bytes is 10 +
// 20 + 30 + 4294967295 + 40 + 123456789 = 4418424184; the 60 bytes of system 12 stand under
// "uncalled" and are not in it.
TEST_F(FormatsTest, JsonNamesEachRowAndGivesTheStoredFieldsAsTheyAre) {
  names_bbs();
  cmdline.format = report_format::json;
  EXPECT_EQ(fake_run(), 0);
  const std::string zeros =
      "\"numcontacts\": 0, \"numfails\": 0, \"firstcontact\": 0, \"lastcontact\": 0, "
      "\"lastcontactsent\": 0, \"lasttry\": 0, \"bytes_received\": 0, \"bytes_sent\": 0}";
  EXPECT_EQ(
      fake.out,
      "{\"systems\": ["
      "{\"system\": 3, \"bytes\": 10, \"name\": \"Caf\u00E9 \u263A\\\\\\\"Q\\\"\", "
      "\"numcontacts\": 4, \"numfails\": 2, \"firstcontact\": 4000000000, \"lastcontact\": 1, "
      "\"lastcontactsent\": 2, \"lasttry\": 3, \"bytes_received\": 6, \"bytes_sent\": 5}, "
      "{\"system\": 5, \"bytes\": 20, \"name\": null, " +
          zeros + ", " + "{\"system\": 7, \"bytes\": 30, \"name\": \"" + std::string(39, 'x') +
          "\u2588\", " + zeros + ", " +
          "{\"system\": 3, \"bytes\": 4294967295, \"name\": \"Caf\u00E9 \u263A\\\\\\\"Q\\\"\", "
          "\"numcontacts\": 0, \"numfails\": 9, \"firstcontact\": 0, \"lastcontact\": 0, "
          "\"lastcontactsent\": 0, \"lasttry\": 0, \"bytes_received\": 0, \"bytes_sent\": 0}, "
          "{\"system\": 9, \"bytes\": 40, \"name\": null, " +
          zeros + ", " + "{\"system\": 11, \"bytes\": 123456789, \"name\": null, " + zeros +
          "], \"dead_bytes\": 2048, \"pending_bytes\": 4418424184, "
          "\"uncalled\": [{\"system\": 12, \"bytes\": 60, \"name\": null}], \"complete\": true, "
          "\"unread\": []}\n");
  // All the names, those of the called systems and of the uncalled one, come from a single open of
  // BBSDATA.NET.
  EXPECT_EQ(bbsdata_opens(), 1);
}

// The families' HELP and TYPE lines, as every metrics test expects them.
std::string family(const char* name, const char* help) {
  // The expected texts are compared byte for byte with the output, so a change to a family's help
  // wording in the program has to be made in the constants below as well.
  return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}
const std::string pending_help =
    family("teq_pending_bytes",
           "Bytes of network data waiting to go out to a system this BBS calls; its name is in "
           "teq_system_info.");
const std::string failed_help =
    family("teq_failed_calls", "Failed calls to the system, as its contact record stores them.");
// Labels are part of what identifies a series. With the name in this family alone, renaming a
// system starts a new series here and leaves those of teq_pending_bytes and teq_failed_calls,
// keyed by the number, unbroken.
const std::string info_help =
    family("teq_system_info",
           "The name of a system in the other families, from the system list; always 1. A "
           "system whose name cannot be read has no sample.");
const std::string uncalled_help =
    family("teq_uncalled_pending_bytes",
           "Bytes of network data waiting for a system this BBS does not call; it leaves only "
           "when that system calls in.");
const std::string systems_help =
    family("teq_pending_systems", "Called systems with network data waiting; 0 when none has any.");
const std::string dead_help =
    family("teq_dead_bytes",
           "Length of DEAD.NET, the network data that was not routed; 0 when there is no "
           "DEAD.NET. A DEAD.NET that did not open has no sample and counts in "
           "teq_unread_files.");
const std::string unread_help =
    family("teq_unread_files",
           "Data files that exist but could not be read; the other families are incomplete "
           "when this is not 0.");
// The value the tests expect after this, 1700000000.250, is the recording platform's time, with
// the milliseconds written as three decimals.
const std::string stamp_help =
    family("teq_last_run_timestamp_seconds",
           "When the run that wrote this file gathered its data, complete or not "
           "(teq_unread_files says which), in seconds since 1970-01-01 00:00 UTC.");

// A family may not hold two samples with the same labels, so the two records of system 3 become
// one: the bytes are summed to 4294967305, while the failed calls are the 2 of the first record,
// not 2 + 9. teq_pending_systems counts 5 distinct systems, although there are six rows. Systems
// 5, 9 and 11 have no name and so no teq_system_info sample.
TEST_F(FormatsTest, MetricsSumDuplicatesKeepNamesInTheirOwnFamilyAndEscapeThem) {
  names_bbs();
  cmdline.format = report_format::prometheus;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.out, pending_help +
                          "teq_pending_bytes{system=\"3\"} 4294967305\n"
                          "teq_pending_bytes{system=\"5\"} 20\n"
                          "teq_pending_bytes{system=\"7\"} 30\n"
                          "teq_pending_bytes{system=\"9\"} 40\n"
                          "teq_pending_bytes{system=\"11\"} 123456789\n" +
                          failed_help +
                          "teq_failed_calls{system=\"3\"} 2\n"
                          "teq_failed_calls{system=\"5\"} 0\n"
                          "teq_failed_calls{system=\"7\"} 0\n"
                          "teq_failed_calls{system=\"9\"} 0\n"
                          "teq_failed_calls{system=\"11\"} 0\n" +
                          info_help +
                          "teq_system_info{system=\"3\",name=\"Caf\u00E9 \u263A\\\\\\\"Q\\\"\"} 1\n"
                          "teq_system_info{system=\"7\",name=\"" +
                          std::string(39, 'x') + "\u2588\"} 1\n" + uncalled_help +
                          "teq_uncalled_pending_bytes{system=\"12\"} 60\n" + systems_help +
                          "teq_pending_systems 5\n" + dead_help + "teq_dead_bytes 2048\n" +
                          unread_help + "teq_unread_files 0\n" + stamp_help +
                          "teq_last_run_timestamp_seconds 1700000000.250\n");
}

// A family without samples is left out whole, its HELP and TYPE lines included, which is why the
// output starts at teq_pending_systems. The totals are written even when they are 0.
TEST_F(FormatsTest, MetricsWithoutRowsOrDeadNetGiveTheirZerosAndTheUnreadCount) {
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {""};
  // This file is there but cannot be read, which makes the 1 in teq_unread_files. The other data
  // files that are simply missing, such as CALLOUT.NET, do not count, and the run still ends with
  // status 0.
  fake.files["CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 1}), false};
  cmdline.format = report_format::prometheus;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.out, systems_help + "teq_pending_systems 0\n" + dead_help + "teq_dead_bytes 0\n" +
                          unread_help + "teq_unread_files 1\n" + stamp_help +
                          "teq_last_run_timestamp_seconds 1700000000.250\n");
}

TEST_F(FormatsTest, ANameOfBlanksIsEmpty) {
  // Its 40 bytes all blanks, no NUL: trimmed to nothing, as a name that is
  // there and says nothing, not as no name.
  const std::string zeros =
      "\"numcontacts\": 0, \"numfails\": 0, \"firstcontact\": 0, \"lastcontact\": 0, "
      "\"lastcontactsent\": 0, \"lasttry\": 0, \"bytes_received\": 0, \"bytes_sent\": 0}";
  struct row {
    report_format format;
    std::string out;
  };
  // Each format shows the blank name in its own way: JSON gives an empty string and not null, the
  // metrics keep the teq_system_info sample with an empty label, and the list row ends right after
  // the bytes, with no blanks trailing. With no DEAD.NET, JSON says null where the metrics say 0.
  for (const row& r :
       {row{report_format::json, "{\"systems\": [{\"system\": 3, \"bytes\": 10, \"name\": \"\", " +
                                     zeros +
                                     "], \"dead_bytes\": null, \"pending_bytes\": 10, "
                                     "\"uncalled\": [], \"complete\": true, \"unread\": []}\n"},
        row{report_format::list,
            "System  Bytes  Name\n     3     10\n Total     10  the called systems, without "
            "DEAD\n"},
        row{report_format::prometheus,
            pending_help + "teq_pending_bytes{system=\"3\"} 10\n" + failed_help +
                "teq_failed_calls{system=\"3\"} 0\n" + info_help +
                "teq_system_info{system=\"3\",name=\"\"} 1\n" + systems_help +
                "teq_pending_systems 1\n" + dead_help + "teq_dead_bytes 0\n" + unread_help +
                "teq_unread_files 0\n" + stamp_help +
                "teq_last_run_timestamp_seconds 1700000000.250\n"}}) {
    SCOPED_TRACE(int(r.format));
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {index_entries({3})};
    // Forty blanks fill the whole field, so a reader that looked for a terminating NUL would run
    // on past the name.
    fake.files["BBSDATA.NET"] = {system_record({.sysnum = 3, .name = std::string(40, ' ')})};
    fake.files["CALLOUT.NET"] = {"@3"};
    fake.files["CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 10})};
    cmdline.format = r.format;
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(fake.out, r.out);
  }
}

TEST_F(FormatsTest, DeadNetEmptyMissingOrUnreadInEachFormat) {
  // Nothing dead is 0 in the metrics, whether DEAD.NET is empty or absent;
  // the list shows a DEAD line only for a file that opened. One that exists
  // and did not open has no sample, and counts as unread.
  struct row {
    const char* what;
    std::optional<fake_file> dead;
    std::string list_dead, metrics_dead, unread_count;
  };
  const std::string list_unread = "Incomplete: not read: /bbs/DEAD.NET (permission denied)\n";
  // For the unread file, metrics_dead is empty because the whole family goes, HELP and TYPE lines
  // included. A 0 there would read as nothing dead, when the length is in fact unknown.
  for (const row& r : {
           row{"empty", fake_file{""}, "  DEAD      0\n", dead_help + "teq_dead_bytes 0\n", "0"},
           row{"missing", std::nullopt, "", dead_help + "teq_dead_bytes 0\n", "0"},
           row{"unread", fake_file{"x", true, false}, "", "", "1"},
       }) {
    SCOPED_TRACE(r.what);
    for (report_format format : {report_format::list, report_format::prometheus}) {
      fake_reset();
      fake.files["CONFIG.DAT"] = {config_record("")};
      fake.files["STATUS.DAT"] = {""};
      fake.files["BBSDATA.IND"] = {""};
      // With no value the file is not put into the platform at all, so "missing" differs from a
      // file that exists with nothing in it.
      if (r.dead) fake.files["DEAD.NET"] = *r.dead;
      cmdline.format = format;
      EXPECT_EQ(fake_run(), 0);
      if (format == report_format::list) {
        // The line about the unread file comes after the total, and the exit status is 0 all the
        // same: an unread data file makes the report incomplete but does not fail the run.
        EXPECT_EQ(fake.out, "System  Bytes  Name\n" + r.list_dead +
                                " Total      0  the called systems, without DEAD\n" +
                                (r.unread_count == "1" ? list_unread : ""));
      } else {
        EXPECT_EQ(fake.out, systems_help + "teq_pending_systems 0\n" + r.metrics_dead +
                                unread_help + "teq_unread_files " + r.unread_count + "\n" +
                                stamp_help + "teq_last_run_timestamp_seconds 1700000000.250\n");
      }
    }
  }
}

// The expected documents are built in the same loop as the input files, so record n and its
// expected text cannot drift apart. The bytes add up to 700 * 1000 + 700 * 701 / 2 = 945350.
TEST_F(FormatsTest, DocumentsOfManyPiecesGoOutWhole) {
  // 700 named systems, each waiting: JSON and the metrics go out in pieces
  // of about 16 KB, and every byte of every piece arrives, in order.
  std::string systems, call_out, contacts, json = "{\"systems\": [", pending, failed, info;
  uint64_t sum = 0;
  for (uint16_t n = 1; n <= 700; ++n) {
    std::string number = std::to_string(n), waiting = std::to_string(1000 + n);
    systems += system_record({.sysnum = n, .name = "Node " + number});
    call_out += "@" + number + " ";
    contacts += contact_record({.sysnum = n, .waiting = 1000u + n, .fails = 1});
    sum += 1000 + n;
    // The separator goes before each element but the first, so nothing has to be taken off the end
    // of the array.
    json += (n > 1 ? ", " : "") + std::string("{\"system\": ") + number +
            ", \"bytes\": " + waiting + ", \"name\": \"Node " + number +
            "\", \"numcontacts\": 0, \"numfails\": 1, \"firstcontact\": 0, \"lastcontact\": 0, "
            "\"lastcontactsent\": 0, \"lasttry\": 0, \"bytes_received\": 0, \"bytes_sent\": 0}";
    std::string labels = "{system=\"" + number + "\"}";
    pending += "teq_pending_bytes" + labels + " " + waiting + "\n";
    failed += "teq_failed_calls" + labels + " 1\n";
    info += "teq_system_info{system=\"" + number + "\",name=\"Node " + number + "\"} 1\n";
  }
  json += "], \"dead_bytes\": null, \"pending_bytes\": " + std::to_string(sum) +
          ", \"uncalled\": [], \"complete\": true, \"unread\": []}\n";
  const std::string metrics = pending_help + pending + failed_help + failed + info_help + info +
                              systems_help + "teq_pending_systems 700\n" + dead_help +
                              "teq_dead_bytes 0\n" + unread_help + "teq_unread_files 0\n" +
                              stamp_help + "teq_last_run_timestamp_seconds 1700000000.250\n";
  for (auto [format, expected] :
       {std::pair{report_format::json, json}, std::pair{report_format::prometheus, metrics}}) {
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    // There is no BBSDATA.IND here, so the run is in full-list mode and each name is found by the
    // number in its record, not by position.
    fake.files["BBSDATA.NET"] = {systems};
    fake.files["CALLOUT.NET"] = {call_out};
    fake.files["CONTACT.NET"] = {contacts};
    cmdline.format = format;
    EXPECT_EQ(fake_run(), 0);
    // This guards the test itself: if the expected text shrank below three pieces' worth, 49152
    // bytes, the test would no longer show that pieces join up correctly.
    ASSERT_GT(expected.size(), 3 * 16 * 1024u);
    EXPECT_EQ(fake.out, expected) << int(format);
  }
}

// The list gives names in their stored code page 437 bytes, neither converted to UTF-8 nor
// escaped, with the trailing blanks trimmed. The two rows of system 3 stay separate. The widest
// entry is the total, 4418424184, so the bytes column is 10 wide, and the uncalled systems below
// it line up with the same column.
TEST_F(FormatsTest, ListKeepsDuplicatesAndLinesUpItsColumns) {
  names_bbs();
  cmdline.format = report_format::list;
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.out,
            "System       Bytes  Name\n"
            "     3          10  Caf\x82 \x01\\\"Q\"\n"
            "     5          20\n"
            "     7          30  " +
                std::string(39, 'x') +
                "\xDB\n"
                "     3  4294967295  Caf\x82 \x01\\\"Q\"\n"
                "     9          40\n"
                "    11   123456789\n"
                "  DEAD        2048\n"
                " Total  4418424184  the called systems, without DEAD\n"
                "Waiting for systems not called, until they call in:\n"
                "    12          60\n");
  fake_reset();
  // With nothing to show: the header and a total of 0, no DEAD line.
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  cmdline.format = report_format::list;
  EXPECT_EQ(fake_run(), 0);
  // The column is at least as wide as its heading: "Bytes" takes 5, so the 0 stands after four
  // blanks of padding.
  EXPECT_EQ(fake.out, "System  Bytes  Name\n Total      0  the called systems, without DEAD\n");
}

TEST_F(FormatsTest, ListBytesColumnIsAsWideAsItsWidestEntry) {
  // A row is never wider than the total, the sum of the rows; the total
  // or DEAD.NET's length may be the widest alone.
  struct row {
    const char* what;
    std::vector<uint32_t> waiting;  // of systems 3, 4, ...
    size_t dead;                    // DEAD.NET's length; 0: none
    std::string out;
  };
  // In the first case 60000 + 50000 = 110000 needs six places where each row needs five. In the
  // second, DEAD.NET's 1234567 needs seven, while the total stays 10, because dead bytes are not
  // added to it.
  for (const row& r : {
           row{"the total",
               {60000, 50000},
               0,
               "System   Bytes  Name\n     3   60000\n     4   50000\n Total  110000  the called "
               "systems, without DEAD\n"},
           row{"DEAD.NET",
               {10},
               1234567,
               "System    Bytes  Name\n     3       10\n  DEAD  1234567\n Total       10  the "
               "called "
               "systems, without DEAD\n"},
       }) {
    SCOPED_TRACE(r.what);
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    std::string callout, contacts;
    for (size_t k = 0; k < r.waiting.size(); ++k) {
      uint16_t system = uint16_t(3 + k);
      callout += std::string(1, '@') + std::to_string(system) + " ";
      contacts += contact_record({.sysnum = system, .waiting = r.waiting[k]});
    }
    fake.files["CALLOUT.NET"] = {callout};
    fake.files["CONTACT.NET"] = {contacts};
    // The length of the file is what the report shows, so its content does not matter.
    if (r.dead > 0) fake.files["DEAD.NET"] = {std::string(r.dead, 0)};
    cmdline.format = report_format::list;
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(fake.out, r.out);
  }
}

TEST(JsonString, EscapesWhatJsonAsksAndKeepsOnlyValidUtf8) {
  // A path's bytes need not be UTF-8: what is not a valid sequence stands
  // as U+FFFD, byte by byte, and a JSON reader still takes the text.
  struct row {
    std::string text, json;
  };
  const std::string bad = "\xEF\xBF\xBD";
  // The invalid rows sit just outside the valid edges near the end: E0 9F BF would be U+07FF,
  // which fits in two bytes, against the valid E0 A0 80, U+0800; ED A0 80 would be U+D800 against
  // ED 9F BF, U+D7FF; F4 90 80 80 would be U+110000 against F4 8F BF BF, U+10FFFF. After a
  // sequence that is cut short, reading resumes at the byte that cut it, so the x or the é that
  // follows is kept. 7Fh is escaped as well, although JSON does not require it.
  for (const row& r : {
           row{"", "\"\""},
           row{"a\"b\\c/", "\"a\\\"b\\\\c/\""},
           row{std::string("\x01\x1F\x7F\n", 4), "\"\\u0001\\u001f\\u007f\\u000a\""},
           row{"\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x98\x80",
               "\"\xC3\xA9 \xE2\x95\x94 \xF0\x9F\x98\x80\""},
           row{"\xC0\xAF", "\"" + bad + bad + "\""},                      // overlong
           row{"\xC1\xBF", "\"" + bad + bad + "\""},                      // overlong
           row{"\xE0\x9F\xBF", "\"" + bad + bad + bad + "\""},            // overlong, three bytes
           row{"\xED\xA0\x80", "\"" + bad + bad + bad + "\""},            // a surrogate
           row{"\xF0\x8F\xBF\xBF", "\"" + bad + bad + bad + bad + "\""},  // overlong, four
           row{"\xF4\x90\x80\x80", "\"" + bad + bad + bad + bad + "\""},  // past U+10FFFF
           row{"\xF5\x80", "\"" + bad + bad + "\""},
           row{"\xF5\x80\x80\x80", "\"" + bad + bad + bad + bad + "\""},  // F5h-FFh lead nothing
           row{"\xE2\x95", "\"" + bad + bad + "\""},                      // cut short
           row{"\xE2\x95x", "\"" + bad + bad + "x\""},
           row{"\xE2\x95\xC3\xA9", "\"" + bad + bad + "\xC3\xA9\""},  // a lead byte cuts it
           row{"\xF0\x9F\x98", "\"" + bad + bad + bad + "\""},
           row{"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF",
               "\"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\""},  // the edges that are valid
           row{"\x80", "\"" + bad + "\""},
           row{"a run of plain text \"quoted\" then \x01, \xC3\xA9 and \x80 at the end",
               "\"a run of plain text \\\"quoted\\\" then \\u0001, \xC3\xA9 and " + bad +
                   " at the end\""},
       }) {
    EXPECT_EQ(json_string(r.text), r.json) << r.json;
  }
}

TEST(JsonString, OfCodePage437IsItsUtf8AsAJsonString) {
  // Every byte alone, then all of them in a row, between runs of plain text
  // long and short, each appended after what the document already holds.
  std::vector<std::string> texts;
  std::string every;
  // The counter is an int, as an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    every += static_cast<char>(b);
  }
  texts.push_back(every);
  texts.push_back("Node " + every + "Caf\x82 \"\\\" \x01x" + std::string(3, '\0'));
  texts.push_back("a name without anything to escape, longer than a word");
  for (const std::string& text : texts) {
    // Starting with text already in `out` shows that the function appends and neither clears nor
    // overwrites what is there. The expected side takes the long way, first to UTF-8 and then to a
    // JSON string, so the direct conversion must match the two steps.
    std::string out = "{\"name\": ";
    append_json_cp437(out, text);
    EXPECT_EQ(out, "{\"name\": " + json_string(utf8_from_cp437(text)))
        << testing::PrintToString(text);
  }
}

TEST(Decimal, WritesEveryLengthOfNumber) {
  struct row {
    uint64_t value;
    const char* text;
  };
  // The cases go up to both sides of 10^19, the largest power of ten that 64 bits hold: a routine
  // that multiplied by ten once more to count digits would overflow there. The u suffix is needed
  // because these values are past the largest signed 64-bit number.
  for (const row& r : {
           row{0, "0"},
           row{7, "7"},
           row{10, "10"},
           row{99, "99"},
           row{100, "100"},
           row{12345, "12345"},
           row{65535, "65535"},
           row{1000000, "1000000"},
           row{4294967295u, "4294967295"},
           row{9999999999999999999u, "9999999999999999999"},
           row{10000000000000000000u, "10000000000000000000"},
           row{UINT64_MAX, "18446744073709551615"},
       }) {
    // The largest value, 18446744073709551615, has 20 digits. put_decimal returns the end of what
    // it wrote, and the string is built from that range, so no terminating NUL is relied on.
    char text[21];
    char* end = put_decimal(text, r.value);
    EXPECT_EQ(std::string(text, end), r.text);
    std::string out = "n=";
    append_decimal(out, r.value);
    EXPECT_EQ(out, std::string("n=") + r.text);
  }
}

}  // namespace

namespace {

// Every power of ten and the number below it, up to the largest each field
// holds, in every format: the system numbers (16 bits) and a system's bytes
// (32 bits) as rows, DEAD.NET's length up to the tens of millions.
TEST_F(FormatsTest, EveryPowerOfTenAndTheNumberBelowItPrintInEveryFormat) {
  // This gives 0, 1, 9, 10, 99, 100 and so on up to 999999999 and 1000000000, in ascending order.
  // `ten` has 64 bits because the last step makes it 10000000000, which would wrap in 32 bits. For
  // ten = 1 the number below is the 0 already in the vector.
  std::vector<uint64_t> numbers = {0};
  for (uint64_t ten = 1; ten <= 1000000000; ten *= 10) {
    if (ten > 1) numbers.push_back(ten - 1);
    numbers.push_back(ten);
  }
  std::vector<std::pair<uint16_t, uint32_t>> rows;  // system, bytes
  for (uint64_t n : numbers) {
    if (n > 0 && n < 65535) rows.push_back({uint16_t(n), 1});
    // Numbers that fit 16 bits are tried as a system, with 1 byte waiting, and each number is also
    // tried as the bytes of a system of its own. Adding the current size keeps those systems
    // distinct: 0 goes to 40000, then system 1 is added, then 1 byte goes to 40002. A repeated
    // system would be summed in the metrics and no longer match.
    rows.push_back({uint16_t(40000 + rows.size()), uint32_t(n)});
  }
  // Both fields at their largest, in one row.
  rows.push_back({65535, 4294967295u});
  std::string callout, contacts;
  for (auto [system, bytes] : rows) {
    callout += std::string(1, '@') + std::to_string(system) + " ";
    contacts += contact_record({.sysnum = system, .waiting = bytes});
  }
  for (report_format format :
       {report_format::list, report_format::json, report_format::prometheus}) {
    SCOPED_TRACE(int(format));
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    fake.files["CALLOUT.NET"] = {callout};
    fake.files["CONTACT.NET"] = {contacts};
    cmdline.format = format;
    EXPECT_EQ(fake_run(), 0);
    for (auto [system, bytes] : rows) {
      if (bytes == 0) continue;  // no row
      std::string s = std::to_string(system), b = std::to_string(bytes);
      SCOPED_TRACE(s + " " + b);
      switch (format) {
        case report_format::list: {
          // The blanks on both sides keep system 1 from matching inside 10 or 40002. The bytes
          // cannot match either, as they are followed by the end of the line.
          size_t at = fake.out.find(" " + s + "  ");
          ASSERT_NE(at, std::string::npos);
          size_t end = fake.out.find('\n', at);
          std::string line = fake.out.substr(at, end - at);
          // The bytes are the last word of the line just because these systems have no names; with
          // a name, this would pick up part of it.
          EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), b) << line;
          break;
        }
        case report_format::json:
          // The comma after the bytes, like the line end in the metrics below, closes the number,
          // so 1 does not match the start of 10.
          EXPECT_NE(fake.out.find("{\"system\": " + s + ", \"bytes\": " + b + ", "),
                    std::string::npos);
          break;
        default:
          EXPECT_NE(fake.out.find("teq_pending_bytes{system=\"" + s + "\"} " + b + "\n"),
                    std::string::npos);
      }
    }
  }
  // A check names one system's bytes and DEAD.NET's length.
  for (uint64_t n : numbers) {
    // `numbers` is ascending, so stopping here drops just the larger ones. Each number becomes a
    // file of that many bytes, which has to be held in memory.
    if (n > 10000000) break;
    SCOPED_TRACE(n);
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    fake.files["CALLOUT.NET"] = {"@7"};
    fake.files["CONTACT.NET"] = {contact_record({.sysnum = 7, .waiting = uint32_t(n)})};
    fake.files["DEAD.NET"] = {std::string(n, ' ')};
    // The format runs below do not turn this off themselves: they count on fake_reset to do it, so
    // the reset has to come before each of them. The status of these runs is not compared, just
    // the numbers they print.
    cmdline.check = true;
    fake_run();
    const std::string d = std::to_string(n);
    EXPECT_NE(fake.out.find("pending=" + d + "B;;;0 dead=" + d + "B;;;0 "), std::string::npos)
        << fake.out;
    for (report_format format :
         {report_format::list, report_format::json, report_format::prometheus}) {
      fake.out.clear();
      fake_reset();
      fake.files["CONFIG.DAT"] = {config_record("")};
      fake.files["STATUS.DAT"] = {""};
      fake.files["DEAD.NET"] = {std::string(n, ' ')};
      cmdline.format = format;
      fake_run();
      // Each text pins the number on both sides. In the list the DEAD line stands right before the
      // total, as there are no rows. In the metrics the leading line break skips the HELP and TYPE
      // lines, where the family's name comes after a blank.
      const std::string says = format == report_format::list   ? " " + d + "\n Total"
                               : format == report_format::json ? "\"dead_bytes\": " + d + ","
                                                               : "\nteq_dead_bytes " + d + "\n";
      EXPECT_NE(fake.out.find(says), std::string::npos) << fake.out;
    }
  }
}

}  // namespace
