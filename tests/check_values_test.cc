// What a check says when it knows less, and what -v adds: a value that an
// unread file feeds is left out, never written as 0; inverted thresholds,
// a host record that is there but unreadable, a short CONFIG.DAT, and the
// monitoring formats, which leave CONFIG.DAT as they found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bbsgen.h"
#include "cmdline.h"
#include "fake_platform.h"

namespace {

using CheckValues = recording_test;

// 3 and 7 called and named, 12 waiting uncalled; index mode.
void small_bbs() {
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {index_entries({3, 7, 12})};
  fake.files["BBSDATA.NET"] = {system_record({.sysnum = 3, .name = "Night Owl"}) +
                               system_record({.sysnum = 7, .name = "Mill"}) +
                               system_record({.sysnum = 12, .name = "Far"})};
  fake.files["CALLOUT.NET"] = {"@3 @7"};
  fake.files["CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 100}) +
                               contact_record({.sysnum = 12, .waiting = 5}) +
                               contact_record({.sysnum = 7, .waiting = 300})};
  fake.files["DEAD.NET"] = {std::string(9, ' ')};
}

// The problem of the command line, or "".
std::string parse(std::vector<const char*> args) {
  reset_cmdline();
  args.insert(args.begin(), "teq");
  return parse_cmdline(int(args.size()), args.data());
}

int run_with(const std::vector<const char*>& args) {
  EXPECT_EQ(parse(args), "");
  return fake_run();
}

// A run of a new process over the same files.
int run_again_with(const std::vector<const char*>& args) {
  std::map<std::string, fake_file> files = fake.files;
  fake_reset();
  fake.files = files;
  return run_with(args);
}

TEST_F(CheckValues, AValueThatAnUnreadFileFeedsIsLeftOut) {
  // --system-warning, so that `largest` is in the line when it is known.
  const std::string all =
      " | pending=400B;;;0 dead=9B;;;0 systems=2;;;0 uncalled=5B;;;0 largest=300B;1000;;0\n";
  const std::string summary =
      " - 400 bytes waiting for 2 called systems, the most for system 7 "
      "(Mill): 300 bytes";
  struct row {
    const char* what;
    void (*unread)();
    std::string file, after;  // the file named, and the line after its reason
  };
  for (const row& r : {
           row{"CONTACT.NET", [] { fake.files["CONTACT.NET"].readable = false; }, "CONTACT.NET",
               " | dead=9B;;;0\n"},
           row{"CALLOUT.NET", [] { fake.files["CALLOUT.NET"].readable = false; }, "CALLOUT.NET",
               " | dead=9B;;;0\n"},
           // No index: the call-out list is read only after the full list.
           row{"BBSDATA.NET without an index",
               [] {
                 fake.files.erase("BBSDATA.IND");
                 fake.files["BBSDATA.NET"].readable = false;
               },
               "BBSDATA.NET", " | dead=9B;;;0\n"},
           row{"BBSDATA.IND and BBSDATA.NET",
               [] {
                 fake.files["BBSDATA.IND"].readable = false;
                 fake.files["BBSDATA.NET"].readable = false;
               },
               "BBSDATA.IND (permission denied), /bbs/BBSDATA.NET", " | dead=9B;;;0\n"},
           // The full list is read in its place: the sums stand; the
           // names are gone, and a name's parentheses with them.
           row{"BBSDATA.IND alone", [] { fake.files["BBSDATA.IND"].readable = false; },
               "BBSDATA.IND", ""},
           // Read for the names alone.
           row{"BBSDATA.NET in index mode", [] { fake.files["BBSDATA.NET"].readable = false; },
               "BBSDATA.NET", ""},
           row{"DEAD.NET", [] { fake.files["DEAD.NET"].readable = false; }, "DEAD.NET",
               summary +
                   " | pending=400B;;;0 systems=2;;;0 uncalled=5B;;;0 largest=300B;1000;;0\n"},
       }) {
    SCOPED_TRACE(r.what);
    fake_reset();
    small_bbs();
    r.unread();
    EXPECT_EQ(run_with({"--check", "--system-warning=1000"}), 3);
    std::string start = "TEQ UNKNOWN - not read: /bbs/" + r.file + " (permission denied)";
    if (!r.after.empty()) {
      EXPECT_EQ(fake.out, start + r.after);
    } else {
      // Known sums keep their values and their text.
      EXPECT_EQ(fake.out.substr(0, start.size()), start) << fake.out;
      EXPECT_NE(fake.out.find(" - 400 bytes waiting for 2 called systems"), std::string::npos);
      EXPECT_EQ(fake.out.substr(fake.out.size() - all.size()), all) << fake.out;
    }
  }
  // With nothing known, no performance data at all.
  fake_reset();
  small_bbs();
  fake.files["CONTACT.NET"].readable = false;
  fake.files["DEAD.NET"].readable = false;
  EXPECT_EQ(run_with({"--check"}), 3);
  EXPECT_EQ(fake.out,
            "TEQ UNKNOWN - not read: /bbs/CONTACT.NET (permission denied), /bbs/DEAD.NET "
            "(permission denied)\n");
}

TEST_F(CheckValues, VerboseNamesTheNextLargestSystems) {
  // Three called systems: the two after the largest, the most first.
  small_bbs();
  // 9 has no record, and so no name.
  fake.files["CALLOUT.NET"] = {"@3 @7 @9"};
  fake.files["CONTACT.NET"].data += contact_record({.sysnum = 9, .waiting = 1});
  EXPECT_EQ(run_with({"--check", "-v"}), 0);
  EXPECT_EQ(fake.out,
            "TEQ OK - 401 bytes waiting for 3 called systems, the most for system 7 (Mill): 300 "
            "bytes, then 3 (Night Owl) 100 bytes, 9 1 byte | pending=401B;;;0 dead=9B;;;0 "
            "systems=3;;;0 uncalled=5B;;;0\n");
  // Without -v the line is as it was.
  EXPECT_EQ(run_again_with({"--check"}), 0);
  EXPECT_EQ(fake.out.find(", then "), std::string::npos);

  // Forty, with names as long as a record holds and "|" in them: five
  // named after the largest, in the text rules of the rest of the line,
  // then how many more; ties in report order.
  fake_reset();
  std::string index, systems, contacts, callout;
  std::vector<uint16_t> numbers;
  for (uint16_t n = 1; n <= 40; ++n) {
    numbers.push_back(n);
    systems += system_record({.sysnum = n, .name = std::string(39, '|') + "\xE9"});
    contacts += contact_record({.sysnum = n, .waiting = n <= 3 ? 5000u : 100u * n});
    callout += '@';
    callout += std::to_string(n);
    callout += ' ';
  }
  fake.files["CONFIG.DAT"] = {config_record("")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["BBSDATA.IND"] = {index_entries(numbers)};
  fake.files["BBSDATA.NET"] = {systems};
  fake.files["CALLOUT.NET"] = {callout};
  fake.files["CONTACT.NET"] = {contacts};
  EXPECT_EQ(run_with({"--check", "--verbose"}), 0);
  const std::string name = " (" + std::string(39, '?') + "\u0398)";
  const std::string expected = "the most for system 1" + name + ": 5000 bytes, then 2" + name +
                               " 5000 bytes, 3" + name + " 5000 bytes, 40" + name +
                               " 4000 bytes, 39" + name + " 3900 bytes, 38" + name +
                               " 3800 bytes, and 34 more | ";
  EXPECT_NE(fake.out.find(expected), std::string::npos) << fake.out;
  EXPECT_LT(fake.out.size(), 2048u);
}

TEST_F(CheckValues, VerboseIsForACheckOnly) {
  EXPECT_EQ(parse({"-v"}), "'--verbose' is given only with '--check'");
  EXPECT_EQ(parse({"--check", "-v"}), "");
  reset_cmdline();
}

TEST(CheckRanges, AWarningBoundAboveTheCriticalOneIsAWrongCommandLine) {
  struct row {
    std::vector<const char*> args;
    std::string problem;
  };
  for (const row& r : {
           row{{"-w", "100000", "-c", "5000"},
               "'--warning' 100000 is greater than '--critical' 5000: the warning comes before "
               "the critical state"},
           row{{"-w", "0:10", "-c", "~:5"},
               "'--warning' 0:10 is greater than '--critical' ~:5: the warning comes before the "
               "critical state"},
           row{{"--system-warning=~:9", "--system-critical=8"},
               "'--system-warning' ~:9 is greater than '--system-critical' 8: the warning comes "
               "before the critical state"},
           // Equal bounds, the right order, and pairs of other forms stand.
           row{{"-w", "5000", "-c", "5000"}, ""},
           row{{"-w", "10", "-c", "100"}, ""},
           row{{"-w", "100:", "-c", "10:"}, ""},
           row{{"-w", "@0:100", "-c", "10"}, ""},
           row{{"-w", "1:100", "-c", "10"}, ""},
           row{{"-w", "100"}, ""},
       }) {
    SCOPED_TRACE(r.args[1]);
    std::vector<const char*> args = {"--check"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(parse(args), r.problem);
  }
  reset_cmdline();
}

TEST_F(CheckValues, AHostRecordThatIsThereButUnreadableCannotBeRead) {
  struct row {
    const char* file;
    bool present;
    std::string line;
  };
  for (const row& r : {
           row{"CONFIG.DAT", true, "CONFIG.DAT cannot be read: /bbs/CONFIG.DAT: permission denied"},
           row{"STATUS.DAT", true, "STATUS.DAT cannot be read: /bbs/STATUS.DAT: permission denied"},
           row{"STATUS.DAT", false, "STATUS.DAT NOT FOUND: /bbs/STATUS.DAT: no such file"},
       }) {
    SCOPED_TRACE(r.line);
    fake_reset();
    small_bbs();
    if (r.present) {
      fake.files[r.file].readable = false;
    } else {
      fake.files.erase(r.file);
    }
    EXPECT_EQ(run_with({"--check"}), 3);
    EXPECT_EQ(fake.out, "TEQ UNKNOWN - " + r.line + "\n");
    EXPECT_EQ(fake.err, r.line + "\n");
    // The screen keeps the host's words.
    EXPECT_EQ(run_again_with({}), 1);
    EXPECT_EQ(fake.out, std::string(r.file) + " NOT FOUND.\n");
  }
}

TEST_F(CheckValues, AShortConfigDatIsToldAndTheRunGoesOn) {
  struct row {
    size_t length;
    std::string err;
  };
  const std::string full = config_record("DATA\\");
  for (const row& r : {
           row{0, "CONFIG.DAT is 0 bytes, too short for its data directory; it reads as \"\"\n"},
           row{100,
               "CONFIG.DAT is 100 bytes, too short for its data directory; it reads as \"\"\n"},
           row{206,
               "CONFIG.DAT is 206 bytes, too short for its data directory; it reads as \"DA\"\n"},
           row{285, ""},
           row{full.size(), ""},
       }) {
    SCOPED_TRACE(r.length);
    // What the run writes, with the line and without it.
    std::string out[2], err[2];
    std::vector<std::string> events[2];
    for (int told = 0; told < 2; ++told) {
      fake_reset();
      // The same datadir, as far as the file reaches, either way: the
      // silent one is a file whose datadir field ends there.
      std::string config = full.substr(0, r.length);
      if (told == 0) config.resize(full.size(), '\0');
      fake.files["CONFIG.DAT"] = {config};
      fake.files["STATUS.DAT"] = {""};
      fake.files["DA" + std::string(r.length >= 208 ? "TA\\" : "") + "STATUS.DAT"] = {""};
      EXPECT_EQ(run_with({"--read-only"}), 0);
      out[told] = fake.out;
      err[told] = fake.err;
      events[told] = fake.events;
    }
    EXPECT_EQ(err[0], "");
    EXPECT_EQ(err[1], r.err);
    EXPECT_EQ(out[1], out[0]);
  }
}

TEST_F(CheckValues, OnlyTheScreenWritesConfigDatBack) {
  struct row {
    std::vector<const char*> args;
    bool writes;
  };
  for (const row& r :
       {row{{}, true}, row{{"-o", "x.ans"}, true}, row{{"--format=list"}, false},
        row{{"--json"}, false}, row{{"--format=prometheus"}, false}, row{{"--check"}, false}}) {
    SCOPED_TRACE(r.args.empty() ? "screen" : r.args[0]);
    fake_reset();
    small_bbs();
    const std::string config = fake.files["CONFIG.DAT"].data;
    EXPECT_EQ(run_with(r.args), 0);
    bool wrote = std::any_of(fake.events.begin(), fake.events.end(),
                             [](const std::string& e) { return e.rfind("write ", 0) == 0; });
    EXPECT_EQ(wrote, r.writes);
    EXPECT_EQ(fake.files["CONFIG.DAT"].data, config);
    // The files open in the same modes: what counts as missing stays.
    for (const std::string& e : fake_opens()) {
      if (e.rfind("open CONFIG.DAT ", 0) == 0 && r.args != std::vector<const char*>{"--check"}) {
        EXPECT_EQ(e.substr(0, 17), "open CONFIG.DAT 2") << e;
      }
    }
  }
}

}  // namespace
