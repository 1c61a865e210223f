#include "cp437.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// clang-format off
const char16_t cp437_unicode[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

namespace {

void put_utf8(char16_t c, std::string& out) {
  char bytes[3];
  size_t n;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  }
  out.append(bytes, n);
}

// A control byte that the list shows as its glyph: any but the line ends.
bool is_glyph_control(unsigned char b) { return (b < 0x20 && b != '\n' && b != '\r') || b == 0x7F; }

// The length of the run at the start of `bytes` that holds no byte from
// 80h up (when `high` stops it) and no control byte that shows as a glyph
// (when `controls` do), eight bytes at a time. A line end inside a word
// stops the word's test, and the bytes are then looked at one by one.
size_t plain_run(const char* bytes, size_t count, bool high, bool controls) {
  constexpr uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
  auto stops = [&](unsigned char b) {
    return (high && b >= 0x80) || (controls && is_glyph_control(b));
  };
  size_t n = 0;
  while (n + 8 <= count) {
    uint64_t word;
    std::memcpy(&word, bytes + n, 8);
    uint64_t flagged = high ? word & tops : 0;
    if (controls) {
      uint64_t del = word ^ (0x7F * ones);
      flagged |= ((word - 0x20 * ones) & ~word & tops) | ((del - ones) & ~del & tops);
    }
    if (flagged != 0) {
      for (size_t k = 0; k < 8; ++k) {
        if (stops(static_cast<unsigned char>(bytes[n + k]))) return n + k;
      }
    }
    n += 8;
  }
  while (n < count && !stops(static_cast<unsigned char>(bytes[n]))) ++n;
  return n;
}

}  // namespace

void cp437_to_utf8(std::string_view text, std::string& out) {
  // Printable ASCII and NUL stand for themselves and go out in runs.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && (text[end] == '\0' || (text[end] >= 0x20 && text[end] < 0x7F)))
      ++end;
    out.append(text.data() + at, end - at);
    if (end == text.size()) break;
    put_utf8(cp437_unicode[static_cast<unsigned char>(text[end])], out);
    at = end + 1;
  }
}

char cp437_ascii(uint8_t byte) {
  switch (byte) {
    case 0xC9:
    case 0xBB:
    case 0xC8:
    case 0xBC:  // corners
    case 0xCC:
    case 0xB9:
    case 0xCB:
    case 0xCA:
    case 0xCE: return '+';  // tees and the cross
    case 0xCD: return '=';
    case 0xBA: return '|';
    case 0xE1: return 'b';
    default: return '?';
  }
}

void console_renderer::render(const char* bytes, size_t count, std::string& out) {
  static const char erase_display[] = "\x1b[2J";
  const char* end = bytes + count;
  while (bytes < end) {
    // Outside an escape sequence that may be the erase, a run of bytes that
    // pass unchanged goes out whole: below 80h, or any byte when they go as
    // themselves; when an erase is watched for, no ESC; when control bytes
    // show as glyphs, none of those.
    if (matched == 0) {
      size_t n = plain_run(bytes, size_t(end - bytes), shown != shown_as::bytes, control_glyphs);
      if (home_after_erase) {
        const void* escape = std::memchr(bytes, '\x1b', n);
        if (escape != nullptr) n = size_t(static_cast<const char*>(escape) - bytes);
      }
      out.append(bytes, n);
      bytes += n;
      if (bytes == end) break;
    }
    unsigned char b = static_cast<unsigned char>(*bytes++);
    if (control_glyphs && is_glyph_control(b)) {
      if (shown == shown_as::utf8 && b != 0) {
        put_utf8(cp437_unicode[b], out);
      } else {
        out += '?';
      }
    } else if (b < 0x80 || shown == shown_as::bytes) {
      out += static_cast<char>(b);
    } else if (shown == shown_as::utf8) {
      put_utf8(cp437_unicode[b], out);
    } else {
      out += cp437_ascii(b);
    }
    if (!home_after_erase) continue;
    if (b == static_cast<unsigned char>(erase_display[matched])) {
      if (++matched == 4) {
        out += "\x1b[H";
        matched = 0;
      }
    } else {
      matched = b == 0x1b ? 1 : 0;
    }
  }
}

namespace {

// Whether the eight bytes at `at` are all plain: a byte is when its top bit
// is clear, its low seven bits plus 60h reach 80h (it is 20h or more) and
// plus 01h do not (it is below 7Fh); with `quotes`, when it is neither
// byte, found as a zero of the word made with it. No sum carries into the
// next byte but from a byte that is not plain already.
template <bool quotes>
bool plain_word(const char* at) {
  constexpr uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;
  uint64_t word;
  std::memcpy(&word, at, 8);
  uint64_t low = word & low7;
  uint64_t flagged = word | ~(low + 0x60 * ones) | (low + ones);
  if (quotes) {
    uint64_t quote = word ^ ('"' * ones), backslash = word ^ ('\\' * ones);
    flagged |= ~((quote + low7) | quote) | ~((backslash + low7) | backslash);
  }
  return (flagged & ~low7) == 0;
}

template <bool quotes>
bool plain_text(std::string_view text) {
  size_t size = text.size();
  if (size < 8) {
    for (char c : text) {
      if (c < 0x20 || c > 0x7E || (quotes && (c == '"' || c == '\\'))) return false;
    }
    return true;
  }
#ifdef __SSE2__
  // Sixteen bytes at a time where the processor has the instructions for
  // it (every x86-64 one), the last sixteen perhaps overlapping the ones
  // before: as signed bytes, 80h up and the controls are below 20h.
  if (size >= 16) {
    auto plain16 = [](const char* at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                 _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
      if (quotes) {
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      }
      return _mm_movemask_epi8(bad) == 0;
    };
    for (size_t n = 0; n + 16 < size; n += 16) {
      if (!plain16(text.data() + n)) return false;
    }
    return plain16(text.data() + size - 16);
  }
#endif
  // The words from the start, and the last eight bytes, which may overlap
  // the word before them.
  for (size_t n = 0; n + 8 < size; n += 8) {
    if (!plain_word<quotes>(text.data() + n)) return false;
  }
  return plain_word<quotes>(text.data() + size - 8);
}

}  // namespace

bool is_plain_ascii(std::string_view text, bool quotes) {
  return quotes ? plain_text<true>(text) : plain_text<false>(text);
}

size_t count_bytes(std::string_view text, char byte) {
  size_t count = 0, n = 0;
#ifdef __SSE2__
  // Each match subtracts one (all bits set) from its lane's byte, which
  // holds up to 255 matches; the lanes are summed before they could wrap.
  const __m128i wanted = _mm_set1_epi8(byte), zero = _mm_setzero_si128();
  while (n + 16 <= text.size()) {
    __m128i lanes = zero;
    for (int blocks = 0; blocks < 255 && n + 16 <= text.size(); ++blocks, n += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + n));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#else
  // A byte that is `byte` becomes a zero, and each zero byte sets the top
  // bit of its byte in `zero`; the multiply sums them in the top byte.
  constexpr uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;
  for (; n + 8 <= text.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + n, 8);
    word ^= static_cast<uint8_t>(byte) * ones;
    uint64_t zero = ~(((word & low7) + low7) | word | low7);
    count += static_cast<size_t>(((zero >> 7) * ones) >> 56);
  }
#endif
  for (; n < text.size(); ++n) count += text[n] == byte;
  return count;
}
