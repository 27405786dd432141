// Archives made at test time by archivers nobody here wrote (Info-ZIP zip,
// 7-Zip, bsdtar, Python's zipfile), listed and read back with every byte
// compared with the original files. Each test skips when its tool is
// missing, as under Wine.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include <filesystem>
#include <map>
#include <set>

#include "archive/binary.h"
#include "archive/detect.h"
#include "archive/format/zip/reader.h"
#include "archive/format/zip/zip_test_util.h"
#include "archive/source_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "textenc/textenc.h"

namespace qv::archive::zip::testing {
namespace {

namespace fs = std::filesystem;
using archive::testing::NoiseBytes;
using archive::testing::ReadFileBytes;
using archive::testing::WriteFileBytes;
using testutil::FindTool;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ZipTools : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRegistered();
    fs::create_directories(fs::u8path(dir.Join("in/sub/deep")));
    fs::create_directories(fs::u8path(dir.Join("in/emptydir")));
    WriteFileBytes(dir.Join("in/a.txt"), "hello from the zip tests\n");
    WriteFileBytes(dir.Join("in/sub/noise.bin"), NoiseBytes(200000, 7));
    WriteFileBytes(dir.Join("in/sub/deep/empty"), "");
    WriteFileBytes(dir.Join("in/text.txt"), Repeat("compressible line of text, 압축되는 줄\n", 3000));
  }

  // False (and the test is skipped by the caller) when a tool is missing.
  bool Have(std::initializer_list<const char*> tools) { return testutil::HaveTools(tools, missing); }

  void Run(const std::string& command) {
    const testutil::RunResult res = testutil::ShellIn(dir.path().string(), command);
    ASSERT_EQ(res.exit, 0) << command << "\n" << res.out;
  }

  Result<ReaderPtr> OpenIn(const std::string& name, ReadOptions o = {}) {
    return OpenPath(Context::Background(), dir.Join(name), std::move(o));
  }

  // Every file under `root` by its slash-separated path.
  std::set<std::string> FilesUnder(const std::string& root) const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(dir.Join(root)))) {
      if (!e.is_regular_file()) continue;
      const std::u8string rel = e.path().lexically_relative(dir.path()).generic_u8string();
      out.insert(std::string(rel.begin(), rel.end()));
    }
    return out;
  }

  // Lists the archive and reads every member, comparing it with the file of
  // the same path; the files under `root` must all be there.
  void ExpectMatches(Reader& r, const std::string& root = "in") {
    std::set<std::string> seen;
    for (const Entry& e : List(r)) {
      SCOPED_TRACE(e.Path);
      if (e.IsDir) {
        EXPECT_TRUE(fs::is_directory(fs::u8path(dir.Join(e.Path))));
        continue;
      }
      const Outcome o = ReadMember(r, e);
      EXPECT_FALSE(o.err) << o.err.Message();
      EXPECT_TRUE(o.data == ReadFileBytes(dir.Join(e.Path))) << "content differs";
      EXPECT_EQ(static_cast<int64_t>(o.data.size()), e.Size);
      seen.insert(e.Path);
    }
    EXPECT_EQ(seen, FilesUnder(root));
  }

  void ExpectMatches(const std::string& name, ReadOptions o = {}) {
    Result<ReaderPtr> r = OpenIn(name, std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ExpectMatches(**r);
  }

  // Every encrypted member fails with `sentinel` (writers may leave empty
  // files unencrypted); there is at least one.
  void ExpectEveryFileFails(Reader& r, const Error& sentinel) {
    int encrypted = 0;
    for (const Entry& e : List(r)) {
      if (e.IsDir || !e.Encrypted) continue;
      SCOPED_TRACE(e.Path);
      ++encrypted;
      EXPECT_TRUE(Is(ReadMember(r, e).err, sentinel));
    }
    EXPECT_GT(encrypted, 0);
  }

  testutil::TempDir dir;
  std::string missing;
};

#define NEED(...)                                                      \
  do {                                                                 \
    if (!Have({__VA_ARGS__})) GTEST_SKIP() << missing << " not found"; \
  } while (0)

TEST_F(ZipTools, InfoZipMethodsCommentsAndPipes) {
  NEED("zip");
  Run("zip -q -r deflate.zip in");
  Run("zip -q -0 -r stored.zip in");
  Run("zip -q -fz -r forced64.zip in");
  Run("zip -q -r commented.zip in && printf 'archive comment' | zip -q -z commented.zip");
  struct Case {
    std::string file;
    std::string name;
    std::string comment;
    std::string codec;  // of in/text.txt
  } cases[] = {
      {"deflate.zip", "zip", "", "deflate"},
      {"stored.zip", "zip", "", "store"},
      {"forced64.zip", "zip64", "", "deflate"},
      {"commented.zip", "zip", "archive comment", "deflate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<ReaderPtr> r = OpenIn(c.file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.name);
    EXPECT_EQ((*r)->Format().Comment, c.comment);
    for (const Entry& e : List(**r)) {
      if (e.Path == "in/text.txt") {
        EXPECT_EQ(e.Codec, c.codec);
      }
    }
    ExpectMatches(**r);
  }

  // From a pipe: sizes and CRC in a data descriptor after the data.
  Run("cat in/text.txt | zip -q piped.zip -");
  Result<ReaderPtr> r = OpenIn("piped.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Path, "-");
  const Outcome o = ReadMember(**r, es[0]);
  EXPECT_FALSE(o.err) << o.err.Message();
  EXPECT_TRUE(o.data == ReadFileBytes(dir.Join("in/text.txt")));
}

TEST_F(ZipTools, InfoZipPasswords) {
  NEED("zip");
  Run("zip -q -e -P 'pw word' -r zc.zip in");
  ExpectMatches("zc.zip", WithPassword("pw word"));

  Result<ReaderPtr> r = OpenIn("zc.zip");
  ASSERT_TRUE(r.ok());
  ExpectEveryFileFails(**r, ErrPasswordRequired);

  // A wrong password fails the check byte, except about 2 times in 256,
  // when the CRC or the codec reports the damage instead (which of the two
  // is chance: the encryption headers are random). Info-ZIP encrypts the
  // empty file too, and a wrong password that passes its check byte rightly
  // reads it as empty, so only members with content must fail.
  r = OpenIn("zc.zip", WithPassword("wrong"));
  ASSERT_TRUE(r.ok());
  int files = 0;
  for (const Entry& e : List(**r)) {
    if (e.IsDir || e.Size == 0) continue;
    ++files;
    const Error err = ReadMember(**r, e).err;
    ASSERT_TRUE(err) << e.Path;
    EXPECT_TRUE(Is(err, ErrWrongPassword) || Is(err, ErrCorrupt)) << err.Message();
  }
  EXPECT_EQ(files, 3);
}

TEST_F(ZipTools, InfoZipSplitSets) {
  NEED("zip");
  Run("zip -q -s 64k -r split.zip in");
  ASSERT_TRUE(fs::exists(fs::u8path(dir.Join("split.z01"))));
  Result<ReaderPtr> r = OpenIn("split.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_GT((*r)->Format().Volumes, 2);
  ExpectMatches(**r);
  ASSERT_FALSE((*r)->Close());

  // Without its first piece the .zip alone names a later disk.
  fs::remove(fs::u8path(dir.Join("split.z01")));
  r = OpenIn("split.zip");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrMissingVolume)) << r.error().Message();
}

TEST_F(ZipTools, SelfExtractingArchives) {
  NEED("zip");
  std::string stub = archive::testing::MinimalExecutable();
  stub.resize(40000, '\x90');
  WriteFileBytes(dir.Join("stub.bin"), stub);
  Run("zip -q -r plain.zip in && cat stub.bin plain.zip > prepended.exe");
  Run("cp prepended.exe adjusted.exe && zip -q -A adjusted.exe");
  // Offsets as the archive had them (relative to its own start), then as
  // `-A` adjusted them to the whole file.
  for (const auto& [file, base] : {std::pair<std::string, int64_t>{"prepended.exe", 40000}, {"adjusted.exe", 0}}) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(dynamic_cast<ZipReader&>(**r).BaseOffset(), base);
    ExpectMatches(**r);
  }
}

TEST_F(ZipTools, SevenZipMethods) {
  NEED("7zz");
  struct Case {
    const char* method;
    std::string codec;  // of in/text.txt
  } cases[] = {{"Deflate", "deflate"}, {"BZip2", "bzip2"}, {"LZMA", "lzma"}, {"Copy", "store"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string file = Sprintf("7z-%s.zip", c.method);
    Run(Sprintf("7zz a -tzip -mm=%s %s in", c.method, file));
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    for (const Entry& e : List(**r)) {
      if (e.Path == "in/text.txt") {
        EXPECT_EQ(e.Codec, c.codec);
      }
    }
    ExpectMatches(**r);
  }

  // Methods without a codec here are listed but refused when opened.
  for (const auto& [method, name] : {std::pair<std::string, std::string>{"Deflate64", "deflate64"}, {"PPMd", "ppmd"}}) {
    SCOPED_TRACE(method);
    const std::string file = "7z-" + method + ".zip";
    Run("7zz a -tzip -mm=" + method + " " + file + " in/text.txt");
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const Error err = ReadMember(**r, List(**r).at(0)).err;
    EXPECT_TRUE(Is(err, ErrNotSupported));
    const ErrUnsupportedCodec* uc = As<ErrUnsupportedCodec>(err);
    ASSERT_NE(uc, nullptr);
    EXPECT_EQ(uc->Codec, name);
  }
}

TEST_F(ZipTools, SevenZipEncryption) {
  NEED("7zz");
  for (const auto& [mem, label] : {std::pair<std::string, std::string>{"AES128", "aes128+"},
                                   {"AES192", "aes192+"},
                                   {"AES256", "aes256+"},
                                   {"ZipCrypto", "zipcrypto+"}}) {
    SCOPED_TRACE(mem);
    const std::string file = "7z-" + mem + ".zip";
    Run("7zz a -tzip -mem=" + mem + " -p'p w' " + file + " in");
    Result<ReaderPtr> r = OpenIn(file, WithPassword("p w"));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    for (const Entry& e : List(**r)) {
      if (e.IsDir) continue;
      EXPECT_TRUE(e.Encrypted);
      EXPECT_EQ(e.Codec.substr(0, label.size()), label);
    }
    ExpectMatches(**r);

    r = OpenIn(file);
    ASSERT_TRUE(r.ok());
    ExpectEveryFileFails(**r, ErrPasswordRequired);
    if (mem != "ZipCrypto") {
      // The two-byte verifier lets a wrong password through once in 65,536.
      r = OpenIn(file, WithPassword("wrong"));
      ASSERT_TRUE(r.ok());
      ExpectEveryFileFails(**r, ErrWrongPassword);
    }
  }
}

TEST_F(ZipTools, SevenZipNtfsTimes) {
  NEED("7zz", "touch");
  Run("touch -d @1700000000.5 in/a.txt");
  Run("7zz a -tzip -mtc=on -mta=on times.zip in/a.txt");
  Result<ReaderPtr> r = OpenIn("times.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const Entry e = List(**r).at(0);
  // The NTFS field keeps the fraction the DOS time cannot.
  EXPECT_EQ(e.ModTime, Time::FromUnix(1700000000, 500000000));
  EXPECT_FALSE(e.Attrs.CreatedAt.IsZero());
  EXPECT_FALSE(e.Attrs.AccessedAt.IsZero());
}

TEST_F(ZipTools, BsdtarArchives) {
  NEED("bsdtar");
  Run("bsdtar --format zip -cf plain.zip in");
  ExpectMatches("plain.zip");
  for (const char* enc : {"aes256", "traditional"}) {
    SCOPED_TRACE(enc);
    const std::string file = Sprintf("bsd-%s.zip", enc);
    Run(Sprintf("bsdtar --format zip --options zip:encryption=%s --passphrase pw -cf %s in", enc, file));
    ExpectMatches(file, WithPassword("pw"));
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok());
    ExpectEveryFileFails(**r, ErrPasswordRequired);
  }
}

TEST_F(ZipTools, BsdtarLegacyNameEncodings) {
  NEED("bsdtar");
  struct Case {
    const char* charset;
    std::string enc;
    std::vector<std::string> names;
  } cases[] = {
      {"CP949", "cp949", {"한글 문서.txt", "사진 모음/여름 휴가.jpg", "보고서 최종본.hwp", "회의록 정리.txt"}},
      {"SHIFT_JIS",
       "shift_jis",
       {"日本語のファイル.txt", "写真/夏休みの思い出.jpg", "報告書の最終版.doc", "会議の議事録.txt"}},
      {"GB18030", "gb18030", {"中文文件名称.txt", "照片/夏天的假期.jpg", "最终报告文档.doc", "会议记录整理.txt"}},
      {"BIG5", "big5", {"中文檔案名稱.txt", "照片/夏天的假期.jpg", "最終報告文件.doc", "會議記錄整理.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    const std::string root = Sprintf("names-%s", c.enc);
    for (const std::string& n : c.names) {
      const std::string path = root + "/" + n;
      fs::create_directories(fs::u8path(dir.Join(path)).parent_path());
      WriteFileBytes(dir.Join(path), "content of " + n);
    }
    const std::string file = root + ".zip";
    Run(Sprintf("LC_ALL=C.UTF-8 bsdtar --format zip --options zip:hdrcharset=%s -cf %s %s", c.charset, file, root));
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(dynamic_cast<ZipReader&>(**r).NameEncoding(), c.enc);
    for (const Entry& e : List(**r)) {
      EXPECT_EQ(e.NameEnc, c.enc) << e.Path;
    }
    ExpectMatches(**r, root);
  }
}

TEST_F(ZipTools, PythonManyEntriesAndZip64Records) {
  NEED("python3");
  WriteFileBytes(dir.Join("many.py"), R"(
import struct, zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(70000):
        z.writestr('f%05d.txt' % i, 'content %d\n' % i)
data = bytearray(open('many.zip', 'rb').read())
eocd = data.rfind(b'PK\x05\x06')
assert data[eocd + 8:eocd + 12] == b'\xff\xff\xff\xff'
# A writer that wraps the 16-bit counts instead of setting them to all-ones.
struct.pack_into('<HH', data, eocd + 8, 70000 & 0xFFFF, 70000 & 0xFFFF)
open('wrapped.zip', 'wb').write(data)
)");
  Run("python3 many.py");
  for (const char* file : {"many.zip", "wrapped.zip"}) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = OpenIn(file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, "zip64");
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 70000u);
    for (size_t i = 0; i < es.size(); i += 997) {
      EXPECT_EQ(es[i].Path, Sprintf("f%05d.txt", i));
      EXPECT_EQ(ReadMember(**r, es[i]).data, Sprintf("content %d\n", i));
    }
    const Outcome last = ReadMember(**r, es.back());
    EXPECT_FALSE(last.err);
    EXPECT_EQ(last.data, "content 69999\n");
  }
}

// Around the 16-bit entry count: Python writes 65,535 entries without ZIP64
// records (the all-ones count is the true count) and 65,536 with them.
TEST_F(ZipTools, PythonEntryCountsAroundTheSixteenBitLimit) {
  NEED("python3");
  WriteFileBytes(dir.Join("counts.py"), R"(
import zipfile
for n in (65534, 65535, 65536):
    with zipfile.ZipFile('n%d.zip' % n, 'w') as z:
        for i in range(n):
            z.writestr('%d' % i, '')
)");
  Run("python3 counts.py");
  const struct {
    const char* file;
    size_t count;
    const char* format;
  } cases[] = {{"n65534.zip", 65534, "zip"}, {"n65535.zip", 65535, "zip"}, {"n65536.zip", 65536, "zip64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Result<ReaderPtr> r = OpenIn(c.file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.format);
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), c.count);
    EXPECT_EQ(es.back().Path, std::to_string(c.count - 1));
  }
}

#ifndef _WIN32
// A FIFO named like an archive is refused at once, not waited on.
TEST_F(ZipTools, FifoNamedLikeAnArchiveIsRefusedAtOnce) {
  const std::string fifo = dir.Join("x.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return OpenIn("x.zip"); });
  if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open go before failing, so the test ends.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "opening the FIFO blocked";
  }
  Result<ReaderPtr> r = opened.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("일반 파일이 아니라"), std::string::npos) << r.error().Message();
}
#endif

TEST_F(ZipTools, PythonUnicodePathFields) {
  NEED("python3");
  WriteFileBytes(dir.Join("upath.py"), R"(
import struct, zipfile, zlib
def upath(raw, name, crc=None):
    u = name.encode('utf-8')
    c = zlib.crc32(raw) if crc is None else crc
    return struct.pack('<HHBI', 0x7075, 5 + len(u), 1, c) + u
with zipfile.ZipFile('upath.zip', 'w') as z:
    for raw, name, crc, body in [(b'good.txt', '유니코드 이름.txt', None, 'good'),
                                 (b'stale.txt', '옛 이름.txt', 12345, 'stale'),
                                 (b'plain.txt', None, None, 'plain')]:
        zi = zipfile.ZipInfo(raw.decode('ascii'))
        if name:
            zi.extra = upath(raw, name, crc)
        z.writestr(zi, body)
)");
  Run("python3 upath.py");
  Result<ReaderPtr> r = OpenIn("upath.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 3u);
  const std::map<std::string, std::string> want = {
      {"유니코드 이름.txt", "good"}, {"stale.txt", "stale"}, {"plain.txt", "plain"}};
  for (const Entry& e : es) {
    SCOPED_TRACE(e.Path);
    ASSERT_TRUE(want.contains(e.Path));
    EXPECT_EQ(ReadMember(**r, e).data, want.at(e.Path));
    EXPECT_EQ(e.NameEnc, "utf-8");
  }
}

// Replaces every occurrence of `from` by `to` (of the same length).
size_t ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  size_t n = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1), ++n) s.replace(at, to.size(), to);
  return n;
}

TEST_F(ZipTools, AE1FromPatchedAE2) {
  NEED("7zz");
  Run("7zz a -tzip -mem=AES256 -ppw ae2.zip in");
  std::string data = ReadFileBytes(dir.Join("ae2.zip"));
  // The vendor version in the AES field of the local and central headers.
  const std::string ae2 = std::string("\x01\x99\x07\x00\x02\x00", 6) + "AE";
  const std::string ae1 = std::string("\x01\x99\x07\x00\x01\x00", 6) + "AE";
  ASSERT_GE(ReplaceAll(data, ae2, ae1), 6u);

  // AE-2 stores CRC 0; as AE-1 that CRC is now checked, and fails for every
  // member whose content does not have CRC 0.
  Result<ReaderPtr> r = OpenBytes(data, WithPassword("pw"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  for (const Entry& e : List(**r)) {
    if (e.IsDir) continue;
    SCOPED_TRACE(e.Path);
    EXPECT_TRUE(e.HasCRC);
    const Outcome o = ReadMember(**r, e);
    if (e.Size == 0) {
      EXPECT_FALSE(o.err);
      continue;
    }
    ASSERT_NE(As<ErrEntry>(o.err), nullptr) << o.err.Message();
    EXPECT_EQ(As<ErrEntry>(o.err)->Op, "crc");
    EXPECT_NE(o.err.Message().find("기록 00000000"), std::string::npos);
  }

  // With the true CRCs written into the central records, AE-1 reads.
  for (size_t at = data.find("PK\x01\x02"); at != std::string::npos; at = data.find("PK\x01\x02", at + 1)) {
    const std::string name = data.substr(at + 46, LE16(data.data() + at + 28));
    if (name.ends_with('/')) continue;
    data.replace(at + 16, 4, U32(Crc(ReadFileBytes(dir.Join(name)))));
  }
  r = OpenBytes(data, WithPassword("pw"));
  ASSERT_TRUE(r.ok());
  ExpectMatches(**r, "in");
}

TEST_F(ZipTools, DamagedArchives) {
  NEED("zip");
  Run("zip -q -0 -r stored.zip in");
  const std::string good = ReadFileBytes(dir.Join("stored.zip"));
  const std::string noise = ReadFileBytes(dir.Join("in/sub/noise.bin"));

  // One byte changed inside the stored noise file: its CRC fails after all
  // its bytes, the other members are unharmed.
  std::string flipped = good;
  const size_t at = flipped.find(noise.substr(100000, 32));
  ASSERT_NE(at, std::string::npos);
  flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
  WriteFileBytes(dir.Join("flipped.zip"), flipped);
  Result<ReaderPtr> r = OpenIn("flipped.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  for (const Entry& e : List(**r)) {
    if (e.IsDir) continue;
    const Outcome o = ReadMember(**r, e);
    if (e.Path == "in/sub/noise.bin") {
      EXPECT_EQ(o.data.size(), noise.size());
      ASSERT_NE(As<ErrEntry>(o.err), nullptr);
      EXPECT_EQ(As<ErrEntry>(o.err)->Op, "crc");
      EXPECT_TRUE(Is(o.err, ErrCorrupt));
    } else {
      EXPECT_FALSE(o.err) << e.Path;
    }
  }

  // Cut in half, or inside the end record: no end record is left, and the
  // members wholly before the cut are found from their local headers. The
  // half cut goes through the noise file's data: it is listed last, and
  // gives its bytes up to the cut before it fails.
  const size_t cd = good.find("PK\x01\x02");
  const size_t all = List(**r).size();
  for (const size_t cut : {good.size() / 2, good.size() - 19}) {
    SCOPED_TRACE(cut);
    WriteFileBytes(dir.Join("cut.zip"), good.substr(0, cut));
    r = OpenIn("cut.zip");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const Error damage = dynamic_cast<const DamageReport*>(r->get())->Damaged().Err;
    EXPECT_TRUE(Is(damage, ErrCorrupt));
    EXPECT_NE(damage.Message().find("EOCD 를 찾을 수 없다: 로컬 헤더에서"), std::string::npos) << damage.Message();
    const std::vector<Entry> es = List(**r);
    EXPECT_EQ(es.size() == all, cut > cd);
    ASSERT_FALSE(es.empty());
    for (const Entry& e : es) {
      const Outcome o = ReadMember(**r, e);
      if (cut > cd || &e != &es.back()) {
        EXPECT_FALSE(o.err) << e.Path;
        continue;
      }
      EXPECT_EQ(e.Path, "in/sub/noise.bin");
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
      const size_t there = cut - good.find(noise.substr(0, 64));
      EXPECT_EQ(o.data, noise.substr(0, there));
    }
  }

  // Cut inside the directory, the end record kept: the directory no longer
  // fits before it, and the members come from their local headers.
  WriteFileBytes(dir.Join("nodir.zip"), good.substr(0, cd + 10) + good.substr(good.size() - 22));
  r = OpenIn("nodir.zip");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(Is(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err, ErrCorrupt));
  EXPECT_EQ(List(**r).size(), all);
  for (const Entry& e : List(**r)) EXPECT_FALSE(ReadMember(**r, e).err) << e.Path;
}

}  // namespace
}  // namespace qv::archive::zip::testing
