#include "report.h"

#include <algorithm>
#include <cstring>

#include "netdata.h"
#include "platform/platform.h"
#include "support.h"

void mark_called() {
  std::fill(std::begin(called_systems), std::end(called_systems), 0);
  for (int16_t i = 0; i < num_call_sys; ++i) {
    if (con[i].started) {
      called_systems[con[i].sysnum >> 6] |= uint64_t{1} << (con[i].sysnum & 63);
    }
  }
}

namespace {

// The sums of `rows`, as sums_by_system gives them, with `slot` holding for
// each system number its entry's place + 1, or 0 for none yet.
std::vector<system_sum> sums_in(std::vector<report_row>& rows, uint32_t* slot) {
  std::vector<system_sum> sums;
  sums.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    uint32_t& s = slot[rows[k].system];
    if (s == 0) {
      sums.push_back({rows[k].system, 0, k});
      s = static_cast<uint32_t>(sums.size());
    }
    sums[s - 1].bytes += rows[k].bytes;
    rows[k].sum = s - 1;
  }
  return sums;
}

// A table of one entry per system number, zero: from the heap's fresh
// pages, which cost no pass to clear.
uint32_t* system_table() { return static_cast<uint32_t*>(malloca_or_stop(65536 * 4)); }

}  // namespace

std::vector<system_sum> sums_by_system(std::vector<report_row>& rows) {
  uint32_t* slot = system_table();
  std::vector<system_sum> sums = sums_in(rows, slot);
  os_free(slot);
  return sums;
}

// The host tests for a handle above 0, not for -1 as every other open does.
// Handle 0 is standard input, which the platform keeps open, so no data file
// ever gets it and the two tests agree.
int64_t dead_net_length() {
  std::string path = data_path("DEAD.NET");
  int16_t dead = open_data_file(path, os_read_only);
  if (dead < 0 && os_open_failure() != os_absent) return dead_not_read;
  if (dead <= 0) return -1;
  int64_t length = os_file_length(dead);
  os_close(dead);
  return length;
}

namespace {

// The names of the systems of `sums`, then of `more`, in their order, in
// one look-up, so that BBSDATA.NET is read once for both.
std::vector<system_name> sum_names(const std::vector<system_sum>& sums,
                                   const std::vector<system_sum>& more) {
  std::vector<uint16_t> numbers;
  numbers.reserve(sums.size() + more.size());
  for (const system_sum& s : sums) numbers.push_back(s.system);
  for (const system_sum& s : more) numbers.push_back(s.system);
  std::vector<const net_system_list_rec*> found = look_up_systems(numbers);
  std::vector<system_name> names(numbers.size());
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (found[k] == nullptr) continue;
    const char* name = found[k]->name;
    const void* nul = std::memchr(name, '\0', sizeof found[k]->name);
    size_t n =
        nul != nullptr ? size_t(static_cast<const char*>(nul) - name) : sizeof found[k]->name;
    while (n > 0 && name[n - 1] == ' ') --n;
    names[k] = {name, n};
  }
  return names;
}

}  // namespace

uint64_t pending_bytes(const std::vector<report_row>& rows) {
  uint64_t sum = 0;
  for (const report_row& r : rows) sum += r.bytes;
  return sum;
}

report_data gather_report() {
  report_data d;
  mark_called();
  d.rows.reserve(size_t(num_ncn));
  d.uncalled.reserve(size_t(num_ncn));
  for (int16_t i = 0; i < num_ncn; ++i) {
    uint32_t waiting = le32(ncn[i].bytes_waiting);
    uint16_t number = le16(ncn[i].systemnumber);
    if (waiting == 0) continue;
    (is_called(number) ? d.rows : d.uncalled).push_back(report_row{number, waiting, &ncn[i]});
  }
  // A system is called or not, so one table serves both lists' sums.
  uint32_t* slot = system_table();
  d.sums = sums_in(d.rows, slot);
  d.uncalled_sums = sums_in(d.uncalled, slot);
  os_free(slot);
  std::vector<system_name> by_sum = sum_names(d.sums, d.uncalled_sums);
  d.names.reserve(d.rows.size() + d.uncalled.size());
  for (const report_row& r : d.rows) d.names.push_back(by_sum[r.sum]);
  for (const report_row& r : d.uncalled) d.names.push_back(by_sum[d.sums.size() + r.sum]);
  d.pending = pending_bytes(d.rows);
  d.uncalled_bytes = pending_bytes(d.uncalled);
  d.dead = dead_net_length();
  d.unread = unread;
  d.time = os_time_now();
  return d;
}
