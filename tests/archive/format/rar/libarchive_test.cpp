// libarchive's RAR samples: self-extracting ones open through OpenPath,
// volume sets list from every part and name what is missing, and the
// fuzzers' samples are refused or read without harm.
#include "archive/format/rar/libarchive_samples.h"

namespace qv::archive::rar::testing {
namespace {

namespace fs = std::filesystem;

// A sample that fails to open is skipped; for every one that opens, each member is read and the
// result ignored. The test passes as long as nothing crashes and more than 10 fuzz samples were
// found.
TEST(RarLibarchive, FuzzSamplesAreRefusedOrReadWithoutHarm) {
  Samples& s = Samples::Get();
  int seen = 0;
  for (const std::string& name : s.names()) {
    if (!IsFuzzSample(name)) continue;
    ++seen;
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenFile(s.Path(name));
    if (!r) continue;
    for (const Entry& e : ListOf(*r.value())) (void)ReadMember(*r.value(), e);
  }
  EXPECT_GT(seen, 10);
}

TEST(RarLibarchive, SelfExtractingSamplesOpenThroughOpenPath) {
  Samples& s = Samples::Get();
  // Both are .exe files, so OpenFile has to find the RAR data inside them and still report format
  // "rar" with at least one member.
  for (const char* name : {"test_read_format_rar_sfx.exe", "test_read_format_rar5_sfx.exe"}) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenFile(s.Path(name));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r.value()->Format().Name, "rar");
    EXPECT_FALSE(ListOf(*r.value()).empty());
  }
}

TEST(RarLibarchive, VolumeSetsFromEveryPart) {
  Samples& s = Samples::Get();
  struct Set {
    std::string stem;
    int parts;
    int width;
  };
  const Set sets[] = {
      {"test_read_format_rar_multivolume.part", 4, 4},
      {"test_read_format_rar5_multiarchive.part", 8, 2},
  };
  for (const Set& set : sets) {
    // Builds part names with the number zero-padded to the set's width: width 4 gives
    // "…part0001.rar", and width 2 gives "…part01.rar".
    auto part = [&](int i) {
      std::string n = std::to_string(i);
      return set.stem + std::string(static_cast<size_t>(set.width) - n.size(), '0') + n + ".rar";
    };
    std::vector<std::string> first;
    // Opening from any part must report the set's full part count and list the same names as part
    // 1.
    for (int i = 1; i <= set.parts; ++i) {
      SCOPED_TRACE(part(i));
      Result<ReaderPtr> r = OpenFile(s.Path(part(i)));
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r.value()->Format().Volumes, set.parts);
      std::vector<std::string> names;
      for (const Entry& e : ListOf(*r.value())) {
        names.push_back(e.Path);
        // Members in a volume set list CompSize -1.
        EXPECT_EQ(e.CompSize, -1);
      }
      if (first.empty()) first = names;
      EXPECT_EQ(names, first);
    }
    // The set without its second part: read on from the third, the gap
    // reported as damage naming it.
    testutil::TempDir gap;
    for (int i = 1; i <= set.parts; ++i) {
      // Every part except the second is copied into a fresh folder, so the reader meets the gap
      // right after part 1.
      if (i != 2) fs::copy_file(s.dir().path() / part(i), gap.path() / part(i));
    }
    Result<ReaderPtr> r = OpenFile(gap.Join(part(1)));
    ASSERT_TRUE(r) << r.error().Message();
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    // The damage message must name the missing part and the last part read before it.
    EXPECT_NE(d.Err.Message().find(part(2) + " (여기까지 읽었다: " + part(1) + ")"), std::string::npos)
        << d.Err.Message();
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing
