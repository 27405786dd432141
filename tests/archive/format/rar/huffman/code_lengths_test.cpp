// The code-length tables every RAR decoder reads: lengths sent as themselves
// or as changes from the block before, the runs of each version, runs cut at
// the table's end, the level code's escape, and each fault with its kind.
#include "archive/format/rar/huffman/code_lengths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/errors.h"

namespace qv::archive::rar::huffman {
namespace {

// kShort matches ErrCorrupt as well, so truncation is also a corruption; the faults test checks
// for kShort separately.
const Error kShort = NewErrorMatching("short", &archive::ErrCorrupt);
// Unrelated to ErrCorrupt, so it can show that a reader's own failure passes through unchanged.
const Error kReadFailed = NewError("read failed");

constexpr LengthCoding kNewer{"newer", &kShort, kLengthRuns};
// The cases below read each entry as symbol, count bits, base count and whether zeros are written:
// 16 repeats 3 to 6 times, 17 writes 3 to 10 zeros, 18 writes 11 to 138 zeros.
constexpr LengthRun kOlderRuns[] = {{16, 2, 3, false}, {17, 3, 3, true}, {18, 7, 11, true}};
constexpr LengthCoding kOlder{"older", &kShort, kOlderRuns};

// Bits written as '0' and '1' (spaces for reading), most significant first.
std::string Pack(std::string_view bits) {
  std::string out;
  int n = 0;
  uint8_t cur = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    cur = static_cast<uint8_t>(cur << 1 | (c == '1'));
    if (++n % 8 == 0) out += static_cast<char>(cur);
  }
  // A partial last byte is padded with zero bits on the right, e.g. "101" packs to 0xA0.
  if (n % 8 != 0) out += static_cast<char>(cur << (8 - n % 8));
  return out;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A level code where every symbol has 5 bits, so a symbol's code is its number.
const std::string kFlatLevel = Repeat("0101", 20);

// Serves its bytes, then fails.
class FailingReader final : public io::Reader {
 public:
  explicit FailingReader(std::string data) : data_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // Once drained, every call returns no bytes and kReadFailed, never EOF.
    if (data_.empty()) return {0, kReadFailed};
    const size_t n = std::min(p.size(), data_.size());
    std::memcpy(p.data(), data_.data(), n);
    data_.erase(0, n);
    return {n, {}};
  }

 private:
  std::string data_;
};

struct Outcome {
  std::vector<uint8_t> table;
  Error err;
  // The bit reader's position after the table is read, checked against the number of bits written.
  uint64_t bits_used = 0;
};

Outcome ReadTable(io::Reader& r, const LengthCoding& coding, size_t size, const std::vector<uint8_t>& previous) {
  std::vector<uint8_t> buffer;
  BitReader in(r, buffer);
  Outcome o;
  // Filled with 0xAA first, so any entry the reader leaves unwritten shows up as a mismatch.
  o.table.assign(size, 0xAA);
  o.err = ReadCodeTable(in, coding, o.table, previous);
  o.bits_used = in.Position();
  return o;
}

TEST(CodeLengths, TablesReadAsEachVersionSendsThem) {
  struct Case {
    const char* name;
    const LengthCoding& coding;
    std::string level;
    std::string body;
    std::vector<uint8_t> previous;
    std::vector<uint8_t> want;
  };
  const std::string ends_in_zeros = "0001 0001 1111 1111 0000";  // 2 lengths, 15+2 zeros, 1 zero
  // For example "16 repeats 3-10 times": 00101 writes 5, 10000 is symbol 16 with count bits 001,
  // so 3+1 = 4 more fives, and 00001 writes 1, giving {5,5,5,5,5,1}; as changes, previous
  // {15,1,0,8} plus 1,2,0,9 wraps to {0,3,0,1}.
  const Case cases[] = {
      {"lengths as themselves", kNewer, kFlatLevel, "00001 01111 00000 00111", {}, {1, 15, 0, 7}},
      {"lengths as changes, mod 16", kNewer, kFlatLevel, "00001 00010 00000 01001", {15, 1, 0, 8}, {0, 3, 0, 1}},
      {"past the previous table a change is the length", kNewer, kFlatLevel, "00011 00100", {1}, {4, 4}},
      {"16 repeats 3-10 times", kNewer, kFlatLevel, "00101 10000 001 00001", {}, {5, 5, 5, 5, 5, 1}},
      {"17 repeats 11-138 times", kNewer, kFlatLevel, "00111 10001 0000001", {}, std::vector<uint8_t>(13, 7)},
      {"18 and 19 write zeros", kNewer, kFlatLevel, "00001 10010 000 10011 0000000 00010",
       {}, [] {
         // 18 with bits 000 writes 3 zeros and 19 with 0000000 writes 11, between a 1 and a 2: 16
         // entries.
         std::vector<uint8_t> v(1 + 3 + 11 + 1, 0);
         v.front() = 1;
         v.back() = 2;
         return v;
       }()},
      {"a repeat copies the new length, not the previous table's", kNewer, kFlatLevel, "00001 10000 000",
       {5, 5, 5, 5}, {6, 6, 6, 6}},
      {"a run stops at the table's end", kNewer, kFlatLevel, "00010 10011 1111111", {}, {2, 0, 0}},
      {"older runs: 16 repeats 3-6, 17 and 18 write zeros", kOlder, kFlatLevel,
       "00011 10000 11 10001 001 10010 0000000", {}, [] {
         // 3, then 16 with bits 11 gives 3+3 = 6 more threes (7 in all), 17 with 001 gives 4
         // zeros, 18 with 0000000 gives 11 zeros: 22 entries.
         std::vector<uint8_t> v(1 + 6 + 4 + 11, 0);
         for (int i = 0; i < 7; ++i) v[i] = 3;
         return v;
       }()},
      // Symbols 0 and 1 get one bit each, the other 18 none.
      {"a level length of 15 then 4 bits of zeros", kNewer, ends_in_zeros, "1 0 1", {}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The level code and the body are packed as one bit string, level code first.
    io::BytesReader r(Pack(c.level + c.body));
    const Outcome got = ReadTable(r, c.coding, c.want.size(), c.previous);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.table, c.want);
    // Every bit of a run's count is used, even where the run is cut.
    size_t bits = 0;
    // Spaces are not bits; in "a run stops at the table's end", 19 with 1111111 asks for 11+127
    // zeros but only 2 fit, and all 7 count bits must still be consumed.
    for (char ch : c.level + c.body) bits += ch != ' ';
    EXPECT_EQ(got.bits_used, bits);
  }
}

TEST(CodeLengths, FaultsFailWithTheirKind) {
  struct Case {
    const char* name;
    const LengthCoding& coding;
    std::string bits;
    size_t size;
    const Error* kind;
    const char* text;
  };
  const Case cases[] = {
      {"a repeat with nothing before it", kNewer, kFlatLevel + "10000 000", 4, &archive::ErrCorrupt, "newer: "},
      {"a symbol that is no run of this version", kOlder, kFlatLevel + "10011 0000000", 4, &archive::ErrCorrupt,
       "older: "},
      {"a code the level code does not have", kNewer, "0001" + Repeat("0000", 19) + "1", 4,
       &archive::ErrCorrupt, "newer: "},
      {"an over-full level code", kNewer, Repeat("0001", 20), 4, &archive::ErrCorrupt, "newer: "},
      {"data ending inside the lengths", kNewer, kFlatLevel + "00001", 400, &kShort, "short"},
      {"data ending inside the level code", kNewer, "0101 0101", 4, &kShort, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::BytesReader r(Pack(c.bits));
    const Outcome got = ReadTable(r, c.coding, c.size, {});
    ASSERT_TRUE(got.err);
    EXPECT_TRUE(Is(got.err, *c.kind)) << got.err.Message();
    // Requires kShort for the truncation cases and its absence for the format faults, even though
    // kShort also matches ErrCorrupt.
    EXPECT_EQ(Is(got.err, kShort), c.kind == &kShort) << got.err.Message();
    // Format faults carry the coding's name in their message; truncation carries kShort's text.
    EXPECT_NE(got.err.Message().find(c.text), std::string::npos) << got.err.Message();
  }
}

TEST(CodeLengths, AFailingInputKeepsItsOwnError) {
  // The same bits as the truncation case, but the input fails instead of ending, so its error must
  // come back in place of kShort or ErrCorrupt.
  FailingReader r(Pack(kFlatLevel + "00001"));
  const Outcome got = ReadTable(r, kNewer, 400, {});
  EXPECT_TRUE(Is(got.err, kReadFailed)) << got.err.Message();
  EXPECT_FALSE(Is(got.err, archive::ErrCorrupt)) << got.err.Message();
}

}  // namespace
}  // namespace qv::archive::rar::huffman
