// libarchive's RAR 2.9 samples through the reader: every member passes its
// stored CRC-32 (the reader checks it at the member's end), single non-solid
// volumes match bsdtar's extraction byte for byte, and the damaged samples
// end in an error or checksum-clean data, quickly.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>

#include "archive/format/rar/libarchive_samples.h"

namespace qv::archive::rar::testing {
namespace {

bool IsRar4Sample(const std::string& name) {
  return name.rfind("test_read_format_rar_", 0) == 0 || name == "test_read_format_rar.rar";
}

bool IsEncrypted(const std::string& name) { return name.find("encryption") != std::string::npos; }

// Reads a member to its end without keeping it (some samples unpack to
// hundreds of MiB): its size, or the error that ended it.
Result<uint64_t> Drain(Reader& r, const Entry& e) {
  Result<io::ReadCloserPtr> rc = r.Open(Context::Background(), e);
  if (!rc) return rc.error();
  io::DiscardWriter sink;
  const io::CopyResult c = io::Copy(sink, *rc.value());
  (void)rc.value()->Close();
  if (c.err) return c.err;
  return static_cast<uint64_t>(c.n);
}

TEST(RarLegacyLibarchive, EveryMemberPassesItsChecksum) {
  Samples& s = Samples::Get();
  int members = 0;
  std::set<std::string> seen;
  for (const std::string& name : s.names()) {
    if (!IsRar4Sample(name) || IsFuzzSample(name) || IsEncrypted(name)) continue;
    // A volume set is read from its first part.
    if (name.find("multivolume.part") != std::string::npos && name.find("part0001") == std::string::npos) continue;
    if (name.ends_with(".exe")) continue;
    SCOPED_TRACE(name);
    seen.insert(name);
    Result<ReaderPtr> r = OpenFile(s.Path(name));
    ASSERT_TRUE(r) << r.error().Message();
    for (const Entry& e : ListOf(*r.value())) {
      if (e.IsDir) continue;
      Result<uint64_t> n = Drain(*r.value(), e);
      if (!n) {
        ADD_FAILURE() << e.Path << ": " << n.error().Message();
        continue;
      }
      EXPECT_EQ(n.value(), static_cast<uint64_t>(e.Size)) << e.Path;
      ++members;
    }
  }
  for (const char* must : {"test_read_format_rar.rar", "test_read_format_rar_compress_normal.rar",
                           "test_read_format_rar_compress_best.rar", "test_read_format_rar_binary_data.rar",
                           "test_read_format_rar_multi_lzss_blocks.rar", "test_read_format_rar_ppmd_lzss_conversion.rar",
                           "test_read_format_rar_filter.rar", "test_read_format_rar_noeof.rar",
                           "test_read_format_rar_subblock.rar", "test_read_format_rar_windows.rar",
                           "test_read_format_rar_unicode.rar", "test_read_format_rar_multivolume.part0001.rar"}) {
    EXPECT_TRUE(seen.count(must)) << must;
  }
  EXPECT_GT(members, 20);
}

// The LZ-block and PPMd/LZ samples are left out: bsdtar itself reports a CRC
// error on them (the test above checks ours).
TEST(RarLegacyLibarchive, SingleVolumesMatchBsdtar) {
#ifdef _WIN32
  GTEST_SKIP() << "bsdtar is the native build's oracle";
#endif
  const std::optional<std::string> bsdtar = testutil::FindTool("bsdtar");
  ASSERT_TRUE(bsdtar) << "bsdtar is not installed";
  Samples& s = Samples::Get();
  int compared = 0;
  for (const char* name : {"test_read_format_rar.rar", "test_read_format_rar_compress_normal.rar",
                           "test_read_format_rar_compress_best.rar", "test_read_format_rar_binary_data.rar",
                           "test_read_format_rar_filter.rar"}) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenFile(s.Path(name));
    ASSERT_TRUE(r) << r.error().Message();
    for (const Entry& e : ListOf(*r.value())) {
      if (e.IsDir || e.Size <= 0 || !e.LinkTarget.empty()) continue;
      Result<std::string> data = ReadMember(*r.value(), e);
      ASSERT_TRUE(data) << e.Path << ": " << data.error().Message();
      // Only the contents are compared: bsdtar's exit code and any bytes it
      // writes past the member are not.
      const testutil::RunResult out =
          testutil::Shell("'" + *bsdtar + "' -xOf '" + s.Path(name) + "' '" + e.Path + "' 2>/dev/null");
      ASSERT_GE(out.out.size(), data.value().size()) << e.Path;
      EXPECT_TRUE(out.out.compare(0, data.value().size(), data.value()) == 0) << e.Path;
      ++compared;
    }
  }
  EXPECT_GT(compared, 4);
}

void ReadDamagedSamples() {
  Samples& s = Samples::Get();
  for (const char* name : {"test_read_format_rar_invalid1.rar", "test_read_format_rar_ppmd_use_after_free.rar",
                           "test_read_format_rar_ppmd_use_after_free2.rar"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    Result<ReaderPtr> r = OpenFile(s.Path(name));
    if (r) {
      for (const Entry& e : ListOf(*r.value())) {
        // Data that comes out has passed its checksum.
        Result<uint64_t> n = Drain(*r.value(), e);
        if (n) {
          EXPECT_EQ(n.value(), static_cast<uint64_t>(e.Size)) << e.Path;
        }
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST(RarLegacyLibarchive, DamagedSamplesFailCleanlyAndQuickly) {
  (void)Samples::Get();
  ReadDamagedSamples();
#ifndef _WIN32
  // Again in a child of its own, whose peak memory is its own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ReadDamagedSamples();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  EXPECT_LT(ru.ru_maxrss, 400L * 1024) << "peak RSS in KiB";
#endif
}

}  // namespace
}  // namespace qv::archive::rar::testing
