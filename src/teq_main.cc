// TEQ: how much network data waits to go out, and to which of the systems
// this BBS calls. Started in the BBS's main directory.
#include "cmdline.h"
#include "platform/platform.h"
#include "startup.h"
#include "support.h"
#include "tables.h"

namespace {

// The screen goes out as the DOS program wrote it; the list is text for
// people, in the locale's encoding unless --encoding says otherwise; JSON
// and the metrics are UTF-8 already.
os_console_setup console_for(report_format format) {
  os_console_setup setup{.encoding = cmdline.encoding,
                         .output_file = cmdline.output.empty() ? nullptr : cmdline.output.c_str()};
  switch (format) {
    case report_format::screen: break;
    case report_format::list:
      if (cmdline.encoding == os_encoding_auto) setup.encoding = os_encoding_locale;
      setup.plain = true;
      setup.native_line_ends = true;
      setup.control_glyphs = true;
      break;
    case report_format::json:
    case report_format::prometheus:
      setup.encoding = os_encoding_unicode;
      setup.plain = true;
      break;
  }
  return setup;
}

}  // namespace

int main(int argc, char** argv) {
  os_start();
  std::string problem = parse_cmdline(argc, argv);
  // A check writes its line (UTF-8, as JSON) to standard output whatever
  // stops it, even a wrong -o, so its console is set up first.
  if (cmdline.check) os_set_console({.encoding = os_encoding_unicode, .plain = true});
  if (!problem.empty()) {
    os_error_line(problem + " (try 'teq --help')");
    if (cmdline.check) print_check_unknown(problem);
    os_exit(cmdline.check ? check_unknown : 2);
  }
  if (cmdline.help || cmdline.version) {
    if (!cmdline.check) os_set_console({.plain = true});
    print_text(cmdline.help ? usage_text : version_text);
    os_exit(0);
  }
  if (!cmdline.user.empty()) {
    std::string refused = os_read_as(cmdline.user.c_str());
    if (!refused.empty()) {
      os_error_line(refused + " (try 'teq --help')");
      os_exit(2);
    }
  }
  if (!cmdline.directory.empty() && !os_change_directory(cmdline.directory.c_str())) {
    std::string why =
        cmdline.directory + ": cannot be made the current directory: " + os_error_text();
    os_error_line(why);
    fatal_stop_for(why);
  }
  for (const drive_map& d : cmdline.drives) os_map_drive(d.letter, d.dir.c_str());
  if (!cmdline.check && !os_set_console(console_for(cmdline.format))) {
    os_exit(1);
  }
  os_exit(main_pass());
}
