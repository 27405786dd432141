// Opening member data: the fixed order of checks, the local header, codecs
// (the LZMA member header among them), and the size and CRC checks at the
// end of data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

#include "base/format.h"
#include "support/library_encoders.h"
#include "archive/format/zip/zip_test_util.h"

namespace qv::archive::zip::testing {
namespace {

using codec::codectest::EncodeFor;
using codec::codectest::LzmaRawKnownSize;

Member Stored(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

Member Packed(std::string name, uint16_t method, std::string packed, std::string plain) {
  Member m = Stored(std::move(name), std::move(packed));
  m.method = method;
  m.plain = std::move(plain);
  return m;
}

const std::string kText = "The quick brown fox jumps over the lazy dog. 다람쥐 헌 쳇바퀴에 타고파.\n";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The LZMA member layout: SDK version, properties size, properties, data.
std::string LzmaMember(std::string_view plain) {
  const codec::codectest::RawLzma raw = LzmaRawKnownSize(plain);
  return std::string("\x10\x02", 2) + U16(5) + std::string(raw.props.begin(), raw.props.end()) + raw.data;
}

// The directory and end record only, the record pointing at headerOffset.
std::string DirectoryOnly(const Member& m, int64_t headerOffset) {
  const std::string cd = CentralRecord(m, headerOffset);
  return cd + EndRecord(1, static_cast<uint32_t>(cd.size()), 0);
}

TEST(ZipMember, CodecsByMethod) {
  const std::string big = Repeat(kText, 2000);
  struct Case {
    const char* why;
    Member m;
  } cases[] = {
      {"stored", Stored("s", big)},
      {"deflate", Packed("d", 8, Deflate(big), big)},
      {"bzip2", Packed("b", 12, EncodeFor("bzip2", big), big)},
      {"lzma", Packed("l", 14, LzmaMember(big), big)},
      {"zstd (method 93)", Packed("z", 93, EncodeFor("zstd", big), big)},
      {"zstd (method 20)", Packed("z", 20, EncodeFor("zstd", big), big)},
      {"xz", Packed("x", 95, EncodeFor("xz", big), big)},
      {"empty stored", Stored("e", "")},
      {"empty lzma", Packed("le", 14, LzmaMember(""), "")},
  };
  for (const Case& c : cases) {
    for (const size_t chunk : {size_t{1} << 16, size_t{7}}) {
      SCOPED_TRACE(Sprintf("%s, reads of %d", c.why, chunk));
      Result<ReaderPtr> r = OpenBytes(Simple({c.m}));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const Outcome o = ReadMember(**r, List(**r)[0], chunk);
      EXPECT_FALSE(o.err) << o.err.Message();
      EXPECT_EQ(o.data, c.m.plain ? *c.m.plain : c.m.data);
    }
  }
}

TEST(ZipMember, EndOfDataChecks) {
  // Declared 10, stored 12: ten bytes, then the overrun.
  Member longer = Stored("long", "0123456789AB");
  longer.size = 10;
  longer.crc = Crc("0123456789");
  // Declared 10, but only 8 bytes before the end of the input.
  Member shorter = Stored("short", "01234567");
  shorter.size = 10;
  shorter.compSize = 10;
  shorter.crc = Crc("0123456789");
  Member badCrc = Stored("crc", kText);
  badCrc.crc = 0x0000ABCD;
  // A deflate stream that ends early: the codec reports its end first.
  Member earlyEnd = Packed("early", 8, Deflate("abc"), "abcdef");
  // Small deflated members are decoded whole at opening; what that cannot
  // vouch for is read through the codec and fails as it says.
  Member deflatedLonger = Packed("dlong", 8, Deflate("0123456789AB"), "0123456789");
  Member deflatedBadCrc = Packed("dcrc", 8, Deflate(kText), kText);
  deflatedBadCrc.crc = 0x0000ABCD;
  std::string invalidBlock = Deflate(kText);
  invalidBlock[0] = static_cast<char>(0x07);  // a final block of the reserved type 3
  Member deflatedInvalid = Packed("dbad", 8, invalidBlock, kText);

  struct Case {
    const char* why;
    std::string archive;
    std::string data;
    std::string message;
    std::string op;
  } cases[] = {
      {"more data than declared", Simple({longer}), "0123456789",
       "archive: long: read: archive: 손상된 아카이브: 선언한 크기(10)보다 많은 데이터가 나온다", "read"},
      {"stored bytes cut by the end of the input", CutAtEnd(shorter, 8), "01234567",
       "archive: short: read: archive: 손상된 아카이브: 크기 불일치 (기록 10, 실제 8)", "read"},
      {"codec ends before the declared size", Simple({earlyEnd}), "abc",
       "archive: early: read: archive: 손상된 아카이브: 크기 불일치 (기록 6, 실제 3)", "read"},
      {"wrong CRC after all bytes", Simple({badCrc}), kText,
       Sprintf("archive: crc: crc: archive: 손상된 아카이브: CRC 불일치 (기록 0000abcd, 실제 %08x)", Crc(kText)),
       "crc"},
      {"deflated: more data than declared", Simple({deflatedLonger}), "0123456789",
       "archive: dlong: read: archive: 손상된 아카이브: 선언한 크기(10)보다 많은 데이터가 나온다", "read"},
      {"deflated: wrong CRC after all bytes", Simple({deflatedBadCrc}), kText,
       Sprintf("archive: dcrc: crc: archive: 손상된 아카이브: CRC 불일치 (기록 0000abcd, 실제 %08x)", Crc(kText)),
       "crc"},
      {"deflated: a block of no known type", Simple({deflatedInvalid}), "",
       "archive: dbad: read: deflate: 손상된 데이터 (입력 1 바이트째 이전): invalid block type", "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome o = ReadOnly(c.archive);
    EXPECT_EQ(o.data, c.data);
    EXPECT_EQ(o.err.Message(), c.message);
    const ErrEntry* ee = As<ErrEntry>(o.err);
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Op, c.op);
    EXPECT_TRUE(Is(o.err, ErrCorrupt));
  }
}

TEST(ZipMember, FinalResultRepeatsAndCloseIsIdempotent) {
  Member bad = Stored("bad", "payload");
  bad.crc = 1;
  Result<ReaderPtr> r = OpenBytes(Simple({Stored("good", "payload"), bad}));
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  for (const Entry& e : es) {
    SCOPED_TRACE(e.Path);
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    ASSERT_TRUE(s.ok());
    std::string buf(64, '\0');
    const std::span<std::byte> p(reinterpret_cast<std::byte*>(buf.data()), buf.size());
    io::IoResult first = (*s)->Read(p);
    EXPECT_EQ(first.n, 7u);
    if (!first.err) first = (*s)->Read(p);
    ASSERT_TRUE(first.err);
    for (int i = 0; i < 3; ++i) {
      const io::IoResult again = (*s)->Read(p);
      EXPECT_EQ(again.n, 0u);
      EXPECT_EQ(again.err, first.err);  // the very same error value
    }
    EXPECT_EQ(first.err == io::ErrEOF, e.Path == "good");
    EXPECT_FALSE((*s)->Close());
    EXPECT_FALSE((*s)->Close());
  }
}

TEST(ZipMember, OrderOfChecksAtOpen) {
  auto flagged = [](std::string name, uint16_t flags, std::string extra = "", uint16_t method = 0) {
    Member m = Stored(std::move(name), "stored bytes");
    m.flags = flags;
    m.centralExtra = std::move(extra);
    m.method = method;
    return m;
  };
  Member encryptedDir = flagged("secret/", 1);
  encryptedDir.noLocalHeader = true;
  Member strongNoHeader = flagged("strong", 0x41);
  strongNoHeader.noLocalHeader = true;
  Member missingHeader = flagged("lost", 1);
  missingHeader.noLocalHeader = true;
  Member bigExtra = Stored("bigextra", "x");
  bigExtra.localExtra = "zz";
  std::string bigExtraZip = Simple({bigExtra});
  bigExtraZip.replace(28, 2, U16(0xFFFF));  // the local extra length runs past the input

  auto lzmaWith = [](std::string body) { return Packed("l", 14, std::move(body), "?"); };
  const std::string props = std::string("\x5D\x00\x00\x00\x20", 5);  // 512 MiB dictionary

  struct Case {
    const char* why;
    std::string archive;
    ReadOptions opts;
    Error sentinel;
    std::string message;  // after "archive: <path>: open: "
  } cases[] = {
      {"strong encryption before the missing password", Simple({strongNoHeader}), {}, ErrNotSupported,
       "archive: 지원하지 않는 동작: Strong Encryption 은 지원하지 않는다"},
      {"ZipCrypto without a password", Simple({flagged("zc", 1)}), {}, ErrPasswordRequired,
       "archive: 암호가 필요함 (ZipCrypto)"},
      {"AES-256 without a password", Simple({flagged("aes", 1, AesExtra(2, 3, 0), 99)}), {}, ErrPasswordRequired,
       "archive: 암호가 필요함 (AES-256)"},
      {"AES of an unknown strength without a password", Simple({flagged("aes", 1, AesExtra(2, 9, 0), 99)}), {},
       ErrPasswordRequired, "archive: 암호가 필요함 (AES-0)"},
      {"a missing local header before the password check", Simple({missingHeader}), WithPassword("pw"), ErrCorrupt,
       "archive: 손상된 아카이브: 로컬 헤더 시그니처가 없다"},
      {"local header outside the input", DirectoryOnly(Stored("far", "x"), 5000), {}, ErrCorrupt,
       "archive: 손상된 아카이브: 로컬 헤더 위치가 파일 범위를 벗어난다"},
      {"data start beyond the input", bigExtraZip, {}, ErrCorrupt,
       "archive: 손상된 아카이브: 데이터 시작 위치가 파일 범위를 벗어난다"},
      {"deflate64", Simple({flagged("d64", 0, "", 9)}), {}, ErrNotSupported,
       "archive: zip 의 압축 방식 \"deflate64\" 를 지원하지 않음"},
      {"PPMd", Simple({flagged("ppmd", 0, "", 98)}), {}, ErrNotSupported,
       "archive: zip 의 압축 방식 \"ppmd\" 를 지원하지 않음"},
      {"method 19", Simple({flagged("m19", 0, "", 19)}), {}, ErrNotSupported,
       "archive: zip 의 압축 방식 \"method-19\" 를 지원하지 않음"},
      {"shrink", Simple({flagged("shrunk", 0, "", 1)}), {}, ErrNotSupported,
       "archive: zip 의 압축 방식 \"shrink\" 를 지원하지 않음"},
      {"method 99 without its AES field", Simple({flagged("aes?", 0, "", 99)}), {}, ErrNotSupported,
       "archive: zip 의 압축 방식 \"aes\" 를 지원하지 않음"},
      {"LZMA properties size 4", Simple({lzmaWith(std::string("\x10\x02", 2) + U16(4) + "abcd")}), {}, ErrLZMAProps,
       "zip: LZMA 속성 구간이 규격과 다르다: 속성 길이가 4 다 (5 이어야 한다)"},
      {"LZMA header cut short", Simple({lzmaWith("\x10\x02")}), {}, ErrLZMAProps,
       "zip: LZMA 속성 구간이 규격과 다르다: 머리 4바이트를 읽지 못했다: unexpected EOF"},
      {"LZMA properties cut short", Simple({lzmaWith(std::string("\x10\x02", 2) + U16(5) + "ab")}), {}, ErrLZMAProps,
       "zip: LZMA 속성 구간이 규격과 다르다: 속성을 읽지 못했다: unexpected EOF"},
      {"the codec refuses its parameters", Simple({lzmaWith(std::string("\x10\x02", 2) + U16(5) + props)}), {},
       codec::lzma::ErrDictTooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.archive, c.opts);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const Entry e = List(**r).at(0);
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), c.sentinel)) << s.error().Message();
    const ErrEntry* ee = As<ErrEntry>(s.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Op, "open");
    EXPECT_EQ(ee->Path, e.Path);
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().Message(), "archive: " + e.Path + ": open: " + c.message);
    }
  }

  // Unsupported methods carry the format and the method's name.
  Result<ReaderPtr> r = OpenBytes(Simple({flagged("d64", 0, "", 9)}));
  ASSERT_TRUE(r.ok());
  const Error err = (*r)->Open(Context::Background(), List(**r)[0]).error();
  const ErrUnsupportedCodec* uc = As<ErrUnsupportedCodec>(err);
  ASSERT_NE(uc, nullptr);
  EXPECT_EQ(uc->Format, "zip");
  EXPECT_EQ(uc->Codec, "deflate64");

  // A directory opens without a look at the archive, also when encrypted.
  r = OpenBytes(Simple({encryptedDir}));
  ASSERT_TRUE(r.ok());
  const Outcome dir = ReadMember(**r, List(**r)[0]);
  EXPECT_FALSE(dir.err);
  EXPECT_EQ(dir.data, "");
}

TEST(ZipMember, ReferencesOutsideTheArchive) {
  Result<ReaderPtr> r = OpenBytes(Simple({Stored("f", "x")}));
  ASSERT_TRUE(r.ok());
  for (const int32_t ref : {-1, 1, int32_t{kMaxRef}}) {
    SCOPED_TRACE(ref);
    Entry e;
    e.Path = "elsewhere";
    e.Ref = ref;
    const Error err = (*r)->Open(Context::Background(), e).error();
    EXPECT_EQ(err.Message(), "archive: elsewhere: open: 이 아카이브의 항목이 아니다");
  }
}

TEST(ZipMember, LocalHeaderLengthsWin) {
  // The local header's name and extra differ in length from the central
  // record's; the data starts after the local ones.
  Member m = Stored("short", kText);
  m.localName = "a-much-longer-local-name.txt";
  m.localExtra = Extra(0xCAFE, std::string(37, 'e'));
  m.centralExtra = Extra(0xBEEF, "c");
  const Outcome o = ReadOnly(Simple({m}));
  EXPECT_FALSE(o.err) << o.err.Message();
  EXPECT_EQ(o.data, kText);
}

TEST(ZipMember, ConcurrentOpens) {
  const std::string big = Repeat(kText, 5000);
  Result<ReaderPtr> r = OpenBytes(Simple({Packed("d", 8, Deflate(big), big), Stored("s", big)}));
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  // Several threads open the same members at the same moment, first opens
  // included (the data start is computed by whichever comes first).
  std::vector<std::thread> threads;
  std::vector<Outcome> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = ReadMember(**r, es[i % 2], 1000 + i); });
  }
  for (std::thread& t : threads) t.join();
  for (const Outcome& o : got) {
    EXPECT_FALSE(o.err);
    EXPECT_EQ(o.data, big);
  }
}

// A source over memory that counts its positional reads and fails every
// read touching [badFrom, badTo), as a damaged disk would.
class CountingSource final : public SeekableInput {
 public:
  explicit CountingSource(std::string data, int64_t badFrom = 0, int64_t badTo = 0)
      : data_(std::move(data)), badFrom_(badFrom), badTo_(badTo) {}

  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    ++reads;
    const auto size = static_cast<int64_t>(data_.size());
    if (off < badTo_ && off + static_cast<int64_t>(p.size()) > badFrom_) return {0, kDamaged};
    if (off < 0 || off >= size) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), static_cast<size_t>(size - off));
    std::memcpy(p.data(), data_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error()};
  }
  io::IoResult Read(std::span<std::byte>) override { return {0, NewError("not read in order")}; }
  Result<int64_t> Seek(int64_t, io::Whence) override { return NewError("not read in order"); }
  std::string Name() const override { return "counted.zip"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

  static inline const Error kDamaged = NewError("damaged sector");
  std::atomic<int> reads{0};

 private:
  std::string data_;
  int64_t badFrom_, badTo_;
};

// Many small members, stored and deflated, some of them empty, with a few
// members around the largest piece read whole and a few far larger, as a
// tree of sources with some binaries gives.
struct ManyMembers {
  std::vector<Member> members;
  std::vector<std::string> plain;

  explicit ManyMembers(int n) {
    for (int i = 0; i < n; ++i) {
      std::string text;
      if (i % 500 == 250) {
        text = Repeat(kText, 3000 + i);  // a few hundred KiB
      } else if (i % 500 == 100) {
        text = std::string(static_cast<size_t>(64 * 1024 - 1 + i / 500 % 3), 'z');  // about the largest whole piece
      } else if (i % 7 != 0) {
        text = Repeat(kText, i % 23) + std::to_string(i);
      }
      plain.push_back(text);
      if (i % 3 == 0 && !text.empty()) {
        members.push_back(Packed(Sprintf("d/%05d.txt", i), 8, Deflate(text), text));
      } else {
        members.push_back(Stored(Sprintf("d/%05d.txt", i), text));
      }
    }
  }
};

// Reads the members in the order given, each in one go (as the engine's
// 1 MiB copy buffer does), so that what is counted are the reader's reads.
std::vector<Outcome> ReadAll(Reader& r, const std::vector<size_t>& order) {
  const std::vector<Entry> es = List(r);
  std::vector<Outcome> got(es.size());
  for (size_t i : order) got[i] = ReadMember(r, es[i], 1 << 20);
  return got;
}

// Members opened in the order they lie in the archive, as a test or an
// extraction of the whole archive opens them, share their reads: a few per
// megabyte instead of one or two per member.
TEST(ZipMember, InOrderOpensShareReads) {
  const ManyMembers m(3000);
  auto src = std::make_shared<CountingSource>(Simple(m.members));
  EnsureRegistered();
  Result<ReaderPtr> r = NewReader(Context::Background(), src, {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const int atOpen = src->reads.load();
  std::vector<size_t> order(m.members.size());
  std::iota(order.begin(), order.end(), 0);
  const std::vector<Outcome> got = ReadAll(**r, order);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_FALSE(got[i].err) << i << ": " << got[i].err.Message();
    ASSERT_EQ(got[i].data, m.plain[i]) << i;
  }
  EXPECT_LT(src->reads.load() - atOpen, 100) << "3000 members, read in place: 2 or more each";
  EXPECT_FALSE((*r)->Close());
}

// Whatever the order and however many threads open members at once, every
// member reads the same: in order (through the window), backwards and
// scattered (mostly in place), and in runs of consecutive members on four
// threads, as the workers of a pipeline take them.
TEST(ZipMember, AnyOrderOfOpensReadsTheSame) {
  const ManyMembers m(2000);
  const std::string archive = Simple(m.members);
  const size_t n = m.members.size();
  std::vector<size_t> forward(n);
  std::iota(forward.begin(), forward.end(), 0);
  std::vector<size_t> backward(forward.rbegin(), forward.rend());
  std::vector<size_t> scattered = forward;
  std::shuffle(scattered.begin(), scattered.end(), std::mt19937(5));
  for (const auto& order : {forward, backward, scattered}) {
    Result<ReaderPtr> r = OpenBytes(archive);
    ASSERT_TRUE(r.ok());
    const std::vector<Outcome> got = ReadAll(**r, order);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_FALSE(got[i].err) << i << ": " << got[i].err.Message();
      ASSERT_EQ(got[i].data, m.plain[i]) << i;
    }
  }

  Result<ReaderPtr> r = OpenBytes(archive);
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  std::vector<Outcome> got(n);
  std::atomic<size_t> next{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (size_t from; (from = next.fetch_add(64)) < n;) {
        for (size_t i = from; i < std::min(n, from + 64); ++i) got[i] = ReadMember(**r, es[i]);
      }
    });
  }
  threads.clear();
  for (size_t i = 0; i < n; ++i) {
    ASSERT_FALSE(got[i].err) << i << ": " << got[i].err.Message();
    ASSERT_EQ(got[i].data, m.plain[i]) << i;
  }
}

// A damaged stretch of the input fails the members it touches, and only
// those, with the same errors whether they were read through the window or
// in place: a member read backwards never follows the one before.
TEST(ZipMember, DamageReadsTheSameThroughTheWindow) {
  const ManyMembers m(1500);
  const std::string archive = Simple(m.members);
  const auto size = static_cast<int64_t>(archive.size());
  for (const auto& [from, to] : {std::pair{size / 3, size / 3 + 100}, std::pair{size / 2, size / 2 + 300'000}}) {
    SCOPED_TRACE(from);
    std::vector<Outcome> runs[2];
    for (int backwards = 0; backwards < 2; ++backwards) {
      EnsureRegistered();
      Result<ReaderPtr> r = NewReader(Context::Background(), std::make_shared<CountingSource>(archive, from, to), {});
      ASSERT_TRUE(r.ok());
      std::vector<size_t> order(m.members.size());
      std::iota(order.begin(), order.end(), 0);
      if (backwards) std::reverse(order.begin(), order.end());
      runs[backwards] = ReadAll(**r, order);
    }
    int failed = 0;
    for (size_t i = 0; i < m.members.size(); ++i) {
      const Outcome& ahead = runs[0][i];
      const Outcome& back = runs[1][i];
      ASSERT_EQ(ahead.err.Message(), back.err.Message()) << i;
      if (ahead.err) {
        ++failed;
        EXPECT_NE(ahead.err.Message().find("damaged sector"), std::string::npos) << ahead.err.Message();
      } else {
        ASSERT_EQ(ahead.data, m.plain[i]) << i;
      }
    }
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, static_cast<int>(m.members.size()) / 2);
  }
}


// A member that declares more than its method can give from its stored bytes
// is damage of the listing (the first named, with its Ref) and fails alone
// when opened; the reader says what each can give, and nothing about
// methods whose bound is not certain.
TEST(ZipMember, SizesTheirMethodCannotGive) {
  const int64_t tib = int64_t{1} << 40;
  const std::string zeros(100000, '\0');
  const std::string packed = Deflate(zeros);
  const auto comp = static_cast<int64_t>(packed.size());
  auto sized = [](Member m, int64_t size) {
    m.size = size;
    m.zip64 = size > 0xFFFFFFFE;
    return m;
  };
  Member ok = Stored("ok.txt", "sound\n");
  Member stored = sized(Stored("stored.bin", std::string(500, 'x')), tib);
  Member deflated = sized(Packed("deflated.bin", 8, packed, zeros), tib);
  Member at_bound = sized(Packed("at_bound.bin", 8, packed, zeros), comp * 1032);
  Member bzip2 = sized(Packed("bzip2.bin", 12, packed, zeros), tib);
  struct Case {
    const char* why;
    std::vector<Member> members;
    std::string damage;            // a piece of the damage's text; empty: no damage
    int64_t ref;                   // the member it names
    std::map<std::string, int64_t> most;  // what BoundsOf says for each impossible member
  } cases[] = {
      {"stored data is as long as itself", {ok, stored}, "stored.bin\" 의 크기가 1099511627776 바이트라는데 store 로 "
       "저장된 500 바이트에서는 많아야 500 바이트가 나온다", 1, {{"stored.bin", 500}}},
      {"deflate gives 1,032 bytes a byte", {deflated, ok}, Sprintf("deflate 로 저장된 %d 바이트에서는 많아야 %d", comp,
       comp * 1032), 0, {{"deflated.bin", comp * 1032}}},
      {"two of them: the first named, the other counted",
       {ok, stored, deflated}, "(그런 항목이 1개 더 있다)", 1, {{"stored.bin", 500}, {"deflated.bin", comp * 1032}}},
      {"exactly the bound is possible", {ok, at_bound}, "", -1, {}},
      {"a method without a certain bound is left alone", {ok, bzip2}, "", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(Simple(c.members));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const auto* report = dynamic_cast<const DamageReport*>(r->get());
    const auto* bounds = dynamic_cast<const SizeBounds*>(r->get());
    ASSERT_NE(report, nullptr);
    ASSERT_NE(bounds, nullptr);
    const DamageReport::Damage d = report->Damaged();
    if (c.damage.empty()) {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    } else {
      EXPECT_TRUE(Is(d.Err, ErrCorrupt));
      EXPECT_NE(d.Err.Message().find(c.damage), std::string::npos) << d.Err.Message();
      EXPECT_EQ(d.Ref, c.ref);
    }
    for (const Entry& e : List(**r)) {
      SCOPED_TRACE(e.Path);
      const auto most = c.most.find(e.Path);
      EXPECT_EQ(bounds->BoundsOf(e).Most, most == c.most.end() ? -1 : most->second);
      EXPECT_EQ(bounds->BoundsOf(e).Stored, -1);
      const Outcome got = ReadMember(**r, e);
      if (most != c.most.end()) {
        EXPECT_EQ(e.Size, tib) << "the listing keeps the declared size";
        EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
        EXPECT_NE(got.err.Message().find("많아야"), std::string::npos) << got.err.Message();
      } else if (e.Path == "ok.txt") {
        EXPECT_FALSE(got.err) << got.err.Message();
        EXPECT_EQ(got.data, "sound\n");
      }
    }
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing
