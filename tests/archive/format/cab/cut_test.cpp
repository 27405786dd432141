// Cabinets cut short, as a partial download leaves them: the files whose data
// blocks lie before the cut come out whole, through Open and through one
// Stream pass, the others fail, and the reader reports the cut.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/cab_test_util.h"

namespace qv::archive::cab {
namespace {

using namespace testing;

// Text that MSZIP packs to about half, so a block's matches reach into the
// blocks before it.
std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"cabinet ", "folder ", "block ", "data ", "cut ", "whole ", "file ", "set "};
  std::string out;
  while (out.size() < n) {
    seed = seed * 1103515245 + 12345;
    out += kWords[(seed >> 16) % 8];
    if ((seed >> 8) % 5 == 0) out += std::to_string(seed % 1000);
  }
  out.resize(n);
  return out;
}

// Where each data block of the cabinet's first folder ends.
std::vector<size_t> BlockEnds(const std::string& cab) {
  std::vector<size_t> ends;
  size_t off = LE32(cab.data() + 36);
  const int blocks = LE16(cab.data() + 40);
  for (int i = 0; i < blocks; ++i) {
    off += 8 + LE16(cab.data() + off + 4);
    ends.push_back(off);
  }
  return ends;
}

// One folder of ~100 KiB in four blocks of 32 KiB output holding a (0..10K),
// b (10K..50K), c (50K..80K), d (80K..100K); z (2 KiB) alone in a second
// folder whose blocks follow.
struct Fixture {
  std::map<std::string, std::string> files;
  std::string cab;
};
Fixture TwoFolders(uint16_t type) {
  Fixture f;
  const std::string all = Words(100 << 10, 7);
  const std::vector<std::pair<std::string, std::pair<size_t, size_t>>> parts = {
      {"a", {0, 10 << 10}}, {"b", {10 << 10, 50 << 10}}, {"c", {50 << 10, 80 << 10}}, {"d", {80 << 10, 100 << 10}}};
  CabPlan c;
  c.folders.push_back(FolderPlan{type, type == 1 ? MszipBlocks(all) : StoredBlocks(all)});
  for (const auto& [name, range] : parts) {
    f.files[name] = all.substr(range.first, range.second - range.first);
    c.files.push_back(FilePlan{name, static_cast<uint32_t>(range.second - range.first), static_cast<uint32_t>(range.first), 0});
  }
  f.files["z"] = Words(2048, 9);
  c.folders.push_back(FolderPlan{type, type == 1 ? MszipBlocks(f.files["z"]) : StoredBlocks(f.files["z"])});
  c.files.push_back(FilePlan{"z", 2048, 0, 1});
  f.cab = c.Build();
  return f;
}

void ExpectCut(const Fixture& f, size_t cut, const std::set<std::string>& whole, const std::string& first_lost) {
  Result<ReaderPtr> r = OpenBytes(f.cab.substr(0, cut));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), f.files.size()) << "every file the tables hold is listed";
  const std::map<std::string, Outcome> open = ReadAllOpen(**r);
  const std::map<std::string, Outcome> stream = ReadAllStream(**r);
  for (const auto& [name, data] : f.files) {
    SCOPED_TRACE(name);
    for (const Outcome& o : {open.at(name), stream.at(name)}) {
      if (whole.contains(name)) {
        EXPECT_FALSE(o.err) << o.err.Message();
        EXPECT_EQ(o.data, data);
      } else {
        ASSERT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
        EXPECT_NE(o.data, data);
      }
    }
  }
  auto* report = dynamic_cast<DamageReport*>(r->get());
  ASSERT_NE(report, nullptr);
  const DamageReport::Damage d = report->Damaged();
  ASSERT_TRUE(Is(d.Err, ErrCorrupt));
  EXPECT_NE(d.Err.Message().find(Sprintf("헤더가 %d 바이트라는데 파일은 %d 바이트다", f.cab.size(), cut)),
            std::string::npos)
      << d.Err.Message();
  const size_t lost = f.files.size() - whole.size();
  EXPECT_NE(d.Err.Message().find(Sprintf("파일 %d개의 자료가 잘린 곳 너머에 있다 (처음은 \"%s\")", lost, first_lost)),
            std::string::npos)
      << d.Err.Message();
  for (const Entry& e : es) {
    if (e.Path == first_lost) {
      EXPECT_EQ(d.Ref, e.Ref);
    }
  }
}

TEST(CabCut, FilesWhoseBlocksLieBeforeTheCutComeOutWhole) {
  for (const uint16_t type : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(type);
    const Fixture f = TwoFolders(type);
    const std::vector<size_t> ends = BlockEnds(f.cab);
    ASSERT_EQ(ends.size(), 4u);
    const struct {
      const char* name;
      size_t cut;
      std::set<std::string> whole;
      std::string firstLost;
    } cases[] = {
        // a and b end within the first two blocks' 64 KiB of output.
        {"inside the third block", ends[1] + 100, {"a", "b"}, "c"},
        {"right after the second block", ends[1], {"a", "b"}, "c"},
        {"inside the second block's header", ends[0] + 3, {"a"}, "b"},
        {"inside the first block", ends[0] - 1, {}, "a"},
        // z's folder lies past the cut: its data offset is past the end.
        {"after the first folder", ends[3], {"a", "b", "c", "d"}, "z"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ExpectCut(f, c.cut, c.whole, c.firstLost);
    }
  }
}

// A block that fails its checksum before the cut fails the files it holds
// and those after it in its folder (c lies before the cut), and a folder
// wholly past the cut fails at its first block.
TEST(CabCut, ABadBlockBeforeTheCutIsNotPassedOver) {
  Fixture f = TwoFolders(1);
  const std::vector<size_t> ends = BlockEnds(f.cab);
  f.cab[ends[0] + 20] ^= 0x40;
  Result<ReaderPtr> r = OpenBytes(f.cab.substr(0, ends[2] + 10));
  ASSERT_TRUE(r) << r.error().Message();
  const std::map<std::string, Outcome> got = ReadAllStream(**r);
  EXPECT_EQ(got.at("a").data, f.files.at("a"));
  EXPECT_FALSE(got.at("a").err);
  for (const char* lost : {"b", "c", "d", "z"}) EXPECT_TRUE(Is(got.at(lost).err, ErrCorrupt)) << lost;
  EXPECT_NE(got.at("c").err.Message().find("블록 1 의 검사값이 다르다"), std::string::npos) << got.at("c").err.Message();
  EXPECT_NE(got.at("z").err.Message().find("잘려서 블록 0 이 온전하지 않다"), std::string::npos)
      << got.at("z").err.Message();
}

TEST(CabCut, TablesCutShortFailTheOpenWithTheCut) {
  const Fixture f = TwoFolders(0);
  Result<ReaderPtr> r = OpenBytes(f.cab.substr(0, 70));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  EXPECT_NE(r.error().Message().find(Sprintf("헤더가 %d 바이트라는데 파일은 70 바이트다", f.cab.size())), std::string::npos)
      << r.error().Message();
}

}  // namespace
}  // namespace qv::archive::cab
