#include "report.h"

#include <cinttypes>
#include <cstdio>
#include <string>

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

// Whether a contact is a row of the report: data waits for it, and its
// system is called.
bool is_listed(const net_contact_rec& contact) {
  return le32(contact.bytes_waiting) != 0 && is_called(le16(contact.systemnumber));
}

// DEAD.NET's length, or -1 when the report has no DEAD line. The host tests
// for a handle above 0, not for -1 as every other open does. Handle 0 is
// standard input, which the platform keeps open, so no data file ever gets
// it and the two tests agree.
int64_t dead_net_length() {
  std::string path = data_path("DEAD.NET");
  int16_t dead = open_data_file(path, os_read_only);
  if (dead <= 0) return -1;
  int64_t length = os_file_length(dead);
  os_close(dead);
  return length;
}

}  // namespace

void print_pending_list() {
  bool any = false;
  print_text(header);
  char line[160];
  for (int16_t i = 0; i < num_ncn; ++i) {
    if (!is_listed(ncn[i])) continue;
    any = true;
    // Both fields are unsigned, and printed as such.
    std::snprintf(line, sizeof line,
                  INDENT YELLOW VERTICAL RED "  %-5u   " YELLOW VERTICAL "   " RED "%7" PRIu32
                                             " " YELLOW VERTICAL "\r\n",
                  static_cast<unsigned>(le16(ncn[i].systemnumber)), le32(ncn[i].bytes_waiting));
    print_text(line);
  }
  int64_t dead = dead_net_length();
  if (dead >= 0) {
    any = true;
    std::snprintf(line, sizeof line, " DEAD        %7" PRId64, dead);
    print_text(line);
  }
  if (!any) print_text("--NONE--");
  print_text(footer);
}

void print_pending_json() {
  std::string text = "{\"systems\": [";
  uint64_t pending = 0;
  bool first = true;
  for (int16_t i = 0; i < num_ncn; ++i) {
    if (!is_listed(ncn[i])) continue;
    uint32_t waiting = le32(ncn[i].bytes_waiting);
    if (!first) text += ", ";
    first = false;
    text += "{\"system\": " + std::to_string(le16(ncn[i].systemnumber)) +
            ", \"bytes\": " + std::to_string(waiting) + "}";
    pending += waiting;
  }
  int64_t dead = dead_net_length();
  text += "], \"dead_bytes\": " + (dead >= 0 ? std::to_string(dead) : std::string("null")) +
          ", \"pending_bytes\": " + std::to_string(pending) + "}\n";
  print_text(text);
}
