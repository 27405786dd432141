// Archives made at test time by 7zz: every method and switch the reader
// must handle, read back byte for byte and listed as 7zz lists them; the
// password cases; the refusals. Skipped without 7zz (as under Wine).
#include <gtest/gtest.h>

#include <sstream>

#include "archive/builtins.h"
#include "archive/detect.h"
#include "archive/format/sevenz/entries.h"
#include "sevenz_test_util.h"
#include "support/entries.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string Pseudorandom(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

class SevenZip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::FindTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of some text that repeats\n";
    WriteFileBytes(src_ / "text.txt", text);
    WriteFileBytes(src_ / "bin.dat", Pseudorandom(300 * 1024, 7));
    WriteFileBytes(src_ / "empty.txt", "");
    WriteFileBytes(src_ / "sub" / "deep" / "x.txt", "deep file\n");
    WriteFileBytes(src_ / "한글 폴더" / "파일 ü.txt", "unicode name\n");
    fs::create_directories(src_ / "emptydir");
  }

  // Runs 7zz a in the source folder; the archive lands beside it.
  std::string Make(const std::string& args, const std::string& name = "a.7z") {
    testutil::RunResult r = Run7zz(src_, "a -bd " + args + " ../" + name + " *");
    EXPECT_EQ(r.exit, 0) << r.out;
    return ReadFileBytes(t_.path() / name);
  }

  testutil::TempDir t_;
  fs::path src_ = t_.path() / "src";
};

// "7zz l -slt" split into one map of fields per member.
std::vector<std::map<std::string, std::string>> Listing(const fs::path& dir, const std::string& name) {
  testutil::RunResult r = Run7zz(dir, "l -slt " + name);
  EXPECT_EQ(r.exit, 0) << r.out;
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream in(r.out);
  std::string line;
  bool members = false;
  while (std::getline(in, line)) {
    if (line.rfind("----------", 0) == 0) {
      members = true;
      continue;
    }
    if (!members) continue;
    const size_t eq = line.find(" = ");
    if (line.rfind("Path = ", 0) == 0) out.emplace_back();
    if (eq != std::string::npos && !out.empty()) out.back()[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

std::string ListedTime(const Time& t) {
  if (t.IsZero()) return "";
  const CivilTime c = t.In(0).Civil();
  return Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%07d", c.year, c.month, c.day, c.hour, c.minute, c.second,
                 c.nanosecond / 100);
}

void ExpectListingMatches(Reader& r, const fs::path& dir, const std::string& name) {
  std::vector<std::map<std::string, std::string>> want = Listing(dir, name);
  Result<std::vector<Entry>> got = testutil::EntriesOf(r, Context::Background());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), want.size());
  std::map<std::string, int> files_per_block;
  for (size_t i = 0; i < want.size(); ++i) {
    const Entry& e = (*got)[i];
    auto& w = want[i];
    SCOPED_TRACE(w["Path"]);
    EXPECT_EQ(e.Path, w["Path"]);
    EXPECT_EQ(e.IsDir, w["Attributes"].rfind("D", 0) == 0);
    if (!e.IsDir) {
      EXPECT_EQ(std::to_string(e.Size), w["Size"]);
    }
    EXPECT_EQ(e.HasCRC ? Sprintf("%08X", e.CRC32) : "", w["CRC"]);
    EXPECT_EQ(ListedTime(e.ModTime), w["Modified"]);
    EXPECT_EQ(ListedTime(e.Attrs.CreatedAt), w["Created"]);
    EXPECT_EQ(ListedTime(e.Attrs.AccessedAt), w["Accessed"]);
    const std::string attrs = w["Attributes"];
    const std::string dos = attrs.substr(0, attrs.find(' '));
    EXPECT_EQ(e.Attrs.ReadOnly, dos.find('R') != std::string::npos);
    EXPECT_EQ(e.Attrs.Archive, dos.find('A') != std::string::npos);
    if (attrs.find(' ') != std::string::npos) {
      // The Unix permissions, as 7zz prints them after the DOS letters.
      const std::string perms = attrs.substr(attrs.size() - 9);
      std::string mine;
      for (int bit = 8; bit >= 0; --bit) mine += (e.Attrs.UnixMode >> bit & 1) ? "rwx"[(8 - bit) % 3] : '-';
      EXPECT_EQ(mine, perms);
    }
    if (!w["Block"].empty() && !e.IsDir && e.Size > 0) ++files_per_block[w["Block"]];
  }
  bool solid = false;
  for (const auto& [block, n] : files_per_block) solid = solid || n > 1;
  EXPECT_EQ(r.Format().Solid, solid);
}

TEST_F(SevenZip, MethodsAndSwitchesReadBackAndListAs7zzDoes) {
  const char* cases[] = {
      "-m0=LZMA -mx1", "-m0=LZMA -mx9",  "-m0=LZMA2 -mx1", "-m0=LZMA2 -mx9", "-m0=Copy",
      "-m0=Deflate",   "-m0=BZip2",      "-ms=on",         "-ms=off",        "-mhc=off",
      "-mtc=on -mta=on",
  };
  const std::map<std::string, std::string> want = FilesUnder(src_);
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    fs::remove(t_.path() / "a.7z");
    Result<ReaderPtr> r = OpenBytes(Make(args));
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
    EXPECT_EQ(got.data, want);
    ExpectListingMatches(**r, t_.path(), "a.7z");
  }
}

TEST_F(SevenZip, SymbolicLinksKeepTheirTargetAsData) {
  fs::create_symlink("text.txt", src_ / "link");
  Result<ReaderPtr> r = OpenBytes(Make("-snl"));
  ASSERT_TRUE(r) << r.error().Message();
  Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries);
  auto link = std::find_if(entries->begin(), entries->end(), [](const Entry& e) { return e.Path == "link"; });
  ASSERT_NE(link, entries->end());
  EXPECT_NE(link->Mode & mode::kSymlink, 0u);
  EXPECT_EQ(link->LinkTarget, "(7z 항목 데이터)");
  Read got = ReadAll(**r);
  EXPECT_EQ(got.data["link"], "text.txt");
}

struct PasswordCase {
  const char* args;
  bool names_encrypted;
};

TEST_F(SevenZip, Passwords) {
  const std::map<std::string, std::string> want = FilesUnder(src_);
  for (PasswordCase c : {PasswordCase{"-m0=LZMA2", false}, PasswordCase{"-m0=Copy", false},
                         PasswordCase{"-m0=LZMA2 -mhe=on", true}, PasswordCase{"-m0=Copy -mhe=on", true}}) {
    SCOPED_TRACE(c.args);
    fs::remove(t_.path() / "a.7z");
    const std::string bytes = Make(std::string("-psecret ") + c.args);

    Result<ReaderPtr> right = OpenBytes(bytes, "a.7z", "secret");
    ASSERT_TRUE(right) << right.error().Message();
    EXPECT_EQ((*right)->Format().EncryptedNames, c.names_encrypted);
    Result<std::vector<Entry>> entries = testutil::EntriesOf(**right, Context::Background());
    ASSERT_TRUE(entries);
    for (const Entry& e : *entries) EXPECT_EQ(e.Encrypted, !e.IsDir && e.Size > 0) << e.Path;
    Read got = ReadAll(**right);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.data, want);

    for (const char* given : {"", "wrong"}) {
      SCOPED_TRACE(given);
      const Error& expected = *given ? ErrWrongPassword : ErrPasswordRequired;
      // A missing password is asked for in the spelling qvl's parser takes
      // (`-p <암호>` would leave the password a positional argument).
      const auto check = [&](const Error& err) {
        EXPECT_TRUE(Is(err, expected)) << err.Message();
        EXPECT_EQ(err.Message().find("`-p=<암호>`") != std::string::npos, !*given) << err.Message();
      };
      Result<ReaderPtr> r = OpenBytes(bytes, "a.7z", given);
      if (c.names_encrypted) {
        ASSERT_FALSE(r);
        check(r.error());
        continue;
      }
      ASSERT_TRUE(r) << r.error().Message();
      Read failed = ReadAll(**r);
      EXPECT_TRUE(failed.data.count("text.txt") == 0);
      ASSERT_FALSE(failed.errors.empty());
      for (const auto& [path, err] : failed.errors) {
        SCOPED_TRACE(path);
        check(err);
      }
    }
  }
}

// One byte of the first folder's packed data flipped under the right
// password. Where the header or another folder decrypted and passed its CRC
// with that password, the failure is damage; where the damaged folder is the
// only encrypted thing, nothing tells, and the text says both.
TEST_F(SevenZip, ADamagedFolderBesideSoundOnesIsDamageNotAWrongPassword) {
  fs::remove_all(src_);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFileBytes(src_ / name, Pseudorandom(40 * 1024, name[0]));
  struct Case {
    const char* args;
    bool alone;  // the damaged folder is all there is to decrypt
  };
  for (Case c : {Case{"-ms=1f", false}, Case{"-ms=1f -mhe=on", false}, Case{"-ms=on", true}}) {
    SCOPED_TRACE(c.args);
    fs::remove(t_.path() / "a.7z");
    std::string bytes = Make(std::string("-m0=LZMA2 -psecret ") + c.args);
    bytes[32 + 1000] = static_cast<char>(bytes[32 + 1000] ^ 0x01);  // inside the first folder's data
    Result<ReaderPtr> r = OpenBytes(bytes, "a.7z", "secret");
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    ASSERT_TRUE(got.errors.count("a.bin")) << "the damaged folder holds a.bin";
    for (const auto& [path, err] : got.errors) {
      SCOPED_TRACE(path);
      if (c.alone) {
        EXPECT_TRUE(Is(err, ErrWrongPassword)) << err.Message();
        EXPECT_NE(err.Message().find("틀린 암호이거나 손상"), std::string::npos) << err.Message();
      } else {
        EXPECT_TRUE(Is(err, ErrCorrupt)) << err.Message();
        EXPECT_FALSE(Is(err, ErrWrongPassword)) << err.Message();
        EXPECT_NE(err.Message().find("손상"), std::string::npos) << err.Message();
      }
    }
    if (!c.alone) {
      EXPECT_EQ(got.errors.size(), 1u);
      EXPECT_EQ(got.data.size(), 2u);
      for (const auto& [path, data] : got.data) EXPECT_EQ(data, ReadFileBytes(src_ / path)) << path;
    }
  }
}

// An update written as a difference archive marks what it deleted (a file,
// a folder and a file in it) with anti-items: none is listed or read, and
// the file it adds reads back.
TEST_F(SevenZip, AntiItemsAreNeverListed) {
  Make("-m0=LZMA2", "base.7z");
  fs::remove(src_ / "text.txt");
  fs::remove_all(src_ / "sub");
  WriteFileBytes(src_ / "added.txt", "added after\n");
  testutil::RunResult r = Run7zz(src_, "u -bd ../base.7z -u- \"-up0q3r2x2y2z0w2!../diff.7z\" \"*\"");
  ASSERT_EQ(r.exit, 0) << r.out;
  testutil::RunResult slt = Run7zz(t_.path(), "l -slt diff.7z");
  ASSERT_NE(slt.out.find("Anti = +"), std::string::npos) << slt.out;
  Result<ReaderPtr> diff = OpenBytes(ReadFileBytes(t_.path() / "diff.7z"), "diff.7z");
  ASSERT_TRUE(diff) << diff.error().Message();
  Result<std::vector<Entry>> entries = testutil::EntriesOf(**diff, Context::Background());
  ASSERT_TRUE(entries);
  for (const Entry& e : *entries) {
    EXPECT_NE(e.Path, "text.txt");
    EXPECT_FALSE(e.Path.starts_with("sub")) << e.Path;
  }
  Read got = ReadAll(**diff);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.data, (std::map<std::string, std::string>{{"added.txt", "added after\n"}}));
}

TEST_F(SevenZip, RefusalsNameTheMethod) {
  struct Case {
    const char* args;
    const char* codec;
  };
  for (Case c : {Case{"-m0=Copy -mf=ARMT", "ARMT (03030701)"}, Case{"-m0=Deflate64", "Deflate64 (040109)"}}) {
    SCOPED_TRACE(c.args);
    fs::remove(t_.path() / "a.7z");
    Result<ReaderPtr> r = OpenBytes(Make(c.args));
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    ASSERT_FALSE(got.errors.empty());
    for (const auto& [path, err] : got.errors) {
      const auto* codec = As<ErrUnsupportedCodec>(err);
      ASSERT_NE(codec, nullptr) << path << ": " << err.Message();
      EXPECT_EQ(codec->Codec, c.codec);
      EXPECT_TRUE(Is(err, ErrNotSupported));
    }
  }
}

TEST_F(SevenZip, TruncatedArchiveIsCorrupt) {
  const std::string bytes = Make("-m0=LZMA2");
  for (size_t keep : {bytes.size() / 2, bytes.size() - 1}) {
    Result<ReaderPtr> r = OpenBytes(bytes.substr(0, keep));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
  }
}

TEST_F(SevenZip, VolumesReadJoinedAndAMissingPartIsNamed) {
  WriteFileBytes(src_ / "big.dat", Pseudorandom(2560 * 1024, 3));
  Make("-m0=Copy -v1m");  // three parts
  static const bool registered = [] {
    RegisterBuiltins();
    return true;
  }();
  (void)registered;
  const std::string first = (t_.path() / "a.7z.001").string();
  Result<ReaderPtr> whole = OpenPath(Context::Background(), first, ReadOptions());
  ASSERT_TRUE(whole) << whole.error().Message();
  Read got = ReadAll(**whole);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.data, FilesUnder(src_));
  (*whole)->Close();

  // Every part there, the first one's start header failing its CRC: the
  // damage is told as such, as in a single archive.
  // One bit of the next header's CRC, which the start header's CRC covers
  // (a swap of two bytes there changes nothing where they are equal).
  std::string damaged = ReadFileBytes(first);
  damaged[28] = static_cast<char>(damaged[28] ^ 0x01);
  WriteFileBytes(first, damaged);
  Result<ReaderPtr> bad = OpenPath(Context::Background(), first, ReadOptions());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrCorrupt)) << bad.error().Message();
  EXPECT_FALSE(Is(bad.error(), ErrMissingVolume)) << bad.error().Message();
  EXPECT_NE(bad.error().Message().find("시작 헤더의 CRC 가 맞지 않다"), std::string::npos) << bad.error().Message();
  damaged[28] = static_cast<char>(damaged[28] ^ 0x01);
  WriteFileBytes(first, damaged);

  // Every part there, one of them shorter than the set needs: damage to
  // that part, named, not a missing one.
  for (const char* cut : {"a.7z.001", "a.7z.002"}) {
    SCOPED_TRACE(cut);
    const std::string whole_part = ReadFileBytes(t_.path() / cut);
    WriteFileBytes(t_.path() / cut, whole_part.substr(0, whole_part.size() - 1000));
    Result<ReaderPtr> short_part = OpenPath(Context::Background(), first, ReadOptions());
    ASSERT_FALSE(short_part);
    EXPECT_TRUE(Is(short_part.error(), ErrCorrupt)) << short_part.error().Message();
    EXPECT_FALSE(Is(short_part.error(), ErrMissingVolume)) << short_part.error().Message();
    EXPECT_NE(short_part.error().Message().find(std::string("조각 ") + cut + " 가"), std::string::npos)
        << short_part.error().Message();
    WriteFileBytes(t_.path() / cut, whole_part);
  }

  fs::remove(t_.path() / "a.7z.002");
  Result<ReaderPtr> part = OpenPath(Context::Background(), first, ReadOptions());
  ASSERT_FALSE(part);
  EXPECT_TRUE(Is(part.error(), ErrMissingVolume)) << part.error().Message();
}

// One solid block of 2,000 files: a pass decodes it once; opening member
// k and then k+1 continues the same decoder, an earlier member restarts,
// and two members open at once each get their own decoder.
TEST_F(SevenZip, SolidBlockDecodesOncePerPass) {
  fs::remove_all(src_);
  for (int i = 0; i < 2000; ++i) WriteFileBytes(src_ / Sprintf("f%04d.txt", i), Sprintf("file %d\n", i));
  Result<ReaderPtr> r = OpenBytes(Make("-m0=LZMA2 -ms=on"));
  ASSERT_TRUE(r) << r.error().Message();
  Read got = ReadAll(**r);
  ASSERT_EQ(got.data.size(), 2000u);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(BlockDecodes(**r), 1u);

  Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries);
  auto read = [&](size_t i) {
    Result<io::ReadCloserPtr> rc = (*r)->Open(Context::Background(), (*entries)[i]);
    EXPECT_TRUE(rc);
    Result<std::string> all = io::ReadAll(**rc);
    EXPECT_TRUE(all) << all.error().Message();
    (*rc)->Close();
    return all ? *all : std::string();
  };
  const uint64_t before = BlockDecodes(**r);
  EXPECT_EQ(read(100), "file 100\n");
  EXPECT_EQ(read(101), "file 101\n");
  EXPECT_EQ(BlockDecodes(**r), before + 1);
  EXPECT_EQ(read(50), "file 50\n");
  EXPECT_EQ(BlockDecodes(**r), before + 2);

  Result<io::ReadCloserPtr> a = (*r)->Open(Context::Background(), (*entries)[300]);
  Result<io::ReadCloserPtr> b = (*r)->Open(Context::Background(), (*entries)[301]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(io::ReadAll(**b).value(), "file 301\n");
  EXPECT_EQ(io::ReadAll(**a).value(), "file 300\n");
}

}  // namespace
}  // namespace qv::archive::sevenz
