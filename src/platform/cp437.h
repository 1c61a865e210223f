// Showing TEQ's code page 437 output on today's terminals and in UTF-8
// files. The program's bytes stay code page 437; only what is sent changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The characters of code page 437, as Unicode: 01h to 1Fh and 7Fh as the
// glyphs a PC shows for them, 20h to 7Eh as ASCII, 80h to FFh as usual.
// 00h stands as U+0000.
extern const char16_t cp437_unicode[256];

// Appends `text`, code page 437, to `out` in UTF-8, every byte as its
// character in `cp437_unicode`.
void cp437_to_utf8(std::string_view text, std::string& out);

// The ASCII stand-in for a byte from 80h up: "+" for the box's corners and
// tees, "=" for its double horizontal line, "|" for its double vertical
// line, "b" for E1h (the banner's beta sign), "?" for any other.
char cp437_ascii(uint8_t byte);

// The bytes of `text` that are `byte`: sixteen at a time where SSE2 has
// them, eight elsewhere.
size_t count_bytes(std::string_view text, char byte);

// Whether every byte of `text` is printable ASCII (20h to 7Eh) and, with
// `quotes`, neither a double quote nor a backslash: text that every
// encoding, glyph and escape leaves as it is, as most names are. Eight
// bytes at a time.
bool is_plain_ascii(std::string_view text, bool quotes);

enum class shown_as { bytes, utf8, ascii };

// Renders console bytes: bytes from 80h up as `shown` says, and, with
// `home_after_erase`, an "erase display" (ESC [ 2 J) followed by a cursor
// home, as the PC console's erase also homed the cursor. Everything else,
// escape sequences, CR and LF included, passes unchanged. Keeps its place in
// an escape sequence from one call to the next.
struct console_renderer {
  shown_as shown = shown_as::bytes;
  bool home_after_erase = false;
  // For plain text: a control byte other than LF and CR, and DEL, goes out
  // as its glyph when `shown` is utf8 and as "?" otherwise, never raw.
  bool control_glyphs = false;
  void render(const char* bytes, size_t count, std::string& out);

 private:
  int matched = 0;  // bytes of ESC [ 2 J seen so far
};
