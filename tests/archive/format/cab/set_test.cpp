// Cabinet sets on disk: the walk back and forward from the cabinet opened,
// folders joined across cabinets, and every way a set can be incomplete or
// hostile (missing ends, loops, foreign sets, unsafe names).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "archive/binary.h"

#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/cab_test_util.h"
#include "archive/format/cab/chain.h"
#include "archive/format/cab/reader.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"

namespace qv::archive::cab {
namespace {

using namespace testing;
using testutil::TempDir;

std::string Text(size_t n, int seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (static_cast<size_t>(seed) + i * 7 + i / 13) % 26);
  return out;
}

// a (0..600), big (600..2600), c (2600..2900), empty at the end; 1000-byte
// blocks, one cabinet per block.
SetPlan ThreeCabinets() {
  SetPlan s;
  s.names = {"set1.cab", "set2.cab", "set3.cab"};
  s.files = {{"a.txt", Text(600, 1)}, {"big.bin", Text(2000, 2)}, {"c.txt", Text(300, 3)}, {"empty", ""}};
  s.blocksPerCab = {1, 1, 1};
  s.splitAtEnd = {true, true};
  return s;
}

// cabextract reads the set from its first cabinet: every member it lists
// (it leaves out files that start inside a folder continued from an earlier
// cabinet) is whole and as written.
void ExpectCabextractAgrees(const std::string& first, const SetPlan& s) {
  if (!testutil::FindTool("cabextract")) return;
  const CabextractVerdict v = CabextractSums(first);
  EXPECT_TRUE(v.failed.empty()) << v.failed.front();
  EXPECT_GE(v.sums.size(), 2u);
  for (const auto& [name, data] : s.files) {
    if (v.sums.count(name) != 0) {
      EXPECT_EQ(v.sums.at(name), Md5Hex(data)) << name;
    }
  }
}

void WriteCabs(const TempDir& dir, const std::vector<CabPlan>& cabs, const std::vector<std::string>& names) {
  for (size_t i = 0; i < cabs.size(); ++i) WriteFileBytes(dir.path() / names[i], cabs[i].Build());
}

std::string PathOf(const TempDir& dir, const std::string& name) { return dir.Join(name); }

std::map<std::string, std::string> Expected(const SetPlan& s) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : s.files) out[name] = data;
  return out;
}

// The chain as buildChain makes it from the cabinet at `path`.
chain ChainAt(const std::string& path, vfs::FileSystem& fs = vfs::Default()) {
  Result<SeekableInputPtr> in = OpenFile(path);
  EXPECT_TRUE(in);
  static std::vector<SeekableInputPtr> keep;  // the first part reads through it
  keep.push_back(*in);
  Result<partPtr> first = newPart(Context::Background(), **in, (*in)->Size(), baseName(path), nullptr);
  EXPECT_TRUE(first) << (first ? "" : first.error().Message());
  return buildChain(Context::Background(), fs, std::move(*first), siblingDir(fs, path));
}

std::vector<std::string> Names(const chain& c) {
  std::vector<std::string> out;
  for (const partPtr& p : c.parts) out.push_back(p->name);
  return out;
}

TEST(CabSet, FolderAcrossThreeCabinetsOpenedAtEachOne) {
  TempDir dir;
  const SetPlan s = ThreeCabinets();
  WriteCabs(dir, BuildSet(s), s.names);
  for (const std::string& name : s.names) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenPathCab(PathOf(dir, name));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Volumes, 3);
    std::vector<std::string> paths;
    for (const Entry& e : List(**r)) paths.push_back(e.Path);
    // big.bin is listed once, from the cabinet where its folder starts.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "big.bin", "c.txt", "empty"}));
    for (const auto& [path, o] : ReadAllOpen(**r)) {
      EXPECT_FALSE(o.err) << path << ": " << o.err.Message();
      EXPECT_TRUE(o.data == Expected(s)[path]) << path;
    }
    for (const auto& [path, o] : ReadAllStream(**r)) {
      EXPECT_FALSE(o.err) << path << ": " << o.err.Message();
      EXPECT_TRUE(o.data == Expected(s)[path]) << path;
    }
    EXPECT_FALSE((*r)->Close());
  }
  chain c = ChainAt(PathOf(dir, "set2.cab"));
  EXPECT_EQ(Names(c), s.names);
  EXPECT_FALSE(c.headMissing);
  EXPECT_FALSE(c.tailMissing);
  Result<merged> m = merge(c);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->folders.size(), 1u);
  EXPECT_EQ(m->folders[0].segs.size(), 3u);

  ExpectCabextractAgrees(PathOf(dir, "set1.cab"), s);
}

TEST(CabSet, BlockBoundariesWithAndWithoutSplitBlocks) {
  struct Layout {
    std::vector<int> blocks;
    std::vector<bool> split;
    size_t blockSize;
  };
  const Layout layouts[] = {
      {{1, 1, 1}, {false, false}, 1000},  // whole blocks in every cabinet
      {{2, 1, 0}, {true, true}, 1200},    // the last cabinet holds only a block's second half
      {{1, 2, 1}, {true, false}, 800},
  };
  for (const Layout& l : layouts) {
    TempDir dir;
    SetPlan s = ThreeCabinets();
    s.blocksPerCab = l.blocks;
    s.splitAtEnd = l.split;
    s.blockSize = l.blockSize;
    WriteCabs(dir, BuildSet(s), s.names);
    Result<ReaderPtr> r = OpenPathCab(PathOf(dir, "set3.cab"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Volumes, 3);
    for (const auto& [path, o] : ReadAllStream(**r)) {
      EXPECT_FALSE(o.err) << path << ": " << o.err.Message();
      EXPECT_TRUE(o.data == Expected(s)[path]) << path;
    }
    if (l.split[0] && l.split[1]) ExpectCabextractAgrees(PathOf(dir, "set1.cab"), s);
  }
}

// A cabinet of the set cut short joins it: the folder's blocks before the
// cut, in it and in the cabinets before it, still give their files; the
// files past the cut fail, also those whose blocks lie in a later whole
// cabinet, since the folder decodes from its start. Opened at any cabinet.
TEST(CabSet, ACabinetOfTheSetCutShort) {
  SetPlan s;
  s.names = {"cut1.cab", "cut2.cab", "cut3.cab"};
  // 1000-byte blocks, two per cabinet: x and y in the first, z across into
  // the second, w across into the third, v in the third.
  s.files = {{"x", Text(900, 1)}, {"y", Text(900, 2)}, {"z", Text(700, 3)}, {"w", Text(2000, 4)}, {"v", Text(1400, 5)}};
  s.blocksPerCab = {2, 2, 2};
  const struct {
    const char* name;
    size_t cabinet;      // the one cut short
    size_t blocksLeft;   // its whole blocks before the cut
    std::set<std::string> whole;
    std::string firstLost;
  } cases[] = {
      {"the last cut inside its second block", 2, 1, {"x", "y", "z", "w"}, "v"},
      {"the middle cut inside its first block", 1, 0, {"x", "y"}, "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<CabPlan> cabs = BuildSet(s);
    WriteCabs(dir, cabs, s.names);
    const std::string full = cabs[c.cabinet].Build();
    io::BytesReader bytes(full);
    Result<partPtr> parsed = newPart(Context::Background(), bytes, static_cast<int64_t>(full.size()), "p", nullptr);
    ASSERT_TRUE(parsed);
    auto at = static_cast<size_t>((*parsed)->folders[0].dataStart);
    for (size_t b = 0; b < c.blocksLeft; ++b) at += 8 + LE16(full.data() + at + 4);
    WriteFileBytes(dir.path() / s.names[c.cabinet], full.substr(0, at + 500));
    for (const std::string& opened : {s.names.front(), s.names.back()}) {
      SCOPED_TRACE(opened);
      Result<ReaderPtr> r = OpenPathCab(PathOf(dir, opened));
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ((*r)->Format().Volumes, 3);
      for (const auto& got : {ReadAllOpen(**r), ReadAllStream(**r)}) {
        for (const auto& [path, data] : s.files) {
          if (c.whole.contains(path)) {
            EXPECT_FALSE(got.at(path).err) << path << ": " << got.at(path).err.Message();
            EXPECT_TRUE(got.at(path).data == data) << path;
          } else {
            EXPECT_TRUE(Is(got.at(path).err, ErrCorrupt)) << path << ": " << got.at(path).err.Message();
          }
        }
      }
      const DamageReport::Damage d = dynamic_cast<DamageReport&>(**r).Damaged();
      EXPECT_NE(d.Err.Message().find(Sprintf("%s 가 잘렸다 — 헤더가 %d 바이트라는데 파일은 %d 바이트다", s.names[c.cabinet],
                                             full.size(), at + 500)),
                std::string::npos)
          << d.Err.Message();
      EXPECT_NE(d.Err.Message().find(Sprintf("(처음은 \"%s\")", c.firstLost)), std::string::npos) << d.Err.Message();
    }
  }
}

TEST(CabSet, MissingFirstCabinet) {
  TempDir dir;
  SetPlan s;
  s.names = {"gone.cab", "here.cab"};
  s.files = {{"front", Text(500, 1)}, {"across", Text(1000, 2)}, {"inside", Text(200, 3)}};
  s.blocksPerCab = {1, 1};
  std::vector<CabPlan> cabs = BuildSet(s);
  // here.cab also holds a folder of its own.
  cabs[1].folders.push_back(FolderPlan{0, StoredBlocks("own data")});
  cabs[1].files.push_back(FilePlan{"own", 8, 0, 1});
  WriteFileBytes(dir.path() / "here.cab", cabs[1].Build());

  Result<ReaderPtr> r = OpenPathCab(PathOf(dir, "here.cab"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Format().Volumes, 1);
  std::map<std::string, std::string> codec;
  for (const Entry& e : List(**r)) codec[e.Path] = e.Codec;
  EXPECT_EQ(codec, (std::map<std::string, std::string>{{"across", "continued"}, {"inside", "continued"}, {"own", "store"}}));
  const std::map<std::string, Outcome> opened = ReadAllOpen(**r);
  const std::map<std::string, Outcome> streamed = ReadAllStream(**r);
  for (const char* name : {"across", "inside"}) {
    for (const Outcome* o : {&opened.at(name), &streamed.at(name)}) {
      EXPECT_TRUE(Is(o->err, ErrMissingVolume)) << o->err.Message();
      EXPECT_NE(o->err.Message().find(std::string(name) + " 는 조각 경계를 넘는 항목인데 이어지는 조각(gone.cab)을 열지 못했다"),
                std::string::npos)
          << o->err.Message();
    }
  }
  EXPECT_EQ(opened.at("own").data, "own data");
  EXPECT_EQ(streamed.at("own").data, "own data");
}

TEST(CabSet, MissingLastCabinetAndABlockSplitAtItsEnd) {
  TempDir dir;
  SetPlan s;
  s.names = {"one.cab", "two.cab"};
  s.files = {{"whole", Text(900, 1)}, {"across", Text(1500, 2)}, {"later", Text(400, 3)}};
  s.blocksPerCab = {2, 1};
  s.splitAtEnd = {true};
  std::vector<CabPlan> cabs = BuildSet(s);
  WriteFileBytes(dir.path() / "one.cab", cabs[0].Build());

  Result<ReaderPtr> r = OpenPathCab(PathOf(dir, "one.cab"));
  ASSERT_TRUE(r) << r.error().Message();
  const std::map<std::string, Outcome> got = ReadAllStream(**r);
  EXPECT_EQ(got.at("whole").data, s.files[0].second);
  EXPECT_FALSE(got.at("whole").err);
  EXPECT_TRUE(Is(got.at("across").err, ErrMissingVolume));
  EXPECT_NE(got.at("across").err.Message().find("이어지는 조각(two.cab)"), std::string::npos);
  for (const Entry& e : List(**r)) EXPECT_EQ(e.Codec, e.Path == "whole" ? "store" : "continued") << e.Path;

  // A file not marked as continued whose data runs into the split block
  // meets the split-block text, naming the cabinet that was not found.
  cabs[0].files[1].folder = 0;
  cabs[0].files.push_back(FilePlan{"marker", 1, 2300, 0xFFFE});
  WriteFileBytes(dir.path() / "one.cab", cabs[0].Build());
  r = OpenPathCab(PathOf(dir, "one.cab"));
  ASSERT_TRUE(r) << r.error().Message();
  const std::map<std::string, Outcome> again = ReadAllOpen(**r);
  const Error& err = again.at("across").err;
  EXPECT_TRUE(Is(err, ErrMissingVolume)) << err.Message();
  EXPECT_NE(err.Message().find("블록 2 이 다음 조각으로 이어진다고 하는데 이어지는 조각(two.cab) 을 열지 못했다"),
            std::string::npos)
      << err.Message();
}

TEST(CabSet, WalksThatStopEarly) {
  struct Case {
    const char* why;
    std::function<void(std::vector<CabPlan>&)> change;
    const char* open;
    std::vector<std::string> chain;
    std::optional<std::string> head, tail;
  };
  const std::vector<Case> cases = {
      {"a loop back to the first cabinet",
       [](std::vector<CabPlan>& c) { c[2].next = "set1.cab"; }, "set2.cab",
       {"set1.cab", "set2.cab", "set3.cab"}, std::nullopt, "set1.cab"},
      {"a next cabinet of another set",
       [](std::vector<CabPlan>& c) { c[2].setID = 99; }, "set1.cab",
       {"set1.cab", "set2.cab"}, std::nullopt, "set3.cab"},
      {"an unsafe next name",
       [](std::vector<CabPlan>& c) { c[1].next = "..\\set3.cab"; }, "set1.cab",
       {"set1.cab", "set2.cab"}, std::nullopt, "..\\set3.cab"},
      {"an unsafe previous name",
       [](std::vector<CabPlan>& c) { c[1].prev = "sub/set1.cab"; }, "set2.cab",
       {"set2.cab", "set3.cab"}, "sub/set1.cab", std::nullopt},
      {"another letter case finds the opened cabinet",
       [](std::vector<CabPlan>& c) { c[0].next = "SET2.CAB"; }, "set2.cab",
       {"set1.cab", "set2.cab", "set3.cab"}, std::nullopt, std::nullopt},
      {"the forward walk never returns to the cabinet opened",
       [](std::vector<CabPlan>& c) { c[0].next = "set3.cab"; c[2].prev = "set1.cab"; }, "set2.cab",
       {"set2.cab"}, "set1.cab", "set3.cab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const SetPlan s = ThreeCabinets();
    std::vector<CabPlan> cabs = BuildSet(s);
    c.change(cabs);
    WriteCabs(dir, cabs, s.names);
    const chain got = ChainAt(PathOf(dir, c.open));
    EXPECT_EQ(Names(got), c.chain);
    EXPECT_EQ(got.headMissing, c.head);
    EXPECT_EQ(got.tailMissing, c.tail);
    Result<ReaderPtr> r = OpenPathCab(PathOf(dir, c.open));
    ASSERT_TRUE(r) << r.error().Message();
    // Whatever was found, reading never shows an unsafe name and never
    // passes off a cut file as whole.
    for (const auto& [path, o] : ReadAllStream(**r)) {
      if (o.err) {
        EXPECT_TRUE(Is(o.err, ErrMissingVolume) || Is(o.err, ErrCorrupt)) << path << ": " << o.err.Message();
        EXPECT_EQ(o.err.Message().find("sub/"), std::string::npos);
        EXPECT_EQ(o.err.Message().find("..\\"), std::string::npos);
      } else {
        EXPECT_TRUE(o.data == Expected(s)[path]) << path;
      }
    }
    EXPECT_FALSE((*r)->Close());
  }
}

TEST(CabSet, SiblingsThatCannotBeOpenedEndTheWalk) {
  TempDir dir;
  const SetPlan s = ThreeCabinets();
  WriteCabs(dir, BuildSet(s), s.names);
  vfs::testing::FaultFS fs;
  fs.FailAlways(vfs::testing::Op::kOpen, "set1.cab");
  Result<SeekableInputPtr> in = OpenFile(PathOf(dir, "set2.cab"));
  ASSERT_TRUE(in);
  Result<ReaderPtr> r = NewReader(Context::Background(), *in, {}, fs);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Format().Volumes, 2);
  const std::map<std::string, Outcome> got = ReadAllStream(**r);
  EXPECT_TRUE(Is(got.at("big.bin").err, ErrMissingVolume));
  EXPECT_TRUE(Is(got.at("c.txt").err, ErrMissingVolume));
  EXPECT_TRUE(Is(got.at("a.txt").err, ErrMissingVolume));  // its block is split into set2
  EXPECT_FALSE((*r)->Close());

  // A sibling that is a folder is no cabinet.
  std::filesystem::remove(dir.path() / "set1.cab");
  std::filesystem::create_directory(dir.path() / "set1.cab");
  const chain c = ChainAt(PathOf(dir, "set2.cab"));
  EXPECT_EQ(Names(c), (std::vector<std::string>{"set2.cab", "set3.cab"}));
  EXPECT_EQ(c.headMissing, "set1.cab");
}

TEST(CabSet, InputWithoutAFolderIsReadAlone) {
  const SetPlan s = ThreeCabinets();
  const std::vector<CabPlan> cabs = BuildSet(s);
  for (const std::string& name : {std::string(""), std::string("/nonexistent/dir/set2.cab")}) {
    Result<ReaderPtr> r = NewReader(Context::Background(), Mem(cabs[1].Build(), name), {});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Volumes, 1);
    const std::map<std::string, Outcome> got = ReadAllOpen(**r);
    EXPECT_NE(got.at("big.bin").err.Message().find("이어지는 조각(set1.cab)"), std::string::npos)
        << got.at("big.bin").err.Message();
  }
}

// However many places a cabinet or a set is damaged in, the report tells
// the first few in full and counts the rest: stretches of a folder no file
// covers (with the files beside them told after them), and cabinets of a
// set cut short (the files lost past the cuts told with the first).
TEST(CabSet, DamageInManyPlacesGivesABoundedReport) {
  const std::string kHole = " 바이트를 어느 파일도 덮지 않는다";
  // One folder of 8-byte steps, each file holding the first half of one.
  const auto holeAfterEveryFile = [](const TempDir& dir) {
    CabPlan cab;
    cab.folders = {FolderPlan{0, StoredBlocks(Text(320, 1))}};
    for (uint32_t i = 0; i < 40; ++i) cab.files.push_back(FilePlan{Sprintf("f%d", i), 4, 8 * i, 0});
    WriteFileBytes(dir.path() / "holes.cab", cab.Build());
    return std::string("holes.cab");
  };
  const auto holeInEveryFolder = [](const TempDir& dir) {
    CabPlan cab;
    for (uint16_t i = 0; i < 12; ++i) {
      cab.folders.push_back(FolderPlan{0, StoredBlocks(Text(8, i))});
      cab.files.push_back(FilePlan{Sprintf("f%d", i), 4, 0, i});
    }
    WriteFileBytes(dir.path() / "folders.cab", cab.Build());
    return std::string("folders.cab");
  };
  // Eight cabinets of two 1000-byte blocks, file i filling cabinet i; each
  // cut inside its first block, so the folder gives nothing from the first
  // cut on.
  SetPlan set;
  for (int i = 0; i < 8; ++i) {
    set.names.push_back(Sprintf("c%d.cab", i + 1));
    set.files.push_back({Sprintf("f%d", i), Text(2000, i)});
    set.blocksPerCab.push_back(2);
  }
  std::vector<std::string> cuts;  // each cut cabinet's place
  const auto everyCabinetCut = [&](const TempDir& dir) {
    const std::vector<CabPlan> cabs = BuildSet(set);
    for (size_t i = 0; i < cabs.size(); ++i) {
      const std::string full = cabs[i].Build();
      io::BytesReader bytes(full);
      Result<partPtr> parsed = newPart(Context::Background(), bytes, static_cast<int64_t>(full.size()), "p", nullptr);
      EXPECT_TRUE(parsed);
      const auto at = static_cast<size_t>((*parsed)->folders[0].dataStart) + 500;
      WriteFileBytes(dir.path() / set.names[i], full.substr(0, at));
      cuts.push_back(Sprintf("%s 가 잘렸다 — 헤더가 %d 바이트라는데 파일은 %d 바이트다", set.names[i], full.size(), at));
    }
    return set.names.front();
  };
  const struct {
    const char* what;
    std::function<std::string(const TempDir&)> write;  // gives the name opened
    std::function<std::string()> told;                  // the texts told in full
    int64_t more;
  } cases[] = {
      {"a hole after every file of a folder", holeAfterEveryFile,
       [&] {
         return "폴더 0 의 4..8" + kHole + "; 폴더 0 의 12..16" + kHole + "; 폴더 0 의 20..24" + kHole +
                "; 폴더 0 의 28..32" + kHole + "; 폴더 0 의 36..40" + kHole;
       },
       36},
      {"a hole in every folder", holeInEveryFolder,
       [&] {
         return "폴더 0 의 4..8" + kHole + "; 폴더 1 의 4..8" + kHole + "; 폴더 2 의 4..8" + kHole + "; 폴더 3 의 4..8" +
                kHole + "; 폴더 4 의 4..8" + kHole;
       },
       8},
      {"every cabinet of a set cut short", everyCabinetCut,
       [&] {
         return cuts[0] + ": 파일 8개의 자료가 잘린 곳 너머에 있다 (처음은 \"f0\"); " + cuts[1] + "; " + cuts[2] + "; " +
                cuts[3] + "; " + cuts[4];
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string opened = c.write(dir);
    Result<ReaderPtr> r = OpenPathCab(PathOf(dir, opened));
    ASSERT_TRUE(r) << r.error().Message();
    const DamageReport::Damage d = dynamic_cast<DamageReport&>(**r).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    EXPECT_EQ(d.Err.Message(),
              ErrCorrupt.Message() + ": " + c.told() + "; 그 밖에 " + std::to_string(c.more) + "곳 더");
  }
}

TEST(CabSet, ALongChainOpensInBoundedTime) {
  TempDir dir;
  const int n = 1005;
  auto name = [](int i) { return Sprintf("c%d.cab", i); };
  for (int i = 0; i < n; ++i) {
    CabPlan c;
    c.setID = 5;
    if (i > 0) c.prev = name(i - 1);
    if (i + 1 < n) c.next = name(i + 1);
    c.folders.push_back(FolderPlan{0, StoredBlocks(Sprintf("x%d", i))});
    c.files.push_back(FilePlan{Sprintf("f%d", i), static_cast<uint32_t>(1 + std::to_string(i).size()), 0, 0});
    WriteFileBytes(dir.path() / name(i), c.Build());
  }
  const auto start = std::chrono::steady_clock::now();
  Result<ReaderPtr> r = OpenPathCab(PathOf(dir, name(600)));
  ASSERT_TRUE(r) << r.error().Message();
  // Back to the head, then forward at most 1000 cabinets.
  EXPECT_EQ((*r)->Format().Volumes, 1000);
  EXPECT_EQ(List(**r).size(), 1000u);
  EXPECT_FALSE((*r)->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qv::archive::cab
