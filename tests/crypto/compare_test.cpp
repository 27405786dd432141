/*
 * Table-driven check of ConstantTimeEqual on byte strings written in hex. The cases cover equal
 * inputs, a difference in the first byte, the last byte or a single bit, inputs that differ
 * everywhere, and unequal lengths including an empty one.
 */
#include <gtest/gtest.h>

#include "crypto/bytes.h"
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

using testing::Hex;

TEST(ConstantTimeEqualTest, ComparesEveryByte) {
  struct Case {
    const char* why;
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same ten bytes (a WinZip code)", "00112233445566778899", "00112233445566778899", true},
      {"first byte differs", "01112233445566778899", "00112233445566778899", false},
      {"last byte differs", "00112233445566778898", "00112233445566778899", false},
      {"one bit in the middle", "00112233455566778899", "00112233445566778899", false},
      {"every byte differs", "ffeeddccbbaa99887766", "00112233445566778899", false},
      {"prefix of the other", "0011", "001122", false},
      {"empty against one byte", "", "00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ConstantTimeEqual(Hex(c.a), Hex(c.b)), c.equal);
    // Each pair is also tried swapped, so a result that depended on which argument is shorter, as
    // with "0011" against "001122", would show.
    EXPECT_EQ(ConstantTimeEqual(Hex(c.b), Hex(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace qv::crypto
