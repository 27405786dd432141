// A member whose packed data is cut short or damaged gives the bytes decoded
// before its failure, then the error: a true prefix of its content, never a
// byte past it, and never a filter's block before the filter ran. The team's
// RAR test set is read where it lies, damaged in memory; each damaged
// member's bytes are compared with what the sound archive gives.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/errors.h"
#include "archive/format/rar/rar_test_util.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace qv::archive::rar::testing {
namespace {

std::string TestFile(const std::string& name) {
  const auto d = testutil::TestDataDir("rar");
  if (!d) ADD_FAILURE() << "the RAR test set is missing";
  const std::u8string u = (d.value_or(".") / name).u8string();
  return ReadFileBytes(std::filesystem::path(u));
}

// What the member's reader gives before it ends, and how it ends.
struct Read {
  std::string bytes;
  Error err;
};

Read ReadUntilFailure(Reader& r, const Entry& e) {
  Result<io::ReadCloserPtr> rc = r.Open(Context::Background(), e);
  if (!rc) return {{}, rc.error()};
  Read out;
  std::string buf(16 << 10, '\0');
  for (;;) {
    io::IoResult got = rc.value()->Read(std::as_writable_bytes(std::span(buf)));
    out.bytes.append(buf.data(), got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) out.err = got.err;
      break;
    }
  }
  (void)rc.value()->Close();
  return out;
}

size_t CommonPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

enum class Damage { kCut, kFlip };

struct Case {
  const char* file;
  const char* member;  // the last member with data, so its packed bytes end the file but for a few headers
  Damage damage;
  double at;          // where in the member's packed data, as a fraction of it
  const char* whole;  // a solid member before it, which must come out whole; or null
  bool kept = true;   // false: nothing before the failure is the member's
};

// Cut: the bytes kept are a true prefix, shorter than the member; the RAR 5
// filter cases hold blocks that completed before the cut. Flipped: the
// decoder meets the damage and stops; what it gave before is the member's
// up to the flipped byte's neighbourhood.
const Case kCases[] = {
    {"v20_normal.rar", "PROSE.TXT", Damage::kCut, 0.6, nullptr},
    {"v20_solid.rar", "REPEAT.TXT", Damage::kCut, 0.5, "PROSE.TXT"},
    {"v29_normal.rar", "jpg/test.jpg", Damage::kCut, 0.6, nullptr},
    {"v29_ppmd.rar", "ppmd_in.txt", Damage::kCut, 0.5, nullptr},
    // One filter block spans the whole member: cut, the block never
    // completes, and its bytes unfiltered are not the member's.
    {"v29_filter_e8.rar", "x86call.bin", Damage::kCut, 0.7, nullptr, false},
    {"v29_filter_delta.rar", "grad.bmp", Damage::kCut, 0.7, nullptr, false},
    {"v29_filter_rgb.rar", "rgbimg.bmp", Damage::kCut, 0.7, nullptr, false},
    {"v5_normal.rar", "тест.txt", Damage::kCut, 0.6, nullptr},
    {"v5_solid.rar", "jpg/test.jpg", Damage::kCut, 0.6, "exe/test.exe"},
    {"v5_filter_e8e9.rar", "e8e9.bin", Damage::kCut, 0.6, nullptr},
    {"v5_filter_delta.rar", "delta.bin", Damage::kCut, 0.6, nullptr},
    {"v29_normal.rar", "jpg/test.jpg", Damage::kFlip, 0.5, nullptr},
    {"v5_normal.rar", "тест.txt", Damage::kFlip, 0.5, nullptr},
};

TEST(RarKeptPrefix, AFailedMemberGivesItsBytesBeforeTheFailure) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.member + (c.damage == Damage::kCut ? " cut" : " flipped"));
    const std::string sound = TestFile(c.file);
    ASSERT_FALSE(sound.empty());
    Result<ReaderPtr> r = OpenBytes(sound, {}, c.file);
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    const Entry* e = Find(es, c.member);
    ASSERT_NE(e, nullptr);
    Result<std::string> original = ReadMember(*r.value(), *e);
    ASSERT_TRUE(original) << original.error().Message();
    ASSERT_GT(e->CompSize, 0);

    // The headers of a few folders and the end of the archive follow the
    // member's data: a few hundred bytes at most, well inside its tail.
    const size_t at = sound.size() - static_cast<size_t>(static_cast<double>(e->CompSize) * (1 - c.at));
    std::string damaged = sound;
    if (c.damage == Damage::kCut) {
      damaged.resize(at);
    } else {
      damaged[at] = static_cast<char>(~damaged[at]);
    }
    Result<ReaderPtr> dr = OpenBytes(damaged, {}, c.file);
    ASSERT_TRUE(dr) << dr.error().Message();
    const std::vector<Entry> des = ListOf(*dr.value());
    if (c.whole) {
      const Entry* before = Find(des, c.whole);
      ASSERT_NE(before, nullptr);
      Result<std::string> got = ReadMember(*dr.value(), *before);
      EXPECT_TRUE(got) << got.error().Message();
    }
    const Entry* de = Find(des, c.member);
    ASSERT_NE(de, nullptr);
    const Read got = ReadUntilFailure(*dr.value(), *de);
    ASSERT_TRUE(got.err) << "the damaged member read whole";
    EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
    if (!c.kept) {
      EXPECT_EQ(got.bytes.size(), 0u);
      continue;
    }
    EXPECT_FALSE(got.bytes.empty());
    ASSERT_LE(got.bytes.size(), original.value().size());
    if (c.damage == Damage::kCut) {
      EXPECT_LT(got.bytes.size(), original.value().size());
      EXPECT_EQ(CommonPrefix(got.bytes, original.value()), got.bytes.size());
    } else {
      // Bytes decoded before the flipped one are the member's.
      EXPECT_GE(CommonPrefix(got.bytes, original.value()), original.value().size() / 4);
    }
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing
