/*
 * Builds the expected screen and JSON as exact byte strings. The frame is written with the
 * characters as they look, and cp437 turns each into its single code page byte, so the results
 * compare directly with the program's output. screen_report joins the pieces in screen order
 * around a body made by the caller; text_stream, where a test needs it, goes over the finished
 * text last.
 */
#include "expected_output.h"

#include <cstring>
#include <utility>

namespace {

const std::string yellow = "\x1b[1;33;40m", cyan = "\x1b[1;36;40m", blue = "\x1b[1;34;40m",
                  red = "\x1b[1;31;40m", white = "\x1b[1;37;40m";
const std::string indent = "          ";

}  // namespace

std::string cp437(std::string text) {
  static const std::pair<const char*, char> table[] = {
      {"╔", '\xC9'}, {"═", '\xCD'}, {"╗", '\xBB'}, {"║", '\xBA'}, {"╠", '\xCC'}, {"╦", '\xCB'},
      {"╣", '\xB9'}, {"╬", '\xCE'}, {"╚", '\xC8'}, {"╩", '\xCA'}, {"╝", '\xBC'}, {"ß", '\xE1'}};
  for (const auto& [look, byte] : table) {
    // The search starts over after each replacement. It ends because no byte put in can begin
    // another of the UTF-8 sequences looked for.
    for (size_t at; (at = text.find(look)) != std::string::npos;)
      text.replace(at, std::strlen(look), 1, byte);
  }
  return text;
}

std::string screen_banner() {
  return cp437("\x1b[2J" + white + "TEQ v.20ß - network data queue\r\n\r\n");
}

// Laid out as the lines stand on the screen.
// clang-format off
std::string screen_header() {
  return cp437("\r\n" +
      indent + yellow + "╔══════════════════════╗\r\n" +
      indent + yellow + "║" + cyan + "Network data pending: " + yellow + "║\r\n" +
      indent + yellow + "╠══════════╦═══════════╣\r\n" +
      indent + yellow + "║" + blue + "  System  " + yellow + "║" + blue + "   Bytes   " + yellow + "║\r\n" +
      indent + yellow + "╠══════════╬═══════════╣\r\n");
}

// A system of 5 characters and a count of 7 fill the columns of 10 and 11: 2 + 5 + 3 and 3 + 7 +
// 1. Nothing is padded or cut here, so a longer number pushes the frame to the right.
std::string screen_row(const std::string& system, const std::string& bytes) {
  return cp437(indent + yellow + "║" + red + "  " + system + "   " + yellow + "║   " +
               red + bytes + " " + yellow + "║\r\n");
}

std::string screen_footer() {
  return cp437(indent + yellow + "╚══════════╩═══════════╝\r\n" + white + "\r\n");
}
// clang-format on

std::string screen_dead(const std::string& length) { return " DEAD        " + length; }

// Like the DEAD line it has no line end, so the bottom frame follows on the same line.
std::string screen_none() { return "--NONE--"; }

std::string screen_report(const std::string& body) {
  return screen_banner() + screen_header() + body + screen_footer();
}

std::string text_stream(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A CR already there is kept, so "\r\n" comes out as "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string json_row(const std::string& system, const std::string& bytes, const std::string& name) {
  return "{\"system\": " + system + ", \"bytes\": " + bytes + ", \"name\": " + name +
         ", \"numcontacts\": 0, \"numfails\": 0, \"firstcontact\": 0, "
         "\"lastcontact\": 0, \"lastcontactsent\": 0, \"lasttry\": 0, \"bytes_received\": 0, "
         "\"bytes_sent\": 0}";
}
