// Damaged images keep what they hold whole: files whose data runs past the
// end fail alone, folders that cannot be read are named, an image shorter
// than its volume is reported, and the rest of the tree is listed and read.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"
#include "base/context.h"

namespace qv::archive::iso::testing {
namespace {

// The primary descriptor (sector 16) records the volume as `blocks` long.
std::string WithVolumeBlocks(std::string image, uint32_t blocks) {
  for (int i = 0; i < 4; ++i) {
    image[16 * 2048 + 80 + i] = static_cast<char>(blocks >> (8 * i));
    image[16 * 2048 + 87 - i] = static_cast<char>(blocks >> (8 * i));
  }
  return image;
}

std::string Noise(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

struct Expect {
  std::vector<std::string> paths;              // the listing
  std::map<std::string, std::string> whole;    // files that read back whole
  std::set<std::string> failed;                // files whose open fails
  std::vector<std::string> damage;             // texts the damage report holds
  std::string ref;                             // the file the damage names as cut; "" for none
};

void Check(const std::string& image, const Expect& want) {
  std::unique_ptr<Reader> r = MustOpen(image);
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), want.paths);
  const std::vector<Entry> es = List(*r);
  for (const Entry& e : es) {
    if (e.IsDir) continue;
    SCOPED_TRACE(e.Path);
    const Outcome o = ReadEntry(*r, e);
    if (want.failed.contains(e.Path)) {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
      EXPECT_NE(o.err.Message().find("항목의 자료 구간이 이미지 밖이다"), std::string::npos) << o.err.Message();
      EXPECT_EQ(o.data, "") << "a file not held whole gives none of its bytes";
    } else {
      ASSERT_TRUE(want.whole.contains(e.Path));
      EXPECT_FALSE(o.err) << o.err.Message();
      EXPECT_EQ(o.data, want.whole.at(e.Path));
    }
  }
  const DamageReport::Damage d = r->Damaged();
  if (want.damage.empty()) {
    EXPECT_FALSE(d.Err) << d.Err.Message();
    EXPECT_EQ(d.Ref, -1);
    return;
  }
  ASSERT_TRUE(d.Err);
  EXPECT_TRUE(Is(d.Err, ErrCorrupt));
  for (const std::string& text : want.damage) EXPECT_NE(d.Err.Message().find(text), std::string::npos) << d.Err.Message();
  if (want.ref.empty()) {
    EXPECT_EQ(d.Ref, -1);
  } else {
    const Entry* cut = Find(es, want.ref);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(d.Ref, cut->Ref);
  }
}

// Files A and G inside the image around F, whose one record points past it.
std::string RecordPastTheEnd() {
  IsoWriter w;
  const Loc a = w.AddFile("alpha");
  const Loc g = w.AddFile("gamma");
  w.AddPrimary(w.AddDir({FileRec("A", a), FileRec("F", {200, 4096}), FileRec("G", g)}));
  return w.Image();
}

// M's first extent inside the image, its second past the end.
std::string SecondExtentPastTheEnd() {
  IsoWriter w;
  const Loc first = w.AddFile(std::string(2048, 'm'));
  const Loc z = w.AddFile("zulu");
  Rec head = FileRec("M", first);
  head.flags |= 128;
  w.AddPrimary(w.AddDir({head, FileRec("M", {900, 100}), FileRec("Z", z)}));
  return w.Image();
}

// A, B (three blocks) and C lie one after another at the image's end, and
// the image is cut one block into B; the descriptor still gives the volume
// its full length.
struct CutImage {
  std::string image;
  std::string a;
};
CutImage CutThroughTheLastFiles() {
  IsoWriter w;
  const Loc root = w.AddDir({});
  CutImage c{"", Noise(3000, 1)};
  const Loc a = w.AddFile(c.a);
  const Loc b = w.AddFile(Noise(3 * 2048, 2));
  const Loc cc = w.AddFile(Noise(1000, 3));
  w.RewriteDir(root, {FileRec("A", a), FileRec("B", b), FileRec("C", cc)});
  w.AddPrimary(root);
  const std::string full = w.Image();
  c.image = WithVolumeBlocks(full, static_cast<uint32_t>(full.size() / 2048)).substr(0, (b.block + 1) * 2048);
  return c;
}

TEST(IsoDamage, FilesNotHeldWholeFailAloneAndTheRestIsRead) {
  const CutImage cut = CutThroughTheLastFiles();
  const struct {
    const char* name;
    std::string image;
    Expect want;
  } cases[] = {
      {"one record past the end",
       RecordPastTheEnd(),
       {{"A", "F", "G"}, {{"A", "alpha"}, {"G", "gamma"}}, {"F"}, {"파일 1개의 자료 구간이 이미지 밖이다 — 처음은 \"F\""}, "F"}},
      {"a multi-extent file's second extent past the end",
       SecondExtentPastTheEnd(),
       {{"M", "Z"}, {{"Z", "zulu"}}, {"M"}, {"처음은 \"M\" (1843200..1843300"}, "M"}},
      // The cut names the file it went through, not the one wholly past it.
      {"an image cut through its last files",
       cut.image,
       {{"A", "B", "C"},
        {{"A", cut.a}},
        {"B", "C"},
        {Cat({"이미지가 ", std::to_string(cut.image.size()), " 바이트인데 볼륨은"}), "파일 2개", "처음은 \"B\""},
        "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.image, c.want);
  }
}

// Two folders beside a file: D's records span two blocks, and the image
// ends after D's first block.
struct CutFolder {
  std::string image;
  std::vector<std::string> firstBlock;  // D's files listed in its first block
};
CutFolder FolderCutAfterItsFirstBlock() {
  IsoWriter w;
  const Loc data = w.AddFile("f");
  std::vector<Rec> recs;
  for (int i = 0; i < 80; ++i) recs.push_back(FileRec(Cat({"FILE", std::to_string(100 + i)}), data));
  const Loc root = w.AddDir({});
  const Loc d = w.AddDir(recs);
  w.RewriteDir(root, {DirRec("D", d), FileRec("TOP", data)});
  w.AddPrimary(root);
  CutFolder c{w.Image().substr(0, (d.block + 1) * 2048), {}};
  // "." and ".." (34 bytes each), then the records that fit; none crosses a block.
  size_t used = 68;
  for (const Rec& r : recs) {
    used += RecordBytes(r).size();
    if (used > 2048) break;
    c.firstBlock.push_back(r.name);
  }
  return c;
}

TEST(IsoDamage, FoldersThatCannotBeReadAreNamedBesideTheRest) {
  IsoWriter past;
  const Loc a = past.AddFile("alpha");
  past.AddPrimary(past.AddDir({FileRec("A", a), DirRec("D", {5000, 2048}), FileRec("Z", a)}));

  IsoWriter loop;
  const Loc x = loop.AddFile("x");
  const Loc b = loop.AddDir({});
  const Loc la = loop.AddDir({DirRec("B", b), FileRec("F", x)});
  loop.RewriteDir(b, {DirRec("BACK_TO_A", la)});
  loop.AddPrimary(loop.AddDir({DirRec("A", la)}));

  const CutFolder cut = FolderCutAfterItsFirstBlock();
  Expect cut_want{{"D/"}, {{"TOP", "f"}}, {}, {"디렉터리 \"D\" 의 구간이 이미지 밖이다", "안쪽 2048 바이트만 읽었다"}, ""};
  for (const std::string& n : cut.firstBlock) {
    cut_want.paths.push_back("D/" + n);
    cut_want.whole["D/" + n] = "f";
  }
  cut_want.paths.push_back("TOP");

  const struct {
    const char* name;
    std::string image;
    Expect want;
  } cases[] = {
      {"a folder past the end",
       past.Image(),
       {{"A", "D/", "Z"}, {{"A", "alpha"}, {"Z", "alpha"}}, {}, {"디렉터리 \"D\" 의 구간이 이미지 밖이다 (10240000..10242048"}, ""}},
      {"a folder cut after its first block", cut.image, cut_want},
      {"a folder that lists an ancestor",
       loop.Image(),
       {{"A/", "A/B/", "A/B/BACK_TO_A/", "A/F"}, {{"A/F", "x"}}, {}, {"디렉터리 \"A/B/BACK_TO_A\" 가 이미 읽은 디렉터리", "고리"}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.image, c.want);
  }
}

// A, B and Z in the root, B's record given `bytes` at `at` (its offset in
// the record).
std::string DamagedMiddleRecord(size_t at, std::string_view bytes) {
  IsoWriter w;
  const Loc a = w.AddFile("alpha");
  const Loc b = w.AddFile(Noise(3000, 4));
  const Loc z = w.AddFile("zulu");
  const Loc root = w.AddDir({FileRec("A", a), FileRec("B", b), FileRec("Z", z)});
  w.AddPrimary(root);
  // After ".", ".." and A's record (34 bytes each).
  w.Put(uint64_t{root.block} * 2048 + 102 + at, bytes);
  return w.Image();
}

TEST(IsoDamage, RecordsThatCannotBeTrustedAreLeftOutAndTheRestRead) {
  // B's data length is 3000 (0x0BB8), its extent a block number below 256.
  const struct {
    const char* name;
    size_t at;
    std::string_view bytes;
    const char* text;
  } cases[] = {
      {"a data length whose big-endian copy disagrees", 10, "\x47", "두 바이트 순서 값이 다르다"},
      {"an extent whose big-endian copy disagrees", 9, "\x01", "두 바이트 순서 값이 다르다"},
      {"a reserved flag bit", 25, "\x20", "예약된 플래그 비트가 켜져 있다 (0x20)"},
      {"a name length past the record", 32, "\x40", "이름 길이가 레코드를 넘는다 (64, 레코드 34)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(DamagedMiddleRecord(c.at, c.bytes),
          {{"A", "Z"}, {{"A", "alpha"}, {"Z", "zulu"}}, {}, {"디렉터리 / 의 레코드(102 번지)가 망가졌다", c.text}, ""});
  }
  // Big-endian copies left zero by their writer disagree with nothing.
  for (const size_t at : {size_t{6}, size_t{14}}) {
    SCOPED_TRACE(at);
    Check(DamagedMiddleRecord(at, std::string(4, '\0')),
          {{"A", "B", "Z"}, {{"A", "alpha"}, {"B", Noise(3000, 4)}, {"Z", "zulu"}}, {}, {}, ""});
  }
  // A length byte that does not fit ends what is read of its block.
  Check(DamagedMiddleRecord(0, "\x20"),
        {{"A"}, {{"A", "alpha"}}, {}, {"디렉터리 / 의 레코드(102 번지)를 읽지 못했다", "그 블록의 나머지는 읽지 않았다"}, ""});
}

TEST(IsoDamage, AVolumeLongerThanTheImageIsReportedWithEveryFileWhole) {
  IsoWriter w;
  const Loc a = w.AddFile("alpha");
  w.AddPrimary(w.AddDir({FileRec("A", a)}));
  const std::string image = w.Image();
  const auto blocks = static_cast<uint32_t>(image.size() / 2048);
  Check(WithVolumeBlocks(image, blocks), {{"A"}, {{"A", "alpha"}}, {}, {}, ""});
  Check(WithVolumeBlocks(image, blocks + 150),
        {{"A"}, {{"A", "alpha"}}, {}, {Cat({"볼륨은 ", std::to_string((blocks + 150) * 2048), " 바이트라고 한다 — 뒤가 잘렸다"})}, ""});
}

// Nothing listed and damage found: the open fails with it.
TEST(IsoDamage, ARootPastTheEndFailsTheOpen) {
  IsoWriter w;
  w.AddPrimary({5000, 2048});
  Result<std::unique_ptr<Reader>> r = OpenImage(w.Image());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  EXPECT_NE(r.error().Message().find("디렉터리 / 의 구간이 이미지 밖이다"), std::string::npos) << r.error().Message();
}

}  // namespace
}  // namespace qv::archive::iso::testing
