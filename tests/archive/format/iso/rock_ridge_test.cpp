// Rock Ridge on crafted images: detection, the facts of a record (names,
// modes, times, links), continuation areas and their bounds, folders moved
// away for depth, and zisofs files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"

namespace qv::archive::iso::testing {
namespace {

// A Rock Ridge image whose root holds recs; the root's "." carries SP.
std::string RRImage(IsoWriter& w, const std::vector<Rec>& recs, uint8_t skip = 0) {
  w.AddPrimary(w.AddDir(recs, SP(skip)));
  return w.Image();
}

// 2021-03-04 05:06:07 UTC in the 7-byte form, and in the 17-byte form nine
// hours east.
const std::string kShortStamp("\x79\x03\x04\x05\x06\x07\x00", 7);
const std::string kLongStamp = std::string("2021030414060700") + char(36);
constexpr int64_t kStampUnix = 1614834367;

TEST(RockRidge, FactsOfRecords) {
  IsoWriter w;
  const Loc d = w.AddFile("data");
  const std::vector<Rec> recs = {
      FileRec("FILE.TXT;1", d, NM("file.txt") + PX(0100600) + TF(kShortStamp)),
      DirRec("DIR", w.AddDir({}), NM("Dir Name") + PX(040700)),
      FileRec("LINK;1", d, NM("abs") + PX(0120777) + SL({{8, ""}, {0, "usr"}, {0, "bin"}})),
      FileRec("REL;1", d, NM("rel") + SL({{4, ""}, {0, "bin"}})),
      FileRec("CONT;1", d, NM("cont") + SL({{1, "ab"}, {0, "cd"}, {2, ""}})),
      // An empty component between two slashes is stored as a root.
      FileRec("DSLASH;1", d, NM("dslash") + SL({{0, "a"}, {8, ""}, {0, "b"}})),
      FileRec("CUR;1", d, NM("ignored", 2)),
      FileRec("ZERO;1", d, NM(std::string("a\0b", 3))),
      FileRec("SPLIT;1", d, NM("first-", 1) + NM("second") + NM("third")),
      FileRec("SHORTPX;1", d, Susp("PX", std::string(7, '\x01'))),
      FileRec("BOTH;1", d, NM("both") + TF(kShortStamp, true)),
      FileRec("CREATE;1", d, NM("create") + Susp("TF", Cat({"\x01", kShortStamp}))),
      FileRec("LONG;1", d, NM("long") + TF(kLongStamp, false, true)),
  };
  std::unique_ptr<Reader> r = MustOpen(RRImage(w, recs));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TreeKind(), "rockridge");
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"CUR", "Dir Name/", "SHORTPX", "ZERO", "abs -> /usr/bin",
                                                 "both", "cont -> abcd/.", "create", "dslash -> a//b",
                                                 "file.txt", "first-second",
                                                 "long", "rel -> ../bin"}));
  const std::vector<Entry> es = List(*r);
  const Entry* file = Find(es, "file.txt");
  EXPECT_EQ(file->Mode, 0600u);
  EXPECT_EQ(file->Attrs.UnixMode, 0600u);
  EXPECT_EQ(file->ModTime, Time::FromUnix(kStampUnix));
  EXPECT_EQ(ReadEntry(*r, *file).data, "data");
  const Entry* dir = Find(es, "Dir Name");
  EXPECT_EQ(dir->Mode, mode::kDir | 0700);
  EXPECT_EQ(dir->Attrs.UnixMode, mode::kDir | 0700);
  const Entry* link = Find(es, "abs");
  EXPECT_EQ(link->Mode, mode::kSymlink | 0777);
  EXPECT_EQ(link->Size, 0);
  // A link opens as empty data (its own record points at "data", which is
  // not its content), so a test of the image passes it.
  const Outcome opened = ReadEntry(*r, *link);
  EXPECT_FALSE(opened.err) << opened.err.Message();
  EXPECT_EQ(opened.data, "");
  // A link without PX keeps the file's default mode.
  EXPECT_EQ(Find(es, "rel")->Mode, mode::kSymlink | 0644);
  EXPECT_EQ(Find(es, "SHORTPX")->Mode, 0644u);
  EXPECT_EQ(Find(es, "SHORTPX")->Attrs.UnixMode, 0u);
  EXPECT_EQ(Find(es, "both")->ModTime, Time::FromUnix(kStampUnix));
  EXPECT_EQ(Find(es, "long")->ModTime, Time::FromUnix(kStampUnix));
  // Only a creation stamp: the record's own time stands.
  EXPECT_EQ(Find(es, "create")->ModTime, Time::FromUnix(1577934245));
}

TEST(RockRidge, SkipCountAppliesToEachRecordsOwnArea) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  std::unique_ptr<Reader> r = MustOpen(RRImage(
      w, {FileRec("SKIPPED;1", d, std::string(4, 'j') + NM("named")), FileRec("SHORT;1", d, "jjj")}, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"SHORT", "named"}));
}

TEST(RockRidge, ContinuationAreasAndTheirBounds) {
  constexpr int64_t kAreaSize = -1;
  const struct {
    const char* name;
    uint32_t offset;  // of the area in its block
    int64_t length;   // the CE's length field; kAreaSize: the area's own
    bool outside;
    const char* want;
  } cases[] = {
      {"read up to ST", 100, kAreaSize, false, "first-second"},
      // The pieces gathered before the refused area make the name.
      {"zero length", 100, 0, false, "first-"},
      {"over 1 MiB", 100, (1 << 20) + 1, false, "first-"},
      {"offset not inside the block", 2048, kAreaSize, false, "first-"},
      {"outside the image", 100, kAreaSize, true, "first-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsoWriter w;
    const std::string area = NM("second") + Susp("ST", "") + NM("never");
    const uint32_t block = w.Reserve(4096);
    w.Put(uint64_t{block} * 2048 + c.offset, area);
    const auto length = static_cast<uint32_t>(c.length == kAreaSize ? static_cast<int64_t>(area.size()) : c.length);
    const Rec rec =
        FileRec("FILE;1", w.AddFile("x"), NM("first-", 1) + CE(c.outside ? 90000 : block, c.offset, length));
    std::unique_ptr<Reader> r = MustOpen(RRImage(w, {rec}));
    ASSERT_TRUE(r);
    EXPECT_EQ(Paths(*r), std::vector<std::string>{c.want});
  }
}

TEST(RockRidge, AContinuationAreaPointingAtItselfStops) {
  IsoWriter w;
  const uint32_t block = w.Reserve(2048);
  // Each level adds a piece of the name and follows itself again.
  const std::string area = NM("x", 1) + CE(block, 0, 0);
  std::string fixed = NM("x", 1) + CE(block, 0, static_cast<uint32_t>(area.size()));
  w.Put(uint64_t{block} * 2048, fixed);
  const Rec rec = FileRec("LOOP;1", w.AddFile("x"), NM("n", 1) + CE(block, 0, static_cast<uint32_t>(fixed.size())));
  const std::string image = RRImage(w, {rec});
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Reader> r = MustOpen(image);
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // The record's own area and eight nested areas.
  EXPECT_EQ(Paths(*r), std::vector<std::string>{Cat({"n", std::string(8, 'x')})});
}

TEST(RockRidge, LinkComponentsStopAt256) {
  IsoWriter w;
  // Four SL entries of 80 components, in a continuation area: a record
  // holds at most 255 bytes.
  const std::string sl = SL(std::vector<SLPart>(80, SLPart{0, "c"}));
  const std::string area = sl + sl + sl + sl;
  const uint32_t block = w.Reserve(area.size());
  w.Put(uint64_t{block} * 2048, area);
  const Rec rec = FileRec("L;1", w.AddFile("x"), NM("l") + CE(block, 0, static_cast<uint32_t>(area.size())));
  std::unique_ptr<Reader> r = MustOpen(RRImage(w, {rec}));
  ASSERT_TRUE(r);
  std::string want;
  for (int i = 0; i < 256; ++i) want += i == 0 ? "c" : "/c";
  EXPECT_EQ(List(*r)[0].LinkTarget, want);
}

// The layout genisoimage -R writes for a folder too deep to keep: at its
// place a file record with CL, in RR_MOVED the folder with RE.
struct Moved {
  std::string image;
};

Moved MovedImage(const std::string& where) {
  IsoWriter w;
  const Loc data = w.AddFile("moved data");
  const Loc moved = w.AddDir({FileRec("FILE;1", data, NM("file"))});
  const Loc rrMoved = w.AddDir({DirRec("D2", moved, NM("d2") + RE())});
  const Loc d1 = w.AddDir({FileRec("D2", {0, 0}, NM("d2") + CL(0))});
  const Loc root = w.AddDir({DirRec("D1", d1, NM("d1")), DirRec("RR_MOVED", rrMoved, NM("rr_moved"))}, SP());
  uint32_t target = moved.block;
  if (where == "ancestor") target = root.block;
  if (where == "outside") target = 1u << 30;
  if (where == "file data") target = data.block;
  w.RewriteDir(d1, {FileRec("D2", {0, 0}, NM("d2") + CL(target))});
  w.AddPrimary(root);
  return {w.Image()};
}

// A link that leads nowhere useful leaves an empty folder, named as damage.
TEST(RockRidge, MovedFoldersAreShownWhereTheyBelong) {
  const struct {
    const char* where;
    std::vector<std::string> want;
    const char* damage;  // nullptr: none
  } cases[] = {
      {"moved", {"d1/", "d1/d2/", "d1/d2/file"}, nullptr},
      {"ancestor", {"d1/", "d1/d2/"}, "디렉터리 \"d1/d2\" 가 이미 읽은 디렉터리"},
      {"outside", {"d1/", "d1/d2/"}, "옮겨진 디렉터리 \"d1/d2\" 가 가리키는 블록 1073741824 에 디렉터리가 없다"},
      {"file data", {"d1/", "d1/d2/"}, "옮겨진 디렉터리 \"d1/d2\" 가 가리키는 블록"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::unique_ptr<Reader> r = MustOpen(MovedImage(c.where).image);
    ASSERT_TRUE(r);
    EXPECT_EQ(Paths(*r), c.want);
    const DamageReport::Damage d = r->Damaged();
    if (c.damage == nullptr) {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    } else {
      EXPECT_NE(d.Err.Message().find(c.damage), std::string::npos) << d.Err.Message();
    }
  }
}

TEST(RockRidge, ARelocationFolderWithOtherContentStaysListed) {
  IsoWriter w;
  const Loc moved = w.AddDir({});
  const Loc rrMoved = w.AddDir({DirRec("D2", moved, NM("d2") + RE()), FileRec("KEEP;1", w.AddFile("k"), NM("keep"))});
  std::unique_ptr<Reader> r = MustOpen(RRImage(w, {DirRec("RR_MOVED", rrMoved, NM("rr_moved"))}));
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"rr_moved/", "rr_moved/keep"}));
}

TEST(RockRidge, ZisofsFilesShowTheirSizeButDoNotOpen) {
  IsoWriter w;
  const Loc packed = w.AddFile(std::string(300, 'z'));
  std::unique_ptr<Reader> r = MustOpen(RRImage(w, {FileRec("Z;1", packed, NM("z.txt") + ZF(100000))}));
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Size, 100000);
  EXPECT_EQ(es[0].CompSize, 300);
  const Outcome o = ReadEntry(*r, es[0]);
  EXPECT_TRUE(Is(o.err, ErrNotSupported));
  EXPECT_NE(o.err.Message().find("zisofs"), std::string::npos);
}

}  // namespace
}  // namespace qv::archive::iso::testing
