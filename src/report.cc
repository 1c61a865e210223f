#include "report.h"

#include <algorithm>
#include <bit>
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

// Adds contact `c`'s row to `rows` and its bytes to its system's sum in
// `sums`, whose place + 1 `slot` holds for each system number. Each list
// has a call of its own, so that the loop keeps both lists' ends at hand.
[[gnu::always_inline]] inline void add_row(std::vector<report_row>& rows,
                                           std::vector<system_sum>& sums, uint32_t* slot,
                                           const net_contact_rec& c, uint16_t number,
                                           uint32_t waiting) {
  uint32_t& s = slot[number];
  if (s == 0) {
    sums.push_back({number, 0, rows.size()});
    s = static_cast<uint32_t>(sums.size());
  }
  sums[s - 1].bytes += waiting;
  rows.push_back({number, waiting, &c, s - 1});
}

// `n` less the blanks that end the `n` bytes at `name`, eight at a time:
// read as a little-endian word, the last eight bytes have the blanks at the
// end in their top bytes.
size_t without_trailing_blanks(const char* name, size_t n) {
  constexpr uint64_t blanks = 0x2020202020202020u;
  for (; n >= 8; n -= 8) {
    const auto* last = reinterpret_cast<const uint8_t*>(name + n - 8);
    uint64_t word = le64(last) ^ blanks;
    if (word != 0) return n - size_t(std::countl_zero(word)) / 8;
  }
  while (n > 0 && name[n - 1] == ' ') --n;
  return n;
}

// The names of the systems of `sums`, then of `more`, in their order, in
// one look-up, so that BBSDATA.NET is read once for both.
std::vector<system_name> sum_names(const std::vector<system_sum>& sums,
                                   const std::vector<system_sum>& more) {
  std::vector<uint16_t> numbers(sums.size() + more.size());
  uint16_t* number = numbers.data();
  for (const system_sum& s : sums) *number++ = s.system;
  for (const system_sum& s : more) *number++ = s.system;
  std::vector<const net_system_list_rec*> found = look_up_systems(numbers);
  std::vector<system_name> names;
  names.reserve(found.size());
  for (const net_system_list_rec* system : found) {
    if (system == nullptr) {
      names.push_back({});
      continue;
    }
    const char* name = system->name;
    const void* nul = std::memchr(name, '\0', sizeof system->name);
    size_t n = nul != nullptr ? size_t(static_cast<const char*>(nul) - name) : sizeof system->name;
    names.push_back({name, without_trailing_blanks(name, n)});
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

// Flattened, so that the appends to the lists are inlined in the
// package's build too.
[[gnu::flatten]] report_data gather_report() {
  report_data d;
  mark_called();
  d.rows.reserve(size_t(num_ncn));
  d.uncalled.reserve(size_t(num_ncn));
  d.sums.reserve(size_t(num_ncn));
  d.uncalled_sums.reserve(size_t(num_ncn));
  // One pass over the contacts: each row goes to its list and its system's
  // sum. A system is called or not, so one table of places serves both
  // lists. The contact table and its count are taken in locals: the rows'
  // stores could otherwise change them for all the compiler knows.
  uint32_t* slot = system_table();
  uint64_t pending = 0, uncalled_bytes = 0;
  const net_contact_rec* const contacts = ncn;
  const int16_t count = num_ncn;
  for (int16_t i = 0; i < count; ++i) {
    const net_contact_rec& c = contacts[i];
    uint32_t waiting = le32(c.bytes_waiting);
    if (waiting == 0) continue;
    uint16_t number = le16(c.systemnumber);
    if (is_called(number)) {
      add_row(d.rows, d.sums, slot, c, number, waiting);
      pending += waiting;
    } else {
      add_row(d.uncalled, d.uncalled_sums, slot, c, number, waiting);
      uncalled_bytes += waiting;
    }
  }
  d.pending = pending;
  d.uncalled_bytes = uncalled_bytes;
  os_free(slot);
  std::vector<system_name> by_sum = sum_names(d.sums, d.uncalled_sums);
  d.names.resize(d.rows.size() + d.uncalled.size());
  system_name* name = d.names.data();
  for (const report_row& r : d.rows) *name++ = by_sum[r.sum];
  for (const report_row& r : d.uncalled) *name++ = by_sum[d.sums.size() + r.sum];
  d.dead = dead_net_length();
  d.unread = unread;
  d.sums_known = sums_read();
  d.time = os_time_now();
  return d;
}
