#include <algorithm>
#include <cstring>
#include <string>

#include "formats.h"
#include "platform/cp437.h"
#include "platform/one_line.h"
#include "platform/platform.h"
#include "report.h"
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

// The names of `systems` as their lines show them, each made once: the
// name itself where the console shows it as it is (printable ASCII, as most
// are), else its rendering for the console. A name's line end would break
// the table, so it stands as "?"; every other control byte is the
// console's to show, as its code page 437 glyph where the locale is UTF-8
// and as "?" elsewhere.
struct shown_names {
  std::string rendered;
  std::vector<system_name> shown;
  shown_names(const report_data& data, const std::vector<system_sum>& systems, size_t offset) {
    // The lists' starts and lengths in locals, which the calls cannot
    // change.
    const size_t count = systems.size();
    const system_sum* const sums = systems.data();
    const system_name* const names = data.names.data() + offset;
    shown.reserve(count);
    std::vector<std::pair<size_t, size_t>> starts;  // of the rendered: which, and where
    for (size_t i = 0; i < count; ++i) {
      const system_name& name = names[sums[i].first];
      if (!name || name.length == 0 || is_plain_ascii(name.view(), false)) {
        shown.push_back(name);
        continue;
      }
      std::string text(name.view());
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = '?';
      }
      starts.emplace_back(i, rendered.size());
      os_console_render(text.data(), text.size(), rendered);
      shown.push_back({nullptr, rendered.size() - starts.back().second});
    }
    // Room to read a whole name's 40 bytes past the last one.
    rendered.append(sizeof(net_system_list_rec::name), '\0');
    for (const auto& [i, start] : starts) shown[i].text = rendered.data() + start;
  }
};

// `value` in decimal, its digits ending just before `end`. Most of the
// list's numbers have four or five digits (every system's number, most
// bytes waiting): those are written without a loop or a division, in the
// line's own code. The product by 2^32 / 10000, rounded up, holds the
// first digit above its low 32 bits and the other four as a fraction there,
// which two products by 100 bring up two by two; for every number from 1000
// to 99999 each digit comes out exact.
[[gnu::always_inline]] inline void put_digits_before(char* end, uint64_t value) {
  if (value - 1000 < 100000 - 1000) {
    uint64_t fraction = value * 429497;
    auto top = static_cast<uint32_t>(fraction >> 32);
    fraction = (fraction & UINT32_MAX) * 100;
    std::memcpy(end - 4, decimal_pairs.text + 2 * (fraction >> 32), 2);
    fraction = (fraction & UINT32_MAX) * 100;
    std::memcpy(end - 2, decimal_pairs.text + 2 * (fraction >> 32), 2);
    if (top != 0) end[-5] = static_cast<char>('0' + top);
  } else if (value <= UINT32_MAX) {
    put_digits(end, static_cast<uint32_t>(value));
  } else {
    put_digits(end, value);
  }
}

// The lines of the systems, most of the list, made in a line_block: each
// is the system's number and bytes right-aligned in their widths, which
// hold the widest of every line, then its name and the line end.
struct system_lines {
  size_t system_width = 0, bytes_width = 0;
  line_block lines{print_rendered};
  // A name's 40 bytes and fewer are copied as 40, which the system list's
  // record and the rendered names both hold. The widest line, of two
  // 20-digit numbers and a name of three bytes for each of its 40, fits a
  // line_block's line.
  [[gnu::always_inline]] void put(uint64_t system, uint64_t bytes, const system_name& name) {
    constexpr size_t most = sizeof(net_system_list_rec::name);
    static_assert(2 * 20 + 2 + 2 + 3 * most + 1 <= line_block::line_room);
    char* to = lines.at();
    std::memset(to, ' ', 2 * 20 + 2);
    put_digits_before(to + system_width, system);
    to += system_width + 2 + bytes_width;
    put_digits_before(to, bytes);
    if (name.length > 0) {
      to += 2;
      if (name.length <= most) {
        std::memcpy(to, name.text, most);
      } else {
        std::memcpy(to, name.text, name.length);
      }
      to += name.length;
    }
    *to++ = '\n';
    lines.end_line(to);
  }
};

}  // namespace

// Flattened, so that the lines' code is inlined in the package's build too.
[[gnu::flatten]] int render_list(const report_data& data, text_sink& sink) {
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
  // The widest numbers are the largest. The rows' systems are those of
  // their sums, and no row's bytes are wider than their total, which the
  // column holds already.
  uint64_t most_system = 0, most_bytes = 0;
  for (const system_sum& s : data.sums) most_system = std::max<uint64_t>(most_system, s.system);
  for (const system_sum& s : others) {
    most_system = std::max<uint64_t>(most_system, s.system);
    most_bytes = std::max(most_bytes, s.bytes);
  }
  system_width = std::max(system_width, digit_count(most_system));
  bytes_width = std::max(bytes_width, digit_count(most_bytes));
  // Every line but the unread files' is ASCII and names that are rendered
  // for the console already, so the text goes out as it is.
  sink.emit = print_rendered;
  std::string& out = sink.text;
  put_line(out, system_heading, system_width, bytes_heading, bytes_width, "Name");
  const shown_names names(data, data.sums, 0);
  sink.finish();
  system_lines lines;
  lines.system_width = system_width;
  lines.bytes_width = bytes_width;
  for (const report_row& r : rows) lines.put(r.system, r.bytes, names.shown[r.sum]);
  lines.lines.flush();
  if (dead >= 0) put_line(out, "DEAD", system_width, dead_text, bytes_width, "");
  put_line(out, "Total", system_width, total, bytes_width, "the called systems, without DEAD");
  if (!others.empty()) {
    out += "Waiting for systems not called, until they call in:\n";
    const shown_names other_names(data, others, rows.size());
    sink.finish();
    for (size_t i = 0; i < others.size(); ++i) {
      lines.put(others[i].system, others[i].bytes, other_names.shown[i]);
    }
    lines.lines.flush();
  }
  if (!data.unread.empty()) {
    // The host paths go to the console as any text does.
    sink.finish();
    sink.emit = print_text;
    std::string line = "Incomplete: not read:";
    for (size_t i = 0; i < data.unread.size(); ++i) {
      line += (i > 0 ? "; " : " ") + data.unread[i].file + " (" + data.unread[i].reason + ")";
    }
    out += one_line(line, false) + "\n";
  }
  return 0;
}
