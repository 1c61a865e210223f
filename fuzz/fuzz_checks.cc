/*
 * Runs the call-out parser, the whole pass and the command-line parser on arbitrary bytes and
 * checks what each leaves behind, giving an empty string or a short problem text. The code under
 * test works through globals (`con` and `num_call_sys`, `fake`, `cmdline`), so each check sets
 * them up before its call and reads the results from there or from its own table. The checks
 * therefore cannot overlap in one process.
 */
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

std::string check_pass_input(const uint8_t* data, size_t size) {
  static const char* const names[] = {"CONFIG.DAT",     "D\\STATUS.DAT",  "D\\BBSDATA.IND",
                                      "D\\BBSDATA.NET", "D\\CALLOUT.NET", "D\\CONTACT.NET",
                                      "D\\DEAD.NET"};
  fake_reset();
  input in{data, size};
  uint8_t refuse = in.byte(), read_fault = in.byte();
  if (refuse < 0x40) fake.fail_alloc_at = refuse;
  if (read_fault < 0x40) fake.fail_read_at = read_fault;
  // For example, 45h cuts short read 5, and 80h or more leaves the reads alone.
  if (read_fault >= 0x40 && read_fault < 0x80) fake.short_read_at = read_fault - 0x40;
  for (const char* name : names) {
    uint8_t mode = in.byte() & 3;
    size_t length = in.byte();
    length |= size_t(in.byte()) << 8;
    std::string bytes = in.bytes(length);
    // Skipped only after its length and bytes are consumed, so the files after it keep their place
    // in the input.
    if (mode == 0) continue;
    // A valid record whose data directory matches the "D\" in the other names, so the pass gets to
    // those files. Mode 3 keeps the raw bytes.
    if (name == names[0] && mode != 3) bytes = config_record("D\\");
    fake.files[name] = {bytes, mode != 2};
  }
  auto before = fake.files;
  int status = fake_run();
  std::string problem;
  if (status == 0) {
    problem = check_report(fake.out);
  } else if (status != 1) {
    problem = "an exit status other than 0 and 1";
  } else if (fake.out.empty()) {
    if (fake.err.find("not enough memory to load the network data\n") == std::string::npos) {
      problem = "a silent stop";
    }
  } else if (fake.err.find(fake.out.substr(0, fake.out.size() - 2) + ": ") == std::string::npos) {
    // Dropping the final ".\n" turns "CONFIG.DAT NOT FOUND.\n" into the "CONFIG.DAT NOT FOUND: "
    // looked for on standard error.
    problem = "a stop without its line on standard error";
  } else if (fake.out != "CONFIG.DAT NOT FOUND.\n" &&
             !(fake.out.size() >= 22 &&
               fake.out.compare(fake.out.size() - 22, 22, "STATUS.DAT NOT FOUND.\n") == 0)) {
    problem = "a stop with an unknown message";
  }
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

// Compares field by field, so an option added to cmdlinerec must be added here or a difference in
// it goes unnoticed.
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
         a.output == b.output && a.read_only == b.read_only && a.format == b.format &&
         a.encoding == b.encoding && a.check == b.check && a.warning.text == b.warning.text &&
         a.critical.text == b.critical.text && a.system_warning.text == b.system_warning.text &&
         a.system_critical.text == b.system_critical.text && a.words == b.words;
}

}  // namespace

std::string check_cmdline_input(const uint8_t* data, size_t size) {
  // Starting with one empty word makes n NUL bytes give n + 1 arguments: "a", NUL, NUL, "b" is
  // "a", "" and "b".
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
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
  return "";
}
