// The screen TEQ writes, piece by piece, as the program writes it: every
// line end is "\r\n", before the DOS text stream puts its CR in front of the
// LF. Every test that compares output builds what it expects from these.
#pragma once

#include <string>

// Text written with the report's characters as they look ("╔", "ß", ...),
// turned into their code page 437 bytes.
std::string cp437(std::string looks);

// The banner line and the empty line after it.
std::string screen_banner();
// From the report's opening empty line down to the lower divider.
std::string screen_header();
// A contact row, its two numbers given as they stand in their cells.
std::string screen_row(const std::string& system, const std::string& bytes);
// The DEAD line, the length as it stands after the eight blanks.
std::string screen_dead(const std::string& length);
std::string screen_none();
// The bottom frame and the closing colour.
std::string screen_footer();
// Banner, header, `body` (rows, then the DEAD line or "--NONE--"), footer.
std::string screen_report(const std::string& body);

// A row's object in --format=json for a contact record that holds only its
// system number and its bytes waiting; `name` as JSON has it.
std::string json_row(const std::string& system, const std::string& bytes,
                     const std::string& name = "null");

// `text` as it leaves a DOS text stream: a CR before every LF.
std::string text_stream(const std::string& text);
