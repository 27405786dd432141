// The header parser's limits and the reader's faults, on hand-made
// archives: every case changes one record of a valid one-file archive.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>

#include "archive/format/sevenz/container.h"
#include "builder.h"
#include "sevenz_test_util.h"
#include "support/entries.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;

TEST(Header, TheHandMadeArchiveReads) {
  Result<ReaderPtr> r = OpenBytes(OneFile().Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  Read got = ReadAll(**r);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.data, (std::map<std::string, std::string>{{"a.txt", "hello"}}));
}

TEST(Header, SizeFloorIs32Bytes) {
  const std::string whole = OneFile().Bytes();
  Result<ReaderPtr> short_one = OpenBytes(whole.substr(0, 31));
  ASSERT_FALSE(short_one);
  EXPECT_TRUE(Is(short_one.error(), ErrCorrupt));
  EXPECT_NE(short_one.error().Message().find("(31 바이트)"), std::string::npos) << short_one.error().Message();
  // 32 bytes reach the container, which finds the header outside the file.
  Result<ReaderPtr> floor = OpenBytes(whole.substr(0, 32));
  ASSERT_FALSE(floor);
  EXPECT_NE(floor.error().Message().find("7z 헤더를 읽을 수 없다"), std::string::npos) << floor.error().Message();
  // An archive with nothing in it is exactly 32 bytes.
  Result<ReaderPtr> empty = OpenBytes(Assemble("", ""));
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(testutil::EntriesOf(**empty, Context::Background())->empty());
}

struct LimitCase {
  const char* name;
  std::function<void(OneFile&)> change;
};

// Every case must be refused as damaged, without allocating for what the
// header merely declares.
const std::vector<LimitCase>& LimitCases() {
  static const std::vector<LimitCase> cases = {
      {"pack streams beyond 8 per byte left",
       [](OneFile& f) { f.pack_info = "\x06" + Num(0) + Num(0xFFFFFFF) + "\x09" + Num(5) + std::string(1, '\0'); }},
      {"pack stream count of 2^32",
       [](OneFile& f) { f.pack_info = "\x06" + Num(0) + Num(uint64_t{1} << 32) + "\x09" + Num(5) + std::string(1, '\0'); }},
      {"no pack streams", [](OneFile& f) { f.pack_info = "\x06" + Num(0) + Num(0) + std::string(1, '\0'); }},
      {"folders beyond 8 per byte left",
       [](OneFile& f) { f.unpack_info = std::string("\x07\x0B", 2) + Num(0xFFFFFFF) + std::string(1, '\0'); }},
      {"no folders", [](OneFile& f) { f.unpack_info = std::string("\x07\x0B", 2) + Num(0) + std::string(1, '\0'); }},
      {"no coders",
       [](OneFile& f) {
         f.unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') + Num(0) + "\x0C" + Num(5) +
                         std::string(1, '\0');
       }},
      {"bind pair index of 2^32",
       [](OneFile& f) {
         // Two coders, so one bind pair, whose in-stream index is out of range.
         f.unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') + Num(2) +
                         std::string("\x01\x00\x01\x00", 4) + Num(uint64_t{1} << 32) + Num(0) + "\x0C" + Num(5) +
                         Num(5) + std::string(1, '\0');
       }},
      {"substreams beyond 8 per byte left",
       [](OneFile& f) { f.substreams = "\x08\x0D" + Num(0xFFFFFFF) + "\x09" + std::string(1, '\0'); }},
      {"files beyond 8 per byte left",
       [](OneFile& f) { f.files = "\x05" + Num(0xFFFFFFF) + std::string(1, '\0'); }},
      {"file count of 2^32", [](OneFile& f) { f.files = "\x05" + Num(uint64_t{1} << 32) + std::string(1, '\0'); }},
      {"no files", [](OneFile& f) { f.files = "\x05" + Num(0) + std::string(1, '\0'); }},
      {"names fewer than files",
       [](OneFile& f) {
         f.files = "\x05" + Num(2) + "\x11" + Num(13) + std::string(1, '\0') + Utf16Name("a.txt") + std::string(1, '\0');
       }},
      {"bytes left after the header", [](OneFile& f) { f.trailer = "x"; }},
      {"pack stream beyond the file",
       [](OneFile& f) { f.pack_info = "\x06" + Num(0) + Num(1) + "\x09" + Num(1 << 20) + std::string(1, '\0'); }},
      {"substream sizes above the folder's",
       [](OneFile& f) { f.substreams = "\x08\x0D" + Num(2) + "\x09" + Num(6) + std::string(1, '\0'); }},
  };
  return cases;
}

TEST(Header, LimitsRefuseHostileCounts) {
  for (const LimitCase& c : LimitCases()) {
    SCOPED_TRACE(c.name);
    OneFile f;
    c.change(f);
    Result<ReaderPtr> r = OpenBytes(f.Bytes());
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
  }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SKIP_RSS 1
#endif
#endif
#ifndef QV_SKIP_RSS
// The refusals happen before any allocation the declared counts ask for:
// a child process that opens every case stays small.
TEST(Header, LimitsKeepPeakMemorySmall) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const LimitCase& c : LimitCases()) {
      OneFile f;
      c.change(f);
      if (OpenBytes(f.Bytes())) _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak RSS in KiB";
}
#endif
#endif

TEST(Header, ChecksumsOfStartHeaderAndHeader) {
  std::string bytes = OneFile().Bytes();
  std::string start = bytes;
  start[14] ^= 1;  // the next-header offset, under the start header's CRC
  Result<ReaderPtr> r = OpenBytes(start);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
  std::string header = bytes;
  header[header.size() - 3] ^= 1;
  r = OpenBytes(header);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCorrupt));
}

TEST(Header, DamagedDataFailsWithBothChecksums) {
  std::string bytes = OneFile().Bytes();
  bytes[32] = 'j';  // "hello" -> "jello"
  Result<ReaderPtr> r = OpenBytes(bytes);
  ASSERT_TRUE(r) << r.error().Message();
  Read got = ReadAll(**r);
  ASSERT_EQ(got.errors.count("a.txt"), 1u);
  const Error& err = got.errors["a.txt"];
  EXPECT_TRUE(Is(err, ErrCorrupt));
  const auto* entry = As<ErrEntry>(err);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Op, "crc");
  EXPECT_NE(err.Message().find(Sprintf("CRC 불일치 (기록 %08x, 실제 %08x)", Crc("hello"), Crc("jello"))),
            std::string::npos)
      << err.Message();
}

TEST(Header, SplitHintOnlyForThreeDigitParts) {
  const std::string cut = OneFile().Bytes().substr(0, 40);
  struct Case {
    const char* name;
    bool missing_volume;
  };
  for (Case c : {Case{"data.7z.001", true}, Case{"DATA.7Z.002", true}, Case{"data.7z", false},
                 Case{"data.7z.01", false}, Case{"data.7z.0001", false}}) {
    SCOPED_TRACE(c.name);
    Result<ReaderPtr> r = OpenBytes(cut, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(Is(r.error(), ErrMissingVolume), c.missing_volume) << r.error().Message();
    EXPECT_EQ(Is(r.error(), ErrCorrupt), !c.missing_volume) << r.error().Message();
  }
}

// A first part whose every byte is there but whose headers fail a check is
// damaged, as a single archive would be: only an archive ending before what
// its headers place there points at a missing later part.
TEST(Header, ASplitPartFailingAChecksumIsDamageNotAMissingPart) {
  const std::string whole = OneFile().Bytes();
  std::string start_crc = whole;
  std::swap(start_crc[28], start_crc[29]);  // the header's CRC, under the start header's own
  std::string header = whole;
  header[header.size() - 3] ^= 1;
  std::string past = whole;
  past[20] = static_cast<char>(past[20] + 1);  // the header one byte longer than the file holds
  const uint32_t crc = Crc(std::string_view(past).substr(12, 20));
  for (int i = 0; i < 4; ++i) past[8 + i] = static_cast<char>(crc >> (8 * i));
  const struct {
    const char* name;
    std::string bytes;
    bool missing_volume;
    const char* text;
  } cases[] = {
      {"start header failing its CRC", start_crc, false, "시작 헤더의 CRC 가 맞지 않다"},
      {"header failing its CRC", header, false, "헤더의 CRC 가 맞지 않다"},
      {"header past the end", past, true, "뒤 조각이 다 있는지 본다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReaderPtr> r = OpenBytes(c.bytes, "data.7z.001");
    ASSERT_FALSE(r);
    EXPECT_EQ(Is(r.error(), ErrMissingVolume), c.missing_volume) << r.error().Message();
    EXPECT_EQ(Is(r.error(), ErrCorrupt), !c.missing_volume) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << r.error().Message();
  }
}

// An LZMA folder whose declared output is 4 GiB with a 1 GiB dictionary:
// the window is min(dictionary, output), above the 1 GiB ceiling, so it is
// refused before anything is allocated, as a refusal, not as damage.
TEST(Header, FolderAboveTheMemoryCeilingIsRefusedUnchanged) {
  OneFile f;
  const std::string lzma_props = std::string("\x5D", 1) + Le(uint32_t{1} << 30, 4);
  f.unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') + Num(1) + "\x23" +
                  std::string("\x03\x01\x01", 3) + Num(5) + lzma_props + "\x0C" + Num(uint64_t{4} << 30) +
                  std::string(1, '\0');
  f.substreams.clear();
  Result<ReaderPtr> r = OpenBytes(f.Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries);
  Result<io::ReadCloserPtr> data = (*r)->Open(Context::Background(), (*entries)[0]);
  ASSERT_FALSE(data);
  EXPECT_TRUE(Is(data.error(), ErrNotSupported)) << data.error().Message();
  EXPECT_FALSE(Is(data.error(), ErrCorrupt)) << data.error().Message();
}

// Two members in one LZMA block whose data fails to decode: the first
// member's failure is kept, and the second fails at once without decoding
// the block again.
TEST(Header, AFailedBlockFailsItsLaterMembersAtOnce) {
  OneFile f;
  f.data = std::string(8, '\xFF');  // an LZMA stream must begin with a zero byte
  f.pack_info = "\x06" + Num(0) + Num(1) + "\x09" + Num(f.data.size()) + std::string(1, '\0');
  f.unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') + Num(1) + "\x23" +
                  std::string("\x03\x01\x01", 3) + Num(5) + std::string("\x5D\x00\x00\x01\x00", 5) + "\x0C" +
                  Num(10) + std::string(1, '\0');
  f.substreams = "\x08\x0D" + Num(2) + "\x09" + Num(5) + std::string(1, '\0');
  f.files = "\x05" + Num(2) + "\x11" + Num(1 + 12 + 12) + std::string(1, '\0') + Utf16Name("a.txt") +
            Utf16Name("b.txt") + std::string(1, '\0');
  Result<ReaderPtr> r = OpenBytes(f.Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE((*r)->Format().Solid);
  Read got = ReadAll(**r);
  ASSERT_EQ(got.errors.size(), 2u);
  for (const auto& [path, err] : got.errors) {
    EXPECT_TRUE(Is(err, ErrCorrupt)) << path << ": " << err.Message();
    ASSERT_NE(As<ErrEntry>(err), nullptr);
  }
  EXPECT_EQ(As<ErrEntry>(got.errors["a.txt"])->Op, "read");
  EXPECT_EQ(As<ErrEntry>(got.errors["b.txt"])->Op, "open");
  EXPECT_EQ(BlockDecodes(**r), 1u);
}

TEST(Header, UnknownMethodIsNamed) {
  OneFile f;
  f.unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') + Num(1) + "\x04" +
                  std::string("\x03\x03\x07\x01", 4) + "\x0C" + Num(5) + std::string(1, '\0');
  Result<ReaderPtr> r = OpenBytes(f.Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  Read got = ReadAll(**r);
  ASSERT_EQ(got.errors.count("a.txt"), 1u);
  const auto* codec = As<ErrUnsupportedCodec>(got.errors["a.txt"]);
  ASSERT_NE(codec, nullptr) << got.errors["a.txt"].Message();
  EXPECT_EQ(codec->Codec, "ARMT (03030701)");
}

TEST(Header, MemberWithoutStreamIsAFolderUnlessMarkedEmptyFile) {
  OneFile f;
  // Three members: a.txt with data, then "d" and "e" without; only "e" is
  // marked as an empty file. No attributes at all.
  f.files = "\x05" + Num(3) + "\x0E" + Num(1) + std::string("\x60", 1) + "\x0F" + Num(1) + std::string("\x40", 1) +
            "\x11" + Num(1 + 12 + 4 + 4) + std::string(1, '\0') + Utf16Name("a.txt") + Utf16Name("d") +
            Utf16Name("e") + std::string(1, '\0');
  Result<ReaderPtr> r = OpenBytes(f.Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_FALSE((*entries)[0].IsDir);
  EXPECT_TRUE((*entries)[1].IsDir);
  EXPECT_FALSE((*entries)[2].IsDir);
  EXPECT_EQ((*entries)[2].Size, 0);
  EXPECT_FALSE((*r)->Format().Solid);
}

}  // namespace
}  // namespace qv::archive::sevenz
