// The team's RAR test set, read where it lies: every archive listed exactly
// as its manifest rows, members we can decode compared by SHA-256, the
// encrypted and RAR 1.5 archives refused with the right kind, and the
// damaged ones keeping what lies before their damage.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/errors.h"
#include "archive/format/rar/rar_test_util.h"
#include "crypto/crypto.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace qv::archive::rar::testing {
namespace {

struct Row {
  std::string file, version, features, password, member, size, checksum, sha256;
};

std::filesystem::path Dir() {
  const auto d = testutil::TestDataDir("rar");
  if (!d) ADD_FAILURE() << "the RAR test set is missing";
  return d.value_or(".");
}

std::vector<Row> Manifest() {
  std::ifstream f(Dir() / "MANIFEST.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 8) continue;
    rows.push_back({cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], cols[6], cols[7]});
  }
  return rows;
}

std::string Path(const std::string& name) {
  const std::u8string u = (Dir() / name).u8string();
  return std::string(u.begin(), u.end());
}

std::string Sha256(const std::string& data) {
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, io::AsBytes(data));
  std::string out;
  char buf[3];
  for (std::byte b : d.value().bytes()) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
    out += buf;
  }
  return out;
}

bool IsMemberRow(const Row& r) { return r.member != "-" && r.member.front() != '('; }

// What each archive must do as a whole when opened without a password.
std::map<std::string, Error> Refused() {
  return {
      {"v15_normal.rar", ErrNotSupported},     {"v15_comment.rar", ErrNotSupported},
      {"v15_crypt.rar", ErrNotSupported},      {"v29_hdr_aes.rar", ErrPasswordRequired},
      {"v5_hdr_aes.rar", ErrPasswordRequired},
  };
}

TEST(RarTestData, EveryArchiveAsItsManifestSays) {
  std::map<std::string, std::vector<Row>> by_file;
  for (const Row& r : Manifest()) {
    if (IsMemberRow(r)) by_file[r.file].push_back(r);
  }
  ASSERT_GT(by_file.size(), 30u);
  int compared = 0;
  for (const auto& [file, rows] : by_file) {
    SCOPED_TRACE(file);
    if (file == "bad_hdrcrc.rar") continue;  // lists only the members before its damage: DamagedMembers
    Result<ReaderPtr> r = OpenFile(Path(file));
    const auto refused = Refused();
    if (auto it = refused.find(file); it != refused.end()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), it->second)) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    std::multiset<std::string> want, got;
    for (const Row& row : rows) {
      const bool dir = row.member.back() == '/';
      want.insert((dir ? row.member.substr(0, row.member.size() - 1) : row.member) + " " + (dir ? "0" : row.size));
    }
    for (const Entry& e : es) got.insert(e.Path + " " + std::to_string(e.Size));
    EXPECT_EQ(got, want);

    for (const Row& row : rows) {
      if (row.sha256 == "-" || row.member.back() == '/') continue;
      const Entry* e = Find(es, row.member);
      ASSERT_NE(e, nullptr) << row.member;
      Result<std::string> data = ReadMember(*r.value(), *e);
      // A member we have no decoder for yet, or a copy of one, fails as not supported.
      const bool own_bytes = ("," + row.features + ",").find(",stored,") != std::string::npos &&
                             row.features.find("->") == std::string::npos;
      if (!data && !own_bytes && !e->Encrypted && Is(data.error(), ErrNotSupported)) continue;
      if (e->Encrypted) {
        ASSERT_FALSE(data);
        EXPECT_TRUE(Is(data.error(), ErrPasswordRequired)) << data.error().Message();
        continue;
      }
      ASSERT_TRUE(data) << row.member << ": " << data.error().Message();
      EXPECT_EQ(Sha256(data.value()), row.sha256) << row.member;
      ++compared;
    }
  }
  EXPECT_GE(compared, 10);
}

TEST(RarTestData, VolumeSetsFromEveryPart) {
  struct Set {
    std::vector<std::string> parts;
    int volumes;
  };
  const Set sets[] = {
      {{"v29_oldvol.rar", "v29_oldvol.r00", "v29_oldvol.r01"}, 3},
      {{"v29_vol.part1.rar", "v29_vol.part2.rar", "v29_vol.part3.rar"}, 3},
      {{"v5_solidvol.part01.rar", "v5_solidvol.part04.rar", "v5_solidvol.part06.rar"}, 6},
  };
  for (const Set& s : sets) {
    std::vector<std::string> first;
    for (const std::string& part : s.parts) {
      SCOPED_TRACE(part);
      Result<ReaderPtr> r = OpenFile(Path(part));
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r.value()->Format().Volumes, s.volumes);
      std::vector<std::string> names;
      for (const Entry& e : ListOf(*r.value())) {
        names.push_back(e.Path);
        EXPECT_EQ(e.CompSize, -1);
      }
      if (first.empty()) first = names;
      EXPECT_EQ(names, first);
    }
  }
  // A member split over the old-style set, stored: byte-exact through all three.
  Result<ReaderPtr> r = OpenFile(Path("v29_oldvol.r01"));
  ASSERT_TRUE(r);
  const std::vector<Entry> es = ListOf(*r.value());
  const Entry* big = Find(es, "vols/bigfile.txt");
  ASSERT_NE(big, nullptr);
  Result<std::string> data = ReadMember(*r.value(), *big);
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(Sha256(data.value()), "57613b4a0d18b31472c9abe90780dcaf834f4edf48e79008f027a99710cf3632");
}

TEST(RarTestData, DamagedMembers) {
  {
    Result<ReaderPtr> r = OpenFile(Path("bad_blake.rar"));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    Result<std::string> flipped = ReadMember(*r.value(), *Find(es, "stest2.txt"));
    ASSERT_FALSE(flipped);
    EXPECT_TRUE(Is(flipped.error(), ErrCorrupt)) << flipped.error().Message();
  }
  {
    Result<ReaderPtr> r = OpenFile(Path("bad_trunc.rar"));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 2u);
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    EXPECT_EQ(d.Ref, Find(es, "jpg/test.jpg")->Ref);
    Result<std::string> cut = ReadMember(*r.value(), *Find(es, "jpg/test.jpg"));
    ASSERT_FALSE(cut);
    Result<std::string> intact = ReadMember(*r.value(), *Find(es, "exe/test.exe"));
    if (intact || !Is(intact.error(), ErrNotSupported)) {
      ASSERT_TRUE(intact) << intact.error().Message();
      EXPECT_EQ(Sha256(intact.value()), "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106");
      EXPECT_TRUE(Is(cut.error(), ErrCorrupt)) << cut.error().Message();
    }
  }
  {
    // The third file header fails its CRC (a byte of its name changed): its
    // own sizes lead to the next header, so every member is listed, and the
    // damaged one fails under the name it gives although its data's CRC
    // holds: nothing confirms that name.
    Result<ReaderPtr> r = OpenFile(Path("bad_hdrcrc.rar"));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 6u);
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_NE(d.Err.Message().find("(오프셋 20875): 헤더 CRC"), std::string::npos) << d.Err.Message();
    EXPECT_EQ(d.Ref, -1);
    const std::pair<const char*, const char*> kept[] = {
        {"тест.txt", "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
        {"exe/test.exe", "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    };
    for (const auto& [name, sha] : kept) {
      const Entry* e = Find(es, name);
      ASSERT_NE(e, nullptr) << name;
      Result<std::string> data = ReadMember(*r.value(), *e);
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_EQ(Sha256(data.value()), sha) << name;
    }
    const Entry* damaged = Find(es, "jpg/Test.jpg");
    ASSERT_NE(damaged, nullptr);
    Result<std::string> data = ReadMember(*r.value(), *damaged);
    ASSERT_FALSE(data);
    EXPECT_TRUE(Is(data.error(), ErrCorrupt)) << data.error().Message();
    EXPECT_NE(data.error().Message().find("확인되지 않은 헤더"), std::string::npos) << data.error().Message();
  }
}

// A header that fails its check inside a solid stream: its member fails, yet
// its data is still decoded so that the member after it comes out whole.
// The flip changes the name the header gives (exe/test.exe to exe/Test.exe).
TEST(RarTestData, AnUnconfirmedSolidMemberKeepsTheStreamInStep) {
  std::string data = ReadFileBytes(Path("v5_solid.rar"));
  const size_t name = data.find("exe/test.exe");
  ASSERT_NE(name, std::string::npos);
  data[name + 4] = static_cast<char>(data[name + 4] ^ 0x20);
  Result<ReaderPtr> r = OpenBytes(data);
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  const Entry* damaged = Find(es, "exe/Test.exe");
  const Entry* after = Find(es, "jpg/test.jpg");
  ASSERT_NE(damaged, nullptr);
  ASSERT_NE(after, nullptr);
  Result<std::string> got = ReadMember(*r.value(), *damaged);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("확인되지 않은 헤더"), std::string::npos) << got.error().Message();
  got = ReadMember(*r.value(), *after);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Sha256(got.value()), "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53");
}

// Where the first file header begins: after the signature and the main
// block, in either layout.
size_t FirstFileHeader(const std::string& data) {
  if (data.starts_with(std::string_view("Rar!\x1A\x07\x00", 7))) {
    const size_t main = 7;
    const size_t at = main + (static_cast<uint8_t>(data[main + 5]) | static_cast<uint8_t>(data[main + 6]) << 8);
    EXPECT_EQ(static_cast<uint8_t>(data[at + 2]), 0x74) << "a file block follows the main block";
    return at;
  }
  auto vint = [&](size_t& at) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<uint8_t>(data[at++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
  };
  size_t p = 8 + 4;
  const uint64_t main_size = vint(p);
  const size_t at = p + static_cast<size_t>(main_size);
  p = at + 4;
  (void)vint(p);
  EXPECT_EQ(vint(p), 2u) << "a file header follows the main header";
  return at;
}

// The first file header of a solid stream fails its CRC (a byte of the CRC
// itself changed): its member fails, as nothing confirms its header, but its
// data is decoded into nothing so that every member after it comes out
// whole.
TEST(RarTestData, AnUnconfirmedFirstSolidMemberKeepsTheStreamInStep) {
  std::map<std::string, std::map<std::string, std::string>> sha;  // archive -> member -> SHA-256
  for (const Row& row : Manifest()) {
    if (IsMemberRow(row) && row.sha256 != "-") sha[row.file][row.member] = row.sha256;
  }
  for (const char* file : {"v29_solid.rar", "v29_solid_ppmd.rar", "v5_solid.rar"}) {
    SCOPED_TRACE(file);
    std::string data = ReadFileBytes(Path(file));
    const size_t first = FirstFileHeader(data);
    data[first] = static_cast<char>(data[first] ^ 0xFF);
    Result<ReaderPtr> r = OpenBytes(data);
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    EXPECT_TRUE(Is(dynamic_cast<const DamageReport&>(*r.value()).Damaged().Err, ErrCorrupt));
    size_t files = 0, whole = 0;
    for (const Entry& e : es) {
      if (e.IsDir) continue;
      ++files;
      Result<std::string> got = ReadMember(*r.value(), e);
      if (e.Ref == 0) {
        ASSERT_FALSE(got) << e.Path;
        EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
        EXPECT_NE(got.error().Message().find("확인되지 않은 헤더"), std::string::npos) << got.error().Message();
        continue;
      }
      ASSERT_TRUE(got) << e.Path << ": " << got.error().Message();
      EXPECT_EQ(Sha256(got.value()), sha[file][e.Path]) << e.Path;
      ++whole;
    }
    EXPECT_EQ(files, sha[file].size());
    EXPECT_EQ(whole, files - 1);
  }
}

// A set whose first volume is damaged at its end (the last byte flipped, a
// byte or two cut off: a download cut short) or inside a member's data is
// read on from the next volume: every member is listed, those whose data
// lies in sound places come out whole (a member that goes on past the
// damage is vouched for by its checksum), the one whose data the damage
// cut fails, and the damage is told, naming the volume.
TEST(RarTestData, ADamagedVolumeCostsOnlyTheMembersWhoseDataLiesInIt) {
  struct Edit {
    const char* what;
    size_t cut;  // bytes cut off the end
    bool flip;   // the last byte (after the cut) flipped
  };
  const Edit edits[] = {
      {"last byte flipped", 0, true},
      {"one byte cut off", 1, false},
      {"two bytes cut off", 2, false},
      {"cut inside the data of the member that goes on", 100, false},
  };
  struct Set {
    std::vector<std::string> parts;
    std::string lost_when_cut;  // the member whose data the 100-byte cut falls in
  };
  const Set sets[] = {
      {{"v29_vol.part1.rar", "v29_vol.part2.rar", "v29_vol.part3.rar"}, "testPDF.pdf"},
      {{"v29_oldvol.rar", "v29_oldvol.r00", "v29_oldvol.r01"}, "vols/bigfile.txt"},
  };
  std::map<std::string, std::string> sums;  // member -> SHA-256, for both sets
  for (const Row& row : Manifest()) {
    if (IsMemberRow(row) && (row.file == "v29_vol.part1.rar" || row.file == "v29_oldvol.rar")) {
      sums[row.member] = row.sha256;
    }
  }
  for (const Set& set : sets) {
    for (const Edit& e : edits) {
      SCOPED_TRACE(set.parts[0] + ": " + e.what);
      testutil::TempDir dir;
      for (const std::string& p : set.parts) WriteFile(dir.Join(p), ReadFileBytes(Dir() / p));
      std::string first = ReadFileBytes(Dir() / set.parts[0]);
      first.resize(first.size() - e.cut);
      if (e.flip) first.back() = static_cast<char>(first.back() ^ 0x01);
      WriteFile(dir.Join(set.parts[0]), first);

      Result<ReaderPtr> r = OpenFile(dir.Join(set.parts[0]));
      ASSERT_TRUE(r) << r.error().Message();
      const std::vector<Entry> es = ListOf(*r.value());
      const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
      ASSERT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
      const std::string lost = e.cut > 2 ? set.lost_when_cut : "";
      EXPECT_EQ(d.Ref, lost.empty() ? -1 : Find(es, lost)->Ref) << d.Err.Message();
      size_t listed = 0;
      for (const Entry& m : es) {
        if (m.IsDir) continue;
        SCOPED_TRACE(m.Path);
        ++listed;
        Result<std::string> data = ReadMember(*r.value(), m);
        if (m.Path == lost) {
          ASSERT_FALSE(data);
          EXPECT_TRUE(Is(data.error(), ErrCorrupt)) << data.error().Message();
          continue;
        }
        ASSERT_TRUE(data) << data.error().Message();
        EXPECT_EQ(Sha256(data.value()), sums.at(m.Path));
      }
      size_t want = 0;
      for (const auto& [member, sha] : sums)
        want += (member.starts_with("vols/") == (set.parts[0] == "v29_oldvol.rar"));
      EXPECT_EQ(listed, want);
    }
  }
}

// The first volume of the set damaged between blocks: cut where a member's
// header begins or where its end block would, or the last member's header
// size altered so that the header fails its check and its bytes are passed
// over. A RAR 2.9 volume always closes with an end block, so each is damage,
// and the set is read on from the next volume: the members before the
// damage and those of the later volumes come out whole, and the one whose
// first part the damage took (testPDF.pdf, which goes on into part2) fails
// unless its part in the first volume is whole.
TEST(RarTestData, AFirstVolumeDamagedBetweenBlocksIsReadOn) {
  const std::vector<std::string> parts = {"v29_vol.part1.rar", "v29_vol.part2.rar", "v29_vol.part3.rar"};
  const std::string first = ReadFileBytes(Dir() / parts[0]);
  // Where the file header of each member of the first volume begins, and its end block.
  std::map<std::string, size_t> header_at;
  size_t end_at = 0;
  for (size_t pos = 7; pos + 7 <= first.size();) {
    const auto u16 = [&](size_t at) {
      return static_cast<size_t>(static_cast<uint8_t>(first[at]) | static_cast<uint8_t>(first[at + 1]) << 8);
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const uint8_t type = static_cast<uint8_t>(first[pos + 2]);
    const size_t data = (u16(pos + 3) & 0x8000) || type == 0x74 ? u32(pos + 7) : 0;
    if (type == 0x74) header_at[first.substr(pos + 32, u16(pos + 26))] = pos;
    if (type == 0x7B) end_at = pos;
    pos += u16(pos + 5) + data;
  }
  ASSERT_EQ(header_at.size(), 5u);
  ASSERT_GT(end_at, 0u);
  std::string resized = first;
  resized[header_at.at("testPDF.pdf") + 5] = static_cast<char>(resized[header_at.at("testPDF.pdf") + 5] + 2);

  struct Case {
    const char* what;
    std::string data;
    std::set<std::string> gone;  // members of the first volume after the damage
    bool pdf_whole;
    const char* told;
  };
  const std::string kNoEnd = "끝 블록 없이 볼륨이 끝났다";
  const Case cases[] = {
      {"cut at the second member's header",
       first.substr(0, header_at.at("testEXCEL.xls")),
       {"testEXCEL.xls", "testHTML.html", "testOpenOffice2.odt"},
       false,
       kNoEnd.c_str()},
      {"cut at the fourth member's header",
       first.substr(0, header_at.at("testOpenOffice2.odt")),
       {"testOpenOffice2.odt"},
       false,
       kNoEnd.c_str()},
      {"cut at the header of the member going on", first.substr(0, header_at.at("testPDF.pdf")), {}, false, kNoEnd.c_str()},
      {"cut at the end block", first.substr(0, end_at), {}, true, kNoEnd.c_str()},
      {"the last member's header two bytes longer", resized, {}, false, "헤더 CRC 가 맞지 않는다"},
  };
  std::vector<std::string> members;  // in the order of the set
  std::map<std::string, std::string> sums;
  for (const Row& row : Manifest()) {
    if (IsMemberRow(row) && row.file == parts[0]) {
      members.push_back(row.member);
      sums[row.member] = row.sha256;
    }
  }
  ASSERT_EQ(members.size(), 9u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    for (const std::string& p : parts) WriteFile(dir.Join(p), ReadFileBytes(Dir() / p));
    WriteFile(dir.Join(parts[0]), c.data);

    Result<ReaderPtr> r = OpenFile(dir.Join(parts[0]));
    ASSERT_TRUE(r) << r.error().Message();
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    ASSERT_TRUE(Is(d.Err, ErrCorrupt)) << "called sound";
    EXPECT_NE(d.Err.Message().find(c.told), std::string::npos) << d.Err.Message();
    EXPECT_EQ(r.value()->Format().Volumes, 3);
    std::vector<std::string> want;
    for (const std::string& m : members) {
      if (!c.gone.contains(m)) want.push_back(m);
    }
    const std::vector<Entry> es = ListOf(*r.value());
    std::vector<std::string> listed;
    for (const Entry& e : es) listed.push_back(e.Path);
    EXPECT_EQ(listed, want);
    for (const Entry& e : es) {
      SCOPED_TRACE(e.Path);
      Result<std::string> data = ReadMember(*r.value(), e);
      if (e.Path == "testPDF.pdf" && !c.pdf_whole) {
        ASSERT_FALSE(data);
        EXPECT_TRUE(Is(data.error(), ErrCorrupt)) << data.error().Message();
        continue;
      }
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_EQ(Sha256(data.value()), sums.at(e.Path));
    }
  }
}

TEST(RarTestData, LinksReadAsTheirSource) {
  Result<ReaderPtr> r = OpenFile(Path("v5_links.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  EXPECT_EQ(Find(es, "sub/link-up")->LinkTarget, "../file.txt");
  EXPECT_EQ(Find(es, "link-flat")->LinkTarget, "file.txt");
  const std::pair<const char*, const char*> pairs[] = {{"hard.txt", "file.txt"}, {"copy-b.bin", "copy-a.bin"}};
  for (const auto& [link, source] : pairs) {
    SCOPED_TRACE(link);
    Result<std::string> a = ReadMember(*r.value(), *Find(es, link));
    Result<std::string> b = ReadMember(*r.value(), *Find(es, source));
    ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
    if (a) {
      EXPECT_EQ(a.value(), b.value());
      EXPECT_EQ(static_cast<int64_t>(a.value().size()), Find(es, link)->Size);
    } else {
      EXPECT_TRUE(Is(a.error(), ErrNotSupported)) << a.error().Message();
    }
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing
