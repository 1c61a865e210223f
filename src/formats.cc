#include "formats.h"

#include "tables.h"

namespace {

// The screen goes out as the DOS program wrote it.
void screen_console(os_console_setup&) {}

// The list is text for people, in the locale's encoding unless --encoding
// says otherwise, with this system's line ends; a name's control bytes show
// as their glyphs.
void list_console(os_console_setup& setup) {
  if (setup.encoding == os_encoding_auto) setup.encoding = os_encoding_locale;
  setup.plain = true;
  setup.native_line_ends = true;
  setup.control_glyphs = true;
}

// JSON and the metrics are UTF-8 already.
void unicode_console(os_console_setup& setup) {
  setup.encoding = os_encoding_unicode;
  setup.plain = true;
}

// The check's one line is UTF-8, as JSON, and always goes to standard
// output, whatever -o says (which a check refuses).
void check_console(os_console_setup& setup) {
  setup = {.encoding = os_encoding_unicode, .plain = true};
}

}  // namespace

// The exit statuses: `noklevel` for a fatal stop and 2 for a wrong command
// line; a check's every stop is UNKNOWN, as the monitoring plugins have it.
const format_entry format_table[format_count] = {
    {"screen", "the default", screen_console, false, stream_screen, nullptr, screen_stop_line,
     noklevel, 2, true},
    {"list", "a plain table", list_console, false, nullptr, render_list, nullptr, noklevel, 2,
     false},
    {"json", nullptr, unicode_console, false, nullptr, render_json, nullptr, noklevel, 2, false},
    {"prometheus", "metrics for a textfile collector", unicode_console, false, nullptr,
     render_metrics, nullptr, noklevel, 2, false},
    {nullptr, nullptr, check_console, true, nullptr, render_check, check_stop_line, check_unknown,
     check_unknown, false},
};
