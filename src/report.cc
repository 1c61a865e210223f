#include "report.h"

#include <cinttypes>
#include <cstdio>

#include "le.h"
#include "platform/platform.h"
#include "support.h"
#include "tables.h"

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

// Whether system `number` is on the call-out list. Every counted slot is
// compared; one that no "@" started matches nothing.
bool is_called(uint16_t number) {
  for (int16_t i = 0; i < num_call_sys; ++i) {
    if (con[i].started && con[i].sysnum == number) return true;
  }
  return false;
}

}  // namespace

void print_pending_list() {
  bool any = false;
  print_text(header);
  char line[160];
  for (int16_t i = 0; i < num_ncn; ++i) {
    uint32_t waiting = le32(ncn[i].bytes_waiting);
    uint16_t number = le16(ncn[i].systemnumber);
    if (waiting == 0 || !is_called(number)) continue;
    any = true;
    // Both fields are unsigned, and printed as such.
    std::snprintf(line, sizeof line,
                  INDENT YELLOW VERTICAL RED "  %-5u   " YELLOW VERTICAL "   " RED "%7" PRIu32
                                             " " YELLOW VERTICAL "\r\n",
                  static_cast<unsigned>(number), waiting);
    print_text(line);
  }
  std::string path = data_path("DEAD.NET");
  int16_t dead = os_open(path.c_str(), os_read_only);
  // The host tests for a handle above 0, not for -1 as every other open
  // does. Handle 0 is standard input, which the platform keeps open, so no
  // data file ever gets it and the two tests agree.
  if (dead > 0) {
    int64_t length = os_file_length(dead);
    any = true;
    os_close(dead);
    std::snprintf(line, sizeof line, " DEAD        %7" PRId64, length);
    print_text(line);
  }
  if (!any) print_text("--NONE--");
  print_text(footer);
}
