// Legacy names: decoded with a forced or detected code page before "\" is
// taken for a separator, so 0x5C trail bytes (Shift_JIS 表 = 95 5C, Big5
// 許 = B3 5C) never split a name into folders; RawName keeps the stored
// bytes.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/format/rar/rar_builder.h"
#include "archive/format/rar/rar_test_util.h"

namespace qv::archive::rar::testing {
namespace {

// Each name is written as a RAR4 name field with no flags and one byte of data, so it is read as a
// legacy name.
std::string Legacy(const std::vector<std::string>& names) {
  R4Archive a;
  for (const std::string& n : names) {
    R4File f;
    f.name = n;
    f.data = "x";
    a.files.push_back(f);
  }
  return BuildRar4(a);
}

struct TrailCase {
  const char* what;
  std::vector<std::string> raw;
  std::string encoding;
  std::vector<std::string> paths;
};

// Each case pairs stored bytes with the code page and decoded paths. In each case the first raw
// name has a 0x5C trail byte before its separator, and that byte must not split the name.
const TrailCase kTrailCases[] = {
    {"shift_jis",
     {"\x95\x5C\\\x95\x5C\x8E\xA6.txt", "\x83\x65\x83\x58\x83\x67\\\x93\xFA\x96\x7B\x8C\xEA.txt"},
     "shift_jis",
     {"表/表示.txt", "テスト/日本語.txt"}},
    {"big5", {"\xB3\x5C\\\xA5\x5C\xAF\xE0.txt", "\xA4\xA4\xA4\xE5\\\xB4\xFA\xB8\xD5.txt"}, "big5",
     {"許/功能.txt", "中文/測試.txt"}},
};

// With the code page forced, RawBytes must still return the stored bytes, backslash included,
// while Path uses '/'.
TEST(RarNames, TrailBytesStayInsideTheirCharacterWhenForced) {
  for (const TrailCase& c : kTrailCases) {
    SCOPED_TRACE(c.what);
    ReadOptions o;
    o.NameEncoding = c.encoding;
    Result<ReaderPtr> r = OpenBytes(Legacy(c.raw), o);
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), c.raw.size());
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(es[i].Path, c.paths[i]);
      EXPECT_EQ(es[i].RawBytes(), c.raw[i]);
      EXPECT_EQ(es[i].NameEnc, c.encoding);
    }
  }
}

// Without a forced code page, detection must pick the same encoding from these two names alone.
TEST(RarNames, TrailBytesStayInsideTheirCharacterWhenDetected) {
  for (const TrailCase& c : kTrailCases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(Legacy(c.raw));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), c.raw.size());
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(es[i].Path, c.paths[i]);
      EXPECT_EQ(es[i].NameEnc, c.encoding);
    }
  }
}

// The legacy, plain-ASCII and flagged names together show that a forced or detected code page
// changes only names stored without 0x200.
TEST(RarNames, ForcedAndDetectedEncodingsReachOnlyLegacyNames) {
  const std::string cp949 = "\xC7\xD1\xB1\xDB.txt";  // 한글.txt
  R4Archive a;
  R4File legacy;
  legacy.name = cp949;
  legacy.data = "1";
  R4File ascii = legacy;
  ascii.name = "dir\\plain.txt";
  R4File unicode = legacy;
  unicode.name = "유니코드.txt";
  unicode.flags = 0x200;
  a.files = {legacy, ascii, unicode};
  const std::string data = BuildRar4(a);

  struct Case {
    const char* what;
    std::string forced;
    std::vector<std::string> paths;
    std::vector<std::string> encs;
  };
  const Case cases[] = {
      {"detected", "", {"한글.txt", "dir/plain.txt", "유니코드.txt"}, {"cp949", "utf-8", "utf-8"}},
      {"forced cp949 decodes valid UTF-8 legacy names too", "cp949",
       {"한글.txt", "dir/plain.txt", "유니코드.txt"}, {"cp949", "cp949", "utf-8"}},
      {"forced utf-8 decodes nothing", "utf-8", {"\xEF\xBF\xBD\xD1\xB1\xEF\xBF\xBD.txt",
                                                  "dir/plain.txt", "유니코드.txt"},
       {"utf-8", "utf-8", "utf-8"}},
      {"unknown identifier leaves names", "koi8-r", {"\xEF\xBF\xBD\xD1\xB1\xEF\xBF\xBD.txt",
                                                     "dir/plain.txt", "유니코드.txt"},
       {"utf-8", "utf-8", "utf-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOptions o;
    o.NameEncoding = c.forced;
    Result<ReaderPtr> r = OpenBytes(data, o);
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(es[i].Path, c.paths[i]) << i;
      EXPECT_EQ(es[i].NameEnc, c.encs[i]) << i;
    }
    EXPECT_EQ(es[0].RawBytes(), cp949);
  }
}

// Six hundred legacy names: the last one must still decode as cp949, so decoding is not limited to
// the names detection looks at.
TEST(RarNames, EveryLegacyNameIsDecodedBeyondTheSample) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("\xC7\xD1\xB1\xDB" + std::to_string(i) + ".txt");
  Result<ReaderPtr> r = OpenBytes(Legacy(names));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 600u);
  EXPECT_EQ(es[599].Path, "한글599.txt");
  EXPECT_EQ(es[599].NameEnc, "cp949");
}

}  // namespace
}  // namespace qv::archive::rar::testing
