// A folder's block count (CFFOLDER's cCFData) set wrong: where the blocks in
// the folder's own range all pass their checksums and add up to what its
// files cover, the folder is read from them and the count is reported as
// damage; where nothing confirms them (no checksums, files that do not
// cover the blocks) the count stands and the files it cannot give fail.
// Either way no file comes out with bytes other than its own.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/cab_test_util.h"
#include "support/samples.h"

namespace qv::archive::cab {
namespace {

using namespace testing;

// Where folder i's cCFData lies in a cabinet without reserves or set names.
size_t CountAt(int folder) { return 36 + 8 * static_cast<size_t>(folder) + 4; }

std::string WithCount(std::string cab, int folder, uint16_t count) {
  cab[CountAt(folder)] = static_cast<char>(count & 0xFF);
  cab[CountAt(folder) + 1] = static_cast<char>(count >> 8);
  return cab;
}

std::string Text(size_t n, char first) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += static_cast<char>(first + i % 23);
  return out;
}

std::vector<BlockPlan> Unsummed(std::vector<BlockPlan> blocks) {
  for (BlockPlan& b : blocks) b.checksum = false;
  return blocks;
}

// Every file read through Open and through one Stream pass, which must
// agree; a file either comes out as `want` has it or fails with nothing.
// Returns the files that failed.
std::set<std::string> ReadAndCheck(Reader& r, const std::map<std::string, std::string>& want) {
  std::set<std::string> failed;
  const std::map<std::string, Outcome> opened = ReadAllOpen(r);
  const std::map<std::string, Outcome> streamed = ReadAllStream(r);
  EXPECT_EQ(opened.size(), want.size());
  for (const auto& [name, o] : opened) {
    SCOPED_TRACE(name);
    const Outcome& s = streamed.at(name);
    EXPECT_EQ(static_cast<bool>(o.err), static_cast<bool>(s.err)) << o.err.Message() << " / " << s.err.Message();
    if (o.err) {
      failed.insert(name);
      // What came before the failure is a prefix of its own bytes.
      EXPECT_EQ(o.data, want.at(name).substr(0, o.data.size()));
      EXPECT_EQ(s.data, want.at(name).substr(0, s.data.size()));
      continue;
    }
    EXPECT_EQ(o.data, want.at(name));
    EXPECT_EQ(s.data, want.at(name));
  }
  return failed;
}

std::string DamageText(Reader& r) {
  const DamageReport::Damage d = dynamic_cast<DamageReport&>(r).Damaged();
  if (!d.Err) return {};
  EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
  return d.Err.Message();
}

// Three stored folders: a and b in one block, c and d over two blocks of
// 1000 bytes (c crosses between them), e alone in a third folder.
struct Fixture {
  CabPlan plan;
  std::map<std::string, std::string> files;
};
Fixture ThreeFolders(bool checksums, bool list_d = true) {
  Fixture f;
  const std::string first = Text(300, 'a');
  const std::string second = Text(2000, 'A');
  const std::string third = Text(500, '0');
  auto blocks = [&](const std::string& data) {
    std::vector<BlockPlan> b = StoredBlocks(data, 1000);
    return checksums ? b : Unsummed(b);
  };
  f.plan.folders = {FolderPlan{0, blocks(first)}, FolderPlan{0, blocks(second)}, FolderPlan{0, blocks(third)}};
  f.plan.files = {FilePlan{"a", 100, 0, 0}, FilePlan{"b", 200, 100, 0}, FilePlan{"c", 1500, 0, 1},
                  FilePlan{"e", 500, 0, 2}};
  f.files = {{"a", first.substr(0, 100)}, {"b", first.substr(100)}, {"c", second.substr(0, 1500)}, {"e", third}};
  if (list_d) {
    f.plan.files.push_back(FilePlan{"d", 500, 1500, 1});
    f.files["d"] = second.substr(1500);
  }
  return f;
}

// One stored folder of three blocks, x and y in it.
Fixture OneFolder(bool checksums) {
  Fixture f;
  const std::string all = Text(2500, 'k');
  std::vector<BlockPlan> b = StoredBlocks(all, 1000);
  f.plan.folders = {FolderPlan{0, checksums ? b : Unsummed(b)}};
  f.plan.files = {FilePlan{"x", 1200, 0, 0}, FilePlan{"y", 1300, 1200, 0}};
  f.files = {{"x", all.substr(0, 1200)}, {"y", all.substr(1200)}};
  return f;
}

TEST(CabBlockCount, ConfirmedBlocksOverruleTheCountOthersLeaveItStanding) {
  const struct {
    const char* why;
    Fixture fixture;
    int folder;
    uint16_t count;
    std::set<std::string> failed;
    bool recounted;  // the count is told as damage and the walk's blocks read
  } cases[] = {
      {"the count as written", ThreeFolders(true), 1, 2, {}, false},
      {"one short, with checksums", ThreeFolders(true), 1, 1, {}, true},
      {"none, with checksums", ThreeFolders(true), 1, 0, {}, true},
      // Without checksums nothing confirms the blocks past the count: the
      // folder ends where the count says, and the files past it fail.
      {"one short, without checksums", ThreeFolders(false), 1, 1, {"c", "d"}, false},
      {"none, without checksums", ThreeFolders(false), 1, 0, {"c", "d"}, false},
      // The blocks in range pass their checksums but give more than the
      // files cover: a file of the folder is lost, so the count stands.
      {"one short, files not covering the blocks", ThreeFolders(true, false), 1, 1, {"c"}, false},
      // The extra block is the next folder's: it lies outside this folder's
      // range, so the walk stops before it.
      {"one too many, with checksums", ThreeFolders(true), 0, 2, {}, true},
      {"one too many in the middle folder", ThreeFolders(true), 1, 3, {}, true},
      // Without checksums the count is walked into the next folder's block:
      // the output no file covers fails the file beside it.
      {"one too many, without checksums", ThreeFolders(false), 0, 2, {"b"}, false},
      {"far too many, with checksums", ThreeFolders(true), 1, 65535, {}, true},
      {"the last folder's, none, with checksums", ThreeFolders(true), 2, 0, {}, true},
      {"a single folder's, none, with checksums", OneFolder(true), 0, 0, {}, true},
      {"a single folder's, one too many, with checksums", OneFolder(true), 0, 4, {}, true},
      {"a single folder's, none, without checksums", OneFolder(false), 0, 0, {"x", "y"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(WithCount(c.fixture.plan.Build(), c.folder, c.count));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(List(**r).size(), c.fixture.files.size());
    EXPECT_EQ(ReadAndCheck(**r, c.fixture.files), c.failed);
    const std::string damage = DamageText(**r);
    const std::string told = Sprintf("폴더 %d 가 블록 %d개라고 적혀 있는데 검사값이 맞는 블록", c.folder, c.count);
    EXPECT_EQ(damage.find(told) != std::string::npos, c.recounted) << damage;
  }
}

// The published cabinet with an MSZIP, an LZX and a Quantum folder, one
// block each: a wrong count in any folder still gives the MSZIP and LZX
// files as the sound cabinet does.
TEST(CabBlockCount, MixedMethodsCabinet) {
  const std::optional<std::filesystem::path> data = testutil::TestDataDir("cabextract");
  ASSERT_TRUE(data) << "the shared cabextract test data is missing";
  const std::string sound = ReadFileBytes(*data / "cabs" / "mixed.cab");
  ASSERT_GT(sound.size(), CountAt(2) + 2);
  std::map<std::string, std::string> want;
  {
    Result<ReaderPtr> r = OpenBytes(sound);
    ASSERT_TRUE(r) << r.error().Message();
    for (const auto& [name, o] : ReadAllOpen(**r)) {
      if (!o.err) want[name] = o.data;
    }
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(want.at("lzx.txt").size(), 187u);
  }
  const struct {
    int folder;
    uint16_t count;
  } cases[] = {{1, 0}, {0, 0}, {0, 2}, {1, 2}, {1, 65535}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("folder %d, count %d", c.folder, c.count));
    Result<ReaderPtr> r = OpenBytes(WithCount(sound, c.folder, c.count));
    ASSERT_TRUE(r) << r.error().Message();
    const std::map<std::string, Outcome> got = ReadAllStream(**r);
    for (const auto& [name, bytes] : want) {
      EXPECT_FALSE(got.at(name).err) << name << ": " << got.at(name).err.Message();
      EXPECT_EQ(got.at(name).data, bytes) << name;
    }
    EXPECT_TRUE(Is(got.at("qtm.txt").err, ErrNotSupported));
    EXPECT_NE(DamageText(**r).find(Sprintf("폴더 %d 가 블록 %d개라고 적혀 있는데", c.folder, c.count)), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::archive::cab
