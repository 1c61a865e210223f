/*
 * Parses a finished report from front to back and returns the first mismatch as text. The fixed
 * wording comes from the screen_ helpers, so the parser follows their layout instead of repeating
 * it. One cursor, `at`, moves through the body as the small matchers consume it. The row count is
 * then held against the global ncn and con tables, so the check must run before anything resets
 * them.
 */
#include "report_check.h"

#include <cstdint>

#include "le.h"
#include "expected_output.h"
#include "tables.h"

namespace {

// A row cut around its two numbers: what stands before the system number,
// between the two (the padding blanks taken off), and after the byte count.
struct row_pieces {
  std::string start, middle, end;
  // Renders a row with two marker characters as its fields and cuts at them. Blanks leading
  // `middle` are dropped because check_report skips any number of them before matching it.
  row_pieces() {
    std::string row = screen_row("\1", "\2");
    size_t one = row.find('\1'), two = row.find('\2');
    start = row.substr(0, one);
    middle = row.substr(one + 1, two - one - 1);
    middle.erase(0, middle.find_first_not_of(' '));
    end = row.substr(two + 1);
  }
};

bool called(uint16_t number) {
  for (int i = 0; i < num_call_sys; ++i) {
    if (con[i].started && con[i].sysnum == number) return true;
  }
  return false;
}

// Reads the digits at `at`: at least one and at most ten.
bool number_at(const std::string& s, size_t& at, uint64_t& value) {
  size_t from = at;
  value = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9')
    value = value * 10 + uint64_t(s[at++] - '0');
  // Ten digits are enough for UINT32_MAX, 4294967295, and cannot overflow the 64-bit value.
  return at > from && at - from <= 10;
}

bool skip(const std::string& s, size_t& at, const std::string& text) {
  if (s.compare(at, text.size(), text) != 0) return false;
  at += text.size();
  return true;
}

}  // namespace

std::string check_report(const std::string& out) {
  static const row_pieces row;
  static const std::string header = screen_banner() + screen_header(), footer = screen_footer();
  if (out.rfind(header, 0) != 0) return "banner or header broken";
  // Without the size test one stretch of text could serve as both header and footer, and the
  // length taken below would wrap.
  if (out.size() < header.size() + footer.size() ||
      out.compare(out.size() - footer.size(), footer.size(), footer) != 0) {
    return "bottom frame broken";
  }
  std::string body = out.substr(header.size(), out.size() - header.size() - footer.size());
  size_t at = 0;
  int rows = 0;
  while (body.compare(at, row.start.size(), row.start) == 0) {
    at += row.start.size();
    uint64_t number = 0, waiting = 0;
    if (!number_at(body, at, number)) return "row without a system number";
    while (at < body.size() && body[at] == ' ') ++at;
    if (!skip(body, at, row.middle)) return "row cell broken";
    while (at < body.size() && body[at] == ' ') ++at;
    if (!number_at(body, at, waiting)) return "row without a byte count";
    if (!skip(body, at, row.end)) return "row end broken";
    // Tested before the narrowing cast: 65539 would otherwise pass as system 3.
    if (number > 65535 || waiting == 0 || waiting > UINT32_MAX) return "row numbers out of range";
    if (!called(uint16_t(number))) return "row for a system not called";
    ++rows;
  }
  int expected_rows = 0;
  for (int i = 0; i < num_ncn; ++i) {
    if (le32(ncn[i].bytes_waiting) != 0 && called(le16(ncn[i].systemnumber))) ++expected_rows;
  }
  if (rows != expected_rows) return "rows missing or extra";
  std::string rest = body.substr(at);
  if (rest.empty()) return rows > 0 ? "" : "neither rows nor --NONE--";
  if (rest == screen_none()) return rows == 0 ? "" : "--NONE-- after rows";
  at = 0;
  uint64_t length = 0;
  // The number must end the body; its value is not compared.
  if (!skip(rest, at, screen_dead(""))) return "unknown text after the rows";
  while (at < rest.size() && rest[at] == ' ') ++at;
  if (!number_at(rest, at, length) || at != rest.size()) return "DEAD line broken";
  return "";
}
