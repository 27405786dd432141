// The ISO 9660 structures on crafted images: descriptors and the choice of
// tree, directory records and names, multi-extent files, times, the limits
// against hostile images, and reading entries.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "archive/detect.h"
#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"
#include "base/context.h"
#include "base/format.h"

namespace qv::archive::iso::testing {
namespace {

// An image whose plain root holds recs.
std::string PlainImage(IsoWriter& w, const std::vector<Rec>& recs) {
  w.AddPrimary(w.AddDir(recs));
  return w.Image();
}

TEST(IsoOpen, RefusesWhatIsNoUsableImage) {
  IsoWriter udf;
  udf.AddRawDescriptor(std::string("\0BEA01\1", 7));
  udf.AddRawDescriptor(std::string("\0NSR02\1", 7));
  udf.AddRawDescriptor(std::string("\0TEA01\1", 7));
  // Image() ends the list with a "CD001" terminator; the UDF sectors come
  // first, so the scan stops before it.
  IsoWriter wide;
  wide.AddPrimary(wide.AddDir({}), "WIDE", 4096);
  IsoWriter odd;
  odd.AddSupplementary(odd.AddDir({}), "%/F");
  const struct {
    const char* name;
    std::string image;
    Error want;
    const char* text;
  } cases[] = {
      {"one byte short of the signature", std::string(32773, '\0'), ErrCorrupt, "너무 짧다 (32773 바이트)"},
      {"signature room but no descriptor", std::string(32774, '\0'), ErrCorrupt, "`CD001`"},
      {"UDF only", udf.Image(), ErrNotSupported, "UDF 로만"},
      {"block size 4096", wide.Image(), ErrCorrupt, "논리 블록 크기 4096"},
      {"supplementary descriptor that is not Joliet", odd.Image(), ErrCorrupt, "쓸 수 있는 볼륨 서술자가 없다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<Reader>> r = OpenImage(c.image);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << r.error().Message();
  }
}

TEST(IsoOpen, NeedsPositionalReadsAndASize) {
  auto seq = std::make_shared<archive::testing::SeqInput>("s.iso", std::string(40000, '\0'));
  Result<std::unique_ptr<Reader>> r = NewReader(Context::Background(), seq, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrNeedsSeek);
  EXPECT_FALSE(seq->closed_) << "a refused input stays the caller's";
}

TEST(IsoOpen, UdfBridgeOpensAsIso9660AndTheRegistryFindsIt) {
  IsoWriter w;
  const Loc data = w.AddFile("bridge");
  w.AddPrimary(w.AddDir({FileRec("A.TXT;1", data)}), "BRIDGE");
  std::string image = w.Image();
  // The UDF recognition area follows the ISO descriptors.
  image.replace(18 * 2048, 6, std::string("\0BEA01", 6));
  image.replace(19 * 2048, 6, std::string("\0NSR03", 6));
  EnsureRegistered();
  auto in = std::make_shared<archive::testing::MemInput>("bridge.bin", image);
  Result<ReaderPtr> r = archive::Open(Context::Background(), in, {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Name, "iso");
  EXPECT_EQ((*r)->Format().Comment, "BRIDGE");
  Result<EntryList> es = (*r)->Entries(Context::Background());
  ASSERT_TRUE(es.ok());
  ASSERT_EQ((*es)->size(), 1u);
  EXPECT_EQ((**es)[0].Path, "A.TXT");
  EXPECT_FALSE((*r)->Close());
  EXPECT_TRUE(in->closed_);
}

// One image with a plain, a Joliet and optionally a Rock Ridge view of the
// same file, to see which tree is listed.
struct Trees {
  std::string escape;
  bool rockRidge = false;
  uint8_t spCheck = 0xBE;
  bool primary = true;
};

std::string TreesImage(const Trees& t) {
  IsoWriter w;
  const Loc data = w.AddFile("same bytes");
  // Both trees name the one file; Joliet cannot hold the ":", and its
  // writer put "_" in its place.
  const std::string rr = t.rockRidge ? NM("읽어보기:ファイル.txt") : "";
  const Loc plain = w.AddDir({FileRec("README.TXT;1", data, rr)}, t.rockRidge ? SP(0, t.spCheck) : "");
  const Loc joliet = w.AddDir({FileRec(Ucs2("읽어보기_ファイル.txt;1"), data)});
  if (t.primary) w.AddPrimary(plain, "PLAIN");
  w.AddSupplementary(joliet, t.escape, "졸리엣");
  return w.Image();
}

TEST(IsoOpen, ChoosesRockRidgeThenJolietThenThePlainTree) {
  const struct {
    const char* name;
    Trees trees;
    const char* path;
    const char* kind;
    bool joliet, rockRidge;
  } cases[] = {
      {"Joliet level 3", {"%/E"}, "읽어보기_ファイル.txt", "joliet", true, false},
      {"Joliet level 1", {"%/@"}, "읽어보기_ファイル.txt", "joliet", true, false},
      {"Joliet level 2", {"%/C"}, "읽어보기_ファイル.txt", "joliet", true, false},
      {"another third escape byte", {"%/F"}, "README.TXT", "iso9660", false, false},
      {"more than the three escape bytes", {"%/E%/@"}, "README.TXT", "iso9660", false, false},
      {"Rock Ridge wins over Joliet", {"%/E", true}, "읽어보기:ファイル.txt", "rockridge", true, true},
      {"SP with wrong check bytes", {"%/E", true, 0xBF}, "읽어보기_ファイル.txt", "joliet", true, false},
      {"Joliet alone stands in", {"%/E", false, 0xBE, false}, "읽어보기_ファイル.txt", "joliet", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Reader> r = MustOpen(TreesImage(c.trees));
    ASSERT_TRUE(r);
    const std::vector<Entry> es = List(*r);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].Path, c.path);
    EXPECT_EQ(r->TreeKind(), c.kind);
    EXPECT_EQ(r->HasJoliet(), c.joliet);
    EXPECT_EQ(r->HasRockRidge(), c.rockRidge);
    EXPECT_EQ(ReadEntry(*r, es[0]).data, "same bytes");
    EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
    EXPECT_EQ(r->Format().Comment, c.trees.primary ? "PLAIN" : "졸리엣");
  }
}

// The primary descriptor of TreesImage, one byte changed at `at`.
std::string WithPrimaryByte(std::string image, size_t at, char byte) {
  image[16 * 2048 + at] = byte;
  return image;
}

TEST(IsoOpen, ADamagedPrimaryDescriptorIsToldAndJolietStandsIn) {
  const std::string rr = TreesImage({"%/E", true});
  const std::string plain = TreesImage({"%/F"});
  const struct {
    const char* name;
    std::string image;
    const char* path;
    const char* kind;
    const char* text;
  } cases[] = {
      // Offsets in the descriptor: the block size at 128 (then its big-endian
      // copy), the root record at 156, with its extent two bytes in.
      {"a block size whose copies disagree", WithPrimaryByte(rr, 129, '\xF7'), "읽어보기_ファイル.txt", "joliet",
       "블록 크기의 두 바이트 순서 값이 63232 와 2048 로 다르다"},
      {"a root extent whose copies disagree", WithPrimaryByte(rr, 158, '\x7F'), "읽어보기_ファイル.txt", "joliet",
       "루트 디렉터리 레코드가 망가졌다: 위치나 크기의 두 바이트 순서 값이 다르다"},
      // Without a Joliet descriptor the block size that can be used is read,
      // and the damage still told.
      {"no Joliet descriptor to stand in", WithPrimaryByte(plain, 131, '\x01'), "README.TXT", "iso9660",
       "블록 크기의 두 바이트 순서 값이 2048 와 2049 로 다르다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Reader> r = MustOpen(c.image);
    ASSERT_TRUE(r);
    const std::vector<Entry> es = List(*r);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].Path, c.path);
    EXPECT_EQ(r->TreeKind(), c.kind);
    EXPECT_EQ(ReadEntry(*r, es[0]).data, "same bytes");
    const DamageReport::Damage d = r->Damaged();
    ASSERT_TRUE(d.Err);
    EXPECT_TRUE(Is(d.Err, ErrCorrupt));
    EXPECT_NE(d.Err.Message().find(Cat({"기본 볼륨 서술자가 망가졌다 — ", c.text})), std::string::npos)
        << d.Err.Message();
  }
  // A big-endian copy left zero by its writer is no damage.
  std::unique_ptr<Reader> r = MustOpen(WithPrimaryByte(WithPrimaryByte(rr, 130, '\0'), 131, '\0'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TreeKind(), "rockridge");
  EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
}

TEST(IsoNames, CleansVersionsAndTrailingDotsAndDropsEmptyNames) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  const Loc sub = w.AddDir({});
  // A name of dots alone keeps them; one that cleans to nothing is dropped.
  std::string image = PlainImage(w, {FileRec("README.TXT;1", d), FileRec("MAKEFILE.;1", d), FileRec("A;B", d),
                                     FileRec("A;", d), FileRec(".", d), FileRec("..;1", d), FileRec(";1", d),
                                     FileRec("NOVERSION", d), FileRec("V;12", d), DirRec("DIR.", sub)});
  std::unique_ptr<Reader> r = MustOpen(image);
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{".", "..", "A;", "A;B", "DIR/", "MAKEFILE", "NOVERSION",
                                                 "README.TXT", "V"}));
}

// Names that would leave the extraction folder are listed as recorded in
// every tree, so that the extraction refuses them in plain sight. The
// folder named ".." is entered; inside it, a folder named ".." that leads
// back to the root is a block already read and shows empty. The self and
// parent records stay out whatever they are named.
TEST(IsoNames, HostileNamesAreListedAsRecorded) {
  enum class Tree { kPlain, kJoliet, kRockRidge };
  const struct {
    const char* name;
    Tree tree;
  } cases[] = {{"plain", Tree::kPlain}, {"Joliet", Tree::kJoliet}, {"Rock Ridge", Tree::kRockRidge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree = c.tree;
    int serial = 0;
    const auto rec = [&](bool dir, const std::string& name, Loc loc) {
      std::string id = name + (dir ? "" : ";1");
      std::string sysUse;
      if (tree == Tree::kJoliet) id = Ucs2(id);
      if (tree == Tree::kRockRidge) {
        id = Cat({"N", std::to_string(++serial), dir ? "" : ";1"});
        sysUse = NM(name);
      }
      return dir ? DirRec(id, loc, sysUse) : FileRec(id, loc, sysUse);
    };
    IsoWriter w;
    const Loc in = w.AddFile("in");
    const Loc sub = w.AddDir({rec(false, "inside", in), rec(true, "..", {0, 0})});
    const std::vector<Rec> top = {rec(false, "..", w.AddFile("dots")), rec(false, "../../../x", w.AddFile("up")),
                                  rec(false, "..\\..\\x", w.AddFile("back")), rec(false, ".", w.AddFile("dot")),
                                  rec(true, "..", sub)};
    const std::string self = tree == Tree::kRockRidge ? SP() + NM("self") : "";
    const Loc root = w.AddDir(top, self);
    serial = 0;  // the same identifiers again, so the records keep their size
    w.RewriteDir(sub, {rec(false, "inside", in), rec(true, "..", root)});
    if (tree == Tree::kJoliet) {
      w.AddPrimary(w.AddDir({}));
      w.AddSupplementary(root, "%/E");
    } else {
      w.AddPrimary(root);
    }
    std::unique_ptr<Reader> r = MustOpen(w.Image());
    ASSERT_TRUE(r);
    EXPECT_EQ(Paths(*r), (std::vector<std::string>{".", "..", "../", "../../", "../../../x", "../inside",
                                                   "..\\..\\x"}));
    const std::vector<Entry> es = List(*r);
    EXPECT_EQ(ReadEntry(*r, *Find(es, "../../../x")).data, "up");
    EXPECT_EQ(ReadEntry(*r, *Find(es, "..\\..\\x")).data, "back");
    EXPECT_EQ(ReadEntry(*r, *Find(es, "../inside")).data, "in");
  }
}

TEST(IsoNames, JolietNamesDecodeUcs2AndLoseTheirVersion) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  // U+1F600 needs a surrogate pair; a lone high surrogate becomes U+FFFD.
  std::string lone = Ucs2("lone") + std::string("\xD8\x00", 2);
  const Loc root = w.AddDir({FileRec(Ucs2("abc;1"), d), FileRec(Ucs2("웃음 😀.txt"), d), FileRec(lone, d),
                             FileRec(Ucs2("trailing   "), d)});
  w.AddPrimary(w.AddDir({}));
  w.AddSupplementary(root, "%/E");
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"abc", "lone\xEF\xBF\xBD", "trailing", "웃음 😀.txt"}));
}

TEST(IsoEntries, FieldsOfFilesAndFolders) {
  IsoWriter w;
  const Loc d = w.AddFile("hello");
  Rec hidden = FileRec("HIDDEN.TXT;1", d);
  hidden.flags = 1;
  Rec assoc = FileRec("ASSOC.TXT;1", d);
  assoc.flags = 4;
  Rec later = FileRec("EXT.BIN;1", d);
  later.extAttrs = 1;  // the data starts one block later
  w.Put(uint64_t{d.block + 1} * 2048, "after");
  Rec sub = DirRec("SUB", w.AddDir({}));
  std::unique_ptr<Reader> r = MustOpen(PlainImage(w, {FileRec("FILE.TXT;1", d), hidden, assoc, sub, later}));
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  ASSERT_EQ(es.size(), 4u);
  const Entry* file = Find(es, "FILE.TXT");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size, 5);
  EXPECT_EQ(file->CompSize, 5);
  EXPECT_EQ(file->Mode, 0644u);
  EXPECT_EQ(file->Attrs.UnixMode, 0u);
  EXPECT_EQ(file->Codec, "store");
  EXPECT_FALSE(file->HasCRC);
  EXPECT_FALSE(file->Attrs.Hidden);
  // 2020-01-02 03:04:05 UTC
  EXPECT_EQ(file->ModTime, Time::FromUnix(1577934245));
  EXPECT_TRUE(Find(es, "HIDDEN.TXT")->Attrs.Hidden);
  EXPECT_EQ(Find(es, "ASSOC.TXT"), nullptr);
  const Entry* dir = Find(es, "SUB");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->IsDir);
  EXPECT_EQ(dir->Mode, mode::kDir | 0755);
  EXPECT_EQ(dir->Size, 0);
  EXPECT_EQ(dir->Ref, -1);
  EXPECT_EQ(ReadEntry(*r, *Find(es, "EXT.BIN")).data, "after");

  const FormatInfo info = r->Format();
  EXPECT_EQ(info.Name, "iso");
  EXPECT_EQ(info.Comment, "TESTVOL");
  EXPECT_EQ(info.Codecs, std::vector<std::string>{"store"});
  EXPECT_FALSE(info.ConcurrentOpen);
  EXPECT_FALSE(r->HasBootImage());
  EXPECT_EQ(r->TreeKind(), "iso9660");
}

TEST(IsoEntries, SortedByPathInByteOrder) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  const Loc sub = w.AddDir({FileRec("Z", d), FileRec("A", d)});
  std::unique_ptr<Reader> r =
      MustOpen(PlainImage(w, {FileRec("b", d), FileRec("B", d), FileRec("_", d), DirRec("A", sub), FileRec("a", d)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"A/", "A/A", "A/Z", "B", "_", "a", "b"}));
}

TEST(IsoTimes, RecordTimesAndTheirOffsets) {
  const struct {
    const char* name;
    std::array<uint8_t, 7> stamp;
    int64_t want;  // 0: no time
  } cases[] = {
      {"UTC", {120, 1, 2, 3, 4, 5, 0}, 1577934245},
      {"nine hours east is earlier in UTC", {120, 1, 2, 3, 4, 5, 36}, 1577934245 - 9 * 3600},
      {"west of UTC is later", {120, 1, 2, 3, 4, 5, static_cast<uint8_t>(-20)}, 1577934245 + 5 * 3600},
      {"31 April reads as 1 May", {120, 4, 31, 0, 0, 0, 0}, 1588291200},
      {"month 0", {120, 0, 2, 3, 4, 5, 0}, 0},
      {"hour 24", {120, 1, 2, 24, 0, 0, 0}, 0},
      {"second 60", {120, 1, 2, 3, 4, 60, 0}, 0},
      {"day 0", {120, 1, 0, 3, 4, 5, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsoWriter w;
    Rec f = FileRec("F", w.AddFile("x"));
    f.time = c.stamp;
    std::unique_ptr<Reader> r = MustOpen(PlainImage(w, {f}));
    ASSERT_TRUE(r);
    const std::vector<Entry> es = List(*r);
    ASSERT_EQ(es.size(), 1u);
    if (c.want == 0) {
      EXPECT_TRUE(es[0].ModTime.IsZero());
    } else {
      EXPECT_EQ(es[0].ModTime, Time::FromUnix(c.want));
    }
  }
}

TEST(IsoMultiExtent, GathersExtentsUnderOneName) {
  IsoWriter w;
  const Loc a = w.AddFile(std::string(2048, 'a'));
  const Loc gap = w.AddFile("between");
  const Loc b = w.AddFile(std::string(2048, 'b'));
  const Loc c = w.AddFile("tail");
  Rec r1 = FileRec("BIG.BIN;1", a), r2 = FileRec("BIG.BIN;1", b), r3 = FileRec("BIG.BIN;1", c);
  r1.flags = r2.flags = 128;
  std::unique_ptr<Reader> r = MustOpen(PlainImage(w, {r1, r2, r3, FileRec("NEXT.TXT;1", gap)}));
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"BIG.BIN", "NEXT.TXT"}));
  const Entry* big = Find(es, "BIG.BIN");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Size, 2048 + 2048 + 4);
  for (size_t chunk : {size_t{1}, size_t{1000}, size_t{65536}}) {
    EXPECT_EQ(ReadEntry(*r, *big, chunk).data, std::string(2048, 'a') + std::string(2048, 'b') + "tail");
  }
  EXPECT_EQ(ReadEntry(*r, *Find(es, "NEXT.TXT")).data, "between");
  EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
}

// Extents that do not chain as their records say are not the whole file,
// and nothing tells how much is missing: the file is listed and fails,
// never read at the size of what was gathered. Two records of one
// identifier, the first without the flag that joins them, are one file in
// two parts or two files, and nothing tells which: both fail.
TEST(IsoMultiExtent, ExtentsThatDoNotChainFail) {
  constexpr uint8_t kMore = 128, kReserved = 0x20;
  const auto rec = [](const char* name, Loc at, uint8_t flags) {
    Rec r = FileRec(name, at);
    r.flags = flags;
    return r;
  };
  const struct {
    const char* name;
    std::vector<std::tuple<const char*, int, uint8_t>> recs;  // identifier, extent (0 a, 1 b, 2 tail), flags
    std::vector<std::string> paths;
    std::vector<std::string> failed;  // the rest read whole
    const char* damage;               // "": none
  } cases[] = {
      {"another name before the last extent",
       {{"CUT.BIN;1", 0, kMore}, {"NEXT.TXT;1", 2, 0}},
       {"CUT.BIN", "NEXT.TXT"},
       {"CUT.BIN"},
       "파일 \"CUT.BIN\" 의 구간이 레코드대로 이어지지 않는다 — 마지막 구간 전에 다른 이름 \"NEXT.TXT\" 의 레코드가 왔다"},
      {"the directory ends before the last extent",
       {{"NEXT.TXT;1", 2, 0}, {"CUT.BIN;1", 0, kMore}, {"CUT.BIN;1", 1, kMore}},
       {"CUT.BIN", "NEXT.TXT"},
       {"CUT.BIN"},
       "마지막 구간의 레코드가 없다"},
      {"a damaged record among the extents",
       {{"BIG.BIN;1", 0, kMore}, {"BIG.BIN;1", 1, kMore | kReserved}, {"BIG.BIN;1", 2, 0}, {"NEXT.TXT;1", 2, 0}},
       {"BIG.BIN", "NEXT.TXT"},
       {"BIG.BIN"},
       "다음 구간의 레코드가 망가졌다"},
      {"the first extent's record damaged",
       {{"BIG.BIN;1", 0, kMore | kReserved}, {"BIG.BIN;1", 2, 0}, {"NEXT.TXT;1", 2, 0}},
       {"BIG.BIN", "NEXT.TXT"},
       {"BIG.BIN"},
       "예약된 플래그 비트가 켜져 있다"},
      {"the joining flag cleared",
       {{"BIG.BIN;1", 0, 0}, {"BIG.BIN;1", 1, 0}, {"NEXT.TXT;1", 2, 0}},
       {"BIG.BIN", "BIG.BIN", "NEXT.TXT"},
       {"BIG.BIN"},
       "\"BIG.BIN\" 의 레코드가 잇달아 둘 있는데 앞 레코드에 뒤 구간이"},
      {"two versions of one name are two files",
       {{"NOTE.TXT;1", 0, 0}, {"NOTE.TXT;2", 1, 0}},
       {"NOTE.TXT", "NOTE.TXT"},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsoWriter w;
    const Loc at[] = {w.AddFile(std::string(2048, 'a')), w.AddFile(std::string(2048, 'b')), w.AddFile("tail")};
    std::vector<Rec> recs;
    for (const auto& [id, extent, flags] : c.recs) recs.push_back(rec(id, at[extent], flags));
    std::unique_ptr<Reader> r = MustOpen(PlainImage(w, recs));
    ASSERT_TRUE(r);
    EXPECT_EQ(Paths(*r), c.paths);
    for (const Entry& e : List(*r)) {
      SCOPED_TRACE(e.Path);
      const Outcome o = ReadEntry(*r, e);
      if (std::find(c.failed.begin(), c.failed.end(), e.Path) != c.failed.end()) {
        EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
        EXPECT_EQ(o.data, "");
      } else {
        EXPECT_FALSE(o.err) << o.err.Message();
        EXPECT_EQ(static_cast<int64_t>(o.data.size()), e.Size);
      }
    }
    const DamageReport::Damage d = r->Damaged();
    if (*c.damage == '\0') {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    } else {
      ASSERT_TRUE(d.Err);
      EXPECT_NE(d.Err.Message().find(c.damage), std::string::npos) << d.Err.Message();
    }
  }
}

TEST(IsoRecords, ZeroLengthBytesPadToTheNextBlock) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  std::vector<Rec> recs;
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    std::string name = Cat({"FILE_WITH_A_LONG_NAME_", std::to_string(100 + i)});
    recs.push_back(FileRec(name + ";1", d));
    want.push_back(name);
  }
  const Loc root = w.AddDir(recs);
  ASSERT_GT(root.length, 2048u) << "the records must cross a block";
  w.AddPrimary(root);
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), want);
}

TEST(IsoRecords, DamagedRecordsFailTheOpen) {
  const auto recordAt = [](const std::string& raw) {
    IsoWriter w;
    const Loc root = w.AddDir({});
    w.AddPrimary(root);
    // After "." and ".." (34 bytes each).
    w.Put(uint64_t{root.block} * 2048 + 68, raw);
    return w.Image();
  };
  std::string shortRec(32, '\0');
  shortRec[0] = 32;
  std::string noName(34, '\0');
  noName[0] = 34;
  std::string nameOver(40, '\0');
  nameOver[0] = 40;
  nameOver[32] = 20;
  const struct {
    const char* name;
    std::string image;
    const char* text;
  } cases[] = {
      {"length below 33", recordAt(shortRec), "디렉터리 레코드 길이가 어긋난다 (32, 남은 1980)"},
      {"no identifier", recordAt(noName), "이름 길이가 레코드를 넘는다 (0, 레코드 34)"},
      {"identifier past the record", recordAt(nameOver), "이름 길이가 레코드를 넘는다 (20, 레코드 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<Reader>> r = OpenImage(c.image);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrCorrupt));
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << r.error().Message();
  }
  // A record running past the directory's end: the root is said to end 34
  // bytes after "." and "..".
  IsoWriter w;
  const Loc root = w.AddDir({});
  std::string tail = RecordBytes(DirRec(std::string(1, '\0'), root));
  tail[0] = 60;
  w.Put(uint64_t{root.block} * 2048 + 68, tail);
  w.AddPrimary({root.block, 68 + 34});
  Result<std::unique_ptr<Reader>> r = OpenImage(w.Image());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("(60, 남은 34)"), std::string::npos) << r.error().Message();
}

// No mastering tool writes a directory that large, so its size is not
// trusted to read past.
TEST(IsoLimits, ADirectoryOverItsSizeLimitFailsTheOpen) {
  IsoWriter w;
  w.AddPrimary(w.AddDir({DirRec("D", {40, 0xFFFFFFFFu})}));
  Result<std::unique_ptr<Reader>> r = OpenImage(w.Image());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  EXPECT_NE(r.error().Message().find("디렉터리 크기 4294967295 가 상한(67108864)을 넘는다"), std::string::npos)
      << r.error().Message();
}

// The walk ends; the folders that lead back keep their entries and are
// named as damage.
TEST(IsoLimits, LoopsEndAsEmptyFoldersNamedAsDamage) {
  IsoWriter w;
  const Loc d = w.AddFile("x");
  // A/B lists A again; SELF lists the root.
  const Loc b = w.AddDir({});
  const Loc a = w.AddDir({DirRec("B", b), FileRec("F", d)});
  w.RewriteDir(b, {DirRec("BACK_TO_A", a)});
  const Loc root = w.AddDir({DirRec("A", a), DirRec("SELF", {0, 0})});
  w.RewriteDir(root, {DirRec("A", a), DirRec("SELF", root)});
  w.AddPrimary(root);
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"A/", "A/B/", "A/B/BACK_TO_A/", "A/F", "SELF/"}));
  const DamageReport::Damage damage = r->Damaged();
  EXPECT_NE(damage.Err.Message().find("디렉터리 \"A/B/BACK_TO_A\" 가 이미 읽은 디렉터리"), std::string::npos) << damage.Err.Message();
  EXPECT_NE(damage.Err.Message().find("디렉터리 \"SELF\" 가 이미 읽은 디렉터리"), std::string::npos) << damage.Err.Message();
  EXPECT_EQ(damage.Ref, -1);
}

// Eight folders that start one block apart and each run 450 blocks over
// the same region: together they ask for more directory bytes than 4 x the
// image + 1 MiB, which the disjoint directories of a sound image never do.
// Each block opens with the "." record of the folder starting there, so
// every folder opens as itself, and lists only the records before the
// next folder's start (its length is damaged). Reading it costs its whole
// length all the same: folders past that budget keep their entry and lose
// their contents, and the open succeeds.
TEST(IsoLimits, DirectoryReadBudgetSkipsTheRestAsDamage) {
  IsoWriter w;
  constexpr uint32_t kSpan = 450 * 2048;
  const uint32_t region = w.Reserve(457 * 2048);
  for (int i = 0; i < 8; ++i) {
    const uint32_t block = region + static_cast<uint32_t>(i);
    w.Put(uint64_t{block} * 2048, Cat({RecordBytes(DirRec(std::string(1, '\0'), {block, kSpan})),
                                       RecordBytes(FileRec(Cat({"F", std::to_string(i)}), {0, 0}))}));
  }
  std::vector<Rec> dirs;
  for (int i = 0; i < 8; ++i) dirs.push_back(DirRec(Cat({"D", std::to_string(i)}), {region + static_cast<uint32_t>(i), kSpan}));
  const Loc root = w.AddDir(dirs);
  w.AddPrimary(root);
  const std::string image = w.Image();
  // The root, then each folder while budget is left (the read that crosses
  // it is still made).
  int64_t budget = 4 * static_cast<int64_t>(image.size()) + (1 << 20) - root.length;
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    const std::string d = Cat({"D", std::to_string(i)});
    want.push_back(d + "/");
    if (budget <= 0) continue;
    budget -= kSpan;
    want.push_back(Cat({d, "/F", std::to_string(i)}));
  }
  ASSERT_LE(budget, 0) << "the folders must ask for more than the budget";
  ASSERT_EQ(want.back(), "D7/") << "the last folder must be past the budget";
  std::unique_ptr<Reader> r = MustOpen(image);
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), want);
  const std::string damage = r->Damaged().Err.Message();
  EXPECT_NE(damage.find("디렉터리 \"D0\" 의 길이(921600 바이트)가 블록 "), std::string::npos) << damage;
}

// A chain of folders, each named D, `levels` deep below the root; the
// deepest holds the file LEAF ("deep").
std::string Chain(int levels) {
  IsoWriter w;
  Loc inner = w.AddDir({FileRec("LEAF", w.AddFile("deep"))});
  for (int i = 1; i < levels; ++i) inner = w.AddDir({DirRec("D", inner)});
  w.AddPrimary(w.AddDir({DirRec("D", inner)}));
  return w.Image();
}

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Runs `fn` on a thread of its own whose stack holds only `bytes`.
void OnSmallStack(size_t bytes, const std::function<void()>& fn) {
  void* arg = const_cast<std::function<void()>*>(&fn);
#ifdef _WIN32
  HANDLE t = CreateThread(
      nullptr, bytes, [](void* f) -> DWORD { return (*static_cast<std::function<void()>*>(f))(), 0; }, arg,
      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(t, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
#else
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t t;
  const int made = pthread_create(
      &t, &attr, [](void* f) -> void* { return (*static_cast<std::function<void()>*>(f))(), nullptr; }, arg);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  pthread_join(t, nullptr);
#endif
}

// Nesting has no limit of its own, nor does it cost stack: 10,000 levels
// are read on a stack of 512 KiB (a walk that recursed once per folder
// needs some MB for them); their paths take some 100 MB, inside the path
// budget.
TEST(IsoLimits, DeepChainsAreReadWhole) {
  for (const int levels : {64, 65, 200, 10000}) {
    SCOPED_TRACE(levels);
    std::string image = Chain(levels);
    OnSmallStack(512 << 10, [&] {
      std::unique_ptr<Reader> r = MustOpen(std::move(image));
      ASSERT_TRUE(r);
      // The reader's own table: a copy of 100 MB of paths would only slow this.
      Result<EntryList> listed = r->Entries(Context::Background());
      ASSERT_TRUE(listed.ok());
      const std::vector<Entry>& es = **listed;
      EXPECT_EQ(es.size(), static_cast<size_t>(levels) + 1);
      const Entry* leaf = Find(es, Repeat("D/", levels) + "LEAF");
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(ReadEntry(*r, *leaf).data, "deep");
    });
  }
}

// The deepest folder of a deep chain lists the chain's top and the root
// again: each shows as an empty folder named as damage, and the walk ends.
TEST(IsoLimits, ALoopBackFromTheBottomOfADeepChainEnds) {
  constexpr int kLevels = 300;
  IsoWriter w;
  const Loc leaf = w.AddFile("deep");
  const Loc bottom = w.AddDir({FileRec("LEAF", leaf), DirRec("TOP", {}), DirRec("ROOT", {})});
  Loc inner = bottom;
  for (int i = 2; i < kLevels; ++i) inner = w.AddDir({DirRec("D", inner)});
  const Loc top = inner;
  const Loc root = w.AddDir({DirRec("D", top)});
  w.RewriteDir(bottom, {FileRec("LEAF", leaf), DirRec("TOP", top), DirRec("ROOT", root)});
  w.AddPrimary(root);
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  const std::vector<std::string> paths = Paths(*r);
  ASSERT_EQ(paths.size(), static_cast<size_t>(kLevels) + 2);
  const std::string deepest = Repeat("D/", kLevels - 1);
  EXPECT_EQ(std::vector<std::string>(paths.end() - 3, paths.end()),
            (std::vector<std::string>{deepest + "LEAF", deepest + "ROOT/", deepest + "TOP/"}));
  EXPECT_NE(r->Damaged().Err.Message().find("고리"), std::string::npos);
}

// Folders shared by several parents, as a writer that follows links to
// folders makes them (SharedFoldersImage). Every path is listed, as many
// times as the folder is reached, each file with its data; the image holds
// one directory a level, and listing it reads no directory twice.
TEST(IsoLimits, FoldersSharedByManyParentsAreListedUnderEach) {
  const struct { int ways, levels; } cases[] = {{2, 3}, {6, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%d ways, %d levels", c.ways, c.levels));
    std::unique_ptr<Reader> r = MustOpen(SharedFoldersImage(c.ways, c.levels));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
    Result<EntryList> listed = r->Entries(Context::Background());
    ASSERT_TRUE(listed.ok());
    // ways^d copies of level d's folder, each with its file and, above the
    // last level, its `ways` subfolders.
    size_t files = 0, dirs = 0, copies = 1;
    for (int level = 0; level <= c.levels; ++level, copies *= static_cast<size_t>(c.ways)) {
      files += copies;
      if (level < c.levels) dirs += copies * static_cast<size_t>(c.ways);
    }
    size_t seenFiles = 0, seenDirs = 0;
    for (const Entry& e : **listed) {
      if (e.IsDir) {
        ++seenDirs;
        continue;
      }
      ++seenFiles;
      // The file of the folder as deep as its path.
      const auto level = std::count(e.Path.begin(), e.Path.end(), '/');
      if (seenFiles % 997 == 1) {
        EXPECT_EQ(ReadEntry(*r, e).data, Sprintf("level %d", level)) << e.Path;
      }
    }
    EXPECT_EQ(seenFiles, files);
    EXPECT_EQ(seenDirs, dirs);
    if (c.ways == 6) {
      EXPECT_NE(Find(**listed, Repeat("S5/", c.levels) + "F"), nullptr);
    }
  }
}

// A folder that lists a folder above it is a loop however it is reached: a
// folder shared by two parents that leads back to the first one's parent
// ends there, with the loop told, and its second parent lists what the
// first one found, the loop's end included.
TEST(IsoLimits, ALoopThroughASharedFolderEnds) {
  IsoWriter w;
  const Loc leaf = w.AddFile("x");
  const Loc shared = w.AddDir({FileRec("F", leaf), DirRec("UP", {})});
  const Loc a = w.AddDir({DirRec("S", shared)});
  const Loc root = w.AddDir({DirRec("A", a), DirRec("B", shared)});
  w.RewriteDir(shared, {FileRec("F", leaf), DirRec("UP", a)});
  w.AddPrimary(root);
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"A/", "A/S/", "A/S/F", "A/S/UP/", "B/", "B/F", "B/UP/"}));
  const std::string message = r->Damaged().Err.Message();
  EXPECT_NE(message.find("\"A/S/UP\" 가 이미 읽은 디렉터리"), std::string::npos) << message;
  EXPECT_NE(message.find("고리"), std::string::npos) << message;
}

TEST(IsoOpenEntry, RefusesFoldersAndForeignRefs) {
  IsoWriter w;
  const Loc d = w.AddFile("data");
  std::unique_ptr<Reader> r = MustOpen(PlainImage(w, {FileRec("F", d), DirRec("D", w.AddDir({}))}));
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  Outcome dir = ReadEntry(*r, *Find(es, "D"));
  EXPECT_TRUE(Is(dir.err, ErrNotSupported));
  EXPECT_NE(dir.err.Message().find("D 는 디렉터리다"), std::string::npos);
  Entry made = *Find(es, "F");
  made.Ref = 7;
  Outcome foreign = ReadEntry(*r, made);
  EXPECT_TRUE(Is(foreign.err, ErrCorrupt));
  EXPECT_NE(foreign.err.Message().find("항목 참조 7 가 범위(0..1) 밖이다"), std::string::npos);

  CancelScope scope(Context::Background());
  scope.Cancel();
  EXPECT_FALSE(r->Open(scope.Ctx(), *Find(es, "F")).ok());
  EXPECT_FALSE(r->Entries(scope.Ctx()).ok());
  EXPECT_EQ(ReadEntry(*r, *Find(es, "F")).data, "data");
}

TEST(IsoOpen, ACancelledWalkReturnsTheContextsError) {
  CancelScope scope(Context::Background());
  scope.Cancel();
  Result<std::unique_ptr<Reader>> r =
      NewReader(scope.Ctx(), std::make_shared<archive::testing::MemInput>("c.iso", Chain(3)), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), scope.Ctx().Err());
}

}  // namespace
}  // namespace qv::archive::iso::testing
