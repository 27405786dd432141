// The two trees of an image held against each other: a file whose records
// disagree on where its data lies, how long it is or, between Rock Ridge
// and Joliet, its name, fails and is named as damage; what writers do to
// Joliet names (cut long ones, replace characters Joliet cannot hold, read
// the name byte by byte) and files hidden from one tree are no damage.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"
#include "archive/format/iso/tree_compare.h"
#include "base/utf.h"

namespace qv::archive::iso::testing {
namespace {

struct File {
  std::string rr;      // its Rock Ridge name
  std::string joliet;  // its Joliet name; empty: hidden from Joliet
  std::string data;
};

// Changes the records of the file whose Rock Ridge name is given: its
// primary one and its Joliet one.
using Twist = std::function<void(const std::string& rr, Rec& primary, Rec& joliet)>;

struct TwoTrees {
  std::vector<File> root;
  std::vector<File> folder;  // in "sub" (Joliet "sub" too, unless folderJoliet)
  std::string folderRr = "sub", folderJoliet = "sub";
  Twist twist;
  bool rockRidge = true;  // else the primary tree is plain, and Joliet is listed
};

std::string Image(const TwoTrees& t) {
  IsoWriter w;
  const auto records = [&](const std::vector<File>& files, std::vector<Rec>& primary, std::vector<Rec>& joliet) {
    int n = 0;
    for (const File& f : files) {
      const Loc at = w.AddFile(f.data);
      Rec p = FileRec(Cat({"F", std::to_string(n++), ".;1"}), at, t.rockRidge ? NM(f.rr) : "");
      Rec j = FileRec(Ucs2(f.joliet), at);
      if (t.twist) t.twist(f.rr, p, j);
      primary.push_back(p);
      if (!f.joliet.empty()) joliet.push_back(j);
    }
  };
  std::vector<Rec> pRoot, jRoot, pSub, jSub;
  records(t.root, pRoot, jRoot);
  records(t.folder, pSub, jSub);
  pRoot.push_back(DirRec("SUB", w.AddDir(pSub), t.rockRidge ? NM(t.folderRr) : ""));
  jRoot.push_back(DirRec(Ucs2(t.folderJoliet), w.AddDir(jSub)));
  w.AddPrimary(w.AddDir(pRoot, t.rockRidge ? SP() : ""));
  w.AddSupplementary(w.AddDir(jRoot), "%/E");
  return w.Image();
}

const std::string kTop(700, 't');
const std::string kA(1500, 'a');

TwoTrees Sample() { return {{{"top.txt", "top.txt", kTop}}, {{"a.txt", "a.txt", kA}}}; }

Twist On(const std::string& name, std::function<void(Rec& primary, Rec& joliet)> change) {
  return [name, change](const std::string& rr, Rec& p, Rec& j) {
    if (rr == name) change(p, j);
  };
}

struct Want {
  std::vector<std::string> paths;  // files, in listing order
  std::set<std::string> failed;    // the rest read whole
  std::string damage;              // "": none
};

// One row of a table: a change to the sound image's records, and what a
// reader must make of it.
struct TwistCase {
  const char* name;
  Twist twist;
  Want want;
};

void Check(const TwoTrees& t, const Want& want) {
  std::unique_ptr<Reader> r = MustOpen(Image(t));
  ASSERT_TRUE(r);
  std::vector<std::string> files;
  for (const Entry& e : List(*r)) {
    if (e.IsDir) continue;
    files.push_back(e.Path);
    SCOPED_TRACE(e.Path);
    const Outcome o = ReadEntry(*r, e);
    if (want.failed.contains(e.Path)) {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
      EXPECT_EQ(o.data, "");
    } else {
      EXPECT_FALSE(o.err) << o.err.Message();
      EXPECT_EQ(static_cast<int64_t>(o.data.size()), e.Size);
      // Each file holds the first letter of its name, repeated.
      const char letter = utf::AsciiLower(e.Path[e.Path.rfind('/') + 1]);
      EXPECT_EQ(o.data, std::string(static_cast<size_t>(e.Size), letter));
    }
  }
  EXPECT_EQ(files, want.paths);
  const DamageReport::Damage d = r->Damaged();
  if (want.damage.empty()) {
    EXPECT_FALSE(d.Err) << d.Err.Message();
    return;
  }
  ASSERT_TRUE(d.Err);
  EXPECT_TRUE(Is(d.Err, ErrCorrupt));
  EXPECT_NE(d.Err.Message().find(want.damage), std::string::npos) << d.Err.Message();
}

TEST(IsoTrees, RecordsThatDisagreeFailTheirFile) {
  const auto grow = [](Rec& r) { r.loc.length += 3000; };
  const auto shift = [](Rec& r) { ++r.loc.block; };
  const TwistCase cases[] = {
      {"sound", nullptr, {{"sub/a.txt", "top.txt"}, {}, ""}},
      {"the primary size",
       On("top.txt", [&](Rec& p, Rec&) { grow(p); }),
       {{"sub/a.txt", "top.txt"},
        {"top.txt"},
        "파일 \"top.txt\" 의 Rock Ridge 트리 레코드와 Joliet 트리 레코드가 다르다 (크기 3700 / 700)"}},
      {"the Joliet size: nothing says which is right",
       On("top.txt", [&](Rec&, Rec& j) { grow(j); }),
       {{"sub/a.txt", "top.txt"}, {"top.txt"}, "(크기 700 / 3700)"}},
      {"the primary extent",
       On("a.txt", [&](Rec& p, Rec&) { shift(p); }),
       {{"sub/a.txt", "top.txt"},
        {"sub/a.txt"},
        "파일 \"sub/a.txt\" 의 Rock Ridge 트리 레코드와 Joliet 트리 레코드가 다르다 (위치 "}},
      {"the Rock Ridge name",
       On("top.txt", [](Rec& p, Rec&) { p.sysUse = NM("tOp.txt"); }),
       {{"sub/a.txt", "tOp.txt"}, {"tOp.txt"}, "(이름 \"tOp.txt\" / \"top.txt\")"}},
      {"the Rock Ridge name and the extent",
       On("top.txt", [&](Rec& p, Rec&) { p.sysUse = NM("tOp.txt"), shift(p); }),
       {{"sub/a.txt", "tOp.txt"}, {"tOp.txt"}, "위치 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.twist = c.twist;
    Check(t, c.want);
  }
}

TEST(IsoTrees, AFolderNameThatDisagreesFailsTheFilesBelow) {
  TwoTrees t = Sample();
  t.folderRr = "sUb";
  Check(t, {{"sUb/a.txt", "top.txt"}, {"sUb/a.txt"}, "(이름 \"sUb/a.txt\" / \"sub/a.txt\")"});
}

// What writers make of names Joliet cannot hold, and files they keep out of
// one tree, on images whose two trees are sound.
TEST(IsoTrees, WhatWritersDoToJolietNamesIsNoDamage) {
  const std::string longRr = std::string(70, 'L') + ".txt";
  const std::string longerRr = std::string(110, 'M') + ".txt";
  const std::string hangul = "한글 이름.txt";
  // The UTF-8 bytes of the name read as Latin-1, those Latin-1 lacks as "_".
  std::string bytewise;
  for (const unsigned char c : hangul) {
    if (c < 0x80) {
      bytewise += static_cast<char>(c);
    } else if (c < 0xA0) {
      bytewise += '_';
    } else {
      bytewise += static_cast<char>(0xC0 | (c >> 6));
      bytewise += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  const struct {
    const char* name;
    File file;
  } cases[] = {
      {"characters replaced", {"a:b*c?d\\e;1.txt", "a_b_c_d_e_1.txt", "x"}},
      {"a name cut at 64, its end kept", {longRr, std::string(60, 'L') + ".txt", "x"}},
      {"a long name kept whole", {longRr, longRr, "x"}},
      {"a name cut at 103", {longerRr, std::string(103, 'M'), "x"}},
      {"a character past UCS-2", {"emoji\xF0\x9F\x98\x80.txt", "emoji_.txt", "x"}},
      {"the name taken byte by byte", {hangul, bytewise, "x"}},
      {"a trailing dot and blank", {"trail. ", "trail.", "x"}},
      {"hidden from Joliet", {"hidden.txt", "", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.root.push_back(c.file);
    std::unique_ptr<Reader> r = MustOpen(Image(t));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
    for (const Entry& e : List(*r)) {
      if (e.IsDir) continue;
      EXPECT_FALSE(ReadEntry(*r, e).err) << e.Path;
    }
  }
}

// Without Rock Ridge the plain tree's names are the writer's short forms:
// its records are found by where the data starts, or by their path with
// letters folded where the start itself disagrees.
TEST(IsoTrees, JolietListedBesideThePlainTree) {
  const TwistCase cases[] = {
      {"sound", nullptr, {{"sub/a.txt", "top.txt"}, {}, ""}},
      {"the plain size",
       On("top.txt", [](Rec& p, Rec&) { p.loc.length = 10; }),
       {{"sub/a.txt", "top.txt"},
        {"top.txt"},
        "파일 \"top.txt\" 의 Joliet 트리 레코드와 기본 트리 레코드가 다르다 (크기 700 / 10)"}},
      {"the Joliet extent",
       On("a.txt", [](Rec&, Rec& j) { ++j.loc.block; }),
       {{"sub/a.txt", "top.txt"}, {"sub/a.txt"}, "(위치 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.rockRidge = false;
    // The plain tree's short names, as the Joliet names in capitals.
    t.twist = [&](const std::string& rr, Rec& p, Rec& j) {
      p.name = utf::ToUpper(rr) + ";1";
      if (c.twist) c.twist(rr, p, j);
    };
    Check(t, c.want);
  }
}

TEST(IsoTrees, JolietNameAgreesAsWritersMakeIt) {
  const struct {
    const char* rr;
    const char* joliet;
    bool agrees;
  } cases[] = {
      {"top.txt", "top.txt", true}, {"top.txt", "tOp.txt", false}, {"top.txt", "top.tx", false},
      {"a:b", "a_b", true},         {"a_b", "a:b", false},         {"a.b", "a_b", false},
      {"foo.", "foo", true},        {"한글", "한글", true},        {"한글", "한국", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::jolietNameAgrees(c.rr, c.joliet), c.agrees) << c.rr << " / " << c.joliet;
  }
}

}  // namespace
}  // namespace qv::archive::iso::testing
