/*
 * Tests how Detect ranks the formats of a fixture registry and how Open and OpenPath act on that
 * ranking. Fill registers test formats whose open hooks record each call in a HookLog, and a map
 * of answers can replace a format's hook. The cases show the scores: 80 for a signature at its
 * offset, 60 for one in the tail, 50 for one found inside an executable, and 10 for an extension
 * alone. An extension that matches lifts a signature match to 100. Open tries candidates best
 * first and rewinds the source before each one. It stops at password errors, and it gives an
 * embedded archive a window that starts at the archive.
 */
#include "archive/detect.h"

#include <gtest/gtest.h>

#include <map>

#include "archive/errors.h"
#include "archive/source_fixtures.h"
#include "archive/test_formats.h"
#include "support/temp_dir.h"
#include "vfs/file.h"

namespace qv::archive {
namespace {

using namespace std::string_literals;
using testing::Fill;
using testing::Found;
using testing::HookCall;
using testing::HookLog;
using testing::Image;
using testing::k7z;
using testing::kEocd;
using testing::kXz;
using testing::kZipHead;
using testing::MemInput;
using testing::Refuse;
using testing::Summary;
using testing::WriteFileBytes;

// Only the first 16 bytes are shown, as uppercase hex pairs separated by spaces, so 20 'A's give
// 16 pairs and no bytes give an empty string.
TEST(HeadSnippetTest, HexPairs) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", ""},
      {"\x00\x01\xAB\xcd\xFF"s, "00 01 AB CD FF"},
      {std::string(20, 'A'), "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"},
  };
  for (const Case& c : cases) EXPECT_EQ(headSnippet(c.bytes), c.want);
}

// Each test gets a fresh registry filled with the test formats, and a log of their open hooks.
class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override { Fill(reg, log); }
  Registry reg;
  HookLog log;
};

// The highest score per format and place wins, and an equal later score keeps the first reason.
// Ties keep registration order unless an extension breaks them. A search inside an executable
// needs a leading MZ and reports at most four hits per signature, counting overlapping ones. A
// tail signature must lie wholly within the last 67584 bytes. After skippable frames, offset 12 is
// 4 magic bytes, 4 length bytes and 4 payload bytes. In the second such case, 8 plus 8 plus 3
// gives 19.
TEST_F(DetectTest, ScoresAndTies) {
  // The cases show this executable as 512 bytes, since a signature right after it is found at
  // offset 512.
  const std::string mz = testing::MinimalExecutable();
  const std::string skippable = "\x50\x2A\x4D\x18"s;
  const std::string zstd = "\x28\xB5\x2F\xFD"s;
  // The zip head plus filler plus the end record matches at offset 0 and again in the tail.
  const std::string zip = kZipHead + std::string(100, 'z') + kEocd;
  struct Case {
    const char* why;
    std::string name;
    std::string data;
    std::vector<Found> want;
  } cases[] = {
      {"signature and extension", "x.zip", zip, {{"zip", 100, 0, "오프셋 0 에서 zip 시그니처 일치 (확장자 일치)"}}},
      {"extension case does not matter",
       "dir/X.ZIP",
       zip,
       {{"zip", 100, 0, "오프셋 0 에서 zip 시그니처 일치 (확장자 일치)"}}},
      {"signature alone; the tail's 60 is lower", "x.bin", zip, {{"zip", 80, 0, "오프셋 0 에서 zip 시그니처 일치"}}},
      {"an equal tail score keeps the first reason",
       "empty.zip",
       kEocd,
       {{"zip", 100, 0, "오프셋 0 에서 zip 시그니처 일치 (확장자 일치)"}}},
      {"self-extracting ZIP: the tail", "x.exe", mz + zip.substr(4), {{"zip", 60, 0, "꼬리에서 zip 시그니처 발견"}}},
      {"tail with extension", "x.zip", mz + kEocd, {{"zip", 100, 0, "꼬리에서 zip 시그니처 발견 (확장자 일치)"}}},
      {"a higher later score replaces the first",
       "x.dat",
       "TAILED"s + "...TAILEND",
       {{"tailed", 80, 0, "오프셋 0 에서 tailed 시그니처 일치"}}},
      {"self-extracting 7z",
       "x.exe",
       mz + k7z + "rest",
       {{"7z", 50, 512, "실행 파일 안 오프셋 512 에서 7z 시그니처 발견 (SFX)"}}},
      {"embedded archives of several formats, in format order",
       "x.exe",
       mz + kXz + "...." + k7z,
       {{"7z", 50, 522, "실행 파일 안 오프셋 522 에서 7z 시그니처 발견 (SFX)"},
        {"xz", 50, 512, "실행 파일 안 오프셋 512 에서 xz 시그니처 발견 (SFX)"}}},
      {"at most four hits per signature",
       "x.exe",
       mz + k7z + k7z + k7z + k7z + k7z,
       {{"7z", 50, 512, "실행 파일 안 오프셋 512 에서 7z 시그니처 발견 (SFX)"},
        {"7z", 50, 518, "실행 파일 안 오프셋 518 에서 7z 시그니처 발견 (SFX)"},
        {"7z", 50, 524, "실행 파일 안 오프셋 524 에서 7z 시그니처 발견 (SFX)"},
        {"7z", 50, 530, "실행 파일 안 오프셋 530 에서 7z 시그니처 발견 (SFX)"}}},
      {"overlapping hits count",
       "x.exe",
       "MZ" + "ABABABAB"s,
       {{"ovl", 50, 2, "실행 파일 안 오프셋 2 에서 ovl 시그니처 발견 (SFX)"},
        {"ovl", 50, 4, "실행 파일 안 오프셋 4 에서 ovl 시그니처 발견 (SFX)"}}},
      {"own score and embedded side by side",
       "x.exe",
       Image(512, {{0, "MZ"}, {300, "HERE"}}) + "BOTHSIG",
       {{"both", 80, 0, "오프셋 300 에서 both 시그니처 일치"},
        {"both", 50, 512, "실행 파일 안 오프셋 512 에서 both 시그니처 발견 (SFX)"}}},
      {"found inside once",
       "x.dat",
       "MZ" + "ABABAB"s + "..",
       {{"ovl", 50, 2, "실행 파일 안 오프셋 2 에서 ovl 시그니처 발견 (SFX)"}}},
      {"no search without MZ", "x.bin", "XX" + k7z, {}},
      {"short, masked and tailed signatures are not searched", "x.exe", mz + "MSCF" + "MASKED"s + "TAILED"s, {}},
      {"fixed offset far in",
       "x.img",
       Image(40000, {{32769, "CD001"}}),
       {{"iso", 80, 0, "오프셋 32769 에서 iso 시그니처 일치"}}},
      {"beyond the head, read positionally",
       "x.dat",
       Image(70010, {{70000, "LATE"}}),
       {{"late", 80, 0, "오프셋 70000 에서 late 시그니처 일치"}}},
      {"a tail signature at the start of the tail window",
       "x.bin",
       Image(70000, {{-67584, kEocd}}),
       {{"zip", 60, 0, "꼬리에서 zip 시그니처 발견"}}},
      {"a tail signature reaching out of the tail window", "x.bin", Image(70000, {{-67590, kEocd}}), {}},
      {"ties keep registration order",
       "x.dat",
       "TIE!",
       {{"alpha", 80, 0, "오프셋 0 에서 alpha 시그니처 일치"}, {"beta", 80, 0, "오프셋 0 에서 beta 시그니처 일치"}}},
      {"the extension breaks a tie",
       "x.beta",
       "TIE!",
       {{"beta", 100, 0, "오프셋 0 에서 beta 시그니처 일치 (확장자 일치)"},
        {"alpha", 80, 0, "오프셋 0 에서 alpha 시그니처 일치"}}},
      {"extension only, every format that claims it",
       "x.tar.br",
       "no signature here",
       {{"brotli", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"},
        {"tar.br", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"}}},
      {"extension only, lower-cased", "X.BR", "???", {{"brotli", 10, 0, "확장자 .br 로 추정 (시그니처 미확인)"}}},
      {"no extension rules once a signature matched",
       "x.br",
       "\x1F\x8B"s + "...",
       {{"gzip", 80, 0, "오프셋 0 에서 gzip 시그니처 일치"}}},
      {"a dot in a folder is no extension", "d.br/x", "???", {}},
      {"zstd after the skippable frame pzstd writes",
       "x.bin",
       skippable + "\x04\0\0\0"s + "size" + zstd,
       {{"zstd", 80, 0, "건너뛰는 프레임 뒤 오프셋 12 에서 zstd 시그니처 일치"}}},
      {"after several skippable frames, of any of their sixteen magics, with the extension",
       "x.zst",
       "\x5F\x2A\x4D\x18\0\0\0\0"s + skippable + "\x03\0\0\0"s + "abc" + zstd,
       {{"zstd", 100, 0, "건너뛰는 프레임 뒤 오프셋 19 에서 zstd 시그니처 일치 (확장자 일치)"}}},
      {"a skippable frame running past the head", "x.bin", skippable + "\xFF\xFF\0\0"s + zstd, {}},
      {"only a signature that may follow skippable frames is looked for there",
       "x.bin",
       skippable + "\0\0\0\0"s + "\x04\x22\x4D\x18"s,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemInput in(c.name, c.data);
    // MemInput can be read at any position, so signatures beyond the head and in the tail are
    // reachable.
    Result<std::vector<Candidate>> got = Detect(in, reg);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      // Every undetected case must be both ErrUnknownFormat and carry an ErrUndetected.
      EXPECT_TRUE(Is(got.error(), ErrUnknownFormat));
      EXPECT_NE(As<ErrUndetected>(got.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Summary(*got), c.want);
  }
  // Hooks run only when a reader is opened, so detection must leave the log empty.
  EXPECT_TRUE(log.calls().empty());  // detection opens nothing
}

// A sequential source shows detection only its head. An ISO signature at 32769 is still found
// there, while offset 70000, the tail and the search inside executables are out of reach.
TEST_F(DetectTest, StreamsSeeOnlyTheirHead) {
  struct Case {
    const char* why;
    std::string name;
    std::string data;
    std::vector<Found> want;
  } cases[] = {
      {"fixed offset inside the head",
       "x.iso",
       Image(40000, {{32769, "CD001"}}),
       {{"iso", 100, 0, "오프셋 32769 에서 iso 시그니처 일치 (확장자 일치)"}}},
      {"beyond the head", "x.dat", Image(70010, {{70000, "LATE"}}), {}},
      {"no tail", "x.exe", testing::MinimalExecutable() + kEocd, {}},
      {"no search inside executables", "x.exe", testing::MinimalExecutable() + k7z, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::SeqInput in(c.name, c.data);
    Result<std::vector<Candidate>> got = Detect(in, reg);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(As<ErrUndetected>(got.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Summary(*got), c.want);
  }
}

// An empty file and a source that cannot read ahead fail before any scoring. The second failure is
// not ErrUnknownFormat.
TEST_F(DetectTest, Failures) {
  MemInput empty("empty.zip", "");
  Result<std::vector<Candidate>> got = Detect(empty, reg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "archive: 알 수 없는 포맷: 빈 파일");
  EXPECT_TRUE(Is(got.error(), ErrUnknownFormat));

  testing::BlindInput blind("b.zip", kZipHead);
  got = Detect(blind, reg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "archive: 앞부분을 읽을 수 없음: archive: 이 소스는 미리 읽기를 지원하지 않음");
  EXPECT_FALSE(Is(got.error(), ErrUnknownFormat));

  struct Case {
    std::string name;
    std::string data;
    std::string head;
  } cases[] = {
      {"/tmp/x.dat", "\x00\x01\x02\xfe\xff"s, "00 01 02 FE FF"},
      {"x.dat", "0123456789abcdefXYZ", "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"},
      {"noext", "?", "3F"},
  };
  for (const Case& c : cases) {
    MemInput in(c.name, c.data);
    got = Detect(in, reg);
    ASSERT_FALSE(got.ok());
    // The name is given in full, path included, and the head is the headSnippet of the first 16
    // bytes.
    EXPECT_EQ(got.error().Message(), "archive: " + c.name + ": 포맷을 판별할 수 없음 (앞 16바이트: " + c.head + ")");
    EXPECT_TRUE(Is(got.error(), ErrUnknownFormat));
    EXPECT_FALSE(Is(got.error(), ErrCorrupt));
    const ErrUndetected* u = As<ErrUndetected>(got.error());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Name, c.name);
    EXPECT_EQ(u->Head, c.head);
  }
}

// ---------------------------------------------------------------------------
// Opening: the candidates in order, until one reader accepts.

TEST(OpenTest, CandidateOrderAndFailures) {
  // Both are wrapped with %w, so their messages carry ": a.7z" while Is still matches the password
  // errors.
  const Error needs_password = Errorf("%w: a.7z", ErrPasswordRequired);
  const Error wrong_password = Errorf("%w: a.7z", ErrWrongPassword);
  struct Case {
    const char* why;
    std::map<std::string, HookLog::Answer> answers;
    bool stream;  // a SeqInput instead of a seekable source
    std::string data;
    std::string want_msg;  // empty: opened by want_format
    std::string want_format;
    std::vector<std::string> tried;
  } cases[] = {
      {"the best candidate opens", {}, false, "TIE!", "", "alpha", {"alpha"}},
      {"the next candidate after a refusal", {{"alpha", Refuse}}, false, "TIE!", "", "beta", {"alpha", "beta"}},
      {"every candidate refuses: the first failure, named",
       {{"alpha", Refuse}, {"beta", [](const HookCall&) { return Errorf("%w: 다른 이유", ErrCorrupt); }}},
       false,
       "TIE!",
       "alpha: archive: 손상된 아카이브: 아님",
       "",
       {"alpha", "beta"}},
      {"a missing password ends the search",
       {{"alpha", [&](const HookCall&) { return needs_password; }}},
       false,
       "TIE!",
       "archive: 암호가 필요함: a.7z",
       "",
       {"alpha"}},
      {"so does a wrong one",
       {{"alpha", [&](const HookCall&) { return wrong_password; }}},
       false,
       "TIE!",
       "archive: 암호가 틀림: a.7z",
       "",
       {"alpha"}},
      {"a stream cannot feed a format that seeks",
       {},
       true,
       kZipHead,
       "archive: 이 포맷은 시크 가능한 소스가 필요함: zip",
       "",
       {}},
      {"a stream feeds one that does not", {}, true, "\x1F\x8B"s + "data", "", "gzip", {"gzip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Registry reg;
    HookLog log;
    // Formats missing from answers keep their default hooks.
    Fill(reg, log, c.answers);
    InputPtr in;
    if (c.stream) {
      in = std::make_shared<testing::SeqInput>("x.dat", c.data);
    } else {
      in = std::make_shared<MemInput>("x.dat", c.data);
    }
    Result<ReaderPtr> r = Open(Context::Background(), in, ReadOptions{}, reg);
    // The log records which hooks Open called and in what order. A seeking format offered a stream
    // fails before its hook runs, so nothing is tried.
    EXPECT_EQ(log.formats(), c.tried);
    if (!c.want_msg.empty()) {
      ASSERT_FALSE(r.ok());
      // When every candidate refuses, the first failure is returned, prefixed by its format name.
      EXPECT_EQ(r.error().Message(), c.want_msg);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.want_format);
  }
}

// A bare ErrPasswordRequired from a hook must come back as that same error, with no format name
// added.
TEST(OpenTest, PasswordFailuresKeepTheirIdentity) {
  Registry reg;
  HookLog log;
  Fill(reg, log, {{"alpha", [](const HookCall&) { return ErrPasswordRequired; }}});
  Result<ReaderPtr> r = Open(Context::Background(), std::make_shared<MemInput>("x", "TIE!"), ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrPasswordRequired);  // not wrapped
}

// The source starts at offset 2, and alpha moves it further before refusing. beta opens only at
// position 0, so Open must rewind before each candidate, the first included.
TEST(OpenTest, EveryCandidateStartsAtZero) {
  Registry reg;
  HookLog log;
  // alpha reads ahead and refuses; beta insists on finding the start.
  Fill(reg, log,
       {{"alpha",
         [](const HookCall& call) {
           std::string buf(3, '\0');
           call.input->Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
           return Refuse(call);
         }},
        {"beta", [](const HookCall& call) -> Error {
           // The cast reaches MemInput's pos(), which Input itself does not expose here.
           return dynamic_cast<MemInput&>(*call.input).pos() == 0 ? Error{} : Refuse(call);
         }}});
  auto in = std::make_shared<MemInput>("x", "TIE!");
  ASSERT_TRUE(in->Seek(2, io::Whence::kStart).ok());
  Result<ReaderPtr> r = Open(Context::Background(), in, ReadOptions{}, reg);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Name, "beta");

  // A rewind that fails ends the search with its own failure.
  HookLog log2;
  Registry reg2;
  Fill(reg2, log2);
  auto stuck = std::make_shared<MemInput>("x", "TIE!");
  // The rewind fails before any hook runs, so Open returns the seek error unwrapped and the log
  // stays empty.
  stuck->seek_error = NewError("seek broke");
  r = Open(Context::Background(), stuck, ReadOptions{}, reg2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "seek broke");
  EXPECT_TRUE(log2.calls().empty());
}

TEST(OpenTest, EmbeddedArchiveGetsAWindow) {
  Registry reg;
  HookLog log;
  Fill(reg, log);
  const std::string exe = testing::MinimalExecutable() + k7z + "payload";
  auto in = std::make_shared<MemInput>("C:\\dl\\setup.exe", exe);
  Result<ReaderPtr> r = Open(Context::Background(), in, ReadOptions{}, reg);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<HookCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].format, "7z");
  EXPECT_EQ(calls[0].name, "C:\\dl\\setup.exe");
  // The hook sees a window that starts at the 7z signature at offset 512. Its size is the rest of
  // the file, its head begins with that signature, and the name is the outer file's.
  EXPECT_EQ(calls[0].size, static_cast<int64_t>(exe.size()) - 512);
  EXPECT_EQ(calls[0].head, k7z + "pa");
  EXPECT_NE(calls[0].input.get(), in.get());

  // The reader owns the window, and the window the executable.
  EXPECT_FALSE(in->closed());
  // Closing the reader closes the window, and through it the executable.
  EXPECT_FALSE((*r)->Close());
  EXPECT_TRUE(in->closed());
}

TEST(OpenTest, EmbeddedArchiveInASourceThatCannotSeek) {
  // Positional reads find the embedded archive, but without Seek no window
  // can be made: the candidate is passed over without a failure of its own.
  Registry reg;
  HookLog log;
  Fill(reg, log);
  auto in = std::make_shared<testing::FixedInput>("x.exe", "MZ" + "ABABAB"s);
  Result<ReaderPtr> r = Open(Context::Background(), in, ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  // The embedded candidate is dropped quietly, so the result is ErrUnknownFormat itself.
  EXPECT_EQ(r.error(), ErrUnknownFormat);

  // A format that needs seeking says so first.
  in = std::make_shared<testing::FixedInput>("x.exe", testing::MinimalExecutable() + k7z);
  r = Open(Context::Background(), in, ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  // For a format that needs seeking, the seekability check comes first and no hook is called.
  EXPECT_EQ(r.error().Message(), "archive: 이 포맷은 시크 가능한 소스가 필요함: 7z");
  EXPECT_TRUE(log.calls().empty());
}

// ---------------------------------------------------------------------------
// What OpenPath leaves open

TEST(OpenPathTest, FailuresCloseTheSource) {
  testutil::TempDir dir;
  Registry reg;
  HookLog log;
  Fill(reg, log, {{"alpha", Refuse}, {"beta", Refuse}});
  const std::string path = dir.Join("x.dat");
  WriteFileBytes(path, "TIE!");

  Result<ReaderPtr> r = OpenPath(Context::Background(), path, ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "alpha: archive: 손상된 아카이브: 아님");
  const std::vector<HookCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Both refusing hooks got the same source object, so OpenPath opened the file once.
  EXPECT_EQ(calls[0].input, calls[1].input);  // both saw the one source
  std::byte b[1];
  // After the failure the file is closed: a positional read returns vfs::ErrFileClosed.
  EXPECT_EQ(dynamic_cast<io::ReaderAt&>(*calls[0].input).ReadAt(b, 0).err, vfs::ErrFileClosed);

  r = OpenPath(Context::Background(), dir.Join("missing.zip"), ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  // A missing file fails before detection, with ErrNotExist.
  EXPECT_TRUE(Is(r.error(), ErrNotExist));

  WriteFileBytes(dir.Join("empty.zip"), "");
  r = OpenPath(Context::Background(), dir.Join("empty.zip"), ReadOptions{}, reg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "archive: 알 수 없는 포맷: 빈 파일");
}

TEST(OpenPathTest, GlobalRegistryByDefault) {
  // Nothing is registered in this test binary: every file is unknown.
  testutil::TempDir dir;
  WriteFileBytes(dir.Join("x.zip"), kZipHead + kEocd);
  // No registry is passed, so OpenPath uses the global one.
  Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join("x.zip"), ReadOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(As<ErrUndetected>(r.error()), nullptr);
}

}  // namespace
}  // namespace qv::archive
