// Over the recording platform, the edges of the command line and of the
// monitoring formats that a fault could move unseen: -t's bounds, a check's
// range of one number, --help as a whole, two unread files, a long
// constant label and the run's timestamp to the millisecond.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bbsgen.h"
#include "cmdline.h"
#include "fake_platform.h"
#include "formats.h"
#include "report.h"
#include "tables.h"
#include "text.h"

namespace {

using LooseEnds = recording_test;

std::string parse(std::vector<const char*> args) {
  args.insert(args.begin(), "teq");
  return parse_cmdline(int(args.size()), args.data());
}

// Two systems called and named, 3 and 5 waiting; DEAD.NET of 9 bytes.
void named_bbs() {
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {index_entries({3, 5})};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 3, .name = "Night Owl"}) +
                               system_record({.sysnum = 5, .name = "Mill"})};
  fake.files["CALLOUT.NET"] = {"@3 @5"};
  fake.files["CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 10}) +
                               contact_record({.sysnum = 5, .waiting = 20})};
  fake.files["DEAD.NET"] = {std::string(9, ' ')};
}

TEST_F(LooseEnds, TimeoutsFromOneSecondToADayAreTaken) {
  struct row {
    const char* value;
    uint32_t taken;  // 0: refused
  };
  for (const row& r : {row{"0", 0}, row{"86401", 0}, row{"000010", 0}, row{"100000", 0},
                       row{"1", 1}, row{"10000", 10000}, row{"86400", 86400}}) {
    SCOPED_TRACE(r.value);
    reset_cmdline();
    std::string problem = parse({"-t", r.value});
    if (r.taken == 0) {
      EXPECT_EQ(problem, std::string("invalid argument '") + r.value +
                             "' for '--timeout': give whole seconds from 1 to 86400");
    } else {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(cmdline.timeout, r.taken);
      EXPECT_EQ(run_timeout(), r.taken);
    }
  }
}

TEST_F(LooseEnds, ARangeOfOneNumberStartsAtZero) {
  // Nothing waiting: 0 lies in 0:10 and 0:20, so the check is OK.
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  ASSERT_EQ(parse({"--check", "-w", "10", "-c", "20"}), "");
  EXPECT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.out,
            "TEQ OK - no data waiting for the called systems | pending=0B;10;20;0 systems=0;;;0 "
            "uncalled=0B;;;0\n");
}

TEST(Help, IsTheKeptCopy) {
  // Its words, the "or" before each list's last value and the indent of
  // every continued line: as kept in help.txt.
  std::ifstream in(HELP_COPY, std::ios::binary);
  ASSERT_TRUE(in) << HELP_COPY;
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(usage_text(), kept);
}

TEST_F(LooseEnds, TwoUnreadFilesAreJoinedAndCounted) {
  named_bbs();
  fake.files["CONTACT.NET"].readable = false;
  fake.files["DEAD.NET"].readable = false;
  ASSERT_EQ(parse({"--format=list"}), "");
  EXPECT_EQ(fake_run(), 0);
  EXPECT_NE(fake.out.find("Incomplete: not read: /bbs/CONTACT.NET (permission denied); "
                          "/bbs/DEAD.NET (permission denied)\n"),
            std::string::npos)
      << fake.out;
  fake_reset();
  named_bbs();
  fake.files["CONTACT.NET"].readable = false;
  fake.files["DEAD.NET"].readable = false;
  ASSERT_EQ(parse({"--format=prometheus"}), "");
  EXPECT_EQ(fake_run(), 0);
  EXPECT_NE(fake.out.find("\nteq_unread_files 2\n"), std::string::npos) << fake.out;
}

TEST_F(LooseEnds, ALongConstantLabelLeavesEverySampleWhole) {
  // A label of 1,100 bytes takes each system's sample past the room of a
  // line: it is the same sample, the label first, every value closed.
  named_bbs();
  ASSERT_EQ(parse({"--format=prometheus"}), "");
  ASSERT_EQ(fake_run(), 0);
  std::string plain = fake.out, expected;
  const std::string value(1100, 'v'), label = "x=\"" + value + "\"";
  for (size_t at = 0; at < plain.size();) {
    size_t end = plain.find('\n', at) + 1;
    std::string line = plain.substr(at, end - at);
    at = end;
    if (line[0] != '#') {
      size_t brace = line.find('{');
      if (brace != std::string::npos) {
        line.insert(brace + 1, label + ",");
      } else {
        line.insert(line.find(' '), "{" + label + "}");
      }
    }
    expected += line;
  }
  fake_reset();
  named_bbs();
  std::string argument = "--label=x=" + value;
  ASSERT_EQ(parse({"--format=prometheus", argument.c_str()}), "");
  ASSERT_EQ(fake_run(), 0);
  EXPECT_EQ(fake.out, expected);
  EXPECT_NE(fake.out.find(",system=\"3\",name=\"Night Owl\"} 1\n"), std::string::npos);
}

std::string emitted;

TEST_F(LooseEnds, TheRunsTimestampIsRoundedToTheMillisecond) {
  struct row {
    double time;
    const char* shown;
  };
  for (const row& r :
       {row{1700000000.1236, "1700000000.124"}, row{1700000000.1234, "1700000000.123"},
        row{1700000000.9996, "1700000001.000"}, row{0.0004, "0.000"}}) {
    SCOPED_TRACE(r.shown);
    report_data data;
    data.time = r.time;
    emitted.clear();
    text_sink sink([](std::string_view text) { emitted += text; });
    EXPECT_EQ(render_metrics(data, sink), 0);
    sink.finish();
    const std::string last = "\nteq_last_run_timestamp_seconds " + std::string(r.shown) + "\n";
    ASSERT_GE(emitted.size(), last.size());
    EXPECT_EQ(emitted.substr(emitted.size() - last.size()), last);
  }
}

}  // namespace
