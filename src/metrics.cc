#include "metrics.h"

#include <string>

#include "le.h"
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

void put_sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
  out += name;
  out += labels;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

void print_metrics() {
  std::vector<report_row> rows = report_rows();
  std::vector<std::optional<std::string>> names = row_names(rows);
  // One sample per system: the rows of a system, in the order of its first.
  std::vector<int32_t> slot(65536, -1);
  std::vector<size_t> first_rows;
  std::vector<uint64_t> sums;
  for (size_t k = 0; k < rows.size(); ++k) {
    int32_t& s = slot[rows[k].system];
    if (s < 0) {
      s = static_cast<int32_t>(first_rows.size());
      first_rows.push_back(k);
      sums.push_back(0);
    }
    sums[size_t(s)] += rows[k].bytes;
  }
  std::vector<std::string> labels;
  for (size_t k : first_rows) {
    std::string l = "{system=\"" + std::to_string(rows[k].system) + "\"";
    if (names[k]) l += ",name=\"" + label_value(utf8_from_cp437(*names[k])) + "\"";
    labels.push_back(l + "}");
  }
  std::string out;
  if (!sums.empty()) {
    put_family(out, "teq_pending_bytes",
               "Bytes of network data waiting to go out to a system this BBS calls.");
    for (size_t i = 0; i < sums.size(); ++i)
      put_sample(out, "teq_pending_bytes", labels[i], sums[i]);
    put_family(out, "teq_failed_calls",
               "Failed calls to the system, as its contact record stores them.");
    for (size_t i = 0; i < sums.size(); ++i) {
      put_sample(out, "teq_failed_calls", labels[i], le16(rows[first_rows[i]].contact->numfails));
    }
  }
  int64_t dead = dead_net_length();
  if (dead >= 0) {
    put_family(out, "teq_dead_bytes", "Length of DEAD.NET, the network data that was not routed.");
    put_sample(out, "teq_dead_bytes", "", static_cast<uint64_t>(dead));
  }
  put_family(out, "teq_unread_files", "Data files that exist but did not open.");
  put_sample(out, "teq_unread_files", "", unread.size());
  print_text(out);
}
