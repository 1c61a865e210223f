/*
 * Checks a finished screen report against the tables in memory and returns an empty string when it
 * holds, or a short reason for the first thing that does not. check_report cuts off the fixed
 * header and footer, then moves one cursor through the text between them: rows first, then
 * nothing, --NONE-- or a DEAD line. The helpers advance that cursor, so their calls must follow
 * the order of the text. con and ncn must still hold the run's data, since the expected rows are
 * counted from them.
 */
#include "report_check.h"

#include <cstdint>

#include "le.h"
#include "tables.h"

namespace {

const std::string yellow = "\x1b[1;33;40m", red = "\x1b[1;31;40m", indent(10, ' ');
const std::string bar = "\xBA";
const std::string h10(10, '\xCD'), h11(11, '\xCD');

const std::string header = "\x1b[2J\x1b[1;37;40mTEQ v.20\xE1 - network data queue\r\n\r\n\r\n" +
                           indent + yellow + "\xC9" + std::string(22, '\xCD') + "\xBB\r\n" +
                           indent + yellow + bar + "\x1b[1;36;40mNetwork data pending: " + yellow +
                           bar + "\r\n" + indent + yellow + "\xCC" + h10 + "\xCB" + h11 +
                           "\xB9\r\n" + indent + yellow + bar + "\x1b[1;34;40m  System  " + yellow +
                           bar + "\x1b[1;34;40m   Bytes   " + yellow + bar + "\r\n" + indent +
                           yellow + "\xCC" + h10 + "\xCE" + h11 + "\xB9\r\n";
const std::string footer =
    indent + yellow + "\xC8" + h10 + "\xCA" + h11 + "\xBC\r\n\x1b[1;37;40m\r\n";
const std::string row_start = indent + yellow + bar + red + "  ";

bool called(uint16_t number) {
  for (int i = 0; i < num_call_sys; ++i) {
    if (con[i].started && con[i].sysnum == number) return true;
  }
  return false;
}

// Reads digits at `at`, then passes `pad` blanks at most.
bool number_at(const std::string& s, size_t& at, uint64_t& value) {
  size_t from = at;
  value = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9')
    value = value * 10 + uint64_t(s[at++] - '0');
  // Ten digits are enough for 4294967295, the largest byte count allowed; a longer run may have
  // wrapped `value`, and is refused by its length.
  return at > from && at - from <= 10;
}

bool skip(const std::string& s, size_t& at, const std::string& text) {
  if (s.compare(at, text.size(), text) != 0) return false;
  at += text.size();
  return true;
}

}  // namespace

std::string check_report(const std::string& out) {
  if (out.rfind(header, 0) != 0) return "banner or header broken";
  // The length is tested first so that the sizes subtracted here and for `body` cannot wrap below
  // zero.
  if (out.size() < header.size() + footer.size() ||
      out.compare(out.size() - footer.size(), footer.size(), footer) != 0) {
    return "bottom frame broken";
  }
  std::string body = out.substr(header.size(), out.size() - header.size() - footer.size());
  size_t at = 0;
  int rows = 0;
  while (body.compare(at, row_start.size(), row_start) == 0) {
    at += row_start.size();
    uint64_t number = 0, waiting = 0;
    if (!number_at(body, at, number)) return "row without a system number";
    while (at < body.size() && body[at] == ' ') ++at;
    if (!skip(body, at, yellow + bar + "   " + red)) return "row cell broken";
    while (at < body.size() && body[at] == ' ') ++at;
    if (!number_at(body, at, waiting)) return "row without a byte count";
    if (!skip(body, at, " " + yellow + bar + "\r\n")) return "row end broken";
    // The range test must come before the cast below, where 65539 would become 3 and pass for
    // system 3.
    if (number > 65535 || waiting == 0 || waiting > UINT32_MAX) return "row numbers out of range";
    if (!called(uint16_t(number))) return "row for a system not called";
    ++rows;
  }
  int expected_rows = 0;
  for (int i = 0; i < num_ncn; ++i) {
    // Two records with mail for one called system need two rows; only the number of rows is
    // compared, not their values or order.
    if (le32(ncn[i].bytes_waiting) != 0 && called(le16(ncn[i].systemnumber))) ++expected_rows;
  }
  if (rows != expected_rows) return "rows missing or extra";
  std::string rest = body.substr(at);
  // A DEAD line may follow rows or stand alone; with neither, the report must say --NONE--.
  if (rest.empty()) return rows > 0 ? "" : "neither rows nor --NONE--";
  if (rest == "--NONE--") return rows == 0 ? "" : "--NONE-- after rows";
  at = 0;
  uint64_t length = 0;
  if (!skip(rest, at, " DEAD        ")) return "unknown text after the rows";
  while (at < rest.size() && rest[at] == ' ') ++at;
  if (!number_at(rest, at, length) || at != rest.size()) return "DEAD line broken";
  return "";
}
