// The code page 437 table and the rendering for UTF-8 terminals.
#include <gtest/gtest.h>

#include <set>

#include "platform/cp437.h"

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

}  // namespace

namespace {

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

}  // namespace
