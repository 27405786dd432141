// Finding and reading the central directory: end record search, ZIP64 (needed
// and speculative), prefixes, split sets, declared counts, and every way a
// damaged directory is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "archive/binary.h"
#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/reader.h"
#include "archive/source_fixtures.h"
#include "archive/format/zip/zip_test_util.h"

namespace qv::archive::zip::testing {
namespace {

using namespace std::string_literals;

Member File(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

DamageReport::Damage DamageOf(const Reader& r) {
  const auto* d = dynamic_cast<const DamageReport*>(&r);
  EXPECT_NE(d, nullptr);
  return d != nullptr ? d->Damaged() : DamageReport::Damage{};
}

std::vector<std::string> Paths(Reader& r) {
  std::vector<std::string> out;
  for (const Entry& e : List(r)) out.push_back(e.Path);
  return out;
}

// Overwrites bytes of s at `at` (negative: from the end).
std::string Patch(std::string s, int64_t at, std::string_view bytes) {
  const size_t pos = at < 0 ? s.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
  s.replace(pos, bytes.size(), bytes);
  return s;
}

TEST(ZipStructure, SmallestInputs) {
  Result<ReaderPtr> tiny = OpenBytes(std::string(21, 'x'));
  ASSERT_FALSE(tiny.ok());
  EXPECT_TRUE(Is(tiny.error(), ErrCorrupt));
  EXPECT_EQ(tiny.error().Message(), "archive: 손상된 아카이브: 파일이 너무 작다 (21 바이트)");

  Result<ReaderPtr> empty = OpenBytes(Simple({}));
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(List(**empty).empty());
  const FormatInfo info = (*empty)->Format();
  EXPECT_EQ(info.Name, "zip");
  EXPECT_TRUE(info.Codecs.empty());
  EXPECT_EQ(info.Volumes, 1);
  EXPECT_TRUE(info.ConcurrentOpen);
  EXPECT_FALSE(info.Solid);
}

TEST(ZipStructure, EndRecordSearch) {
  Archive trailing;
  trailing.members = {File("a.txt", "alpha")};
  trailing.trailing = std::string(100, 'G');

  // The comment holds a complete fake end record that ends before the
  // input does; the real one ends exactly at the end.
  Archive lying;
  lying.members = {File("b.txt", "beta")};
  lying.comment = "note " + U32(0x06054b50) + std::string(16, '\0') + U16(0) + " tail";

  Archive noComment;
  noComment.members = {File("c.txt", "gamma")};

  struct Case {
    const char* why;
    std::string data;
    std::string path;
    std::string comment;
  } cases[] = {
      {"garbage after the archive", Build(trailing), "a.txt", ""},
      {"an end record inside the comment", Build(lying), "b.txt", lying.comment},
      {"plain", Build(noComment), "c.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(Paths(**r), std::vector<std::string>{c.path});
    EXPECT_EQ((*r)->Format().Comment, c.comment);
  }

  Result<ReaderPtr> none = OpenBytes(std::string(200, 'z'));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrCorrupt));
  EXPECT_EQ(none.error().Message(), "archive: 손상된 아카이브: EOCD 를 찾을 수 없다 (ZIP 이 아니거나 손상됨)");
}

TEST(ZipStructure, PrefixBeforeTheArchive) {
  // Offsets as the archive itself sees them (a stub prepended later) and
  // adjusted to the whole file (as `zip -A` leaves them): both read.
  for (const bool absolute : {false, true}) {
    for (const Zip64Mode z : {Zip64Mode::kNone, Zip64Mode::kNeeded}) {
      SCOPED_TRACE(Sprintf("absolute %v zip64 %d", absolute, static_cast<int>(z)));
      Archive a;
      a.prefix = std::string(40000, 'S');
      a.members = {File("one.txt", "first"), File("two.txt", "second member")};
      a.absoluteOffsets = absolute;
      a.zip64 = z;
      Result<ReaderPtr> r = OpenBytes(Build(a));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      auto* zr = dynamic_cast<ZipReader*>(r->get());
      ASSERT_NE(zr, nullptr);
      EXPECT_EQ(zr->BaseOffset(), absolute ? 0 : 40000);
      const std::vector<Entry> es = List(**r);
      ASSERT_EQ(es.size(), 2u);
      EXPECT_EQ(ReadMember(**r, es[1]).data, "second member");
      EXPECT_EQ((*r)->Format().Name, z == Zip64Mode::kNone ? "zip" : "zip64");
    }
  }
}

// Bytes at the start and at one far offset, zeros between: an archive of
// more than 4 GiB without the memory for it.
class SparseInput final : public SeekableInput {
 public:
  SparseInput(std::string head, int64_t tail_at, std::string tail)
      : head_(std::move(head)), tail_at_(tail_at), tail_(std::move(tail)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off >= Size()) return {0, io::ErrEOF};
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), Size() - off));
    for (size_t i = 0; i < n; ++i) {
      const int64_t at = off + static_cast<int64_t>(i);
      char c = 0;
      if (at < static_cast<int64_t>(head_.size())) c = head_[static_cast<size_t>(at)];
      if (at >= tail_at_) c = tail_[static_cast<size_t>(at - tail_at_)];
      p[i] = static_cast<std::byte>(c);
    }
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    pos_ = (whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size()) + offset;
    return pos_;
  }
  std::string Name() const override { return "sparse.zip"; }
  int64_t Size() const override { return tail_at_ + static_cast<int64_t>(tail_.size()); }
  Error Close() override { return {}; }

 private:
  std::string head_;
  int64_t tail_at_;
  std::string tail_;
  int64_t pos_ = 0;
};

// All-ones values in the end record with no ZIP64 records: the values are
// what they say when they lead to the directory.
TEST(ZipStructure, AllOnesValuesWithoutZip64Records) {
  // A directory that really starts at 0xFFFFFFFF.
  const Member a = File("a", "");
  const std::string central = CentralRecord(a, 0);
  const std::string tail = central + EndRecord(1, static_cast<uint32_t>(central.size()), 0xFFFFFFFF);
  EnsureRegistered();
  Result<ReaderPtr> r =
      NewReader(Context::Background(), std::make_shared<SparseInput>(LocalRecord(a), 0xFFFFFFFF, tail), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Paths(**r), std::vector<std::string>{"a"});
  EXPECT_EQ((*r)->Format().Name, "zip");

  // An all-ones count that does not match the records is damage: the ZIP64
  // records it asks for are missing, and the records are listed.
  std::string three = Simple({File("1", "a"), File("2", "b"), File("3", "c")});
  three = Patch(three, -12, U16(0xFFFF) + U16(0xFFFF));
  r = OpenBytes(three);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Paths(**r), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(DamageOf(**r).Err.Message(), "archive: 손상된 아카이브: ZIP64 locator 시그니처가 없다");
}

// Members that share bytes: the ways a few kilobytes claim gigabytes. Both
// are refused at opening, from the directory alone, naming the members.
TEST(ZipStructure, OverlappingMembersAreRefused) {
  // 100 records, one local header and one deflate stream.
  const std::string zeros(10 << 20, '\0');
  Member shared;
  shared.name = "0";
  shared.method = 8;
  shared.plain = zeros;
  shared.data = Deflate(zeros);
  std::string one_stream = LocalRecord(shared);
  std::string dir;
  for (int i = 0; i < 100; ++i) {
    Member m = shared;
    m.name = std::to_string(i);
    dir += CentralRecord(m, 0);
  }
  one_stream += dir + EndRecord(100, static_cast<uint32_t>(dir.size()), static_cast<uint32_t>(one_stream.size()));

  // Each member's stored data runs over every later local header.
  std::string chain = LocalRecord(File("9", "kernel"));
  std::vector<Member> links;
  for (int i = 8; i >= 0; --i) {
    Member m = File(std::to_string(i), chain);
    chain = LocalRecord(m);
    links.insert(links.begin(), m);
  }
  links.push_back(File("9", "kernel"));
  std::string chain_dir;
  int64_t at = 0;
  for (const Member& m : links) {
    chain_dir += CentralRecord(m, at);
    at += 30 + static_cast<int64_t>(m.name.size());
  }
  chain += chain_dir + EndRecord(10, static_cast<uint32_t>(chain_dir.size()), static_cast<uint32_t>(chain.size()));

  const struct {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"data over the next headers", chain, "archive: 손상된 아카이브: 항목 \"0\" 와 \"1\" 의 데이터가 겹친다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    Result<ReaderPtr> refused = OpenBytes(c.archive);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrCorrupt));
    EXPECT_EQ(refused.error().Message(), c.message);
    EXPECT_LT(took, std::chrono::seconds(1));
  }

  // One local header for all, named as the first record: the others are
  // misplaced, fail when opened, and the first is the damage named.
  {
    Result<ReaderPtr> r = OpenBytes(one_stream);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 100u);
    EXPECT_NE(DamageOf(**r).Err.Message().find("항목 \"1\" 의 로컬 헤더 오프셋(0)"), std::string::npos);
    for (size_t i = 1; i < es.size(); ++i) EXPECT_TRUE(Is(ReadMember(**r, es[i]).err, ErrCorrupt)) << es[i].Path;
  }

  // The same members laid out one after another open as they should.
  Result<ReaderPtr> sound = OpenBytes(Simple({File("0", "x"), File("1", ""), File("2", "yy")}));
  ASSERT_TRUE(sound.ok()) << sound.error().Message();
  EXPECT_EQ(List(**sound).size(), 3u);

  // Listed in the reverse of their stored order, they still do not overlap.
  std::string reversed;
  std::vector<int64_t> offsets;
  const std::vector<Member> three = {File("0", "x"), File("1", ""), File("2", "yy")};
  for (const Member& m : three) {
    offsets.push_back(static_cast<int64_t>(reversed.size()));
    reversed += LocalRecord(m);
  }
  std::string backwards;
  for (size_t i = three.size(); i-- > 0;) backwards += CentralRecord(three[i], offsets[i]);
  reversed += backwards + EndRecord(3, static_cast<uint32_t>(backwards.size()), static_cast<uint32_t>(reversed.size()));
  Result<ReaderPtr> listedBackwards = OpenBytes(reversed);
  ASSERT_TRUE(listedBackwards.ok()) << listedBackwards.error().Message();
  EXPECT_EQ(Paths(**listedBackwards), (std::vector<std::string>{"2", "1", "0"}));
  EXPECT_EQ(ReadMember(**listedBackwards, List(**listedBackwards)[0]).data, "yy");
}

// A directory of several megabytes is read piece by piece: records that
// straddle the pieces' ends keep their names and comments whole.
TEST(ZipStructure, LargeDirectoryRecordsAcrossReadWindows) {
  std::vector<Member> members;
  for (int i = 0; i < 4000; ++i) {
    Member m = File(std::string(150 + i % 97, static_cast<char>('a' + i % 26)) + "/" + std::to_string(i),
                    std::to_string(i));
    m.comment = std::string(200 + i % 301, static_cast<char>('A' + i % 26));
    members.push_back(std::move(m));
  }
  Result<ReaderPtr> r = OpenBytes(Simple(members));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), members.size());
  for (size_t i = 0; i < es.size(); ++i) {
    ASSERT_EQ(es[i].Path, members[i].name) << i;
    ASSERT_EQ(es[i].Comment, members[i].comment) << i;
    ASSERT_EQ(es[i].Ref, static_cast<int64_t>(i));
    if (i % 97 == 0 || i + 1 == es.size()) {
      EXPECT_EQ(ReadMember(**r, es[i]).data, members[i].data) << i;
    }
  }
}

TEST(ZipStructure, DeclaredCountIsNoLimit) {
  const std::vector<Member> five = {File("1", "a"), File("2", "b"), File("3", "c"), File("4", "d"), File("5", "e")};
  Archive fewer;
  fewer.members = five;
  fewer.declaredEntries = 3;
  Result<ReaderPtr> r = OpenBytes(Build(fewer));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(List(**r).size(), 5u);
  EXPECT_EQ(DamageOf(**r).Err.Message(), "archive: 손상된 아카이브: 끝 레코드는 항목이 3개라는데 중앙 디렉터리에는 5개가 있다");

  // Five declared and nothing readable.
  const std::string garbage(60, 'g');
  Archive nothing;
  nothing.declaredEntries = 5;
  std::string broken = Build(nothing);
  broken.insert(0, garbage);
  broken = Patch(broken, -10, U32(60));
  r = OpenBytes(broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "archive: 손상된 아카이브: 중앙 디렉터리에서 항목을 하나도 읽지 못했다");
}

// Members named 01, 02, ... holding "data 01", ...
std::vector<Member> Numbered(int n) {
  std::vector<Member> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", i);
    out.push_back(File(name, "data "s + name));
  }
  return out;
}

// Where each central record starts in an archive Build made (no prefix, no
// comments, no ZIP64 end records): after the local records, each 30 bytes
// plus name and data.
std::vector<size_t> RecordStarts(const std::vector<Member>& members) {
  size_t at = 0;
  for (const Member& m : members) at += 30 + m.name.size() + m.data.size();
  std::vector<size_t> out;
  for (const Member& m : members) {
    out.push_back(at);
    at += 46 + m.name.size();
  }
  return out;
}

// The end record's directory size, grown by `more` bytes placed before it.
std::string GrowDirectory(std::string data, const std::string& more) {
  const uint32_t size = LE32(data.data() + data.size() - 10);
  data.insert(data.size() - 22, more);
  return Patch(data, -10, U32(size + static_cast<uint32_t>(more.size())));
}

// A directory that ends before the records its end record promised: the
// records before the damage are listed and read, and the damage is reported
// beside them, naming where the directory stopped.
TEST(ZipStructure, DirectoryCutShortIsDamage) {
  const std::vector<Member> thirteen = Numbered(13);
  const std::string sound = Simple(thirteen);
  const std::vector<size_t> at = RecordStarts(thirteen);
  const size_t dir_end = sound.size() - 22;
  const std::string left = std::to_string(dir_end - at[12]) + " 바이트가 남았다)";

  Archive zip64_count;
  zip64_count.members = thirteen;
  zip64_count.zip64 = Zip64Mode::kNeeded;
  zip64_count.declaredEntries = 14;
  Archive more_declared;
  more_declared.members = Numbered(3);
  more_declared.declaredEntries = 5;
  // A signing writer closes the directory with a digital signature record.
  const std::string signature = U32(0x05054b50) + U16(4) + "sig!";

  struct Case {
    const char* why;
    std::string data;
    size_t listed;
    std::string damage;  // after "archive: 손상된 아카이브: "; empty for none
  } cases[] = {
      {"sound", sound, 13, ""},
      // The members after a record that cannot be read come from their
      // local headers.
      {"last record's signature broken", Patch(sound, static_cast<int64_t>(at[12]), "PK\x01\x03"), 13,
       std::to_string(at[12]) + " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (" + left + + " — 그 뒤의 항목 1개는 로컬 헤더에서 읽었다"},
      {"last record zeroed", Patch(sound, static_cast<int64_t>(at[12]), std::string(48, '\0')), 13,
       std::to_string(at[12]) + " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (" + left + + " — 그 뒤의 항목 1개는 로컬 헤더에서 읽었다"},
      {"a record in the middle zeroed", Patch(sound, static_cast<int64_t>(at[6]), std::string(48, '\0')), 13,
       std::to_string(at[6]) + " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (" +
           std::to_string(dir_end - at[6]) + " 바이트가 남았다) — 그 뒤의 항목 7개는 로컬 헤더에서 읽었다"},
      {"count raised by one", Patch(sound, -14, U16(14) + U16(14)), 13,
       std::to_string(dir_end) + " 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 14개 중 13개만 있다"},
      {"ZIP64 count raised by one", Build(zip64_count), 13,
       std::to_string(dir_end) + " 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 14개 중 13개만 있다"},
      {"bytes that are no record after three of five", GrowDirectory(Build(more_declared), std::string(60, 'g')), 3,
       std::to_string(Build(more_declared).size() - 22) +
           " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (60 바이트가 남았다)"},
      {"a record cut to ten bytes", GrowDirectory(sound, "PK\x01\x02" + std::string(6, 'c')), 13,
       std::to_string(dir_end) + " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 항목이 잘렸다 (10 바이트가 남았다)"},
      {"a closing digital signature", GrowDirectory(sound, signature), 13, ""},
      {"a digital signature shorter than it says", GrowDirectory(sound, signature + "x"), 13,
       std::to_string(dir_end) + " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (11 바이트가 남았다)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), c.listed);
    const DamageReport::Damage d = DamageOf(**r);
    EXPECT_EQ(d.Err ? d.Err.Message() : "", c.damage.empty() ? "" : "archive: 손상된 아카이브: " + c.damage);
    EXPECT_EQ(Is(d.Err, ErrCorrupt), !c.damage.empty());
    EXPECT_EQ(d.Ref, -1);
    // What was listed is whole.
    for (size_t i = 0; i < es.size(); ++i) {
      const Outcome o = ReadMember(**r, es[i]);
      EXPECT_FALSE(o.err) << es[i].Path << ": " << o.err.Message();
      EXPECT_EQ(o.data, "data " + es[i].Path);
    }
  }
}

// End record values that miss the directory, and a last record that runs
// past it: the records are read where they lie (up to the end record), and
// the disagreement is damage naming the directory's offset. Records that
// follow one another from the recorded offset to the end record are the
// directory even where the recorded size would measure back to more: the
// member whose record lies before them is found from its local header.
TEST(ZipStructure, EndRecordValuesThatMissTheDirectory) {
  const std::vector<Member> thirteen = Numbered(13);
  const std::string sound = Simple(thirteen);
  const std::vector<size_t> at = RecordStarts(thirteen);
  const auto cd = static_cast<uint32_t>(at[0]);
  const auto size = static_cast<uint32_t>(sound.size() - 22 - cd);
  const auto first = static_cast<uint32_t>(at[1] - at[0]);
  auto size_said = [&](uint32_t v) { return Patch(sound, -10, U32(v)); };
  auto offset_said = [&](uint32_t v) { return Patch(sound, -6, U32(v)); };
  auto differs = [&](uint32_t offset, uint32_t said) {
    return Sprintf("%d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다", cd, size,
                   offset, said);
  };

  struct Case {
    const char* why;
    std::string data;
    size_t listed;
    std::string damage;  // after "archive: 손상된 아카이브: "
  } cases[] = {
      {"size 60 smaller", size_said(size - 60), 13, differs(cd, size - 60)},
      {"size one record short", size_said(size - first), 13, differs(cd, size - first)},
      {"size 100 larger", size_said(size + 100), 13, differs(cd, size + 100)},
      {"offset 40 lower", offset_said(cd - 40), 13, differs(cd - 40, size)},
      {"offset 40 higher", offset_said(cd + 40), 13, differs(cd + 40, size)},
      {"offset one record higher", offset_said(cd + first), 13,
       Sprintf("%d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다 — 중앙 디렉터리 "
               "레코드가 없는 항목 1개를 로컬 헤더에서 찾았다 (처음은 \"01\")",
               cd + first, size - first, cd + first, size)},
      {"last record's name running past the directory", Patch(sound, static_cast<int64_t>(at[12]) + 28, U16(2000)), 13,
       Sprintf("%d 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 항목이 잘렸다 (%d 바이트가 남았다) — 그 뒤의 항목 1개는 로컬 헤더에서 읽었다",
               at[12], sound.size() - 22 - at[12])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(dynamic_cast<ZipReader*>(r->get())->BaseOffset(), 0);
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), c.listed);
    const DamageReport::Damage d = DamageOf(**r);
    EXPECT_EQ(d.Err.Message(), "archive: 손상된 아카이브: " + c.damage);
    EXPECT_TRUE(Is(d.Err, ErrCorrupt));
    EXPECT_EQ(d.Ref, -1);
    for (const Entry& e : es) {
      const Outcome o = ReadMember(**r, e);
      EXPECT_FALSE(o.err) << e.Path << ": " << o.err.Message();
      EXPECT_EQ(o.data, "data " + e.Path);
    }
  }

  // A program before the archive is still told from a wrong offset by the
  // first member's local header.
  Archive stub;
  stub.prefix = std::string(5000, 'S');
  stub.members = thirteen;
  Result<ReaderPtr> r = OpenBytes(Build(stub));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(dynamic_cast<ZipReader*>(r->get())->BaseOffset(), 5000);
  EXPECT_FALSE(DamageOf(**r).Err) << DamageOf(**r).Err.Message();
  EXPECT_EQ(ReadMember(**r, List(**r)[12]).data, "data 13");
}

// A member whose data runs past the bytes the archive holds for it is
// damage named by its Ref, and the other members read; of two such members
// the first runs over the second's header, which is refused.
TEST(ZipStructure, MemberLongerThanTheArchive) {
  Member big = File("big", std::string(500, 'b'));
  big.zip64 = true;
  big.size = big.compSize = int64_t{1} << 40;
  const Member ok = File("ok", "fine");
  const auto after_ok = static_cast<int64_t>(LocalRecord(ok).size());
  const auto after_big = static_cast<int64_t>(LocalRecord(big).size());
  const std::string message = "archive: 손상된 아카이브: 항목 \"big\" 의 데이터(1099511627776 바이트)가 %d 바이트 위치의 "
                              "로컬 헤더 뒤에 있다는데 아카이브에는 %d 바이트뿐이다";
  struct Case {
    const char* why;
    std::vector<Member> members;
    int64_t ref;
    std::string damage;
  } cases[] = {
      {"last", {ok, big}, 1, Sprintf(message, after_ok, after_big - 30)},
      {"first", {big, ok}, 0, Sprintf(message, 0, after_big + after_ok - 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(Simple(c.members));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const DamageReport::Damage d = DamageOf(**r);
    EXPECT_EQ(d.Err.Message(), c.damage);
    EXPECT_EQ(d.Ref, c.ref);
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(ReadMember(**r, es[static_cast<size_t>(1 - c.ref)]).data, "fine");
    EXPECT_TRUE(ReadMember(**r, es[static_cast<size_t>(c.ref)]).err);
  }

  Member other = big;
  other.name = "other";
  Result<ReaderPtr> r = OpenBytes(Simple({big, other, ok}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "archive: 손상된 아카이브: 항목 \"big\" 와 \"other\" 의 데이터가 겹친다");

  // Damage to the directory is reported first.
  r = OpenBytes(Patch(Simple({ok, big}), -14, U16(3) + U16(3)));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_NE(DamageOf(**r).Err.Message().find("항목 3개 중 2개만 있다"), std::string::npos);
  EXPECT_EQ(DamageOf(**r).Ref, -1);
}

// The directory walk on its own: each record's offset, bytes and fields in
// order, and where and why it stopped.
TEST(ZipStructure, WalkRecordsHandsOverEachRecord) {
  const std::vector<Member> three = {File("a", "1"), File("bb", "22"), File("ccc", "333")};
  const std::vector<size_t> at = RecordStarts(three);
  const std::string sound = Simple(three);
  const auto limit = static_cast<int64_t>(sound.size() - 22);
  io::BytesReader ra(sound);
  struct Seen {
    int64_t at;
    std::string bytes, name;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  const RecordVisitor note = [&](int64_t offset, std::string_view record, const zip::File& f) {
    seen.push_back({offset, std::string(record), std::string(f.rawName)});
    return Error();
  };
  Result<WalkEnd> end = walkRecords(Context::Background(), ra, static_cast<int64_t>(at[0]), limit, note);
  ASSERT_TRUE(end.ok()) << end.error().Message();
  EXPECT_EQ(end->records, 3);
  EXPECT_EQ(end->end, limit);
  EXPECT_EQ(end->stop, WalkStop::kLimit);
  int64_t header = 0;
  std::vector<Seen> want;
  for (size_t i = 0; i < three.size(); ++i) {
    want.push_back({static_cast<int64_t>(at[i]), CentralRecord(three[i], header), three[i].name});
    header += static_cast<int64_t>(LocalRecord(three[i]).size());
  }
  EXPECT_EQ(seen, want);

  // A limit inside the last record; a visitor's error ends the walk.
  seen.clear();
  end = walkRecords(Context::Background(), ra, static_cast<int64_t>(at[0]), limit - 1, note);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ((std::pair{end->records, end->stop}), (std::pair{int64_t{2}, WalkStop::kCut}));
  EXPECT_EQ(end->end, static_cast<int64_t>(at[2]));
  const Error stop = NewError("enough");
  end = walkRecords(Context::Background(), ra, static_cast<int64_t>(at[0]), limit,
                    [&](int64_t, std::string_view, const zip::File&) { return stop; });
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), stop);
}

// More than 65,535 members: with ZIP64 end records their count holds; without
// them the 16-bit count has wrapped, and it is compared modulo 65,536.
TEST(ZipStructure, CountsOfMoreThan65535Members) {
  std::vector<Member> many = Numbered(65540);
  Archive speculative;  // ZIP64 records, the 16-bit count wrapped to 4
  speculative.members = many;
  speculative.zip64 = Zip64Mode::kSpeculative;
  Archive needed;  // ZIP64 records, the 16-bit fields all-ones
  needed.members = many;
  needed.zip64 = Zip64Mode::kNeeded;
  const std::string wrapped = Simple(many);  // no ZIP64 records, count 4
  const size_t last = RecordStarts(many).back();

  struct Case {
    const char* why;
    std::string data;
    size_t listed;
    bool damaged;
  } cases[] = {
      {"ZIP64, 16-bit count wrapped", Build(speculative), 65540, false},
      {"ZIP64, all-ones fields", Build(needed), 65540, false},
      {"no ZIP64, 16-bit count wrapped", wrapped, 65540, false},
      {"no ZIP64, last signature broken", Patch(wrapped, static_cast<int64_t>(last), "PK\x01\x03"), 65540, true},
      {"no ZIP64, wrapped count raised by one", Patch(wrapped, -14, U16(5) + U16(5)), 65540, true},
      {"no ZIP64, more records than the wrapped count", Patch(wrapped, -14, U16(3) + U16(3)), 65540, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(List(**r).size(), c.listed);
    const Error damage = DamageOf(**r).Err;
    EXPECT_EQ(static_cast<bool>(damage), c.damaged) << damage.Message();
  }
  Result<ReaderPtr> r = OpenBytes(Patch(wrapped, -14, U16(5) + U16(5)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(DamageOf(**r).Err.Message(), "archive: 손상된 아카이브: " + std::to_string(wrapped.size() - 22) +
                                             " 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 65541개 중 65540개만 있다");
}

TEST(ZipStructure, ForgedCountsAndSizesFailFastWithoutAllocating) {
  // 10^9 records claimed by a ZIP64 end record in a file of well under 1 KB.
  // Reserving for the claim would need hundreds of gigabytes (and abort
  // under the address sanitizer); the walk must follow the bytes instead.
  Archive a;
  a.members = {File("only", "x")};
  a.zip64 = Zip64Mode::kNeeded;
  a.declaredEntries = 1000000000;
  const std::string data = Build(a);
  ASSERT_LT(data.size(), 1024u);
  const auto start = std::chrono::steady_clock::now();
  Result<ReaderPtr> r = OpenBytes(data);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(List(**r).size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  a.members.clear();
  r = OpenBytes(Build(a));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
}

// A ZIP64 end record whose fields are replaced by the test.
std::string Zip64With(uint64_t entries, uint64_t cdSize, uint64_t cdOffset) {
  Archive a;
  a.members = {File("f", "data")};
  a.zip64 = Zip64Mode::kNeeded;
  std::string s = Build(a);
  const size_t rec = s.find(U32(0x06064b50));
  s.replace(rec + 32, 8, U64(entries));
  s.replace(rec + 40, 8, U64(cdSize));
  s.replace(rec + 48, 8, U64(cdOffset));
  return s;
}

TEST(ZipStructure, DamagedDirectoriesAreRefused) {
  Archive needed;
  needed.members = {File("f", "data")};
  needed.zip64 = Zip64Mode::kNeeded;
  Archive noLocator = needed;
  noLocator.noLocator = true;
  Archive noRecord = needed;
  noRecord.noZip64Record = true;

  const std::string plain = Simple({File("f", "data")});
  std::string truncatedRecord = plain;
  // The name length of the only record claims more than the directory holds.
  const size_t cd = truncatedRecord.find(U32(0x02014b50));
  truncatedRecord.replace(cd + 28, 2, U16(500));

  struct Case {
    const char* why;
    std::string data;
    Error sentinel;
    std::string message;  // after "archive: 손상된 아카이브: " or the sentinel's text
  } cases[] = {
      {"directory larger than the file", Zip64With(1, 1 << 20, 0), ErrCorrupt,
       "중앙 디렉터리 크기가 파일보다 크다 (1048576 > 180)"},
      {"directory size of 2^63", Zip64With(1, 1ull << 63, 0), ErrCorrupt,
       "중앙 디렉터리 크기가 파일보다 크다 (9223372036854775808 > 180)"},
      {"negative entry count", Zip64With(1ull << 63, 50, 34), ErrCorrupt, "항목 수가 음수다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), c.sentinel));
    EXPECT_EQ(r.error().Message(), c.sentinel.Message() + ": " + c.message);
  }

  // ZIP64 records lost with every value that led to the directory: the
  // members come from their local headers, and the loss is the damage. An
  // offset past the end records leaves the directory to the records that
  // stand back from them within the recorded size.
  const std::string found_back = "35 바이트 위치의 중앙 디렉터리(47 바이트)가 끝 레코드의 값(오프셋 ";
  const struct {
    const char* why;
    std::string data;
    std::string damage;
  } lost[] = {
      {"all-ones without a locator", Build(noLocator), "ZIP64 locator 시그니처가 없다: 로컬 헤더에서 항목 1개를"},
      {"locator pointing at nothing", Build(noRecord), "ZIP64 EOCD 레코드를 찾을 수 없다: 로컬 헤더에서 항목 1개를"},
      {"offset beyond every input", Zip64With(1, 50, ~0ull), found_back + "18446744073709551615, 크기 50)과 다르다"},
      {"offset past the end", Zip64With(1, 50, 150), found_back + "150, 크기 50)과 다르다"},
  };
  for (const auto& c : lost) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(Paths(**r), std::vector<std::string>{"f"});
    const Error damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
    EXPECT_EQ(damage.Message().rfind("archive: 손상된 아카이브: " + c.damage, 0), 0u) << damage.Message();
  }
}

TEST(ZipStructure, Zip64ValuesInRecords) {
  // A record whose ZIP64 extra holds an offset of 2^63 fits no input.
  Member huge = File("big", "data");
  huge.zip64 = true;
  std::string s = Simple({huge});
  const size_t cd = s.find(U32(0x02014b50));
  const size_t extra = cd + 46 + 3;
  s.replace(extra + 4 + 16, 8, U64(1ull << 63));
  Result<ReaderPtr> r = OpenBytes(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "archive: 손상된 아카이브: " + std::to_string(cd) +
                                     " 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 헤더의 크기/오프셋이 범위를 벗어난다 (" +
                                     std::to_string(s.size() - 22 - cd) + " 바이트가 남았다)");

  // Well-formed ZIP64 records read with their 64-bit values.
  Member fine = File("fine", "content of a zip64 member");
  fine.zip64 = true;
  Archive a;
  a.members = {File("before", "x"), fine};
  a.zip64 = Zip64Mode::kNeeded;
  r = OpenBytes(Build(a));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[1].Size, 25);
  EXPECT_EQ(ReadMember(**r, es[1]).data, "content of a zip64 member");
}

TEST(ZipStructure, SpeculativeZip64) {
  // ZIP64 records without any all-ones field: the probe finds them and their
  // values win (the 16-bit count here says 7 of the 2 records).
  Archive a;
  a.members = {File("x", "1"), File("y", "2")};
  a.zip64 = Zip64Mode::kSpeculative;
  Result<ReaderPtr> r = OpenBytes(Patch(Build(a), -14, U16(7) + U16(7)));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Name, "zip64");
  EXPECT_EQ(List(**r).size(), 2u);
  EXPECT_FALSE(DamageOf(**r).Err) << DamageOf(**r).Err.Message();

  // Bytes that look like a locator (here the end of the last record's
  // comment) but lead nowhere are ignored: the 32-bit values stand. The
  // second one leads to a signature with too little input behind it.
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "record cut by the end of the input" : "no record");
    Member last = File("y", "2");
    Archive b;
    b.comment = partial ? "PK\x06\x06" : "";
    last.comment = U32(0x07064b50) + U32(0) + U64(partial ? 0 : 999999) + U32(1);
    b.members = {File("x", "1"), last};
    std::string data = Build(b);
    if (partial) {
      // Point the fake locator at the comment's last four bytes.
      const size_t loc = data.size() - 22 - 4 - 20;
      data.replace(loc + 8, 8, U64(data.size() - 4));
    }
    r = OpenBytes(data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, "zip");
    EXPECT_EQ(List(**r).size(), 2u);
  }
}

TEST(ZipStructure, DiskNumbersOfASingleFile) {
  Archive a;
  a.members = {File("f", "data")};
  a.eocdDisk = 2;
  // Its directory, read as disk 0's, reaches the end record and its local
  // header agrees: the disk number is what is wrong.
  Result<ReaderPtr> r = OpenBytes(Build(a));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(ReadMember(**r, List(**r)[0]).data, "data");
  EXPECT_NE(DamageOf(**r).Err.Message().find("끝 레코드는 디스크 2 (중앙 디렉터리는 디스크 0)"), std::string::npos);
  // The same end record before a directory that leads nowhere: a piece of
  // a split set.
  Archive lost = a;
  lost.members[0].noLocalHeader = true;
  r = OpenBytes(Build(lost));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrMissingVolume));
  EXPECT_EQ(r.error().Message(),
            "archive: 볼륨 누락: 분할 아카이브다 (디스크 2) — 조각(.z01 … .zip)을 같은 폴더에 모아 두고 .zip 을 연다");

  // A record that names disk 1 in a one-piece archive lists, but cannot open.
  Member other = File("g", "data");
  other.diskStart = 1;
  r = OpenBytes(Simple({other}));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const Outcome o = ReadMember(**r, List(**r)[0]);
  EXPECT_TRUE(Is(o.err, ErrMissingVolume));
  EXPECT_EQ(o.err.Message(), "archive: g: open: archive: 볼륨 누락: 1번 디스크를 가리키는데 조각이 하나뿐이다");
}

TEST(ZipStructure, SplitSets) {
  Member a = File("first.txt", "in piece zero");
  Member b = File("second.txt", "in piece one");
  b.diskStart = 1;
  const std::vector<std::string> pieces = BuildSplit({a, b}, 2);

  EnsureRegistered();
  Result<ReaderPtr> r = NewReader(Context::Background(), SplitSource(pieces), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Volumes, 2);
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(ReadMember(**r, es[0]).data, "in piece zero");
  EXPECT_EQ(ReadMember(**r, es[1]).data, "in piece one");

  // Three pieces found for an archive that ends on disk 1.
  r = NewReader(Context::Background(), SplitSource({pieces[0], "", pieces[1]}), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "archive: 볼륨 누락: 조각이 2개여야 하는데 3개를 찾았다 — 빠진 조각을 같은 폴더에 둔다");

  // A record naming a disk the set does not have.
  Member c = File("third.txt", "nowhere");
  c.diskStart = 1;
  std::vector<std::string> odd = BuildSplit({a, c}, 2);
  const size_t rec = odd[1].rfind(U32(0x02014b50));
  odd[1].replace(rec + 34, 2, U16(7));
  r = NewReader(Context::Background(), SplitSource(odd), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const Outcome o = ReadMember(**r, List(**r)[1]);
  EXPECT_EQ(o.err.Message(),
            "archive: third.txt: open: archive: 볼륨 누락: 7번 디스크를 가리키는데 그 조각이 없다 (조각 2개를 찾았다)");

  // Joined pieces of a one-disk archive: read as one input with a prefix.
  const std::string whole = Simple({File("solo", "one disk")});
  r = NewReader(Context::Background(), SplitSource({"junk-", whole}), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Volumes, 1);
  EXPECT_EQ(ReadMember(**r, List(**r)[0]).data, "one disk");
}

TEST(ZipStructure, InputsAndContexts) {
  EnsureRegistered();
  // Without positional reads there is no ZIP reading at all.
  auto seq = std::make_shared<archive::testing::SeqInput>("s.zip", Simple({File("f", "x")}));
  Result<ReaderPtr> r = NewReader(Context::Background(), seq, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrNeedsSeek);

  // A cancelled context ends the walk with its own error.
  CancelScope scope(Context::Background());
  scope.Cancel();
  r = NewReader(scope.Ctx(), MemSource(Simple({File("f", "x")})), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrContextCanceled);

  r = OpenBytes(Simple({File("f", "x")}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->Entries(scope.Ctx()).error(), ErrContextCanceled);
  Entry e = List(**r)[0];
  EXPECT_EQ((*r)->Open(scope.Ctx(), e).error(), ErrContextCanceled);

  // A failed opening leaves the input open for the caller; Close closes it.
  auto in = std::make_shared<archive::testing::MemInput>("bad.zip", std::string(100, 'q'));
  EXPECT_FALSE(NewReader(Context::Background(), in, {}).ok());
  EXPECT_FALSE(in->closed());
  auto good = std::make_shared<archive::testing::MemInput>("good.zip", Simple({}));
  r = NewReader(Context::Background(), good, {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE((*r)->Close());
  EXPECT_TRUE(good->closed());
}

TEST(ZipStructure, RegisteredRecord) {
  EnsureRegistered();
  const std::optional<Format> f = LookupFormat("zip");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Extensions,
            (std::vector<std::string>{"zip", "zipx", "jar", "apk", "xpi", "epub", "docx", "xlsx", "pptx"}));
  ASSERT_EQ(f->Magics.size(), 4u);
  EXPECT_EQ(f->Magics[0].Bytes, "PK\x03\x04"s);
  EXPECT_EQ(f->Magics[1].Bytes, "PK\x05\x06"s);
  EXPECT_EQ(f->Magics[2].Bytes, "PK\x07\x08"s);
  EXPECT_EQ(f->Magics[3].Offset, -1);
  EXPECT_TRUE(f->NeedsSeek);
  EXPECT_FALSE(f->Solid);
}

}  // namespace
}  // namespace qv::archive::zip::testing
