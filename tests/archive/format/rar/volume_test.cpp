// Volume sets: next names, a member continued across volumes, a set opened
// at a later volume, missing or failing volumes, and damage in a later one.
#include <gtest/gtest.h>

#include <functional>

#include "archive/damage.h"
#include "archive/errors.h"
#include "archive/format/rar/decoder/volume_names.h"
#include "archive/format/rar/input_fs.h"
#include "archive/format/rar/rar_builder.h"
#include "archive/format/rar/rar_test_util.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"

namespace qv::archive::rar::testing {
namespace {

TEST(RarVolumeNames, NextAndFirst) {
  struct Case {
    std::string name;
    bool new_naming;
    std::string next, first;
  };
  const Case cases[] = {
      {"a.part1.rar", true, "a.part2.rar", "a.part1.rar"},
      {"a.part09.rar", true, "a.part10.rar", "a.part01.rar"},
      {"a.part99.rar", true, "a.part100.rar", "a.part01.rar"},
      {"a.part0003.rar", true, "a.part0004.rar", "a.part0001.rar"},
      {"v2.1.PART3.RAR", true, "v2.1.PART4.RAR", "v2.1.PART1.RAR"},
      {"a.rar", false, "a.r00", "a.rar"},
      {"a.RAR", false, "a.R00", "a.RAR"},
      {"a.r00", false, "a.r01", "a.rar"},
      {"a.r99", false, "a.s00", "a.rar"},
      {"a.S41", false, "a.S42", "a.RAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextVolumeName(c.name, c.new_naming).value_or("-"), c.next);
    EXPECT_EQ(FirstVolumeName(c.name, c.new_naming).value_or("-"), c.first);
  }
  EXPECT_FALSE(NextVolumeName("a.z99", false));
  EXPECT_FALSE(NextVolumeName("noext", false));
}

// A three-volume RAR 5 set: "big" spans all three, "small" lies in the last.
struct Rar5Set {
  std::string big = std::string(1000, 'a') + std::string(1000, 'b') + std::string(500, 'c');
  std::string small = "small one";
  std::vector<std::string> parts;

  Rar5Set() {
    const std::string pieces[3] = {big.substr(0, 1000), big.substr(1000, 1000), big.substr(2000)};
    for (int v = 0; v < 3; ++v) {
      R5Archive a;
      a.archive_flags = 0x1;
      if (v > 0) a.volume_number = static_cast<uint64_t>(v);
      R5File f;
      f.name = "big";
      f.data = pieces[v];
      f.unp_size = big.size();
      f.header_flags = (v > 0 ? 0x08 : 0) | (v < 2 ? 0x10 : 0);
      if (v == 2) f.crc_value = Crc(big);
      a.files.push_back(f);
      if (v == 2) {
        R5File s;
        s.name = "small";
        s.data = small;
        a.files.push_back(s);
      }
      a.end_flags = v < 2 ? 1 : 0;
      parts.push_back(BuildRar5(a));
    }
  }
  void Write(const testutil::TempDir& dir, std::initializer_list<int> which) const {
    for (int v : which) WriteFile(dir.Join("set.part" + std::to_string(v + 1) + ".rar"), parts[v]);
  }
};

void ExpectWholeSet(Reader& r, const Rar5Set& set) {
  const std::vector<Entry> es = ListOf(r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(r.Format().Volumes, 3);
  for (const Entry& e : es) EXPECT_EQ(e.CompSize, -1);
  EXPECT_EQ(es[0].Size, static_cast<int64_t>(set.big.size()));
  Result<std::string> big = ReadMember(r, es[0]);
  ASSERT_TRUE(big) << big.error().Message();
  EXPECT_EQ(big.value(), set.big);
  EXPECT_EQ(ReadMember(r, es[1]).value(), set.small);
}

TEST(RarVolumes, SetReadFromAnyOfItsVolumes) {
  const Rar5Set set;
  testutil::TempDir dir;
  set.Write(dir, {0, 1, 2});
  for (const char* start : {"set.part1.rar", "set.part2.rar", "set.part3.rar"}) {
    SCOPED_TRACE(start);
    Result<ReaderPtr> r = OpenFile(dir.Join(start));
    ASSERT_TRUE(r) << r.error().Message();
    ExpectWholeSet(*r.value(), set);
  }
}

// A volume missing from a set: the set is read on from the volumes found
// after it, the members whose data lay in it fail (also one that begins in
// it), and the gap is the damage, naming the volume.
TEST(RarVolumes, MissingVolumesAreReadPast) {
  const Rar5Set set;
  struct Case {
    const char* what;
    std::initializer_list<int> present;
    const char* open;
    std::vector<std::pair<std::string, bool>> listed;  // name, whole
    const char* damage;
  };
  const Case cases[] = {
      {"middle missing", {0, 2}, "set.part1.rar", {{"big", false}, {"small", true}},
       "다음 조각을 찾지 못했다: set.part2.rar (여기까지 읽었다: set.part1.rar)"},
      {"last missing, opened at the second", {0, 1}, "set.part2.rar", {{"big", false}},
       "다음 조각을 찾지 못했다: set.part3.rar (여기까지 읽었다: set.part1.rar, set.part2.rar)"},
      {"first missing, opened at a later one", {1, 2}, "set.part2.rar", {{"big", false}, {"small", true}},
       "다음 조각을 찾지 못했다: set.part1.rar —"},
      {"first two missing, opened at the last", {2}, "set.part3.rar", {{"big", false}, {"small", true}},
       "다음 조각을 찾지 못했다: set.part1.rar, set.part2.rar —"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    set.Write(dir, c.present);
    Result<ReaderPtr> r = OpenFile(dir.Join(c.open));
    ASSERT_TRUE(r) << r.error().Message();
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    EXPECT_NE(d.Err.Message().find(c.damage), std::string::npos) << d.Err.Message();
    EXPECT_NE(d.Err.Message().find("나머지 `.partN.rar` 을 같은 폴더에 둔다"), std::string::npos);
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), c.listed.size());
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(es[i].Path, c.listed[i].first);
      Result<std::string> got = ReadMember(*r.value(), es[i]);
      if (c.listed[i].second) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got.value(), set.small);
      } else {
        ASSERT_FALSE(got);
        EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
        EXPECT_NE(got.error().Message().find("을 찾지 못해"), std::string::npos) << got.error().Message();
      }
    }
  }
}

// A volume after a gap is taken only when it says it is the one expected
// there; else the set ends at the gap.
TEST(RarVolumes, AVolumeAfterAGapMustBeTheOneExpected) {
  const Rar5Set set;
  testutil::TempDir dir;
  set.Write(dir, {0});
  // A third volume numbered as if it were a fifth.
  R5Archive stranger;
  stranger.archive_flags = 0x1;
  stranger.volume_number = 4;
  R5File f;
  f.name = "stranger";
  f.data = "not of this set";
  stranger.files = {f};
  WriteFile(dir.Join("set.part3.rar"), BuildRar5(stranger));
  Result<ReaderPtr> r = OpenFile(dir.Join("set.part1.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Path, "big");
  EXPECT_FALSE(ReadMember(*r.value(), es[0]));
  const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
  EXPECT_NE(d.Err.Message().find("찾지 못했다: set.part2.rar (여기까지"), std::string::npos) << d.Err.Message();

  // Only the middle volume, whose one member began in the first and runs on
  // into the third: listed, and it fails.
  testutil::TempDir only;
  set.Write(only, {1});
  Result<ReaderPtr> middle = OpenFile(only.Join("set.part2.rar"));
  ASSERT_TRUE(middle) << middle.error().Message();
  const std::vector<Entry> listed = ListOf(*middle.value());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(ReadMember(*middle.value(), listed[0]));
  const DamageReport::Damage md = dynamic_cast<const DamageReport&>(*middle.value()).Damaged();
  EXPECT_NE(md.Err.Message().find("찾지 못했다: set.part1.rar, set.part3.rar —"), std::string::npos)
      << md.Err.Message();
}

TEST(RarVolumes, VolumeGoneAfterListingFailsItsMember) {
  const Rar5Set set;
  testutil::TempDir dir;
  set.Write(dir, {0, 1, 2});
  Result<ReaderPtr> r = OpenFile(dir.Join("set.part1.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  std::filesystem::remove(dir.path() / "set.part2.rar");
  const std::vector<Entry> es = ListOf(*r.value());
  Result<std::string> big = ReadMember(*r.value(), es[0]);
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), ErrMissingVolume)) << big.error().Message();
  EXPECT_EQ(ReadMember(*r.value(), es[1]).value(), set.small);
}

// Damage in a later volume: the members read before it stay, the one whose
// data it cut is the member the report names, and the set is read on from
// the volume after the damaged one, as past a missing one: a member whose
// part before the damage is whole goes on there, its checksum vouching for
// the whole.
TEST(RarVolumes, ADamagedVolumeCostsOnlyWhatLayInIt) {
  const Rar5Set set;
  const std::string& last = set.parts[2];
  const std::string& middle = set.parts[1];
  struct Case {
    const char* what;
    int volume;  // the one replaced
    std::string data;
    size_t listed;
    int64_t ref;
    const char* where;
  };
  const Case cases[] = {
      {"last cut inside the small member", 2, last.substr(0, last.find(set.small) + 4), 2, 1,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"small\")"},
      {"last cut inside big's last part", 2, last.substr(0, last.find(std::string(500, 'c')) + 10), 1, 0,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"big\")"},
      {"last cut inside its main header", 2, last.substr(0, 12), 1, 0, "헤더가 잘렸다"},
      {"last without a signature", 2, std::string(100, 'x'), 1, 0, "RAR 시그니처"},
      {"middle's end header cut", 1, middle.substr(0, middle.size() - 2), 2, -1, "헤더가 잘렸다"},
      {"middle's last byte flipped", 1, middle.substr(0, middle.size() - 1) + char(middle.back() ^ 0x01), 2, -1,
       "헤더 CRC 가 맞지 않는다"},
      {"middle cut inside big's part", 1, middle.substr(0, middle.find(std::string(500, 'b')) + 10), 2, 0,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"big\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    set.Write(dir, {0, 1, 2});
    WriteFile(dir.Join("set.part" + std::to_string(c.volume + 1) + ".rar"), c.data);
    Result<ReaderPtr> r = OpenFile(dir.Join("set.part1.rar"));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), c.listed);
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    const std::string volume = "set.part" + std::to_string(c.volume + 1) + ".rar";
    // The report says "damaged" once; its first place names the volume.
    EXPECT_TRUE(d.Err.Message().starts_with(ErrCorrupt.Message() + ": " + volume + ": ")) << d.Err.Message();
    EXPECT_NE(d.Err.Message().find(c.where), std::string::npos) << d.Err.Message();
    EXPECT_EQ(d.Ref, c.ref);
    Result<std::string> big = ReadMember(*r.value(), es[0]);
    if (c.ref == 0) {
      ASSERT_FALSE(big);
      EXPECT_TRUE(Is(big.error(), ErrCorrupt)) << big.error().Message();
    } else {
      ASSERT_TRUE(big) << big.error().Message();
      EXPECT_EQ(big.value(), set.big);
    }
    if (c.listed == 2 && c.ref != 1) {
      Result<std::string> small = ReadMember(*r.value(), es[1]);
      ASSERT_TRUE(small) << small.error().Message();
      EXPECT_EQ(small.value(), set.small);
    }
  }
}

// `prefix` and then `n`. Appended, not "text" + string: MinGW GCC 12 at -O3
// warns falsely of overlapping copies in the inlined insert.
std::string Numbered(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// A RAR 5 set of whole volumes, s.part01.rar on: volume i holds member
// "m<i>", after "bad<i>" whose header fails its check when `spoiled`.
struct WholeVolumes {
  std::vector<std::string> parts;

  WholeVolumes(int n, bool spoiled) {
    for (int v = 0; v < n; ++v) {
      R5Archive a;
      a.archive_flags = 0x1;
      if (v > 0) a.volume_number = static_cast<uint64_t>(v);
      if (spoiled) {
        R5File bad;
        bad.name = Numbered("bad", v);
        bad.data = "read past";
        bad.spoil_header_crc = true;
        a.files.push_back(bad);
      }
      R5File f;
      f.name = Numbered("m", v);
      f.data = Numbered("volume ", v);
      a.files.push_back(f);
      a.end_flags = v + 1 < n ? 1 : 0;
      parts.push_back(BuildRar5(a));
    }
  }
  static std::string Name(int v) { return std::string("s.part") + (v < 9 ? "0" : "") + std::to_string(v + 1) + ".rar"; }
};

// However many places a set is damaged in, the report tells the first few
// in full and counts the rest: missing volumes (named together, each a
// place), volumes cut short and headers read past.
TEST(RarVolumes, ASetDamagedInManyPlacesGivesABoundedReport) {
  const std::string kMissing = "다중 볼륨 RAR 인데 다음 조각을 찾지 못했다: ";
  const std::string kAdvice = " — 나머지 `.partN.rar` 을 같은 폴더에 둔다";
  struct Case {
    const char* what;
    int volumes;
    bool spoiled;
    std::function<bool(int)> present;
    std::function<bool(int)> cut;  // its end header loses its last bytes
    int open;                      // the volume opened
    std::string first;             // the report's text up to its second place
    size_t texts;                  // told in full
    int64_t more;                  // places only counted
  };
  const auto all = [](int) { return true; };
  const auto none = [](int) { return false; };
  const Case cases[] = {
      {"every other volume missing", 40, false, [](int v) { return v % 2 == 0; }, none, 0,
       kMissing + "s.part02.rar, s.part04.rar, s.part06.rar, s.part08.rar, s.part10.rar (여기까지 읽었다: s.part01.rar)" +
           kAdvice,
       1, 15},
      {"opened at the last, every one before it missing", 30, false, [](int v) { return v == 29; }, none, 29,
       kMissing + "s.part01.rar, s.part02.rar, s.part03.rar, s.part04.rar, s.part05.rar" + kAdvice, 1, 24},
      {"every volume cut short", 12, false, all, all, 0, "RAR5 헤더 (오프셋 ", 5, 7},
      {"a header read past in every volume", 12, true, all, none, 0, "RAR5 헤더 (오프셋 ", 5, 7},
      // Seven missing tell five names in one text, then four of the six cut
      // volumes fill the texts shown: two names and two cut volumes are left.
      {"missing and cut volumes", 20, false, [](int v) { return v < 6 || v > 12; }, [](int v) { return v >= 14; }, 0,
       kMissing +
           "s.part07.rar, s.part08.rar, s.part09.rar, s.part10.rar, s.part11.rar "
           "(여기까지 읽었다: s.part01.rar 부터 s.part06.rar 까지 6개)" +
           kAdvice + "; s.part15.rar: RAR5 헤더 (오프셋 ",
       5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WholeVolumes set(c.volumes, c.spoiled);
    testutil::TempDir dir;
    int listed = 0;
    for (int v = 0; v < c.volumes; ++v) {
      if (!c.present(v)) continue;
      const std::string& part = set.parts[static_cast<size_t>(v)];
      WriteFile(dir.Join(WholeVolumes::Name(v)), c.cut(v) ? part.substr(0, part.size() - 2) : part);
      ++listed;
    }
    Result<ReaderPtr> r = OpenFile(dir.Join(WholeVolumes::Name(c.open)));
    ASSERT_TRUE(r) << r.error().Message();
    // Members in the volumes found are kept however the set is damaged.
    EXPECT_EQ(ListOf(*r.value()).size(), static_cast<size_t>(listed * (c.spoiled ? 2 : 1)));
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    const std::string told = d.Err.Message();
    const std::string head = ErrCorrupt.Message() + ": " + c.first;
    EXPECT_TRUE(told.starts_with(head)) << told;
    EXPECT_TRUE(told.ends_with("; 그 밖에 " + std::to_string(c.more) + "곳 더")) << told;
    size_t seps = 0;
    for (size_t at = told.find("; "); at != std::string::npos; at = told.find("; ", at + 2)) ++seps;
    EXPECT_EQ(seps, c.texts) << told;
    EXPECT_LT(told.size(), 2048u) << told;
  }
}

TEST(RarVolumes, FailingFileSystemIsReportedAndInputKept) {
  const Rar5Set set;
  testutil::TempDir dir;
  set.Write(dir, {0, 1, 2});
  vfs::testing::FaultFS fs;
  fs.FailAlways(vfs::testing::Op::kOpen, "part2");
  auto in = std::make_shared<archive::testing::MemInput>(dir.Join("set.part1.rar"), set.parts[0]);
  Result<ReaderPtr> r = NewReaderWith(Context::Background(), in, {}, BuiltinDecoder(), fs);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("injected"), std::string::npos) << r.error().Message();
  EXPECT_FALSE(in->closed_);
}

TEST(RarVolumes, OldNamingSet) {
  const std::string content = std::string(700, 'x') + std::string(300, 'y');
  R4Archive first;
  first.main_flags = 0x01 | 0x100;
  R4File f;
  f.name = "vols\\file.bin";
  f.data = content.substr(0, 700);
  f.unp_size = static_cast<uint32_t>(content.size());
  f.flags = 0x02;
  first.files = {f};
  first.end_flags = 0x01;
  R4Archive second;
  second.main_flags = 0x01;
  f.data = content.substr(700);
  f.flags = 0x01;
  f.crc = Crc(content);
  second.files = {f};
  testutil::TempDir dir;
  WriteFile(dir.Join("old.rar"), BuildRar4(first));
  WriteFile(dir.Join("old.r00"), BuildRar4(second));
  for (const char* start : {"old.rar", "old.r00"}) {
    SCOPED_TRACE(start);
    Result<ReaderPtr> r = OpenFile(dir.Join(start));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].Path, "vols/file.bin");
    EXPECT_EQ(r.value()->Format().Volumes, 2);
    EXPECT_EQ(ReadMember(*r.value(), es[0]).value(), content);
  }
}

// RAR 1.5-4 volumes that end without an end block. Writers from RAR 2.9 on
// close every volume with one (it says whether another follows), and show
// themselves by marking the first volume, by members packed with the 2.9
// method, or by the end block of an earlier volume: one of their volumes
// without it was cut, though between blocks, and the set is read on from
// the next volume. An older writer may leave every end block out: its set
// goes on while a member does and is sound.
TEST(RarVolumes, AVolumeWithoutItsEndBlock) {
  // Three volumes of new naming: volume v holds "m<v>" whole and, but for
  // the last, the first part of "s<v>", which ends at the start of the next
  // one (as an older writer's volumes end: inside a member).
  struct Writer {
    bool marks_first;
    uint8_t version;
    bool ends;
  };
  const auto spanning = [](int v) { return std::string(300, static_cast<char>('a' + v)) + "and on"; };
  const auto build = [&](const Writer& w, int v) {
    R4Archive a;
    a.main_flags = 0x01 | 0x10 | (v == 0 && w.marks_first ? 0x100 : 0);
    R4File f;
    f.version = w.version;
    if (v > 0) {
      const std::string whole = spanning(v - 1);
      f.name = "s" + std::to_string(v - 1);
      f.data = whole.substr(300);
      f.unp_size = static_cast<uint32_t>(whole.size());
      f.crc = Crc(whole);
      f.flags = 0x01;
      a.files.push_back(f);
    }
    f = R4File{};
    f.version = w.version;
    f.name = "m" + std::to_string(v);
    f.data = "volume " + std::to_string(v);
    a.files.push_back(f);
    if (v < 2) {
      const std::string whole = spanning(v);
      f.name = "s" + std::to_string(v);
      f.data = whole.substr(0, 300);
      f.unp_size = static_cast<uint32_t>(whole.size());
      f.flags = 0x02;
      a.files.push_back(f);
    }
    a.end = w.ends;
    a.end_flags = v < 2 ? 1 : 0;
    return BuildRar4(a);
  };
  const Writer rar29{true, 29, true}, marked_stored{true, 20, true}, stored_only{false, 20, true}, old{false, 20, false};
  const auto without_end = [](std::string v) { return v.substr(0, v.size() - 7); };
  struct Case {
    const char* what;
    Writer writer;
    int volume;  // the one that loses its end block, or -1
    const char* told;  // the damage, or nothing: sound
  };
  const Case cases[] = {
      {"first volume, 2.9 members and marked first", rar29, 0, "끝 블록 없이 볼륨이 끝났다"},
      {"middle volume, 2.9 members", rar29, 1, "set.part2.rar: 끝 블록 없이 볼륨이 끝났다"},
      {"first volume, stored members: marked first", marked_stored, 0, "끝 블록 없이 볼륨이 끝났다"},
      {"middle volume, stored members: the first volume's end block", stored_only, 1,
       "set.part2.rar: 끝 블록 없이 볼륨이 끝났다"},
      {"last volume, stored members", stored_only, 2, "set.part3.rar: 끝 블록 없이 볼륨이 끝났다"},
      {"an older writer that leaves them all out", old, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    for (int v = 0; v < 3; ++v) {
      const std::string data = build(c.writer, v);
      WriteFile(dir.Join("set.part" + std::to_string(v + 1) + ".rar"), v == c.volume ? without_end(data) : data);
    }
    Result<ReaderPtr> r = OpenFile(dir.Join("set.part1.rar"));
    ASSERT_TRUE(r) << r.error().Message();
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    if (c.told) {
      ASSERT_TRUE(Is(d.Err, ErrCorrupt)) << "called sound";
      EXPECT_NE(d.Err.Message().find(c.told), std::string::npos) << d.Err.Message();
    } else {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    }
    EXPECT_EQ(r.value()->Format().Volumes, 3);
    const std::vector<Entry> es = ListOf(*r.value());
    const std::vector<std::pair<std::string, std::string>> want = {
        {"m0", "volume 0"}, {"s0", spanning(0)}, {"m1", "volume 1"}, {"s1", spanning(1)}, {"m2", "volume 2"}};
    ASSERT_EQ(es.size(), want.size());
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(es[i].Path, want[i].first);
      Result<std::string> got = ReadMember(*r.value(), es[i]);
      ASSERT_TRUE(got) << es[i].Path << ": " << got.error().Message();
      EXPECT_EQ(got.value(), want[i].second);
    }
  }
}

// A header passed over at the end of a volume (its size altered: its own
// sizes lead nowhere, and the search finds the end block) may have begun a
// member that goes on in the next volume: that part is listed and fails,
// and what follows it comes out.
TEST(RarVolumes, AHeaderPassedOverBeforeTheEndBlockCostsOnlyItsMember) {
  const std::string content = std::string(400, 'p') + std::string(100, 'q');
  R4File m0;
  m0.name = "m0";
  m0.data = "before";
  R4File split;
  split.name = "split";
  split.unp_size = static_cast<uint32_t>(content.size());
  split.data = content.substr(0, 400);
  split.flags = 0x02;
  R4Archive head;
  head.main_flags = 0x01 | 0x10 | 0x100;
  head.files = {m0};
  head.end = false;
  std::string spoiled = Rar4FileBlock(split);
  spoiled[5] = static_cast<char>(spoiled[5] + 2);  // the header size, low byte
  const std::string first = BuildRar4(head) + spoiled + Rar4Block(0x7B, 0x01, "");
  R4Archive second;
  second.main_flags = 0x01 | 0x10;
  split.data = content.substr(400);
  split.flags = 0x01;
  split.crc = Crc(content);
  R4File m1;
  m1.name = "m1";
  m1.data = "after";
  second.files = {split, m1};
  testutil::TempDir dir;
  WriteFile(dir.Join("set.part1.rar"), first);
  WriteFile(dir.Join("set.part2.rar"), BuildRar4(second));
  Result<ReaderPtr> r = OpenFile(dir.Join("set.part1.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
  EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].Path, "m0");
  EXPECT_EQ(ReadMember(*r.value(), es[0]).value(), "before");
  EXPECT_EQ(es[1].Path, "split");
  Result<std::string> lost = ReadMember(*r.value(), es[1]);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(Is(lost.error(), ErrCorrupt)) << lost.error().Message();
  EXPECT_EQ(es[2].Path, "m1");
  EXPECT_EQ(ReadMember(*r.value(), es[2]).value(), "after");
}

TEST(RarInputFS, ServesTheInputUnderItsNameInAnyCase) {
  archive::testing::MemInput in("/nowhere/Arc.rar", std::string(64, 'z'));
  InputFS fs(in, in.Size(), in.Name(), vfs::Default());
  EXPECT_EQ(fs.name(), "Arc.rar");
  EXPECT_TRUE(fs.dir().empty()) << "a path that is no file serves no neighbours";
  ASSERT_TRUE(fs.OpenVolume("arc.RAR"));
  ASSERT_TRUE(fs.OpenVolume("Arc.rar"));
  EXPECT_EQ(fs.volumes(), 1);
  for (const char* bad : {"", "sub/x.rar", "..\\x.rar", "Arc.r00"}) {
    SCOPED_TRACE(bad);
    Result<VolumeFilePtr> v = fs.OpenVolume(bad);
    ASSERT_FALSE(v);
    EXPECT_TRUE(Is(v.error(), ErrNotExist)) << v.error().Message();
  }
  InputFS root(in, in.Size(), "", vfs::Default());
  EXPECT_EQ(root.name(), "archive.rar");
}

}  // namespace
}  // namespace qv::archive::rar::testing
