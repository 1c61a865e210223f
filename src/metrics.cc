#include <algorithm>
#include <cstring>
#include <string>

#include "cmdline.h"
#include "formats.h"
#include "le.h"
#include "platform/cp437.h"
#include "report.h"
#include "tables.h"
#include "text.h"

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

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

// Appends " VALUE" and the line end.
void put_value(std::string& out, uint64_t value) {
  char end[1 + 20 + 1];  // a blank, the digits, the line end
  end[0] = ' ';
  char* at = put_decimal(end + 1, value);
  *at++ = '\n';
  out.append(end, size_t(at - end));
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

// The constant labels of --label, each followed by a comma, as they begin
// every sample's labels.
std::string constant_labels() {
  std::string l;
  for (const constant_label& c : cmdline.labels) l += c.name + "=\"" + label_value(c.value) + "\",";
  return l;
}

// A sample of a family without labels of its own: `constants` alone.
void put_sample(std::string& out, const char* name, const std::string& constants, uint64_t value) {
  out += name;
  if (!constants.empty()) {
    out += '{';
    out.append(constants, 0, constants.size() - 1);
    out += '}';
  }
  put_value(out, value);
}

// The start of a system's sample of the family `name`: its name, the
// constant labels and the system label's opening.
std::string system_prefix(const char* name, const std::string& constants) {
  return std::string(name) + "{" + constants + "system=\"";
}

// A sample of one system, after its family's `prefix`, with its name as a
// label value when given. The samples are most of the text: each is made
// whole in `lines`; one with labels too long for that goes through the
// sink, after what `lines` holds. Inlined in each loop of samples, which
// it is most of.
[[gnu::always_inline]] inline void put_system_sample(line_block& lines, text_sink& sink,
                                                     const std::string& prefix, uint16_t system,
                                                     uint64_t value,
                                                     const std::string_view* label_name = nullptr) {
  static constexpr char name_label[] = ",name=\"";
  size_t named = label_name != nullptr ? sizeof name_label + label_name->size() + 1 : 0;
  // The number, the quote, the brace, a blank, the value and the line end.
  if (prefix.size() + named + 5 + 20 + 4 > line_block::line_room) {
    lines.flush();
    std::string& out = sink.text;
    out += prefix;
    append_decimal(out, system);
    out += '"';
    if (label_name != nullptr) {
      out += name_label;
      out += *label_name;
      out += '"';
    }
    out += "} ";
    append_decimal(out, value);
    out += '\n';
    sink.finish();
    return;
  }
  char* at = lines.at();
  std::memcpy(at, prefix.data(), prefix.size());
  at = put_decimal(at + prefix.size(), system);
  *at++ = '"';
  if (label_name != nullptr) {
    std::memcpy(at, name_label, sizeof name_label - 1);
    at += sizeof name_label - 1;
    std::memcpy(at, label_name->data(), label_name->size());
    at += label_name->size();
    *at++ = '"';
  }
  *at++ = '}';
  *at++ = ' ';
  at = put_decimal(at, value);
  *at++ = '\n';
  lines.end_line(at);
}

}  // namespace

// Flattened, so that the samples' code is inlined in the package's build too.
[[gnu::flatten]] int render_metrics(const report_data& data, text_sink& sink) {
  const std::vector<report_row>& rows = data.rows;
  const std::vector<system_name>& names = data.names;
  const std::vector<system_sum>&sums = data.sums, &others = data.uncalled_sums;
  const std::string constants = constant_labels();
  std::string& out = sink.text;
  // Each family's samples go out after its HELP and TYPE lines.
  line_block lines(sink.emit);
  auto family = [&](const char* name, const char* help) {
    lines.flush();
    put_family(out, name, help);
    sink.finish();
  };
  if (!sums.empty()) {
    family("teq_pending_bytes",
           "Bytes of network data waiting to go out to a system this BBS calls; its name "
           "is in teq_system_info.");
    const std::string pending = system_prefix("teq_pending_bytes", constants);
    for (const system_sum& s : sums) {
      put_system_sample(lines, sink, pending, s.system, s.bytes);
    }
    family("teq_failed_calls", "Failed calls to the system, as its contact record stores them.");
    const std::string failed = system_prefix("teq_failed_calls", constants);
    for (const system_sum& s : sums) {
      put_system_sample(lines, sink, failed, s.system, le16(rows[s.first].contact->numfails));
    }
  }
  auto named = [&](const system_sum& s) { return bool(names[s.first]); };
  auto named_other = [&](const system_sum& s) { return bool(names[rows.size() + s.first]); };
  if (std::any_of(sums.begin(), sums.end(), named) ||
      std::any_of(others.begin(), others.end(), named_other)) {
    family("teq_system_info",
           "The name of a system in the other families, from the system list; always 1. "
           "A system whose name cannot be read has no sample.");
    const std::string info = system_prefix("teq_system_info", constants);
    std::string label;
    auto put_info = [&](const system_sum& s, size_t at) {
      if (!names[at]) return;
      std::string_view shown = names[at].view();
      if (!is_plain_ascii(shown, true)) {
        label.clear();
        append_label_value(label, shown);
        shown = label;
      }
      put_system_sample(lines, sink, info, s.system, 1, &shown);
    };
    for (const system_sum& s : sums) put_info(s, s.first);
    for (const system_sum& s : others) put_info(s, rows.size() + s.first);
  }
  if (!others.empty()) {
    family("teq_uncalled_pending_bytes",
           "Bytes of network data waiting for a system this BBS does not call; it leaves "
           "only when that system calls in.");
    const std::string uncalled = system_prefix("teq_uncalled_pending_bytes", constants);
    for (const system_sum& s : others) {
      put_system_sample(lines, sink, uncalled, s.system, s.bytes);
    }
  }
  lines.flush();
  put_family(out, "teq_pending_systems",
             "Called systems with network data waiting; 0 when none has any.");
  put_sample(out, "teq_pending_systems", constants, sums.size());
  int64_t dead = data.dead;
  if (dead != dead_not_read) {
    put_family(out, "teq_dead_bytes",
               "Length of DEAD.NET, the network data that was not routed; 0 when there is no "
               "DEAD.NET. A DEAD.NET that did not open has no sample and counts in "
               "teq_unread_files.");
    put_sample(out, "teq_dead_bytes", constants, static_cast<uint64_t>(std::max<int64_t>(dead, 0)));
  }
  put_family(out, "teq_unread_files",
             "Data files that exist but could not be read; the other families are incomplete "
             "when this is not 0.");
  put_sample(out, "teq_unread_files", constants, data.unread.size());
  put_family(out, "teq_last_run_timestamp_seconds",
             "When the run that wrote this file gathered its data, complete or not "
             "(teq_unread_files says which), in seconds since 1970-01-01 00:00 UTC.");
  // In milliseconds, by integers: a floating-point conversion would cost
  // the start-up of every run a library more.
  uint64_t ms = static_cast<uint64_t>(std::max(data.time, 0.0) * 1000.0 + 0.5);
  std::string fraction;
  append_decimal(fraction, 1000 + ms % 1000);
  fraction.erase(0, 1);
  std::string stamp;
  put_sample(stamp, "teq_last_run_timestamp_seconds", constants, ms / 1000);
  stamp.insert(stamp.size() - 1, "." + fraction);
  out += stamp;
  return 0;
}
