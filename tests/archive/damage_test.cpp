// The one record of damage every reader tells: places in full up to a
// bound, then how many more; a long place cut without splitting a character.
#include "archive/damage.h"

#include <gtest/gtest.h>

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
    for (int i = 1; i <= c.places; ++i) r.Add("p" + std::to_string(i));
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
