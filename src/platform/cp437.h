// Showing TEQ's code page 437 output on a UTF-8 terminal as a PC console
// would show it. The program's bytes stay code page 437; only what a
// terminal is sent changes.
#pragma once

#include <cstddef>
#include <string>

// The characters of bytes 80h to FFh of code page 437, as Unicode.
extern const char16_t cp437_upper[128];

// Renders console bytes for a UTF-8 terminal: bytes from 80h up become their
// code page 437 character in UTF-8, and an "erase display" (ESC [ 2 J) also
// moves the cursor home, as the PC console did. Everything else, escape
// sequences, CR and LF included, passes unchanged. Keeps its place in an
// escape sequence from one call to the next.
struct terminal_renderer {
  void render(const char* bytes, size_t count, std::string& out);

 private:
  int matched = 0;  // bytes of ESC [ 2 J seen so far
};
