// The table of the report's formats: each --format value, and the check
// mode of --check, with its console, its writer and what a stop does. A
// new format is a row of the table and a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The values of --format, in the table's order.
enum class report_format : uint8_t { screen, list, json, prometheus, check };

struct report_data;
struct text_sink;

struct format_entry {
  // The value of --format that names it; null for the check, which only
  // --check reaches; and what --help says of it, or null.
  const char* name;
  const char* help;
  // Sets up the console for it: `setup` holds the encoding and the screen
  // file that the command line gives.
  void (*console)(os_console_setup& setup);
  // Its console is set up before the command line is judged, so that even
  // a wrong one gets its line.
  bool console_first;
  // The screen streams its rows while it walks them; every other format
  // renders the report's data, gathered once, into text, and returns the
  // run's status.
  void (*stream)();
  int (*render)(const report_data& data, text_sink& out);
  // What a stop writes on standard output: `screen_message` ("CONFIG.DAT
  // NOT FOUND") for the screen, the stop's whole reason `why` for the
  // check; null when it writes nothing there.
  void (*stop_line)(const std::string& screen_message, const std::string& why);
  // The exit status of a fatal stop and of a wrong command line.
  int stop_status, usage_status;
  // Whether the run writes CONFIG.DAT back as it read it: the DOS
  // screen's run does; a monitoring run leaves the file alone.
  bool writes_config;
};

// Every format, indexed by report_format (the entry of a run is
// run_format(), cmdline.h).
constexpr size_t format_count = 5;
static_assert(format_count == size_t(report_format::check) + 1,
              "format_table has one row for each report_format, the check last");
extern const format_entry format_table[format_count];

// ---- The writers (one file each) -----------------------------------------

// The screen (screen.cc): the banner, an empty line, then the boxed table
// of print_pending_list; and the stop's "... NOT FOUND." on standard output
// when no -o takes the screen.
void stream_screen();
void screen_stop_line(const std::string& screen_message, const std::string& why);

// The plain list (list.cc): a header line, then one line per row in the
// report's order, duplicates included: the system number, the bytes waiting
// and the system's name; then DEAD.NET's length when the report has a DEAD
// line, the called systems' sum, the systems with data waiting that are not
// called, and a last line naming each file that was not read. The numbers
// are right-aligned in columns as wide as the widest of them. No escape
// sequence and no screen clearing; each line ends in LF. Names keep their
// code page 437 bytes, for the console's encoding to show; a line end in a
// name stands as "?".
int render_list(const report_data& data, text_sink& out);

// JSON (json.cc), one object and a line feed:
// {"systems": [{"system": 3, "bytes": 12345, "name": "Night Owl",
//   "numcontacts": 57, "numfails": 0, "firstcontact": 0, "lastcontact": 0,
//   "lastcontactsent": 0, "lasttry": 0, "bytes_received": 288310,
//   "bytes_sent": 301177}, ...],
//  "dead_bytes": 2048, "pending_bytes": 12345,
//  "uncalled": [{"system": 7, "bytes": 800, "name": null}, ...],
//  "complete": false,
//  "unread": [{"file": "/bbs/DATA/CONTACT.NET", "reason": "..."}]}.
// `systems` holds the report's rows in their order, each with its system's
// name (null when none) and its contact record's stored fields as they are;
// `dead_bytes` is DEAD.NET's length or null when the report has no DEAD
// line, `pending_bytes` is the sum of the rows, `uncalled` the sums of the
// systems not called, and `complete` is false when a data file exists but
// could not be read; `unread` lists those files.
int render_json(const report_data& data, text_sink& out);

// The metrics (metrics.cc), in the text format that monitoring collectors
// read: teq_pending_bytes and teq_failed_calls per called system,
// teq_system_info with the names, teq_uncalled_pending_bytes,
// teq_pending_systems, teq_dead_bytes, teq_unread_files and
// teq_last_run_timestamp_seconds, each family with its HELP and TYPE lines;
// --label's labels on every sample.
int render_metrics(const report_data& data, text_sink& out);

// The check (check.cc): one line for a monitoring engine, the state, a
// summary and the performance data; returns check_ok, check_warning,
// check_critical, or check_unknown when a data file could not be read. A
// stop writes "TEQ UNKNOWN - " and its reason.
int render_check(const report_data& data, text_sink& out);
void check_stop_line(const std::string& screen_message, const std::string& why);
// What a check's stop line begins with.
extern const char check_unknown_prefix[];
