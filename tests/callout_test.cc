// The call-out list parser: one table of CALLOUT.NET texts and the records
// and count they give.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "fake_platform.h"
#include "netdata.h"
#include "tables.h"

namespace {

// A record as a row expects it; the starting values are the defaults.
struct rec {
  uint16_t sysnum = 0;
  uint16_t options = 0;
  uint8_t macnum = 0;
  uint8_t call_anyway = 0;
  int8_t min_hr = -1;
  int8_t max_hr = -1;
  uint8_t times_per_day = 0;
  std::string password = {};
  bool operator==(const rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const rec& r) {
  return os << "{@" << r.sysnum << " options=" << std::hex << r.options << std::dec << " %"
            << int(r.macnum) << " /" << int(r.call_anyway) << " (" << int(r.min_hr) << " )"
            << int(r.max_hr) << " !" << int(r.times_per_day) << " \"" << r.password << "\"}";
}

rec as_rec(const net_call_out_rec& c) {
  return rec{c.sysnum,        c.options,
             c.macnum,        c.call_anyway,
             c.min_hr,        c.max_hr,
             c.times_per_day, std::string(c.password, strnlen(c.password, sizeof c.password))};
}

struct row {
  const char* name;  // the rule the row shows
  std::string text;
  std::vector<rec> records;
  int16_t count;  // the "@" bytes
};

const std::vector<row> rows = {
    // The two-line trace.
    {"the two-line trace",
     "@1234 &%2 /1 (8 )17 !3\r\n@56 -^\r\n",
     {{.sysnum = 1234,
       .options = 0x21,
       .macnum = 2,
       .call_anyway = 1,
       .min_hr = 8,
       .max_hr = 17,
       .times_per_day = 3},
      {.sysnum = 56, .options = 0x82}},
     2},
    {"empty file", "", {}, 0},
    {"free text, no keys", "free text, no keys", {}, 0},
    {"one record", "@1234", {{.sysnum = 1234}}, 1},
    // Numbers wrap; the sign after "@" is a key of the new record.
    {"numbers wrap", "@70000 @4294967297", {{.sysnum = 4464}, {.sysnum = 1}}, 2},
    {"a sign after @ is a key",
     "@-1 @+5",
     {{.sysnum = 65535, .options = 0x02}, {.sysnum = 5, .options = 0x08}},
     2},
    // The number reader skips line ends, and a key ends a number at once.
    {"the number on the next line", "@\r\n77", {{.sysnum = 77}}, 1},
    {"a key ends the number", "@&", {{.sysnum = 0, .options = 0x01}}, 1},
    {"two @ in a row", "@@5", {{.sysnum = 0}, {.sysnum = 5}}, 2},
    {"letters end the number", "@12ab34", {{.sysnum = 12}}, 1},
    // ":" follows "9" in ASCII and is no digit.
    {"a colon ends the number", "@19:5 %9:", {{.sysnum = 19, .macnum = 9}}, 1},
    {"a number key at a line end reads 0", "@1 %\r\n@2", {{.sysnum = 1}, {.sysnum = 2}}, 2},
    {"a non-digit after a number key", "@1 %x5", {{.sysnum = 1}}, 1},
    // "!" stores its low byte, 1 where that is 0.
    {"! keeps its low byte, never 0",
     "@1 !0 @2 ! @3 !256 @4 !300 @5 !-1",
     {{.sysnum = 1, .options = 0x20, .times_per_day = 1},
      {.sysnum = 2, .options = 0x20, .times_per_day = 1},
      {.sysnum = 3, .options = 0x20, .times_per_day = 1},
      {.sysnum = 4, .options = 0x20, .times_per_day = 44},
      {.sysnum = 5, .options = 0x22, .times_per_day = 255}},
     5},
    {"hours as signed bytes",
     "@1 (200 )255 @2 (-1",
     {{.sysnum = 1, .min_hr = -56}, {.sysnum = 2, .options = 0x02}},
     2},
    {"bytes of % and /", "@1 %300 /256", {{.sysnum = 1, .macnum = 44}}, 1},
    {"all flags, per record",
     "@1 &-=+~!;^ @2 &",
     {{.sysnum = 1, .options = 0xFF, .times_per_day = 1}, {.sysnum = 2, .options = 0x01}},
     2},
    // The last value wins.
    {"the last value wins",
     "@1 (5 (7 \"A\" \"B\"",
     {{.sysnum = 1, .min_hr = 7, .password = "B"}},
     1},
    // Free text acts wherever it holds keys.
    {"free text acts on its keys",
     "@1 Call-in (mornings) + weekends",
     {{.sysnum = 1, .options = 0x0A, .min_hr = 0, .max_hr = 0}},
     1},
    // Zero bytes and Ctrl-Z between keys are passed over.
    {"zero bytes and Ctrl-Z pass",
     std::string("@1\0&\x1a=", 6),
     {{.sysnum = 1, .options = 0x05}},
     1},
    // Passwords: keys inside do not act, but an "@" there is counted.
    {"empty password", "@1 \"\" &", {{.sysnum = 1, .options = 0x01}}, 1},
    {"keys inside a password", "@1 \"a b-@c\r\n\"", {{.sysnum = 1, .password = "a b-@c\r\n"}}, 2},
    {"19-character password",
     "@1 \"ABCDEFGHIJKLMNOPQRS\" &",
     {{.sysnum = 1, .options = 0x01, .password = "ABCDEFGHIJKLMNOPQRS"}},
     1},
    // 20 characters: the 20th is passed over and the closing quote opens a
    // new password that runs up to the next quote, across the next "@".
    {"20-character password",
     "@1 \"ABCDEFGHIJKLMNOPQRST\" &\r\n@2 \" -",
     {{.sysnum = 1, .options = 0x02, .password = " &\r\n@2 "}},
     2},
    // More than 20: scanning resumes at the 21st.
    {"longer password",
     "@1 \"ABCDEFGHIJKLMNOPQRSTU-V\"@2\"",
     {{.sysnum = 1, .options = 0x02, .password = "@2"}},
     2},
    // No closing quote in the window: 19 bytes taken, the 20th passed over.
    {"no closing quote in the window",
     "@1 \"ABCDEFGHIJKLMNOPQRS@&",
     {{.sysnum = 1, .options = 0x01, .password = "ABCDEFGHIJKLMNOPQRS"}},
     2},
    // An unterminated quote at the end: the window runs into zero bytes.
    {"unterminated at the end", "@1 \"abc\r\n@2 &", {{.sysnum = 1, .password = "abc\r\n@2 &"}}, 2},
    // A number at the very end stops there.
    {"a number at the very end", "@1 %12", {{.sysnum = 1, .macnum = 12}}, 1},
    // Keys before the first "@" change nothing; a quote still takes its window.
    {"keys before the first @", "-+& %5 !7 \"@9\" @3", {{.sysnum = 3}}, 2},
};

class CallOutTest : public recording_test {
 protected:
  void load(const std::string& text) {
    fake.files["CALLOUT.NET"] = {text};
    read_call_out_list();
  }
};

TEST_F(CallOutTest, TextsGiveTheirRecordsAndCount) {
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + testing::PrintToString(r.text));
    fake_reset();
    load(r.text);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(num_call_sys, r.count);
    std::vector<rec> got;
    for (int i = 0; i < num_call_sys + 2; ++i) {
      if (con[i].started) got.push_back(as_rec(con[i]));
    }
    EXPECT_EQ(got, r.records);
  }
}

TEST_F(CallOutTest, TableHasRoomForTheCountAndTwoMoreAndScratchBlocksGo) {
  // Both scratch blocks hold the text and 512 bytes more; the first is
  // released before the table is had, the second at the end.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_reset();
    load(r.text);
    uint32_t length = uint32_t(r.text.size());
    EXPECT_EQ(
        fake.alloc_sizes,
        (std::vector<uint32_t>{length + 513, (uint32_t(r.count) + 2) * uint32_t(sizeof *con) + 1,
                               length + 513}));
    EXPECT_EQ(fake_live_blocks(), 1u);
  }
}

TEST_F(CallOutTest, MissingOrReadOnlyListLeavesTheTableEmpty) {
  read_call_out_list();
  EXPECT_EQ(con, nullptr);
  fake.files["CALLOUT.NET"] = {"@1", false};
  read_call_out_list();
  EXPECT_EQ(con, nullptr);
  EXPECT_EQ(num_call_sys, 0);
}

TEST_F(CallOutTest, LargeListIsParsedWhole) {
  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    text += "@";
    text += std::to_string(i) + " &%2 /1 (8 )17 !3 \"PW" + std::to_string(i) + "\" call\r\n";
  }
  text.resize(120 * 1024, ' ');
  load(text);
  ASSERT_EQ(num_call_sys, 3000);
  EXPECT_EQ(as_rec(con[2999]), (rec{.sysnum = 3000,
                                    .options = 0x21,
                                    .macnum = 2,
                                    .call_anyway = 1,
                                    .min_hr = 8,
                                    .max_hr = 17,
                                    .times_per_day = 3,
                                    .password = "PW3000"}));
}

TEST_F(CallOutTest, From32766AtSignsTheTableCannotBeHad) {
  fake.files["CONFIG.DAT"] = {std::string(5660, '\0')};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {""};
  for (size_t ats : {size_t{32765}, size_t{32766}, size_t{70000}}) {
    SCOPED_TRACE(ats);
    fake.out.clear();
    fake.files["CALLOUT.NET"] = {std::string(ats, '@')};
    int exit = fake_run();
    EXPECT_EQ(exit, ats < 32766 ? 0 : 1);
    EXPECT_EQ(fake.out.empty(), ats >= 32766);
  }
}

TEST_F(CallOutTest, TextThatChangesBetweenThePassesStartsNoMoreRecordsThanCounted) {
  // The second reading holds five "@" within the length first taken, where
  // the first held two: the table has slots for two records (and two spare
  // ones, which stay unwritten).
  fake.before_read = [](const std::string& path) {
    if (fake.reads == 2) fake.files[path].data = "@@@@@@@@";  // the second pass
  };
  load("@9 @8");
  EXPECT_EQ(num_call_sys, 2);
  EXPECT_TRUE(con[0].started);
  EXPECT_TRUE(con[1].started);
  EXPECT_FALSE(con[2].started);
  EXPECT_FALSE(con[3].started);
}

}  // namespace
