// Monitoring runs end to end, as cron and the engines start them: they leave
// the host's CONFIG.DAT as they found it, and a check's wrong thresholds
// are told as a check's.
#include <gtest/gtest.h>

#include "runner.h"

namespace {

// A BBS with two rows waiting and a DEAD.NET.
const std::string& bbs = two_rows_bbs();

TEST(MonitoringRuns, OnlyTheScreenWritesConfigDatBack) {
  struct row {
    std::vector<std::string> args;
    bool written;
  };
  for (const row& r :
       {row{{"--format=list"}, false}, row{{"--json"}, false}, row{{"--format=prometheus"}, false},
        row{{"--check"}, false}, row{{}, true}, row{{"-o", "screen.ans"}, true}}) {
    SCOPED_TRACE(r.args.empty() ? "screen" : r.args[0]);
    scoped_temp_dir dir(bbs);
    const fs::path config = dir / "CONFIG.DAT";
    const std::string bytes = read_file(config);
    const fs::file_time_type old = fs::last_write_time(config) - std::chrono::hours(24);
    fs::last_write_time(config, old);
    run_result result = run_teq(dir, {.args = r.args});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(config), bytes);
    EXPECT_EQ(fs::last_write_time(config) != old, r.written);
  }
}

TEST(MonitoringRuns, AWarningAboveTheCriticalBoundIsUnknown) {
  scoped_temp_dir dir(bbs);
  run_result r = run_teq(dir, {.args = {"--check", "-w", "100000", "-c", "5000"}});
  const std::string problem =
      "'--warning' 100000 is greater than '--critical' 5000: the warning comes before the "
      "critical state";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "TEQ UNKNOWN - " + problem + "\n");
  EXPECT_EQ(r.err, "teq: " + problem + " (try 'teq --help')\n");
}

}  // namespace
