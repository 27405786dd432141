// Cross-checks with the usual command-line tools: they accept what the
// writers make, and the readers accept what the tools make. Each test skips
// when its tool is missing (always under Wine).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "archive/input.h"
#include "base/time.h"
#include "archive/errors.h"
#include "support/codec_test_util.h"
#include "support/temp_dir.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

// Fixture for the interop tests: SetUp writes data_ and data2_ into files in a fresh temporary
// directory, and every test reaches them through In and In2 or makes new paths with Path.
class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    // data_ is 600 KiB of sample data followed by 100 KiB of noise, 716800 bytes in all, so a
    // writer meets both compressible and incompressible input in one stream.
    WriteFile(In(), data_);
    WriteFile(In2(), data2_);
  }
  std::string In() const { return dir_.Join("input.bin"); }
  std::string In2() const { return dir_.Join("second.bin"); }
  std::string Path(const std::string& name) const { return dir_.Join(name); }

  // Replaces {in}, {in2} and {out} in a shell command and runs it.
  RunResult Sh(std::string cmd, const std::string& out) const {
    // Each value is passed through Q before it is substituted. No key is a substring of another,
    // so the order of the pairs does not change the result.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in2}", Q(In2())}, {"{in}", Q(In())},
                                     {"{out}", Q(out)}}) {
      // Replaces every occurrence, not just the first, because the concatenating commands name
      // {out} twice.
      for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
    }
    return Shell(cmd);
  }

  // What a tool made, read back through our reader.
  struct Read {
    Error open_err;
    Drained drained;
    std::string name;
    Time mtime;
  };
  // Serves the bytes in pieces of 50000 so that the reader must cope with input split across
  // reads. If the reader cannot be made, only open_err is set and the other fields stay empty.
  Read ReadBack(const std::string& id, const std::string& bytes, const Params& p = {}) const {
    Read out;
    PieceReader src(bytes, 50000);
    Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, p);
    if (!r) {
      out.open_err = r.error();
      return out;
    }
    // A name and mtime are taken only from readers that expose StreamMeta; any other reader leaves
    // them empty or at their defaults.
    if (const auto* meta = dynamic_cast<const StreamMeta*>(r->get())) {
      out.name = meta->StreamName();
      out.mtime = meta->StreamModTime();
    }
    // The drain error is stored, not asserted, so that callers can expect a failure, as
    // DamagedCopyIsRefused does.
    out.drained = Drain(**r, 65536);
    // Close must report no error even after a drain that failed.
    EXPECT_FALSE((*r)->Close());
    return out;
  }

  const std::string data_ = SampleData(600 * 1024) + NoiseData(100 * 1024);
  const std::string data2_ = SampleData(50 * 1024, 2);
  testutil::TempDir dir_;
};

// For each level, the gzip tool must test, list and decompress our output, and must restore the
// stored name and time with -N.
TEST_F(Interop, GzipAcceptsOurGzip) {
  QV_REQUIRE_TOOL(gz, "gzip");
  const std::string folder = Path("restore");
  std::filesystem::create_directories(folder);
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const Params p = Params()
                         .Set("level", level)
                         .Set("stream_name", std::string("caf\xC3\xA9.txt"))
                         .Set("stream_modtime", Time::FromUnix(1700000000));
    const std::string out = Path("ours.gz");
    WriteFile(out, Compress("gzip", data_, p, 30000).value());
    EXPECT_EQ(Shell(gz + " -t " + Q(out)).exit, 0);
    const RunResult list = Shell(gz + " -lv " + Q(out));
    ASSERT_EQ(list.exit, 0) << list.out;
    char crc[16];
    // gzip -lv prints the CRC as eight lowercase hex digits, so it is zero-padded to match, e.g.
    // 0x1a2b becomes 00001a2b.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32Of(data_)));
    EXPECT_NE(list.out.find(crc), std::string::npos) << list.out;
    // The uncompressed size must appear in decimal, 716800 for data_.
    EXPECT_NE(list.out.find(std::to_string(data_.size())), std::string::npos) << list.out;
    EXPECT_EQ(Shell(gz + " -dc " + Q(out) + " > " + Q(Path("plain"))).exit, 0);
    EXPECT_TRUE(ReadFile(Path("plain")) == data_);
    // -N restores the stored name (ISO 8859-1 bytes) and time.
    const RunResult named = Shell("cd " + Q(folder) + " && cp " + Q(out) + " x.gz && " + gz + " -dNf x.gz");
    // The UTF-8 name set above is expected back with its two bytes for the accented letter stored
    // as the single byte \xE9.
    const std::string restored = folder + "/caf\xE9.txt";
    ASSERT_TRUE(std::filesystem::exists(restored)) << named.out;
    // stat -c %Y prints the modification time in Unix seconds, which must equal the stream_modtime
    // set in the params.
    EXPECT_EQ(Shell("stat -c %Y " + Q(restored)).out, "1700000000\n");
    // Removed so that the next level's exists check cannot pass on this level's file.
    std::filesystem::remove(restored);
  }
}

TEST_F(Interop, ZstdAcceptsOurZstd) {
  QV_REQUIRE_TOOL(zs, "zstd");
  // Pairs each level with the window size text that zstd -lv must show: 4 MiB for level 1 and 8
  // MiB for the others.
  struct Case {
    int level;
    const char* window;
  } const cases[] = {{1, "(4194304 B)"}, {3, "(8388608 B)"}, {6, "(8388608 B)"}, {9, "(8388608 B)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string out = Path("ours.zst");
    WriteFile(out, Compress("zstd", data_, Params().Set("level", c.level).Set("threads", 3), 40000).value());
    EXPECT_EQ(Shell(zs + " -q -t " + Q(out)).exit, 0);
    const RunResult list = Shell(zs + " -lv " + Q(out));
    ASSERT_EQ(list.exit, 0) << list.out;
    // Our zstd output must carry the XXH64 content checksum, or the listing would not show this
    // check.
    EXPECT_NE(list.out.find("Check: XXH64"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(c.window), std::string::npos) << list.out;
    EXPECT_EQ(Shell(zs + " -q -dc " + Q(out) + " > " + Q(Path("plain"))).exit, 0);
    EXPECT_TRUE(ReadFile(Path("plain")) == data_);
  }
}

// One tool-made input: the tool's command, the codec id that reads it back, and what the decoded
// result must be.
struct ToolCase {
  const char* why;
  const char* tool;  // must be on PATH
  const char* id;
  const char* command;  // {in}, {in2}, {out}
  bool two_inputs;      // the output holds input then second input
  const char* name;     // gzip header name expected ("" none)
  // Cases whose format has no checksum set this to false, which makes DamagedCopyIsRefused cut the
  // copy instead of changing a byte.
  bool checked = true;  // the data carries a checksum
};

// Makes gtest print a case as its why text instead of its raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.why; }

class ToolOutput : public Interop, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolOutput, ReadsBack) {
  const ToolCase& c = GetParam();
  QV_REQUIRE_TOOL(tool, c.tool);
  const std::string out = Path("made");
  const RunResult made = Sh(c.command, out);
  ASSERT_EQ(made.exit, 0) << c.command << ": " << made.out;
  const Read got = ReadBack(c.id, ReadFile(out));
  ASSERT_FALSE(got.open_err) << got.open_err.Message();
  ASSERT_FALSE(got.drained.err) << got.drained.err.Message();
  // With two_inputs the decoded stream must be data_ directly followed by data2_, so the reader
  // has to carry on across member, frame or stream boundaries.
  EXPECT_TRUE(got.drained.data == (c.two_inputs ? data_ + data2_ : data_)) << "decoded data differ";
  // Only gzip cases compare the stored name; for every other id the name is not checked.
  if (std::string(c.id) == "gzip") {
    EXPECT_EQ(got.name, c.name);
  }
}

TEST_P(ToolOutput, DamagedCopyIsRefused) {
  const ToolCase& c = GetParam();
  QV_REQUIRE_TOOL(tool, c.tool);
  const std::string out = Path("made");
  ASSERT_EQ(Sh(c.command, out).exit, 0);
  std::string bytes = ReadFile(out);
  // Without a checksum a changed byte may decode to other data unnoticed,
  // so a cut copy stands for the damage there.
  if (!c.checked) {
    // A copy of 1000 bytes, for example, is cut to 500 bytes.
    bytes.resize(bytes.size() / 2);
  } else {
    // Flips bits in the byte at the middle, byte 500 of a 1000-byte copy, which the format's
    // checksum must catch.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x21);
  }
  const Read got = ReadBack(c.id, bytes);
  // The damage may be found when the reader is made or while draining; either place counts.
  const Error err = got.open_err ? got.open_err : got.drained.err;
  ASSERT_TRUE(err) << "a damaged copy decoded without an error";
  EXPECT_TRUE(Is(err, archive::ErrCorrupt) || Is(err, io::ErrUnexpectedEOF)) << err.Message();
}

// The 7-Zip command changes into the input's directory so that the archive stores the bare name
// input.bin. The xz padding case puts 8 and then 4 zero bytes between and after the streams, both
// multiples of 4.
const ToolCase kToolCases[] = {
    {"gzip", "gzip", "gzip", "gzip -c {in} > {out}", false, "input.bin"},
    {"gzip -9 -n, no name or time", "gzip", "gzip", "gzip -9 -n -c {in} > {out}", false, ""},
    {"gzip of stdin", "gzip", "gzip", "gzip -1 < {in} > {out}", false, ""},
    {"gzip members concatenated", "gzip", "gzip", "gzip -c {in} > {out} && gzip -c {in2} >> {out}", true,
     "input.bin"},
    {"pigz with 4 threads", "pigz", "gzip", "pigz -p 4 -c {in} > {out}", false, "input.bin"},
    {"pigz independent blocks", "pigz", "gzip", "pigz -p 4 -i -c {in} > {out}", false, "input.bin"},
    {"7-Zip gzip", "7zz", "gzip", "cd $(dirname {in}) && 7zz a -tgzip -so x.gz input.bin > {out}", false,
     "input.bin"},
    {"zstd", "zstd", "zstd", "zstd -q -c {in} > {out}", false, ""},
    {"zstd -T0", "zstd", "zstd", "zstd -q -T0 -6 -c {in} > {out}", false, ""},
    {"zstd --no-check", "zstd", "zstd", "zstd -q --no-check -c {in} > {out}", false, "", false},
    {"zstd --long=29 from a pipe", "zstd", "zstd", "cat {in} | zstd -q --long=29 -c > {out}", false, ""},
    {"zstd frames concatenated", "zstd", "zstd", "zstd -q -c {in} > {out} && zstd -q -19 -c {in2} >> {out}", true,
     ""},
    {"brotli", "brotli", "brotli", "brotli -c {in} > {out}", false, "", false},
    {"bzip2", "bzip2", "bzip2", "bzip2 -c {in} > {out}", false, ""},
    {"bzip2 streams concatenated", "bzip2", "bzip2", "bzip2 -c {in} > {out} && bzip2 -1 -c {in2} >> {out}", true,
     ""},
    {"lz4 frame", "lz4", "lz4", "lz4 -q -c {in} > {out}", false, ""},
    {"lz4 frame, linked blocks, block checksums", "lz4", "lz4", "lz4 -q -BD -BX -9 -c {in} > {out}", false, ""},
    {"lz4 frames concatenated", "lz4", "lz4", "lz4 -q -c {in} > {out} && lz4 -q -c {in2} >> {out}", true, ""},
    {"lz4 legacy frame", "lz4", "lz4", "lz4 -q -l -c {in} > {out}", false, "", false},
    {"lz4 legacy frames concatenated", "lz4", "lz4", "lz4 -q -l -c {in} > {out} && lz4 -q -l -9 -c {in2} >> {out}",
     true, "", false},
    {"lz4 legacy frame, then a current one", "lz4", "lz4", "lz4 -q -l -c {in} > {out} && lz4 -q -c {in2} >> {out}",
     true, "", false},
    {"xz check none", "xz", "xz", "xz --check=none -c {in} > {out}", false, "", false},
    {"xz check crc32", "xz", "xz", "xz --check=crc32 -c {in} > {out}", false, ""},
    {"xz check crc64", "xz", "xz", "xz -9 -c {in} > {out}", false, ""},
    {"xz check sha256", "xz", "xz", "xz --check=sha256 -c {in} > {out}", false, ""},
    {"xz with several blocks", "xz", "xz", "xz -T4 --block-size=100KiB -c {in} > {out}", false, ""},
    {"xz streams with padding", "xz", "xz",
     "xz -c {in} > {out} && printf '\\0\\0\\0\\0\\0\\0\\0\\0' >> {out} && xz -c {in2} >> {out} && printf '\\0\\0\\0\\0' "
     ">> {out}",
     true, ""},
    {"xz --format=lzma", "xz", "lzma", "xz --format=lzma -c {in} > {out}", false, "", false},
};

// Test names map every non-alphanumeric character to '_', so "gzip -9 -n, no name or time" becomes
// gzip__9__n__no_name_or_time. Because gtest refuses duplicate parameter names, the why texts must
// stay distinct after this mapping.
INSTANTIATE_TEST_SUITE_P(Tools, ToolOutput, ::testing::ValuesIn(kToolCases), [](const auto& p) {
  std::string name;
  for (const char* c = p.param.why; *c != 0; ++c) name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
  return name;
});

TEST_F(Interop, ZstdWindowAbove512MiBIsRefused) {
  QV_REQUIRE_TOOL(zs, "zstd");
  const std::string out = Path("long30.zst");
  // From a pipe the size is unknown, so the frame keeps the window it asks for.
  ASSERT_EQ(Shell("cat " + Q(In()) + " | " + zs + " -q --long=30 -c > " + Q(out)).exit, 0);
  // 1073741824 is 1 GiB, the window the frame must declare for the refusal below to be tested at
  // all.
  ASSERT_NE(Shell(zs + " -lv " + Q(out)).out.find("(1073741824 B)"), std::string::npos);
  // The refusal must come on the first read and name the 512 MiB cap.
  const Read got = ReadBack("zstd", ReadFile(out));
  ASSERT_FALSE(got.open_err) << "nothing is read when the reader is made";
  ASSERT_TRUE(got.drained.err);
  EXPECT_NE(got.drained.err.Message().find("512 MiB"), std::string::npos) << got.drained.err.Message();
}

// A .lzma file has a 13-byte header of 5 property bytes and an 8-byte size. Here the properties
// are passed as a param and only the data after the header is decoded: with no size, with -1, and
// with the exact size. All three must give data_.
TEST_F(Interop, LzmaDataWithPropsApart) {
  QV_REQUIRE_TOOL(x, "xz");
  const std::string out = Path("classic.lzma");
  ASSERT_EQ(Shell(x + " --format=lzma -c " + Q(In()) + " > " + Q(out)).exit, 0);
  const std::string bytes = ReadFile(out);
  // More than 13 bytes guarantees that there is data after the header.
  ASSERT_GT(bytes.size(), 13u);
  const Params props = Params().Set("props", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
  for (const Params& p : {Params(props), Params(props).Set("raw_size", int64_t{-1}),
                          Params(props).Set("raw_size", static_cast<int64_t>(data_.size()))}) {
    const Read got = ReadBack("lzma", bytes.substr(13), p);
    ASSERT_FALSE(got.open_err) << got.open_err.Message();
    EXPECT_FALSE(got.drained.err) << got.drained.err.Message();
    EXPECT_TRUE(got.drained.data == data_);
  }
}

}  // namespace
}  // namespace qv::archive::codec
