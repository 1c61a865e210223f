// Text for the formats that machines read: JSON strings, and names decoded
// from code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends `value` in decimal to `out`.
void append_decimal(std::string& out, uint64_t value);

// `text` as a JSON string. Valid UTF-8 passes; a byte that is not part of
// a valid sequence (a path's bytes need not be UTF-8) stands as U+FFFD.
std::string json_string(const std::string& text);

// `text`, code page 437, in UTF-8: 01h to 1Fh and 7Fh as the PC's glyphs.
std::string utf8_from_cp437(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool is_utf8(const std::string& text);
