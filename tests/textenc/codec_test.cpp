#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

const char* const kLegacy[] = {"cp949", "shift_jis", "gb18030", "big5", "cp1252"};

std::string Rune(char32_t r) {
  std::string s;
  utf::AppendRune(s, r);
  return s;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += Sprintf("%02X", static_cast<uint8_t>(c));
  return out;
}

TEST(RegistryTest, SixEntriesInFixedOrder) {
  const std::vector<Info> want = {
      {"utf-8", "UTF-8"},
      {"cp949", "한국어 (CP949 / EUC-KR)"},
      {"shift_jis", "일본어 (Shift_JIS)"},
      {"gb18030", "중국어 간체 (GB18030)"},
      {"big5", "중국어 번체 (Big5)"},
      {"cp1252", "서유럽 (CP1252)"},
  };
  std::vector<Info> got = Encodings();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ID, want[i].ID);
    EXPECT_EQ(got[i].Label, want[i].Label);
    EXPECT_EQ(Label(want[i].ID), want[i].Label);
  }
  // The copy is the caller's.
  got[0].ID = "changed";
  got.pop_back();
  EXPECT_EQ(Encodings().size(), 6u);
  EXPECT_EQ(Encodings()[0].ID, "utf-8");
}

TEST(RegistryTest, LabelOfUnknownIsTheIdentifier) {
  EXPECT_EQ(Label("ebcdic"), "ebcdic");
  EXPECT_EQ(Label("UTF-8"), "UTF-8");  // a label is no identifier, so it comes back as given
  EXPECT_EQ(Label(""), "");
}

TEST(RegistryTest, UnknownIdentifiersFailByIdentity) {
  // Identifiers are compared byte for byte: no case folding, no trimming.
  const std::string ids[] = {"UTF-8", "Shift_JIS", "일본어 (Shift_JIS)", " utf-8", "cp949 ", "euc-kr", "x\n"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const auto d = Decode("abc", id);
    ASSERT_FALSE(d);
    EXPECT_TRUE(Is(d.error(), ErrUnknownEncoding));
    EXPECT_EQ(d.error().Message(), "textenc: 알 수 없는 인코딩: " + Quote(id));
    const auto e = Encode("abc", id);
    ASSERT_FALSE(e);
    EXPECT_TRUE(Is(e.error(), ErrUnknownEncoding));
    EXPECT_EQ(e.error().Message(), d.error().Message());
    EXPECT_FALSE(CanEncode("abc", id));
  }
  EXPECT_EQ(Decode("x", "Shift_JIS").error().Message(), "textenc: 알 수 없는 인코딩: \"Shift_JIS\"");
}

TEST(Utf8Test, EmptyIdentifierIsUtf8) {
  const std::string inputs[] = {"", "plain", "한글", "a\xFF" "b", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"};
  for (const std::string& raw : inputs) {
    SCOPED_TRACE(Hex(raw));
    const auto a = Decode(raw, "");
    const auto b = Decode(raw, "utf-8");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.value(), b.value());
    // Encoding hands back the text's own bytes, valid or not.
    EXPECT_EQ(Encode(raw, "").value(), raw);
    EXPECT_EQ(Encode(raw, "utf-8").value(), raw);
  }
}

TEST(Utf8Test, EachInvalidByteBecomesOneReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string raw, text;
  } cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE2\x82", fffd + fffd},             // a truncated sequence: one per byte
      {"\xC0\xAF", fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.raw));
    EXPECT_EQ(Decode(c.raw, "utf-8").value(), c.text);
  }
}

// Known characters of each page in both directions, the Windows-specific
// mappings among them.
TEST(LegacyCodecTest, KnownMappingsBothWays) {
  const struct {
    const char* id;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"cp949", "\xC7\xD1\xB1\xDB", "한글"},
      {"cp949", "\x81\x41", "갂"},  // the Unified Hangul Code extension
      {"cp949", "\xA2\xE6", "€"},
      {"cp949", "\x80", Rune(0x80)},           // as Windows, not undefined
      {"cp949", "\xC9\xA1", Rune(0xE000)},     // user-defined rows: private use, as Windows
      {"cp949", "\xFE\xFE", Rune(0xE0BB)},
      {"cp949", "\xFF", Rune(0xF8F7)},
      {"shift_jis", "\x82\xA0\x83\x41", "あア"},
      {"shift_jis", "\xB1", "ｱ"},  // half-width katakana stand alone
      {"shift_jis", "\\~", "\\~"},
      {"shift_jis", "\x87\x40", "①"},  // NEC row 13
      {"shift_jis", "\xF0\x40", Rune(0xE000)},
      {"shift_jis", "\xA0\xFD\xFF", Rune(0xF8F0) + Rune(0xF8F1) + Rune(0xF8F3)},
      {"gb18030", "\xC4\xE3\xBA\xC3", "你好"},
      {"gb18030", "\x81\x30\x81\x30", Rune(0x80)},  // first four-byte sequence
      {"gb18030", "\x81\x30\x84\x36", Rune(0xA5)},
      {"gb18030", "\x84\x31\xA4\x37", Rune(0xFFFD)},  // a real U+FFFD has a code
      {"gb18030", "\x84\x31\xA4\x39", Rune(0xFFFF)},  // last BMP index
      {"gb18030", "\x90\x30\x81\x30", Rune(0x10000)},
      {"gb18030", "\x95\x32\x82\x36", Rune(0x20000)},
      {"gb18030", "\xE3\x32\x9A\x35", Rune(0x10FFFF)},
      {"gb18030", "\xA8\xBC", Rune(0xE7C7)},  // the 2000 edition, as Python
      {"gb18030", "\x81\x35\xF4\x37", Rune(0x1E3F)},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"big5", "\xF9\xF9", "═"},
      {"big5", "\x80", Rune(0x80)},
      {"big5", "\xFF", Rune(0xF8F8)},
      {"big5", "\xFA\x40", Rune(0xE000)},  // user-defined area: private use, as Windows
      {"big5", "\x81\x40", Rune(0xEEB8)},
      {"big5", "\xC6\xA1", Rune(0xF6B1)},  // not the ETEN kana of Python's cp950
      {"big5", "\xC8\xFE", Rune(0xF848)},
      {"cp1252", "Caf\xE9", "Café"},
      {"cp1252", "\x80\x9F", "€Ÿ"},
      {"cp1252", "\x81\x8D\x8F\x90\x9D", Rune(0x81) + Rune(0x8D) + Rune(0x8F) + Rune(0x90) + Rune(0x9D)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + Hex(c.bytes));
    EXPECT_EQ(Decode(c.bytes, c.id).value(), c.text);
    const auto enc = Encode(c.text, c.id);
    ASSERT_TRUE(enc) << enc.error().Message();
    EXPECT_EQ(Hex(enc.value()), Hex(c.bytes));
  }
}

// Characters with two codes decode from both and encode to the one Windows
// writes.
TEST(LegacyCodecTest, DuplicatesEncodeToOneSequence) {
  const struct {
    const char* id;
    std::string other;   // decodes to the character too
    std::string chosen;  // what Encode writes
  } cases[] = {
      {"shift_jis", "\xEE\xEF", "\xFA\x40"},  // U+2170: NEC-selected IBM row loses to the IBM row
      {"shift_jis", "\xED\x40", "\xFA\x5C"},  // U+7E8A
      {"shift_jis", "\x87\x90", "\x81\xE0"},  // U+2252: JIS X 0208 before NEC row 13
      {"shift_jis", "\xFA\x4A", "\x87\x54"},  // U+2160: NEC row 13 before the IBM row
      {"shift_jis", "\xEE\xF9", "\x81\xCA"},  // U+FFE2, three codes
      {"big5", "\xA2\xA4", "\xF9\xF9"},       // U+2550
      {"big5", "\xA2\xA7", "\xF9\xEB"},       // U+2561
      {"big5", "\xF9\xFA", "\xA2\x7E"},       // U+256D
      {"big5", "\xA2\xCC", "\xA4\x51"},       // U+5341
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + Hex(c.other));
    const std::string text = Decode(c.other, c.id).value();
    ASSERT_EQ(utf::RuneCount(text), 1u);
    EXPECT_EQ(Decode(c.chosen, c.id).value(), text);
    EXPECT_EQ(Hex(Encode(text, c.id).value()), Hex(c.chosen));
  }
}

// Bytes that are no character: one U+FFFD per bad sequence, and an ASCII
// byte after a bad lead byte is kept.
TEST(LegacyCodecTest, InvalidSequencesBecomeReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    const char* id;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"cp949", "\xB0", R},                  // lead byte cut off at the end
      {"cp949", "a\xB0", "a" + R},
      {"cp949", "\xC9\x41", R + "A"},        // trail not valid for this lead: keep the 'A'
      {"cp949", "\xA1\xFF", R},              // non-ASCII follower goes with the lead
      {"cp949", "\xA1" "\xFF" "a", R + "a"},
      {"cp949", "\xA2\xE8\xB0\xA1", R + "가"},  // unassigned cell, then a good pair
      {"shift_jis", "\x85\x40", R + "@"},    // unassigned row
      {"shift_jis", "\x81\x20", R + " "},
      {"shift_jis", "\x82\xFD", R},         // FD: no trail byte of this page
      {"shift_jis", "\x82", R},
      {"gb18030", "\x80", R},
      {"gb18030", "\xFF", R},
      {"gb18030", "\x81\x7F", R + "\x7F"},
      {"gb18030", "\x81\x30", R + "0"},      // four-byte form cut short: the digit stays
      {"gb18030", "\x81\x30\x81", R + "0" + R},
      {"gb18030", "\x81\x30\x20\x30", R + "0 0"},
      {"gb18030", "\x84\x31\xA5\x30", R},    // past the BMP indices: one for the form
      {"gb18030", "\x85\x30\x81\x30", R},    // between BMP and supplementary
      {"gb18030", "\xE3\x32\x9A\x36", R},    // past U+10FFFF
      {"gb18030", "\xFE\x39\xFE\x39" "a", R + "a"},
      {"big5", "\xA1\x30", R + "0"},
      {"big5", "\xA1\xFF", R},
      {"big5", "\xA3\xC0", R},               // unassigned cell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + Hex(c.bytes));
    EXPECT_EQ(Decode(c.bytes, c.id).value(), c.text);
  }
}

TEST(LegacyCodecTest, EveryCp1252ByteIsACharacter) {
  for (int b = 0; b < 256; ++b) {
    const std::string raw(1, static_cast<char>(b));
    const std::string text = Decode(raw, "cp1252").value();
    EXPECT_EQ(utf::RuneCount(text), 1u) << b;
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << b;
    EXPECT_EQ(Encode(text, "cp1252").value(), raw) << b;
  }
}

TEST(LegacyCodecTest, EncodeFailures) {
  const struct {
    std::string text;
    const char* id;
    std::string message;
  } cases[] = {
      {"한글", "cp1252", "textenc: \"한글\" 를 cp1252 로 인코딩할 수 없음: U+D55C 를 나타낼 수 없음"},
      {"a가あ", "shift_jis", "textenc: \"a가あ\" 를 shift_jis 로 인코딩할 수 없음: U+AC00 를 나타낼 수 없음"},
      {"😀", "cp949", "textenc: \"😀\" 를 cp949 로 인코딩할 수 없음: U+1F600 를 나타낼 수 없음"},
      {"〜", "shift_jis", "textenc: \"〜\" 를 shift_jis 로 인코딩할 수 없음: U+301C 를 나타낼 수 없음"},  // no best fit
      {"¥", "big5", "textenc: \"¥\" 를 big5 로 인코딩할 수 없음: U+00A5 를 나타낼 수 없음"},
      {"\xEF\xA3\xB4", "shift_jis", "textenc: \"\\uf8f4\" 를 shift_jis 로 인코딩할 수 없음: U+F8F4 를 나타낼 수 없음"},
      // An invalid byte stands for no character, not for U+FFFD (which
      // gb18030 could write).
      {"a\xFF", "gb18030", "textenc: \"a\\xff\" 를 gb18030 로 인코딩할 수 없음: UTF-8 이 아닌 바이트 0xFF"},
      {"\xC3", "cp1252", "textenc: \"\\xc3\" 를 cp1252 로 인코딩할 수 없음: UTF-8 이 아닌 바이트 0xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto e = Encode(c.text, c.id);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), c.message);
    EXPECT_FALSE(Is(e.error(), ErrUnknownEncoding));
    EXPECT_FALSE(CanEncode(c.text, c.id));
  }
}

TEST(LegacyCodecTest, CanEncode) {
  const struct {
    std::string text;
    const char* id;
    bool want;
  } cases[] = {
      {"한글 문서.txt", "cp949", true},
      {"한글 문서.txt", "cp1252", false},
      {"한글", "shift_jis", false},
      {"日本語のファイル", "shift_jis", true},
      {"简体中文", "gb18030", true},
      {"😀 any scalar", "gb18030", true},
      {"繁體中文", "big5", true},
      {"简体", "big5", false},
      {"Déjà vu €", "cp1252", true},
      {"", "cp949", true},
      {"plain", "cp1252", true},
      {"\xEF\xBF\xBD", "gb18030", true},
      {"\xEF\xBF\xBD", "cp949", false},
      {"any text 한글 😀", "utf-8", true},
      {"", "utf-8", true},
      {"a\xFF", "utf-8", false},
      {"\xED\xA0\x80", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.text);
    EXPECT_EQ(CanEncode(c.text, c.id), c.want);
  }
}

// Every character a page can encode decodes back to itself, and every
// character the page decodes from a valid sequence can be encoded.
TEST(LegacyCodecTest, RoundTripOfEveryEncodableCharacter) {
  const struct {
    const char* id;
    size_t min, max;  // how many scalar values the page encodes
  } pages[] = {
      {"cp949", 17000, 18000},
      {"shift_jis", 9000, 10000},
      {"gb18030", 0x110000 - 0x800, 0x110000 - 0x800},  // every scalar value
      {"big5", 19000, 21000},
      {"cp1252", 256, 256},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.id);
    const bool all_planes = page.min > 0xFFFF;
    size_t encodable = 0, failures = 0;
    for (char32_t cp = 0; cp <= utf::kMaxRune; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      // Failing is slow (each failure formats its message): the pages
      // without supplementary characters are probed there, not swept.
      if (cp > 0xFFFF && !all_planes && cp % 1021 != 0 && cp != utf::kMaxRune) continue;
      const std::string text = Rune(cp);
      const auto bytes = Encode(text, page.id);
      if (!bytes) continue;
      ++encodable;
      const auto back = Decode(bytes.value(), page.id);
      if (!back || back.value() != text) {
        if (++failures < 10) ADD_FAILURE() << Sprintf("U+%04X -> %s", static_cast<uint32_t>(cp), Hex(bytes.value()));
      }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GE(encodable, page.min);
    EXPECT_LE(encodable, page.max);
  }
}

TEST(LegacyCodecTest, EveryDecodedCharacterEncodes) {
  for (const char* id : kLegacy) {
    SCOPED_TRACE(id);
    size_t failures = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      for (int trail = -1; trail <= 0xFF; ++trail) {
        std::string raw(1, static_cast<char>(lead));
        if (trail >= 0) raw.push_back(static_cast<char>(trail));
        const std::string text = Decode(raw, id).value();
        if (utf::RuneCount(text) != 1 || text == "\xEF\xBF\xBD") continue;  // not one character
        const auto bytes = Encode(text, id);
        if (!bytes || Decode(bytes.value(), id).value() != text) {
          if (++failures < 10) ADD_FAILURE() << Hex(raw);
        }
      }
    }
    EXPECT_EQ(failures, 0u);
  }
}

// The encoder's inverse table is built by the first caller; many first
// callers at once must all see it whole.
TEST(LegacyCodecTest, ConcurrentUse) {
  const std::string texts[] = {"한글", "日本語", "简体", "繁體", "Café"};
  std::vector<std::jthread> threads;
  std::vector<int> ok(16, 0);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const char* id = kLegacy[(t + round) % 5];
        const std::string& text = texts[(t + round) % 5];
        const auto bytes = Encode(text, id);
        if (bytes && Decode(bytes.value(), id).value() == text) ++ok[t];
      }
    });
  }
  threads.clear();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(ok[t], 50) << t;
}

}  // namespace
}  // namespace qv::textenc
