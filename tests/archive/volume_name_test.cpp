#include "archive/volume_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qv::archive {
namespace {

TEST(VolumeNameTest, LastExtensionTable) {
  constexpr auto kNone = std::nullopt;
  constexpr auto kNumbered = VolumeKind::kNumbered;
  constexpr auto kSpanned = VolumeKind::kSpanned;
  struct Case {
    std::string_view name;
    std::optional<VolumeKind> kind;
    std::string_view stem;
    std::string_view digits;
    std::optional<int64_t> number;
  } cases[] = {
      {"x.001", kNumbered, "x", "001", 1},
      {"data.7z.002", kNumbered, "data.7z", "002", 2},
      {"dir/x.zip.0100", kNumbered, "dir/x.zip", "0100", 100},
      {".000", kNumbered, "", "000", 0},
      {"x.9223372036854775807", kNumbered, "x", "9223372036854775807", INT64_MAX},
      {"x.9223372036854775808", kNumbered, "x", "9223372036854775808", kNone},  // too large, still numbered
      {"x.z01", kSpanned, "x", "01", 1},
      {"C:\\in\\x.Z123", kSpanned, "C:\\in\\x", "123", 123},
      {"x.z99999999999999999999", kSpanned, "x", "99999999999999999999", kNone},
      {"x.01", kNone, "", "", kNone},  // two digits are no piece
      {"x.z1", kNone, "", "", kNone},  // nor "z" and one digit
      {"x.zip", kNone, "", "", kNone},
      {"x.z0a", kNone, "", "", kNone},
      {"x.1a3", kNone, "", "", kNone},
      {"x.a001", kNone, "", "", kNone},
      {"x.part1.rar", kNone, "", "", kNone},  // RAR's own volume names are the RAR reader's
      {"x.\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x91", kNone, "", "", kNone},  // fullwidth digits are not ASCII
      {"a.b/c001", kNone, "", "", kNone},  // the last "." is in a folder name
      {"a.b\\c.z02", kSpanned, "a.b\\c", "02", 2},
      {"x.", kNone, "", "", kNone},
      {"x", kNone, "", "", kNone},
      {"", kNone, "", "", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VolumeName> v = ParseVolumeName(c.name);
    ASSERT_EQ(v.has_value(), c.kind.has_value());
    if (!v) continue;
    EXPECT_EQ(v->Kind, *c.kind);
    EXPECT_EQ(v->Stem, c.stem);
    EXPECT_EQ(v->Digits, c.digits);
    EXPECT_EQ(v->Number, c.number);
    // Stem and Digits are pieces of the name itself.
    EXPECT_EQ(v->Stem.data(), c.name.data());
    EXPECT_EQ(v->Digits.data() + v->Digits.size(), c.name.data() + c.name.size());
  }
}

}  // namespace
}  // namespace qv::archive
