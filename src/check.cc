#include "check.h"

#include <string>

#include "cmdline.h"
#include "rows.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// Whether `value` alerts against `range`: outside it, or inside with "@".
bool alerts(const alert_range& range, double value) {
  if (range.text.empty()) return false;
  bool within = (range.no_low || value >= range.low) && (range.no_high || value <= range.high);
  return range.inside ? within : !within;
}

std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int print_check() {
  std::vector<report_row> rows = report_rows(), uncalled = uncalled_rows();
  std::vector<system_sum> sums = sums_by_system(rows);
  uint64_t pending = pending_bytes(rows), uncalled_bytes = pending_bytes(uncalled);
  // The system with the largest sum, the first in report order on a tie.
  const system_sum* largest = nullptr;
  for (const system_sum& s : sums) {
    if (largest == nullptr || s.bytes > largest->bytes) largest = &s;
  }
  std::string summary = "no data waiting for the called systems";
  if (largest != nullptr) {
    std::vector<std::optional<std::string>> names = row_names({rows[largest->first]});
    summary = count_of(pending, "byte", "bytes") + " waiting for " +
              count_of(sums.size(), "called system", "called systems") + ", the most for system " +
              std::to_string(largest->system);
    if (names[0]) summary += " (" + utf8_from_cp437(*names[0]) + ")";
    summary += ": " + count_of(largest->bytes, "byte", "bytes");
  }
  int64_t dead = dead_net_length();

  int status = check_ok;
  const char* state = "OK";
  if (!unread.empty()) {
    status = check_unknown;
    state = "UNKNOWN";
    std::string files;
    for (const unread_file& u : unread) {
      files += (files.empty() ? "" : ", ") + u.file + " (" + u.reason + ")";
    }
    // No ";" of TEQ's own: the engines' logs take it as a field separator.
    summary = "not read: " + files + " - " + summary;
  } else if (alerts(cmdline.critical, double(pending))) {
    status = check_critical;
    state = "CRITICAL";
  } else if (alerts(cmdline.warning, double(pending))) {
    status = check_warning;
    state = "WARNING";
  }
  std::string line = std::string("TEQ ") + state + " - " + plugin_text(summary) +
                     " | pending=" + std::to_string(pending) + "B;" +
                     plugin_text(cmdline.warning.text) + ";" + plugin_text(cmdline.critical.text) +
                     ";0";
  if (dead >= 0) line += " dead=" + std::to_string(dead) + "B;;;0";
  line += " systems=" + std::to_string(sums.size()) +
          ";;;0 uncalled=" + std::to_string(uncalled_bytes) + "B;;;0\n";
  print_text(line);
  return status;
}
