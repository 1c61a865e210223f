// A run's deadline, end to end: a run held by what it writes to ends by
// itself when -t's seconds pass, with its line, its status, and a screen
// file as it was.
#include <gtest/gtest.h>

#include "runner.h"

namespace {

TEST(Deadline, ARunHeldByAReaderThatStallsEndsWithItsLine) {
  scoped_temp_dir dir(full_bbs());
  struct row {
    std::vector<std::string> args;
    int status;
  };
  for (const row& r : {row{{"-t", "1"}, 1}, row{{"--timeout=2", "--format=list"}, 1},
                       row{{"--check", "-t", "1"}, 3}}) {
    SCOPED_TRACE(r.args.front());
    run_result got = run_teq(dir, {.out = output::stalled_pipe, .args = r.args});
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, r.status);
    std::string seconds = r.args.front() == "--timeout=2" ? "2" : "1";
    EXPECT_EQ(got.err, "teq: the run took longer than " + seconds + " s\n");
  }
}

TEST(Deadline, AScreenFileHeldOnItsWayToDiskStaysAsItWas) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the run";
  scoped_temp_dir dir(full_bbs());
  write_file(dir / "screen.ans", "old");
  // The temporary's flush to disk is held for longer than the deadline.
  run_result r =
      run_teq(dir, {.args = {"-o", "screen.ans", "-t", "1"}, .wrapper = first_fsync_held(6)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(teq_lines(r.err), "teq: the run took longer than 1 s\n");
  EXPECT_EQ(read_file(dir / "screen.ans"), "old");
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"CONFIG.DAT", "DATA", "screen.ans"}));
}

TEST(Deadline, AScreenFileWrittenOverAsTheDeadlinePassesKeepsTheRunsEnd) {
  // POSIX ends such a run by its deadline, as every other: status 1 and the
  // deadline's line, the file written over as far as it got. The test runs
  // against teq.exe, from a build of these tests for the host.
  if (!windows_build()) GTEST_SKIP() << "on POSIX the deadline ends a write over too";
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to hold the run";
  // A file with a second hard link is written over, not replaced; its
  // flush to disk is held past the deadline. The deadline waits for the
  // write over to end and then, the report in its place, leaves the run
  // to end as it would have: status 0, no line.
  scoped_temp_dir dir(full_bbs());
  write_file(dir / "screen.ans", "old");
  fs::create_hard_link(dir / "screen.ans", dir / "node2.ans");
  ASSERT_EQ(run_teq(dir, {.args = {"-o", "unheld.ans"}}).status, 0);
  run_result r =
      run_teq(dir, {.args = {"-o", "screen.ans", "-t", "1"}, .wrapper = first_fsync_held(3)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(teq_lines(r.err), "");
  EXPECT_EQ(read_file(dir / "screen.ans"), read_file(dir / "unheld.ans"));
  EXPECT_EQ(fs::hard_link_count(dir / "screen.ans"), 2u);
}

}  // namespace
