#include "archive/format/cab/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"

namespace qv::archive::cab {
namespace {

// A file that counts the reads that reach it.
class countingFile final : public io::ReaderAt {
 public:
  explicit countingFile(std::string bytes) : bytes_(std::move(bytes)) {}
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    ++reads;
    const io::IoResult got = bytes_.ReadAt(p, off);
    bytesRead += got.n;
    return got;
  }
  int reads = 0;
  size_t bytesRead = 0;

 private:
  io::BytesReader bytes_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// The reads a pass takes before its pieces are as long as a window.
constexpr int kRampUp = 4;
static_assert(kPassStart << kRampUp == kWindowSize);

std::string readBack(readWindow& w, int64_t off, size_t n, io::IoResult* got = nullptr) {
  std::string out(n, '\0');
  const io::IoResult r = w.readAt(std::as_writable_bytes(std::span<char>(out)), off);
  if (got != nullptr) *got = r;
  out.resize(r.n);
  return out;
}

// A pass through the file (tables, or headers and data one after another)
// costs one read per window, and every piece comes back as the file holds it,
// pieces across a window's end included.
TEST(CabWindow, APassReadsAWindowAtATime) {
  const std::string file = pattern(3 * kWindowSize + 1000);
  countingFile f(file);
  readWindow w(f);
  size_t off = 0;
  const size_t steps[] = {8, 32768, 8, 1000, 16, 30000};
  for (size_t i = 0; off < file.size(); ++i) {
    const size_t n = std::min(steps[i % std::size(steps)], file.size() - off);
    ASSERT_EQ(readBack(w, static_cast<int64_t>(off), n), file.substr(off, n)) << off;
    off += n;
  }
  // The first read is a probe; the pass then goes on in pieces that double
  // up to a window, each read again from where a piece crossed the previous
  // one's end.
  EXPECT_LE(f.reads, 2 + kRampUp + static_cast<int>(file.size() / (kWindowSize - 32768)) + 1);
}

// A pass through a cabinet's tables alone, before its blocks, reads little
// past them.
TEST(CabWindow, AShortPassReadsLittleMore) {
  const std::string file = pattern(4 * kWindowSize);
  countingFile f(file);
  readWindow w(f);
  for (size_t off = 0; off < 20000; off += 16) ASSERT_EQ(readBack(w, static_cast<int64_t>(off), 16), file.substr(off, 16));
  EXPECT_LE(f.bytesRead, kProbeSize + kPassStart);
}

// A file table read a record at a time, each read taking room for a name
// longer than the record's: every read starts inside the one before, which
// is a pass all the same.
TEST(CabWindow, ReadsOverlappingTheOneBeforeAreAPass) {
  const std::string file = pattern(3 * kWindowSize);
  countingFile f(file);
  readWindow w(f);
  const size_t room = 272;
  size_t off = 0;
  for (size_t i = 0; off < file.size(); ++i) {
    const size_t n = std::min(room, file.size() - off);
    ASSERT_EQ(readBack(w, static_cast<int64_t>(off), n), file.substr(off, n)) << off;
    off += i % 2 == 0 ? 40 : 71;
  }
  EXPECT_LE(f.reads, 2 + kRampUp + static_cast<int>(file.size() / (kWindowSize - room)) + 1);
}

// Jumps over data (a walk over block headers) take small probes, not
// windows, and reads inside a probe cost nothing more.
TEST(CabWindow, JumpsTakeProbes) {
  const std::string file = pattern(4 * kWindowSize);
  countingFile f(file);
  readWindow w(f);
  int64_t off = 100;
  for (int i = 0; i < 50; ++i, off += 20000) {
    ASSERT_EQ(readBack(w, off, 8), file.substr(static_cast<size_t>(off), 8));
    ASSERT_EQ(readBack(w, off + 8, 100), file.substr(static_cast<size_t>(off) + 8, 100));
  }
  EXPECT_EQ(f.reads, 50);
}

// A walk over headers of small blocks lands a little past each piece: the
// pieces grow, so the walk costs a few reads, not one per header; headers
// farther apart keep taking probes, so the data between them is not read.
TEST(CabWindow, ShortJumpsGrowThePiece) {
  const std::string file = pattern(4 * kWindowSize);
  // From a probe to the window's size the piece doubles this many times.
  const int growth = 12;
  static_assert(kProbeSize << 11 == kWindowSize);
  struct walkCase {
    const char* name;
    int64_t step;  // from one header (8 bytes) to the next
    int headers;
    int maxReads;
  };
  const walkCase cases[] = {
      {"small blocks", 600, 5000, growth + 3},
      {"blocks as long as a short jump", int64_t{kShortJump} + 8, 900, growth + 4},
      {"blocks a byte longer", int64_t{kShortJump} + 9, 200, 200},
  };
  for (const walkCase& c : cases) {
    countingFile f(file);
    readWindow w(f);
    int64_t off = 0;
    for (int i = 0; i < c.headers; ++i, off += c.step)
      ASSERT_EQ(readBack(w, off, 8), file.substr(static_cast<size_t>(off), 8)) << c.name << " " << off;
    EXPECT_LE(f.reads, c.maxReads) << c.name;
  }

  // A long jump after many short ones takes a probe again, and the short
  // jump after it twice a probe, not the grown piece.
  countingFile f(file);
  readWindow w(f);
  int64_t off = 0;
  for (int i = 0; i < 200; ++i, off += 600) ASSERT_EQ(readBack(w, off, 8), file.substr(static_cast<size_t>(off), 8));
  const int before = f.reads;
  off += int64_t{kWindowSize};
  ASSERT_EQ(readBack(w, off, 8), file.substr(static_cast<size_t>(off), 8));
  off += int64_t{kProbeSize} + 100;
  ASSERT_EQ(readBack(w, off, 8), file.substr(static_cast<size_t>(off), 8));
  const int64_t last = off + 2 * int64_t{kProbeSize} - 8;
  ASSERT_EQ(readBack(w, last, 8), file.substr(static_cast<size_t>(last), 8));
  EXPECT_EQ(f.reads, before + 2);
  ASSERT_EQ(readBack(w, last + 8, 8), file.substr(static_cast<size_t>(last) + 8, 8));
  EXPECT_EQ(f.reads, before + 3);
}

// Reads at or past the end, and a read longer than a window, keep
// ReadFullAt's contract.
TEST(CabWindow, EndsAndLongReads) {
  const std::string file = pattern(kWindowSize + 5000);
  countingFile f(file);
  readWindow w(f);
  io::IoResult got;
  EXPECT_EQ(readBack(w, static_cast<int64_t>(file.size()) - 10, 20, &got), file.substr(file.size() - 10));
  EXPECT_TRUE(got.err == io::ErrUnexpectedEOF || got.err == io::ErrEOF);
  EXPECT_EQ(readBack(w, static_cast<int64_t>(file.size()) + 10, 4, &got), "");
  EXPECT_TRUE(got.err);
  EXPECT_EQ(readBack(w, 3, file.size() - 3, &got), file.substr(3));
  EXPECT_FALSE(got.err);
  EXPECT_EQ(readBack(w, -1, 4, &got), "");
  EXPECT_TRUE(got.err);
}

}  // namespace
}  // namespace qv::archive::cab
