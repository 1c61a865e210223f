// The built teq, run as a process in BBS directories made by the fixture
// generator, with standard output in a file. Each run's bytes, exit status
// and files afterwards are compared with what is expected, built from the
// pieces of the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "bbs_model.h"
#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"

namespace {

// The screen as a redirected file holds it: every line end CR CR LF. The
// body is given as the program writes it.
std::string report(const std::string& body) { return text_stream(screen_report(body)); }
std::string row(const std::string& system, const std::string& bytes) {
  return screen_row(system, bytes);
}
std::string dead(const std::string& length) { return screen_dead(length); }
const std::string none = screen_none();

// A host whose CONFIG.DAT names DATA\ and whose STATUS.DAT is there.
const std::string host = host_bbs();

// ---- The cases -----------------------------------------------------------

struct pass_case {
  const char* name;
  std::string description;
  std::string out;
  int status = 0;
  std::string err = "";  // "{dir}" stands for the BBS directory
};

const std::vector<pass_case> cases = {
    {"worked example", host + R"(
index DATA/BBSDATA.IND 3 7 12
contact DATA/CONTACT.NET sysnum=3 waiting=12345
contact DATA/CONTACT.NET sysnum=7 waiting=800
text DATA/CALLOUT.NET "@12 &\r\n@3 !2\r\n"
fill DATA/DEAD.NET 2048
)",
     report(row("3    ", "  12345") + dead("   2048"))},
    {"nothing to show", host, report(none)},
    {"empty DEAD.NET", host + "text DATA/DEAD.NET \"\"\n", report(dead("      0"))},
    {"read-only DEAD.NET still opens", host + "fill DATA/DEAD.NET 5\nreadonly DATA/DEAD.NET\n",
     report(dead("      5"))},
    {"rows and no DEAD.NET", host + R"(
system DATA/BBSDATA.NET sysnum=3
text DATA/CALLOUT.NET "@3"
contact DATA/CONTACT.NET sysnum=3 waiting=1
)",
     report(row("3    ", "      1"))},
    {"no call-out list without a system list", host + R"(
text DATA/CALLOUT.NET "@3"
contact DATA/CONTACT.NET sysnum=3 waiting=10
)",
     report(none)},
    {"duplicates in both tables, rows in contact order", host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@3 @9 @3 @3 @5"
contact DATA/CONTACT.NET sysnum=9 waiting=1
contact DATA/CONTACT.NET sysnum=3 waiting=10
contact DATA/CONTACT.NET sysnum=5 waiting=0
contact DATA/CONTACT.NET sysnum=4 waiting=7
contact DATA/CONTACT.NET sysnum=3 waiting=20
)",
     report(row("9    ", "      1") + row("3    ", "     10") + row("3    ", "     20"))},
    {"widest numbers", host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@32767 @65535 @0 @12"
contact DATA/CONTACT.NET sysnum=32767 waiting=2147483647
contact DATA/CONTACT.NET sysnum=65535 waiting=4294967295
contact DATA/CONTACT.NET sysnum=0 waiting=10000000
contact DATA/CONTACT.NET sysnum=12 waiting=9999999
)",
     report(row("32767", "2147483647") + row("65535", "4294967295") + row("0    ", "10000000") +
            row("12   ", "9999999"))},
    {"an \"@\" in a password lists nobody", host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@5 \"@@\""
contact DATA/CONTACT.NET sysnum=0 waiting=10
)",
     report(none)},
    {"read-only network files count as missing", host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@3"
contact DATA/CONTACT.NET sysnum=3 waiting=10
readonly DATA/CONTACT.NET
)",
     report(none), 0,
     "teq: {dir}/DATA/CONTACT.NET: not writable (--read-only reads it); counted as missing\n"},
    {"a directory in place of a network file", host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@3"
mkdir DATA/CONTACT.NET
)",
     report(none), 0, "teq: {dir}/DATA/CONTACT.NET: not a regular file; counted as missing\n"},
    {"names in lower case", R"(
config config.dat datadir="DATA\\"
status data/status.dat
index data/bbsdata.ind
text data/callout.net "@3"
contact data/Contact.Net sysnum=3 waiting=10
)",
     report(row("3    ", "     10"))},
    {"datadir with slashes, nested", R"(
config CONFIG.DAT datadir="BBS/NET/"
status BBS/NET/STATUS.DAT
fill BBS/NET/DEAD.NET 1
)",
     report(dead("      1"))},
    {"empty datadir is the current directory", R"(
config CONFIG.DAT datadir=""
status STATUS.DAT
fill DEAD.NET 12345678
)",
     report(dead("12345678"))},
    {"datadir without a separator joins the names", R"(
config CONFIG.DAT datadir="DATA"
status DATASTATUS.DAT
fill DATADEAD.NET 3
)",
     report(dead("      3"))},
    {"80-character datadir",
     "config CONFIG.DAT datadir=" + std::string(79, 'd') + "/\nstatus " + std::string(79, 'd') +
         "/STATUS.DAT\n",
     report(none)},
    {"missing CONFIG.DAT", "mkdir DATA\n", "CONFIG.DAT NOT FOUND.\r\n", 1,
     "teq: CONFIG.DAT NOT FOUND: {dir}/CONFIG.DAT: no such file\n"},
    {"read-only CONFIG.DAT", host + "readonly CONFIG.DAT\n", "CONFIG.DAT NOT FOUND.\r\n", 1,
     "teq: CONFIG.DAT NOT FOUND: {dir}/CONFIG.DAT: not writable (--read-only reads it)\n"},
    {"missing STATUS.DAT", "config CONFIG.DAT datadir=\"DATA\\\\\"\n",
     "DATA\\STATUS.DAT NOT FOUND.\r\n", 1,
     "teq: DATA\\STATUS.DAT NOT FOUND: {dir}/DATA/STATUS.DAT: no such file\n"},
    {"read-only STATUS.DAT", host + "readonly DATA/STATUS.DAT\n", "DATA\\STATUS.DAT NOT FOUND.\r\n",
     1,
     "teq: DATA\\STATUS.DAT NOT FOUND: {dir}/DATA/STATUS.DAT: not writable (--read-only reads "
     "it)\n"},
    {"a DEL in a path is shown as ?", "config CONFIG.DAT datadir=\"DA\\x7fTA\\\\\"\n",
     "DA\x7fTA\\STATUS.DAT NOT FOUND.\r\n", 1,
     "teq: DA?TA\\STATUS.DAT NOT FOUND: {dir}/DA?TA/STATUS.DAT: no such file\n"},
    {"empty CONFIG.DAT, no STATUS.DAT here", "text CONFIG.DAT \"\"\n", "STATUS.DAT NOT FOUND.\r\n",
     1,
     "teq: CONFIG.DAT is 0 bytes, too short for its data directory; it reads as \"\"\n"
     "teq: STATUS.DAT NOT FOUND: {dir}/STATUS.DAT: no such file\n"},
    {"an unmapped drive letter", "config CONFIG.DAT datadir=\"C:\\\\BBS\\\\DATA\\\\\"\n",
     "C:\\BBS\\DATA\\STATUS.DAT NOT FOUND.\r\n", 1,
     "teq: C:\\BBS\\DATA\\STATUS.DAT NOT FOUND: {dir}/C:/BBS/DATA/STATUS.DAT: the path has a "
     "drive letter; map the drive with --drive=C=DIR\n"},
    {"a table too large for the heap",
     host + "index DATA/BBSDATA.IND\nfill DATA/CALLOUT.NET 32766 64\n", "", 1,
     "teq: {dir}/DATA/CALLOUT.NET: 32766 call-out records; at most 32765 can be loaded\n"},
    {"more call-out records than the table takes",
     host + "index DATA/BBSDATA.IND\nfill DATA/CALLOUT.NET 32768 64\n", "", 1,
     "teq: {dir}/DATA/CALLOUT.NET: 32768 call-out records; at most 32765 can be loaded\n"},
};

// `text` with "{dir}/PATH" standing for the host path of PATH in `dir`.
std::string in_dir(std::string text, const fs::path& dir) {
  for (size_t at; (at = text.find("{dir}/")) != std::string::npos;) {
    size_t end = text.find(": ", at);
    fs::path path = dir / text.substr(at + 6, end - at - 6);
    text.replace(at, end - at, host_path_text(path));
  }
  return text;
}

TEST(EndToEnd, RunsGiveTheirBytesStatusAndFiles) {
  for (const pass_case& c : cases) {
    SCOPED_TRACE(c.name);
    // On Windows a drive letter names a drive of its own.
    if (windows_build() && std::string(c.name) == "an unmapped drive letter") continue;
    scoped_temp_dir dir(c.description);
    auto before = snapshot(dir);
    run_result r = run_teq(dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, in_dir(c.err, dir));
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST(EndToEnd, ConfigDatIsWrittenBackWithTheBytesRead) {
  // A foreign 33-byte CONFIG.DAT keeps its length; a long one keeps its tail.
  for (size_t size : {size_t{0}, size_t{33}, size_t{5660}, size_t{7000}}) {
    SCOPED_TRACE(size);
    std::string config = config_record("");
    config.resize(std::max(size, config.size()), 'x');
    config.resize(size);
    scoped_temp_dir dir("status STATUS.DAT\n");
    std::ofstream(dir / "CONFIG.DAT", std::ios::binary) << config;
    EXPECT_EQ(run_teq(dir).out, report(none));
    EXPECT_EQ(read_file(dir / "CONFIG.DAT"), config);
  }
}

TEST(EndToEnd, SampleDirectoryShowsWhatTeqIsFor) {
  scoped_temp_dir dir;
  const char* other = std::getenv("TEQ_SAMPLE");
  std::string description = read_file(other != nullptr ? other : SAMPLE_DESCRIPTION);
  ASSERT_EQ(make_bbs(dir.string(), description), "");
  run_result r = run_teq(dir);
  EXPECT_EQ(r.out, report(row("3    ", "  12345") + row("12   ", "  40960") +
                          row("40   ", "   1503") + dead("   2048")));
  // Arguments that are no options (a node number, a drop file) and the
  // locale change nothing while the output is a file.
  run_result again = run_teq(dir, {.args = {"1", "C:\\DOOR.SYS", "-", "--", "--not-an-option"},
                                   .env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(again.status, 0);
}

TEST(EndToEnd, DeadNetLengthBeyond2GiB) {
  scoped_temp_dir dir(host);
  { std::ofstream(dir / "DATA" / "DEAD.NET"); }
  fs::resize_file(dir / "DATA" / "DEAD.NET", 3221225472u);  // sparse
  EXPECT_EQ(run_teq(dir).out, report(dead("3221225472")));
}

TEST(EndToEnd, NetworkDataUpToTheHeapLimitLoads) {
  // A call-out list of 40 MiB, its tail zeros (sparse): its blocks lie
  // between 16 and 64 MiB. One of 65 MiB is too large.
  for (uintmax_t mib : {uintmax_t{40}, uintmax_t{65}}) {
    SCOPED_TRACE(mib);
    scoped_temp_dir dir(host + R"(
index DATA/BBSDATA.IND
text DATA/CALLOUT.NET "@3 @5"
contact DATA/CONTACT.NET sysnum=5 waiting=70000
)");
    fs::resize_file(dir / "DATA" / "CALLOUT.NET", mib << 20);
    run_result r = run_teq(dir);
    if (mib == 40) {
      EXPECT_EQ(r.out, report(row("5    ", "  70000")));
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "teq: not enough memory to load the network data\n");
    }
  }
}

TEST(EndToEnd, AFileTheSystemRefusesToWriteIsNamedNotWritable) {
  // Its write bits are set, so only the refusal tells (on Windows an
  // access-denied error); it still opens for reading.
  scoped_temp_dir dir(full_bbs());
  immutable_file contacts(dir / "DATA" / "CONTACT.NET");
  if (!contacts.made) GTEST_SKIP() << "needs root and a file system with the immutable attribute";
  run_result r = run_teq(dir);
  EXPECT_EQ(r.out, report(dead("      9")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, in_dir("teq: {dir}/DATA/CONTACT.NET: not writable (--read-only reads it); "
                          "counted as missing\n",
                          dir));
  r = run_teq(dir, {.args = {"--read-only"}});
  EXPECT_EQ(r.out, report(row("3    ", "     10") + row("5    ", "     20") + dead("      9")));
  EXPECT_EQ(r.err, "");
}

TEST(EndToEnd, LostOutputEndsWithStatusOneAfterTheWholePass) {
  for (output mode : {output::full_device, output::closed_pipe}) {
    SCOPED_TRACE(mode == output::full_device ? "/dev/full" : "closed pipe");
    scoped_temp_dir dir("config CONFIG.DAT size=300\nstatus STATUS.DAT\n");
    run_result r = run_teq(dir, {.out = mode});
    EXPECT_EQ(r.status, 1);
    // A reader that left wanted no more, and is told nothing.
    EXPECT_EQ(r.err, mode == output::closed_pipe
                         ? ""
                         : "teq: standard output could not be written; the report is incomplete\n");
    EXPECT_EQ(fs::file_size(dir / "CONFIG.DAT"), 300u);
  }
}

TEST(EndToEnd, SpecialFilesCountAsMissingAndNeverBlock) {
  if (windows_build()) GTEST_SKIP() << "FIFOs are POSIX's; wine shows a Windows build none";
  scoped_temp_dir dir(host + "mkdir DATA/CONTACT.NET\n");
  ASSERT_EQ(mkfifo((dir / "DATA" / "BBSDATA.IND").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "DATA" / "DEAD.NET").c_str(), 0644), 0);
  run_result r = run_teq(dir);
  EXPECT_EQ(r.out, report(none));
  EXPECT_EQ(r.status, 0);
}

const std::string full_host = full_bbs();

TEST(EndToEnd, HostileEntriesCountAsMissing) {
  if (windows_build()) GTEST_SKIP() << "FIFOs, symbolic links and mode bits are POSIX's";
  // In place of each file: a FIFO, a directory, a dangling link, a file
  // without any write bit. Each run ends, changes nothing but CONFIG.DAT's
  // write-back, and shows what the run without that file shows; DEAD.NET,
  // opened only for reading, still opens when it is merely read-only.
  const char* names[] = {"CONFIG.DAT",       "DATA/STATUS.DAT",  "DATA/BBSDATA.IND",
                         "DATA/BBSDATA.NET", "DATA/CALLOUT.NET", "DATA/CONTACT.NET",
                         "DATA/DEAD.NET"};
  enum kind { fifo, directory, dangling_link, read_only };
  const char* kind_names[] = {"a FIFO", "a directory", "a dangling link", "read-only"};
  for (const char* name : names) {
    scoped_temp_dir absent(full_host);
    fs::remove(absent / name);
    run_result without = run_teq(absent);
    for (kind k : {fifo, directory, dangling_link, read_only}) {
      SCOPED_TRACE(std::string(name) + " as " + kind_names[k]);
      scoped_temp_dir dir(full_host);
      fs::path file = dir / name;
      if (k != read_only) fs::remove(file);
      if (k == fifo) {
        ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
      }
      if (k == directory) fs::create_directory(file);
      if (k == dangling_link) fs::create_symlink("nowhere", file);
      if (k == read_only) fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
      auto before = snapshot(dir);
      run_result r = run_teq(dir);
      bool opens_anyway = k == read_only && std::string(name) == "DATA/DEAD.NET";
      EXPECT_EQ(r.out, opens_anyway ? report(row("3    ", "     10") + row("5    ", "     20") +
                                             dead("      9"))
                                    : without.out);
      EXPECT_EQ(r.status, without.status);
      auto after = snapshot(dir);
      if (std::string(name) != "CONFIG.DAT") {  // written back as usual
        after.erase("CONFIG.DAT");
        before.erase("CONFIG.DAT");
      }
      EXPECT_EQ(after, before);
    }
  }
}

TEST(EndToEnd, GeneratedDirectoriesGiveTheRowsOfTheirFiles) {
  // Random directories, each run against the model of what it must give.
  std::mt19937 random(20261222);
  int with_rows = 0;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("directory " + std::to_string(run));
    modelled_bbs model = model_random_bbs(random, host);
    const std::string& d = model.description;
    scoped_temp_dir dir(d);
    run_result r = run_teq(dir);
    EXPECT_EQ(r.out, report(model.screen_body)) << d << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run_teq(dir, {.args = {"--json"}}).out,
              modelled_json(model, [&](const std::string& name) {
                return host_path_text(dir / "DATA" / name);
              }));
    with_rows += model.has_rows;
  }
  EXPECT_GE(with_rows, 10);  // the join is really exercised
}

TEST(EndToEnd, TerminalsGetAHomedCursorTheirCharactersAndTheirColoursBack) {
  scoped_temp_dir dir(host);
  if (windows_build()) {
    // A Windows console (wine's, on the pty, which shows it in the
    // locale's character set) is sent every character as UTF-16; wine adds
    // cursor and line-wrap sequences of its own around what TEQ sends.
    std::string console = run_on_terminal(dir, "C.UTF-8");
    EXPECT_NE(console.find("\x1b[2J\x1b[H\x1b[1;37;40mTEQ v.20\u00DF - network data queue"),
              std::string::npos);
    EXPECT_NE(console.find("\u2554\u2550\u2550"), std::string::npos);
    EXPECT_EQ(console.find('\xC9'), std::string::npos);
    EXPECT_NE(console.find("\x1b[0m", console.rfind("\x1b[1;37;40m")), std::string::npos);
    std::string ascii = run_on_terminal(dir, "C.UTF-8", {"--encoding=ascii"});
    EXPECT_NE(ascii.find("+======================+"), std::string::npos);
    return;
  }
  // A terminal that is not UTF-8 gets ASCII stand-ins and no byte above 7Fh.
  // The terminal itself turns each LF into CR LF.
  std::string ascii = text_stream(report(none));
  for (char& c : ascii) {
    switch (static_cast<unsigned char>(c)) {
      case 0xC9:
      case 0xBB:
      case 0xC8:
      case 0xBC:
      case 0xCC:
      case 0xB9:
      case 0xCB:
      case 0xCA:
      case 0xCE: c = '+'; break;
      case 0xCD: c = '='; break;
      case 0xBA: c = '|'; break;
      case 0xE1: c = 'b'; break;
      default: break;
    }
  }
  ascii.insert(4, "\x1b[H");
  EXPECT_EQ(run_on_terminal(dir, "C"), ascii + "\x1b[0m");
  // A UTF-8 terminal sees the box; any terminal can ask for the bytes.
  std::string utf8 = run_on_terminal(dir, "C.UTF-8");
  EXPECT_EQ(utf8.rfind("\x1b[2J\x1b[H\x1b[1;37;40mTEQ v.20\u00DF - network data queue", 0), 0u);
  EXPECT_NE(utf8.find("\u2554\u2550\u2550"), std::string::npos);
  EXPECT_EQ(utf8.find('\xC9'), std::string::npos);
  std::string raw = run_on_terminal(dir, "C.UTF-8", {"--encoding=cp437"});
  EXPECT_EQ(raw.rfind("\x1b[2J\x1b[H\x1b[1;37;40mTEQ v.20\xE1 - network data queue", 0), 0u);
  EXPECT_NE(raw.find("\xC9\xCD\xCD"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 4), "\x1b[0m");
  // Standard output decides: a file gets the bytes themselves, with no
  // home and no reset, though standard error is a UTF-8 terminal.
  run_result to_file =
      run_teq(dir, {.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}, .err_on_terminal = true});
  EXPECT_EQ(to_file.out, report(none));
  EXPECT_EQ(to_file.status, 0);
}

TEST(EndToEnd, ADatadirNamingADeviceIsRefusedUnopenedOnWindows) {
  // The files exist on the disk under these names; Windows would open the
  // device they name (COM1, the modem's line), so it never opens them. A
  // name ends at a colon as at a dot: "COM9:STATUS.DAT" is the port.
  for (const char* datadir : {"COM1.", "nul.", "LPT2 .", "aux.", "COM9:"}) {
    SCOPED_TRACE(datadir);
    scoped_temp_dir dir(std::string("config CONFIG.DAT datadir=\"") + datadir + "\"\n");
    write_file(dir / (std::string(datadir) + "STATUS.DAT"), "");
    run_result r = run_teq(dir);
    if (windows_build()) {
      std::string message = std::string(datadir) + "STATUS.DAT NOT FOUND";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, message + ".\r\n");
      EXPECT_EQ(r.err.rfind("teq: " + message + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(": not a regular file\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, text_stream(screen_report(screen_none())));
    }
  }
}

}  // namespace
