// Detection and opening of archives that the usual archivers write, found
// at run time; each test skips when its tools are missing (as under Wine).
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/inputs.h"
#include "archive/source_fixtures.h"
#include "archive/test_formats.h"
#include "archive/volume_set.h"
#include "support/temp_dir.h"
#include "vfs/file.h"

namespace qv::archive {
namespace {

using namespace std::string_literals;
using testing::Fill;
using testing::Found;
using testing::HookCall;
using testing::HookLog;
using testing::k7z;
using testing::NoiseBytes;
using testing::ReadFileBytes;
using testing::Summary;
using testing::WriteFileBytes;

// One archiver run. want is the detection summary for the file with its extension. renamed_format
// and renamed_confidence are checked on an extension-less copy.
struct ToolCase {
  const char* why;
  std::vector<std::string> tools;
  std::string command;  // run inside the folder, which holds "in/"
  std::string file;
  std::vector<Found> want;
  // The same file renamed without an extension: the first candidate, or
  // empty when nothing is recognised then.
  std::string renamed_format;
  // Compared only when renamed_format is non-empty. In the table 80 goes with a format, and 0 goes
  // with the empty cases, which expect ErrUndetected.
  int renamed_confidence;
};

// Each test gets a fresh temp folder holding in/ and a registry filled through Fill, whose hooks
// record every reader open in log.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tar reader takes the old headers that carry no magic too.
    Fill(reg, log, {{"tar", HookLog::Accept}});
    // in/ must exist before the writes below. Every command archives in/ or files under it.
    std::filesystem::create_directory(std::filesystem::u8path(dir.Join("in")));
    WriteFileBytes(dir.Join("in/a.txt"), "quorvelin detection test\n");
    // The 100000 bytes give the compressors and the volume splits real content. Stored with zip -0
    // and cut with split -b 20000, they make more than the three pieces NumberedPieces needs.
    WriteFileBytes(dir.Join("in/noise.bin"), NoiseBytes(100000, 42));
  }

  // Runs the command in the folder; skips the test when a tool is missing.
  bool Make(const std::vector<std::string>& tools, const std::string& command) {
    // Every tool is looked up before any command runs, so a case never half-builds its archive.
    // The missing name is kept for the skip message.
    for (const std::string& t : tools) {
      if (!testing::FindTool(t)) {
        skipped = t;
        return false;
      }
    }
    // The shell changes into the temp folder first, so relative outputs such as x.zip land there.
    // A failing command is only a non-fatal expectation: true is still returned and the caller
    // carries on.
    EXPECT_TRUE(testing::RunQuiet("cd '" + dir.path().string() + "' && " + command)) << command;
    return true;
  }

  testutil::TempDir dir;
  Registry reg;
  HookLog log;
  // Each missing tool overwrites this, so with several missing the message names the last one
  // found.
  std::string skipped;
};

// For each case: detect the file the tool wrote, open it by path through the best candidate, and
// then detect a copy that has no extension.
TEST_F(ToolTest, DetectsWhatArchiversWrite) {
  const ToolCase cases[] = {
      {"zip",
       {"zip"},
       "zip -q -r x.zip in",
       "x.zip",
       {{"zip", 100, 0, "오프셋 0 에서 zip 시그니처 일치 (확장자 일치)"}},
       "zip",
       80},
      {"7z",
       {"7zz"},
       "7zz a -bd x.7z in",
       "x.7z",
       {{"7z", 100, 0, "오프셋 0 에서 7z 시그니처 일치 (확장자 일치)"}},
       "7z",
       80},
      {"bsdtar ustar",
       {"bsdtar"},
       "bsdtar --format ustar -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      {"bsdtar pax",
       {"bsdtar"},
       "bsdtar --format pax -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      {"bsdtar gnutar",
       {"bsdtar"},
       "bsdtar --format gnutar -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      {"GNU tar ustar",
       {"tar"},
       "tar --format=ustar -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      {"GNU tar gnu",
       {"tar"},
       "tar --format=gnu -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      {"GNU tar pax",
       {"tar"},
       "tar --format=pax -cf x.tar in",
       "x.tar",
       {{"tar", 100, 0, "오프셋 257 에서 tar 시그니처 일치 (확장자 일치)"}},
       "tar",
       80},
      // The old tar header has no magic: only its name tells.
      {"GNU tar v7",
       {"tar"},
       "tar --format=v7 -cf x.tar in",
       "x.tar",
       {{"tar", 10, 0, "확장자 .tar 로 추정 (시그니처 미확인)"}},
       "",
       0},
      {"gzip",
       {"gzip"},
       "gzip -c in/noise.bin > x.gz",
       "x.gz",
       {{"gzip", 100, 0, "오프셋 0 에서 gzip 시그니처 일치 (확장자 일치)"}},
       "gzip",
       80},
      {"zstd",
       {"zstd"},
       "zstd -q -c in/noise.bin > x.zst",
       "x.zst",
       {{"zstd", 100, 0, "오프셋 0 에서 zstd 시그니처 일치 (확장자 일치)"}},
       "zstd",
       80},
      {"xz",
       {"xz"},
       "xz -c in/noise.bin > x.xz",
       "x.xz",
       {{"xz", 100, 0, "오프셋 0 에서 xz 시그니처 일치 (확장자 일치)"}},
       "xz",
       80},
      {"lz4",
       {"lz4"},
       "lz4 -q -c in/noise.bin > x.lz4",
       "x.lz4",
       {{"lz4", 100, 0, "오프셋 0 에서 lz4 시그니처 일치 (확장자 일치)"}},
       "lz4",
       80},
      {"bzip2",
       {"bzip2"},
       "bzip2 -c in/noise.bin > x.bz2",
       "x.bz2",
       {{"bzip2", 100, 0, "오프셋 0 에서 bzip2 시그니처 일치 (확장자 일치)"}},
       "bzip2",
       80},
      {"brotli",
       {"brotli"},
       "brotli -c in/a.txt > x.br",
       "x.br",
       {{"brotli", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"}},
       "",
       0},
      {"brotli over v7 tar",
       {"brotli", "tar"},
       "tar --format=v7 -cf - in | brotli -c > x.tar.br",
       "x.tar.br",
       {{"brotli", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"},
        {"tar.br", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"}},
       "",
       0},
      {"cabinet",
       {"gcab"},
       "gcab -c x.cab in/a.txt in/noise.bin",
       "x.cab",
       {{"cab", 100, 0, "오프셋 0 에서 cab 시그니처 일치 (확장자 일치)"}},
       "cab",
       80},
      {"genisoimage",
       {"genisoimage"},
       "genisoimage -quiet -o x.iso in",
       "x.iso",
       {{"iso", 100, 0, "오프셋 32769 에서 iso 시그니처 일치 (확장자 일치)"}},
       "iso",
       80},
      {"xorriso",
       {"xorriso"},
       "xorriso -as mkisofs -quiet -o x.iso in",
       "x.iso",
       {{"iso", 100, 0, "오프셋 32769 에서 iso 시그니처 일치 (확장자 일치)"}},
       "iso",
       80},
  };
  // Counts the cases whose tools were present; the whole test is skipped only when this stays 0.
  int ran = 0;
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.why);
    // Several cases write the same x.tar or x.iso. Removing it first keeps a file from an earlier
    // case from being tested if this command fails.
    std::filesystem::remove(std::filesystem::u8path(dir.Join(c.file)));
    if (!Make(c.tools, c.command)) continue;
    ++ran;
    const std::string path = dir.Join(c.file);
    Result<SeekableInputPtr> in = OpenFile(path);
    ASSERT_TRUE(in.ok()) << in.error().Message();
    // Signature and extension together give confidence 100. An extension alone (v7 tar, brotli)
    // gives 10.
    Result<std::vector<Candidate>> got = Detect(**in, reg);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Summary(*got), c.want);
    (*in)->Close();

    // Opening hands the best candidate's reader the file itself.
    Result<ReaderPtr> r = OpenPath(Context::Background(), path, ReadOptions{}, reg);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // The first element of the first wanted Found is the format expected to win, so OpenPath must
    // choose the top candidate.
    EXPECT_EQ((*r)->Format().Name, std::get<0>(c.want[0]));
    // This cast holds only because the registry filled in SetUp makes FakeReader readers.
    const InputPtr& source = static_cast<testing::FakeReader&>(**r).input();
    EXPECT_EQ(source->Name(), path);
    // Close returns no error on success. After it, the input the reader was given must answer
    // ReadAt with vfs::ErrFileClosed, so closing the reader closes its source.
    EXPECT_FALSE((*r)->Close());
    std::byte b[1];
    EXPECT_EQ(dynamic_cast<io::ReaderAt&>(*source).ReadAt(b, 0).err, vfs::ErrFileClosed);

    // Renamed without an extension, only the signature speaks.
    const std::string renamed = dir.Join("renamed");
    // Every case reuses the name "renamed", hence overwrite_existing.
    std::filesystem::copy_file(std::filesystem::u8path(path), std::filesystem::u8path(renamed),
                               std::filesystem::copy_options::overwrite_existing);
    in = OpenFile(renamed);
    ASSERT_TRUE(in.ok());
    got = Detect(**in, reg);
    // Without an extension, a format with a signature falls from 100 to 80. One with none fails
    // with ErrUndetected.
    if (c.renamed_format.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(As<ErrUndetected>(got.error()), nullptr);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->front().Format.Name, c.renamed_format);
      EXPECT_EQ(got->front().Confidence, c.renamed_confidence);
    }
    (*in)->Close();
  }
  // When every case was skipped, the message names the last missing tool.
  if (ran == 0) GTEST_SKIP() << "no archiver found (" << skipped << ")";
}

TEST_F(ToolTest, SelfExtractingArchives) {
  // Both archives come from one command, and either tool missing skips the test.
  if (!Make({"zip", "7zz"}, "zip -q -r p.zip in && 7zz a -bd p.7z in")) GTEST_SKIP() << skipped << " not found";
  const std::string stub = testing::MinimalExecutable();
  // Each executable is the stub followed by an archive's bytes; the stub's head starts with "MZ".
  WriteFileBytes(dir.Join("zipsfx.exe"), stub + ReadFileBytes(dir.Join("p.zip")));
  WriteFileBytes(dir.Join("7zsfx.exe"), stub + ReadFileBytes(dir.Join("p.7z")));

  // ZIP: the tail speaks; its reader gets the whole executable.
  Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join("zipsfx.exe"), ReadOptions{}, reg);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The log keeps every hook call, so it holds one call after this open and two after the 7z open.
  std::vector<HookCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].format, "zip");
  EXPECT_EQ(calls[0].name, dir.Join("zipsfx.exe"));
  EXPECT_EQ(calls[0].head.substr(0, 2), "MZ");
  EXPECT_FALSE((*r)->Close());

  Result<SeekableInputPtr> in = OpenFile(dir.Join("zipsfx.exe"));
  ASSERT_TRUE(in.ok());
  Result<std::vector<Candidate>> got = Detect(**in, reg);
  ASSERT_TRUE(got.ok());
  // Found at the tail only, so the confidence is 60 and not 100.
  EXPECT_EQ(Summary(*got), (std::vector<Found>{{"zip", 60, 0, "꼬리에서 zip 시그니처 발견"}}));
  (*in)->Close();

  // 7z: found inside; its reader gets a window that starts at the archive.
  r = OpenPath(Context::Background(), dir.Join("7zsfx.exe"), ReadOptions{}, reg);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  calls = log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].format, "7z");
  EXPECT_EQ(calls[1].name, dir.Join("7zsfx.exe"));
  EXPECT_EQ(calls[1].head.substr(0, 6), k7z);
  EXPECT_EQ(calls[1].size, static_cast<int64_t>(ReadFileBytes(dir.Join("p.7z")).size()));
  EXPECT_FALSE((*r)->Close());
}

// The bytes of the joined source, read in one positional call.
std::string Joined(SeekableInput& in) {
  // The buffer is sized to the whole input and read once from offset 0. It is then cut to n, so a
  // short read shows up as a mismatch with the concatenated pieces and not as trailing zeros.
  std::string all(static_cast<size_t>(in.Size()), '\0');
  const io::IoResult got = in.ReadAt({reinterpret_cast<std::byte*>(all.data()), all.size()}, 0);
  EXPECT_FALSE(got.err) << got.err.Message();
  all.resize(got.n);
  return all;
}

TEST_F(ToolTest, NumberedPieces) {
  struct Case {
    const char* why;
    std::vector<std::string> tools;
    std::string command;
    std::string first;
    std::string format;
    // missing is the second piece and present the third; removing the second while the third
    // remains must be reported.
    std::string missing, present;  // removing `missing` makes the set fail
  } cases[] = {
      {"split",
       {"zip", "split"},
       "zip -q -0 -r x.zip in && split -b 20000 --numeric-suffixes=1 -a 3 x.zip x.zip.",
       "x.zip.001",
       "zip",
       "x.zip.002",
       "x.zip.003"},
      {"7zz volumes", {"7zz"}, "7zz a -bd -v30k y.7z in", "y.7z.001", "7z", "y.7z.002", "y.7z.003"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (!Make(c.tools, c.command)) continue;
    ++ran;
    std::vector<std::string> pieces;
    // Cutting the last four characters turns "x.zip.001" into "x.zip". Piece names are built up
    // from n = 1 until the first one that does not exist.
    for (int n = 1; std::filesystem::exists(
             std::filesystem::u8path(dir.Join(numberedPart(c.first.substr(0, c.first.size() - 4), n, 3))));
         ++n) {
      pieces.push_back(dir.Join(numberedPart(c.first.substr(0, c.first.size() - 4), n, 3)));
    }
    // At least three pieces are needed so that both the missing and the present name exist.
    ASSERT_GE(pieces.size(), 3u);
    std::string cat;
    for (const std::string& p : pieces) cat += ReadFileBytes(p);

    // Opened from the first piece, the input joins every piece in order but keeps the first
    // piece's name.
    Result<SeekableInputPtr> in = openPathInput(dir.Join(c.first));
    ASSERT_TRUE(in.ok()) << in.error().Message();
    EXPECT_EQ((*in)->Name(), dir.Join(c.first));
    EXPECT_EQ(Joined(**in), cat);
    // The name ends in a number, so only the signature counts.
    Result<std::vector<Candidate>> got = Detect(**in, reg);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The name ends in a number, not the format's extension, so the confidence is 80 and the
    // reason has no extension part.
    EXPECT_EQ(Summary(*got), (std::vector<Found>{{c.format, 80, 0, "오프셋 0 에서 " + c.format + " 시그니처 일치"}}));
    (*in)->Close();

    Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join(c.first), ReadOptions{}, reg);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.format);
    EXPECT_FALSE((*r)->Close());

    // Any later piece points to the first.
    r = OpenPath(Context::Background(), dir.Join(c.present), ReadOptions{}, reg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(),
              "archive: 볼륨 누락: " + c.present + " 는 3번째 조각이다 — 첫 조각(" + c.first + ")을 연다");

    std::filesystem::remove(std::filesystem::u8path(dir.Join(c.missing)));
    r = OpenPath(Context::Background(), dir.Join(c.first), ReadOptions{}, reg);
    ASSERT_FALSE(r.ok());
    // Opening still starts from the first piece, yet fails with ErrMissingVolume; the message
    // names both the absent and the present piece.
    EXPECT_TRUE(Is(r.error(), ErrMissingVolume));
    EXPECT_EQ(r.error().Message(), "archive: 볼륨 누락: 조각 " + c.missing + " 가 없다 (" + c.present +
                                       " 는 있다) — 빠진 조각을 같은 폴더에 둔다");
  }
  if (ran == 0) GTEST_SKIP() << skipped << " not found";
}

TEST_F(ToolTest, SplitZip) {
  // With 200000 more bytes, zip -s 64k writes at least three numbered parts before s.zip.
  WriteFileBytes(dir.Join("in/more.bin"), NoiseBytes(200000, 43));
  if (!Make({"zip"}, "zip -q -s 64k -r s.zip in")) GTEST_SKIP() << skipped << " not found";
  std::vector<std::string> parts;
  // Parts are collected from n = 1 until the first spannedPart name that does not exist.
  for (int n = 1; std::filesystem::exists(std::filesystem::u8path(dir.Join(spannedPart("s", n)))); ++n) {
    parts.push_back(dir.Join(spannedPart("s", n)));
  }
  ASSERT_GE(parts.size(), 3u);
  // s.zip is the last piece of the set, so it goes after the numbered parts in the joined order.
  parts.push_back(dir.Join("s.zip"));
  std::string cat;
  // starts records where each piece begins in the concatenation; each VolumeStart must report the
  // same offset.
  std::vector<int64_t> starts;
  for (const std::string& p : parts) {
    starts.push_back(static_cast<int64_t>(cat.size()));
    cat += ReadFileBytes(p);
  }

  Result<SeekableInputPtr> in = openPathInput(dir.Join("s.zip"));
  ASSERT_TRUE(in.ok()) << in.error().Message();
  EXPECT_EQ((*in)->Name(), dir.Join("s.zip"));
  EXPECT_EQ(Joined(**in), cat);
  // A spanned set opens as an input that also exposes VolumeIndex, with one volume for each file.
  auto* index = dynamic_cast<VolumeIndex*>(in->get());
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->VolumeCount(), static_cast<int>(parts.size()));
  for (int i = 0; i < index->VolumeCount(); ++i) {
    int64_t at = -1;
    // VolumeStart returns whether index i exists and writes that volume's offset into at.
    EXPECT_TRUE(index->VolumeStart(i, at));
    EXPECT_EQ(at, starts[static_cast<size_t>(i)]);
  }
  // The first piece starts with the split marker; the name gives the rest.
  Result<std::vector<Candidate>> got = Detect(**in, reg);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(Summary(*got), (std::vector<Found>{{"zip", 100, 0, "오프셋 0 에서 zip 시그니처 일치 (확장자 일치)"}}));
  (*in)->Close();

  Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join("s.zip"), ReadOptions{}, reg);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The reader is given the joined input itself, which still exposes VolumeIndex.
  EXPECT_NE(dynamic_cast<VolumeIndex*>(static_cast<testing::FakeReader&>(**r).input().get()), nullptr);
  EXPECT_FALSE((*r)->Close());

  // Opening a numbered part fails and points to s.zip, the last piece.
  r = OpenPath(Context::Background(), dir.Join("s.z01"), ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "archive: 볼륨 누락: s.z01 는 분할 ZIP 의 조각이다 — 마지막 조각(s.zip)을 연다");

  // With s.z02 gone but s.z03 still there, opening s.zip names the gap.
  std::filesystem::remove(std::filesystem::u8path(dir.Join("s.z02")));
  r = OpenPath(Context::Background(), dir.Join("s.zip"), ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "archive: 볼륨 누락: 조각 s.z02 가 없다 (s.z03 는 있다) — 빠진 조각을 같은 폴더에 둔다");
}

}  // namespace
}  // namespace qv::archive
