/*
 * Checks that ParseConflict maps each policy word to its app::Conflict value, trimming blanks and
 * ignoring case. An unknown word fails with a message that quotes it untrimmed and lists the
 * accepted words.
 */
#include "qvl/conflict.h"

#include <gtest/gtest.h>

namespace qv::qvl {
namespace {

TEST(ParseConflict, WordsBlanksAndCase) {
  const struct {
    const char* in;
    app::Conflict want;
  } cases[] = {
      {"ask", app::Conflict::kAsk},          {"skip", app::Conflict::kSkip},
      {" OVERWRITE ", app::Conflict::kOverwrite}, {"Rename", app::Conflict::kRename},
      {"newer", app::Conflict::kNewer},
  };
  for (const auto& c : cases) {
    const qv::Result<app::Conflict> r = ParseConflict(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r.value(), c.want) << c.in;
  }
  const qv::Result<app::Conflict> bad = ParseConflict(" keep ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "알 수 없는 충돌 정책 \" keep \" (ask|skip|overwrite|rename|newer)");
}

}  // namespace
}  // namespace qv::qvl
