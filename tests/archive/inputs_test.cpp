/*
 * Tests the archive inputs under the ZIP reader: a buffered file input, a window that begins at an
 * offset into a source, the naming rules for numbered and split pieces, how a path becomes one
 * file or a joined set, the joined stream itself, and the peek helpers that format detection uses.
 * Each group builds its bytes with NoiseBytes or Hundred, so an expected result is always a plain
 * substring of known data. Table cases carry a why or msg string, which is printed next to any
 * failed expectation.
 */
#include "archive/inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "archive/errors.h"
#include "archive/source_fixtures.h"
#include "archive/volume_set.h"
#include "support/temp_dir.h"
#include "vfs/file.h"

namespace qv::archive {
namespace {

using testing::MemInput;
using testing::NoiseBytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A writable byte view over the string's buffer, used as the destination of Read and ReadAt.
std::span<std::byte> Span(std::string& s) { return {reinterpret_cast<std::byte*>(s.data()), s.size()}; }

// Reads n bytes at off and returns them with the error that came.
std::pair<std::string, Error> ReadAtText(io::ReaderAt& r, int64_t off, size_t n) {
  // The buffer is cut to the count actually read, so a short read shows up as a shorter string.
  std::string buf(n, '\0');
  const io::IoResult got = r.ReadAt(Span(buf), off);
  buf.resize(got.n);
  return {buf, got.err};
}

// Reads the whole stream with Read calls of `chunk` bytes.
Result<std::string> ReadAllChunked(io::Reader& r, size_t chunk) {
  // Bytes are appended before the error is checked, because a read may return data together with
  // EOF. EOF ends the loop as a success; any other error is returned as the result.
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    const io::IoResult got = r.Read(Span(buf));
    out.append(buf.data(), got.n);
    if (got.err == io::ErrEOF) return out;
    if (got.err) return got.err;
  }
}

// ---------------------------------------------------------------------------
// Plain files

class FileInputTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
};

// 200000 bytes is larger than kFileBufferSize, and the Peek(70000) case shows that the buffer
// holds fewer than 70000 bytes.
TEST_F(FileInputTest, ReadsPeeksAndSeeksThroughOneBuffer) {
  // Larger than the buffer, so Peek, Read and the refill all show.
  const std::string data = NoiseBytes(200000, 1);
  const std::string path = dir.Join("plain.bin");
  WriteFileBytes(path, data);

  Result<SeekableInputPtr> in = OpenFile(path);
  ASSERT_TRUE(in.ok()) << in.error().Message();
  EXPECT_EQ((*in)->Name(), path);
  EXPECT_EQ((*in)->Size(), 200000);
  auto* peeker = dynamic_cast<Peeker*>(in->get());
  ASSERT_NE(peeker, nullptr);

  // Peek consumes nothing: the next Read gives the same bytes.
  Result<std::string> head = peeker->Peek(10);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, data.substr(0, 10));
  // More than the buffer holds gives the whole buffer, without an error.
  Result<std::string> big = peeker->Peek(70000);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big, data.substr(0, kFileBufferSize));

  std::string buf(100, '\0');
  io::IoResult got = (*in)->Read(Span(buf));
  EXPECT_EQ(got.n, 100u);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(buf, data.substr(0, 100));

  // A positional read neither sees nor moves the sequential position.
  auto [mid, mid_err] = ReadAtText(**in, 150000, 16);
  EXPECT_FALSE(mid_err);
  EXPECT_EQ(mid, data.substr(150000, 16));

  // Relative seeks count from what Read has handed out, not from how far
  // the buffer has read ahead.
  Result<int64_t> at = (*in)->Seek(0, io::Whence::kCurrent);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 100);
  // From the handed-out position 100, -50 gives 50, even though the buffer has already read
  // further ahead.
  at = (*in)->Seek(-50, io::Whence::kCurrent);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 50);
  got = (*in)->Read(Span(buf));
  EXPECT_EQ(buf.substr(0, got.n), data.substr(50, got.n));

  // An absolute seek drops the buffer; Peek then starts at the new place.
  at = (*in)->Seek(199995, io::Whence::kStart);
  ASSERT_TRUE(at.ok());
  // After the absolute seek to 199995, only 5 bytes remain, and Peek returns them without an
  // error.
  head = peeker->Peek(10);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, data.substr(199995));  // fewer at the end, no error
  at = (*in)->Seek(-3, io::Whence::kEnd);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 199997);

  // The rest of the stream, in reads larger than the buffer.
  ASSERT_TRUE((*in)->Seek(0, io::Whence::kStart).ok());
  // 100000-byte chunks are larger than the buffer, so reads bypass or refill it, and the result
  // must still equal the data.
  Result<std::string> all = ReadAllChunked(**in, 100000);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, data);

  // A second Close also reports no error; a read after Close gives vfs::ErrFileClosed.
  EXPECT_FALSE((*in)->Close());
  EXPECT_FALSE((*in)->Close());
  EXPECT_EQ(ReadAtText(**in, 0, 1).second, vfs::ErrFileClosed);
}

// A folder is refused with a message that ends in its path, even when its name ends in .zip; a
// missing path maps to ErrNotExist.
TEST_F(FileInputTest, RefusesFoldersAndMissingFiles) {
  const std::string folder = dir.Join("folder.zip");
  std::filesystem::create_directory(std::filesystem::u8path(folder));
  Result<SeekableInputPtr> in = OpenFile(folder);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().Message(), "archive: 디렉터리는 아카이브가 아님: " + folder);

  in = OpenFile(dir.Join("missing.zip"));
  ASSERT_FALSE(in.ok());
  EXPECT_TRUE(Is(in.error(), ErrNotExist)) << in.error().Message();
}

// An empty file peeks as an empty string without an error, and Read then gives EOF with no bytes.
TEST_F(FileInputTest, EmptyFile) {
  const std::string path = dir.Join("empty");
  WriteFileBytes(path, "");
  Result<SeekableInputPtr> in = OpenFile(path);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ((*in)->Size(), 0);
  Result<std::string> head = peek(**in, 65536);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, "");
  std::string buf(4, '\0');
  EXPECT_EQ((*in)->Read(Span(buf)).err, io::ErrEOF);
}

// ---------------------------------------------------------------------------
// The window

std::string Hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>(i);
  return s;
}

TEST(OffsetInputTest, ReadAtInsideAndAtTheEdges) {
  auto src = std::make_shared<MemInput>("outer.exe", Hundred());
  // A window from 40 over 100 bytes has size 60 and keeps the source's name.
  SeekableInputPtr w = newOffsetInput(src, 40);
  EXPECT_EQ(w->Size(), 60);
  EXPECT_EQ(w->Name(), "outer.exe");

  struct Case {
    int64_t off;
    size_t n;
    size_t want_n;
    Error want_err;
    const char* why;
  } cases[] = {
      {0, 10, 10, {}, "from the window's start"},  {55, 10, 5, io::ErrEOF, "cut at the window's end"},
      {0, 60, 60, {}, "exactly the whole window"}, {59, 1, 1, {}, "the last byte"},
      {60, 1, 0, io::ErrEOF, "at the end"},        {1000, 1, 0, io::ErrEOF, "far past the end"},
      {10, 0, 0, {}, "an empty buffer"},
  };
  for (const Case& c : cases) {
    auto [got, err] = ReadAtText(*w, c.off, c.n);
    EXPECT_EQ(got.size(), c.want_n) << c.why;
    EXPECT_EQ(err, c.want_err) << c.why;
    if (!got.empty()) {
      // The window's offset off maps to source byte 40 + off, so at off 10 the first byte must be
      // 50.
      EXPECT_EQ(static_cast<int>(got[0]), 40 + c.off) << c.why;
    }
  }
  auto [none, neg_err] = ReadAtText(*w, -1, 4);
  EXPECT_EQ(neg_err.Message(), "archive: 음수 오프셋");
}

// A refused seek must leave the position where it was, so pos tracks the last seek that succeeded.
TEST(OffsetInputTest, SeekAndReadShareOnePosition) {
  auto src = std::make_shared<MemInput>("outer.exe", Hundred());
  SeekableInputPtr w = newOffsetInput(src, 40);
  auto* peeker = dynamic_cast<Peeker*>(w.get());
  ASSERT_NE(peeker, nullptr);

  struct Case {
    int64_t off;
    io::Whence whence;
    int64_t want;  // -1: refused
    const char* msg;
  } cases[] = {
      {10, io::Whence::kStart, 10, nullptr},
      {5, io::Whence::kCurrent, 15, nullptr},
      {-1, io::Whence::kStart, -1, "archive: 음수 위치로 시크"},
      {-16, io::Whence::kCurrent, -1, "archive: 음수 위치로 시크"},
      {-5, io::Whence::kEnd, 55, nullptr},
      {3, static_cast<io::Whence>(7), -1, "archive: 알 수 없는 whence"},
      {INT64_MAX, io::Whence::kCurrent, -1, "archive: 음수 위치로 시크"},
      {20, io::Whence::kEnd, 80, nullptr},  // past the end is allowed
      {30, io::Whence::kStart, 30, nullptr},
  };
  int64_t pos = 0;
  for (const Case& c : cases) {
    Result<int64_t> at = w->Seek(c.off, c.whence);
    if (c.want < 0) {
      ASSERT_FALSE(at.ok());
      EXPECT_EQ(at.error().Message(), c.msg);
      // The position stayed where it was.
      Result<int64_t> still = w->Seek(0, io::Whence::kCurrent);
      ASSERT_TRUE(still.ok());
      EXPECT_EQ(*still, pos);
    } else {
      ASSERT_TRUE(at.ok()) << at.error().Message();
      EXPECT_EQ(*at, c.want);
      pos = c.want;
    }
  }

  // Peek at 30 does not move; Read then takes the same bytes.
  Result<std::string> seen = peeker->Peek(4);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, Hundred().substr(70, 4));
  std::string buf(4, '\0');
  io::IoResult got = w->Read(Span(buf));
  EXPECT_EQ(got.n, 4u);
  EXPECT_EQ(buf, *seen);

  // Past the end: Read and Peek give nothing.
  ASSERT_TRUE(w->Seek(80, io::Whence::kStart).ok());
  EXPECT_EQ(w->Read(Span(buf)).err, io::ErrEOF);
  seen = peeker->Peek(4);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "");

  // Reading to the end from the start gives the source from 40 on.
  ASSERT_TRUE(w->Seek(0, io::Whence::kStart).ok());
  // 60 bytes in 7-byte reads ends with a 4-byte read, after eight full ones.
  Result<std::string> all = ReadAllChunked(*w, 7);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, Hundred().substr(40));
}

TEST(OffsetInputTest, ClosingTheWindowClosesTheSource) {
  auto src = std::make_shared<MemInput>("outer.exe", Hundred());
  SeekableInputPtr w = newOffsetInput(src, 40);
  EXPECT_FALSE(w->Close());
  EXPECT_TRUE(src->closed());
}

// A start of 10 over a 3-byte source gives a window of size 0, not an error.
TEST(OffsetInputTest, WindowPastTheSourceIsEmpty) {
  auto src = std::make_shared<MemInput>("short", "abc");
  SeekableInputPtr w = newOffsetInput(src, 10);
  EXPECT_EQ(w->Size(), 0);
  EXPECT_EQ(ReadAtText(*w, 0, 1).second, io::ErrEOF);
}

// ---------------------------------------------------------------------------
// Names of pieces

TEST(VolumeNamesTest, NumberedPieceNames) {
  struct Case {
    std::string path;
    bool piece;
    std::string stem;
    int64_t number;
    int width;
  } cases[] = {
      {"x.001", true, "x", 1, 3},
      {"dir/x.zip.003", true, "dir/x.zip", 3, 3},
      {"x.0001", true, "x", 1, 4},
      {"x.000", true, "x", 0, 3},
      {"x.9223372036854775807", true, "x", INT64_MAX, 19},
      {"x.9223372036854775808", false, "", 0, 0},  // does not fit
      {"x.01", false, "", 0, 0},                   // two digits are never a piece
      {"x.1a3", false, "", 0, 0},
      {"x.", false, "", 0, 0},
      {"x", false, "", 0, 0},
      {"a.b/c001", false, "", 0, 0},  // the last "." is in the folder name
      {"a.b\\c.002", true, "a.b\\c", 2, 3},
  };
  for (const Case& c : cases) {
    std::optional<VolumeStem> vs = volumeStem(c.path);
    ASSERT_EQ(vs.has_value(), c.piece) << c.path;
    if (!vs) continue;
    EXPECT_EQ(vs->Stem, c.stem) << c.path;
    EXPECT_EQ(vs->Number, c.number) << c.path;
    EXPECT_EQ(vs->Width, c.width) << c.path;
  }

  EXPECT_EQ(numberedPart("x", 7, 3), "x.007");
  EXPECT_EQ(numberedPart("x", 999, 3), "x.999");
  // Width is a minimum: 1000 needs four digits and gets them.
  EXPECT_EQ(numberedPart("x", 1000, 3), "x.1000");
  EXPECT_EQ(numberedPart("x", 2, 4), "x.0002");
  // Spanned names take "z" plus at least two digits, and 100 widens to three.
  EXPECT_EQ(spannedPart("y", 1), "y.z01");
  EXPECT_EQ(spannedPart("y", 99), "y.z99");
  EXPECT_EQ(spannedPart("y", 100), "y.z100");
}

// ---------------------------------------------------------------------------
// Choosing the source of a path

// Creates each file with distinct content of `size` bytes; names ending in
// "/" become folders.
void MakeFiles(const testutil::TempDir& d, const std::vector<std::string>& names, size_t size = 10) {
  uint32_t seed = 100;
  for (const std::string& n : names) {
    if (n.ends_with('/')) {
      std::filesystem::create_directory(std::filesystem::u8path(d.Join(n.substr(0, n.size() - 1))));
      continue;
    }
    WriteFileBytes(d.Join(n), NoiseBytes(size, seed++));
  }
}

// The expected content of a joined set: the named files' bytes, in the order given.
std::string CatFiles(const testutil::TempDir& d, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += ReadFileBytes(d.Join(n));
  return out;
}

class PathInputTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
};

// Per these cases, a piece at most three numbers past the first missing one (x.006 after a missing
// x.003) makes the gap an error, while x.007 is not looked for and the set simply ends at x.002.
// Opening a later piece while piece 1 exists, even as a folder, is refused and names the first
// piece.
TEST(PathInputTableTest, NumberedAndSplitSets) {
  struct Case {
    const char* why;
    std::vector<std::string> files;
    std::string open;
    std::vector<std::string> joined;  // empty: a failure (msg) or a plain file
    std::string msg;                  // the failure's text after "archive: 볼륨 누락: "
  } cases[] = {
      {"three pieces", {"x.001", "x.002", "x.003"}, "x.001", {"x.001", "x.002", "x.003"}, ""},
      {"one piece alone is a set", {"x.001"}, "x.001", {"x.001"}, ""},
      {"four digits", {"x.0001", "x.0002"}, "x.0001", {"x.0001", "x.0002"}, ""},
      {"a missing middle piece",
       {"x.001", "x.002", "x.004"},
       "x.001",
       {},
       "조각 x.003 가 없다 (x.004 는 있다) — 빠진 조각을 같은 폴더에 둔다"},
      {"a gap of four is not noticed", {"x.001", "x.002", "x.007"}, "x.001", {"x.001", "x.002"}, ""},
      {"a gap of three is",
       {"x.001", "x.002", "x.006"},
       "x.001",
       {},
       "조각 x.003 가 없다 (x.006 는 있다) — 빠진 조각을 같은 폴더에 둔다"},
      {"a folder ends the run like a gap",
       {"x.001", "x.002/", "x.003"},
       "x.001",
       {},
       "조각 x.002 가 없다 (x.003 는 있다) — 빠진 조각을 같은 폴더에 둔다"},
      {"a later piece given", {"x.001", "x.003"}, "x.003", {}, "x.003 는 3번째 조각이다 — 첫 조각(x.001)을 연다"},
      {"piece 1 as a folder still counts",
       {"x.001/", "x.002"},
       "x.002",
       {},
       "x.002 는 2번째 조각이다 — 첫 조각(x.001)을 연다"},
      {"a later piece without the first is a plain file", {"x.003"}, "x.003", {}, ""},
      {"two digits are never a piece", {"x.01", "x.02"}, "x.01", {}, ""},
      {"split ZIP", {"y.z01", "y.z02", "y.zip"}, "y.zip", {"y.z01", "y.z02", "y.zip"}, ""},
      {"split ZIP, upper-case extension", {"y.z01", "y.ZIP"}, "y.ZIP", {"y.z01", "y.ZIP"}, ""},
      {"split ZIP with a missing piece",
       {"y.z01", "y.z03", "y.zip"},
       "y.zip",
       {},
       "조각 y.z02 가 없다 (y.z03 는 있다) — 빠진 조각을 같은 폴더에 둔다"},
      {"a piece of a split ZIP",
       {"y.z01", "y.z02", "y.zip"},
       "y.z02",
       {},
       "y.z02 는 분할 ZIP 의 조각이다 — 마지막 조각(y.zip)을 연다"},
      {"upper-case piece",
       {"y.Z01", "y.zip"},
       "y.Z01",
       {},
       "y.Z01 는 분할 ZIP 의 조각이다 — 마지막 조각(y.zip)을 연다"},
      {"a piece without its .zip is a plain file", {"y.z02"}, "y.z02", {}, ""},
      {"a .zip alone is a plain file", {"y.zip"}, "y.zip", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh folder for each case, so files from earlier cases cannot join this one's set.
    testutil::TempDir d;
    MakeFiles(d, c.files);
    const std::string path = d.Join(c.open);
    Result<SeekableInputPtr> in = openPathInput(path);
    if (!c.msg.empty()) {
      ASSERT_FALSE(in.ok());
      EXPECT_TRUE(Is(in.error(), ErrMissingVolume));
      EXPECT_EQ(in.error().Message(), "archive: 볼륨 누락: " + c.msg);
      continue;
    }
    ASSERT_TRUE(in.ok()) << in.error().Message();
    EXPECT_EQ((*in)->Name(), path);
    // For a case that opens as a plain file, the expected content is that single file.
    const std::vector<std::string> parts = c.joined.empty() ? std::vector<std::string>{c.open} : c.joined;
    const std::string want = CatFiles(d, parts);
    EXPECT_EQ((*in)->Size(), static_cast<int64_t>(want.size()));
    // Reading one byte more than the size must give exactly the whole content together with EOF,
    // which shows Size is exact.
    auto [got, err] = ReadAtText(**in, 0, want.size() + 1);
    EXPECT_EQ(err, io::ErrEOF);
    EXPECT_EQ(got, want);
    EXPECT_FALSE((*in)->Close());
  }
}

// The starts are 0, 30 and 30+12=42; a refused disk must still set the out value to 0, overwriting
// the -7.
TEST_F(PathInputTest, SplitZipKnowsWherePiecesBegin) {
  WriteFileBytes(dir.Join("y.z01"), NoiseBytes(30, 1));
  WriteFileBytes(dir.Join("y.z02"), NoiseBytes(12, 2));
  WriteFileBytes(dir.Join("y.zip"), NoiseBytes(7, 3));
  Result<SeekableInputPtr> in = openPathInput(dir.Join("y.zip"));
  ASSERT_TRUE(in.ok()) << in.error().Message();
  auto* index = dynamic_cast<VolumeIndex*>(in->get());
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->VolumeCount(), 3);
  struct Case {
    int disk;
    bool ok;
    int64_t at;
  } cases[] = {{0, true, 0}, {1, true, 30}, {2, true, 42}, {3, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    int64_t at = -7;
    EXPECT_EQ(index->VolumeStart(c.disk, at), c.ok) << c.disk;
    EXPECT_EQ(at, c.at) << c.disk;
  }
  EXPECT_NE(dynamic_cast<Peeker*>(in->get()), nullptr);

  // A numbered set is no split ZIP and offers no index.
  WriteFileBytes(dir.Join("n.001"), "abc");
  Result<SeekableInputPtr> numbered = openPathInput(dir.Join("n.001"));
  ASSERT_TRUE(numbered.ok());
  EXPECT_EQ(dynamic_cast<VolumeIndex*>(numbered->get()), nullptr);
}

TEST_F(PathInputTest, PlainPathIsTheFileItself) {
  MakeFiles(dir, {"plain.zip"}, 5);
  Result<SeekableInputPtr> in = openPathInput(dir.Join("plain.zip"));
  ASSERT_TRUE(in.ok());
  EXPECT_EQ((*in)->Size(), 5);
  EXPECT_EQ(dynamic_cast<VolumeIndex*>(in->get()), nullptr);

  // A folder named like piece 1 is refused as a directory rather than being read as a set.
  std::filesystem::create_directory(std::filesystem::u8path(dir.Join("x.001")));
  in = openPathInput(dir.Join("x.001"));
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().Message(), "archive: 디렉터리는 아카이브가 아님: " + dir.Join("x.001"));
}

// ---------------------------------------------------------------------------
// The joined stream

class JoinedTest : public ::testing::Test {
 protected:
  // Four parts j.001 to j.004 of 1000, 0, 2500 and 1 bytes, so the joined stream has 3501 bytes
  // and the empty part sits at offset 1000.
  void SetUp() override {
    sizes = {1000, 0, 2500, 1};  // an empty part in the middle
    uint32_t seed = 7;
    for (size_t i = 0; i < sizes.size(); ++i) {
      paths.push_back(dir.Join("j." + std::string(i < 9 ? "00" : "0") + std::to_string(i + 1)));
      const std::string bytes = NoiseBytes(sizes[i], seed++);
      WriteFileBytes(paths.back(), bytes);
      all += bytes;
    }
  }

  testutil::TempDir dir;
  std::vector<size_t> sizes;
  std::vector<std::string> paths;
  std::string all;
};

TEST_F(JoinedTest, ReadsMatchTheConcatenation) {
  Result<SeekableInputPtr> in = openVolumes(paths);
  ASSERT_TRUE(in.ok()) << in.error().Message();
  EXPECT_EQ((*in)->Name(), paths[0]);
  EXPECT_EQ((*in)->Size(), static_cast<int64_t>(all.size()));

  struct Case {
    int64_t off;
    size_t n;
    Error want_err;
    const char* why;
  } cases[] = {
      {990, 20, {}, "across the first boundary and the empty part, in one call"},
      {1000, 10, {}, "at the start of the part after the empty one"},
      {3499, 2, {}, "across the last boundary"},
      {0, all.size(), {}, "everything"},
      {3400, 200, io::ErrEOF, "cut at the end"},
      {3501, 1, io::ErrEOF, "at the end"},
  };
  for (const Case& c : cases) {
    auto [got, err] = ReadAtText(**in, c.off, c.n);
    EXPECT_EQ(err, c.want_err) << c.why;
    // The bytes available from off, or 0 past the end, so the expected text is cut the same way as
    // the read.
    const size_t avail = c.off < static_cast<int64_t>(all.size()) ? all.size() - static_cast<size_t>(c.off) : 0;
    EXPECT_EQ(got, all.substr(std::min<size_t>(static_cast<size_t>(c.off), all.size()), std::min(c.n, avail))) << c.why;
  }
  EXPECT_EQ(ReadAtText(**in, -1, 1).second.Message(), "archive: 음수 오프셋");

  // Sequential reads in odd sizes, and Peek, see the same stream.
  auto* peeker = dynamic_cast<Peeker*>(in->get());
  ASSERT_NE(peeker, nullptr);
  ASSERT_TRUE((*in)->Seek(995, io::Whence::kStart).ok());
  Result<std::string> seen = peeker->Peek(10);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, all.substr(995, 10));
  ASSERT_TRUE((*in)->Seek(0, io::Whence::kStart).ok());
  Result<std::string> streamed = ReadAllChunked(**in, 333);
  ASSERT_TRUE(streamed.ok());
  EXPECT_EQ(*streamed, all);
  EXPECT_EQ((*in)->Seek(-1, io::Whence::kStart).error().Message(), "archive: 음수 위치로 시크");

  // Positional reads from several threads at once.
  std::vector<std::thread> threads;
  // Each thread starts at its own offset and steps by 97; reads near the end come back short, and
  // only the bytes are compared.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int64_t off = t; off < static_cast<int64_t>(all.size()); off += 97) {
        auto [got, err] = ReadAtText(**in, off, 64);
        if (got != all.substr(static_cast<size_t>(off), 64)) ++bad;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);

  EXPECT_FALSE((*in)->Close());
  EXPECT_FALSE((*in)->Close());
  EXPECT_EQ(ReadAtText(**in, 0, 1).second, vfs::ErrFileClosed);
}

// Part sizes are fixed when the set is opened: the 5 bytes appended to part 0 must stay unread, or
// every later byte would shift.
TEST_F(JoinedTest, PartsKeepTheSizesTheyHadWhenOpened) {
  Result<SeekableInputPtr> in = openVolumes(paths);
  ASSERT_TRUE(in.ok());

  // A part that grows must not push its bytes into the next part's place.
  WriteFileBytes(paths[0], "GROWN", /*append=*/true);
  auto [got, err] = ReadAtText(**in, 0, all.size());
  EXPECT_FALSE(err);
  EXPECT_EQ(got, all);
  std::string buf(all.size() + 10, '\0');
  ASSERT_TRUE((*in)->Seek(0, io::Whence::kStart).ok());
  Result<std::string> streamed = ReadAllChunked(**in, 4096);
  ASSERT_TRUE(streamed.ok());
  EXPECT_EQ(*streamed, all);

  // A part that shrank is reported, not skipped.
  std::filesystem::resize_file(std::filesystem::u8path(paths[2]), 100);
  auto [cut, cut_err] = ReadAtText(**in, 0, all.size());
  EXPECT_EQ(cut_err, io::ErrUnexpectedEOF);
  EXPECT_EQ(cut, all.substr(0, 1100));
  EXPECT_FALSE((*in)->Close());
}

// The missing file goes in as the third path; opening the set then fails with ErrNotExist.
TEST_F(JoinedTest, FailureToOpenAPartLeavesNothingOpen) {
  std::vector<std::string> with_missing = paths;
  with_missing.insert(with_missing.begin() + 2, dir.Join("nope.003"));
  Result<SeekableInputPtr> in = joinVolumes(with_missing, "name");
  ASSERT_FALSE(in.ok());
  EXPECT_TRUE(Is(in.error(), ErrNotExist));
}

// ---------------------------------------------------------------------------
// Detection's views of a source

TEST(PeekTest, SeekableAndSequentialSources) {
  // 70000 bytes, more than the stream's head reaches according to the cases below; MemInput is
  // seekable, SeqInput is sequential and BlindInput has no Peeker.
  std::string data = NoiseBytes(70000, 9);
  MemInput mem("m", data);
  testing::SeqInput seq("s", data);
  testing::BlindInput blind("b", data);

  struct Case {
    const char* why;
    Input* in;
    // peekAt at 69990 asks for 20 bytes but only 10 remain, and they come back without an error;
    // an offset past the end gives an empty string.
    int64_t off;  // -2: peek, -3: peekTail
    size_t n;
    std::string want;
    std::string err;  // text of the failure, or "EOF"
  } cases[] = {
      {"peek", &mem, -2, 5, data.substr(0, 5), ""},
      {"peek of a stream", &seq, -2, 5, data.substr(0, 5), ""},
      {"peek without a Peeker", &blind, -2, 5, "", "archive: 이 소스는 미리 읽기를 지원하지 않음"},
      {"peekAt far in", &mem, 69990, 20, data.substr(69990), ""},
      {"peekAt past the end", &mem, 80000, 4, "", ""},
      {"peekAt in a stream's head", &seq, 32769, 5, data.substr(32769, 5), ""},
      {"peekAt beyond a stream's head", &seq, 65534, 5, "", "archive: 순차 소스에서는 이 오프셋을 읽을 수 없음"},
      {"peekTail", &mem, -3, 10, data.substr(69990), ""},
      {"peekTail of a larger count", &mem, -3, 100000, data, ""},
      {"peekTail of a stream", &seq, -3, 10, "", "archive: 이 포맷은 시크 가능한 소스가 필요함"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = c.off == -2   ? peek(*c.in, c.n)
                              : c.off == -3 ? peekTail(*c.in, c.n)
                                            : peekAt(*c.in, c.off, c.n);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.why;
      EXPECT_EQ(got.error().Message(), c.err) << c.why;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.why << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.why;
  }

  // A short stream: what lies before the offset is not enough.
  testing::SeqInput tiny("t", "abc");
  Result<std::string> after = peekAt(tiny, 3, 2);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, "");
  after = peekAt(tiny, 5, 2);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), io::ErrEOF);
  // None of it moved the stream.
  std::string buf(3, '\0');
  EXPECT_EQ(tiny.Read(Span(buf)).n, 3u);
  EXPECT_EQ(buf, "abc");
}

}  // namespace
}  // namespace qv::archive
