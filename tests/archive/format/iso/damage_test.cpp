// Damaged images keep what they hold whole: files whose data runs past the
// end fail alone, folders that cannot be read are named, an image shorter
// than its volume is reported, and the rest of the tree is listed and read.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Files that fail, each with the bytes it gives first: none where its
  // record is in doubt, those before the cut where the image was cut.
  std::map<std::string, std::string> failed;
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
      EXPECT_EQ(o.data, want.failed.at(e.Path));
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
  std::string bHead;  // B's block inside the image
};
CutImage CutThroughTheLastFiles() {
  IsoWriter w;
  const Loc root = w.AddDir({});
  CutImage c{"", Noise(3000, 1), Noise(3 * 2048, 2).substr(0, 2048)};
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
       {{"A", "F", "G"},
        {{"A", "alpha"}, {"G", "gamma"}},
        {{"F", ""}},
        {"파일 1개의 자료 구간이 이미지 밖이다 — 처음은 \"F\""},
        "F"}},
      {"a multi-extent file's second extent past the end",
       SecondExtentPastTheEnd(),
       {{"M", "Z"}, {{"Z", "zulu"}}, {{"M", ""}}, {"처음은 \"M\" (1843200..1843300"}, "M"}},
      // The cut names the file it went through, not the one wholly past it;
      // that one gives what the image still holds of it.
      {"an image cut through its last files",
       cut.image,
       {{"A", "B", "C"},
        {{"A", cut.a}},
        {{"B", cut.bHead}, {"C", ""}},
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

std::string Zeroed(std::string image, uint32_t block) {
  image.replace(uint64_t{block} * 2048, 2048, std::string(2048, '\0'));
  return image;
}

// A directory's extent holds it only when it opens with its own "." record,
// and records fill its blocks in order: a block without records before one
// with records lost them. A block without records at the end is the
// writer's to leave.
TEST(IsoDamage, ADirectoryWithoutRecordsWhereTheyMustStandIsLost) {
  IsoWriter zeroed;
  const Loc top = zeroed.AddFile("top");
  const Loc d = zeroed.AddDir({FileRec("A", zeroed.AddFile("alpha"))});
  zeroed.AddPrimary(zeroed.AddDir({DirRec("D", d), FileRec("TOP", top)}));

  // E spans two blocks; D's record points at E's second one, which opens
  // with one of E's file records.
  IsoWriter shifted;
  const Loc x = shifted.AddFile("x");
  std::vector<Rec> many;
  for (int i = 0; i < 60; ++i) many.push_back(FileRec(Cat({"FILE", std::to_string(100 + i)}), x));
  const Loc e = shifted.AddDir(many);
  ASSERT_EQ(e.length, 2u * 2048);
  shifted.AddPrimary(shifted.AddDir({DirRec("D", {e.block + 1, 2048}), DirRec("E", e)}));
  Expect shifted_want{{"D/", "E/"}, {}, {}, {Cat({"디렉터리 \"D\" (블록 ", std::to_string(e.block + 1), ") 가 자기 \".\" 레코드로 시작하지 않는다 — 그 안은 읽지 않았다"})}, ""};
  for (const Rec& r : many) {
    shifted_want.paths.push_back("E/" + r.name);
    shifted_want.whole["E/" + r.name] = "x";
  }

  IsoWriter padded;
  const Loc b = padded.AddFile("bravo");
  const Loc p = padded.AddDir({FileRec("B", b)});
  padded.Reserve(2048);  // the block after P, left zero
  padded.AddPrimary(padded.AddDir({DirRec("P", {p.block, 2 * 2048})}));

  const struct {
    const char* name;
    std::string image;
    Expect want;
  } cases[] = {
      {"a folder's only block zeroed",
       Zeroed(zeroed.Image(), d.block),
       {{"D/", "TOP"}, {{"TOP", "top"}}, {}, {Cat({"디렉터리 \"D\" (블록 ", std::to_string(d.block), ") 가 자기 \".\" 레코드로 시작하지 않는다 — 그 안은 읽지 않았다"})}, ""}},
      {"a folder record pointing into another folder", shifted.Image(), shifted_want},
      {"a zero block after the last records", padded.Image(), {{"P/", "P/B"}, {{"P/B", "bravo"}}, {}, {}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.image, c.want);
  }
}

// The same folder D (files A and B) and file T in a Rock Ridge primary tree
// (or a plain one) and a Joliet tree over the same data.
struct TwoTrees {
  std::string image;
  uint32_t primaryRoot = 0, jolietRoot = 0, primaryD = 0, jolietD = 0;
  size_t jolietB = 0;  // where B's record lies in the image
};
TwoTrees TwoTreesOfD(bool rock_ridge) {
  IsoWriter w;
  const Loc a = w.AddFile("alpha"), b = w.AddFile("bravo"), t = w.AddFile("tango");
  const auto nm = [&](std::string_view n) { return rock_ridge ? NM(n) : std::string(); };
  const Loc pd = w.AddDir({FileRec("A.TXT;1", a, nm("a.txt")), FileRec("B.TXT;1", b, nm("b.txt"))});
  const Loc jd = w.AddDir({FileRec(Ucs2("a.txt"), a), FileRec(Ucs2("b.txt"), b)});
  const Loc pr = w.AddDir({DirRec("D", pd, nm("d")), FileRec("T.TXT;1", t, nm("t.txt"))}, rock_ridge ? SP() : "");
  const Loc jr = w.AddDir({DirRec(Ucs2("d"), jd), FileRec(Ucs2("t.txt"), t)});
  w.AddPrimary(pr);
  w.AddSupplementary(jr, "%/E");
  // ".", "..", then A's record.
  return {w.Image(), pr.block, jr.block, pd.block, jd.block,
          uint64_t{jd.block} * 2048 + 68 + RecordBytes(FileRec(Ucs2("a.txt"), a)).size()};
}

// A lost folder is read from the other tree where that tree holds it sound,
// its files named as lost where the other tree holds it only in part, and
// damage to the tree not listed is told though the listing is whole.
TEST(IsoDamage, TheOtherTreeStandsInForALostFolderOnlyWhereItIsSound) {
  const TwoTrees rr = TwoTreesOfD(true);
  const TwoTrees plain = TwoTreesOfD(false);
  const std::map<std::string, std::string> all{{"d/a.txt", "alpha"}, {"d/b.txt", "bravo"}, {"t.txt", "tango"}};
  std::string joliet_b_damaged = Zeroed(rr.image, rr.primaryD);
  joliet_b_damaged[rr.jolietB + 9] ^= 1;  // B's extent: its big-endian copy now disagrees
  const std::string lost = " 가 자기 \".\" 레코드로 시작하지 않는다";
  const struct {
    const char* name;
    std::string image;
    Expect want;
  } cases[] = {
      {"the listed folder zeroed, the other sound",
       Zeroed(rr.image, rr.primaryD),
       {{"d/", "d/a.txt", "d/b.txt", "t.txt"}, all, {}, {Cat({"디렉터리 \"d\" (블록 ", std::to_string(rr.primaryD), ")", lost}), "그 안은 Joliet 트리의 같은 디렉터리에서 읽었다 (항목 2개)"}, ""}},
      {"the listed folder zeroed, the other with a damaged record",
       joliet_b_damaged,
       {{"d/", "t.txt"}, {{"t.txt", "tango"}}, {}, {"그 안은 읽지 않았다 (잃은 파일 1개, Joliet 트리의 이름: \"d/a.txt\")"}, ""}},
      {"both folders zeroed",
       Zeroed(Zeroed(rr.image, rr.primaryD), rr.jolietD),
       {{"d/", "t.txt"}, {{"t.txt", "tango"}}, {}, {Cat({"디렉터리 \"d\" (블록 ", std::to_string(rr.primaryD), ")", lost, " — 그 안은 읽지 않았다"})}, ""}},
      {"the folder of the tree not listed zeroed",
       Zeroed(rr.image, rr.jolietD),
       {{"d/", "d/a.txt", "d/b.txt", "t.txt"}, all, {}, {Cat({"Joliet 트리의 디렉터리 \"d\" (블록 ", std::to_string(rr.jolietD), ")", lost})}, ""}},
      {"the listed Joliet folder zeroed, the primary one sound",
       Zeroed(plain.image, plain.jolietD),
       {{"d/", "d/A.TXT", "d/B.TXT", "t.txt"}, {{"d/A.TXT", "alpha"}, {"d/B.TXT", "bravo"}, {"t.txt", "tango"}}, {}, {"그 안은 기본 트리의 같은 디렉터리에서 읽었다 (항목 2개)"}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.image, c.want);
  }
  // Both roots zeroed: nothing is listed, and the open fails with the damage.
  Result<std::unique_ptr<Reader>> r = OpenImage(Zeroed(Zeroed(rr.image, rr.primaryRoot), rr.jolietRoot));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  EXPECT_NE(r.error().Message().find(Cat({"디렉터리 / (블록 ", std::to_string(rr.jolietRoot), ")", lost})), std::string::npos)
      << r.error().Message();
}

// 120 files in one Joliet folder of three blocks whose middle block is
// zeroed: the files of that block come from the primary tree, the others
// stay as Joliet lists them, and none is listed twice.
TEST(IsoDamage, AZeroedMiddleBlockIsFilledFromTheOtherTreeWithoutDuplicates) {
  IsoWriter w;
  std::vector<Rec> primary, joliet;
  std::map<std::string, std::string> data;
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(100 + i);
    const Loc at = w.AddFile(Cat({"data ", n}));
    primary.push_back(FileRec(Cat({"F", n, ";1"}), at));
    joliet.push_back(FileRec(Ucs2(Cat({"f", n})), at));
    data[n] = Cat({"data ", n});
  }
  const Loc pd = w.AddDir(primary);
  const Loc jd = w.AddDir(joliet);
  ASSERT_EQ(jd.length, 3u * 2048);
  w.AddPrimary(w.AddDir({DirRec("D", pd)}));
  w.AddSupplementary(w.AddDir({DirRec(Ucs2("d"), jd)}), "%/E");
  Expect want{{"d/"}, {}, {}, {Cat({"디렉터리 \"d\" 의 블록 ", std::to_string(jd.block + 1), " 에 레코드가 없는데 그 뒤 블록에는 있다"}), "그 안은 기본 트리의 같은 디렉터리에서 읽었다 (항목 "}, ""};
  // ".." and "." (34 bytes each), then the records that fit in each block.
  size_t used = 68, from_primary = 0;
  for (int i = 0; i < 120; ++i) {
    const size_t len = RecordBytes(joliet[static_cast<size_t>(i)]).size();
    if (used % 2048 + len > 2048) used = (used / 2048 + 1) * 2048;
    const bool middle = used / 2048 == 1;
    used += len;
    const std::string n = std::to_string(100 + i);
    const std::string path = Cat({"d/", middle ? "F" : "f", n});
    want.paths.push_back(path);
    want.whole[path] = data[n];
    from_primary += middle ? 1 : 0;
  }
  std::sort(want.paths.begin(), want.paths.end());
  want.damage.push_back(Cat({"(항목 ", std::to_string(from_primary), "개)"}));
  ASSERT_GT(from_primary, 0u);
  Check(Zeroed(w.Image(), jd.block + 1), want);
}

// The descriptor set ends with its terminator; a set cut before it (its
// sectors shifted or overwritten) is damage, told beside a whole listing.
// A text-mode copy shifts every sector after its first line feed: it never
// opens as a sound image.
TEST(IsoDamage, ADescriptorSetWithoutItsTerminatorIsDamage) {
  IsoWriter w;
  const Loc a = w.AddFile("alpha");
  w.AddPrimary(w.AddDir({FileRec("A", a)}));
  Check(Zeroed(w.Image(), 17), {{"A"}, {{"A", "alpha"}}, {}, {"볼륨 서술자 모음이 끝 서술자 없이 17 번 섹터에서 끊겼다"}, ""});

  IsoWriter text;
  const Loc lines = text.AddFile("one\ntwo\n");
  text.AddPrimary(text.AddDir({FileRec("LINES", lines)}));
  std::string image = text.Image();
  image[16 * 2048 + 1000] = '\n';  // in the descriptor's application area
  std::string converted;
  for (char ch : image) {
    if (ch == '\n') converted += '\r';
    converted += ch;
  }
  Result<std::unique_ptr<Reader>> r = OpenImage(converted);
  ASSERT_FALSE(r.ok()) << "listed: " << (r.ok() ? Paths(**r).size() : 0);
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  EXPECT_NE(r.error().Message().find("볼륨 서술자 모음이 끝 서술자 없이 17 번 섹터에서 끊겼다"), std::string::npos)
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("레코드로 시작하지 않는다"), std::string::npos) << r.error().Message();
}

}  // namespace
}  // namespace qv::archive::iso::testing
