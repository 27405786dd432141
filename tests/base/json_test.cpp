/*
 * Tests the JSON output helpers: string escaping and float text that follow Go's encoding/json,
 * and JSONObject. JSONObject builds one object as a single newline-terminated line, with keys in
 * call order. Quoted and Float wrap the append functions in a fresh string. AppendJSONFloat
 * returns false and appends nothing for NaN and infinities, and a JSONObject given such a value
 * reports !ok().
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qv {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

std::string Float(double v) {
  std::string out;
  EXPECT_TRUE(AppendJSONFloat(out, v));
  return out;
}

TEST(JSONString, EscapesLikeGo) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"<a href>&", R"("\u003ca href\u003e\u0026")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},                       // DEL passes, as in Go
      {"\xc2\x85", "\"\xc2\x85\""},               // so does a C1 code point
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is three bad bytes
      {"한글 ✓", "\"한글 ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(JSONFloat, ShortestRoundTripInGoNotation) {
  // Plain decimals cover 1e-6 up to 1e20, so 0.000001 and 1e20 print in full, while 1e-7 and 1e21
  // switch to exponent form.
  EXPECT_EQ(Float(1024.0), "1024");
  EXPECT_EQ(Float(0), "0");
  EXPECT_EQ(Float(0.1), "0.1");
  EXPECT_EQ(Float(1234.5678), "1234.5678");
  EXPECT_EQ(Float(0.000001), "0.000001");
  EXPECT_EQ(Float(0.0000001), "1e-7");
  EXPECT_EQ(Float(1e20), "100000000000000000000");
  EXPECT_EQ(Float(1e21), "1e+21");
  EXPECT_EQ(Float(-2.5e-10), "-2.5e-10");
  std::string out;
  EXPECT_FALSE(AppendJSONFloat(out, std::nan("")));
  EXPECT_FALSE(AppendJSONFloat(out, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
}

TEST(JSONObject, KeyOrderAndOmittedKeys) {
  JSONObject o;
  // StrIfSet and IntIfSet drop their key for an empty string or zero, which is why dest and
  // workers are absent.
  o.Str("event", "entry").StrIfSet("dest", "").Int("size", -3).IntIfSet("workers", 0).Bool("ok", true).Null("n");
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.Line(), "{\"event\":\"entry\",\"size\":-3,\"ok\":true,\"n\":null}\n");
  JSONObject bad;
  bad.Float("speed", std::nan(""));
  EXPECT_FALSE(bad.ok());
  // An object with no keys still prints braces and the newline.
  EXPECT_EQ(JSONObject().Line(), "{}\n");
}

TEST(JSONObject, StringLists) {
  JSONObject o;
  // An empty list prints [], and each element is escaped like any JSON string.
  o.StrList("none", {}).StrList("paths", {"a", "<b>", "c\"d"});
  EXPECT_EQ(o.Line(), "{\"none\":[],\"paths\":[\"a\",\"\\u003cb\\u003e\",\"c\\\"d\"]}\n");
}

}  // namespace
}  // namespace qv
