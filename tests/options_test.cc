// The command line, end to end: the built teq run with options in generated
// BBS directories. A run without options is the reference every option run
// is compared with.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"

namespace {

// A BBS with two rows waiting and a DEAD.NET.
const std::string& bbs = two_rows_bbs();

const std::string bbs_screen = text_stream(screen_report(
    screen_row("3    ", "  12345") + screen_row("12   ", "  40960") + screen_dead("   2048")));

// Every file's last-write time, so that a run that must touch nothing shows.
std::map<std::string, fs::file_time_type> times(const fs::path& dir) {
  std::map<std::string, fs::file_time_type> result;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) result[fs::relative(e.path(), dir).string()] = e.last_write_time();
  }
  return result;
}

// Sets every file's last-write time an hour back.
void age(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      fs::last_write_time(e.path(), e.last_write_time() - std::chrono::hours(1));
  }
}

TEST(Options, DirectoryOptionRunsAsIfStartedThere) {
  scoped_temp_dir dir(bbs), elsewhere;
  EXPECT_EQ(run_teq(dir).out, bbs_screen);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-C", dir.string()},
                                               {"-C" + dir.string()},
                                               {"--directory=" + dir.string()},
                                               {"--dir", dir.string()}}) {
    SCOPED_TRACE(args[0]);
    run_result r = run_teq(elsewhere, {.args = args});
    EXPECT_EQ(r.out, bbs_screen);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // A one-character argument attached to its letter.
  EXPECT_EQ(run_teq(dir, {.args = {"-C."}}).out, bbs_screen);
  run_result missing = run_teq(elsewhere, {.args = {"-C", (dir / "nowhere").string()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // The system's reason closes the line; Windows words it its own way.
  std::string line =
      "teq: " + (dir / "nowhere").string() + ": cannot be made the current directory: ";
  EXPECT_EQ(missing.err.substr(0, line.size()), line);
  if (!windows_build()) {
    EXPECT_EQ(missing.err, line + "No such file or directory\n");
  }
}

TEST(Options, AWordNamingABbsDirectorySaysItIsNotReadAndChangesNothingElse) {
  // A BBS passes its external programs a node number or a drop file's
  // path, which stay silent; a BBS directory meant for -C gets one line,
  // which says how to report it.
  scoped_temp_dir dir(bbs), other(bbs + "mkdir doors\ntext doors/DOOR.SYS \"\"\n");
  const std::string check_line = run_teq(dir, {.args = {"--check"}}).out;
  ASSERT_EQ(check_line.rfind("TEQ OK - ", 0), 0u) << check_line;
  auto ignored = [](const std::string& word) {
    return "teq: '" + word + "' is not read: to report that BBS, give -C " + word + "\n";
  };
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  for (const row& r : {
           row{{other.string()}, ignored(other.string())},
           row{{"."}, ignored(".")},  // from the directory the run started in
           row{{"--", other.string()}, ignored(other.string())},
           row{{"1"}, ""},
           row{{(other / "doors" / "DOOR.SYS").string()}, ""},
           row{{(other / "doors").string()}, ""},
           row{{(other / "CONFIG.DAT").string()}, ""},
           row{{"", "-"}, ""},
       }) {
    SCOPED_TRACE(r.args.back());
    run_result plain = run_teq(dir, {.args = r.args});
    EXPECT_EQ(plain.out, bbs_screen);
    EXPECT_EQ(plain.err, r.err);
    EXPECT_EQ(plain.status, 0);
    std::vector<std::string> check = r.args;
    check.insert(check.begin(), "--check");
    run_result checked = run_teq(dir, {.args = check});
    EXPECT_EQ(checked.out, check_line);
    EXPECT_EQ(checked.err, r.err);
    EXPECT_EQ(checked.status, 0);
  }
  // With -C given, the word names another BBS than the one reported.
  run_result with_c = run_teq(other, {.args = {"-C", dir.string(), other.string()}});
  EXPECT_EQ(with_c.out, bbs_screen);
  EXPECT_EQ(with_c.err,
            "teq: '" + other.string() + "' is not read: another BBS directory is given with -C\n");
  EXPECT_EQ(with_c.status, 0);
}

TEST(Options, HelpVersionAndWrongCommandLinesOpenNoFile) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string out_start, err;
  };
  const std::string hint = " (try 'teq --help')\n";
  for (const row& r : {
           row{{"--help"}, 0, "Usage: teq [OPTION]...\n", ""},
           row{{"-h", "--bogus"}, 2, "", "teq: unrecognized option '--bogus'" + hint},
           row{{"x", "-h"}, 0, "Usage: teq [OPTION]...\n", ""},
           row{{"--version"}, 0, "teq 0.20\n", ""},
           row{{"-V"}, 0, "teq 0.20\n", ""},
           row{{"--bogus"}, 2, "", "teq: unrecognized option '--bogus'" + hint},
           row{{"-x"}, 2, "", "teq: invalid option -- 'x'" + hint},
           row{{"-C"}, 2, "", "teq: option requires an argument -- 'C'" + hint},
           row{{"--output"}, 2, "", "teq: option '--output' requires an argument" + hint},
           row{{"--user="},
               2,
               "",
               "teq: the argument of '--user' is empty; give a user's name" + hint},
           row{{"--json=yes"}, 2, "", "teq: option '--json' doesn't allow an argument" + hint},
           row{{"--d=x"},
               2,
               "",
               "teq: option '--d' is ambiguous; possibilities: '--directory' '--drive'" + hint},
           row{{"--encoding=latin1"},
               2,
               "",
               "teq: invalid argument 'latin1' for '--encoding'; valid arguments are 'cp437', "
               "'utf8', 'ascii'" +
                   hint},
           row{{"--format=screens"},
               2,
               "",
               "teq: invalid argument 'screens' for '--format'; valid arguments are 'screen', "
               "'list', 'json', 'prometheus'" +
                   hint},
           // Only the metrics have labels; a format without them refuses one.
           row{{"--label=bbs=main"},
               2,
               "",
               "teq: '--label' is given only with '--format=prometheus'" + hint},
           row{{"--format=list", "--label=bbs=main"},
               2,
               "",
               "teq: '--label' is given only with '--format=prometheus'" + hint},
           row{{"--label=bbs=main", "--json"},
               2,
               "",
               "teq: '--label' is given only with '--format=prometheus'" + hint},
           row{{"--format=prometheus", "--label=le=0.5"},
               2,
               "",
               "teq: invalid argument 'le=0.5' for '--label': the label name 'le' is reserved" +
                   hint},
           row{{"--drive=C"},
               2,
               "",
               "teq: invalid argument 'C' for '--drive': give a letter, '=' and a directory" +
                   hint},
           row{{"--drive=C="},
               2,
               "",
               "teq: invalid argument 'C=' for '--drive': give a letter, '=' and a directory" +
                   hint},
           // An unknown letter in a bundle is named alone.
           row{{"-hxV"}, 2, "", "teq: invalid option -- 'x'" + hint},
           // Control bytes and DEL stand as escapes, so the message stays one line.
           row{{"--encoding=a\x01\x1f\x7f"},
               2,
               "",
               "teq: invalid argument 'a\\x01\\x1F\\x7F' for '--encoding'; valid arguments "
               "are 'cp437', 'utf8', 'ascii'" +
                   hint},
       }) {
    SCOPED_TRACE(r.args[0]);
    scoped_temp_dir dir(bbs);
    age(dir);
    auto before = times(dir);
    run_result result = run_teq(dir, {.args = r.args});
    EXPECT_EQ(result.status, r.status);
    EXPECT_EQ(result.out.substr(0, r.out_start.size()), r.out_start);
    if (r.out_start.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(times(dir), before);  // CONFIG.DAT was not written back
  }
}

TEST(Options, ReadOnlyReadsFilesWithoutAWriteBitAndChangesNothing) {
  scoped_temp_dir dir(bbs);
  for (const char* f : {"CONFIG.DAT", "DATA/STATUS.DAT", "DATA/BBSDATA.IND", "DATA/CALLOUT.NET",
                        "DATA/CONTACT.NET", "DATA/DEAD.NET"}) {
    fs::permissions(dir / f,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  age(dir);
  auto files = snapshot(dir);
  auto before = times(dir);
  run_result r = run_teq(dir, {.args = {"--read-only"}});
  EXPECT_EQ(r.out, bbs_screen);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshot(dir), files);
  EXPECT_EQ(times(dir), before);
  // Without it, every such file counts as missing, and each is named.
  r = run_teq(dir);
  EXPECT_EQ(r.out, "CONFIG.DAT NOT FOUND.\r\n");
  EXPECT_NE(r.err.find("not writable (--read-only reads it)"), std::string::npos);
}

TEST(Options, ReadOnlyServesAnAccountWithReadAccessOnly) {
  if (windows_build()) GTEST_SKIP() << "wine runs only as the owner of its prefix";
  if (nobody().first < 0) GTEST_SKIP() << "needs root and a user nobody";
  // The BBS account (here root) owns files 644; the sysop's account only
  // reads them. Without --read-only the data files would not open.
  scoped_temp_dir dir(bbs);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  auto files = snapshot(dir);
  run_result r = run_teq(dir, {.args = {"--read-only"}, .as_nobody = true});
  EXPECT_EQ(r.out, bbs_screen);
  EXPECT_EQ(r.err, "");
  r = run_teq(dir, {.as_nobody = true});
  EXPECT_EQ(r.out, "CONFIG.DAT NOT FOUND.\r\n");
  EXPECT_EQ(r.err, "teq: CONFIG.DAT NOT FOUND: " + host_path_text(dir / "CONFIG.DAT") +
                       ": not writable (--read-only reads it)\n");
  EXPECT_EQ(snapshot(dir), files);
}

TEST(Options, AFileTheUserMayNotReachOrReadIsPermissionDenied) {
  if (windows_build()) GTEST_SKIP() << "file modes are POSIX's";
  // Root reaches every file, so root's run is nobody's.
  bool as_nobody = geteuid() == 0;
  if (as_nobody && nobody().first < 0) GTEST_SKIP() << "needs a user nobody to run as";
  struct row {
    const char* what;
    const char* path;  // made unreachable with `mode`
    fs::perms mode;
  };
  for (const row& r : {row{"a directory that may not be searched", "DATA", fs::perms(0600)},
                       row{"a file that may not be read, under --read-only", "DATA/STATUS.DAT",
                           fs::perms(0200)}}) {
    SCOPED_TRACE(r.what);
    scoped_temp_dir dir(bbs);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(dir / r.path, r.mode);
    run_result run = run_teq(dir, {.args = {"--read-only"}, .as_nobody = as_nobody});
    fs::permissions(dir / r.path, fs::perms(0755));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "DATA\\STATUS.DAT NOT FOUND.\r\n");
    EXPECT_EQ(run.err, "teq: DATA\\STATUS.DAT NOT FOUND: " +
                           host_path_text(dir / "DATA" / "STATUS.DAT") + ": permission denied\n");
  }
}

TEST(Options, DriveLettersMapToHostDirectories) {
  // A tree from a DOS emulator whose drive C is the directory dosc.
  scoped_temp_dir dir(R"(
config CONFIG.DAT datadir="c:\\BBS\\DATA\\"
status dosc/bbs/data/STATUS.DAT
index dosc/bbs/data/BBSDATA.IND 3
text dosc/bbs/data/CALLOUT.NET "@3"
contact dosc/bbs/data/CONTACT.NET sysnum=3 waiting=77
)");
  std::string screen = text_stream(screen_report(screen_row("3    ", "     77")));
  // Either case, at both ends of the alphabet.
  struct row {
    std::string datadir, drive;
  };
  for (const row& r :
       {row{"c:\\BBS\\DATA\\", "--drive=C=dosc"},
        row{"c:\\BBS\\DATA\\", "--drive=c=" + (dir / "dosc").string()},
        row{"Z:\\BBS\\DATA\\", "--drive=z=dosc"}, row{"a:\\BBS\\DATA\\", "--drive=A=dosc"}}) {
    SCOPED_TRACE(r.drive);
    write_file(dir / "CONFIG.DAT", config_record(r.datadir));
    run_result run = run_teq(dir, {.args = {"--drive=D=elsewhere", r.drive}});
    EXPECT_EQ(run.out, screen);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Options, AnAbsoluteDataDirectoryIsNamedByItsOnePath) {
  // The data directory given in full, or by a drive mapped to a directory
  // given with a separator at its end: a message names a data file by its
  // path, with no doubled separator.
  scoped_temp_dir dir("config CONFIG.DAT\nmkdir DATA\n");
  const std::string top = host_path_text(dir), sep = windows_build() ? "\\" : "/";
  struct row {
    std::string datadir, drive;
  };
  std::vector<row> rows = {{top + sep + "DATA" + sep, "--drive=D=elsewhere"},
                           {"D:\\DATA\\", "--drive=D=" + top + sep},
                           {"d:DATA\\", "--drive=D=" + top + sep}};
  if (!windows_build()) {
    std::string dos = top;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    rows.push_back({dos + "\\DATA\\", "--drive=D=elsewhere"});
    rows.push_back({"D:\\" + top.substr(1) + "\\DATA\\", "--drive=D=/"});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.datadir + " " + r.drive);
    write_file(dir / "CONFIG.DAT", config_record(r.datadir));
    fs::remove_all(dir / "DATA");
    fs::create_directory(dir / "DATA");
    run_result run = run_teq(dir, {.args = {r.drive}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "teq: " + r.datadir + "STATUS.DAT NOT FOUND: " +
                           host_path_text(dir / "DATA" / "STATUS.DAT") + ": no such file\n");
    if (windows_build()) continue;
    // A file that counts as missing, on standard error and in the JSON.
    write_file(dir / "DATA" / "STATUS.DAT", "");
    fs::create_directory(dir / "DATA" / "CONTACT.NET");
    const std::string contacts = host_path_text(dir / "DATA" / "CONTACT.NET");
    run = run_teq(dir, {.args = {r.drive, "--json"}});
    EXPECT_EQ(run.err, "teq: " + contacts + ": not a regular file; counted as missing\n");
    EXPECT_NE(run.out.find("\"unread\": [{\"file\": \"" + contacts + "\""), std::string::npos)
        << run.out;
  }
}

TEST(Options, EncodingsOfAFileOrPipe) {
  scoped_temp_dir dir(bbs);
  EXPECT_EQ(run_teq(dir, {.args = {"--encoding=cp437"}}).out, bbs_screen);
  // A screen file gets the bytes a redirection gets.
  EXPECT_EQ(run_teq(dir, {.args = {"--encoding=cp437", "-o", "screen.ans"}}).status, 0);
  EXPECT_EQ(read_file(dir / "screen.ans"), bbs_screen);
  std::string utf8 = run_teq(dir, {.args = {"--encoding=utf8"}}).out;
  EXPECT_EQ(run_teq(dir, {.args = {"--encoding=utf8", "-o", "screen.ans"}}).status, 0);
  EXPECT_EQ(read_file(dir / "screen.ans"), utf8);
  EXPECT_EQ(utf8.rfind("\x1b[2J\x1b[1;37;40mTEQ v.20\u00DF - network data queue\r\r\n", 0), 0u);
  EXPECT_NE(utf8.find("\u255A\u2550\u2550"), std::string::npos);
  std::string ascii = run_teq(dir, {.args = {"--encoding", "ascii"}}).out;
  EXPECT_NE(ascii.find("+==========+===========+"), std::string::npos);
  EXPECT_EQ(std::count_if(ascii.begin(), ascii.end(), [](char c) { return c & 0x80; }), 0);
  // No homing and no reset outside a terminal; a message's LF still goes
  // out as CR LF.
  EXPECT_EQ(ascii.size(), bbs_screen.size());
  fs::remove(dir / "CONFIG.DAT");
  EXPECT_EQ(run_teq(dir, {.args = {"--encoding=utf8"}}).out, "CONFIG.DAT NOT FOUND.\r\n");
}

TEST(Options, JsonGivesTheRowsAndStopsOnStandardError) {
  scoped_temp_dir dir(bbs);
  run_result r = run_teq(dir, {.args = {"--json"}});
  EXPECT_EQ(
      r.out,
      "{\"systems\": [" + json_row("3", "12345") + ", " + json_row("12", "40960") +
          "], "
          "\"dead_bytes\": 2048, \"pending_bytes\": 53305, \"uncalled\": [], \"complete\": true, "
          "\"unread\": []}\n");
  EXPECT_EQ(r.status, 0);
  fs::remove(dir / "CONFIG.DAT");
  r = run_teq(dir, {.args = {"--json"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "teq: CONFIG.DAT NOT FOUND: " + host_path_text(dir / "CONFIG.DAT") +
                       ": no such file\n");
}

TEST(Options, JsonTellsAFileThatDidNotOpenFromNothingWaiting) {
  if (windows_build()) GTEST_SKIP() << "file modes and FIFOs are POSIX's";
  struct row {
    const char* what;
    std::string reason;
    const char* directory = "";  // the BBS's, run with -C, below the scratch directory
  };
  for (const row& r : {row{"read-only", "not writable (--read-only reads it)"},
                       row{"directory", "not a regular file"}, row{"fifo", "not a regular file"},
                       row{"read-only", "not writable (--read-only reads it)", "the \"bbs\""}}) {
    SCOPED_TRACE(std::string(r.what) + " " + r.directory);
    scoped_temp_dir top;
    fs::path dir = top / r.directory;
    ASSERT_EQ(make_bbs(dir.string(), full_bbs()), "");
    fs::path contacts = dir / "DATA" / "CONTACT.NET";
    if (std::string(r.what) == "read-only") {
      fs::permissions(contacts, fs::perms(0444));
    } else {
      fs::remove(contacts);
      if (std::string(r.what) == "directory") fs::create_directory(contacts);
      if (std::string(r.what) == "fifo") {
        ASSERT_EQ(mkfifo(contacts.c_str(), 0644), 0);
      }
    }
    run_result j = run_teq(top, {.args = {"--json", "-C", dir.string()}});
    EXPECT_EQ(j.status, 0);
    std::string file;
    for (char c : host_path_text(contacts)) file += c == '"' ? "\\\"" : std::string(1, c);
    EXPECT_EQ(j.out,
              "{\"systems\": [], \"dead_bytes\": 9, \"pending_bytes\": 0, \"uncalled\": [], "
              "\"complete\": false, \"unread\": [{\"file\": \"" +
                  file + "\", \"reason\": \"" + r.reason + "\"}]}\n");
    EXPECT_EQ(j.err,
              "teq: " + host_path_text(contacts) + ": " + r.reason + "; counted as missing\n");
  }
}

// The list's lines, ended as the system's lines end.
std::string native_lines(const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n' && windows_build()) lines += '\r';
    lines += c;
  }
  return lines;
}

TEST(Options, FormatsOfTheSameRows) {
  // The bbs above with names: 3's has code page 437 bytes, 12's record is
  // withdrawn.
  scoped_temp_dir dir(bbs + R"(
system DATA/BBSDATA.NET sysnum=3 name="Caf\x82 \x01 Board  "
system DATA/BBSDATA.NET sysnum=12 forsys=65535 name="Old"
)");
  EXPECT_EQ(run_teq(dir, {.args = {"--format=screen"}}).out, bbs_screen);
  EXPECT_EQ(run_teq(dir, {.args = {"--format", "json"}}).out,
            run_teq(dir, {.args = {"--json"}}).out);
  // Windows has no locale variables, and its code page decides.
  const std::string list = native_lines(
      "System  Bytes  Name\n"
      "     3  12345  Caf\u00E9 \u263A Board\n"
      "    12  40960\n"
      "  DEAD   2048\n"
      " Total  53305  the called systems, without DEAD\n");
  run_result r = run_teq(dir, {.args = {"--format=list"}, .env = {"LC_ALL=C.UTF-8"}});
  if (!windows_build()) {
    EXPECT_EQ(r.out, list);
    // The C locale gets ASCII stand-ins, and the control byte never goes
    // out raw.
    EXPECT_EQ(run_teq(dir, {.args = {"--format=list"}, .env = {"LC_ALL=C"}}).out,
              "System  Bytes  Name\n     3  12345  Caf? ? Board\n    12  40960\n  DEAD   2048\n"
              " Total  53305  the called systems, without DEAD\n");
  }
  EXPECT_EQ(r.status, 0);
  // --encoding overrides the locale.
  EXPECT_EQ(run_teq(dir, {.args = {"--format=list", "--encoding=utf8"}, .env = {"LC_ALL=C"}}).out,
            list);
  // Metrics into a file, as cron feeds a collector's directory.
  r = run_teq(dir, {.args = {"--format=prometheus", "-o", "teq.prom"}, .env = {"LC_ALL=C"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::string prom = read_file(dir / "teq.prom");
  EXPECT_NE(prom.find("teq_pending_bytes{system=\"3\"} 12345\n"
                      "teq_pending_bytes{system=\"12\"} 40960\n"),
            std::string::npos);
  EXPECT_NE(prom.find("\nteq_system_info{system=\"3\",name=\"Caf\u00E9 \u263A Board\"} 1\n#"),
            std::string::npos);
  EXPECT_NE(prom.find("\nteq_dead_bytes 2048\n"), std::string::npos);
}

TEST(Options, TheListKeepsEachNameAndPathOnItsLineAndShowsEveryByte) {
  // Names with line ends, and with DEL first, last and inside eight-byte
  // words, among other control bytes and code page 437's; 9 waits uncalled
  // with more bytes than all the rest, which widens the column for all.
  scoped_temp_dir dir(R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
index DATA/BBSDATA.IND 3 4 5 6 7 9
system DATA/BBSDATA.NET sysnum=3 name="Line\x0Dend\x0Aagain\x0D"
system DATA/BBSDATA.NET sysnum=4 name="\x7Fbcdefgh"
system DATA/BBSDATA.NET sysnum=5 name="abcdefg\x7F"
system DATA/BBSDATA.NET sysnum=6 name="abcdefghijk\x7Fmnopqrstuvwxyz"
system DATA/BBSDATA.NET sysnum=7 name="A\x01\x7F\x82 \x7F\x7F!\x0A"
system DATA/BBSDATA.NET sysnum=9 name="012345678901234567890123456789012345678\x7F"
text DATA/CALLOUT.NET "@3 @4 @5 @6 @7"
contact DATA/CONTACT.NET sysnum=3 waiting=1
contact DATA/CONTACT.NET sysnum=4 waiting=2
contact DATA/CONTACT.NET sysnum=5 waiting=3
contact DATA/CONTACT.NET sysnum=6 waiting=4
contact DATA/CONTACT.NET sysnum=7 waiting=5
contact DATA/CONTACT.NET sysnum=9 waiting=4000000000
)");
  struct row {
    const char* encoding;
    std::string del, c01, c82;  // how DEL, 01h and 82h show
  };
  for (const row& r : {row{"utf8", "\u2302", "\u263A", "\u00E9"}, row{"ascii", "?", "?", "?"}}) {
    SCOPED_TRACE(r.encoding);
    run_result run =
        run_teq(dir, {.args = {"--format=list", std::string("--encoding=") + r.encoding}});
    EXPECT_EQ(run.out, native_lines("System       Bytes  Name\n"
                                    "     3           1  Line?end?again?\n"
                                    "     4           2  " +
                                    r.del + "bcdefgh\n     5           3  abcdefg" + r.del +
                                    "\n     6           4  abcdefghijk" + r.del +
                                    "mnopqrstuvwxyz\n     7           5  A" + r.c01 + r.del +
                                    r.c82 + " " + r.del + r.del +
                                    "!?\n Total          15  the called systems, without DEAD\n"
                                    "Waiting for systems not called, until they call in:\n"
                                    "     9  4000000000  012345678901234567890123456789012345678" +
                                    r.del + "\n"));
    EXPECT_EQ(run.status, 0);
  }
  if (windows_build()) return;  // a Windows name holds no control byte
  // A path's control bytes stand as "?", so "Incomplete: not read:" stays
  // one line, and so does the line on standard error.
  const std::string data = "D\x1b[2J\x01\r\n\x7f";
  scoped_temp_dir odd("config CONFIG.DAT datadir=\"D\\x1B[2J\\x01\\x0D\\x0A\\x7F\\\\\"\n");
  fs::create_directories(odd / data / "CONTACT.NET");
  write_file(odd / data / "STATUS.DAT", "");
  std::string shown = host_path_text(odd / data / "CONTACT.NET");
  for (char& c : shown) c = (c >= 0 && c < 0x20) || c == 0x7F ? '?' : c;
  run_result run = run_teq(odd, {.args = {"--format=list"}, .env = {"LC_ALL=C.UTF-8"}});
  EXPECT_EQ(run.out,
            "System  Bytes  Name\n Total      0  the called systems, without DEAD\n"
            "Incomplete: not read: " +
                shown + " (not a regular file)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(Options, OutputFileIsReplacedWholeOnlyBySuccess) {
  scoped_temp_dir dir(bbs);
  fs::create_directory(dir / "gfiles");
  write_file(dir / "gfiles" / "netqueue.ans", "the callers' old screen");
  fs::permissions(dir / "gfiles" / "netqueue.ans", fs::perms(0640));
  run_result r = run_teq(dir, {.args = {"-o", "gfiles/netqueue.ans"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "gfiles" / "netqueue.ans"), bbs_screen);
  if (!windows_build()) {  // Windows has no permission bits to keep
    EXPECT_EQ(fs::status(dir / "gfiles" / "netqueue.ans").permissions(), fs::perms(0640));
  }
  // A stop leaves the old screen, and no file beside it.
  write_file(dir / "gfiles" / "netqueue.ans", "the callers' old screen");
  fs::remove(dir / "DATA" / "STATUS.DAT");
  r = run_teq(dir, {.args = {"--output=gfiles/netqueue.ans"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "teq: DATA\\STATUS.DAT NOT FOUND: " +
                       host_path_text(dir / "DATA" / "STATUS.DAT") + ": no such file\n");
  EXPECT_EQ(read_file(dir / "gfiles" / "netqueue.ans"), "the callers' old screen");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "gfiles"), fs::directory_iterator()), 1);
  // A screen file that cannot be made stops the run before anything else.
  r = run_teq(dir, {.args = {"-o", "nowhere/netqueue.ans"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("teq: nowhere/netqueue.ans: cannot be written", 0), 0u);
}

TEST(Options, OutputFileNamesAreTakenFromTheDirectoryOfC) {
  scoped_temp_dir dir(bbs + "mkdir gfiles\n");
  // A one-character name attached to its letter.
  run_result r = run_teq(dir, {.args = {"-ox"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "x"), bbs_screen);
  // A relative name is taken from the directory of -C, before or after it.
  scoped_temp_dir elsewhere;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", dir.string(), "-o", "gfiles/from-c.ans"},
        {"-o", "gfiles/from-c.ans", "-C", dir.string()}}) {
    SCOPED_TRACE(args[0]);
    fs::remove(dir / "gfiles" / "from-c.ans");
    r = run_teq(elsewhere, {.args = args});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "gfiles" / "from-c.ans"), bbs_screen);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST(Check, EveryWrongCommandLineOfACheckIsUnknown) {
  // --check is found before any other problem is told, abbreviated too.
  scoped_temp_dir dir(bbs);
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  for (const row& r : {
           row{{"--check", "--json"}, "'--check' takes no '--format' or '--json'"},
           row{{"--format=list", "--che"}, "'--check' takes no '--format' or '--json'"},
           row{{"--check", "-o", "x"}, "'--check' takes no '--output'"},
           row{{"--check", "--label=a=b"}, "'--check' takes no '--label'"},
           row{{"--bogus", "--check"}, "unrecognized option '--bogus'"},
           row{{"--check", "-w", "5:1"},
               "invalid argument '5:1' for '--warning': give N, N:, ~:N, N:M or @N:M"},
           row{{"--check", "--critical=a|b"},
               "invalid argument 'a?b' for '--critical': give N, N:, ~:N, N:M or @N:M"},
           // A number past a double's range, which would alert always or never.
           row{{"--check", "-w", "1" + std::string(399, '0')},
               "invalid argument '1" + std::string(399, '0') +
                   "' for '--warning': give N, N:, ~:N, N:M or @N:M"},
           row{{"--check", "--system-warning", "1:x"},
               "invalid argument '1:x' for '--system-warning': give N, N:, ~:N, N:M or @N:M"},
           row{{"--check", "--system=5"},
               "option '--system' is ambiguous; possibilities: '--system-warning' "
               "'--system-critical'"},
           row{{"--check", "-c", "nan"},
               "invalid argument 'nan' for '--critical': give N, N:, ~:N, N:M or @N:M"},
           row{{"--check", "-C", "no-such-dir"},
               "no-such-dir: cannot be made the current directory: "},  // and the system's reason
       }) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    run_result res = run_teq(dir, {.args = r.args});
    EXPECT_EQ(res.status, 3);
    if (r.out.back() == ' ') {
      EXPECT_EQ(res.out.rfind("TEQ UNKNOWN - " + r.out, 0), 0u) << res.out;
    } else {
      EXPECT_EQ(res.out, "TEQ UNKNOWN - " + r.out + "\n");
    }
    EXPECT_NE(res.err, "");
  }
  // Outside a check the thresholds are a wrong command line of status 2,
  // and "--c" names no option alone.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-w", "5"},
                                               {"--critical=5"},
                                               {"--c"},
                                               {"--system-warning=5"},
                                               {"--system-critical", "5"}}) {
    run_result res = run_teq(dir, {.args = args});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "");
  }
}

TEST(Check, ARunReadsOnlyAndGivesItsStateAndPerformanceData) {
  scoped_temp_dir dir(bbs + "text DATA/BBSDATA.NET \"\"\nreadonly DATA/CONTACT.NET\n");
  auto before = times(dir);
  run_result r = run_teq(dir, {.args = {"--check", "-w", "50000", "-c", "60000"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "TEQ WARNING - 53305 bytes waiting for 2 called systems, the most for system 12: "
            "40960 bytes | pending=53305B;50000;60000;0 dead=2048B;;;0 systems=2;;;0 "
            "uncalled=0B;;;0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(times(dir), before);  // CONFIG.DAT was not written back
}

TEST(Metrics, TheRunTimestampIsTheTimeOfTheRun) {
  scoped_temp_dir dir(bbs);
  auto seconds = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  double before = seconds();
  run_result r = run_teq(dir, {.args = {"--format=prometheus", "--label=bbs=main"}});
  double after = seconds();
  const std::string key = "\nteq_last_run_timestamp_seconds{bbs=\"main\"} ";
  size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  double stamp = std::stod(r.out.substr(at + key.size()));
  EXPECT_GE(stamp, before - 0.01);
  EXPECT_LE(stamp, after + 0.01);
}

}  // namespace

namespace {

// Windows matches user names without regard to case: --user may name the
// running user in any case; another user is a wrong command line.
TEST(Options, UserOnWindowsIsTheRunningUserInAnyCase) {
  if (!windows_build()) GTEST_SKIP() << "Windows's user names";
  const passwd* me = getpwuid(geteuid());  // wine's user is the prefix's owner
  ASSERT_NE(me, nullptr);
  std::string upper = me->pw_name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  scoped_temp_dir dir(bbs);
  run_result r = run_teq(dir, {.args = {"--user=" + upper}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, bbs_screen);
  r = run_teq(dir, {.args = {"--user=" + upper + "X"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "teq: '--user=" + upper +
                "X' names another user; a run reads with its own rights (try 'teq --help')\n");
}

}  // namespace
