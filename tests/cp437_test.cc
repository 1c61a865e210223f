// The code page 437 table, the rendering for UTF-8 terminals, and the
// console text and message lines that go out through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/common.h"
#include "platform/cp437.h"
#include "platform/one_line.h"

namespace {

TEST(Cp437, TableHoldsTheKnownCharactersEachOnce) {
  EXPECT_EQ(cp437_unicode[0xC9], u'\u2554');  // ╔
  EXPECT_EQ(cp437_unicode[0xCD], u'\u2550');  // ═
  EXPECT_EQ(cp437_unicode[0xBA], u'\u2551');  // ║
  EXPECT_EQ(cp437_unicode[0xE1], u'\u00DF');  // ß
  EXPECT_EQ(cp437_unicode[0x80], u'\u00C7');  // Ç
  EXPECT_EQ(cp437_unicode[0xFF], u'\u00A0');  // no-break space
  EXPECT_EQ(cp437_unicode[0x01], u'\u263A');  // ☺
  EXPECT_EQ(cp437_unicode[0x1F], u'\u25BC');  // ▼
  EXPECT_EQ(cp437_unicode[0x7F], u'\u2302');  // ⌂
  EXPECT_EQ(cp437_unicode[0x41], u'A');
  std::set<char16_t> distinct(std::begin(cp437_unicode), std::end(cp437_unicode));
  EXPECT_EQ(distinct.size(), 256u);
  for (int b = 0x01; b < 0x100; ++b) {  // no glyph is taken for plain ASCII but its own
    if (b < 0x20 || b >= 0x7F) {
      EXPECT_GE(cp437_unicode[b], 0xA0) << b;
    }
  }
}

TEST(Cp437, TextDecodesToUtf8ByTheTable) {
  std::string out = "x";
  cp437_to_utf8(std::string("A\x01\x1B\x7F\xE1\xDB\\", 7), out);
  EXPECT_EQ(out, "xA\u263A\u2190\u2302\u00DF\u2588\\");
}

TEST(Cp437, EveryEntryAgreesWithAnIndependentTable) {
  static const char16_t expected[128] = {
#include "cp437_upper.inc"
  };
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(int(cp437_unicode[b]), int(expected[b - 0x80])) << "byte " << std::hex << b;
  }
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(int(cp437_unicode[b]), b) << "byte " << std::hex << b;
}

TEST(Cp437, RendererShowsHighBytesAndHomesAfterEraseDisplay) {
  struct row {
    shown_as shown;
    bool home;
    std::vector<std::string> writes;
    std::string sent;
  };
  const shown_as utf8 = shown_as::utf8, ascii = shown_as::ascii, bytes = shown_as::bytes;
  for (const row& r : {
           row{utf8, true, {"\xC9\xCD\xBB\r\n"}, "\u2554\u2550\u2557\r\n"},
           row{utf8, true, {"v.20\xE1 \xFF"}, "v.20\u00DF \u00A0"},
           row{utf8, true, {"\x1b[2J\x1b[1;37;40mTEQ"}, "\x1b[2J\x1b[H\x1b[1;37;40mTEQ"},
           row{utf8, true, {"\x1b[", "2", "J"}, "\x1b[2J\x1b[H"},  // split across writes
           row{utf8, true, {"\x1b\x1b[2J"}, "\x1b\x1b[2J\x1b[H"},  // a stray ESC first
           row{utf8,
               true,
               {"\x1b[2K\x1b[0J\x1b[22J"},
               "\x1b[2K\x1b[0J\x1b[22J"},                       // other sequences pass
           row{utf8, false, {"\x1b[2J\xCD"}, "\x1b[2J\u2550"},  // a UTF-8 file
           row{ascii,
               true,
               {"\x1b[2J\xC9\xCD\xCB\xBB\xBA\xCC\xCE\xB9\xC8\xCA\xBC"},
               "\x1b[2J\x1b[H+=++|++++++"},
           row{ascii, false, {"v.20\xE1 \x80\xFF\xB0"}, "v.20b ???"},
           row{bytes, true, {"\x1b[2J\xC9"}, "\x1b[2J\x1b[H\xC9"},
       }) {
    console_renderer renderer;
    renderer.shown = r.shown;
    renderer.home_after_erase = r.home;
    std::string sent;
    for (const std::string& w : r.writes) renderer.render(w.data(), w.size(), sent);
    EXPECT_EQ(sent, r.sent) << testing::PrintToString(r.writes);
  }
}

// The console's text, byte by byte, as the blocks of console_text and
// console_renderer must give it: a CR before each LF when asked, bytes from
// 80h up as `shown` says, the erase display followed by a cursor home.
struct byte_by_byte {
  shown_as shown;
  bool home, cr_before_lf;
  int matched = 0;
  bool escape_sent = false;
  void put(unsigned char b, std::string& out) {
    if (b >= 0x80 && shown == shown_as::utf8) {
      cp437_to_utf8(std::string(1, static_cast<char>(b)), out);
    } else if (b >= 0x80 && shown == shown_as::ascii) {
      out += cp437_ascii(b);
    } else {
      out += static_cast<char>(b);
    }
    if (!home) return;
    static const char erase[] = "\x1b[2J";
    if (b == static_cast<unsigned char>(erase[matched])) {
      if (++matched == 4) {
        out += "\x1b[H";
        matched = 0;
      }
    } else {
      matched = b == 0x1b ? 1 : 0;
    }
  }
  void write(const std::string& bytes, std::string& out) {
    for (char c : bytes) {
      if (c == '\x1b') escape_sent = true;
      if (c == '\n' && cr_before_lf) put('\r', out);
      put(static_cast<unsigned char>(c), out);
    }
  }
};

TEST(ConsoleText, GivesInBlocksWhatByteByByteRenderingGives) {
  // Runs of every length around the eight-byte words the blocks are
  // scanned in, broken by high bytes, ESC, the erase's bytes and LFs, and
  // written in pieces that split them anywhere.
  const std::string alphabet =
      std::string("abc   \x1b\x1b[[22JJ\n\n\r\x80\xC9\xCD\xE1\xFF\x01", 23);
  std::mt19937 random(24);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t length = random() % 80;
    bool runs = random() % 2 == 0;  // long runs of plain ASCII between the others
    while (text.size() < length) {
      if (runs && random() % 3 == 0) {
        text.append(random() % 20, char('d' + random() % 20));
      } else {
        text += alphabet[random() % alphabet.size()];
      }
    }
    std::vector<std::string> writes;
    for (size_t at = 0; at < text.size();) {
      size_t n = std::min<size_t>(text.size() - at, 1 + random() % 24);
      writes.push_back(text.substr(at, n));
      at += n;
    }
    for (shown_as shown : {shown_as::bytes, shown_as::utf8, shown_as::ascii}) {
      for (int flags = 0; flags < 4; ++flags) {
        bool home = flags & 1, cr_before_lf = flags & 2;
        byte_by_byte expected{shown, home, cr_before_lf};
        console_renderer renderer;
        renderer.shown = shown;
        renderer.home_after_erase = home;
        bool escape_sent = false;
        std::string want = "kept", got = "kept";
        for (const std::string& w : writes) {
          expected.write(w, want);
          console_text(renderer, cr_before_lf, w.data(), w.size(), escape_sent, got);
        }
        ASSERT_EQ(got, want) << testing::PrintToString(writes) << " shown " << int(shown)
                             << " home " << home << " cr " << cr_before_lf;
        // Bytes that go out as they are, with no erase watched for, have no
        // terminal manners: no reset of the colours is owed them.
        bool manners = home || shown != shown_as::bytes;
        ASSERT_EQ(escape_sent, expected.escape_sent && manners) << testing::PrintToString(writes);
      }
    }
  }
}

// The plain test reads 16 or 8 bytes at a time, the last ones overlapping:
// every byte value at every place of every length up to three blocks must
// give what a byte-by-byte look gives.
TEST(Cp437, PlainAsciiAgreesWithEachByteAtEveryPlace) {
  for (bool quotes : {false, true}) {
    for (size_t length = 1; length <= 48; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text(length, 'a');
          text[at] = static_cast<char>(b);
          bool plain = b >= 0x20 && b < 0x7F && !(quotes && (b == '"' || b == '\\'));
          ASSERT_EQ(is_plain_ascii(text, quotes), plain)
              << "length " << length << ", byte " << b << " at " << at << ", quotes " << quotes;
        }
      }
    }
  }
  EXPECT_TRUE(is_plain_ascii("", true));
}

// The count reads blocks, sums its lanes every 255 of them and takes the
// tail byte by byte: every length around those edges, with the byte dense,
// sparse and at the ends, gives std::count's answer.
TEST(Cp437, CountBytesAgreesWithACountByteByByte) {
  std::mt19937 random(31);
  for (size_t length :
       {0u, 1u, 15u, 16u, 17u, 31u, 32u, 255u * 16 - 1, 255u * 16, 255u * 16 + 17, 70000u}) {
    for (int density : {0, 1, 8, 100}) {
      std::string text(length, 'x');
      for (char& c : text) {
        if (int(random() % 100) < density) c = '@';
      }
      if (length > 0) text.front() = text.back() = '@';
      ASSERT_EQ(count_bytes(text, '@'), size_t(std::count(text.begin(), text.end(), '@')))
          << "length " << length << ", density " << density;
    }
  }
}

TEST(OneLine, KeepsTextAndMarksEachControlByte) {
  struct row {
    std::string text, marked, escaped;
  };
  const std::string long_text = "a path long enough for several words/";
  for (const row& r : {
           row{"", "", ""},
           row{"plain \xC3\xA9 text", "plain \xC3\xA9 text", "plain \xC3\xA9 text"},
           row{"\n", "?", "\\x0A"},
           row{long_text + "\x7F", long_text + "?", long_text + "\\x7F"},
           row{"\x1b" + long_text, "?" + long_text, "\\x1B" + long_text},
           row{long_text + "\r\n" + long_text, long_text + "??" + long_text,
               long_text + "\\x0D\\x0A" + long_text},
           row{std::string("a\0b", 3), "a?b", "a\\x00b"},
       }) {
    EXPECT_EQ(one_line(r.text, false), r.marked) << testing::PrintToString(r.text);
    EXPECT_EQ(one_line(r.text, true), r.escaped) << testing::PrintToString(r.text);
  }
}

TEST(Cp437, PlainTextShowsControlBytesAsGlyphsOnlyInUtf8) {
  // A list's name may hold any byte: only the line end goes out raw.
  struct row {
    shown_as shown;
    std::string out;
  };
  for (const row& r : {row{shown_as::utf8, "\u2665\u2190\u2302 \xC3\x87\r\n"},
                       row{shown_as::ascii, "??? ?\r\n"}, row{shown_as::bytes, "??? \x80\r\n"}}) {
    console_renderer renderer;
    renderer.shown = r.shown;
    renderer.control_glyphs = true;
    std::string out;
    renderer.render("\x03\x1b\x7f \x80\r\n", 7, out);
    EXPECT_EQ(out, r.out);
  }
}

TEST(Cp437, AControlByteAtEachPlaceOfAWordShowsAsItsGlyph) {
  // The list's text is tested eight bytes at a time: a control byte at any
  // place of a word, the lowest and highest of them and DEL, is found.
  for (auto [byte, glyph] :
       {std::pair{'\x01', "\u263A"}, std::pair{'\x1F', "\u25BC"}, std::pair{'\x7F', "\u2302"}}) {
    for (size_t place = 0; place < 16; ++place) {
      SCOPED_TRACE(std::to_string(int(byte)) + " at " + std::to_string(place));
      std::string text = "ABCDEFGHIJKLMNOP";
      text[place] = byte;
      std::string expected = text.substr(0, place) + glyph + text.substr(place + 1);
      console_renderer renderer;
      renderer.shown = shown_as::utf8;
      renderer.control_glyphs = true;
      std::string out;
      renderer.render(text.data(), text.size(), out);
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
