#include "report.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

// The number of decimal digits of `value`, counted against the powers of
// ten that fit its type.
template <typename Unsigned>
constexpr size_t digit_count(Unsigned value) {
  size_t n = 1;
  for (Unsigned ten = 10; value >= ten; ten = static_cast<Unsigned>(ten * 10)) {
    ++n;
    if (ten > std::numeric_limits<Unsigned>::max() / 10) break;  // the next power would wrap
  }
  return n;
}
static_assert(digit_count(0u) == 1 && digit_count(9999999u) == 7 && digit_count(10000000u) == 8);
static_assert(digit_count(UINT32_MAX) == 10 && digit_count(uint64_t{10000000000000}) == 14);
static_assert(digit_count(UINT64_MAX) == 20);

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

// The length of the valid UTF-8 sequence that starts at `text[at]`, a byte
// from 80h up, or 0 when none does: no overlong form, no surrogate, nothing
// past U+10FFFF.
size_t utf8_sequence_length(const std::string& text, size_t at) {
  auto byte = [&](size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  unsigned lead = byte(0);
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || lead > 0xF4) return 0;
  unsigned second = byte(1);
  unsigned low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// `text` as a JSON string. Valid UTF-8 passes; a byte that is not part of
// a valid sequence (a path's bytes need not be UTF-8) stands as U+FFFD.
std::string json_string(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      size_t n = utf8_sequence_length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return out + "\"";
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
    constexpr char left[] = INDENT YELLOW VERTICAL RED "  ";
    constexpr char middle[] = "   " YELLOW VERTICAL "   " RED;
    constexpr char right[] = " " YELLOW VERTICAL "\r\n";
    char row[sizeof left + 5 + sizeof middle + 10 + sizeof right];  // the widest numbers
    char* end = put_text(row, left);
    end = put_number<-5>(end, le16(ncn[i].systemnumber));
    end = put_text(end, middle);
    end = put_number<7>(end, le32(ncn[i].bytes_waiting));
    end = put_text(end, right);
    out.append(row, size_t(end - row));
    if (out.size() >= piece) {
      print_text(out);
      out.clear();
    }
  }
  int64_t dead = dead_net_length();
  if (dead >= 0) {
    any = true;
    constexpr char label[] = " DEAD        ";
    char line[sizeof label + 20];
    char* end = put_number<7>(put_text(line, label), static_cast<uint64_t>(dead));
    out.append(line, size_t(end - line));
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
          ", \"pending_bytes\": " + std::to_string(pending) +
          ", \"complete\": " + (unread.empty() ? "true" : "false") + ", \"unread\": [";
  for (size_t i = 0; i < unread.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{\"file\": " + json_string(unread[i].file) +
            ", \"reason\": " + json_string(unread[i].reason) + "}";
  }
  text += "]}\n";
  print_text(text);
}
