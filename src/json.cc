#include <algorithm>
#include <cstring>
#include <string>

#include "formats.h"
#include "le.h"
#include "report.h"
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

int render_json(const report_data& data, text_sink& out) {
  const std::vector<report_row>& rows = data.rows;
  // `, "name": ...` of a system, made once per system.
  auto add_name_field = [](text_table& fields, const system_name& name) {
    fields.text += ", \"name\": ";
    if (name) {
      append_json_cp437(fields.text, name.view());
    } else {
      fields.text += "null";
    }
    fields.end_entry();
  };
  text_table name_fields;
  name_fields.ends.reserve(data.sums.size());
  for (const system_sum& s : data.sums) add_name_field(name_fields, data.names[s.first]);
  std::string& text = out.text;
  text += "{\"systems\": [";
  // The rows are most of the document: each is made whole in a block of
  // its own, its system's name field copied in.
  out.finish();
  line_block lines(out.emit);
  for (size_t k = 0; k < rows.size(); ++k) {
    const net_contact_rec& c = *rows[k].contact;
    char* at = lines.at();
    if (k > 0) {
      *at++ = ',';
      *at++ = ' ';
    }
    static constexpr char open[] = "{\"system\": ";
    std::memcpy(at, open, sizeof open - 1);
    at += sizeof open - 1;
    at = put_decimal(at, rows[k].system);
    at = put_field(at, "bytes", rows[k].bytes);
    std::string_view name = name_fields.at(rows[k].sum);
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    at = put_field(at, "numcontacts", le16(c.numcontacts));
    at = put_field(at, "numfails", le16(c.numfails));
    at = put_field(at, "firstcontact", le32(c.firstcontact));
    at = put_field(at, "lastcontact", le32(c.lastcontact));
    at = put_field(at, "lastcontactsent", le32(c.lastcontactsent));
    at = put_field(at, "lasttry", le32(c.lasttry));
    at = put_field(at, "bytes_received", le32(c.bytes_received));
    at = put_field(at, "bytes_sent", le32(c.bytes_sent));
    *at++ = '}';
    lines.end_line(at);
  }
  lines.flush();
  text += "], \"dead_bytes\": ";
  if (data.dead >= 0) {
    append_decimal(text, uint64_t(data.dead));
  } else {
    text += "null";
  }
  text += ", \"pending_bytes\": ";
  append_decimal(text, data.pending);
  text += ", \"uncalled\": [";
  text_table uncalled_name_fields;
  for (const system_sum& s : data.uncalled_sums) {
    add_name_field(uncalled_name_fields, data.uncalled_name(s));
  }
  for (size_t i = 0; i < data.uncalled_sums.size(); ++i) {
    const system_sum& s = data.uncalled_sums[i];
    if (i > 0) text += ", ";
    text += "{\"system\": ";
    append_decimal(text, s.system);
    add_field(text, "bytes", s.bytes);
    text += uncalled_name_fields.at(i);
    text += "}";
    out.piece();
  }
  text += std::string("], \"complete\": ") + (data.unread.empty() ? "true" : "false") +
          ", \"unread\": [";
  for (size_t i = 0; i < data.unread.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{\"file\": " + json_string(data.unread[i].file) +
            ", \"reason\": " + json_string(data.unread[i].reason) + "}";
  }
  text += "]}\n";
  return 0;
}
