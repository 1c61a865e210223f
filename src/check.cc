#include <algorithm>
#include <string>
#include <vector>

#include "cmdline.h"
#include "formats.h"
#include "report.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// Text fit for a check's line: "|" (which starts the performance data), a
// line end, any other control byte and DEL each stand as "?".
std::string plugin_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '|') c = '?';
  }
  return out;
}

// Whether `value` alerts against `range`: outside it, or inside with "@".
bool alerts(const alert_range& range, double value) {
  if (range.text.empty()) return false;
  bool within = (range.no_low || value >= range.low) && (range.no_high || value <= range.high);
  return range.inside ? within : !within;
}

// The state that `value` gives against a warning and a critical range.
int state_of(const alert_range& warning, const alert_range& critical, double value) {
  if (alerts(critical, value)) return check_critical;
  return alerts(warning, value) ? check_warning : check_ok;
}

// One performance datum of bytes: LABEL=NB;W;C;0.
std::string perfdata(const char* label, uint64_t bytes, const alert_range& warning,
                     const alert_range& critical) {
  return std::string(label) + "=" + decimal(bytes) + "B;" + plugin_text(warning.text) + ";" +
         plugin_text(critical.text) + ";0";
}

std::string count_of(uint64_t n, const char* one, const char* many) {
  return decimal(n) + " " + (n == 1 ? one : many);
}

// A system as the line names it: its number, its name in brackets where it
// has one.
std::string system_named(const report_data& data, const system_sum& s) {
  std::string text = decimal(s.system);
  const std::optional<std::string>& name = data.names[s.first];
  if (name) text += " (" + utf8_from_cp437(*name) + ")";
  return text;
}

// What -v adds after the largest system: up to five more of the called
// systems, the most first (report order on a tie), and how many are left.
// Within a bound of bytes, so that the line stays well below what the
// engines take of a plugin's output (4 KB at the least).
std::string next_largest(const report_data& data, const system_sum* largest) {
  constexpr size_t most_named = 5, most_bytes = 1024;
  std::vector<const system_sum*> others;
  for (const system_sum& s : data.sums) {
    if (&s != largest) others.push_back(&s);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const system_sum* a, const system_sum* b) { return a->bytes > b->bytes; });
  std::string text;
  size_t named = 0;
  for (; named < others.size() && named < most_named; ++named) {
    std::string one =
        system_named(data, *others[named]) + " " + count_of(others[named]->bytes, "byte", "bytes");
    if (text.size() + one.size() > most_bytes) break;
    text += (named == 0 ? ", then " : ", ") + one;
  }
  if (named < others.size()) text += ", and " + decimal(others.size() - named) + " more";
  return text;
}

}  // namespace

int render_check(const report_data& data, text_sink& out) {
  const std::vector<system_sum>& sums = data.sums;
  uint64_t pending = data.pending;
  // The system with the largest sum, the first in report order on a tie.
  const system_sum* largest = nullptr;
  for (const system_sum& s : sums) {
    if (largest == nullptr || s.bytes > largest->bytes) largest = &s;
  }
  std::string summary = "no data waiting for the called systems";
  if (largest != nullptr) {
    summary = count_of(pending, "byte", "bytes") + " waiting for " +
              count_of(sums.size(), "called system", "called systems") + ", the most for system " +
              system_named(data, *largest) + ": " + count_of(largest->bytes, "byte", "bytes");
    if (cmdline.verbose) summary += next_largest(data, largest);
  }
  int64_t dead = data.dead;

  int status = check_ok;
  if (!data.unread.empty()) {
    status = check_unknown;
    std::string files;
    for (const unread_file& u : data.unread) {
      files += (files.empty() ? "" : ", ") + u.file + " (" + u.reason + ")";
    }
    // No ";" of TEQ's own: the engines' logs take it as a field separator.
    // Sums that an unread file feeds are not known, and go unsaid.
    summary = "not read: " + files + (data.sums_known ? " - " + summary : "");
  } else {
    status = state_of(cmdline.warning, cmdline.critical, double(pending));
    // The largest system's own thresholds; the worse state wins, and when
    // it is theirs the text says which system passed them.
    int system_status =
        largest == nullptr
            ? check_ok
            : state_of(cmdline.system_warning, cmdline.system_critical, double(largest->bytes));
    if (system_status != check_ok && system_status >= status) {
      status = system_status;
      summary += ", system " + decimal(largest->system) + " over its threshold";
    }
  }
  const char* state = status == check_unknown    ? "UNKNOWN"
                      : status == check_critical ? "CRITICAL"
                      : status == check_warning  ? "WARNING"
                                                 : "OK";
  // The performance data: a value that is not known is left out, as a
  // grapher would otherwise draw a fall to zero that never happened.
  std::vector<std::string> values;
  if (data.sums_known)
    values.push_back(perfdata("pending", pending, cmdline.warning, cmdline.critical));
  if (dead >= 0) values.push_back("dead=" + decimal(uint64_t(dead)) + "B;;;0");
  if (data.sums_known) {
    values.push_back("systems=" + decimal(sums.size()) + ";;;0");
    values.push_back("uncalled=" + decimal(data.uncalled_bytes) + "B;;;0");
    // Only where a system's thresholds are given: the line is otherwise as
    // it always was.
    if (!cmdline.system_warning.text.empty() || !cmdline.system_critical.text.empty()) {
      values.push_back(perfdata("largest", largest == nullptr ? 0 : largest->bytes,
                                cmdline.system_warning, cmdline.system_critical));
    }
  }
  std::string line = std::string("TEQ ") + state + " - " + plugin_text(summary);
  for (size_t i = 0; i < values.size(); ++i) line += (i == 0 ? " | " : " ") + values[i];
  out.text += line + "\n";
  return status;
}

const char check_unknown_prefix[] = "TEQ UNKNOWN - ";

void check_stop_line(const std::string&, const std::string& why) {
  print_text(check_unknown_prefix + plugin_text(why) + "\n");
}
