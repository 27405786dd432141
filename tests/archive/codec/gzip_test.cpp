// gzip: the header as written, what the reader accepts and refuses, and the
// stream name and time it reports.
#include "archive/codec/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/codec/block_deflate.h"
#include "archive/input.h"
#include "base/time.h"
#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

// Builds the fixed 10-byte gzip header: the two ID bytes, method 8 (DEFLATE), the flag byte, MTIME
// as little-endian seconds, then XFL and a last byte of 0xFF.
std::string Header(uint8_t flags, uint32_t mtime, uint8_t xfl) {
  std::string h = Bytes({0x1F, 0x8B, 0x08, flags});
  PutLe32(h, mtime);
  h += Bytes({xfl, 0xFF});
  return h;
}

struct HeaderCase {
  const char* why;
  Params params;
  // For a named member this includes the FNAME field and its zero terminator.
  std::string header;  // everything before the DEFLATE data
  int level;           // the level the DEFLATE data was made at
};

TEST(GzipWriter, HeaderBytes) {
  // Unlike raw deflate, gzip turns level 0 and negative levels into 6. XFL is 4 only at level 1
  // and 2 only at level 9. Names go into FNAME, flag 0x08, only when every character maps to one
  // ISO 8859-1 byte and none is NUL. Otherwise the flag and the field are both left out.
  const HeaderCase cases[] = {
      {"defaults: level 6, no name, no time", {}, Header(0, 0, 0), 6},
      {"level 0 becomes 6", Params().Set("level", 0), Header(0, 0, 0), 6},
      {"negative level becomes 6", Params().Set("level", -5), Header(0, 0, 0), 6},
      {"level 1 sets XFL 4", Params().Set("level", 1), Header(0, 0, 4), 1},
      {"level 3 stays", Params().Set("level", 3), Header(0, 0, 0), 3},
      {"level 9 sets XFL 2", Params().Set("level", 9), Header(0, 0, 2), 9},
      {"level 20 becomes 9", Params().Set("level", 20), Header(0, 0, 2), 9},
      {"ASCII name", Params().Set("stream_name", std::string("report.txt")), Header(0x08, 0, 0) + "report.txt" + '\0',
       6},
      {"name with é, one byte per character", Params().Set("stream_name", std::string("caf\xC3\xA9.txt")),
       Header(0x08, 0, 0) + "caf\xE9.txt" + '\0', 6},
      {"name with ÿ (U+00FF), the last that fits", Params().Set("stream_name", std::string("\xC3\xBF")),
       Header(0x08, 0, 0) + "\xFF" + '\0', 6},
      {"name above U+00FF is left out", Params().Set("stream_name", std::string("\xED\x95\x9C.txt")), Header(0, 0, 0),
       6},
      {"name with Ā (U+0100) is left out", Params().Set("stream_name", std::string("a\xC4\x80")), Header(0, 0, 0), 6},
      {"invalid UTF-8 counts as U+FFFD", Params().Set("stream_name", std::string("a\xE9z")), Header(0, 0, 0), 6},
      {"empty name", Params().Set("stream_name", std::string()), Header(0, 0, 0), 6},
      {"NUL cannot stand in a zero-terminated field", Params().Set("stream_name", std::string("a\0b", 3)),
       Header(0, 0, 0), 6},
      {"name of another type", Params().Set("stream_name", 5), Header(0, 0, 0), 6},
      {"zero time", Params().Set("stream_modtime", Time()), Header(0, 0, 0), 6},
      {"a time", Params().Set("stream_modtime", Time::FromUnix(1700000000)), Header(0, 1700000000, 0), 6},
      {"fractions of a second dropped", Params().Set("stream_modtime", Time::FromUnix(1700000000, 999999999)),
       Header(0, 1700000000, 0), 6},
      {"offset does not change the instant", Params().Set("stream_modtime", Time::FromUnix(86400, 0, 9 * 3600)),
       Header(0, 86400, 0), 6},
      {"last second that fits", Params().Set("stream_modtime", Time::FromUnix(0xFFFFFFFFLL)),
       Header(0, 0xFFFFFFFF, 0), 6},
      {"beyond 32 bits becomes 0", Params().Set("stream_modtime", Time::FromUnix(0x100000000LL)), Header(0, 0, 0), 6},
      {"before 1970 becomes 0", Params().Set("stream_modtime", Time::FromUnix(-1)), Header(0, 0, 0), 6},
      {"time of another type", Params().Set("stream_modtime", int64_t{1700000000}), Header(0, 0, 0), 6},
      {"name, time and level together",
       Params().Set("level", 9).Set("stream_name", std::string("x")).Set("stream_modtime", Time::FromUnix(7)),
       Header(0x08, 7, 2) + "x" + '\0', 9},
  };
  const std::string data = SampleData(100000);
  // Each case is written in 7000-byte writes, and the expected DEFLATE data comes from the helper
  // encoder at the case's level.
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.why);
    Result<std::string> out = Compress("gzip", data, c.params, 7000);
    ASSERT_TRUE(out) << out.error().Message();
    std::string want = c.header + WholeRawDeflate(data, c.level);
    // The trailer is the CRC-32 of the uncompressed data and then its size, each four bytes
    // little-endian.
    PutLe32(want, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                static_cast<uInt>(data.size()))));
    PutLe32(want, static_cast<uint32_t>(data.size()));
    // The header is checked on its own first, so a header fault shows apart from a difference in
    // the data.
    EXPECT_EQ(out->substr(0, c.header.size()), c.header);
    EXPECT_TRUE(*out == want) << "DEFLATE data or trailer differ";
  }
}

// The DEFLATE data is cut into blocks that threads compress apart; the cuts
// must depend on the input alone, so the bytes never change with the thread
// count or the sizes of the writes.
TEST(GzipWriter, SameBytesAtAnyThreadCountAndWriteSize) {
  constexpr size_t kBlock = BlockDeflate::kBlockSize;
  struct Case {
    const char* why;
    std::string data;
    int level;
  };
  const Case cases[] = {
      {"exactly one block is one plain DEFLATE stream", SampleData(kBlock), 6},
      {"one block and one byte", SampleData(kBlock + 1, 3), 6},
      {"whole blocks only", SampleData(3 * kBlock, 4), 1},
      {"several blocks, the last partial, text then noise", SampleData(700 * 1024, 5) + NoiseData(90 * 1024), 6},
      {"level 9 across blocks", SampleData(300 * 1024, 6), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Params base = Params().Set("level", c.level);
    // The single-thread output is the reference that every thread count and write size must equal.
    Result<std::string> ref = Compress("gzip", c.data, Params(base).Set("threads", 1));
    ASSERT_TRUE(ref) << ref.error().Message();
    // XFL follows the level as in HeaderBytes: 2 for level 9, 4 for level 1, 0 otherwise.
    const std::string header = Header(0, 0, c.level == 9 ? 2 : c.level == 1 ? 4 : 0);
    std::string trailer;
    PutLe32(trailer, Crc32Of(c.data));
    PutLe32(trailer, static_cast<uint32_t>(c.data.size()));
    ASSERT_EQ(ref->substr(0, header.size()), header);
    EXPECT_TRUE(ref->substr(ref->size() - 8) == trailer) << "CRC-32 combined over the blocks, then ISIZE";
    if (c.data.size() <= kBlock) {
      // Input of at most one block is compressed as one ordinary stream, so it must equal a
      // one-shot compression.
      EXPECT_TRUE(*ref == header + WholeRawDeflate(c.data, c.level) + trailer);
    }
    Result<std::string> back = Decompress("gzip", *ref);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_TRUE(*back == c.data);
    for (int threads : {1, 2, 8}) {
      // Writes of 1000 bytes fill a block over many calls. Writes of kBlock+3 bytes straddle block
      // edges. SIZE_MAX gives all the data in one write.
      for (size_t chunk : {size_t{1000}, size_t{kBlock + 3}, SIZE_MAX}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, writes of " << chunk);
        Result<std::string> out = Compress("gzip", c.data, Params(base).Set("threads", threads), chunk);
        ASSERT_TRUE(out) << out.error().Message();
        EXPECT_TRUE(*out == *ref);
      }
    }
  }
}

TEST(GzipWriter, HeaderTimeAndNameHelpers) {
  EXPECT_EQ(gzip::HeaderTime(Time()), 0u);
  EXPECT_EQ(gzip::HeaderTime(Time::FromUnix(0)), 0u);
  // 4102444800 is below 2^32 = 4294967296, the first second that does not fit and so gives 0.
  EXPECT_EQ(gzip::HeaderTime(Time::FromUnix(4102444800LL)), 4102444800u) << "2100 still fits";
  EXPECT_EQ(gzip::HeaderTime(Time::FromUnix(4294967296LL)), 0u) << "2106-02-07 06:28:16 does not";
  // U+00A0 (C2 A0 in UTF-8) maps to the single byte A0. A four-byte UTF-8 character is above
  // U+00FF, so there is no name.
  EXPECT_EQ(gzip::Latin1Name("Z\xC2\xA0"), std::optional<std::string>("Z\xA0"));
  EXPECT_EQ(gzip::Latin1Name("\xF0\x9F\x98\x80"), std::nullopt);
}

TEST(GzipWriter, EmptyInputAndEndOfLife) {
  SinkWriter sink;
  Result<io::WriteCloserPtr> w = gzip::NewWriter(sink, Params().Set("stream_name", std::string("e")));
  ASSERT_TRUE(w);
  EXPECT_TRUE(sink.data.empty()) << "making the writer writes nothing";
  EXPECT_FALSE((*w)->Close());
  // 10 header bytes, then "e" and its terminator, make 12 bytes, with the FNAME flag set.
  EXPECT_EQ(sink.data.substr(0, 12), Header(0x08, 0, 0) + "e" + '\0');
  // With no data, both the CRC-32 and the size in the trailer are zero, so it is eight zero bytes.
  EXPECT_EQ(sink.data.substr(sink.data.size() - 8), std::string(8, '\0'));
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ((*w)->Write(io::AsBytes(std::string_view("x"))).err, io::ErrClosed);
  EXPECT_EQ(sink.closes, 0);
  EXPECT_EQ(Decompress("gzip", sink.data).value(), "");
}

TEST(GzipWriter, TargetFailureSticks) {
  // A limit of 0 fails on the first byte. 5 and 20 fail inside the header or just after it, and
  // 1000 fails in the DEFLATE data.
  for (size_t limit : {0, 5, 20, 1000}) {
    SCOPED_TRACE(limit);
    SinkWriter sink;
    sink.limit = limit;
    Result<io::WriteCloserPtr> w = gzip::NewWriter(sink, {});
    ASSERT_TRUE(w);
    const std::string data = NoiseData(300000);
    const io::IoResult put = (*w)->Write(io::AsBytes(data));
    const Error closed = (*w)->Close();
    // The failure may show in Write or only in Close. Once Write has seen it, Close must report it
    // too.
    EXPECT_TRUE(put.err == ErrSink || closed == ErrSink);
    if (put.err) {
      EXPECT_EQ(closed, ErrSink);
    }
  }
}

// A member made by hand: header fields as given, then the data.
std::string Member(const std::string& header, std::string_view data) {
  // Compressing the body at zlib level 6 lets the header tests use any header bytes with the same
  // valid data.
  std::string m = header + ZlibRawDeflate(data, 6);
  PutLe32(m, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                         static_cast<uInt>(data.size()))));
  PutLe32(m, static_cast<uint32_t>(data.size()));
  return m;
}

uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Keeps the source alive as long as the reader that reads from it. The unique_ptr keeps the
// source's address fixed when Opened is moved.
struct Opened {
  io::ReadCloserPtr r;
  std::unique_ptr<PieceReader> src;
};

// piece limits how many bytes each source read gives. Small values make header fields span several
// reads.
Result<Opened> Open(std::string bytes, size_t piece = SIZE_MAX) {
  auto src = std::make_unique<PieceReader>(std::move(bytes), piece);
  Result<io::ReadCloserPtr> r = gzip::NewReader(*src, {});
  if (!r) return r.error();
  return Opened{std::move(*r), std::move(src)};
}

TEST(GzipReader, StreamMetaOfTheFirstMember) {
  // Sets FEXTRA 0x04, FNAME 0x08, FCOMMENT 0x10 and FHCRC 0x02. The fields follow in the standard
  // order: XLEN 3 with "abc", the Latin-1 name, then the comment.
  std::string extra_header = Header(0x04 | 0x08 | 0x10 | 0x02, 1234567, 0);
  extra_header += Bytes({3, 0}) + "abc" + "caf\xE9" + '\0' + "a comment" + '\0';
  // The header CRC is the low 16 bits of the CRC-32 of every header byte before it, stored
  // little-endian.
  const uint32_t hcrc = Crc(extra_header) & 0xFFFF;
  extra_header += Bytes({static_cast<int>(hcrc & 0xFF), static_cast<int>(hcrc >> 8)});
  struct Case {
    const char* why;
    std::string header;
    std::string name;
    Time mtime;
  } const cases[] = {
      {"no name, MTIME 0 is the zero time", Header(0, 0, 0), "", Time()},
      {"name and time", Header(0x08, 1700000000, 0) + "a.txt" + '\0', "a.txt", Time::FromUnix(1700000000)},
      {"ISO 8859-1 name becomes UTF-8", Header(0x08, 1, 0) + "\xE9\xFF" + '\0', "\xC3\xA9\xC3\xBF", Time::FromUnix(1)},
      {"extra field, comment and header CRC", extra_header, "caf\xC3\xA9", Time::FromUnix(1234567)},
      {"the FTEXT flag is only a hint", Header(0x01, 0, 0), "", Time()},
  };
  const std::string data = SampleData(40000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (size_t piece : {size_t{1}, size_t{3}, SIZE_MAX}) {
      Result<Opened> o = Open(Member(c.header, data), piece);
      ASSERT_TRUE(o) << o.error().Message();
      // Name and time come from the reader itself, which must also implement StreamMeta.
      const auto* meta = dynamic_cast<const StreamMeta*>(o->r.get());
      ASSERT_NE(meta, nullptr);
      EXPECT_EQ(meta->StreamName(), c.name);
      EXPECT_EQ(meta->StreamModTime(), c.mtime);
      // The zero Time for MTIME 0 must report IsZero, and real times must not.
      EXPECT_EQ(meta->StreamModTime().IsZero(), c.mtime.IsZero());
      EXPECT_EQ(Drain(*o->r, 999).data, data);
      EXPECT_FALSE(o->r->Close());
      EXPECT_EQ(o->src->closes, 0);
    }
  }
}

TEST(GzipReader, ConcatenatedMembersReadAsOneStream) {
  const std::string a = SampleData(70000, 1), b = SampleData(50000, 2);
  // The middle member is empty. The stream name and time come from the first member only, whatever
  // later members carry.
  const std::string bytes = Member(Header(0x08, 100, 0) + "first" + '\0', a) + Member(Header(0, 0, 0), "") +
                            Member(Header(0x08, 200, 0) + "second" + '\0', b);
  for (size_t piece : {size_t{1}, size_t{4096}, SIZE_MAX}) {
    Result<Opened> o = Open(bytes, piece);
    ASSERT_TRUE(o);
    const Drained got = Drain(*o->r, 3000);
    EXPECT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.data, a + b);
    const auto* meta = dynamic_cast<const StreamMeta*>(o->r.get());
    EXPECT_EQ(meta->StreamName(), "first");
    EXPECT_EQ(meta->StreamModTime(), Time::FromUnix(100));
  }
}

TEST(GzipReader, HeadersThatFailAtOnce) {
  // FHCRC is set, followed by a zero CRC, which the test expects not to match the header.
  std::string bad_hcrc = Header(0x02, 0, 0) + Bytes({0x00, 0x00});
  struct Case {
    const char* why;
    std::string bytes;
    Error want;
  } const cases[] = {
      {"empty source", "", io::ErrUnexpectedEOF},
      {"short header", Bytes({0x1F, 0x8B, 0x08, 0x00, 0x00}), io::ErrUnexpectedEOF},
      {"not gzip", "plain text, not compressed", gzip::ErrHeader},
      {"method other than deflate", Bytes({0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 0xFF}), gzip::ErrHeader},
      {"reserved flag", Header(0x20, 0, 0), gzip::ErrHeader},
      {"wrong header CRC", bad_hcrc, gzip::ErrHeader},
      {"name without its terminator", Header(0x08, 0, 0) + "abc", io::ErrUnexpectedEOF},
      {"extra field cut short", Header(0x04, 0, 0) + Bytes({10, 0}) + "abc", io::ErrUnexpectedEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PieceReader src(c.bytes);
    Result<io::ReadCloserPtr> r = gzip::NewReader(src, {});
    // Each of these fails inside NewReader, before any data is read.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << r.error().Message();
  }
}

TEST(GzipReader, DamageAfterTheHeaderShowsWhenRead) {
  const std::string data = SampleData(60000);
  const std::string good = Member(Header(0, 0, 0), data);
  std::string bad_crc = good;
  // Flips a bit in the first trailer byte, which is part of the CRC-32.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_size = good;
  // Flips a bit in the last byte, the high byte of ISIZE.
  bad_size[bad_size.size() - 1] ^= 0x01;
  std::string bad_body = good;
  // Byte 10 is the first DEFLATE byte after the fixed header. 0x07 is a final block of the
  // reserved type.
  bad_body[10] = static_cast<char>(0x07);  // reserved block type
  struct Case {
    const char* why;
    std::string bytes;
    Error want;  // empty: any error
  } const cases[] = {
      {"CRC mismatch", bad_crc, gzip::ErrChecksum},
      {"size mismatch", bad_size, gzip::ErrChecksum},
      {"trailer cut", good.substr(0, good.size() - 3), io::ErrUnexpectedEOF},
      {"body cut", good.substr(0, good.size() / 2), io::ErrUnexpectedEOF},
      {"corrupt body", bad_body, {}},
      {"second member's header cut", good + Bytes({0x1F, 0x8B, 0x08}), io::ErrUnexpectedEOF},
      {"second member's header bad", good + Bytes({0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 0xFF}), gzip::ErrHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<Opened> o = Open(c.bytes);
    ASSERT_TRUE(o) << o.error().Message();
    const Drained got = Drain(*o->r);
    ASSERT_TRUE(got.err);
    if (c.want) {
      EXPECT_EQ(got.err, c.want) << got.err.Message();
    }
    char one;
    // A further one-byte read must return the same error as the failed drain.
    EXPECT_EQ(o->r->Read(std::as_writable_bytes(std::span(&one, 1))).err, got.err) << "the error sticks";
  }
}

TEST(GzipReader, ReadAfterCloseFails) {
  Result<Opened> o = Open(Member(Header(0, 0, 0), "hello"));
  ASSERT_TRUE(o);
  // Close is called with no read first, and a second Close also returns no error.
  EXPECT_FALSE(o->r->Close());
  EXPECT_FALSE(o->r->Close());
  char c;
  EXPECT_EQ(o->r->Read(std::as_writable_bytes(std::span(&c, 1))).err, io::ErrClosed);
}

}  // namespace
}  // namespace qv::archive::codec
