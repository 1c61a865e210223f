#include "json.h"

#include <algorithm>
#include <string>

#include "le.h"
#include "rows.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// Writes `, "key": value` at `at` and returns the end: a row's fields are
// most of the document, and each row's go out in one append.
template <size_t n>
char* put_field(char* at, const char (&key)[n], uint64_t value) {
  const char before[] = {',', ' ', '"'}, after[] = {'"', ':', ' '};
  at = std::copy(before, before + sizeof before, at);
  at = std::copy(key, key + n - 1, at);
  at = std::copy(after, after + sizeof after, at);
  return put_decimal(at, value);
}

// Appends `, "key": value`.
template <size_t n>
void add_field(std::string& text, const char (&key)[n], uint64_t value) {
  char field[n + 5 + 20];  // the key without its NUL, its quotes, ", " and ": ", the digits
  text.append(field, size_t(put_field(field, key, value) - field));
}

}  // namespace

void print_pending_json() {
  std::vector<report_row> rows = report_rows(), uncalled = uncalled_rows();
  // One look-up names both, so BBSDATA.NET is read once.
  std::vector<report_row> all = rows;
  all.insert(all.end(), uncalled.begin(), uncalled.end());
  std::vector<std::optional<std::string>> names = row_names(all);
  auto put_name = [&](std::string& text, size_t at) {
    text += ", \"name\": ";
    if (names[at]) {
      append_json_cp437(text, *names[at]);
    } else {
      text += "null";
    }
  };
  // The document goes out in pieces of about 16 KB, as the screen does.
  constexpr size_t piece = 16 * 1024;
  std::string text;
  text.reserve(piece + 1024);
  text += "{\"systems\": [";
  for (size_t k = 0; k < rows.size(); ++k) {
    if (text.size() >= piece) {
      print_text(text);
      text.clear();
    }
    const net_contact_rec& c = *rows[k].contact;
    if (k > 0) text += ", ";
    text += "{\"system\": ";
    append_decimal(text, rows[k].system);
    add_field(text, "bytes", rows[k].bytes);
    put_name(text, k);
    char fields[256];  // the keys below, and ten digits each at most
    char* at = fields;
    at = put_field(at, "numcontacts", le16(c.numcontacts));
    at = put_field(at, "numfails", le16(c.numfails));
    at = put_field(at, "firstcontact", le32(c.firstcontact));
    at = put_field(at, "lastcontact", le32(c.lastcontact));
    at = put_field(at, "lastcontactsent", le32(c.lastcontactsent));
    at = put_field(at, "lasttry", le32(c.lasttry));
    at = put_field(at, "bytes_received", le32(c.bytes_received));
    at = put_field(at, "bytes_sent", le32(c.bytes_sent));
    *at++ = '}';
    text.append(fields, size_t(at - fields));
  }
  int64_t dead = dead_net_length();
  text += "], \"dead_bytes\": " + (dead >= 0 ? std::to_string(dead) : std::string("null")) +
          ", \"pending_bytes\": " + std::to_string(pending_bytes(rows)) + ", \"uncalled\": [";
  std::vector<system_sum> others = sums_by_system(uncalled);
  for (size_t i = 0; i < others.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{\"system\": ";
    append_decimal(text, others[i].system);
    add_field(text, "bytes", others[i].bytes);
    put_name(text, rows.size() + others[i].first);
    text += "}";
  }
  text +=
      std::string("], \"complete\": ") + (unread.empty() ? "true" : "false") + ", \"unread\": [";
  for (size_t i = 0; i < unread.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{\"file\": " + json_string(unread[i].file) +
            ", \"reason\": " + json_string(unread[i].reason) + "}";
  }
  text += "]}\n";
  print_text(text);
}
