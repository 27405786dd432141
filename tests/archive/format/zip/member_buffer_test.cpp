// The ZIP writer's member buffers: the memory limit to the byte, spill files
// and their deletion, dropped stored contents, sticky errors, and the set of
// live spill files.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/format/zip/member_buffer.h"
#include "support/temp_dir.h"

namespace qv::archive::zip::testing {
namespace {

namespace fs = std::filesystem;

// The in-memory limit shared by the tests in the first group; the size cases sit exactly on it or
// past it.
constexpr int64_t kLimit = 262144;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Fills the string with varying bytes rather than one repeated value, so the comparison of
  // CopyTo's output with the input checks the actual contents.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 7);
  return s;
}

size_t FilesIn(const testutil::TempDir& dir) {
  size_t n = 0;
  // Counts every entry in the temporary directory, which is how the tests see spill files on disk
  // apart from what SpillSet reports.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++n;
  return n;
}

// Writes data in pieces of `piece` bytes.
Error Fill(SpillBuffer& b, const std::string& data, size_t piece = 65536) {
  for (size_t at = 0; at < data.size(); at += piece) {
    const std::string_view part = std::string_view(data).substr(at, piece);
    const io::IoResult r = b.Write(io::AsBytes(part));
    // Returns the first write error at once, so a failing buffer is never written to again from
    // here.
    if (r.err) return r.err;
    EXPECT_EQ(r.n, part.size());
  }
  return {};
}

TEST(ZipMemberBuffer, KeepsUpToTheLimitThenSpills) {
  struct Case {
    const char* why;
    size_t size;
    bool spilled;
  };
  const Case cases[] = {
      {"empty", 0, false},
      {"exactly the limit", kLimit, false},
      {"one byte more", kLimit + 1, true},
      {"several times the limit", 3 * kLimit + 5, true},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    SpillSet live;
    const std::string data = Pattern(c.size);
    {
      SpillBuffer b(kLimit, dir.path().string(), live, false);
      // Pieces of 65537 bytes do not divide the limit, so a write crosses it partway: for kLimit +
      // 1 bytes the fourth piece runs from 196611 to 262145.
      ASSERT_FALSE(Fill(b, data, 65537)) << c.why;
      EXPECT_EQ(b.Len(), static_cast<int64_t>(c.size)) << c.why;
      EXPECT_EQ(b.Spilled(), c.spilled) << c.why;
      // A buffer holds at most one spill file, even at three times the limit.
      EXPECT_EQ(FilesIn(dir), c.spilled ? 1u : 0u) << c.why;
      EXPECT_EQ(live.Live(), c.spilled ? 1u : 0u) << c.why;
      io::StringWriter out;
      ASSERT_FALSE(b.CopyTo(out)) << c.why;
      EXPECT_EQ(out.str(), data) << c.why;
      b.Discard();
      EXPECT_EQ(FilesIn(dir), 0u) << c.why;
      EXPECT_EQ(live.Live(), 0u) << c.why;
      b.Discard();  // a second call does nothing
    }
    // The buffer has gone out of scope here, and the directory is still empty.
    EXPECT_EQ(FilesIn(dir), 0u) << c.why;
  }
}

TEST(ZipMemberBuffer, StoredContentsPastTheLimitAreDropped) {
  testutil::TempDir dir;
  SpillSet live;
  SpillBuffer b(kLimit, dir.path().string(), live, true);
  ASSERT_FALSE(Fill(b, Pattern(kLimit * 2 + 3)));
  EXPECT_TRUE(b.Dropped());
  EXPECT_FALSE(b.Spilled());
  EXPECT_EQ(b.Len(), kLimit * 2 + 3);
  EXPECT_EQ(FilesIn(dir), 0u);
  io::StringWriter out;
  const Error err = b.CopyTo(out);
  // Contents past the limit were neither kept nor spilled, so CopyTo refuses and writes nothing,
  // while Len still counts all the bytes.
  EXPECT_TRUE(Is(err, ErrInvalidArgument)) << err.Message();
  EXPECT_EQ(out.str(), "");
}

TEST(ZipMemberBuffer, SpillFailureIsSticky) {
  testutil::TempDir dir;
  SpillSet live;
  // The folder does not exist, so creating a spill file there fails.
  SpillBuffer b(16, dir.Join("missing/folder"), live, false);
  ASSERT_FALSE(b.Write(io::AsBytes("0123456789")).err);
  // The second write brings the total to 20, over the limit of 16, forcing a spill that fails;
  // none of these bytes count, so Len stays 10.
  const io::IoResult r = b.Write(io::AsBytes("0123456789"));
  EXPECT_EQ(r.n, 0u);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(b.Err(), r.err);
  EXPECT_EQ(b.Write(io::AsBytes("x")).err, r.err);
  io::StringWriter out;
  EXPECT_EQ(b.CopyTo(out), r.err);
  EXPECT_EQ(b.Len(), 10);
}

TEST(ZipMemberBuffer, CleanupDeletesWhatIsLeft) {
  testutil::TempDir dir;
  SpillSet live;
  SpillBuffer a(4, dir.path().string(), live, false);
  SpillBuffer b(4, dir.path().string(), live, false);
  // Fourteen bytes against a limit of 4 spill on the first write.
  ASSERT_FALSE(a.Write(io::AsBytes("more than four")).err);
  ASSERT_FALSE(b.Write(io::AsBytes("also more than four")).err);
  EXPECT_EQ(FilesIn(dir), 2u);
  live.Cleanup();
  EXPECT_EQ(FilesIn(dir), 0u);
  EXPECT_EQ(live.Live(), 0u);
  // A closed spill file fails the buffer that still holds it, never silently.
  io::StringWriter out;
  EXPECT_TRUE(a.CopyTo(out));
  EXPECT_TRUE(b.Write(io::AsBytes("x")).err);
}

}  // namespace
}  // namespace qv::archive::zip::testing
