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

}  // namespace

void print_plain_list() {
  std::vector<report_row> rows = report_rows();
  std::vector<std::optional<std::string>> names = row_names(rows);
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
  std::string out;
  out.reserve((system_width + bytes_width + 48) * (rows.size() + 3));
  put_line(out, system_heading, system_width, bytes_heading, bytes_width, "Name");
  for (size_t k = 0; k < rows.size(); ++k) {
    // A control byte of a name would move the cursor or start an escape
    // sequence, so it stands as "?".
    put_line(out, std::to_string(rows[k].system), system_width, std::to_string(rows[k].bytes),
             bytes_width, names[k] ? one_line(*names[k], false) : "");
  }
  if (dead >= 0) put_line(out, "DEAD", system_width, std::to_string(dead), bytes_width, "");
  put_line(out, "Total", system_width, total, bytes_width, "");
  print_text(out);
}
