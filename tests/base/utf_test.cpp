#include "base/utf.h"

#include <gtest/gtest.h>

namespace qv::utf {
namespace {

TEST(UtfTest, DecodeRuneTable) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
    const char* why;
  } cases[] = {
      {"a", 'a', 1, "ASCII"},
      {"\xC3\xA9", 0xE9, 2, "two bytes"},
      {"\xED\x95\x9C", 0xD55C, 3, "Hangul"},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, "four bytes"},
      {"\xC0\xAF", kReplacement, 1, "overlong two-byte form"},
      {"\xE0\x80\xAF", kReplacement, 1, "overlong three-byte form"},
      {"\xED\xA0\x80", kReplacement, 1, "surrogate"},
      {"\xF4\x90\x80\x80", kReplacement, 1, "above U+10FFFF"},
      {"\xE2\x82", kReplacement, 1, "truncated sequence"},
      {"\x80", kReplacement, 1, "lone continuation byte"},
      {"\xFF", kReplacement, 1, "never valid"},
      {"\xEF\xBF\xBD", kReplacement, 3, "a real U+FFFD is three bytes"},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.why;
    EXPECT_EQ(d.size, c.size) << c.why;
  }
}

TEST(UtfTest, EachInvalidByteBecomesOneReplacement) {
  EXPECT_EQ(ToValid("a\xE2\x82z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(RuneCount("a\xE2\x82z"), 4u);
  EXPECT_EQ(RuneCount("읽기/쓰기"), 5u);
  EXPECT_TRUE(Valid("읽기"));
  EXPECT_FALSE(Valid("\xC0\xAF"));
}

TEST(UtfTest, Utf16RoundTripAndLoneSurrogates) {
  const std::string text = "가나 \xF0\x9F\x98\x80 z";
  EXPECT_EQ(FromUtf16(ToUtf16(text)), text);
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(FromUtf16(u"\xDC00" u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(ToUtf16("\xFF"), std::u16string(1, char16_t(0xFFFD)));
}

TEST(UtfTest, AppendRuneRefusesNonScalarValues) {
  std::string out;
  AppendRune(out, 0xD800);
  AppendRune(out, 0x110000);
  AppendRune(out, 0x10FFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}


TEST(UtfTest, ToLowerMapsOneCodePointToOne) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ABC.Zip", "abc.zip"},
      {"\xC4\xB0", "i"},                                      // U+0130: the simple mapping, no dot
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                 // final sigma needs context: not applied
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                         // fullwidth A
      {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},   // Hangul has no case
      {"A\xFF" "B", "a\xFF" "b"},                                // a stray byte is kept
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

TEST(UtfTest, ToUpperAndIsAscii) {
  struct Case {
    const char* in;
    const char* upper;
    bool ascii;
  } cases[] = {
      {"con.Txt", "CON.TXT", true},
      {"\xC3\xA4" "b", "\xC3\x84" "B", false},  // U+00E4
      {"\xED\x95\x9C", "\xED\x95\x9C", false},  // Hangul has no case
      {"a\xFF" "b", "A\xFF" "B", false},        // a stray byte is kept
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(IsAscii(c.in), c.ascii) << c.in;
  }
}

// Only the 26 ASCII capitals change: the bytes next to them ('@', '[') and
// every byte of a non-ASCII letter stay, whatever the Unicode tables say.
TEST(UtfTest, AsciiLowerChangesOnlyAsciiCapitals) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"ABC.Zip", "abc.zip"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC4\xB0\xC3\x84", "\xC4\xB0\xC3\x84"},  // U+0130, U+00C4: not ASCII
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AsciiLower(c.in), c.want) << c.in;
  static_assert(AsciiLower('Q') == 'q' && AsciiLower('q') == 'q' && AsciiLower('\xC4') == '\xC4');
}

// Unicode's White_Space set, no more: the zero-width and byte-order marks
// look blank but are not white space.
TEST(UtfTest, IsSpaceIsUnicodeWhiteSpace) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'\0', U'a', U'\u001C', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', kReplacement}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
}

TEST(UtfTest, TrimSpaceStopsAtTheFirstInvalidByte) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {" \t a b \r\n", "a b"},
      {"\u3000\u00A0x\u2003\u0085", "x"},  // two- and three-byte white space at both ends
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {" \xFF ", "\xFF"},
      {"\xE3\x80 x", "\xE3\x80 x"},  // a cut U+3000 is an invalid byte, not a space
      {"x \x80\x80", "x \x80\x80"},
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qv::utf
