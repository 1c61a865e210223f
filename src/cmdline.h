// The command line. A run without options is the DOS program's; the options
// add what a user of today's tools expects, in GNU style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats.h"
#include "platform/platform.h"

// How the command line asks this run to go. A run without options leaves
// it as the program starts, and is the DOS program's run.
struct drive_map {
  char letter;
  std::string dir;
};
// A threshold of --check, as the monitoring plugins write one: "N" alerts
// above N (and below 0), "N:" below N, "~:N" above N, "N:M" outside N to M,
// and a leading "@" inside N to M, the ends included.
struct alert_range {
  std::string text;  // as given; "" when none was
  bool inside = false;
  double low = 0, high = 0;
  bool no_low = false, no_high = false;  // "~" and an end left open
};
// A constant label of --label, put on every metrics sample.
struct constant_label {
  std::string name, value;
};
struct cmdlinerec {
  bool help = false, version = false;
  std::string directory;   // -C: the BBS main directory to run in
  std::string output;      // -o: the screen file to write in place of standard output
  bool read_only = false;  // open everything for reading only; never write CONFIG.DAT
  std::string user;        // --user: whose rights read the BBS's files
  report_format format = report_format::screen;  // --format, --json
  os_encoding encoding = os_encoding_auto;       // --encoding
  std::vector<drive_map> drives;                 // --drive, in the order given
  bool check = false;                            // --check: one plugin line and its status
  bool verbose = false;                          // -v: the check names more systems
  alert_range warning, critical;                 // -w, -c
  alert_range system_warning, system_critical;   // --system-warning, --system-critical
  std::vector<constant_label> labels;            // --label, in the order given
  uint32_t timeout = 0;                          // -t: seconds the run may take; 0: not given
  bool format_given = false, output_given = false;
  // The arguments that are no option (a node number, a drop-file path that
  // a BBS passes, a directory meant for -C), in the order given.
  std::vector<std::string> words;
};
// The command line of this run. It lives here, beside its parser, and not
// with the program-wide tables: it is how this run was asked to go, not the
// host's state that the tables hold, and the tables include nothing of the
// modules above them.
extern cmdlinerec cmdline;

// Sets `cmdline` as the program starts: every option at its default.
void reset_cmdline();

// The format of this run: --check's entry, else the one --format names.
const format_entry& run_format();

// Reads a RANGE of --warning or --critical into `range`. False when the text
// is none of the forms.
bool parse_range(const std::string& text, alert_range& range);

// Reads the arguments into `cmdline`. Arguments that do not begin with "-"
// (a node number or a drop-file path that a BBS passes) are ignored but
// kept in `cmdline.words`, as is everything after "--". Long options may be shortened while they
// stay unambiguous. Returns "" or the problem, for one line on standard error. `cmdline.check` is
// set first, from the whole command line, so that a check's wrong command line is told as a
// check's.
std::string parse_cmdline(int argc, const char* const* argv);

// The seconds the run may take: -t, else 10 for a check (well below the
// engines' own limit), else 60 for a run by root (so that a stalled run
// cannot pile up under cron or hold a unit), else none (0).
uint32_t run_timeout();

// Tells, one line on standard error each, of the ignored words that name
// a BBS directory (one holding CONFIG.DAT): that it is not read, and how
// to report it (with -C), or that -C gives another. Nothing else changes:
// the run goes on in its own directory, or in the one of -C.
void tell_ignored_directories();

// A value an option's argument may take, and the words --help gives it
// (null: none).
struct option_value {
  const char* name;
  const char* note;
};

// One row of the options table, the one place an option is defined: the
// parser, --help, and the tests of the manual page and the completion all
// read it.
struct option_row {
  const char* name;      // the long name, without "--"
  char letter;           // the short one; 0: none
  const char* argument;  // the argument's name in --help; null: it takes none
  // What --help says of it; "{}" stands for the list of `values`.
  const char* help;
  // Sets what the option sets from its argument ("" when it takes none).
  // Returns "" or the problem, for one line on standard error.
  std::string (*set)(const std::string& argument);
  // The values its argument may take, when they are few; null when any.
  std::vector<option_value> (*values)();
  // Whether a check takes it, so that a completion after --check offers it.
  bool with_check;
  // What the command line must hold for it to be given ("--check",
  // "--format=prometheus"), so that a completion offers it only then; null:
  // nothing.
  const char* needs = nullptr;
};
extern const option_row option_table[];
extern const size_t option_count;

// What --help and --version print: --help from the options table.
std::string usage_text();
extern const char version_text[];
