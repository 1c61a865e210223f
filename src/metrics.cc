#include "metrics.h"

#include <algorithm>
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

// The constant labels of --label, each followed by a comma, as they begin
// every sample's labels.
std::string constant_labels() {
  std::string l;
  for (const constant_label& c : cmdline.labels) l += c.name + "=\"" + label_value(c.value) + "\",";
  return l;
}

// A sample of a family without labels of its own: `constants` alone.
void put_sample(std::string& out, const char* name, const std::string& constants, uint64_t value) {
  out += name;
  if (!constants.empty()) {
    out += '{';
    out.append(constants, 0, constants.size() - 1);
    out += '}';
  }
  out += ' ';
  append_decimal(out, value);
  out += '\n';
}

// A sample of one system: `constants`, the system's number and `more`
// (",name=..." or "").
void put_system_sample(std::string& out, const char* name, const std::string& constants,
                       uint16_t system, uint64_t value, const std::string& more = "") {
  out += name;
  out += '{';
  out += constants;
  out += "system=\"";
  append_decimal(out, system);
  out += '"';
  out += more;
  out += "} ";
  append_decimal(out, value);
  out += '\n';
}

}  // namespace

void print_metrics() {
  std::vector<report_row> rows = report_rows(), uncalled = uncalled_rows();
  // One look-up names both, so BBSDATA.NET is read once.
  std::vector<report_row> all = rows;
  all.insert(all.end(), uncalled.begin(), uncalled.end());
  std::vector<std::optional<std::string>> names = row_names(all);
  std::vector<system_sum> sums = sums_by_system(rows), others = sums_by_system(uncalled);
  const std::string constants = constant_labels();
  std::string out;
  out.reserve((sums.size() + others.size()) * 128 + 2048);
  if (!sums.empty()) {
    put_family(out, "teq_pending_bytes",
               "Bytes of network data waiting to go out to a system this BBS calls; its name "
               "is in teq_system_info.");
    for (const system_sum& s : sums)
      put_system_sample(out, "teq_pending_bytes", constants, s.system, s.bytes);
    put_family(out, "teq_failed_calls",
               "Failed calls to the system, as its contact record stores them.");
    for (const system_sum& s : sums) {
      put_system_sample(out, "teq_failed_calls", constants, s.system,
                        le16(rows[s.first].contact->numfails));
    }
  }
  std::string info;
  auto put_info = [&](const system_sum& s, size_t at) {
    if (!names[at]) return;
    put_system_sample(info, "teq_system_info", constants, s.system, 1,
                      ",name=\"" + label_value(utf8_from_cp437(*names[at])) + "\"");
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
      put_system_sample(out, "teq_uncalled_pending_bytes", constants, s.system, s.bytes);
  }
  put_family(out, "teq_pending_systems",
             "Called systems with network data waiting; 0 when none has any.");
  put_sample(out, "teq_pending_systems", constants, sums.size());
  int64_t dead = dead_net_length();
  if (dead != dead_not_read) {
    put_family(out, "teq_dead_bytes",
               "Length of DEAD.NET, the network data that was not routed; 0 when there is no "
               "DEAD.NET. A DEAD.NET that did not open has no sample and counts in "
               "teq_unread_files.");
    put_sample(out, "teq_dead_bytes", constants, static_cast<uint64_t>(std::max<int64_t>(dead, 0)));
  }
  put_family(out, "teq_unread_files",
             "Data files that exist but could not be read; the other families are incomplete "
             "when this is not 0.");
  put_sample(out, "teq_unread_files", constants, unread.size());
  put_family(out, "teq_last_run_timestamp_seconds",
             "When this report was complete, in seconds since 1970-01-01 00:00 UTC.");
  // In milliseconds, by integers: a floating-point conversion would cost
  // the start-up of every run a library more.
  uint64_t ms = static_cast<uint64_t>(std::max(os_time_now(), 0.0) * 1000.0 + 0.5);
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  std::string stamp;
  put_sample(stamp, "teq_last_run_timestamp_seconds", constants, ms / 1000);
  stamp.insert(stamp.size() - 1, "." + fraction);
  out += stamp;
  print_text(out);
}
