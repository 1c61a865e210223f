#include "metrics.h"

#include <string>
#include <string_view>

#include "le.h"
#include "platform/cp437.h"
#include "rows.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// Appends a name, code page 437, as a label value: its UTF-8, with backslash
// and double quote escaped. Code page 437 has a glyph for the line feed's
// byte, so no line feed is left to escape.
void append_label_value(std::string& out, std::string_view name) {
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < name.size() && name[end] != '\\' && name[end] != '"') ++end;
    cp437_to_utf8(name.substr(at, end - at), out);
    if (end == name.size()) return;
    const char escape[] = {'\\', name[end]};
    out.append(escape, sizeof escape);
    at = end + 1;
  }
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

void put_sample(std::string& out, std::string_view name, std::string_view labels, uint64_t value) {
  out += name;
  out += labels;
  char end[1 + 20 + 1];  // a blank, the digits, the line end
  end[0] = ' ';
  char* at = put_decimal(end + 1, value);
  *at++ = '\n';
  out.append(end, size_t(at - end));
  // The text goes out in pieces of about 16 KB, as the screen does.
  if (out.size() >= 16 * 1024) {
    print_text(out);
    out.clear();
  }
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
  // Every label set in one string, each ending at its `label_ends`: built
  // by appending, with no string of its own.
  std::string label_text;
  label_text.reserve(first_rows.size() * 48);
  std::vector<size_t> label_ends;
  label_ends.reserve(first_rows.size());
  for (size_t k : first_rows) {
    label_text += "{system=\"";
    append_decimal(label_text, rows[k].system);
    label_text += '"';
    if (names[k]) {
      label_text += ",name=\"";
      append_label_value(label_text, *names[k]);
      label_text += '"';
    }
    label_text += '}';
    label_ends.push_back(label_text.size());
  }
  auto labels = [&](size_t i) {
    size_t start = i > 0 ? label_ends[i - 1] : 0;
    return std::string_view(label_text).substr(start, label_ends[i] - start);
  };
  std::string out;
  out.reserve(20 * 1024);
  if (!sums.empty()) {
    put_family(out, "teq_pending_bytes",
               "Bytes of network data waiting to go out to a system this BBS calls.");
    for (size_t i = 0; i < sums.size(); ++i)
      put_sample(out, "teq_pending_bytes", labels(i), sums[i]);
    put_family(out, "teq_failed_calls",
               "Failed calls to the system, as its contact record stores them.");
    for (size_t i = 0; i < sums.size(); ++i) {
      put_sample(out, "teq_failed_calls", labels(i), le16(rows[first_rows[i]].contact->numfails));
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
