// Text for the formats: decimal numbers, written two digits at a time, for
// every format; JSON strings, and names decoded from code page 437, for
// those that machines read.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr digit_pairs decimal_pairs;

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
// The same for 32 bits, by comparisons alone: the numbers of most rows.
constexpr size_t digit_count(uint32_t value) {
  return value < 10           ? 1
         : value < 100        ? 2
         : value < 1000       ? 3
         : value < 10000      ? 4
         : value < 100000     ? 5
         : value < 1000000    ? 6
         : value < 10000000   ? 7
         : value < 100000000  ? 8
         : value < 1000000000 ? 9
                              : 10;
}
static_assert(digit_count(99999u) == 5 && digit_count(100000u) == 6);
static_assert(digit_count(0u) == 1 && digit_count(9999999u) == 7 && digit_count(10000000u) == 8);
static_assert(digit_count(UINT32_MAX) == 10 && digit_count(uint64_t{10000000000000}) == 14);
static_assert(digit_count(UINT64_MAX) == 20);

// The decimal digits of `value`, two at a time, ending just before `end`.
template <typename Unsigned>
void put_digits(char* end, Unsigned value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, decimal_pairs.text + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(end - 2, decimal_pairs.text + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

// Writes `value` in decimal at `to`, at most 20 characters, and returns
// the end. Inline, and in 32 bits where the value fits them: the formats
// write several numbers for every row.
inline char* put_decimal(char* to, uint64_t value) {
  if (value <= UINT32_MAX) {
    auto small = static_cast<uint32_t>(value);
    size_t n = digit_count(small);
    put_digits(to + n, small);
    return to + n;
  }
  size_t n = digit_count(value);
  put_digits(to + n, value);
  return to + n;
}

// Texts made once and written many times (a system's name for each of its
// rows), kept end to end in one string: entry `i` is at(i).
struct text_table {
  std::string text;
  std::vector<size_t> ends;
  // Ends the entry that was appended to `text`.
  void end_entry() { ends.push_back(text.size()); }
  std::string_view at(size_t i) const {
    size_t start = i == 0 ? 0 : ends[i - 1];
    return {text.data() + start, ends[i] - start};
  }
};

// Lines made in place in a block of their own and written in pieces of
// about 16 KB: for the lines that a format makes many thousand times, whose
// appends to a string would cost more than their making. A line of at most
// `line_room` bytes is made from at() on and ended with end_line().
struct line_block {
  static constexpr size_t piece_size = 16 * 1024, line_room = 1024;
  explicit line_block(void (*to)(std::string_view)) : emit(to) {}
  void (*emit)(std::string_view);
  size_t used = 0;
  char block[piece_size + line_room];
  char* at() { return block + used; }
  void end_line(char* end) {
    used = size_t(end - block);
    if (used >= piece_size) flush();
  }
  void flush() {
    if (used > 0) emit(std::string_view(block, used));
    used = 0;
  }
};

// Appends `value` in decimal to `out`.
void append_decimal(std::string& out, uint64_t value);

// `value` in decimal.
std::string decimal(uint64_t value);

// `text` as a JSON string. Valid UTF-8 passes; a byte that is not part of
// a valid sequence (a path's bytes need not be UTF-8) stands as U+FFFD.
std::string json_string(const std::string& text);

// `text`, code page 437, in UTF-8: 01h to 1Fh and 7Fh as the PC's glyphs.
std::string utf8_from_cp437(std::string_view text);

// Appends `text`, code page 437, to `out` as a JSON string: the same as
// json_string(utf8_from_cp437(text)), in one pass.
void append_json_cp437(std::string& out, std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool is_utf8(const std::string& text);

// Text that goes out as it is made, in pieces of about 16 KB: few writes,
// and little memory however many rows there are. A format appends to
// `text` and calls `piece()` now and then; `emit` takes each piece.
struct text_sink {
  explicit text_sink(void (*to)(std::string_view)) : emit(to) { text.reserve(piece_size + 1024); }
  static constexpr size_t piece_size = 16 * 1024;
  std::string text;
  void (*emit)(std::string_view);
  void piece() {
    if (text.size() >= piece_size) finish();
  }
  void finish() {
    if (!text.empty()) emit(text);
    text.clear();
  }
};
