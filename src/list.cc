#include "list.h"

#include <algorithm>
#include <string>

#include "platform/one_line.h"
#include "rows.h"
#include "support.h"
#include "text.h"

namespace {

// `text` right-aligned in `width` characters.
void put_right(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// A line of the table: the first two columns right-aligned, then the name
// when there is one.
void put_line(std::string& out, const std::string& first, size_t first_width,
              const std::string& second, size_t second_width, const std::string& name) {
  put_right(out, first, first_width);
  out += "  ";
  put_right(out, second, second_width);
  if (!name.empty()) {
    out += "  ";
    out += name;
  }
  out += '\n';
}

// A line of a system: its number and bytes right-aligned, then its name
// when it has one. A name's line end would break the table, so it stands
// as "?"; every other control byte goes to the console, which shows it as
// its code page 437 glyph where the locale is UTF-8 and as "?" elsewhere.
void put_system_line(std::string& out, uint64_t system, size_t system_width, uint64_t bytes,
                     size_t bytes_width, const std::optional<std::string>& name) {
  char text[2 * 20 + 2];
  size_t n = digit_count(system);
  if (n < system_width) out.append(system_width - n, ' ');
  char* at = put_decimal(text, system);
  *at++ = ' ';
  *at++ = ' ';
  n = digit_count(bytes);
  if (n < bytes_width) {
    out.append(text, size_t(at - text));
    out.append(bytes_width - n, ' ');
    at = text;
  }
  at = put_decimal(at, bytes);
  out.append(text, size_t(at - text));
  if (name && !name->empty()) {
    out += "  ";
    size_t start = out.size();
    out += *name;
    for (size_t i = start; i < out.size(); ++i) {
      if (out[i] == '\n' || out[i] == '\r') out[i] = '?';
    }
  }
  out += '\n';
}

}  // namespace

void print_plain_list() {
  std::vector<report_row> rows = report_rows(), uncalled = uncalled_rows();
  // One look-up names both, so BBSDATA.NET is read once.
  std::vector<report_row> all = rows;
  all.insert(all.end(), uncalled.begin(), uncalled.end());
  std::vector<std::optional<std::string>> names = row_names(all);
  std::vector<system_sum> others = sums_by_system(uncalled);
  int64_t dead = dead_net_length();
  std::string total = std::to_string(pending_bytes(rows));
  const std::string system_heading = "System", bytes_heading = "Bytes";
  size_t system_width = system_heading.size();
  size_t bytes_width = std::max(bytes_heading.size(), total.size());
  if (dead >= 0) bytes_width = std::max(bytes_width, std::to_string(dead).size());
  for (const report_row& r : rows) {
    system_width = std::max(system_width, digit_count(r.system));
    bytes_width = std::max(bytes_width, digit_count(r.bytes));
  }
  for (const system_sum& s : others) {
    system_width = std::max(system_width, digit_count(s.system));
    bytes_width = std::max(bytes_width, digit_count(s.bytes));
  }
  std::string out;
  out.reserve((system_width + bytes_width + 48) * (rows.size() + 3));
  put_line(out, system_heading, system_width, bytes_heading, bytes_width, "Name");
  for (size_t k = 0; k < rows.size(); ++k) {
    put_system_line(out, rows[k].system, system_width, rows[k].bytes, bytes_width, names[k]);
  }
  if (dead >= 0) put_line(out, "DEAD", system_width, std::to_string(dead), bytes_width, "");
  put_line(out, "Total", system_width, total, bytes_width, "the called systems, without DEAD");
  if (!others.empty()) {
    out += "Waiting for systems not called, until they call in:\n";
    for (const system_sum& s : others) {
      put_system_line(out, s.system, system_width, s.bytes, bytes_width,
                      names[rows.size() + s.first]);
    }
  }
  if (!unread.empty()) {
    std::string line = "Incomplete: not read:";
    for (size_t i = 0; i < unread.size(); ++i) {
      line += (i > 0 ? "; " : " ") + unread[i].file + " (" + unread[i].reason + ")";
    }
    out += one_line(line, false) + "\n";
  }
  print_text(out);
}
