// The container's small streams: Brotli with and without frame headers,
// and the exact-length cut that turns an early end into an error.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/format/sevenz/streams.h"
#include "builder.h"
#include "support/library_encoders.h"

namespace qv::archive::sevenz {
namespace {

using testing::Le;

std::string Frame(const std::string& brotli) {
  // Puts a 16-byte header before the stream: three 4-byte little-endian fields, the third being
  // the stream's length, then "BR" and a 2-byte 1.
  return Le(0x184D2A50, 4) + Le(8, 4) + Le(brotli.size(), 4) + "BR" + Le(1, 2) + brotli;
}

Result<std::string> Decode(const std::string& in) {
  // If the reader cannot be set up, its error is returned as is; otherwise the whole output is
  // read.
  Result<io::ReadCloserPtr> r = NewBrotliFrames(std::make_unique<io::BytesReader>(in));
  if (!r) return r.error();
  return io::ReadAll(**r);
}

TEST(BrotliFrames, WithAndWithoutHeaders) {
  const std::string a(5000, 'a'), b = "second frame";
  const std::string ea = codec::codectest::BrotliEncode(a), eb = codec::codectest::BrotliEncode(b);
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> want;
  };
  // A bare stream and framed streams are both accepted. A framed stream followed by an unframed
  // one fails, as do a header cut at 9 of its 16 bytes, a frame missing its last 2 bytes, and
  // empty input.
  const Case cases[] = {
      {"plain stream", ea, a},
      {"one frame", Frame(ea), a},
      {"two frames", Frame(ea) + Frame(eb), a + b},
      {"second frame without its header", Frame(ea) + eb, std::nullopt},
      {"frame header cut short", Frame(ea) + Frame(eb).substr(0, 9), std::nullopt},
      {"frame shorter than its stream", Frame(ea).substr(0, 16 + ea.size() - 2), std::nullopt},
      {"empty input", "", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Decode(c.in);
    if (c.want) {
      // ASSERT ends the test at the first wanted case that fails.
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
}

TEST(LimitExact, EarlyEndIsAnError) {
  // A longer source is cut to exactly 4 bytes; a shorter one gives ErrUnexpectedEOF instead of
  // short data.
  Result<io::ReadCloserPtr> longer = LimitExact(std::make_unique<io::BytesReader>("abcdef"), 4);
  ASSERT_TRUE(longer);
  EXPECT_EQ(io::ReadAll(**longer).value(), "abcd");
  Result<io::ReadCloserPtr> shorter = LimitExact(std::make_unique<io::BytesReader>("ab"), 4);
  ASSERT_TRUE(shorter);
  Result<std::string> got = io::ReadAll(**shorter);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), io::ErrUnexpectedEOF);
}

}  // namespace
}  // namespace qv::archive::sevenz
