#include "report.h"

#include <algorithm>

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

std::vector<report_row> report_rows() {
  std::vector<report_row> rows;
  rows.reserve(size_t(num_ncn));
  for_each_row([&](const report_row& r) { rows.push_back(r); });
  return rows;
}

std::vector<report_row> uncalled_rows() {
  mark_called();
  std::vector<report_row> rows;
  for (int16_t i = 0; i < num_ncn; ++i) {
    uint32_t waiting = le32(ncn[i].bytes_waiting);
    uint16_t number = le16(ncn[i].systemnumber);
    if (waiting != 0 && !is_called(number)) rows.push_back(report_row{number, waiting, &ncn[i]});
  }
  return rows;
}

std::vector<system_sum> sums_by_system(const std::vector<report_row>& rows) {
  std::vector<int32_t> slot(65536, -1);
  std::vector<system_sum> sums;
  sums.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    int32_t& s = slot[rows[k].system];
    if (s < 0) {
      s = static_cast<int32_t>(sums.size());
      sums.push_back({rows[k].system, 0, k});
    }
    sums[size_t(s)].bytes += rows[k].bytes;
  }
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

std::vector<std::optional<std::string>> row_names(const std::vector<report_row>& rows) {
  std::vector<uint16_t> numbers;
  numbers.reserve(rows.size());
  for (const report_row& r : rows) numbers.push_back(r.system);
  std::vector<const net_system_list_rec*> found = look_up_systems(numbers);
  std::vector<std::optional<std::string>> names(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    if (found[k] == nullptr) continue;
    const char* name = found[k]->name;
    size_t n = size_t(std::find(name, name + sizeof found[k]->name, '\0') - name);
    while (n > 0 && name[n - 1] == ' ') --n;
    names[k] = std::string(name, n);
  }
  return names;
}

uint64_t pending_bytes(const std::vector<report_row>& rows) {
  uint64_t sum = 0;
  for (const report_row& r : rows) sum += r.bytes;
  return sum;
}

report_data gather_report() {
  report_data d;
  d.rows = report_rows();
  d.uncalled = uncalled_rows();
  std::vector<report_row> all = d.rows;
  all.insert(all.end(), d.uncalled.begin(), d.uncalled.end());
  d.names = row_names(all);
  d.sums = sums_by_system(d.rows);
  d.uncalled_sums = sums_by_system(d.uncalled);
  d.pending = pending_bytes(d.rows);
  d.uncalled_bytes = pending_bytes(d.uncalled);
  d.dead = dead_net_length();
  d.unread = unread;
  d.time = os_time_now();
  return d;
}
