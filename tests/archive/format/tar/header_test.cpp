// The header fields and the head test: octal and base-256 numbers, both
// checksum sums, pax records.
#include <gtest/gtest.h>

#include "archive/format/tar/fields.h"
#include "archive/format/tar/pax.h"
#include "archive/format/tar/tar.h"
#include "archive/format/tar/tar_test_util.h"

namespace qv::archive::tar::testing {
namespace {

using namespace std::string_literals;

TEST(TarFields, Numbers) {
  struct Case {
    std::string field;
    std::optional<int64_t> want;
    const char* why;
  };
  const Case cases[] = {
      {"0000644\0"s, 0644, "zero-padded octal"},
      {"  644 \0"s, 0644, "spaces around"},
      {"\0\0\0\0\0\0\0\0"s, 0, "an empty field is 0"},
      {"0000689\0"s, std::nullopt, "a digit beyond 7"},
      {"\x80\0\0\0\0\0\0\0\0\0\x01\x00"s, 256, "base-256"},
      {"\x80\0\0\0\x02\0\0\0\0\0\0\0"s, int64_t{2} << 56, "base-256 beyond the octal range"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, -1, "base-256 negative"},
      {"\x80\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, std::nullopt, "base-256 beyond int64"},
      {"777777777777777777777777"s, std::nullopt, "octal beyond int64"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.field), c.want) << c.why;
  // The checksum rule knows no empty value.
  EXPECT_EQ(parseOctal("        "), std::nullopt);
  EXPECT_EQ(parseOctal("\0 123 \0"s), 0123);
}

TEST(TarFields, LooksLike) {
  RawHeader h;
  h.name = "caf\xC3\xA9";  // high bytes make the two sums differ
  const std::string unsignedBlock = Block(h);
  h.signedSum = true;
  const std::string signedBlock = Block(h);
  std::string spacesOnly = unsignedBlock;
  spacesOnly.replace(148, 8, "        ");
  struct Case {
    std::string head;
    bool want;
    const char* why;
  };
  const Case cases[] = {
      {std::string(1024, '\0'), true, "an empty archive"},
      {std::string(1023, '\0'), false, "one zero byte short"},
      {unsignedBlock, true, "unsigned checksum"},
      {signedBlock, true, "signed checksum"},
      {spacesOnly, false, "a checksum field of spaces"},
      {unsignedBlock.substr(0, 511), false, "shorter than a block"},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLike(c.head), c.want) << c.why;
  EXPECT_TRUE(validChecksum(signedBlock));
}

TEST(TarFields, PaxRecords) {
  const std::string rec = formatPaxRecord("path", std::string(95, 'a'));
  EXPECT_EQ(rec.size(), 105u);  // the length field grows to three digits with itself
  EXPECT_EQ(rec.substr(0, 4), "105 ");
  Result<std::vector<std::pair<std::string, std::string>>> got = parsePaxRecords(rec + "8 a=b=c\n");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].second, std::string(95, 'a'));
  EXPECT_EQ((*got)[1], std::make_pair("a"s, "b=c"s));
  for (const std::string bad : {"5 a=b\n", "x a=b\n", "7 ab\n\n", "30 a=b\n"}) {
    EXPECT_FALSE(parsePaxRecords(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace qv::archive::tar::testing
