#include "metrics.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "cmdline.h"
#include "le.h"
#include "platform/platform.h"
#include "rows.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void put_family(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// The labels of a sample: the constant labels of --label, then `own`
// (`name="value"` pairs, comma-separated, or "").
std::string labels_of(const std::string& own) {
  std::string l;
  for (const constant_label& c : cmdline.labels) {
    if (!l.empty()) l += ',';
    l += c.name + "=\"" + label_value(c.value) + "\"";
  }
  if (!own.empty()) l += (l.empty() ? "" : ",") + own;
  return l.empty() ? l : "{" + l + "}";
}

void put_sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
  out += name;
  out += labels;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

std::string system_label(uint16_t system) { return "system=\"" + std::to_string(system) + "\""; }

}  // namespace

void print_metrics() {
  std::vector<report_row> rows = report_rows(), uncalled = uncalled_rows();
  // One look-up names both, so BBSDATA.NET is read once.
  std::vector<report_row> all = rows;
  all.insert(all.end(), uncalled.begin(), uncalled.end());
  std::vector<std::optional<std::string>> names = row_names(all);
  std::vector<system_sum> sums = sums_by_system(rows), others = sums_by_system(uncalled);
  std::string out;
  if (!sums.empty()) {
    put_family(out, "teq_pending_bytes",
               "Bytes of network data waiting to go out to a system this BBS calls; its name "
               "is in teq_system_info.");
    for (const system_sum& s : sums)
      put_sample(out, "teq_pending_bytes", labels_of(system_label(s.system)), s.bytes);
    put_family(out, "teq_failed_calls",
               "Failed calls to the system, as its contact record stores them.");
    for (const system_sum& s : sums) {
      put_sample(out, "teq_failed_calls", labels_of(system_label(s.system)),
                 le16(rows[s.first].contact->numfails));
    }
  }
  std::string info;
  auto put_info = [&](const system_sum& s, size_t at) {
    if (!names[at]) return;
    put_sample(info, "teq_system_info",
               labels_of(system_label(s.system) + ",name=\"" +
                         label_value(utf8_from_cp437(*names[at])) + "\""),
               1);
  };
  for (const system_sum& s : sums) put_info(s, s.first);
  for (const system_sum& s : others) put_info(s, rows.size() + s.first);
  if (!info.empty()) {
    put_family(out, "teq_system_info",
               "The name of a system in the other families, from the system list; always 1. "
               "A system whose name cannot be read has no sample.");
    out += info;
  }
  if (!others.empty()) {
    put_family(out, "teq_uncalled_pending_bytes",
               "Bytes of network data waiting for a system this BBS does not call; it leaves "
               "only when that system calls in.");
    for (const system_sum& s : others)
      put_sample(out, "teq_uncalled_pending_bytes", labels_of(system_label(s.system)), s.bytes);
  }
  put_family(out, "teq_pending_systems",
             "Called systems with network data waiting; 0 when none has any.");
  put_sample(out, "teq_pending_systems", labels_of(""), sums.size());
  int64_t dead = dead_net_length();
  if (dead != dead_not_read) {
    put_family(out, "teq_dead_bytes",
               "Length of DEAD.NET, the network data that was not routed; 0 when there is no "
               "DEAD.NET. A DEAD.NET that did not open has no sample and counts in "
               "teq_unread_files.");
    put_sample(out, "teq_dead_bytes", labels_of(""),
               static_cast<uint64_t>(std::max<int64_t>(dead, 0)));
  }
  put_family(out, "teq_unread_files",
             "Data files that exist but could not be read; the other families are incomplete "
             "when this is not 0.");
  put_sample(out, "teq_unread_files", labels_of(""), unread.size());
  put_family(out, "teq_last_run_timestamp_seconds",
             "When this report was complete, in seconds since 1970-01-01 00:00 UTC.");
  char stamp[32];
  auto end = std::to_chars(stamp, stamp + sizeof stamp, os_time_now(), std::chars_format::fixed, 3);
  out += "teq_last_run_timestamp_seconds" + labels_of("") + " " +
         std::string(stamp, size_t(end.ptr - stamp)) + "\n";
  print_text(out);
}
