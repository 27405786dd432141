// store: bytes pass unchanged, and nothing is closed.
#include "archive/codec/store.h"

#include <gtest/gtest.h>

#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

// Writes of 10 bytes and then the rest must reach the sink unchanged, with the level ignored. Two
// Close calls both succeed and never close the sink. The reader drains 333-byte pieces unchanged
// and leaves its source open.
TEST(Store, PassesBytesThroughAndClosesNothing) {
  const std::string data = NoiseData(100000);
  SinkWriter sink;
  Result<io::WriteCloserPtr> w = store::NewWriter(sink, Params().Set("level", 9));
  ASSERT_TRUE(w);
  ASSERT_EQ((*w)->Write(io::AsBytes(std::string_view(data).substr(0, 10))).n, 10u);
  ASSERT_EQ((*w)->Write(io::AsBytes(std::string_view(data).substr(10))).n, data.size() - 10);
  EXPECT_FALSE((*w)->Close());
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ(sink.data, data);
  EXPECT_EQ(sink.closes, 0);

  PieceReader src(data, 333);
  Result<io::ReadCloserPtr> r = store::NewReader(src, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(Drain(**r, 1000).data, data);
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(src.closes, 0);
}

TEST(Store, TargetErrorsComeBackUnchanged) {
  SinkWriter sink;
  // The sink takes four bytes and then fails with ErrSink. The writer must report n of 4 together
  // with that same error.
  sink.limit = 4;
  Result<io::WriteCloserPtr> w = store::NewWriter(sink, {});
  ASSERT_TRUE(w);
  const io::IoResult put = (*w)->Write(io::AsBytes(std::string_view("abcdefgh")));
  EXPECT_EQ(put.n, 4u);
  EXPECT_EQ(put.err, ErrSink);
}

}  // namespace
}  // namespace qv::archive::codec
