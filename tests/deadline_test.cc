// A run's deadline, end to end: a run held by what it writes to ends by
// itself when -t's seconds pass, with its line, its status, and a screen
// file as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "runner.h"

namespace {

// The lines of `err` that are teq's, without a tracer's own.
std::string teq_lines(const std::string& err) {
  std::istringstream in(err);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("teq: ", 0) == 0) lines += line + "\n";
  }
  return lines;
}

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
      run_teq(dir, {.args = {"-o", "screen.ans", "-t", "1"},
                    .wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                "trace=fsync", "-e", "inject=fsync:delay_exit=6000000:when=1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(teq_lines(r.err), "teq: the run took longer than 1 s\n");
  EXPECT_EQ(read_file(dir / "screen.ans"), "old");
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"CONFIG.DAT", "DATA", "screen.ans"}));
}

}  // namespace
