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

// A table of one entry per system number, zero: from the heap's fresh
// pages, which cost no pass to clear.
uint32_t* system_table() { return static_cast<uint32_t*>(malloca_or_stop(65536 * 4)); }

}  // namespace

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

// Whether the data file `name` is among those not read.
bool was_unread(const char* name) {
  std::string file = os_host_path(data_path(name).c_str());
  return std::any_of(unread.begin(), unread.end(),
                     [&](const unread_file& u) { return u.file == file; });
}

// Whether every file that the called systems' sums come from was read: the
// contacts, the call-out list, and a system list when none opened, for the
// call-out list is read only after one.
bool sums_read() {
  if (was_unread("CONTACT.NET") || was_unread("CALLOUT.NET")) return false;
  bool list_loaded = csn != nullptr || csn_index != nullptr;
  return list_loaded || !(was_unread("BBSDATA.IND") || was_unread("BBSDATA.NET"));
}

}  // namespace

report_data gather_report() {
  report_data d;
  mark_called();
  d.rows.reserve(size_t(num_ncn));
  d.uncalled.reserve(size_t(num_ncn));
  d.sums.reserve(size_t(num_ncn));
  d.uncalled_sums.reserve(size_t(num_ncn));
  // One pass over the contacts: each row goes to its list and its system's
  // sum, whose place + 1 `slot` holds for each system number. A system is
  // called or not, so one table serves both lists.
  uint32_t* slot = system_table();
  for (int16_t i = 0; i < num_ncn; ++i) {
    const net_contact_rec& c = ncn[i];
    uint32_t waiting = le32(c.bytes_waiting);
    if (waiting == 0) continue;
    uint16_t number = le16(c.systemnumber);
    bool called = is_called(number);
    std::vector<report_row>& rows = called ? d.rows : d.uncalled;
    std::vector<system_sum>& sums = called ? d.sums : d.uncalled_sums;
    uint32_t& s = slot[number];
    if (s == 0) {
      sums.push_back({number, 0, rows.size()});
      s = static_cast<uint32_t>(sums.size());
    }
    sums[s - 1].bytes += waiting;
    rows.push_back({number, waiting, &c, s - 1});
    (called ? d.pending : d.uncalled_bytes) += waiting;
  }
  os_free(slot);
  std::vector<system_name> by_sum = sum_names(d.sums, d.uncalled_sums);
  d.names.reserve(d.rows.size() + d.uncalled.size());
  for (const report_row& r : d.rows) d.names.push_back(by_sum[r.sum]);
  for (const report_row& r : d.uncalled) d.names.push_back(by_sum[d.sums.size() + r.sum]);
  d.dead = dead_net_length();
  d.unread = unread;
  d.sums_known = sums_read();
  d.time = os_time_now();
  return d;
}
