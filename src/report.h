// The report's rows: the one join that picks them, which the screen, the
// list, JSON and the metrics each render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "le.h"
#include "records.h"
#include "tables.h"

// One row: a contact with bytes waiting whose system is on the call-out list.
// `sum` is the place of its system in the report's sums (set by the
// gather): what a format renders once per system it keeps there.
struct report_row {
  uint16_t system;
  uint32_t bytes;
  const net_contact_rec* contact;
  uint32_t sum = 0;
};

// Builds `called_systems` from the call-out table.
void mark_called();
inline bool is_called(uint16_t number) {
  return (called_systems[number >> 6] >> (number & 63)) & 1;
}

// The join: calls `take` with each row, in CONTACT.NET's order, duplicates
// kept. Inline, so that the screen's loop is as tight as a loop of its own.
template <typename Take>
void for_each_row(Take take) {
  mark_called();
  for (int16_t i = 0; i < num_ncn; ++i) {
    uint32_t waiting = le32(ncn[i].bytes_waiting);
    uint16_t number = le16(ncn[i].systemnumber);
    if (waiting != 0 && is_called(number)) take(report_row{number, waiting, &ncn[i]});
  }
}

// The bytes of one system among a list of rows, with `first` the place of
// its first row.
struct system_sum {
  uint16_t system;
  uint64_t bytes;
  size_t first;
};

// DEAD.NET's length, or -1 when the report has no DEAD line: -1 when there
// is no DEAD.NET, `dead_not_read` when it exists but did not open (it is
// then in `unread`). Opens the file read-only and never reads it.
constexpr int64_t dead_not_read = -2;
int64_t dead_net_length();

// A system's name as next_system finds it, or none: the record's `name` up
// to its first NUL (all 40 bytes when there is none), trailing blanks
// removed, in code page 437. It points into the system list in memory, and
// reads as an optional string where one is wanted.
struct system_name {
  const char* text = nullptr;  // null for none
  size_t length = 0;
  explicit operator bool() const { return text != nullptr; }
  std::string_view view() const { return {text, length}; }
  operator std::optional<std::string>() const {
    if (text == nullptr) return std::nullopt;
    return std::string(text, length);
  }
};

// What every format but the screen renders, gathered once after the loads:
// the rows and their systems' sums, the systems with data waiting that are
// not called, the names of both, DEAD.NET's length and the files that could
// not be read, all as they stood when the report was complete.
struct report_data {
  std::vector<report_row> rows, uncalled;
  // The bytes of each system among the rows and among the uncalled rows,
  // one entry per system in the order of its first row.
  std::vector<system_sum> sums, uncalled_sums;
  // The name of each row's system, then of each uncalled row's; each
  // system's name is looked up and trimmed once.
  std::vector<system_name> names;
  uint64_t pending = 0, uncalled_bytes = 0;
  int64_t dead = -1;  // as dead_net_length gives it
  std::vector<unread_file> unread;
  // False when an unread file leaves the called systems' sums unknown:
  // CONTACT.NET, the call-out list, or the system list that the call-out
  // list is read after (no list opened). A system list read for names
  // alone, or one read in part, leaves them known.
  bool sums_known = true;
  double time = 0;  // when it was gathered, in seconds since 1970
  // The name of the system of `uncalled_sums[i]`.
  const system_name& uncalled_name(const system_sum& s) const {
    return names[rows.size() + s.first];
  }
};

// Gathers the report's data: the rows and the uncalled rows in one pass
// over the contacts, their sums, the names (BBSDATA.NET read once for
// both), then DEAD.NET's probe, then the time.
report_data gather_report();
