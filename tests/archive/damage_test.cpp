// The one record of damage every reader tells: places in full up to a
// bound, then how many more; a long place cut without splitting a character.
#include "archive/damage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/errors.h"

namespace qv::archive {
namespace {

TEST(DamageRecord, TellsTheFirstPlacesThenHowManyMore) {
  struct Case {
    int places;
    std::string want;
  };
  const std::string corrupt = "archive: 손상된 아카이브: ";
  for (const Case& c : {
           Case{0, ""},
           Case{1, corrupt + "p1"},
           Case{5, corrupt + "p1; p2; p3; p4; p5"},
           Case{6, corrupt + "p1; p2; p3; p4; p5; 그 밖에 1곳 더"},
           Case{20000, corrupt + "p1; p2; p3; p4; p5; 그 밖에 19995곳 더"},
       }) {
    SCOPED_TRACE(c.places);
    DamageRecord r;
    for (int i = 1; i <= c.places; ++i) {
      // Appended, not "p" + string: MinGW GCC 12 at -O3 warns falsely of
      // overlapping copies in the inlined insert.
      std::string place = "p";
      place += std::to_string(i);
      r.Add(std::move(place));
    }
    EXPECT_EQ(r.Count(), c.places);
    EXPECT_EQ(r.Empty(), c.places == 0);
    EXPECT_EQ(r.Err().Message(), c.want);
    EXPECT_EQ(static_cast<bool>(r.Err()), c.places > 0);
    EXPECT_EQ(Is(r.Err(), ErrCorrupt), c.places > 0);
    EXPECT_EQ(r.First(), c.places > 0 ? "p1" : "");
  }
}

TEST(DamageRecord, PlacesOnlyCountedAreToldAsMore) {
  DamageRecord r;
  r.Add("p1");
  r.AddUntold(3);
  r.AddUntold(-1);
  EXPECT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Err().Message(), "archive: 손상된 아카이브: p1; 그 밖에 3곳 더");
}

// A text naming several places at once counts them all, told or not: what
// is "더" is only what no shown text names.
TEST(DamageRecord, ATextMayStandForSeveralPlaces) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> added;  // text, places
    int64_t count;
    std::string told;
  };
  const Case cases[] = {
      {"several, then one", {{"v1, v2, v3", 3}, {"p", 1}}, 4, "v1, v2, v3; p"},
      {"several past the shown texts", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"v1, v2", 40}}, 45,
       "a; b; c; d; e; 그 밖에 40곳 더"},
      {"a count below one is one place", {{"a", 0}, {"b", -3}}, 2, "a; b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamageRecord r;
    for (const auto& [text, places] : c.added) r.Add(text, places);
    EXPECT_EQ(r.Count(), c.count);
    EXPECT_EQ(r.Err().Message(), "archive: 손상된 아카이브: " + c.told);
  }
}

TEST(DamageRecord, ALongPlaceIsCutAtACharacter) {
  DamageRecord r;
  // 3-byte characters: the bound falls inside one.
  std::string name;
  while (name.size() <= DamageRecord::kPlaceBytes) name += "가";
  r.Add(name);
  const std::string first = r.First();
  EXPECT_LE(first.size(), DamageRecord::kPlaceBytes + std::string("…").size());
  ASSERT_TRUE(first.ends_with("…"));
  const std::string kept = first.substr(0, first.size() - std::string("…").size());
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_TRUE(name.starts_with(kept));
  r.Add("short");
  EXPECT_TRUE(r.Err().Message().ends_with("…; short"));
}

}  // namespace
}  // namespace qv::archive
