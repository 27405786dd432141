// The two trees of an image held against each other: a file whose records
// disagree on where its data lies, how long it is or, between Rock Ridge
// and Joliet, its name, fails and is named as damage; what writers do to
// Joliet names (cut long ones, replace characters Joliet cannot hold, read
// the name byte by byte, number names they made alike) is no damage, and a
// file hidden from one tree comes out of the other.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"
#include "archive/format/iso/joliet_names.h"
#include "base/utf.h"

namespace qv::archive::iso::testing {
namespace {

struct File {
  std::string rr;      // its Rock Ridge name; empty: hidden from the primary tree
  std::string joliet;  // its Joliet name; empty: hidden from Joliet
  std::string data;
};

// Changes the records of the file whose Rock Ridge name (or, for one hidden
// from the primary tree, Joliet name) is given: its primary one and its
// Joliet one.
using Twist = std::function<void(const std::string& name, Rec& primary, Rec& joliet)>;

struct TwoTrees {
  std::vector<File> root;
  std::vector<File> folder;  // in "sub" (Joliet "sub" too, unless folderJoliet)
  // Empty: the folder is hidden from that tree.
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
      if (t.twist) t.twist(f.rr.empty() ? f.joliet : f.rr, p, j);
      if (!f.rr.empty()) primary.push_back(p);
      if (!f.joliet.empty()) joliet.push_back(j);
    }
  };
  std::vector<Rec> pRoot, jRoot, pSub, jSub;
  records(t.root, pRoot, jRoot);
  records(t.folder, pSub, jSub);
  if (!t.folderRr.empty()) pRoot.push_back(DirRec("SUB", w.AddDir(pSub), t.rockRidge ? NM(t.folderRr) : ""));
  if (!t.folderJoliet.empty()) jRoot.push_back(DirRec(Ucs2(t.folderJoliet), w.AddDir(jSub)));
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

// A file (or folder) one tree hides is listed from the other under the name
// that tree gives it. Nothing confirms its record but that its data is
// none of the files' the other tree lists too.
TEST(IsoTrees, AFileOnlyJolietListsComesOut) {
  const auto before = [](Rec&, Rec& j) { --j.loc.block; };  // onto top.txt's block
  const struct {
    const char* name;
    File file;
    Twist twist;
    Want want;
  } cases[] = {
      {"a file", {"", "hidden.txt", std::string(900, 'h')}, nullptr, {{"hidden.txt", "sub/a.txt", "top.txt"}, {}, ""}},
      {"an empty file", {"", "empty", ""}, nullptr, {{"empty", "sub/a.txt", "top.txt"}, {}, ""}},
      // The same extent and length: a hard link one tree hides, the same
      // data under a second name.
      {"a second name for a listed file's data",
       {"", "tt.txt", "x"},
       On("tt.txt", [&](Rec& p, Rec& j) { before(p, j), j.loc.length = 700; }),
       {{"sub/a.txt", "top.txt", "tt.txt"}, {}, ""}},
      // The same start but not the same length lies over it all the same.
      {"a longer second name for a listed file's data",
       {"", "tt.txt", "x"},
       On("tt.txt", [&](Rec& p, Rec& j) { before(p, j), j.loc.length = 701; }),
       {{"sub/a.txt", "top.txt", "tt.txt"}, {"tt.txt"}, "파일 \"tt.txt\" 는 Joliet 트리에만 있는 파일인데"}},
      {"data partly over another file's",
       {"", "j.txt", std::string(600, 'j')},
       On("j.txt", before),
       {{"j.txt", "sub/a.txt", "top.txt"},
        {"j.txt"},
        "파일 \"j.txt\" 는 Joliet 트리에만 있는 파일인데 자료 구간이 다른 파일의 구간과 겹친다"}},
      {"data past the image's end",
       {"", "j.txt", "j"},
       On("j.txt", [](Rec&, Rec& j) { j.loc.block = 1000000; }),
       {{"j.txt", "sub/a.txt", "top.txt"}, {"j.txt"}, "자료 구간이 이미지 밖이다"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.root.push_back(c.file);
    t.twist = c.twist;
    Check(t, c.want);
  }
  // In a folder both trees list, and in one only Joliet lists.
  TwoTrees inFolder = Sample();
  inFolder.folder.push_back({"", "b.txt", std::string(300, 'b')});
  Check(inFolder, {{"sub/a.txt", "sub/b.txt", "top.txt"}, {}, ""});
  TwoTrees hiddenFolder = Sample();
  hiddenFolder.folderRr = "";
  hiddenFolder.folder.push_back({"", "b.txt", std::string(300, 'b')});
  Check(hiddenFolder, {{"sub/a.txt", "sub/b.txt", "top.txt"}, {}, ""});
}

TEST(IsoTrees, AFileOnlyThePlainTreeListsComesOutBesideJoliet) {
  TwoTrees t = Sample();
  t.rockRidge = false;
  t.root.push_back({"plain.txt", "", std::string(100, 'p')});
  // An empty file's short name cannot be told from a name Joliet gives
  // otherwise: it is left to the listed tree.
  t.root.push_back({"e.txt", "", ""});
  t.twist = [](const std::string& rr, Rec& p, Rec&) { p.name = utf::ToUpper(rr) + ";1"; };
  Check(t, {{"PLAIN.TXT", "sub/a.txt", "top.txt"}, {}, ""});
}

// Where a writer's changes make two names of one folder alike, it numbers
// them apart in Joliet; a number no such pair explains is a damaged name.
TEST(IsoTrees, NamesAWriterNumberedApartAreTheSameFile) {
  const std::string r1(100, 'r'), r2(200, 'r');
  const struct {
    const char* name;
    std::vector<File> files;
    Want want;
  } cases[] = {
      {"characters replaced",
       {{"r;1.txt", "r_10.txt", r1}, {"r_1.txt", "r_11.txt", r2}},
       {{"r;1.txt", "r_1.txt", "sub/a.txt", "top.txt"}, {}, ""}},
      {"empty files, which no start pairs",
       {{"e;1", "e_10", ""}, {"e_1", "e_11", ""}},
       {{"e;1", "e_1", "sub/a.txt", "top.txt"}, {}, ""}},
      {"after a tilde",
       {{"w?.txt", "w_~1.txt", "w"}, {"w*.txt", "w_~2.txt", "w"}},
       {{"sub/a.txt", "top.txt", "w*.txt", "w?.txt"}, {}, ""}},
      {"a number with no name alike",
       {{"n;1.txt", "n_10.txt", "n"}},
       {{"n;1.txt", "sub/a.txt", "top.txt"}, {"n;1.txt"}, "(이름 \"n;1.txt\" / \"n_10.txt\")"}},
      // The damaged name leaves the other's number unexplained too: nothing
      // tells which of the two was damaged.
      {"a flipped byte beside names made alike",
       {{"q;1.txt", "q_10.txt", "q"}, {"q_1.tyt", "q_11.txt", "q"}},
       {{"q;1.txt", "q_1.tyt", "sub/a.txt", "top.txt"}, {"q;1.txt", "q_1.tyt"}, "(이름 \"q_1.tyt\" / \"q_11.txt\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.root.insert(t.root.end(), c.files.begin(), c.files.end());
    Check(t, c.want);
  }
  // Folders are numbered apart as files are.
  TwoTrees folders = Sample();
  folders.folderRr = "s;1";
  folders.folderJoliet = "s_10";
  folders.root.push_back({"s_1", "s_11", "s"});
  Check(folders, {{"s;1/a.txt", "s_1", "top.txt"}, {}, ""});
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

// A listed Joliet tree whose writer left three names alike: three records
// of one name one after another. Where the plain tree holds each as a file
// of its own with the same data, each is one, and all but the first take the
// plain tree's name (numbered where that is taken); where it does not, the
// records may be one file in parts, and fail.
TEST(IsoTrees, AlikeJolietRecordsThePlainTreeTellsApart) {
  const auto plainNames = [](std::vector<std::string> names) -> Twist {
    return [names](const std::string& label, Rec& p, Rec&) {
      if (label.size() == 2 && label[0] == 'r') p.name = names[static_cast<size_t>(label[1] - '0')] + ";1";
    };
  };
  const struct {
    const char* name;
    Twist twist;
    const char* letters;  // of the three files' data: the first of the names they get
    Want want;
  } cases[] = {
      {"named by the plain tree",
       plainNames({"A_1.TXT", "FIVE.TXT", "FOUR.TXT"}),
       "aff",
       {{"FIVE.TXT", "FOUR.TXT", "a_1.txt", "sub/a.txt", "top.txt"}, {}, ""}},
      {"a plain name already taken",
       plainNames({"A_1.TXT", "TOP.TXT", "FOUR.TXT"}),
       "aaf",
       {{"FOUR.TXT", "a_1 (2).txt", "a_1.txt", "sub/a.txt", "top.txt"}, {}, ""}},
      {"plain records of other data",
       [](const std::string& label, Rec& p, Rec& j) {
         if (label.size() == 2 && label[0] == 'r') p.loc.length = j.loc.length - 1;
       },
       "aaa",
       {{"a_1.txt", "a_1.txt", "a_1.txt", "sub/a.txt", "top.txt"},
        {"a_1.txt"},
        "디렉터리 / 에 \"a_1.txt\" 의 레코드가 잇달아 둘 있는데"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTrees t = Sample();
    t.rockRidge = false;
    t.root.insert(t.root.begin(), {{"r0", "a_1.txt", std::string(300, c.letters[0])},
                                   {"r1", "a_1.txt", std::string(400, c.letters[1])},
                                   {"r2", "a_1.txt", std::string(500, c.letters[2])}});
    t.twist = c.twist;
    Check(t, c.want);
  }
}

// Whether a Joliet name agrees with the Rock Ridge name as it stands (the
// same characters, some replaced), and whether it is the name numbered to
// keep it apart from another one made alike.
TEST(IsoTrees, JolietNamesAsWritersMakeThem) {
  const auto L = [](size_t n) { return std::string(n, 'L'); };
  const struct {
    std::string rr;
    std::string joliet;
    bool agrees, numbered;
  } cases[] = {
      {"top.txt", "top.txt", true, false},
      {"top.txt", "tOp.txt", false, false},
      {"top.txt", "top.tx", false, false},
      {"a:b", "a_b", true, false},
      {"a_b", "a:b", false, false},
      {"a.b", "a_b", false, false},
      {"foo.", "foo", true, false},
      {"한글", "한글", true, false},
      {"한글", "한국", false, false},
      {"report;v1.txt", "report_v10.txt", false, true},
      {"report_v1.txt", "report_v11.txt", false, true},
      {"12:30 meeting.txt", "12_30 meeting1.txt", false, true},
      {"noext;x", "noext_x0", false, true},
      {"m;1", "m_13", false, true},
      {"w?x.txt", "w_x~1.txt", false, true},
      {"a.tar.gz", "a.tar1.gz", false, true},
      {"report_v1.txt", "report_w10.txt", false, false},
      {"a.b", "a_b1", false, false},
      {"a.txt", "a1.doc", false, false},
      {"a.txt", "1.txt", false, false},
      // A name longer than Joliet holds agrees only with its cut, whole or
      // keeping its extension, at 64 or (long names allowed) 103 units.
      {L(70) + ".bin", L(64), true, false},
      {L(70) + ".bin", L(60) + ".bin", true, false},
      {L(70) + ".bin", L(61) + ".bin", true, false},
      {L(110), L(103), true, false},
      {L(70) + ".bin", "A", false, false},
      {L(70) + ".bin", L(63), false, false},
      {L(70) + ".bin", L(64) + "x", false, false},
      {L(70) + ".bin", L(60) + ".exe", false, false},
      {L(60) + ";xxxxxxx.bin", L(60) + "_xxx", true, false},
      {L(60) + "abcdefgh.bin", L(60) + "abcX", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::jolietNameAgrees(c.rr, c.joliet), c.agrees) << c.rr << " / " << c.joliet;
    EXPECT_EQ(detail::jolietNumbered(c.rr, c.joliet), c.numbered) << c.rr << " / " << c.joliet;
  }
}

}  // namespace
}  // namespace qv::archive::iso::testing
