#include "json.h"

#include <string>

#include "le.h"
#include "rows.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

void add_field(std::string& text, const char* key, uint64_t value) {
  text += ", \"";
  text += key;
  text += "\": ";
  append_decimal(text, value);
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
    text += names[at] ? json_string(utf8_from_cp437(*names[at])) : "null";
  };
  std::string text;
  text.reserve(rows.size() * 256 + 256);
  text += "{\"systems\": [";
  for (size_t k = 0; k < rows.size(); ++k) {
    const net_contact_rec& c = *rows[k].contact;
    if (k > 0) text += ", ";
    text += "{\"system\": ";
    append_decimal(text, rows[k].system);
    add_field(text, "bytes", rows[k].bytes);
    put_name(text, k);
    add_field(text, "numcontacts", le16(c.numcontacts));
    add_field(text, "numfails", le16(c.numfails));
    add_field(text, "firstcontact", le32(c.firstcontact));
    add_field(text, "lastcontact", le32(c.lastcontact));
    add_field(text, "lastcontactsent", le32(c.lastcontactsent));
    add_field(text, "lasttry", le32(c.lasttry));
    add_field(text, "bytes_received", le32(c.bytes_received));
    add_field(text, "bytes_sent", le32(c.bytes_sent));
    text += "}";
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
