// The walk over the headers against damage built to fool it: chunks
// deleted, inserted or repeated inside a member's data, zeroed sectors over
// headers, single bits flipped in the header after a sound member, and
// what lies past an end marker. Each member either comes out with its own
// bytes or fails; none comes out with bytes that are not its own.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "archive/format/tar/reader.h"
#include "archive/format/tar/tar_test_util.h"
#include "base/format.h"

namespace qv::archive::tar::testing {
namespace {

// Bytes that differ from place to place, so that data moved by a block or
// a chunk never reads as the same data.
std::string Varied(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('!' + (i * 7 + i / 251 + static_cast<size_t>(seed) * 13) % 90);
  return s;
}

struct Archive {
  std::string tar;
  std::map<std::string, std::string> members;  // name -> data
};

Archive Tar(const std::vector<std::pair<std::string, size_t>>& sizes, int seed = 0) {
  Archive a;
  for (const auto& [name, size] : sizes) {
    a.members[name] = Varied(size, seed++);
    a.tar += Member(RawHeader{.name = name}, a.members[name]);
  }
  a.tar += End();
  a.tar.resize((a.tar.size() + 10239) / 10240 * 10240, '\0');  // a whole record, as writers pad
  return a;
}

// What a reading gives: the members listed in order, those that failed,
// and the damage and notes told beside them. A member read whole must hold
// its own bytes; that is checked here for every case.
struct Read {
  std::string listed;  // names joined by spaces
  std::string failed;
  std::string damage;
  std::vector<std::string> notes;
};

Read ReadAll(const std::string& tar, const std::map<std::string, std::string>& originals, bool stream) {
  EnsureRegistered();
  CountedStream decoded{tar};
  Result<ReaderPtr> r = stream ? decoded.Open() : NewReader(Context::Background(), Mem(tar), {});
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return {};
  Read out;
  for (const Entry& e : List(**r)) {
    out.listed += (out.listed.empty() ? "" : " ") + e.Path;
    const Outcome o = ReadMember(**r, e);
    if (o.err) {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
      out.failed += (out.failed.empty() ? "" : " ") + e.Path;
      continue;
    }
    const auto it = originals.find(e.Path);
    EXPECT_TRUE(it != originals.end() && it->second == o.data) << e.Path << " came out with bytes not its own";
  }
  const Error damage = DamageOf(**r).Err;
  if (damage) {
    EXPECT_TRUE(Is(damage, ErrCorrupt));
    out.damage = damage.Message();
  }
  out.notes = NotesOf(**r);
  return out;
}

struct Case {
  const char* why;
  std::string tar;
  std::string listed;
  std::string failed;
  std::vector<std::string> named;       // texts the damage holds; none: no damage at all
  std::vector<std::string> noted = {};  // texts the notes hold, in order; none: no note at all
};

void Check(const Case& c, const std::map<std::string, std::string>& originals) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
    const Read got = ReadAll(c.tar, originals, stream);
    EXPECT_EQ(got.listed, c.listed);
    EXPECT_EQ(got.failed, c.failed);
    EXPECT_EQ(got.damage.empty(), c.named.empty()) << got.damage;
    for (const std::string& n : c.named) EXPECT_NE(got.damage.find(n), std::string::npos) << got.damage;
    ASSERT_EQ(got.notes.size(), c.noted.size()) << ::testing::PrintToString(got.notes);
    for (size_t i = 0; i < c.noted.size(); ++i) {
      EXPECT_NE(got.notes[i].find(c.noted[i]), std::string::npos) << got.notes[i];
    }
    // A note is never damage told twice.
    for (const std::string& n : got.notes) EXPECT_EQ(got.damage.find(n), std::string::npos) << n;
  }
}

std::string Deleted(std::string t, size_t at, size_t n) { return t.erase(at, n); }
std::string Inserted(std::string t, size_t at, const std::string& bytes) { return t.insert(at, bytes); }
std::string Zeroed(std::string t, size_t at, size_t n) { return t.replace(at, n, std::string(n, '\0')); }
std::string Flipped(std::string t, size_t at, int bit) {
  t[at] = static_cast<char>(t[at] ^ (1 << bit));
  return t;
}

// a (5000 bytes) at 0, b (3000) at 5632, c (3000) at 9216, d (600) at
// 12800, the end marker at 14336.
const Archive& Four() {
  static const Archive a = Tar({{"a", 5000}, {"b", 3000}, {"c", 3000}, {"d", 600}});
  return a;
}

// A member's data ends where its size says only when the walk finds there
// a sound header, the end marker, or a header hit in its own place (it
// still carries a header's marks). Data that lost or gained bytes moves
// what its size leads to onto other bytes: the member fails, named.
TEST(TarWalk, AMembersEndIsConfirmedOnlyByWhatFollowsIt) {
  const std::string& four = Four().tar;
  const std::string a_unsure = "항목 \"a\" 의 데이터는 끝을 확인할 수 없어 풀지 않는다 (크기가 가리키는 5632 바이트";
  const Case cases[] = {
      {"sound", four, "a b c d", "", {}},
      // b's and c's headers now lie inside what a's size claims: lost with
      // it, as every reader loses them.
      {"4 KiB deleted inside a's data", Deleted(four, 1024, 4096), "a d", "a", {a_unsure}},
      {"4 KiB inserted inside a's data",
       Inserted(four, 1024, Varied(4096, 9)),
       "a b c d",
       "a",
       {a_unsure, "5632 바이트 위치의 tar 헤더를 읽을 수 없다"}},
      // The headers after it no longer stand on block boundaries.
      {"a chunk not a whole number of blocks deleted", Deleted(four, 1024, 1000), "a", "a", {a_unsure, "온전한 헤더가 없다"}},
      {"one block deleted inside b's data",
       Deleted(four, 6144 + 1024, 512),
       "a b d",
       "b",
       {"항목 \"b\" 의 데이터는 끝을 확인할 수 없어 풀지 않는다 (크기가 가리키는 9216 바이트"}},
      // Zeros where a header belongs, and no sound header after them, are
      // the end, as every reader takes them: what follows is only told.
      // (Zeros over the end of a's data are a's bytes to any reader.)
      {"512 bytes zeroed over b's header",
       Zeroed(four, 5632, 512),
       "a",
       "",
       {},
       {"5632 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 9216 바이트 위치에도 tar 헤더가"}},
      {"b's header and data zeroed up to c's header",
       Zeroed(four, 5632, 9216 - 5632),
       "a",
       "",
       {},
       {"5632 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 9216 바이트"}},
      {"b's header, text", std::string(four).replace(5632, 512, Varied(512, 5)), "a c d", "a", {a_unsure}},
      // Damage that leaves a header's marks on the block keeps a whole.
      {"one bit of b's checksum", Flipped(four, 5632 + 148, 0), "a b c d", "b", {"항목 \"b\" 의 데이터는 확인할 수 없어"}},
      {"one bit of b's magic", Flipped(four, 5632 + 257, 2), "a b c d", "b", {"항목 \"b\" 의 데이터는 확인할 수 없어"}},
      {"one bit of b's size", Flipped(four, 5632 + 124 + 9, 3), "a c d", "", {"항목 \"b\" 는 크기를 확인할 수 없어"}},
      {"one bit of b's name", Flipped(four, 5632 + 0, 1), "a ` c d", "`", {"5632 바이트 위치의 tar 헤더를 읽을 수 없다"}},
      // A cut says nothing of what came before it.
      {"cut inside b's header", four.substr(0, 5632 + 300), "a", "", {"5632 바이트 위치의 tar 헤더를 읽을 수 없다"}},
      {"cut where b's header begins", four.substr(0, 5632), "a", "", {}},
  };
  for (const Case& c : cases) Check(c, Four().members);
}

// The end marker ends the archive: nothing after it is a member. The first
// sound header the look past it finds is told in one note, as no damage,
// whatever stands between; bytes without one are passed over in silence.
TEST(TarWalk, TheEndMarkerEndsTheArchive) {
  const Archive first = Tar({{"a1", 700}, {"a2", 100}});  // its end marker at 2560, padded to 10240
  const Archive second = Tar({{"b1", 100}, {"b2", 3000}}, 5);
  std::map<std::string, std::string> originals = first.members;
  originals.insert(second.members.begin(), second.members.end());
  std::string damaged_b1 = second.tar;
  damaged_b1[148] ^= 0x01;
  const std::string junk = Varied(3000, 7);
  const std::string unended = first.tar.substr(0, 2560);  // a1 and a2, no end marker
  // A last member whose data ends in a block of zeros: the end marker
  // after it still confirms it.
  originals["z"] = std::string(1024, '\0');
  const std::string zeros_last =
      Member(RawHeader{.name = "a1"}, first.members.at("a1")) + Member(RawHeader{.name = "z"}, originals["z"]) + End();
  // A shorter tar written over a longer one, the longer one's tail left:
  // its next header stands right after the shorter one's end marker.
  const Archive longer = Tar({{"p", 300}, {"q", 300}, {"n", 300}}, 1);  // headers at 0, 1024, 2048
  originals["n"] = "NEW";
  const std::string over = Member(RawHeader{.name = "n"}, "NEW") + End();  // its end marker at 1024
  const std::string stale = over + longer.tar.substr(over.size());
  // One zero block and then what a writer left in its last record buffer.
  const std::string lone_zero = unended + std::string(512, '\0') + std::string(511, '\0') + "\n";
  const std::string after_end = "끝 표시에서 tar 가 끝난다: 그 뒤 ";
  const Case cases[] = {
      {"two tars, the first's last member ending in zeros",
       zeros_last + second.tar,
       "a1 z",
       "",
       {},
       {"3072 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 4096 바이트 위치에도 tar 헤더가 있지만 읽지 않았다"}},
      {"the same tar alone", zeros_last, "a1 z", "", {}},
      {"two tars run together", first.tar + second.tar, "a1 a2", "", {}, {"2560 바이트 위치의 " + after_end + "10240"}},
      {"two tars, no padding between",
       unended + End() + second.tar,
       "a1 a2",
       "",
       {},
       {"2560 바이트 위치의 " + after_end + "3584"}},
      {"three tars run together, one note",
       first.tar + second.tar + first.tar,
       "a1 a2",
       "",
       {},
       {"2560 바이트 위치의 " + after_end + "10240"}},
      {"a stale header right after the end", stale, "n", "", {}, {"1024 바이트 위치의 " + after_end + "2048"}},
      {"a stale header after other bytes",
       over + junk + std::string(72, 'j') + longer.tar.substr(2048),
       "n",
       "",
       {},
       {"1024 바이트 위치의 " + after_end + "5120"}},
      {"the second's first header damaged",
       first.tar + damaged_b1,
       "a1 a2",
       "",
       {},
       {"2560 바이트 위치의 " + after_end + "11264"}},
      {"zeros, then other bytes", first.tar + junk, "a1 a2", "", {}},
      {"other bytes holding a damaged header", first.tar + Padded(junk) + damaged_b1.substr(0, 1024) + junk, "a1 a2", "", {}},
      {"other bytes, then a sound header",
       first.tar + Padded(junk) + second.tar,
       "a1 a2",
       "",
       {},
       {"2560 바이트 위치의 " + after_end + "13312"}},
      {"one zero block, then other bytes", lone_zero, "a1 a2", "", {}},
      {"one zero block, other bytes, then a sound header",
       lone_zero + second.tar,
       "a1 a2",
       "",
       {},
       {"2560 바이트 위치의 " + after_end + "3584"}},
      // A zero block that a sound header follows is no end but a header
      // that was wiped: what its member held is lost, and a2 with it.
      {"one zero block, then a sound header",
       unended + std::string(512, '\0') + second.tar,
       "a1 a2 b1 b2",
       "a2",
       {"2560 바이트 위치의 tar 헤더를 읽을 수 없다 (tar: 0 블록이 하나뿐이다"}},
  };
  for (const Case& c : cases) Check(c, originals);
}

// The look past the end reaches as far as the archive before it, and at
// least 1 MiB: a header beyond that is not looked for.
TEST(TarWalk, TheLookPastTheEndIsBounded) {
  const Archive first = Tar({{"a1", 700}, {"a2", 100}});  // end marker at 2560, 10240 bytes
  const Archive second = Tar({{"b1", 100}}, 1);
  const int64_t reach = 2560 + (int64_t{1} << 20);
  struct Bound {
    int64_t header;
    bool told;
  };
  for (const Bound b : {Bound{reach - 512, true}, Bound{reach, false}}) {
    const std::string tar = first.tar + Varied(static_cast<size_t>(b.header) - first.tar.size(), 3) + second.tar;
    const Read got = ReadAll(tar, first.members, false);
    EXPECT_EQ(got.listed, "a1 a2");
    EXPECT_EQ(got.damage, "");
    EXPECT_EQ(got.notes.size(), b.told ? 1u : 0u) << b.header;
  }
}

// Thirteen members, and the 4 KiB at 8192 written twice: m04's data holds
// the copy, and its size leads into the copy of m03's data. m04 fails, its
// copy after the repeat comes out whole, and every other member stays,
// whether or not a second tar follows: a block of data is no header that
// could hold a tar, and nothing is dropped as lying in it.
TEST(TarWalk, AChunkRepeatedInsideTheFirstOfTwoTars) {
  std::vector<std::pair<std::string, size_t>> sizes;
  std::string names;
  for (int i = 0; i < 13; ++i) {
    sizes.emplace_back(Sprintf("m%02d", i), 1500 + 300 * static_cast<size_t>(i));
    names += (i ? " " : "") + sizes.back().first + (i == 4 ? " m04" : "");
  }
  const Archive first = Tar(sizes);
  const Archive second = Tar({{"b1", 100}, {"b2", 3000}}, 20);
  std::map<std::string, std::string> originals = first.members;
  originals.insert(second.members.begin(), second.members.end());
  const std::string repeated = first.tar.substr(0, 12288) + first.tar.substr(8192);
  const std::string m04_unsure = "항목 \"m04\" 의 데이터는 끝을 확인할 수 없어 풀지 않는다 (크기가 가리키는 14336 바이트";
  const Case cases[] = {
      {"alone", repeated, names, "m04", {m04_unsure}},
      {"a second tar after it", repeated + second.tar, names, "m04", {m04_unsure}, {"끝 표시에서 tar 가 끝난다"}},
  };
  for (const Case& c : cases) {
    Check(c, originals);
    const Read got = ReadAll(c.tar, originals, false);
    EXPECT_EQ(got.damage.find("의 데이터 안에 있어"), std::string::npos) << got.damage;
  }
}

// An extension record is trusted only whole: a long name that does not fill
// its record, or pax records with zeros where the size promised records,
// were hit by damage, and the member after them fails under its header's
// own name rather than passing under an empty or cut one.
TEST(TarWalk, ExtensionRecordsAreTrustedOnlyWhole) {
  const std::string gnu_magic("ustar  \0", 8);
  const std::string long_name = std::string(60, 'd') + "/" + std::string(70, 'f');
  const std::string cut = long_name.substr(0, 100);
  const std::string a = Varied(600, 1), body = Varied(900, 2), c = Varied(300, 3);
  const std::map<std::string, std::string> originals = {{"a", a}, {long_name, body}, {"c", c}, {cut, body}};
  auto around = [&](const std::string& records_and_member) {
    return Member(RawHeader{.name = "a"}, a) + records_and_member + Member(RawHeader{.name = "c"}, c) + End();
  };
  auto long_record = [&](const std::string& data, char type = 'L') {
    return Member(
        RawHeader{.name = "././@LongLink", .type = type, .size = static_cast<int64_t>(data.size()), .magic = gnu_magic},
        data);
  };
  const std::string member = Member(RawHeader{.name = cut, .magic = gnu_magic}, body);
  const std::string gnu = around(long_record(long_name + '\0') + member);
  const std::string records = PaxRecord("path", long_name);
  const std::string pax = around(Pax(records) + Member(RawHeader{.name = cut}, body));
  // The record's data block begins right after a's data (2 blocks) and the
  // record's header.
  const size_t record_data = 512 + 1024 + 512;
  const std::string lost_name = "긴 이름 레코드에 크기만큼의 이름이 없다";
  const std::string lost_records = "pax 확장 레코드가 올바르지 않다";
  const std::string not_read = "그 확장 헤더가 딸린 다음 항목은 풀지 않는다";
  const std::string link_target = std::string(120, 't');
  const std::string link =
      around(long_record(link_target + '\0', 'K') +
             Block(RawHeader{.name = "l", .type = '2', .link = link_target.substr(0, 100), .magic = gnu_magic}));
  const Case cases[] = {
      {"a GNU long name", gnu, "a " + long_name + " c", "", {}},
      {"a long name zeroed", Zeroed(gnu, record_data, 512), "a " + cut + " c", cut, {lost_name, not_read}},
      // The name's end lost: what is left reads as a shorter name.
      {"a long name's end zeroed", Zeroed(gnu, record_data + 90, 41), "a " + cut + " c", cut, {lost_name}},
      // No writer gives a name too long for the field as an empty record.
      {"an empty long name", around(long_record(std::string(1, '\0')) + member), "a " + cut + " c", cut, {lost_name}},
      {"a long link name zeroed", Zeroed(link, record_data, 512), "a l c", "l", {lost_name, not_read}},
      {"pax records", pax, "a " + long_name + " c", "", {}},
      {"pax records zeroed", Zeroed(pax, record_data, 512), "a " + cut + " c", cut, {lost_records, not_read}},
      // The size promised more records than the zeros after the first.
      {"pax records short of their size",
       around(Pax(records + std::string(40, '\0')) + Member(RawHeader{.name = cut}, body)),
       "a " + cut + " c",
       cut,
       {lost_records}},
      // A header of records that change nothing is sound.
      {"only a comment",
       around(Pax(PaxRecord("comment", "made by hand")) + Member(RawHeader{.name = cut}, body)),
       "a " + cut + " c",
       "",
       {}},
  };
  for (const Case& k : cases) Check(k, originals);
}

// A pax sparse member is a stand-in header ("GNUSparseFile.<n>/<name>")
// whose data begins with the packed map, after an extension header that
// holds its real name, size and map. Found past damage without that
// header, the stand-in is no member's whole: it is listed but fails. Reached
// member by member, with nothing lost before it, such a name is a name.
TEST(TarWalk, ASparseStandInFoundPastDamageFails) {
  const std::string a = Varied(600, 1), c = Varied(300, 3), stored = "hello";
  std::string holes = stored + std::string(995, '\0');
  const std::string stand_in = "GNUSparseFile.7/holes";
  const std::string map = Padded("1\n0\n5\n");
  const std::map<std::string, std::string> originals = {{"a", a}, {"c", c}, {"holes", holes}, {stand_in, map + stored}};
  const std::string records = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                              PaxRecord("GNU.sparse.name", "holes") + PaxRecord("GNU.sparse.realsize", "1000");
  auto around = [&](const std::string& middle) {
    return Member(RawHeader{.name = "a"}, a) + middle + Member(RawHeader{.name = "c"}, c) + End();
  };
  const std::string sparse = around(Pax(records) + Member(RawHeader{.name = stand_in}, map + stored));
  const size_t pax_header = 512 + 1024;
  const std::string unsure_a = "항목 \"a\" 의 데이터는 끝을 확인할 수 없어";
  const std::string lost = "sparse 항목의 대리 헤더인데 앞의 확장 헤더를 잃어 풀지 않는다";
  // A damaged ordinary header whose size leads to the stand-in-named member:
  // the blocks before it are that header's member, and nothing was lost.
  std::string b_damaged =
      around(Member(RawHeader{.name = "b"}, Varied(100, 4)) + Member(RawHeader{.name = stand_in}, map + stored));
  b_damaged = Flipped(b_damaged, pax_header + 148, 0);
  const Case cases[] = {
      {"sound", sparse, "a holes c", "", {}},
      // A zero block that no sound header follows ends the archive.
      {"its pax header zeroed",
       Zeroed(sparse, pax_header, 512),
       "a",
       "",
       {},
       {"1536 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 2560 바이트"}},
      {"its pax header's records zeroed",
       Zeroed(sparse, pax_header + 512, 512),
       "a " + stand_in + " c",
       stand_in,
       {"pax 확장 레코드가 올바르지 않다", "그 확장 헤더가 딸린 다음 항목은 풀지 않는다"}},
      {"a real member of that name in a plain tar",
       around(Member(RawHeader{.name = stand_in}, map + stored)),
       "a " + stand_in + " c",
       "",
       {}},
      {"that member after a damaged header whose size leads to it",
       b_damaged,
       "a b " + stand_in + " c",
       "b",
       {"항목 \"b\" 의 데이터는 확인할 수 없어"}},
  };
  for (const Case& k : cases) Check(k, originals);
}

}  // namespace
}  // namespace qv::archive::tar::testing
