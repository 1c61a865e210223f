// How long the call-out parse and the whole pass take at the sizes the host
// BBS was designed for: a CALLOUT.NET of 64 KB starting 2259 records, and
// 1925 contacts, each compared with the whole call-out table.
#include <benchmark/benchmark.h>

#include <string>

#include "bbsgen.h"
#include "fake_platform.h"
#include "netdata.h"
#include "records.h"
#include "tables.h"

namespace {

std::string call_out_text(int records) {
  std::string text;
  for (int i = 0; i < records; ++i) {
    text += "@" + std::to_string(10000 + i) + " &%2 /1 (8 )17 !3\r\n";
  }
  return text;
}

void BM_ParseCallOutList(benchmark::State& state) {
  std::string text = call_out_text(2259);
  std::vector<net_call_out_rec> table(2259 + 2);
  for (auto _ : state) {
    con = table.data();
    num_call_sys = 2259;
    parse_call_out_list(reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<uint32_t>(text.size()));
    benchmark::DoNotOptimize(table.data());
  }
  con = nullptr;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseCallOutList);

void BM_WholePass(benchmark::State& state) {
  int contacts = static_cast<int>(state.range(0));
  std::string contact_file;
  for (int i = 0; i < contacts; ++i) {
    // Half the contacts are on the call-out list, at its far end.
    contact_file +=
        contact_record({.sysnum = static_cast<uint16_t>(i % 2 ? 10000 + 2258 - i / 2 : 50000 + i),
                        .waiting = 1000u + static_cast<uint32_t>(i)});
  }
  for (auto _ : state) {
    state.PauseTiming();
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    fake.files["CALLOUT.NET"] = {call_out_text(2259)};
    fake.files["CONTACT.NET"] = {contact_file};
    state.ResumeTiming();
    benchmark::DoNotOptimize(fake_run());
  }
  fake_reset();
}
BENCHMARK(BM_WholePass)->Arg(100)->Arg(1925);

}  // namespace
