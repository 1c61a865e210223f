#include "report.h"

#include <algorithm>
#include <cstring>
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

// The systems on the call-out list, one bit per system number: the set
// answers each contact at once where a scan of the whole table would not.
// Only slots that an "@" started enter it; the rows, their order and their
// duplicates are those of the scan.
uint64_t called[65536 / 64];

void mark_called() {
  std::fill(std::begin(called), std::end(called), 0);
  for (int16_t i = 0; i < num_call_sys; ++i) {
    if (con[i].started) called[con[i].sysnum >> 6] |= uint64_t{1} << (con[i].sysnum & 63);
  }
}

bool is_called(uint16_t number) { return (called[number >> 6] >> (number & 63)) & 1; }

// The decimal digits of 0 to 99, two by two: a number is written two
// digits at a time.
struct digit_pairs {
  char text[200] = {};
  constexpr digit_pairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr digit_pairs pairs;

// The decimal digits of `value`, two at a time, ending just before `end`.
template <typename Unsigned>
void put_digits(char* end, Unsigned value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, pairs.text + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(end - 2, pairs.text + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

// `value` in decimal at `to`, in at least |`width`| characters (|`width`|
// at most 8): right-justified, or left-justified for a negative width; a
// longer number is written whole. Returns the end. The blanks go in
// pieces of 8, so `to` must have room for 8 bytes past the end.
char* put_number(char* to, uint64_t value, int width) {
  static constexpr uint64_t tens[] = {10u,         100u,         1000u,         10000u,
                                      100000u,     1000000u,     10000000u,     100000000u,
                                      1000000000u, 10000000000u, 100000000000u, 1000000000000u};
  size_t n = 1;
  while (n <= sizeof tens / sizeof tens[0] && value >= tens[n - 1]) ++n;
  size_t room = size_t(width < 0 ? -width : width);
  size_t pad = room > n ? room - n : 0;
  static const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (width > 0) {
    std::memcpy(to, blanks, sizeof blanks);
    to += pad;
  }
  if (value <= UINT32_MAX) {
    put_digits(to + n, static_cast<uint32_t>(value));  // 32-bit division is cheaper
  } else {
    put_digits(to + n, value);
  }
  to += n;
  if (width < 0) {
    std::memcpy(to, blanks, sizeof blanks);
    to += pad;
  }
  return to;
}

// Copies a literal, without its NUL, to `to`. Returns the end.
template <size_t n>
char* put_text(char* to, const char (&text)[n]) {
  std::memcpy(to, text, n - 1);
  return to + n - 1;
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
  mark_called();
  bool any = false;
  // The report goes out in pieces of about 16 KB: few writes, and little
  // memory however many rows there are.
  constexpr size_t piece = 16 * 1024;
  std::string out;
  out.reserve(piece + 256);
  out += header;
  for (int16_t i = 0; i < num_ncn; ++i) {
    if (!is_listed(ncn[i])) continue;
    any = true;
    // "%-5d" and "%7ld" as the host wrote them, of the unsigned fields.
    char row[128];
    char* end = put_text(row, INDENT YELLOW VERTICAL RED "  ");
    end = put_number(end, le16(ncn[i].systemnumber), -5);
    end = put_text(end, "   " YELLOW VERTICAL "   " RED);
    end = put_number(end, le32(ncn[i].bytes_waiting), 7);
    end = put_text(end, " " YELLOW VERTICAL "\r\n");
    out.append(row, size_t(end - row));
    if (out.size() >= piece) {
      print_text(out);
      out.clear();
    }
  }
  int64_t dead = dead_net_length();
  if (dead >= 0) {
    any = true;
    char line[32];
    char* end = put_text(line, " DEAD        ");
    out.append(line, size_t(put_number(end, static_cast<uint64_t>(dead), 7) - line));
  }
  if (!any) out += "--NONE--";
  out += footer;
  print_text(out);
}

void print_pending_json() {
  mark_called();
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
