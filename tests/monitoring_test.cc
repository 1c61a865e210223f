// What monitoring relies on, over the recording platform: every file the
// formats read counts as unread when it cannot be, the check's states and
// ranges, the systems not called, and constant labels.
#include <gtest/gtest.h>

#include "bbsgen.h"
#include "cmdline.h"
#include "fake_platform.h"
#include "tables.h"

namespace {

using Monitoring = recording_test;

// Index mode: 3 and 7 are called and named, 12 waits uncalled and is
// named, 20 waits uncalled without a name.
void monitored_bbs() {
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {index_entries({3, 7, 12})};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 3, .name = "Night|Owl\x03"}) +
                               system_record({.sysnum = 7, .name = "Mill"}) +
                               system_record({.sysnum = 12, .name = "Far"})};
  fake.files["CALLOUT.NET"] = {"@3 @7"};
  fake.files["CONTACT.NET"] = {
      contact_record({.sysnum = 3, .waiting = 100}) + contact_record({.sysnum = 12, .waiting = 5}) +
      contact_record({.sysnum = 7, .waiting = 300}) + contact_record({.sysnum = 20, .waiting = 8}) +
      contact_record({.sysnum = 3, .waiting = 200}) + contact_record({.sysnum = 12, .waiting = 6})};
  fake.files["DEAD.NET"] = {std::string(9, ' ')};
}

// Runs with the options as the command line gives them.
int run_with(std::vector<const char*> args) {
  args.insert(args.begin(), "teq");
  std::string problem = parse_cmdline(int(args.size()), args.data());
  EXPECT_EQ(problem, "");
  return fake_run();
}

// A check of monitored_bbs() with `options`, from a fresh start.
int check_monitored_bbs(const std::vector<const char*>& options) {
  fake_reset();
  monitored_bbs();
  std::vector<const char*> args = {"--check"};
  args.insert(args.end(), options.begin(), options.end());
  return run_with(args);
}

TEST_F(Monitoring, EveryFormatTellsAnUnreadSystemList) {
  // BBSDATA.NET is opened for the names alone, in index mode; it exists
  // but cannot be read.
  struct row {
    std::vector<const char*> args;
    int status;
    std::string says;
  };
  for (const row& r : {
           row{{"--json"},
               0,
               "\"complete\": false, \"unread\": [{\"file\": \"/bbs/BBSDATA.NET\", \"reason\": "
               "\"permission denied\"}]}\n"},
           row{{"--format=prometheus"}, 0, "\nteq_unread_files 1\n"},
           row{{"--format=list"},
               0,
               "\nIncomplete: not read: /bbs/BBSDATA.NET (permission denied)\n"},
           row{{"--check"},
               3,
               "TEQ UNKNOWN - not read: /bbs/BBSDATA.NET (permission denied) - 600 bytes"},
       }) {
    SCOPED_TRACE(r.args[0]);
    fake_reset();
    monitored_bbs();
    fake.files["BBSDATA.NET"].readable = false;
    EXPECT_EQ(run_with(r.args), r.status);
    EXPECT_NE(fake.out.find(r.says), std::string::npos) << fake.out;
    EXPECT_EQ(fake.err, "/bbs/BBSDATA.NET: permission denied; counted as missing\n");
  }
}

TEST_F(Monitoring, AReadThatFailsAfterTheOpenIsUnread) {
  // The failed read of CONTACT.NET leaves no row, and says so once.
  monitored_bbs();
  fake.before_read = [](const std::string& path) {
    if (path == "CONTACT.NET") fake.fail_read_at = fake.reads - 1;
  };
  EXPECT_EQ(run_with({"--json"}), 0);
  EXPECT_NE(fake.out.find("\"systems\": [], "), std::string::npos);
  EXPECT_NE(fake.out.find("\"complete\": false, \"unread\": [{\"file\": \"/bbs/CONTACT.NET\", "
                          "\"reason\": \"a read failed: Input/output error\"}]}"),
            std::string::npos)
      << fake.out;
  EXPECT_EQ(fake.err, "/bbs/CONTACT.NET: a read failed: Input/output error; counted as missing\n");
}

TEST_F(Monitoring, UncalledSystemsAreSummedInEachFormat) {
  struct row {
    std::vector<const char*> args;
    std::string says;
  };
  for (const row& r : {
           row{{"--json"},
               "\"pending_bytes\": 600, \"uncalled\": [{\"system\": 12, \"bytes\": 11, \"name\": "
               "\"Far\"}, {\"system\": 20, \"bytes\": 8, \"name\": null}], \"complete\": true"},
           row{{"--format=prometheus"},
               "teq_system_info{system=\"12\",name=\"Far\"} 1\n"
               "# HELP teq_uncalled_pending_bytes Bytes of network data waiting for a system this "
               "BBS does not call; it leaves only when that system calls in.\n"
               "# TYPE teq_uncalled_pending_bytes gauge\n"
               "teq_uncalled_pending_bytes{system=\"12\"} 11\n"
               "teq_uncalled_pending_bytes{system=\"20\"} 8\n"},
           row{{"--format=list"},
               "  DEAD      9\n"
               " Total    600  the called systems, without DEAD\n"
               "Waiting for systems not called, until they call in:\n"
               "    12     11  Far\n"
               "    20      8\n"},
           row{{"--check"}, " systems=2;;;0 uncalled=19B;;;0\n"},
       }) {
    SCOPED_TRACE(r.args[0]);
    fake_reset();
    monitored_bbs();
    EXPECT_EQ(run_with(r.args), 0);
    EXPECT_NE(fake.out.find(r.says), std::string::npos) << fake.out;
    // One look-up names the called and the uncalled systems.
    int opens = 0;
    for (const std::string& e : fake_opens()) opens += e.rfind("open BBSDATA.NET", 0) == 0;
    EXPECT_EQ(opens, 1);
  }
  // Without CALLOUT.NET every system with data waiting is uncalled.
  fake_reset();
  monitored_bbs();
  fake.files.erase("CALLOUT.NET");
  EXPECT_EQ(run_with({"--check"}), 0);
  EXPECT_EQ(fake.out,
            "TEQ OK - no data waiting for the called systems | pending=0B;;;0 dead=9B;;;0 "
            "systems=0;;;0 uncalled=619B;;;0\n");
}

TEST_F(Monitoring, CheckStatesFollowTheRangesOfTheCalledSystemsTotal) {
  // The called systems wait 600 bytes: 3 with 300 in two rows, 7 with 300,
  // a tie that the first in report order takes.
  const std::string text =
      " - 600 bytes waiting for 2 called systems, the most for system 3 (Night?Owl\u2665): 300 "
      "bytes | pending=600B;";
  struct row {
    std::vector<const char*> args;
    int status;
    std::string line;
  };
  for (const row& r : {
           row{{}, 0, "TEQ OK" + text + ";;0"},
           row{{"-w", "600"}, 0, "TEQ OK" + text + "600;;0"},
           row{{"-w", "599"}, 1, "TEQ WARNING" + text + "599;;0"},
           row{{"-w", "599", "-c", "1000"}, 1, "TEQ WARNING" + text + "599;1000;0"},
           row{{"--warning=10", "--critical=599.5"}, 2, "TEQ CRITICAL" + text + "10;599.5;0"},
           row{{"-c", "601:"}, 2, "TEQ CRITICAL" + text + ";601:;0"},
           row{{"-c", "600:"}, 0, "TEQ OK" + text + ";600:;0"},
           row{{"-w", "~:599"}, 1, "TEQ WARNING" + text + "~:599;;0"},
           row{{"-w", "~:600"}, 0, "TEQ OK" + text + "~:600;;0"},
           row{{"-w", "100:700"}, 0, "TEQ OK" + text + "100:700;;0"},
           row{{"-w", "601:700"}, 1, "TEQ WARNING" + text + "601:700;;0"},
           row{{"-c", "@600:700"}, 2, "TEQ CRITICAL" + text + ";@600:700;0"},
           row{{"-c", "@601:700"}, 0, "TEQ OK" + text + ";@601:700;0"},
       }) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(check_monitored_bbs(r.args), r.status);
    EXPECT_EQ(fake.out, r.line + " dead=9B;;;0 systems=2;;;0 uncalled=19B;;;0\n");
    // A check only reads.
    for (const std::string& e : fake_opens()) EXPECT_NE(e.find(" 0 = "), std::string::npos) << e;
    for (const std::string& e : fake.events) EXPECT_NE(e.rfind("write", 0), 0u) << e;
  }
}

TEST_F(Monitoring, ASystemsThresholdsCheckTheLargestCalledSystem) {
  // System 3 has the most, 300 bytes of the 600 (a tie with 7 that the
  // first in report order takes). Without these options the line is as
  // above; with one, the performance data gains `largest`, and where they
  // give the state the text says which system passed them.
  const std::string text =
      " - 600 bytes waiting for 2 called systems, the most for system 3 (Night?Owl\u2665): 300 "
      "bytes";
  const std::string over = ", system 3 over its threshold";
  struct row {
    std::vector<const char*> args;
    int status;
    std::string state, ending, pending, largest;
  };
  for (const row& r : {
           row{{"--system-warning=300"}, 0, "OK", "", ";;0", "300B;300;;0"},
           row{{"--system-warning=299"}, 1, "WARNING", over, ";;0", "300B;299;;0"},
           row{{"--system-critical=299"}, 2, "CRITICAL", over, ";;0", "300B;;299;0"},
           row{{"--system-warning=100", "--system-critical=299"},
               2,
               "CRITICAL",
               over,
               ";;0",
               "300B;100;299;0"},
           row{{"--system-critical=@300:400"}, 2, "CRITICAL", over, ";;0", "300B;;@300:400;0"},
           row{{"--system-crit=~:299.5"}, 2, "CRITICAL", over, ";;0", "300B;;~:299.5;0"},
           // The worse state wins; an even one names the system too.
           row{{"-w", "599", "--system-critical=299"},
               2,
               "CRITICAL",
               over,
               "599;;0",
               "300B;;299;0"},
           row{{"-w", "599", "--system-warning=299"}, 1, "WARNING", over, "599;;0", "300B;299;;0"},
           row{{"-c", "599", "--system-warning=299"}, 2, "CRITICAL", "", ";599;0", "300B;299;;0"},
           row{{"-w", "599", "--system-warning=1000"}, 1, "WARNING", "", "599;;0", "300B;1000;;0"},
       }) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    EXPECT_EQ(check_monitored_bbs(r.args), r.status);
    EXPECT_EQ(fake.out, "TEQ " + r.state + text + r.ending + " | pending=600B;" + r.pending +
                            " dead=9B;;;0 systems=2;;;0 uncalled=19B;;;0 largest=" + r.largest +
                            "\n");
  }
  // No called system has data waiting: nothing passes its threshold, and
  // the largest sum is 0.
  fake_reset();
  monitored_bbs();
  fake.files.erase("CALLOUT.NET");
  EXPECT_EQ(run_with({"--check", "--system-warning=10:"}), 0);
  EXPECT_EQ(fake.out,
            "TEQ OK - no data waiting for the called systems | pending=0B;;;0 dead=9B;;;0 "
            "systems=0;;;0 uncalled=619B;;;0 largest=0B;10:;;0\n");
}

TEST(Ranges, MalformedRangesAndNumbersPastADoubleAreRefused) {
  alert_range range;
  // Past a double's range a number would stand as infinity, or with
  // digits on both sides of its point as NaN, which alerts always.
  const std::string huge(400, '9'), huge_fraction = huge + "." + huge;
  for (const std::string& text : {std::string(""),
                                  std::string("x"),
                                  std::string("1x"),
                                  std::string("1:x"),
                                  std::string("@"),
                                  std::string(":"),
                                  std::string(":5"),
                                  std::string("5:1"),
                                  std::string("~"),
                                  std::string("@~"),
                                  std::string("1..2"),
                                  std::string("--1"),
                                  std::string("+-1"),
                                  std::string("1e3"),
                                  std::string("1e999"),
                                  std::string("inf"),
                                  std::string("-inf"),
                                  std::string("nan"),
                                  std::string("0x10"),
                                  std::string("1:2:3"),
                                  std::string(" 1"),
                                  std::string("~:~"),
                                  huge,
                                  huge_fraction,
                                  "-" + huge,
                                  "1:" + huge,
                                  huge + ":",
                                  "@" + huge_fraction + ":" + huge_fraction,
                                  "0." + std::string(400, '0') + "1.5"}) {
    EXPECT_FALSE(parse_range(text, range)) << text.substr(0, 20);
  }
  EXPECT_TRUE(parse_range("-5:-1.5", range));
  EXPECT_TRUE(range.low == -5 && range.high == -1.5 && !range.inside);
  EXPECT_TRUE(parse_range("@~:3", range));
  EXPECT_TRUE(range.inside && range.no_low && range.high == 3);
  // Read correctly rounded, as the compiler reads the same literal (digit
  // by digit, it came out two units in the last place off).
  EXPECT_TRUE(parse_range("+87749700.3578644190", range));
  EXPECT_EQ(range.high, 87749700.3578644190);
  EXPECT_TRUE(parse_range(huge.substr(0, 300) + ".5", range));
  EXPECT_EQ(range.high, 1e300);
  // Too small for a double, it rounds to 0.
  EXPECT_TRUE(parse_range("-0." + std::string(400, '0') + "1:1", range));
  EXPECT_EQ(range.low, 0);
}

TEST_F(Monitoring, ACheckThatStopsIsUnknown) {
  EXPECT_EQ(run_with({"--check"}), 3);
  EXPECT_EQ(fake.out, "TEQ UNKNOWN - CONFIG.DAT NOT FOUND: /bbs/CONFIG.DAT: no such file\n");
  EXPECT_EQ(fake.err, "CONFIG.DAT NOT FOUND: /bbs/CONFIG.DAT: no such file\n");
  fake_reset();
  monitored_bbs();
  fake.fail_alloc_at = 0;
  EXPECT_EQ(run_with({"--check"}), 3);
  EXPECT_EQ(fake.out, "TEQ UNKNOWN - not enough memory to load the network data\n");
}

TEST_F(Monitoring, DeadNetIsZeroWhenAbsentAndNoSampleWhenUnread) {
  monitored_bbs();
  fake.files.erase("DEAD.NET");
  EXPECT_EQ(run_with({"--format=prometheus"}), 0);
  EXPECT_NE(fake.out.find("\nteq_dead_bytes 0\n"), std::string::npos);
  EXPECT_NE(fake.out.find("\nteq_unread_files 0\n"), std::string::npos);
  fake_reset();
  monitored_bbs();
  fake.files["DEAD.NET"].readable = false;
  EXPECT_EQ(run_with({"--format=prometheus"}), 0);
  EXPECT_EQ(fake.out.find("teq_dead_bytes"), std::string::npos);
  EXPECT_NE(fake.out.find("\nteq_unread_files 1\n"), std::string::npos);
}

// The metrics' sample lines, their HELP and TYPE lines left out.
std::vector<std::string> sample_lines(const std::string& out) {
  std::vector<std::string> samples;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line[0] != '#') samples.push_back(line);
  }
  return samples;
}

// Every sample carries the labels, escaped as the text format asks (a quote,
// a backslash, a line end), each sample on its line.
TEST_F(Monitoring, ConstantLabelsGoOnEverySampleEscaped) {
  const struct {
    std::vector<const char*> labels;
    std::string shown;
  } cases[] = {
      {{"--label", "bbs=main \"1\"", "--label=net=\u00E9"},
       "{bbs=\"main \\\"1\\\"\",net=\"\u00E9\""},
      {{"--label=path=C:\\BBS\nmain"}, "{path=\"C:\\\\BBS\\nmain\""},
  };
  for (const auto& c : cases) {
    fake_reset();
    monitored_bbs();
    std::vector<const char*> args = {"--format=prometheus"};
    args.insert(args.end(), c.labels.begin(), c.labels.end());
    EXPECT_EQ(run_with(args), 0);
    std::vector<std::string> samples = sample_lines(fake.out);
    for (const std::string& line : samples)
      EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    EXPECT_EQ(samples.size(), 13u);
  }
}

TEST(Labels, WrongLabelsAreWrongCommandLines) {
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
           {"--label=a"},
           {"--label==v"},
           {"--label=1a=v"},
           {"--label=a-b=v"},
           {"--label=__a=v"},
           {"--label=system=v"},
           {"--label=name=v"},
           {"--label=le=v"},
           {"--label=quantile=v"},
           {"--label=a=1", "--label=a=2"},
           {"--label=a=\xC3"},
           {"--label=a=\xC0\xAF"},
       }) {
    std::vector<const char*> argv = {"teq", "--format=prometheus"};
    argv.insert(argv.end(), args.begin(), args.end());
    reset_cmdline();
    EXPECT_NE(parse_cmdline(int(argv.size()), argv.data()), "") << args.back();
  }
  reset_cmdline();
  const char* good[] = {"teq", "--label=_a9=", "--label=Z=x=y", "--format=prometheus"};
  EXPECT_EQ(parse_cmdline(4, good), "");
  EXPECT_EQ(cmdline.labels.size(), 2u);
  EXPECT_EQ(cmdline.labels[1].value, "x=y");
  reset_cmdline();
}

}  // namespace

namespace {

TEST_F(Monitoring, ACheckOverAnEmptyDeadNetSaysZeroAndEqualEndsAlertOutside) {
  struct row {
    std::vector<const char*> args;
    int status;
  };
  // 600 bytes wait for the called systems.
  for (const row& r : {row{{"-w", "600:600"}, 0}, row{{"-w", "599:599"}, 1},
                       row{{"-c", "601:601"}, 2}, row{{"-c", "@600:600"}, 2}}) {
    SCOPED_TRACE(std::string(r.args[0]) + r.args[1]);
    fake_reset();
    monitored_bbs();
    fake.files["DEAD.NET"] = {""};
    std::vector<const char*> args = {"--check"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(run_with(args), r.status);
    EXPECT_NE(fake.out.find(std::string(";") + r.args[1] + ";"), std::string::npos) << fake.out;
    EXPECT_NE(fake.out.find(";0 dead=0B;;;0 "), std::string::npos) << fake.out;
  }
}

TEST_F(Monitoring, SystemInfoNamesAnUncalledSystemWhenNoCalledOneHasAName) {
  monitored_bbs();
  fake.files["BBSDATA.IND"] = {index_entries({12})};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 12, .name = "Far"})};
  EXPECT_EQ(run_with({"--format=prometheus"}), 0);
  EXPECT_NE(
      fake.out.find("# TYPE teq_system_info gauge\nteq_system_info{system=\"12\",name=\"Far\"} "
                    "1\n"),
      std::string::npos)
      << fake.out;
}

// CALLOUT.NET is read in two passes; reads that fail in both name it once.
TEST_F(Monitoring, AFileWhoseReadsFailTwiceIsNamedOnce) {
  monitored_bbs();
  fake.before_read = [](const std::string& path) {
    if (path == "CALLOUT.NET") fake.fail_read_at = fake.reads - 1;
  };
  EXPECT_EQ(run_with({"--json"}), 0);
  const std::string unread = "{\"file\": \"/bbs/CALLOUT.NET\"";
  size_t first = fake.out.find(unread);
  EXPECT_NE(first, std::string::npos) << fake.out;
  EXPECT_EQ(fake.out.find(unread, first + 1), std::string::npos) << fake.out;
  size_t line = fake.err.find("CALLOUT.NET");
  EXPECT_NE(line, std::string::npos);
  EXPECT_EQ(fake.err.find("CALLOUT.NET", line + 1), std::string::npos) << fake.err;
}

}  // namespace
