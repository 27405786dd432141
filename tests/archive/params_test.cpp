/*
 * Checks that Params returns a stored value only when its kind fits the getter, and the caller's
 * default otherwise. Int takes int, int64_t and uint64_t, and String takes std::string.
 */
#include "archive/params.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

TEST(ParamsTest, IntAcceptsOnlyTheThreeIntegerKinds) {
  Params p;
  // Set returns the Params itself, so the calls chain. Each key holds a different C++ kind.
  p.Set("int", 5)
      .Set("i64", int64_t{-7})
      .Set("u64", ~uint64_t{0})
      .Set("i16", int16_t{3})
      .Set("u32", uint32_t{4})
      .Set("float", 9.0)
      .Set("text", std::string("9"));
  struct Case {
    const char* key;
    int64_t want;
    const char* why;
  } cases[] = {
      {"int", 5, "native int"},
      {"i64", -7, "64-bit signed"},
      {"u64", -1, "64-bit unsigned, same bits"},
      {"i16", 6, "smaller kinds count as missing"},
      {"u32", 6, "smaller kinds count as missing"},
      {"float", 6, "floating point counts as missing"},
      {"text", 6, "text counts as missing"},
      {"absent", 6, "missing key"},
  };
  // The default 6 marks every case that counts as missing, so any other result means the kind was
  // accepted.
  for (const Case& c : cases) EXPECT_EQ(p.Int(c.key, 6), c.want) << c.why;
}

TEST(ParamsTest, StringOnlyForText) {
  Params p;
  p.Set("name", std::string("a.txt")).Set("level", 3);
  EXPECT_EQ(p.String("name", "d"), "a.txt");
  EXPECT_EQ(p.String("level", "d"), "d");
  EXPECT_EQ(Params().String("name", "d"), "d");
}

}  // namespace
}  // namespace qv::archive
