#include "fuzz_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bbsgen.h"
#include "cmdline.h"
#include "fake_platform.h"
#include "netdata.h"
#include "report_check.h"
#include "tables.h"

namespace {

// Looks at padding bytes as well as fields, so a slot passes only if its whole storage was cleared
// beforehand.
bool all_zero(const net_call_out_rec& r) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  return std::all_of(bytes, bytes + sizeof r, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string check_call_out_input(const uint8_t* data, size_t size) {
  // An upper bound on the records, since an "@" inside a password counts too. The limit below also
  // keeps the count within int16_t.
  size_t ats = size_t(std::count(data, data + size, '@'));
  if (ats >= 32766) return "";  // the table could not be had: a fatal stop
  // Two spare slots follow the counted ones: text with two "@" gets four slots, and slots 2 and 3
  // must stay zero.
  std::vector<net_call_out_rec> table(ats + 2);
  std::memset(table.data(), 0, table.size() * sizeof table[0]);
  con = table.data();
  num_call_sys = static_cast<int16_t>(ats);
  std::vector<uint8_t> text(data, data + size);
  // The zero padding lies past the size handed to the parser, so its scan has bytes to look at
  // beyond the text's end.
  text.resize(size + call_out_padding, 0);
  parse_call_out_list(text.data(), static_cast<uint32_t>(size));
  con = nullptr;
  // Started records must be contiguous from slot 0. A gap ends this count early, and the record
  // after it then fails the zero check.
  size_t started = 0;
  while (started < ats && table[started].started) ++started;
  for (size_t i = started; i < table.size(); ++i) {
    if (!all_zero(table[i])) return "a slot after the records started was written";
  }
  for (size_t i = 0; i < started; ++i) {
    if (table[i].options & 0xFF00) return "an option bit above 0080h";
    if (std::memchr(table[i].password, 0, sizeof table[i].password) == nullptr) {
      return "a password without its terminator";
    }
  }
  if (std::memchr(data, '"', size) == nullptr && started != ats) {
    return "an \"@\" outside any password started no record";
  }
  return "";
}

namespace {

// A cursor over the fuzz bytes. Past the end, byte() gives 0 and bytes() gives what is left, so a
// truncated input still describes a whole directory, its remaining files absent.
struct input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string bytes(size_t n) {
    n = std::min(n, size - at);
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

}  // namespace

namespace {

// The words of a command line, separated by NUL bytes.
std::vector<std::string> words_of(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  return words;
}

// Sets `cmdline` from `words`, as the program's entry does, keeping only
// what the pass itself reads: where to run, whose rights and the drives are
// the entry's, and help or a wrong line ends before the pass. A wrong line
// leaves every option at its default.
void set_pass_cmdline(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"teq"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  reset_cmdline();
  if (!parse_cmdline(int(argv.size()), argv.data()).empty()) {
    reset_cmdline();
    return;
  }
  cmdline.help = cmdline.version = false;
  cmdline.directory.clear();
  cmdline.output.clear();
  cmdline.user.clear();
  cmdline.drives.clear();
}

// Whether `value` alerts against `range`, as the monitoring plugins have it:
// outside the range, or inside it with "@"; no range never alerts.
bool alerts(const alert_range& range, double value) {
  if (range.text.empty()) return false;
  bool above_low = range.no_low || value >= range.low;
  bool below_high = range.no_high || value <= range.high;
  return range.inside == (above_low && below_high);
}

int state_against(const alert_range& warning, const alert_range& critical, double value) {
  return alerts(critical, value) ? 2 : alerts(warning, value) ? 1 : 0;
}

// The number after `key` in `line` ("pending=" gives pending's bytes), or
// -1 where the line has none.
double number_after(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  at += key.size();
  size_t end = line.find_first_not_of("0123456789", at);
  if (end == at) return -1;
  return std::stod(line.substr(at, end - at));
}

// A check's one line and its status: the state the line names is the
// status; a line that names no unread file has the state its totals give
// against the ranges, the worse of the total's and the largest system's.
std::string check_check_run(int status, const std::string& out) {
  static const char* const states[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  if (status < 0 || status > 3) return "a check's status outside 0 to 3";
  if (out.empty() || out.find('\n') != out.size() - 1) return "a check's output is not one line";
  if (out.rfind(std::string("TEQ ") + states[status] + " - ", 0) != 0) {
    return "a check's line names another state than its status";
  }
  if (status == 3) return "";
  if (out.find(" - not read: ") != std::string::npos) return "an unread file without UNKNOWN";
  double pending = number_after(out, " | pending=");
  if (pending < 0) return "a check's line without the pending bytes";
  int expected = state_against(cmdline.warning, cmdline.critical, pending);
  bool system_ranges =
      !cmdline.system_warning.text.empty() || !cmdline.system_critical.text.empty();
  double largest = number_after(out, " largest=");
  if (system_ranges != (largest >= 0)) return "the largest system's datum where no range asks";
  int system = system_ranges && out.find(" - no data waiting") == std::string::npos
                   ? state_against(cmdline.system_warning, cmdline.system_critical, largest)
                   : 0;
  bool over = system != 0 && system >= expected;
  if (over != (out.find(" over its threshold |") != std::string::npos)) {
    return "the line says a system is over its threshold where it is not, or not where it is";
  }
  if (std::max(expected, system) != status) return "a check's state that the ranges do not give";
  return "";
}

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The length of the metric or label name at `at` of `line`; 0 when none.
size_t name_at(const std::string& line, size_t at) {
  if (at >= line.size() || !name_start(line[at])) return 0;
  size_t end = at;
  while (end < line.size() && name_char(line[end])) ++end;
  return end - at;
}

// One sample line of the family `family`: NAME{LABEL="VALUE",...} VALUE,
// its labels the constant ones first, each value closed and its escapes
// the exposition's three.
std::string check_sample(const std::string& line, const std::string& family) {
  size_t n = name_at(line, 0);
  if (n == 0 || line.compare(0, n, family) != 0 || (n < line.size() && name_char(line[n]))) {
    return "a sample outside its family: " + line;
  }
  size_t at = n;
  std::vector<std::string> labels;
  if (at < line.size() && line[at] == '{') {
    ++at;
    while (true) {
      size_t l = name_at(line, at);
      if (l == 0 || line.compare(at + l, 2, "=\"") != 0) return "a label's name: " + line;
      labels.push_back(line.substr(at, l));
      at += l + 2;
      while (at < line.size() && line[at] != '"') {
        if (line[at] == '\\') {
          if (at + 1 >= line.size() || std::strchr("\\\"n", line[at + 1]) == nullptr) {
            return "a label value's escape: " + line;
          }
          ++at;
        }
        ++at;
      }
      if (at >= line.size()) return "a label value not closed: " + line;
      ++at;
      if (at < line.size() && line[at] == ',') {
        ++at;
        continue;
      }
      if (at >= line.size() || line[at] != '}') return "labels not closed: " + line;
      ++at;
      break;
    }
  }
  if (labels.size() < cmdline.labels.size()) return "a sample without the constant labels";
  for (size_t i = 0; i < cmdline.labels.size(); ++i) {
    if (labels[i] != cmdline.labels[i].name) return "a sample whose labels begin otherwise";
  }
  if (line.compare(at, 1, " ") != 0) return "a sample without its value: " + line;
  std::string value = line.substr(at + 1);
  size_t digits = value.find_first_not_of("0123456789");
  if (digits == 0 || (digits != std::string::npos &&
                      (value[digits] != '.' || digits + 1 == value.size() ||
                       value.find_first_not_of("0123456789", digits + 1) != std::string::npos))) {
    return "a sample's value: " + line;
  }
  return "";
}

// Every line of the metrics is a family's HELP, then its TYPE, then its
// samples; the run's timestamp is the fake clock's, to the millisecond.
std::string check_metrics(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "metrics that do not end a line";
  std::string family, help_of;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0) {
      size_t n = name_at(line, 7);
      if (n == 0 || line.compare(7 + n, 1, " ") != 0 || line.size() == 8 + n) {
        return "a HELP line's form: " + line;
      }
      help_of = line.substr(7, n);
      family.clear();
    } else if (line.rfind("# TYPE ", 0) == 0) {
      if (line != "# TYPE " + help_of + " gauge") return "a TYPE line not after its HELP: " + line;
      family = help_of;
    } else if (family.empty()) {
      return "a sample before its family's TYPE: " + line;
    } else if (std::string problem = check_sample(line, family); !problem.empty()) {
      return problem;
    }
  }
  std::string stamp(1, ' ');
  stamp += std::to_string(int64_t(fake_time_now));
  stamp += ".250\n";
  if (out.size() < stamp.size() || out.compare(out.size() - stamp.size(), stamp.size(), stamp)) {
    return "the run's timestamp is not the clock's, to the millisecond";
  }
  return "";
}

// A run of the screen: a well-formed report, or a stop with one of the
// fatal stops' outputs and its line on standard error.
std::string check_screen_run(int status) {
  if (status == 0) return check_report(fake.out);
  if (status != 1) return "an exit status other than 0 and 1";
  if (fake.out.empty()) {
    return fake.err.find("not enough memory to load the network data\n") == std::string::npos
               ? "a silent stop"
               : "";
  }
  if (fake.err.find(fake.out.substr(0, fake.out.size() - 2) + ": ") == std::string::npos) {
    return "a stop without its line on standard error";
  }
  if (fake.out != "CONFIG.DAT NOT FOUND.\n" &&
      !(fake.out.size() >= 22 &&
        fake.out.compare(fake.out.size() - 22, 22, "STATUS.DAT NOT FOUND.\n") == 0)) {
    return "a stop with an unknown message";
  }
  return "";
}

// A run of the other formats: status 0 with its text, or a stop with
// nothing on standard output and its line on standard error; the check
// tells every stop as its UNKNOWN line.
std::string check_run(int status) {
  if (cmdline.check) {
    if (status == 3 && fake.out.rfind("TEQ UNKNOWN - ", 0) == 0 &&
        fake.out.find(" | ") == std::string::npos) {
      return fake.err.empty() ? "a check's stop without its line on standard error" : "";
    }
    return check_check_run(status, fake.out);
  }
  switch (cmdline.format) {
    case report_format::screen: return check_screen_run(status);
    case report_format::prometheus:
      if (status == 0) return check_metrics(fake.out);
      break;
    default:
      if (status == 0) {
        return fake.out.empty() || fake.out.back() != '\n' ? "a report that does not end a line"
                                                           : "";
      }
  }
  if (status != 1) return "an exit status other than 0 and 1";
  if (!fake.out.empty()) return "a stop that wrote to standard output";
  return fake.err.empty() ? "a silent stop" : "";
}

}  // namespace

std::string check_pass_input(const uint8_t* data, size_t size) {
  static const char* const names[] = {"CONFIG.DAT",     "D\\STATUS.DAT",  "D\\BBSDATA.IND",
                                      "D\\BBSDATA.NET", "D\\CALLOUT.NET", "D\\CONTACT.NET",
                                      "D\\DEAD.NET"};
  fake_reset();
  input in{data, size};
  uint8_t refuse = in.byte(), read_fault = in.byte();
  if (refuse < 0x40) fake.fail_alloc_at = refuse;
  if (read_fault < 0x40) fake.fail_read_at = read_fault;
  if (read_fault >= 0x40 && read_fault < 0x80) fake.short_read_at = read_fault - 0x40;
  for (const char* name : names) {
    uint8_t mode = in.byte() & 3;
    size_t length = in.byte();
    length |= size_t(in.byte()) << 8;
    std::string bytes = in.bytes(length);
    if (mode == 0) continue;
    if (name == names[0] && mode != 3) bytes = config_record("D\\");
    fake.files[name] = {bytes, mode != 2};
  }
  if (in.at < size) set_pass_cmdline(words_of(data + in.at, size - in.at));
  auto before = fake.files;
  int status = fake_run();
  std::string problem = check_run(status);
  // CONFIG.DAT gets back the bytes that were read, so no file changes.
  for (auto& [name, file] : before) {
    if (fake.files[name].data != file.data) problem += "; " + name + " changed";
  }
  fake_reset();
  return problem;
}

namespace {

struct parsed {
  std::string problem;
  cmdlinerec line;
};

// `argv` borrows the words' storage, and the result is copied out of the global before the second
// reset clears it.
parsed parse_words(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"teq"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  reset_cmdline();
  parsed result;
  result.problem = parse_cmdline(int(argv.size()), argv.data());
  result.line = cmdline;
  reset_cmdline();
  return result;
}

bool same(const alert_range& a, const alert_range& b) {
  return a.text == b.text && a.inside == b.inside && a.low == b.low && a.high == b.high &&
         a.no_low == b.no_low && a.no_high == b.no_high;
}

// Every field of the two command lines is the same.
bool same(const cmdlinerec& a, const cmdlinerec& b) {
  if (a.drives.size() != b.drives.size()) return false;
  for (size_t i = 0; i < a.drives.size(); ++i) {
    if (a.drives[i].letter != b.drives[i].letter || a.drives[i].dir != b.drives[i].dir)
      return false;
  }
  if (a.labels.size() != b.labels.size()) return false;
  for (size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].name != b.labels[i].name || a.labels[i].value != b.labels[i].value)
      return false;
  }
  return a.help == b.help && a.version == b.version && a.directory == b.directory &&
         a.output == b.output && a.read_only == b.read_only && a.user == b.user &&
         a.format == b.format && a.encoding == b.encoding && a.check == b.check &&
         same(a.warning, b.warning) && same(a.critical, b.critical) &&
         same(a.system_warning, b.system_warning) && same(a.system_critical, b.system_critical) &&
         a.timeout == b.timeout && a.format_given == b.format_given &&
         a.output_given == b.output_given && a.words == b.words;
}

// The help that --help prints for the options table: every option by its
// names, each line within 80 columns, no list of values left unfilled.
std::string check_help() {
  std::string help = usage_text();
  if (help.empty() || help.back() != '\n') return "a help that does not end a line";
  for (size_t i = 0; i < option_count; ++i) {
    const option_row& o = option_table[i];
    if (help.find(std::string("--") + o.name) == std::string::npos) {
      return std::string("the help leaves out --") + o.name;
    }
    if (o.letter != 0 && help.find(std::string("-") + o.letter + ",") == std::string::npos) {
      return std::string("the help leaves out -") + o.letter;
    }
  }
  if (help.find("{}") != std::string::npos) return "a list of values left out of the help";
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end - start > 79) return "a help line wider than 79 columns";
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string check_cmdline_input(const uint8_t* data, size_t size) {
  std::vector<std::string> words = words_of(data, size);
  parsed first = parse_words(words), second = parse_words(words);
  if (first.problem != second.problem || !same(first.line, second.line)) {
    return "the same command line parsed two ways";
  }
  if (!first.problem.empty()) {
    return first.problem.find('\n') == std::string::npos ? "" : "a problem of more than one line";
  }
  for (const drive_map& d : first.line.drives) {
    bool letter = (d.letter >= 'A' && d.letter <= 'Z') || (d.letter >= 'a' && d.letter <= 'z');
    if (!letter || d.dir.empty()) return "a drive mapping without a letter or a directory";
  }
  return first.line.help ? check_help() : "";
}
