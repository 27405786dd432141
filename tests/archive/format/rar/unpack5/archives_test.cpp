// The decoder over real archives: the team's RAR 5 set checked against its
// manifest, libarchive's RAR 5 samples against their stored CRC-32 (and
// bsdtar where none is stored), and libarchive's damaged samples, which must
// end in an error or in data that passes its checksum.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "archive/errors.h"
#include "archive/format/rar/unpack5/unpack5.h"
#include "archive/format/rar/unpack5/unpack5_test_util.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::rar::unpack5::testing {
namespace {

// Every decoder in this file gets this as the last argument of Decoder::New: 256 << 20 is
// 268,435,456 bytes, or 256 MiB.
constexpr uint64_t kCap = 256ull << 20;

// Keeps what it is given up to a limit and counts the rest, so damaged
// samples that declare huge sizes cannot fill the memory.
class CappedWriter final : public io::Writer {
 public:
  explicit CappedWriter(size_t keep) : keep_(keep) {}
  io::IoResult Write(std::span<const std::byte> p) override {
    // The room left is keep_ minus what is already kept, and the inner min stops that subtraction
    // from wrapping. With keep 10, 8 bytes kept and a 5-byte write, take is min(5, 2) = 2.
    const size_t take = std::min(p.size(), keep_ - std::min(keep_, data.size()));
    data.append(reinterpret_cast<const char*>(p.data()), take);
    total += p.size();
    // The whole chunk is reported as written even when only part is kept. The decoder therefore
    // runs to its natural end, and total still counts every byte it produced.
    return {p.size(), {}};
  }
  std::string data;
  uint64_t total = 0;

 private:
  size_t keep_;
};

struct Outcome {
  std::string name;
  std::string data;
  Error err;
  bool checked = false;  // compressed and decoded (not stored, not a folder)
  // This points into the Walk's members, so an Outcome is only usable while that Walk lives.
  const Member* member = nullptr;
};

// Decodes every compressed file member in archive order with one decoder,
// the way a sequential pass over a solid archive does.
// `lenient` decodes members with an unknown algorithm version as version 0, so
// damaged samples still exercise the decoder.
std::vector<Outcome> DecodeAll(const Walk& w, size_t keep = SIZE_MAX, bool lenient = false) {
  std::vector<Outcome> out;
  // This is the sum over every member, folders included, and it is computed once. It is passed to
  // Decoder::New as the expected total output.
  uint64_t total = 0;
  for (const Member& m : w.members) total += m.size;
  // One decoder serves all members so that solid state carries from one member to the next. It is
  // created at the first compressed member, using that member's dictionary size.
  std::unique_ptr<Decoder> dec;
  for (const Member& m : w.members) {
    Outcome o{m.name, {}, {}, false, &m};
    if (m.dir) {
      out.push_back(std::move(o));
      continue;
    }
    // In lenient mode the low six bits of comp_info, which carry the algorithm version, are
    // cleared to force version 0.
    Result<CompressionInfo> ci = ParseCompressionInfo(lenient ? m.comp_info & ~uint64_t{0x3F} : m.comp_info);
    if (!ci) {
      o.err = ci.error();
      out.push_back(std::move(o));
      continue;
    }
    // Method 0 is stored: the packed bytes are the content. checked stays false, so stored members
    // are not counted as decoded.
    if (ci->method == 0) {
      o.data = m.packed;
      out.push_back(std::move(o));
      continue;
    }
    if (!dec) {
      Result<std::unique_ptr<Decoder>> d = Decoder::New(ci->dictionary, total, kCap);
      // When creation fails, only this member records the error; the next compressed member tries
      // Decoder::New again with its own dictionary.
      if (!d) {
        o.err = d.error();
        out.push_back(std::move(o));
        continue;
      }
      dec = std::move(d.value());
    }
    io::BytesReader packed(m.packed);
    CappedWriter sink(keep);
    o.err = dec->Decode(Context::Background(), packed, m.size, sink, ci->solid, ci->algorithm, ci->dictionary);
    // Only a successful decode is held to exactly m.size bytes, because a failing one may stop at
    // any point.
    if (!o.err) {
      EXPECT_EQ(sink.total, m.size) << m.name << ": a good decode writes exactly the size";
    }
    // data holds at most `keep` bytes of the output, while sink.total counts all of it.
    o.data = std::move(sink.data);
    o.checked = true;
    out.push_back(std::move(o));
  }
  return out;
}

std::filesystem::path RarData() {
  std::optional<std::filesystem::path> dir = testutil::TestDataDir("rar");
  EXPECT_TRUE(dir.has_value()) << "the team's RAR test archives are missing";
  // When the directory is missing, the EXPECT above fails and an empty path is returned, so later
  // reads fail instead of crashing here.
  return dir.value_or("");
}

// member path -> SHA-256 of the content, from the manifest rows of one file.
std::map<std::string, std::string> ManifestSha(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream rows(ReadFileBytes(RarData() / "MANIFEST.tsv"));
  std::string row;
  while (std::getline(rows, row)) {
    std::vector<std::string> cols;
    std::istringstream fields(row);
    std::string col;
    while (std::getline(fields, col, '\t')) cols.push_back(col);
    if (cols.size() >= 8 && cols[0] == file) out[cols[4]] = cols[7];
  }
  return out;
}

TEST(Rar5Archives, TeamSetMatchesManifest) {
  struct Case {
    std::vector<std::string> volumes;
    // This is compared with the count of outcomes marked checked, so stored members and folders do
    // not add to it.
    size_t compressed;  // members the decoder must handle
  };
  const std::vector<Case> cases = {
      {{"v5_normal.rar"}, 3},
      {{"v5_solid.rar"}, 3},
      {{"v5_solidvol.part01.rar", "v5_solidvol.part02.rar", "v5_solidvol.part03.rar", "v5_solidvol.part04.rar",
        "v5_solidvol.part05.rar", "v5_solidvol.part06.rar"},
       3},
      {{"v5_filter_e8e9.rar"}, 1},
      {{"v5_filter_delta.rar"}, 1},
      {{"v5_blake.rar"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumes[0]);
    std::vector<std::string> bytes;
    for (const std::string& v : c.volumes) bytes.push_back(ReadFileBytes(RarData() / v));
    // The volumes' bytes go in part order, so members that span parts are joined in sequence.
    const Walk w = WalkRar5(bytes);
    ASSERT_EQ(w.error, "");
    const std::map<std::string, std::string> sha = ManifestSha(c.volumes[0]);
    size_t decoded = 0;
    // Every file member, stored or compressed, must match the manifest's SHA-256, and the CRC is
    // checked as well when one is stored.
    for (const Outcome& o : DecodeAll(w)) {
      if (o.member->dir) continue;
      SCOPED_TRACE(o.name);
      ASSERT_FALSE(o.err) << o.err.Message();
      if (o.member->has_crc) {
        EXPECT_EQ(Crc32(o.data), o.member->crc);
      }
      ASSERT_TRUE(sha.count(o.name));
      EXPECT_EQ(Sha256Hex(o.data), sha.at(o.name));
      decoded += o.checked ? 1 : 0;
    }
    EXPECT_EQ(decoded, c.compressed);
  }
}

std::filesystem::path LibarchiveTests() {
  std::optional<std::filesystem::path> dir = testutil::SampleDir("libarchive");
  EXPECT_TRUE(dir.has_value()) << "libarchive's samples were not fetched";
  return dir.value_or("") / "libarchive" / "test";
}

std::string Sample(const std::string& name) {
  // The samples ship uuencoded: Sample("arm.rar") reads test_read_format_rar5_arm.rar.uu and
  // decodes it.
  return UuDecode(ReadFileBytes(LibarchiveTests() / ("test_read_format_rar5_" + name + ".uu")));
}

std::vector<std::string> SampleSet(const std::string& stem, int parts) {
  std::vector<std::string> out;
  for (int i = 1; i <= parts; ++i) {
    char name[64];
    // For example, SampleSet("multiarchive", 8) yields multiarchive.part01.rar through
    // multiarchive.part08.rar, in order.
    std::snprintf(name, sizeof name, "%s.part%02d.rar", stem.c_str(), i);
    out.push_back(Sample(name));
  }
  return out;
}

TEST(Rar5Archives, LibarchiveSamplesMatchTheirChecksums) {
  struct Case {
    std::string label;
    std::vector<std::string> volumes;
  };
  const std::vector<Case> cases = {
      {"stored", {Sample("stored.rar")}},
      {"compressed", {Sample("compressed.rar")}},
      {"multiple files", {Sample("multiple_files.rar")}},
      {"multiple files solid", {Sample("multiple_files_solid.rar")}},
      {"many stored files", {Sample("stored_manyfiles.rar")}},
      {"solid", {Sample("solid.rar")}},
      {"8-part set", SampleSet("multiarchive", 8)},
      {"4-part solid set", SampleSet("multiarchive_solid", 4)},
      {"arm filter", {Sample("arm.rar")}},
      {"blake2", {Sample("blake2.rar")}},
      {"sfx", {Sample("sfx.exe")}},
      {"symlink", {Sample("symlink.rar")}},
      {"hardlink", {Sample("hardlink.rar")}},
      {"attributes", {Sample("fileattr.rar")}},
      {"win32", {Sample("win32.rar")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Walk w = WalkRar5(c.volumes);
    ASSERT_EQ(w.error, "");
    ASSERT_FALSE(w.members.empty());
    for (const Outcome& o : DecodeAll(w)) {
      SCOPED_TRACE(o.name);
      ASSERT_FALSE(o.err) << o.err.Message();
      // A member without a stored CRC is only required to decode without error.
      if (o.member->has_crc) {
        EXPECT_EQ(Crc32(o.data), o.member->crc);
      }
    }
  }
}

// A sample whose members carry only BLAKE2sp: bsdtar's extraction is the oracle.
TEST(Rar5Archives, BlakeSampleMatchesBsdtar) {
  const std::optional<std::string> bsdtar = testutil::FindTool("bsdtar");
  if (!bsdtar) GTEST_SKIP() << "bsdtar is not installed";
  const std::string archive = Sample("blake2.rar");
  testutil::TempDir tmp;
  const std::filesystem::path file = tmp.path() / "blake2.rar";
  // bsdtar reads from a path, so the decoded archive is written out first. The temporary stream is
  // destroyed, which flushes and closes it, at the end of this statement, before bsdtar runs.
  std::ofstream(file, std::ios::binary) << archive;
  const Walk w = WalkRar5({archive});
  ASSERT_EQ(w.error, "");
  size_t compared = 0;
  for (const Outcome& o : DecodeAll(w)) {
    if (o.member->dir) continue;
    const testutil::RunResult r =
        testutil::Shell("'" + *bsdtar + "' -xOf '" + file.string() + "' '" + o.name + "' 2>/dev/null");
    EXPECT_FALSE(o.err) << o.err.Message();
    EXPECT_EQ(o.data.size(), r.out.size()) << o.name;
    EXPECT_TRUE(o.data == r.out) << o.name;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// Damaged samples: an error or checksummed data, quickly, and never a crash
// (the sanitizer builds watch the memory side).
TEST(Rar5Archives, DamagedSamplesFailCleanly) {
  const std::vector<std::vector<std::string>> cases = {
      {Sample("different_window_size.rar")},
      {Sample("different_solid_window_size.rar")},
      {Sample("different_winsize_on_merge.rar")},
      {Sample("arm_filter_on_window_boundary.rar")},
      {Sample("bad_window_sz_in_mltarc_file.rar")},
      {Sample("window_buf_and_size_desync.rar")},
      {Sample("block_size_is_too_small.rar")},
      {Sample("decode_number_out_of_bounds_read.rar")},
      {Sample("distance_overflow.rar")},
      {Sample("invalid_dict_reference.rar")},
      {Sample("leftshift1.rar")},
      {Sample("leftshift2.rar")},
      {Sample("readtables_overflow.rar")},
      {Sample("truncated_huff.rar")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // An empty sample fails here instead of silently walking nothing.
    ASSERT_FALSE(cases[i][0].empty());
    const auto t0 = std::chrono::steady_clock::now();
    const Walk w = WalkRar5(cases[i], true);
    // The output kept per member is capped at 64 MiB, and the lenient decode forces version 0. An
    // error is an acceptable outcome; only members that decoded cleanly are held to their CRC.
    for (const Outcome& o : DecodeAll(w, 64u << 20, true)) {
      if (!o.checked || o.err) continue;
      if (o.member->has_crc) {
        EXPECT_EQ(Crc32(o.data), o.member->crc) << o.name << " decoded without error";
      }
    }
    // The ten-second bound covers both the walk and every member's decode.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace qv::archive::rar::unpack5::testing
