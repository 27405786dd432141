#include "qvl/list_format.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "qvl/text.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::qvl {
namespace {

using archive::Entry;

// A zero unix time leaves ModTime unset, so the epoch itself cannot be given through this
// argument.
Entry File(std::string path, int64_t size, int64_t comp, int64_t unix = 0) {
  Entry e;
  e.Path = std::move(path);
  e.Size = size;
  e.CompSize = comp;
  if (unix != 0) e.ModTime = Time::FromUnix(unix);
  return e;
}

std::vector<std::string> Paths(const EntryRefs& es) {
  std::vector<std::string> out;
  for (const Entry* e : es) out.push_back(e->Path);
  return out;
}

EntryRefs Refs(const std::vector<Entry>& es) {
  EntryRefs out;
  for (const Entry& e : es) out.push_back(&e);
  return out;
}

TEST(Pct, Cells) {
  // A zero size or a negative compressed size gives a dash. Otherwise the cell is the compressed
  // share as a whole percent, right-aligned in four columns and allowed above 100; 3 and 1 give
  // 33%.
  EXPECT_EQ(pct(0, 0), "   -");
  EXPECT_EQ(pct(100, -1), "   -");
  EXPECT_EQ(pct(100, 42), " 42%");
  EXPECT_EQ(pct(100, 100), "100%");
  EXPECT_EQ(pct(100, 250), "250%");  // grew
  EXPECT_EQ(pct(3, 1), " 33%");
}

TEST(RawName, QuotedOrHex) {
  // Valid text is quoted, with quotes, backslashes and control bytes escaped; bytes that are not
  // valid UTF-8 print as hex.
  EXPECT_EQ(rawName(""), "\"\"");
  EXPECT_EQ(rawName("문서/a\"b\\c\n"), "\"문서/a\\\"b\\\\c\\n\"");
  EXPECT_EQ(rawName("\x1b"), "\"\\x1b\"");
  EXPECT_EQ(rawName("\xb9\xae\xbc\xad"), "hex:b9aebcad");  // cp949 bytes
}

TEST(FormatSummary, Parts) {
  archive::FormatInfo info;
  info.Name = "zip";
  EXPECT_EQ(formatSummary(info), "ZIP");
  info.Solid = true;
  info.Volumes = 3;
  info.Codecs = {"deflate", "store"};
  // The name is upper-cased. Solidity, the volume count and the codecs joined by + are appended
  // only when set.
  EXPECT_EQ(formatSummary(info), "ZIP, 솔리드, 볼륨 3개, deflate+store");
}

TEST(SortEntries, StableOrders) {
  // Sorts are stable, so ties keep input order. An empty key keeps input order and name sorts
  // ascending. size puts larger first, so c (size 0) is last. ratio is ascending compressed/size,
  // with an unknown or empty size counting as 1. time is ascending with an unset time first.
  const std::vector<Entry> base = {
      File("b", 10, 5, 300),     // ratio 0.5
      File("a", 10, -1, 100),    // no recorded size: ratio 1
      File("c", 0, 0, 200),      // empty: ratio 1
      File("d", 10, 20, 0),      // grew: ratio 2; time unset
      File("e", 10, 1, 100),     // ratio 0.1
  };
  const struct {
    const char* key;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"b", "a", "c", "d", "e"}},
      {"name", {"a", "b", "c", "d", "e"}},
      {"size", {"b", "a", "d", "e", "c"}},
      {"ratio", {"e", "b", "a", "c", "d"}},
      {"time", {"d", "a", "e", "c", "b"}},
  };
  for (const auto& c : cases) {
    EntryRefs es = Refs(base);
    sortEntries(es, c.key);
    EXPECT_EQ(Paths(es), c.want) << c.key;
  }
  EXPECT_TRUE(validSortKey(""));
  EXPECT_FALSE(validSortKey("Name"));
}

TEST(JSONListEntry, EveryKeyInOrder) {
  Entry e = File("dir/<x>&.txt", 5, -1);
  e.ModTime = Time::FromUnix(1700000000, 0, 9 * 3600);
  e.HasCRC = true;
  e.CRC32 = 0xab;
  e.Codec = "deflate64xyz";
  e.NameEnc = "cp949";
  EXPECT_EQ(jsonListEntry(e).Line(),
            "{\"path\":\"dir/\\u003cx\\u003e\\u0026.txt\",\"size\":5,\"compSize\":null,\"crc32\":\"000000ab\","
            "\"modTime\":\"2023-11-15T07:13:20+09:00\",\"codec\":\"deflate64xyz\",\"encrypted\":false,"
            "\"isDir\":false,\"nameEncoding\":\"cp949\"}\n");
  Entry d;
  d.Path = "d";
  d.IsDir = true;
  d.CompSize = 0;
  // Without a CRC, time, codec or encoding, those keys hold empty strings rather than being left
  // out.
  EXPECT_EQ(jsonListEntry(d).Line(),
            "{\"path\":\"d\",\"size\":0,\"compSize\":0,\"crc32\":\"\",\"modTime\":\"\",\"codec\":\"\","
            "\"encrypted\":false,\"isDir\":true,\"nameEncoding\":\"\"}\n");
}

TEST(RFC3339, OwnOffset) {
  // A zero Time gives an empty string, and UTC prints as Z. Fractional seconds are dropped, so
  // half a second past the epoch at −3:30 prints 20:30:00.
  EXPECT_EQ(rfc3339(Time()), "");
  EXPECT_EQ(rfc3339(Time::FromUnix(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339(Time::FromUnix(0, 500000000, -(3 * 3600 + 30 * 60))), "1969-12-31T20:30:00-03:30");
}

TEST(TableText, LayoutAndTotals) {
  Entry dir;
  dir.Path = "폴더";
  dir.IsDir = true;
  dir.Codec = "store";
  // Control bytes in names are escaped and the codec is cut to nine bytes. With the detail
  // argument true, each entry gets a second line showing CRC, encoding, raw name and an encryption
  // mark.
  Entry big = File("폴더/큰\x1b[2J.bin", 1234567, 1000000);
  big.Codec = "deflate64xyz";  // cut to 9 bytes in the table
  big.HasCRC = true;
  big.CRC32 = 0xdeadbeef;
  big.NameEnc = "utf-8";
  big.RawName = "\xff";
  big.Encrypted = true;
  Entry unknown = File("u", 10, -1);
  unknown.Codec = "store";
  archive::FormatInfo info;
  info.Name = "zip";
  info.Codecs = {"deflate"};
  const std::string rule(92, '-');
  const std::string want =
      "x\x1b.zip\n"
      "   날짜/시간                        크기             압축  압축률  코덱      이름\n" +
      rule + "\n" +
      std::string(19, ' ') + "              0              -      -  store     폴더/\n" +
      std::string(22, ' ') + " crc=없음 인코딩= 원본이름=\"\"\n" +
      std::string(19, ' ') + "      1,234,567      1,000,000    81%  deflate64 폴더/큰\\x1b[2J.bin\n" +
      std::string(22, ' ') + " crc=deadbeef 인코딩=utf-8 원본이름=hex:ff 암호화\n" +
      std::string(19, ' ') + "             10              -      -  store     u\n" +
      std::string(22, ' ') + " crc=없음 인코딩= 원본이름=\"\"\n" +
      rule + "\n" +
      "3개 항목 (파일 2, 폴더 1)      1,234,577      1,000,000    81%   ZIP, deflate\n";
  std::vector<Entry> es = {dir, big, unknown};
  // Totals sum only the known values: size 1,234,577 and compressed 1,000,000, giving 81%.
  es[0].CompSize = -1;
  const std::string got = tableText("x\x1b.zip", Refs(es), true, info);
  // The archive path line is escaped as well.
  EXPECT_EQ(got, "x\\x1b.zip" + want.substr(want.find('\n')));
}

TEST(TableText, FoldersOnlyHaveNoCompressedTotal) {
  Entry dir;
  dir.Path = "d";
  dir.IsDir = true;
  dir.CompSize = 0;
  archive::FormatInfo info;
  info.Name = "zip";
  const std::string got = tableText("a.zip", {&dir}, false, info);
  // The folder's compressed size is 0, yet the compressed total and the ratio are dashes, because
  // only files count toward them.
  EXPECT_NE(got.find("1개 항목 (파일 0, 폴더 1)              0              -      -   ZIP\n"), std::string::npos) << got;
}

// The member lines as the general formatter writes them: the writer's own
// line making must give the same bytes for every kind of cell.
std::string FormatterLine(const Entry& e) {
  // Nineteen blanks stand in for an unset time; otherwise the local civil time is used, with the
  // offset in force at that instant.
  std::string when(19, ' ');
  if (!e.ModTime.IsZero()) {
    const CivilTime c = e.ModTime.In(LocalOffsetAt(e.ModTime.Unix())).Civil();
    when = Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  }
  auto amount = [](int64_t n) { return n < 0 ? std::string("-") : comma(n); };
  // The codec is cut to nine bytes before escaping, and a directory name gets a trailing slash.
  return Sprintf("%s %14s %14s %6s  %-9s %s%s\n", when, amount(e.Size), amount(e.CompSize), pct(e.Size, e.CompSize),
                 EscapeControls(e.Codec.substr(0, 9)), EscapeControls(e.Path), e.IsDir ? "/" : "");
}

TEST(TableWriter, LinesMatchTheFormatterAndComeInBoundedPieces) {
  const int64_t summer = Time::FromCivil({2021, 7, 4, 12, 30, 5})->Unix();
  const int64_t winter = Time::FromCivil({2021, 1, 4, 23, 59, 59})->Unix();
  struct Case {
    std::string path, codec;
    int64_t size, comp;
    std::optional<int64_t> unix;
    bool dir;
  };
  // Cases reach the edges of each cell: control and invalid bytes, negative sizes, a year before 1
  // and one after 9999, and tabs. The loop below repeats them with distinct names and times
  // stepped by 3607 seconds.
  const std::vector<Case> cases = {
      {"plain.txt", "deflate", 1000, 420, summer, false},
      {"폴더/이름.txt", "store", 0, 0, winter, false},
      {"ctl\x1b[2Jname", "deflate64xyz", 5, 9, 0, false},  // grew; codec cut; the epoch
      {"c1\xc2\x9b and bad \xff", "압축x", -1, -1, std::nullopt, false},
      {"dir", "store", 0, -1, -62135596800 - 86400 * 400, true},  // year -1
      {"far", "store", 123456789012345, 1, 253402300800 + 86400 * 400, false},  // beyond year 9999
      {"tab\tcodec", "a\tb", 7, 3, summer + 1, false},
  };
  std::vector<Entry> es;
  std::string lines;
  // With 3000 entries the writer must hand out more than one piece, and each piece must stay under
  // 80 KiB.
  for (size_t i = 0; i < 3000; ++i) {
    const Case& c = cases[i % cases.size()];
    Entry e = File(c.path + std::to_string(i), c.size, c.comp);
    if (c.unix) e.ModTime = Time::FromUnix(*c.unix + static_cast<int64_t>(i) * 3607);
    e.Codec = c.codec;
    e.IsDir = c.dir;
    lines += FormatterLine(e);
    es.push_back(std::move(e));
  }
  std::vector<std::string> pieces;
  tableWriter w("a.zip", false, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  for (const Entry& e : es) w.add(e);
  archive::FormatInfo info;
  info.Name = "zip";
  w.finish(info);
  ASSERT_GT(pieces.size(), 1u);
  std::string whole;
  for (const std::string& p : pieces) {
    EXPECT_LT(p.size(), size_t{80} << 10);
    whole += p;
  }
  // The streamed pieces joined together must equal tableText for the same entries.
  EXPECT_EQ(whole, tableText("a.zip", Refs(es), false, info));
  // Skips the path, header and first rule lines, so the member lines start at first.
  const size_t first = whole.find('\n', whole.find('\n', whole.find('\n') + 1) + 1) + 1;  // after the first rule
  ASSERT_GE(whole.size(), first + lines.size());
  EXPECT_EQ(whole.substr(first, lines.size()), lines);
}

}  // namespace
}  // namespace qv::qvl
