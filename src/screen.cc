#include "screen.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cmdline.h"
#include "formats.h"
#include "platform/platform.h"
#include "report.h"
#include "support.h"
#include "text.h"

// Colours (bold shows as the bright colour on a PC console, 40 is a black
// background) and the code page 437 box-drawing bytes.
#define YELLOW "\x1b[1;33;40m"
#define CYAN "\x1b[1;36;40m"
#define BLUE "\x1b[1;34;40m"
#define RED "\x1b[1;31;40m"
#define WHITE "\x1b[1;37;40m"
#define TOP_LEFT "\xC9"
#define HORIZONTAL "\xCD"
#define TOP_RIGHT "\xBB"
#define VERTICAL "\xBA"
#define LEFT_TEE "\xCC"
#define TOP_TEE "\xCB"
#define RIGHT_TEE "\xB9"
#define CROSS "\xCE"
#define BOTTOM_LEFT "\xC8"
#define BOTTOM_TEE "\xCA"
#define BOTTOM_RIGHT "\xBC"

// The texts are laid out as they stand on the screen.
// clang-format off
#define INDENT "          "
#define H10 HORIZONTAL HORIZONTAL HORIZONTAL HORIZONTAL HORIZONTAL \
            HORIZONTAL HORIZONTAL HORIZONTAL HORIZONTAL HORIZONTAL
#define H11 H10 HORIZONTAL
#define H22 H11 H11

namespace {

// Erase the display, bright white on black, the name and version (E1h is
// code page 437's "ß").
constexpr std::string_view banner = "\x1b[2J\x1b[1;37;40mTEQ v.20\xE1 - network data queue\r\n";

constexpr char header[] =
    "\r\n"
    INDENT YELLOW TOP_LEFT H22 TOP_RIGHT "\r\n"
    INDENT YELLOW VERTICAL CYAN "Network data pending: " YELLOW VERTICAL "\r\n"
    INDENT YELLOW LEFT_TEE H10 TOP_TEE H11 RIGHT_TEE "\r\n"
    INDENT YELLOW VERTICAL BLUE "  System  " YELLOW VERTICAL BLUE "   Bytes   " YELLOW VERTICAL "\r\n"
    INDENT YELLOW LEFT_TEE H10 CROSS H11 RIGHT_TEE "\r\n";

constexpr char footer[] =
    INDENT YELLOW BOTTOM_LEFT H10 BOTTOM_TEE H11 BOTTOM_RIGHT "\r\n"
    WHITE "\r\n";
// clang-format on

// `value` in decimal at `to`, in at least |`width`| characters:
// right-justified, or left-justified for a negative width, as "%7ld" and
// "%-5d" pad; a longer number is written whole. Returns the end; nothing is
// written past it.
template <int width, typename Unsigned>
char* put_number(char* to, Unsigned value) {
  constexpr size_t room = size_t(width < 0 ? -width : width);
  size_t n = digit_count(value);
  if (n >= room) {
    put_digits(to + n, value);
    return to + n;
  }
  std::memset(to, ' ', room);
  put_digits(width < 0 ? to + n : to + room, value);
  return to + room;
}

// Copies a literal, without its NUL, to `to`. Returns the end.
template <size_t n>
char* put_text(char* to, const char (&text)[n]) {
  std::memcpy(to, text, n - 1);
  return to + n - 1;
}

}  // namespace

// Flattened: the rows' appends stay inline, as the loop's speed needs.
[[gnu::flatten]] void print_pending_list() {
  print_text(header);
  bool any = false;
  // The rows go out in pieces of about 16 KB: few writes, and little
  // memory however many rows there are. Their line ends hold the CR that
  // the console's text stream adds, so that it passes them as they are.
  // Each row is its template with the numbers written into the blanks of
  // "%-5d" and "%7ld" (as the host wrote them, of the unsigned fields); a
  // number of bytes with more than seven digits widens its row.
  // clang-format off
#define ROW_LEFT INDENT YELLOW VERTICAL RED "  "
#define ROW_MIDDLE "   " YELLOW VERTICAL "   " RED
#define ROW_RIGHT " " YELLOW VERTICAL "\r\r\n"
  // clang-format on
  static constexpr char row[] = ROW_LEFT "     " ROW_MIDDLE "       " ROW_RIGHT;
  constexpr size_t left = sizeof ROW_LEFT - 1, middle = sizeof ROW_MIDDLE - 1;
  constexpr size_t piece = 16 * 1024;
  char out[piece + sizeof row + 32];  // a piece, and the widest row or the DEAD line
  size_t used = 0;
  for_each_row([&](const report_row& r) {
    any = true;
    char* to = out + used;
    std::memcpy(to, row, sizeof row - 1);
    char* field = to + left;
    put_digits(field + digit_count(uint32_t{r.system}), r.system);
    if (r.bytes < 10000000) {
      put_digits(field + 5 + middle + 7, r.bytes);
      used += sizeof row - 1;
    } else {
      char* end = put_number<7>(field + 5 + middle, r.bytes);
      end = put_text(end, ROW_RIGHT);
      used = size_t(end - out);
    }
    if (used >= piece) {
      os_console_write_dos(out, used);
      used = 0;
    }
  });
#undef ROW_LEFT
#undef ROW_MIDDLE
#undef ROW_RIGHT
  int64_t dead = dead_net_length();
  char* end = out + used;
  if (dead >= 0) {
    any = true;
    end = put_number<7>(put_text(end, " DEAD        "), static_cast<uint64_t>(dead));
  }
  if (!any) end = put_text(end, "--NONE--");
  os_console_write_dos(out, size_t(end - out));
  print_text(footer);
}

void stream_screen() {
  print_text(banner);
  print_text("\r\n");
  print_pending_list();
}

void screen_stop_line(const std::string& screen_message, const std::string&) {
  // With -o the screen file keeps its old screen, and the message goes to
  // standard error alone.
  // The message names a path from the data: on a terminal it shows no
  // control byte raw.
  if (!screen_message.empty() && cmdline.output.empty()) {
    os_console_write_data(screen_message.data(), screen_message.size());
    os_console_write(".\n", 2);
  }
}
