#include "cmdline.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/one_line.h"
#include "text.h"

const char usage_text[] =
    "Usage: teq [OPTION]...\n"
    "Show how much network data waits to go out from a BBS, and to which of the\n"
    "systems it calls. Run in the BBS's main directory, the one holding CONFIG.DAT.\n"
    "Without options the output is the DOS program's, byte for byte.\n"
    "\n"
    "  -C, --directory=DIR    run as if started in DIR, the BBS main directory\n"
    "  -o, --output=FILE      write the report to FILE as a redirect would, a regular\n"
    "                           file replaced only when the run succeeds; - is\n"
    "                           standard output; a relative FILE is in DIR of -C\n"
    "      --read-only        open every file for reading only; never write CONFIG.DAT\n"
    "      --user=NAME        read the BBS's files with the rights of user NAME (a run\n"
    "                           by root reads them as the BBS directory's owner)\n"
    "  -t, --timeout=SECONDS  end the run, status 1, when it takes longer (1 to 86400;\n"
    "                           10 with --check, 60 for a run by root)\n"
    "      --drive=X=DIR      let paths on drive X: name files below DIR (repeatable)\n"
    "      --encoding=ENC     show bytes 80h-FFh as cp437, utf8 or ascii (the default\n"
    "                           is cp437 for files and pipes, and follows a terminal's\n"
    "                           locale)\n"
    "      --format=FORMAT    the report as FORMAT: screen (the default), list (a plain\n"
    "                           table), json or prometheus (metrics for a textfile\n"
    "                           collector)\n"
    "      --json             the same as --format=json\n"
    "  -h, --help             show this help and end\n"
    "  -V, --version          show the version and end\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when the run stopped or the\n"
    "report could not be written, 2 for a wrong command line; with --check, the\n"
    "check's state, and 3 for a wrong command line or a run that stopped.\n";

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

enum class takes { nothing, argument };

struct option_def {
  const char* name;
  char short_name;  // 0: none
  takes what;
};

const option_def options[] = {
    {"directory", 'C', takes::argument}, {"output", 'o', takes::argument},
    {"read-only", 0, takes::nothing},    {"drive", 0, takes::argument},
    {"encoding", 0, takes::argument},    {"format", 0, takes::argument},
    {"json", 0, takes::nothing},         {"help", 'h', takes::nothing},
    {"version", 'V', takes::nothing},    {"user", 0, takes::argument},
    {"check", 0, takes::nothing},        {"warning", 'w', takes::argument},
    {"critical", 'c', takes::argument},  {"label", 0, takes::argument},
    {"timeout", 't', takes::argument},
};

// Text from the command line as a message shows it: a control byte would
// break the message's one line, so it stands as a \xHH escape.
std::string shown(std::string_view text) { return one_line(text, true); }

// A decimal number as the monitoring plugins write one: a sign, digits and
// a fraction, nothing else.
bool parse_number(std::string_view text, double& value) {
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t digits = 0;
  bool point = false;
  double whole = 0, scale = 1;
  for (size_t k = at; k < text.size(); ++k) {
    if (text[k] == '.' && !point) {
      point = true;
    } else if (text[k] >= '0' && text[k] <= '9') {
      ++digits;
      whole = whole * 10 + (text[k] - '0');
      if (point) scale *= 10;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  value = (text[0] == '-' ? -whole : whole) / scale;
  return true;
}

// A label NAME=VALUE of --label. Returns "" or the problem.
std::string add_label(const std::string& text) {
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
  if (name.rfind("__", 0) == 0 || name == "system" || name == "name") {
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

// Applies one option. Returns "" or the problem.
std::string apply(const option_def& o, const std::string& value) {
  std::string_view name = o.name;
  if (name == "directory") {
    // An empty name (an unset variable in a crontab) must not run the
    // report in whatever directory the job started in.
    if (value.empty()) return "the argument of '--directory' is empty; give the BBS main directory";
    cmdline.directory = value;
  }
  if (name == "output") {
    // "-" is standard output, as in most tools; an empty name is no file
    // (an unset variable in a crontab) and must not send the screen
    // elsewhere.
    if (value.empty())
      return "the argument of '--output' is empty; give a file, or - for standard output";
    cmdline.output = value == "-" ? "" : value;
    cmdline.output_given = true;
  }
  if (name == "read-only") cmdline.read_only = true;
  if (name == "user") {
    if (value.empty()) return "the argument of '--user' is empty; give a user's name";
    cmdline.user = value;
  }
  if (name == "json") {
    cmdline.format = report_format::json;
    cmdline.format_given = true;
  }
  if (name == "warning" || name == "critical") {
    alert_range& range = name == "warning" ? cmdline.warning : cmdline.critical;
    if (!parse_range(value, range)) {
      return "invalid argument '" + shown(value) + "' for '--" + o.name +
             "': give N, N:, ~:N, N:M or @N:M";
    }
  }
  if (name == "label") return add_label(value);
  if (name == "timeout") {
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
  }
  if (name == "help") cmdline.help = true;
  if (name == "check") cmdline.check = true;
  if (name == "version") cmdline.version = true;
  if (name == "drive") {
    if (value.size() < 3 || !is_drive_letter(value[0]) || value[1] != '=') {
      return "invalid argument '" + shown(value) +
             "' for '--drive': give a letter, '=' and a directory";
    }
    cmdline.drives.push_back({value[0], value.substr(2)});
  }
  if (name == "format") {
    std::string valid;
    for (size_t i = 0; i < format_count; ++i) {
      const char* text = format_table[i].name;
      if (text == nullptr) continue;  // only --check reaches it
      if (value == text) {
        cmdline.format = report_format(i);
        cmdline.format_given = true;
        return "";
      }
      valid += std::string(valid.empty() ? " " : ", ") + "'" + text + "'";
    }
    return "invalid argument '" + shown(value) + "' for '--format'; valid arguments are" + valid;
  }
  if (name == "encoding") {
    if (value == "cp437") {
      cmdline.encoding = os_encoding_cp437;
    } else if (value == "utf8") {
      cmdline.encoding = os_encoding_utf8;
    } else if (value == "ascii") {
      cmdline.encoding = os_encoding_ascii;
    } else {
      return "invalid argument '" + shown(value) +
             "' for '--encoding'; valid arguments are 'cp437', 'utf8', 'ascii'";
    }
  }
  return "";
}

// The long option that `name` names or begins, an exact name first.
const option_def* find_long(std::string_view name, std::string& problem) {
  const option_def* found = nullptr;
  int matches = 0;
  std::string candidates;
  for (const option_def& o : options) {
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
    const option_def* o = find_long(arg.substr(2, arg.find('=') - 2), problem);
    if (o != nullptr && std::string_view(o->name) == "check") return true;
  }
  return false;
}

// What a check may not be given, and what only a check may be.
std::string check_conflicts() {
  if (cmdline.check) {
    if (cmdline.format_given) return "'--check' takes no '--format' or '--json'";
    if (cmdline.output_given) return "'--check' takes no '--output'";
    if (!cmdline.labels.empty()) return "'--check' takes no '--label'";
    return "";
  }
  if (!cmdline.warning.text.empty() || !cmdline.critical.text.empty()) {
    return "'--warning' and '--critical' are given only with '--check'";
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
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string problem;
    if (arg[1] == '-') {
      std::string_view body = arg.substr(2);
      size_t eq = body.find('=');
      const option_def* o = find_long(body.substr(0, eq), problem);
      if (o == nullptr) return problem;
      std::string value;
      if (o->what == takes::nothing) {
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
      problem = apply(*o, value);
      if (!problem.empty()) return problem;
      continue;
    }
    // Short options, bundled as -hV; an argument follows at once (-CDIR) or
    // as the next word.
    for (size_t k = 1; k < arg.size(); ++k) {
      const option_def* o = nullptr;
      for (const option_def& d : options) {
        if (d.short_name != 0 && d.short_name == arg[k]) o = &d;
      }
      if (o == nullptr) return "invalid option -- '" + shown(arg.substr(k, 1)) + "'";
      std::string value;
      if (o->what == takes::argument) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return std::string("option requires an argument -- '") + arg[k] + "'";
        }
        k = arg.size();
      }
      problem = apply(*o, value);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace
