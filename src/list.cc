#include <algorithm>
#include <string>

#include "formats.h"
#include "platform/one_line.h"
#include "report.h"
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

int render_list(const report_data& data, text_sink& sink) {
  const std::vector<report_row>& rows = data.rows;
  const std::vector<system_sum>& others = data.uncalled_sums;
  int64_t dead = data.dead;
  std::string total, dead_text;
  append_decimal(total, data.pending);
  if (dead >= 0) append_decimal(dead_text, uint64_t(dead));
  const std::string system_heading = "System", bytes_heading = "Bytes";
  size_t system_width = system_heading.size();
  size_t bytes_width = std::max(bytes_heading.size(), total.size());
  bytes_width = std::max(bytes_width, dead_text.size());
  for (const report_row& r : rows) {
    system_width = std::max(system_width, digit_count(r.system));
    bytes_width = std::max(bytes_width, digit_count(r.bytes));
  }
  for (const system_sum& s : others) {
    system_width = std::max(system_width, digit_count(s.system));
    bytes_width = std::max(bytes_width, digit_count(s.bytes));
  }
  std::string& out = sink.text;
  put_line(out, system_heading, system_width, bytes_heading, bytes_width, "Name");
  for (size_t k = 0; k < rows.size(); ++k) {
    put_system_line(out, rows[k].system, system_width, rows[k].bytes, bytes_width, data.names[k]);
    sink.piece();
  }
  if (dead >= 0) put_line(out, "DEAD", system_width, dead_text, bytes_width, "");
  put_line(out, "Total", system_width, total, bytes_width, "the called systems, without DEAD");
  if (!others.empty()) {
    out += "Waiting for systems not called, until they call in:\n";
    for (const system_sum& s : others) {
      put_system_line(out, s.system, system_width, s.bytes, bytes_width, data.uncalled_name(s));
      sink.piece();
    }
  }
  if (!data.unread.empty()) {
    std::string line = "Incomplete: not read:";
    for (size_t i = 0; i < data.unread.size(); ++i) {
      line += (i > 0 ? "; " : " ") + data.unread[i].file + " (" + data.unread[i].reason + ")";
    }
    out += one_line(line, false) + "\n";
  }
  return 0;
}
