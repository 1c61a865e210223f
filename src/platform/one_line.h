// Text for one-line messages, which the core and the platform layers both
// write. Pure functions: nothing here calls the system.
#pragma once

#include <string>
#include <string_view>

// `text` made fit for one line of a message: each control byte and DEL as
// a \xHH escape (`escapes`, for what the user typed) or as "?" (for a
// path, which may hold any byte).
std::string one_line(std::string_view text, bool escapes);

// `text` less the CR just before each LF: what a DOS text stream's CR LF
// was made of.
std::string without_stream_cr(std::string_view text);

// Whether `c` is a drive letter, A to Z in either case.
bool is_drive_letter(char c);
