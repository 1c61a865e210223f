// How long the call-out parse and the whole pass take on the benchmarks'
// BBS directories (bench_dirs.h), over the recording platform, so that
// only TEQ's own work is timed. bench/callgrind.sh counts the built
// program's instructions on the same directories.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bbsgen.h"
#include "bench_dirs.h"
#include "cmdline.h"
#include "fake_platform.h"
#include "netdata.h"
#include "tables.h"

namespace fs = std::filesystem;

namespace {

// The files of the directory that `description` describes, keyed as the
// program names them (DATA\CONTACT.NET).
std::map<std::string, fake_file> files_of(const std::string& description) {
  fs::path dir = fs::temp_directory_path() / "teq-bench";
  fs::remove_all(dir);
  if (!make_bbs(dir.string(), description).empty()) std::abort();
  std::map<std::string, fake_file> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), dir).string();
    for (char& c : name) c = c == '/' ? '\\' : c;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = {bytes.str()};
  }
  fs::remove_all(dir);
  return files;
}

void BM_ParseCallOutList(benchmark::State& state) {
  std::string text = files_of(design_limits_bbs())["DATA\\CALLOUT.NET"].data;
  std::vector<uint8_t> padded(text.begin(), text.end());
  padded.resize(text.size() + call_out_padding, 0);
  std::vector<net_call_out_rec> table(2259 + 2);
  for (auto _ : state) {
    con = table.data();
    num_call_sys = 2259;
    parse_call_out_list(padded.data(), static_cast<uint32_t>(text.size()));
    benchmark::DoNotOptimize(table.data());
  }
  con = nullptr;
  num_call_sys = 0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseCallOutList);

void whole_pass(benchmark::State& state, std::string (*bbs)(),
                report_format format = report_format::screen, bool check = false) {
  const auto files = files_of(bbs());
  for (auto _ : state) {
    state.PauseTiming();
    fake_reset();
    fake.files = files;
    cmdline.format = format;
    cmdline.check = cmdline.read_only = check;
    state.ResumeTiming();
    benchmark::DoNotOptimize(fake_run());
  }
  fake_reset();
}
BENCHMARK_CAPTURE(whole_pass, worked_example, worked_example_bbs);
BENCHMARK_CAPTURE(whole_pass, design_limits, design_limits_bbs);
BENCHMARK_CAPTURE(whole_pass, count_limits, count_limits_bbs)->Unit(benchmark::kMillisecond);
// The other formats of the same rows, against the screen.
BENCHMARK_CAPTURE(whole_pass, count_limits_list, count_limits_bbs, report_format::list)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, count_limits_json, count_limits_bbs, report_format::json)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, count_limits_prometheus, count_limits_bbs, report_format::prometheus)
    ->Unit(benchmark::kMillisecond);
// Every format where every row's name is looked up and written.
BENCHMARK_CAPTURE(whole_pass, named_count_limits, named_count_limits_bbs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, named_count_limits_list, named_count_limits_bbs, report_format::list)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, named_count_limits_json, named_count_limits_bbs, report_format::json)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, named_count_limits_prometheus, named_count_limits_bbs,
                  report_format::prometheus)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, count_limits_check, count_limits_bbs, report_format::screen, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_pass, named_count_limits_check, named_count_limits_bbs,
                  report_format::screen, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
