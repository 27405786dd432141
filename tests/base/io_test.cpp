/*
 * Tests the io helpers against in-memory readers and writers. ScriptedReader replays a queue of
 * chunks, each ending with an optional error, so EOF or a failure can arrive on the same call as
 * the last bytes. RecordingWriter logs every write size and fails once past a byte limit. Together
 * they show that bytes returned along with an error are still used, that a short full read becomes
 * ErrUnexpectedEOF, and that a buffered writer's first error sticks.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace qv::io {
namespace {

// Hands out scripted reads: bytes together with EOF or an error, and empty
// reads, the way real decoders do.
class ScriptedReader final : public Reader {
 public:
  struct Step {
    std::string bytes;
    Error err;
  };
  explicit ScriptedReader(std::deque<Step> steps) : steps_(std::move(steps)) {}
  // Copies as much of the front step as fits and removes those bytes. The step's error is returned
  // only with its last bytes, and an exhausted queue yields 0 and ErrEOF. A step with no bytes
  // returns 0 with its error, possibly none, which models an empty read.
  IoResult Read(std::span<std::byte> p) override {
    if (steps_.empty()) return {0, ErrEOF};
    Step& s = steps_.front();
    const size_t n = std::min(p.size(), s.bytes.size());
    std::memcpy(p.data(), s.bytes.data(), n);
    s.bytes.erase(0, n);
    if (!s.bytes.empty()) return {n, {}};
    Error err = s.err;
    steps_.pop_front();
    return {n, err};
  }

 private:
  std::deque<Step> steps_;
};

const Error ErrBoom = NewError("boom");

// Text of the first n bytes of b, for comparing what a call filled.
std::string Bytes(std::span<std::byte> b, size_t n) { return std::string(AsText(b.first(n))); }

TEST(IoTest, ReadFullTable) {
  // want is the buffer length, and got and err are the expected bytes and error. Zero bytes before
  // EOF gives plain ErrEOF, some bytes gives ErrUnexpectedEOF, and a full buffer arriving with EOF
  // counts as success.
  struct Case {
    std::deque<ScriptedReader::Step> steps;
    size_t want;
    std::string got;
    Error err;
    const char* why;
  } cases[] = {
      {{{"abc", {}}, {"def", {}}}, 5, "abcde", {}, "across reads"},
      {{{"abcdef", ErrEOF}}, 6, "abcdef", {}, "last bytes come with EOF"},
      {{{"ab", ErrEOF}}, 4, "ab", ErrUnexpectedEOF, "short data"},
      {{}, 4, "", ErrEOF, "no data at all"},
      {{{"ab", ErrBoom}}, 4, "ab", ErrBoom, "an error after some bytes"},
      {{{"", {}}, {"abcd", {}}}, 4, "abcd", {}, "an empty read in between"},
  };
  for (Case& c : cases) {
    // The reader takes its steps by value, so each case consumes a copy.
    ScriptedReader r(c.steps);
    std::vector<std::byte> buf(c.want);
    IoResult res = ReadFull(r, buf);
    EXPECT_EQ(Bytes(buf, res.n), c.got) << c.why;
    EXPECT_TRUE(res.err == c.err) << c.why << ": " << res.err.Message();
  }
}

TEST(IoTest, CopyUsesBytesBeforeTheError) {
  ScriptedReader r({{"hello ", {}}, {"world", ErrEOF}});
  StringWriter w;
  std::vector<std::byte> buf(4);
  // The 4-byte buffer forces several reads and writes. EOF ending the source counts as success, so
  // err is empty and all 11 bytes are counted.
  CopyResult res = CopyBuffer(w, r, buf);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.n, 11);
  EXPECT_EQ(w.str(), "hello world");

  ScriptedReader bad({{"part", ErrBoom}});
  StringWriter w2;
  // The 4 bytes that arrive together with ErrBoom are written before the error is reported.
  res = Copy(w2, bad);
  EXPECT_TRUE(res.err == ErrBoom);
  EXPECT_EQ(w2.str(), "part");
}

TEST(IoTest, CopyNAndLimit) {
  BytesReader src("0123456789");
  StringWriter w;
  CopyResult res = CopyN(w, src, 4);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(w.str(), "0123");
  // After the first CopyN, src has 6 bytes left, so asking for 100 copies those 6 and reports
  // ErrUnexpectedEOF.
  res = CopyN(w, src, 100);
  EXPECT_TRUE(res.err == ErrUnexpectedEOF);
  EXPECT_EQ(res.n, 6);

  BytesReader again("abcdef");
  LimitedReader lim(again, 3);
  auto all = ReadAll(lim);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "abc");
}

TEST(IoTest, SectionReaderBoundsAndSeek) {
  BytesReader base("0123456789");
  SectionReader sec(base, 2, 5);  // "23456"
  EXPECT_EQ(sec.Size(), 5);
  std::vector<std::byte> buf(8);
  // Offsets are relative to the section: offset 3 covers 5 and 6, and reaching the section end
  // returns ErrEOF with those 2 bytes. A read that fills its buffer before the end has no error,
  // and offset 5 is already past the last byte.
  IoResult r = sec.ReadAt(buf, 3);
  EXPECT_EQ(Bytes(buf, r.n), "56");
  EXPECT_TRUE(r.err == ErrEOF);
  r = sec.ReadAt(std::span(buf).first(2), 0);
  EXPECT_EQ(Bytes(buf, r.n), "23");
  EXPECT_FALSE(r.err);
  r = sec.ReadAt(buf, 5);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err == ErrEOF);

  // From kEnd, 5 - 2 = 3, so the rest is "56"; a position before the start is rejected.
  auto pos = sec.Seek(-2, Whence::kEnd);
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(*pos, 3);
  auto rest = ReadAll(sec);
  EXPECT_EQ(*rest, "56");
  EXPECT_FALSE(sec.Seek(-1, Whence::kStart).ok());

  // A length that would overflow past the largest offset is clamped.
  SectionReader huge(base, 4, INT64_MAX);
  auto tail = ReadAll(huge);
  EXPECT_EQ(*tail, "456789");
}

TEST(IoTest, MultiReaderJoinsInOrder) {
  BytesReader a("ab"), b(""), c("cde");
  // The empty reader in the middle is skipped rather than ending the join.
  MultiReader m({&a, &b, &c});
  auto all = ReadAll(m);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "abcde");
}

TEST(IoTest, ReadFullAtReportsShortReads) {
  BytesReader r("abc");
  std::vector<std::byte> buf(4);
  // Four bytes from offset 0 is short, offset 3 reads nothing and gives plain EOF, and exactly
  // three bytes succeed.
  EXPECT_TRUE(ReadFullAt(r, buf, 0).err == ErrUnexpectedEOF);
  EXPECT_TRUE(ReadFullAt(r, buf, 3).err == ErrEOF);
  EXPECT_FALSE(ReadFullAt(r, std::span(buf).first(3), 0).err);
}

// Records every write it receives and fails once it has taken `limit` bytes.
class RecordingWriter final : public Writer {
 public:
  explicit RecordingWriter(size_t limit = SIZE_MAX) : limit_(limit) {}
  IoResult Write(std::span<const std::byte> p) override {
    // limit_ - data.size() is the remaining allowance, which the default SIZE_MAX leaves
    // effectively unbounded.
    const size_t n = std::min(p.size(), limit_ - data.size());
    data.append(AsText(p.first(n)));
    writes.push_back(n);
    // A partial write carries ErrBoom, so the caller sees why it was short.
    return {n, n < p.size() ? ErrBoom : Error()};
  }
  std::string data;
  std::vector<size_t> writes;

 private:
  size_t limit_;
};

TEST(BufferedWriterTest, GathersSmallWritesAndPassesLargeOnesThrough) {
  RecordingWriter sink;
  BufferedWriter w(sink, 8);
  // With 8 bytes of buffer, abc and def make 6, gh fills it to 8 and it flushes, and ij leaves 2.
  // The 20-byte write then adds 6 to fill and flush the buffer and sends the other 14 directly.
  for (const char* piece : {"abc", "def", "gh", "ij"}) {
    ASSERT_EQ(w.Write(AsBytes(piece)).n, std::strlen(piece));
  }
  // The buffer filled at "gh" and went out as one write of 8.
  EXPECT_EQ(sink.writes, (std::vector<size_t>{8}));
  EXPECT_EQ(w.Buffered(), 2u);
  // A large write first tops up and empties the buffer, then goes straight through.
  ASSERT_FALSE(w.Write(AsBytes("0123456789abcdefghij")).err);
  EXPECT_EQ(sink.writes, (std::vector<size_t>{8, 8, 14}));
  ASSERT_FALSE(w.Write(AsBytes("xy")).err);
  ASSERT_FALSE(w.Flush());
  ASSERT_FALSE(w.Flush());  // nothing left: no empty write
  EXPECT_EQ(sink.data, "abcdefghij0123456789abcdefghijxy");
  EXPECT_EQ(sink.writes.size(), 4u);
}

TEST(BufferedWriterTest, TheFirstErrorSticks) {
  RecordingWriter sink(5);
  // The sink accepts only 5 bytes in total, so abc is buffered and the sink's limit is hit while
  // defgh goes out.
  BufferedWriter w(sink, 4);
  ASSERT_FALSE(w.Write(AsBytes("abc")).err);
  const IoResult r = w.Write(AsBytes("defgh"));  // fails part way through the straight write
  EXPECT_TRUE(Is(r.err, ErrBoom));
  EXPECT_LT(r.n, 5u);
  const size_t writes = sink.writes.size();
  // Once an error is recorded, later writes and flushes return it without calling the sink.
  EXPECT_TRUE(Is(w.Write(AsBytes("i")).err, ErrBoom));
  EXPECT_TRUE(Is(w.Flush(), ErrBoom));
  EXPECT_EQ(sink.writes.size(), writes);  // nothing more reaches the writer
}

}  // namespace
}  // namespace qv::io
