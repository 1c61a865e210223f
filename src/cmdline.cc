#include "cmdline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/one_line.h"
#include "text.h"

namespace {

// The paragraphs of --help around the options.
const char usage_head[] =
    "Usage: teq [OPTION]...\n"
    "Show how much network data waits to go out from a BBS, and to which of the\n"
    "systems it calls. Run in the BBS's main directory, the one holding CONFIG.DAT.\n"
    "Without options the output is the DOS program's, byte for byte.\n"
    "\n";
const char usage_tail[] =
    "\n"
    "Exit status: 0 when the report was written, 1 when the run stopped or the\n"
    "report could not be written, 2 for a wrong command line; with --check, the\n"
    "check's state, and 3 for a wrong command line or a run that stopped.\n";

}  // namespace

cmdlinerec cmdline;

void reset_cmdline() { cmdline = cmdlinerec{}; }

const format_entry& run_format() {
  return format_table[size_t(cmdline.check ? report_format::check : cmdline.format)];
}

uint32_t run_timeout() {
  if (cmdline.timeout != 0) return cmdline.timeout;
  if (cmdline.check) return 10;
  return os_started_by_root() ? 60 : 0;
}

const char version_text[] = "teq " TEQ_VERSION "\n";

namespace {

// Text from the command line as a message shows it: a control byte would
// break the message's one line, so it stands as a \xHH escape.
std::string shown(std::string_view text) { return one_line(text, true); }

// A decimal number as the monitoring plugins write one: a sign, digits and
// a fraction, nothing else; read correctly rounded. A number beyond a
// double's range is none: it would stand as infinity, and alert always or
// never. One too small for a double is 0, as it rounds.
bool parse_number(std::string_view text, double& value) {
  bool minus = !text.empty() && text[0] == '-';
  std::string body(text.substr(!text.empty() && (minus || text[0] == '+') ? 1 : 0));
  // Digits and points only, so that strtod meets no sign, hexadecimal,
  // exponent, "inf" or "nan"; it stops at a second point. LC_NUMERIC is
  // never set, so its point is ".". (std::from_chars rounds alike, but
  // brings the C++ library's locale pieces into every run's start.)
  size_t digits = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '.') {
      return false;
    }
  }
  if (digits == 0) return false;
  char* end = nullptr;
  double read = std::strtod(body.c_str(), &end);
  if (end != body.c_str() + body.size() || !std::isfinite(read)) return false;
  value = minus ? -read : read;
  return true;
}

// ---- What each option sets ------------------------------------------------

std::string set_directory(const std::string& value) {
  // An empty name (an unset variable in a crontab) must not run the
  // report in whatever directory the job started in.
  if (value.empty()) return "the argument of '--directory' is empty; give the BBS main directory";
  cmdline.directory = value;
  return "";
}

std::string set_output(const std::string& value) {
  // "-" is standard output, as in most tools; an empty name is no file (an
  // unset variable in a crontab) and must not send the screen elsewhere.
  if (value.empty())
    return "the argument of '--output' is empty; give a file, or - for standard output";
  cmdline.output = value == "-" ? "" : value;
  cmdline.output_given = true;
  return "";
}

std::string set_read_only(const std::string&) {
  cmdline.read_only = true;
  return "";
}

std::string set_user(const std::string& value) {
  if (value.empty()) return "the argument of '--user' is empty; give a user's name";
  cmdline.user = value;
  return "";
}

std::string set_timeout(const std::string& value) {
  uint32_t seconds = 0;
  bool valid = !value.empty() && value.size() <= 5;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) seconds = seconds * 10 + uint32_t(c - '0');
  }
  if (!valid || seconds < 1 || seconds > 86400) {
    return "invalid argument '" + shown(value) +
           "' for '--timeout': give whole seconds from 1 to 86400";
  }
  cmdline.timeout = seconds;
  return "";
}

std::string set_drive(const std::string& value) {
  if (value.size() < 3 || !is_drive_letter(value[0]) || value[1] != '=') {
    return "invalid argument '" + shown(value) +
           "' for '--drive': give a letter, '=' and a directory";
  }
  cmdline.drives.push_back({value[0], value.substr(2)});
  return "";
}

// The values of --encoding.
struct encoding_name {
  const char* name;
  os_encoding encoding;
};
const encoding_name encoding_names[] = {
    {"cp437", os_encoding_cp437}, {"utf8", os_encoding_utf8}, {"ascii", os_encoding_ascii}};

std::vector<option_value> encoding_values() {
  std::vector<option_value> values;
  for (const encoding_name& e : encoding_names) values.push_back({e.name, nullptr});
  return values;
}

// The values of --format: the names in the table of formats.
std::vector<option_value> format_values() {
  std::vector<option_value> values;
  for (const format_entry& f : format_table) {
    if (f.name != nullptr) values.push_back({f.name, f.help});  // the check has none
  }
  return values;
}

// A value not among `values`, as GNU's tools tell it.
std::string not_among(const std::string& value, const char* option,
                      const std::vector<option_value>& values) {
  std::string valid;
  for (const option_value& v : values)
    valid += std::string(valid.empty() ? " " : ", ") + "'" + v.name + "'";
  return "invalid argument '" + shown(value) + "' for '--" + option + "'; valid arguments are" +
         valid;
}

std::string set_encoding(const std::string& value) {
  for (const encoding_name& e : encoding_names) {
    if (value == e.name) {
      cmdline.encoding = e.encoding;
      return "";
    }
  }
  return not_among(value, "encoding", encoding_values());
}

std::string set_format(const std::string& value) {
  for (size_t i = 0; i < format_count; ++i) {
    if (format_table[i].name != nullptr && value == format_table[i].name) {
      cmdline.format = report_format(i);
      cmdline.format_given = true;
      return "";
    }
  }
  return not_among(value, "format", format_values());
}

std::string set_json(const std::string&) {
  cmdline.format = report_format::json;
  cmdline.format_given = true;
  return "";
}

std::string set_check(const std::string&) {
  cmdline.check = true;
  return "";
}

std::string set_verbose(const std::string&) {
  cmdline.verbose = true;
  return "";
}

std::string set_range(alert_range& range, const std::string& value, const char* option) {
  if (parse_range(value, range)) return "";
  return "invalid argument '" + shown(value) + "' for '--" + option +
         "': give N, N:, ~:N, N:M or @N:M";
}
std::string set_warning(const std::string& value) {
  return set_range(cmdline.warning, value, "warning");
}
std::string set_critical(const std::string& value) {
  return set_range(cmdline.critical, value, "critical");
}
std::string set_system_warning(const std::string& value) {
  return set_range(cmdline.system_warning, value, "system-warning");
}
std::string set_system_critical(const std::string& value) {
  return set_range(cmdline.system_critical, value, "system-critical");
}

// A label NAME=VALUE of --label. The names of the metrics' own labels,
// Prometheus's internal ones (__) and those of its histograms and
// summaries (le, quantile) are reserved: a collector refuses them.
std::string set_label(const std::string& text) {
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  bool valid = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_');
  }
  if (eq == std::string::npos || !valid) {
    return "invalid argument '" + shown(text) +
           "' for '--label': give NAME=VALUE, NAME of letters, digits and '_', not first a digit";
  }
  if (name.rfind("__", 0) == 0 || name == "system" || name == "name" || name == "le" ||
      name == "quantile") {
    return "invalid argument '" + shown(text) + "' for '--label': the label name '" + name +
           "' is reserved";
  }
  for (const constant_label& l : cmdline.labels) {
    if (l.name == name) return "the label '" + name + "' is given twice";
  }
  std::string value = text.substr(eq + 1);
  if (!is_utf8(value)) {
    return "invalid argument '" + shown(text) + "' for '--label': the value is not UTF-8";
  }
  cmdline.labels.push_back({name, value});
  return "";
}

std::string set_help(const std::string&) {
  cmdline.help = true;
  return "";
}

std::string set_version(const std::string&) {
  cmdline.version = true;
  return "";
}

}  // namespace

// In the order --help lists them. A check takes what says where and how to
// read, and its thresholds; --read-only it implies, and an encoding means
// nothing to its UTF-8 line.
const option_row option_table[] = {
    {"directory", 'C', "DIR", "run as if started in DIR, the BBS main directory", set_directory,
     nullptr, true},
    {"output", 'o', "FILE",
     "write the report to FILE as a redirect would, a regular file replaced only when the run "
     "succeeds; - is standard output; a relative FILE is in DIR of -C",
     set_output, nullptr, false},
    {"read-only", 0, nullptr, "open every file for reading only; never write CONFIG.DAT",
     set_read_only, nullptr, false},
    {"user", 0, "NAME",
     "read the BBS's files with the rights of user NAME (a run by root reads them as the BBS "
     "directory's owner)",
     set_user, nullptr, true},
    {"timeout", 't', "SECONDS",
     "end the run, status 1 (3 with --check), when it takes longer (1 to 86400; 10 with "
     "--check, 60 for a run by root)",
     set_timeout, nullptr, true},
    {"drive", 0, "X=DIR", "let paths on drive X: name files below DIR (repeatable)", set_drive,
     nullptr, true},
    {"encoding", 0, "ENC",
     "show bytes 80h-FFh as {} (the default is cp437 for files and pipes, and follows a "
     "terminal's locale)",
     set_encoding, encoding_values, false},
    {"format", 0, "FORMAT", "the report as FORMAT: {}", set_format, format_values, false},
    {"json", 0, nullptr, "the same as --format=json", set_json, nullptr, false},
    {"check", 0, nullptr,
     "check as a monitoring plugin: one line, and the status 0 (OK), 1 (WARNING), 2 (CRITICAL) "
     "or 3 (UNKNOWN); implies --read-only",
     set_check, nullptr, false},
    {"warning", 'w', "RANGE",
     "with --check, WARNING when the called systems' total of bytes waiting is outside RANGE, "
     "written as the monitoring plugins write one: N, N:, ~:N, N:M, or @N:M for inside",
     set_warning, nullptr, true, "--check"},
    {"critical", 'c', "RANGE", "with --check, CRITICAL when that total is outside RANGE",
     set_critical, nullptr, true, "--check"},
    {"system-warning", 0, "RANGE",
     "with --check, WARNING when the bytes waiting for the called system with the most are "
     "outside RANGE",
     set_system_warning, nullptr, true, "--check"},
    {"system-critical", 0, "RANGE",
     "with --check, CRITICAL when that system's bytes are outside RANGE", set_system_critical,
     nullptr, true, "--check"},
    {"verbose", 'v', nullptr,
     "with --check, name up to five more of the called systems with the most, after the one "
     "with the most",
     set_verbose, nullptr, true, "--check"},
    {"label", 0, "NAME=VALUE",
     "with --format=prometheus, put the label NAME=\"VALUE\" on every sample (repeatable)",
     set_label, nullptr, false, "--format=prometheus"},
    {"help", 'h', nullptr, "show this help and end", set_help, nullptr, true},
    {"version", 'V', nullptr, "show the version and end", set_version, nullptr, true},
};
const size_t option_count = std::size(option_table);

namespace {

// `help` with its "{}" replaced by the list of `values`: "a, b (note) or c".
std::string help_of(const option_row& o) {
  std::string text = o.help;
  size_t at = text.find("{}");
  if (at == std::string::npos || o.values == nullptr) return text;
  std::vector<option_value> values = o.values();
  std::string list;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) list += i + 1 == values.size() ? " or " : ", ";
    list += values[i].name;
    if (values[i].note != nullptr) list += std::string(" (") + values[i].note + ")";
  }
  return text.replace(at, 2, list);
}

// Appends `text` at column `column`, wrapped at words so that no line is
// longer than 79 columns; its further lines begin two columns further in.
void put_wrapped(std::string& out, size_t line_start, size_t column, std::string_view text) {
  constexpr size_t width = 79;
  size_t indent = column;
  while (!text.empty()) {
    out.append(out.size() - line_start < indent ? indent - (out.size() - line_start) : 0, ' ');
    size_t room = width - indent;
    size_t cut = text.size();
    if (cut > room) {
      cut = text.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out.append(text.substr(0, cut));
    out += '\n';
    line_start = out.size();
    text.remove_prefix(std::min(text.size(), cut + 1));
    indent = column + 2;
  }
}

}  // namespace

std::string usage_text() {
  constexpr size_t help_column = 25;
  std::string out = usage_head;
  for (const option_row& o : option_table) {
    size_t line_start = out.size();
    out += o.letter != 0 ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
    out += std::string("--") + o.name;
    if (o.argument != nullptr) out += std::string("=") + o.argument;
    // A name too long for its column puts the help on the next line.
    if (out.size() - line_start + 2 > help_column) {
      out += '\n';
      line_start = out.size();
    }
    put_wrapped(out, line_start, help_column, help_of(o));
  }
  return out + usage_tail;
}

namespace {

// The long option that `name` names or begins, an exact name first.
const option_row* find_long(std::string_view name, std::string& problem) {
  const option_row* found = nullptr;
  int matches = 0;
  std::string candidates;
  for (const option_row& o : option_table) {
    std::string_view full = o.name;
    if (full == name) return &o;
    if (full.substr(0, name.size()) == name) {
      candidates += std::string(" '--") + o.name + "'";
      found = &o;
      ++matches;
    }
  }
  if (matches == 0) problem = "unrecognized option '--" + shown(name) + "'";
  if (matches > 1) {
    problem = "option '--" + shown(name) + "' is ambiguous; possibilities:" + candidates;
  }
  return matches == 1 ? found : nullptr;
}

std::string parse_arguments(int argc, const char* const* argv);

// Whether the arguments ask for --check, or an abbreviation that names it
// alone, before "--".
bool asks_for_check(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 3 || arg.substr(0, 2) != "--") continue;
    std::string problem;
    const option_row* o = find_long(arg.substr(2, arg.find('=') - 2), problem);
    if (o != nullptr && std::string_view(o->name) == "check") return true;
  }
  return false;
}

// An upper bound alone, as "N", "0:N" and "~:N" are: alerts above N.
bool upper_bound_only(const alert_range& r) {
  return !r.text.empty() && !r.inside && !r.no_high && (r.no_low || r.low == 0);
}

// A warning that would come after the critical state: with both plain
// upper bounds, a warning bound above the critical one is a mistake, as
// the mail queue's check refuses it.
std::string inverted_pair(const alert_range& warning, const alert_range& critical,
                          const char* warning_option, const char* critical_option) {
  if (!upper_bound_only(warning) || !upper_bound_only(critical) || warning.high <= critical.high)
    return "";
  return std::string("'--") + warning_option + "' " + shown(warning.text) + " is greater than '--" +
         critical_option + "' " + shown(critical.text) +
         ": the warning comes before the critical state";
}

std::string inverted_bounds() {
  std::string problem = inverted_pair(cmdline.warning, cmdline.critical, "warning", "critical");
  if (problem.empty()) {
    problem = inverted_pair(cmdline.system_warning, cmdline.system_critical, "system-warning",
                            "system-critical");
  }
  return problem;
}

// What a check may not be given, and what only a check may be.
std::string check_conflicts() {
  if (cmdline.check) {
    if (cmdline.format_given) return "'--check' takes no '--format' or '--json'";
    if (cmdline.output_given) return "'--check' takes no '--output'";
    if (!cmdline.labels.empty()) return "'--check' takes no '--label'";
    return inverted_bounds();
  }
  if (cmdline.verbose) return "'--verbose' is given only with '--check'";
  if (!cmdline.warning.text.empty() || !cmdline.critical.text.empty()) {
    return "'--warning' and '--critical' are given only with '--check'";
  }
  if (!cmdline.system_warning.text.empty() || !cmdline.system_critical.text.empty()) {
    return "'--system-warning' and '--system-critical' are given only with '--check'";
  }
  // Only the metrics have labels: elsewhere one would be dropped unseen.
  if (!cmdline.labels.empty() && cmdline.format != report_format::prometheus) {
    return "'--label' is given only with '--format=prometheus'";
  }
  return "";
}

}  // namespace

bool parse_range(const std::string& text, alert_range& range) {
  alert_range r;
  r.text = text;
  std::string_view body = text;
  if (!body.empty() && body[0] == '@') {
    r.inside = true;
    body.remove_prefix(1);
  }
  size_t colon = body.find(':');
  std::string_view low = colon == std::string_view::npos ? "0" : body.substr(0, colon);
  std::string_view high = colon == std::string_view::npos ? body : body.substr(colon + 1);
  if (low == "~") {
    r.no_low = true;
  } else if (!parse_number(low, r.low)) {
    return false;
  }
  if (high.empty() && colon != std::string_view::npos) {
    r.no_high = true;
  } else if (!parse_number(high, r.high)) {
    return false;
  }
  if (!r.no_low && !r.no_high && r.low > r.high) return false;
  range = r;
  return true;
}

void tell_ignored_directories() {
  for (const std::string& word : cmdline.words) {
    if (word.empty() || word[0] == '-' || !os_directory_holds(word.c_str(), "CONFIG.DAT")) continue;
    std::string line(1, '\'');
    line += shown(word);
    line += cmdline.directory.empty() ? "' is not read: to report that BBS, give -C " + shown(word)
                                      : "' is not read: another BBS directory is given with -C";
    os_error_line(line);
  }
}

std::string parse_cmdline(int argc, const char* const* argv) {
  cmdline.check = asks_for_check(argc, argv);
  std::string problem = parse_arguments(argc, argv);
  if (problem.empty()) problem = check_conflicts();
  // A check only reads: it must never write CONFIG.DAT.
  if (cmdline.check) cmdline.read_only = true;
  return problem;
}

namespace {

std::string parse_arguments(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      cmdline.words.insert(cmdline.words.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg.empty() || arg[0] != '-') cmdline.words.emplace_back(arg);
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string problem;
    if (arg[1] == '-') {
      std::string_view body = arg.substr(2);
      size_t eq = body.find('=');
      const option_row* o = find_long(body.substr(0, eq), problem);
      if (o == nullptr) return problem;
      std::string value;
      if (o->argument == nullptr) {
        if (eq != std::string_view::npos) {
          return std::string("option '--") + o->name + "' doesn't allow an argument";
        }
      } else if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return std::string("option '--") + o->name + "' requires an argument";
      }
      problem = o->set(value);
      if (!problem.empty()) return problem;
      continue;
    }
    // Short options, bundled as -hV; an argument follows at once (-CDIR) or
    // as the next word.
    for (size_t k = 1; k < arg.size(); ++k) {
      const option_row* o = nullptr;
      for (const option_row& d : option_table) {
        if (d.letter != 0 && d.letter == arg[k]) o = &d;
      }
      if (o == nullptr) return "invalid option -- '" + shown(arg.substr(k, 1)) + "'";
      std::string value;
      if (o->argument != nullptr) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return std::string("option requires an argument -- '") + arg[k] + "'";
        }
        k = arg.size();
      }
      problem = o->set(value);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace
