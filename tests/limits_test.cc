// Limits, end to end: those a Unix host imposes on a run (closed standard
// handles with and without a null device, a file-size limit, a
// non-blocking standard output, and the blocks a redirected output is
// written in), and TEQ's own, which are said, not kept quiet (the capped
// tables, the DEAD line's width).
#include <gtest/gtest.h>

#include <sstream>

#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"

namespace {

const std::string host = host_bbs();

const std::string full_host = full_bbs();

// A BBS of 1500 rows: a report of about 90 KB.
std::string many_rows() {
  std::string d = host + "index DATA/BBSDATA.IND\n";
  for (int i = 1; i <= 1500; ++i) {
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + " \"\n";
    d += "contact DATA/CONTACT.NET sysnum=" + std::to_string(i) +
         " waiting=" + std::to_string(i * 1000) + "\n";
  }
  return d;
}

struct bbs_case {
  const char* name;
  std::string description;
  long callout_size = 0;  // made sparse, past the heap's limit
};

// With each standard handle closed in turn: had a data file been given
// handle 0, the DEAD line would vanish; handle 1 or 2, it would take the
// report or a line of a fatal stop (one written while CALLOUT.NET is open).
void closed_handles_leave_the_files(bool no_null_device) {
  const bbs_case cases[] = {
      {"every file", full_host},
      {"a call-out table too large",
       host + "index DATA/BBSDATA.IND\nfill DATA/CALLOUT.NET 40000 64\n"},
      {"a call-out list too large, while it is open", host + "index DATA/BBSDATA.IND\n", 65L << 20},
  };
  for (const bbs_case& c : cases) {
    // The sparse call-out list of the case, in `dir`.
    auto fill = [&](const fs::path& dir) {
      if (c.callout_size > 0) {
        write_file(dir / "DATA" / "CALLOUT.NET", "");
        fs::resize_file(dir / "DATA" / "CALLOUT.NET", uintmax_t(c.callout_size));
      }
    };
    scoped_temp_dir normal(c.description);
    fill(normal);
    run_result plain = run_teq(normal);
    auto expected = snapshot(normal);
    // The plain run's lines, as a run in `dir` words them.
    auto plain_err = [&](const fs::path& dir) {
      std::string text = plain.err, from = normal.string();
      for (size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), dir.string());
      }
      return text;
    };
    for (int closed = 1; closed < 8; ++closed) {
      SCOPED_TRACE(std::string(c.name) + ", closed: " + (closed & 1 ? "input " : "") +
                   (closed & 2 ? "output " : "") + (closed & 4 ? "error" : ""));
      scoped_temp_dir dir(c.description);
      fill(dir);
      run_result r = run_teq(dir, {.closed = closed, .no_null_device = no_null_device});
      if (r.status == 122) {
        GTEST_SKIP() << "no private mount namespace with an empty /dev here (needs root)";
      }
      // A closed standard output loses what was to be written there.
      bool lost = (closed & 2) && !plain.out.empty();
      EXPECT_EQ(r.status, lost ? 1 : plain.status);
      if (!(closed & 2)) {
        EXPECT_EQ(r.out, plain.out);
      }
      if (!(closed & 4)) {
        EXPECT_EQ(r.err, plain_err(dir) +
                             (lost ? "teq: standard output could not be written; the report is "
                                     "incomplete\n"
                                   : ""));
      }
      EXPECT_EQ(snapshot(dir), expected);
    }
  }
}

// Closed descriptors, a null device, file-size limits and non-blocking
// pipes are POSIX's: wine starts a Windows program with handles of its own.
const char posix_only[] = "POSIX descriptors and limits; a Windows build has none of them";

TEST(Limits, ClosedStandardHandlesNeverReachADataFile) {
  if (windows_build()) GTEST_SKIP() << posix_only;
  closed_handles_leave_the_files(false);
}

TEST(Limits, ClosedStandardHandlesWithoutANullDevice) {
  if (windows_build()) GTEST_SKIP() << posix_only;
  closed_handles_leave_the_files(true);
}

TEST(Limits, AFileSizeLimitIsAFailedWriteNotTheEnd) {
  if (windows_build()) GTEST_SKIP() << posix_only;
  scoped_temp_dir dir(many_rows());
  run_result whole = run_teq(dir);
  ASSERT_GT(whole.out.size(), 64u * 1024);
  auto files = snapshot(dir);
  // The report is cut at the limit: exit 1 and the line, not a signal.
  run_result cut = run_teq(dir, {.file_size_limit = 16384});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, whole.out.substr(0, 16384));
  EXPECT_EQ(cut.err, "teq: standard output could not be written; the report is incomplete\n");
  // The CONFIG.DAT write-back past the limit changes nothing, and the
  // report goes on.
  run_result small = run_teq(dir, {.out = output::null_device, .file_size_limit = 4096});
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.err, "");
  EXPECT_EQ(snapshot(dir), files);
}

TEST(Limits, ANonBlockingOutputGetsEveryByte) {
  if (windows_build()) GTEST_SKIP() << posix_only;
  scoped_temp_dir dir(many_rows());
  run_result whole = run_teq(dir);
  run_result piped = run_teq(dir, {.out = output::slow_nonblocking_pipe});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, whole.out);
}

TEST(Limits, ARedirectedReportGoesOutInBlocksOf512Bytes) {
  if (windows_build()) GTEST_SKIP() << posix_only;
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to see the writes";
  // As DOS buffered a redirected standard output: every write to it a
  // multiple of 512 bytes, only the last one partial.
  scoped_temp_dir dir(many_rows()), logs;
  std::string log = (logs / "writes").string();
  run_result r = run_teq(dir, {.wrapper = {"/usr/bin/strace", "-f", "-qq", "-s0", "-o", log, "-e",
                                           "trace=write", "-e", "signal=none"}});
  EXPECT_EQ(r.status, 0);
  std::vector<size_t> sizes;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    size_t call = line.find("write(1, ");
    size_t result = line.rfind("= ");
    if (call != std::string::npos && result != std::string::npos) {
      sizes.push_back(std::stoul(line.substr(result + 2)));
    }
  }
  ASSERT_GT(sizes.size(), 2u) << read_file(log);
  size_t sum = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    if (k + 1 < sizes.size()) {
      EXPECT_EQ(sizes[k] % 512, 0u);
    }
    sum += sizes[k];
  }
  EXPECT_EQ(sum, r.out.size());
}

TEST(Limits, CappedTablesAreSaid) {
  // Contact records, system-list records and index entries past 32767
  // are not read, and standard error says so.
  struct row {
    const char* file;
    size_t size, count;
    const char* entries;
  };
  const std::string one_contact = contact_record({.sysnum = 3, .waiting = 0});
  for (const row& r :
       {row{"CONTACT.NET", 34, 32767, nullptr}, row{"CONTACT.NET", 34, 32768, "records"},
        row{"CONTACT.NET", 34, 40000, "records"}, row{"BBSDATA.IND", 2, 32767, nullptr},
        row{"BBSDATA.IND", 2, 50000, "entries"}, row{"BBSDATA.NET", 68, 32768, "records"}}) {
    SCOPED_TRACE(std::string(r.file) + " " + std::to_string(r.count));
    scoped_temp_dir dir(host_bbs() + "fill DATA/DEAD.NET 9\n");
    std::string entry = std::string(r.file) == "CONTACT.NET" ? one_contact : std::string(r.size, 0);
    std::string bytes;
    for (size_t i = 0; i < r.count; ++i) bytes += entry;
    write_file(dir / "DATA" / r.file, bytes + "x");  // and a partial entry
    run_result run = run_teq(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, text_stream(screen_report(screen_dead("      9"))));
    EXPECT_EQ(run.err, r.entries == nullptr ? ""
                                            : "teq: " + host_path_text(dir / "DATA" / r.file) +
                                                  ": " + std::to_string(r.count) + " " + r.entries +
                                                  "; the first 32767 are read\n");
  }
}

TEST(Limits, TheDeadLineKeepsItsBlanksAtEveryLength) {
  scoped_temp_dir dir(host_bbs());
  for (uint64_t length : {uint64_t{9999999}, uint64_t{10000000}, uint64_t{10000000000000}}) {
    SCOPED_TRACE(length);
    // Sparse: no disk is spent on it.
    write_file(dir / "DATA" / "DEAD.NET", "");
    fs::resize_file(dir / "DATA" / "DEAD.NET", length);
    std::string digits = std::to_string(length);
    std::string padded = std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits;
    run_result r = run_teq(dir);
    EXPECT_EQ(r.out, text_stream(screen_report(screen_dead(padded))));
    EXPECT_NE(r.out.find(" DEAD        " + digits), std::string::npos);
  }
}

}  // namespace
