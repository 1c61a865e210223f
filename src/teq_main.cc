// TEQ: how much network data waits to go out, and to which of the systems
// this BBS calls. Started in the BBS's main directory.
#include "cmdline.h"
#include "formats.h"
#include "platform/platform.h"
#include "startup.h"
#include "support.h"

namespace {

// The console of the run's format, with the encoding and the screen file
// that the command line gives.
os_console_setup console_of(const format_entry& format) {
  os_console_setup setup{.encoding = cmdline.encoding,
                         .output_file = cmdline.output.empty() ? nullptr : cmdline.output.c_str()};
  format.console(setup);
  return setup;
}

// A wrong command line: one line on standard error, the format's stop on
// standard output, and its status.
[[noreturn]] void wrong_command_line(const std::string& problem) {
  const format_entry& format = run_format();
  os_error_line(problem + " (try 'teq --help')");
  if (format.stop_line != nullptr) format.stop_line("", problem);
  os_exit(format.usage_status);
}

}  // namespace

int main(int argc, char** argv) {
  os_start();
  std::string problem = parse_cmdline(argc, argv);
  const format_entry& format = run_format();
  // A check writes its line to standard output whatever stops it, even a
  // wrong -o, so its console is set up first.
  if (format.console_first) os_set_console(console_of(format));
  if (!problem.empty()) wrong_command_line(problem);
  if (cmdline.help || cmdline.version) {
    if (!format.console_first) os_set_console({.plain = true});
    print_text(cmdline.help ? usage_text() : version_text);
    os_exit(0);
  }
  // From here the run may stall on what it reads or writes (a FIFO, a
  // stopped reader): it ends by itself within its deadline.
  os_set_self_stop(cmdline.check ? check_unknown_prefix : "", format.stop_status);
  os_set_deadline(run_timeout());
  // Before -C: a word is a path from where the run started.
  tell_ignored_directories();
  if (!cmdline.user.empty()) {
    std::string refused = os_read_as(cmdline.user.c_str());
    if (!refused.empty()) wrong_command_line(refused);
  }
  if (!cmdline.directory.empty() && !os_change_directory(cmdline.directory.c_str())) {
    std::string why =
        cmdline.directory + ": cannot be made the current directory: " + os_error_text();
    os_error_line(why);
    fatal_stop_for(why);
  }
  for (const drive_map& d : cmdline.drives) os_map_drive(d.letter, d.dir.c_str());
  if (!format.console_first && !os_set_console(console_of(format))) os_exit(1);
  os_begin_reading();
  os_exit(main_pass());
}
