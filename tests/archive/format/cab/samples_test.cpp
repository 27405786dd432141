// Cabinets nobody here wrote: made by gcab at test time, and the published
// sample cabinets of libgcab's and libmspack's test suites and cabextract's.
// Good cabinets must read exactly as the tools that made or read them say;
// damaged ones must end in the shared error values, never a crash.
#include <gtest/gtest.h>

#include <set>

#include "archive/format/cab/cab_test_util.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace qv::archive::cab {
namespace {

using namespace testing;
using testutil::TempDir;

// Copies the path's UTF-8 bytes into a std::string one by one, so non-ASCII names reach the
// string-taking openers byte for byte.
std::string U8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// True only for the three error values a damaged cabinet may end in; any other error, such as a
// plain read failure, fails the checks that call this.
bool IsShared(const Error& err) {
  return Is(err, ErrCorrupt) || Is(err, ErrNotSupported) || Is(err, ErrMissingVolume);
}

// Gives the same n bytes for the same seed on every run, so expected contents can be rebuilt and
// compared exactly.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525 + 1013904223;
    // Each byte takes the top 8 bits of the state, because the low bits of a linear congruential
    // generator repeat with short periods.
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Every member read both ways must agree; returns what Stream gave.
std::map<std::string, Outcome> ReadBothWays(Reader& r) {
  // The Open pass runs first and the Stream pass second, on the same reader, so the reader must
  // serve both in turn.
  std::map<std::string, Outcome> opened = ReadAllOpen(r);
  std::map<std::string, Outcome> streamed = ReadAllStream(r);
  for (const auto& [path, o] : opened) {
    // operator[] inserts an empty Outcome when Stream did not yield this path, so a path missing
    // from the stream pass is compared against empty data and no error rather than throwing.
    const Outcome& s = streamed[path];
    EXPECT_TRUE(o.data == s.data) << path;
    // Only whether an error is present is compared, not its kind or its message.
    EXPECT_EQ(static_cast<bool>(o.err), static_cast<bool>(s.err)) << path;
  }
  // The returned map may also hold the empty entries that the lookup above inserted for paths only
  // Open produced.
  return streamed;
}

// When the sample package is absent, this records a non-fatal failure and returns an empty path,
// so the calling test still runs.
std::filesystem::path Sample(const std::string& pkg, const std::string& sub) {
  const std::optional<std::filesystem::path> dir = testutil::SampleDir(pkg);
  if (!dir) {
    ADD_FAILURE() << "sample " << pkg << " was not fetched (scripts/fetch-samples.sh)";
    return {};
  }
  return *dir / sub;
}

TEST(CabSamples, GcabCabinetsMadeAtTestTime) {
  if (!testutil::FindTool("gcab")) GTEST_SKIP() << "gcab is not installed";
  TempDir dir;
  // The members are an empty file, 40000 noise bytes, and 1100000 bytes made of 600000 repeated
  // letters followed by noise. There is also one short file at the top level, so stored names
  // include nested directories.
  std::map<std::string, std::string> files = {
      {"sub/empty.txt", ""},
      {"sub/mid.bin", Noise(40000, 1)},
      {"deep/dir/big.txt", std::string(600000, 'q') + Noise(500000, 2)},
      {"top.txt", "top level\n"},
  };
  for (const auto& [name, data] : files) WriteFileBytes(dir.path() / "src" / name, data);
  for (const char* flag : {"-c", "-cz"}) {
    SCOPED_TRACE(flag);
    const std::string cab = dir.Join(std::string("out") + flag + ".cab");
    std::string names;
    // Each name is wrapped in single quotes for the shell; none of the names contains a quote.
    for (const auto& [name, data] : files) names += Sprintf(" '%s'", name);
    // Changing into src first makes the stored names relative, e.g. "sub/mid.bin", which matches
    // the keys of files.
    const testutil::RunResult made = testutil::Shell(Sprintf("cd '%s' && gcab %s '%s'%s", dir.Join("src"), flag, cab, names));
    ASSERT_EQ(made.exit, 0) << made.out;
    Result<ReaderPtr> r = OpenPathCab(cab);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Codecs, std::vector<std::string>{std::string(flag) == "-c" ? "store" : "mszip"});
    const std::map<std::string, Outcome> got = ReadBothWays(**r);
    // Asserting the count first means every name below exists in got, because got.at would throw
    // on a missing name.
    ASSERT_EQ(got.size(), files.size());
    const CabextractVerdict v = CabextractSums(cab);
    EXPECT_TRUE(v.failed.empty());
    for (const auto& [name, data] : files) {
      EXPECT_FALSE(got.at(name).err) << name << ": " << got.at(name).err.Message();
      EXPECT_TRUE(got.at(name).data == data) << name;
      // Our bytes must hash to the MD5 that cabextract reports for the same member.
      EXPECT_EQ(v.sums.at(name), Md5Hex(got.at(name).data)) << name;
    }
    // Close returns an error value; a false value means it closed without error.
    EXPECT_FALSE((*r)->Close());
  }
}

// The last file claims 1000 bytes more than its folder holds: both roads
// must report the file as damaged instead of handing out a short file.
TEST(CabSamples, RaisedFileSizeIsReportedNotTruncated) {
  if (!testutil::FindTool("gcab")) GTEST_SKIP() << "gcab is not installed";
  TempDir dir;
  WriteFileBytes(dir.path() / "src" / "a.txt", Noise(5000, 3));
  WriteFileBytes(dir.path() / "src" / "last.bin", Noise(70000, 4));
  const std::string cab = dir.Join("raised.cab");
  // a.txt is 5000 bytes and last.bin is 70000 bytes, compressed, so last.bin's bytes end at folder
  // offset 75000.
  ASSERT_EQ(testutil::Shell(Sprintf("cd '%s' && gcab -cz '%s' a.txt last.bin", dir.Join("src"), cab)).exit, 0);
  std::string bytes = ReadFileBytes(cab);
  // Walk the file table to the last entry and raise its size field.
  const auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // Offset 16 of the cabinet header holds the offset of the first file record.
  size_t at = le(16, 4);
  // Offset 28 of the header holds the number of file records.
  const int nfiles = static_cast<int>(le(28, 2));
  // A file record has 16 fixed bytes followed by a NUL-terminated name. Searching for the NUL past
  // those 16 bytes and stepping over it reaches the next record. With two files, one step lands on
  // last.bin.
  for (int i = 0; i + 1 < nfiles; ++i) at = bytes.find('\0', at + 16) + 1;
  // The size field is the first 4 bytes of the record; 70000 becomes 71000.
  const uint32_t raised = le(at, 4) + 1000;
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(raised >> (8 * i));
  // This path is the same file as cab, so the edited bytes replace gcab's output.
  WriteFileBytes(dir.path() / "raised.cab", bytes);

  Result<ReaderPtr> r = OpenPathCab(cab);
  ASSERT_TRUE(r) << r.error().Message();
  const std::map<std::string, Outcome> opened = ReadAllOpen(**r);
  const std::map<std::string, Outcome> streamed = ReadAllStream(**r);
  EXPECT_FALSE(opened.at("a.txt").err);
  for (const Outcome* o : {&opened.at("last.bin"), &streamed.at("last.bin")}) {
    EXPECT_TRUE(Is(o->err, ErrCorrupt)) << o->err.Message();
    // The bytes that are really there still come out, all 70000 of them, together with the error.
    // The message's 75000 is where the folder ends: 5000 plus 70000.
    EXPECT_EQ(o->data.size(), 70000u);
    EXPECT_NE(o->err.Message().find("last.bin 는 71000 바이트라고 적혀 있는데 폴더가 75000 바이트에서 끝난다"),
              std::string::npos)
        << o->err.Message();
  }
}

// gcab cabinets with one field of a file record edited as a single bit
// flip would: where the edit leaves bytes of the folder that no file covers,
// no file comes out with another's bytes, the files that cannot be told
// from the moved one fail through either road, and the damage is told.
TEST(CabSamples, GcabFilesMovedOffTheirPlaceInTheFolder) {
  if (!testutil::FindTool("gcab")) GTEST_SKIP() << "gcab is not installed";
  // Each file is 4096 bytes of one letter, so every offset in the stored folder is a multiple of
  // 0x1000.
  const std::string a(4096, 'A'), b(4096, 'B'), c(4096, 'C');
  const struct {
    const char* why;
    std::vector<std::pair<std::string, std::string>> files;
    size_t edited;      // which file record
    size_t field;       // 0: its size, 4: its offset in the folder
    uint32_t value;
    // The files that must fail with ErrCorrupt and no data; every other file must read whole.
    std::set<std::string> failed;
  } cases[] = {
      {"b's offset bit cleared (0x1000 to 0)", {{"a.txt", a}, {"b.txt", b}}, 1, 4, 0, {"a.txt", "b.txt"}},
      {"c moved onto a", {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, 2, 4, 0, {"a.txt", "b.txt", "c.txt"}},
      {"c moved onto b", {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, 2, 4, 0x1000, {"b.txt", "c.txt"}},
      // An empty file beside a hole may be the one that lost its size.
      {"a's size bit cleared (0x1000 to 0)", {{"a.txt", a}, {"b.txt", b}}, 0, 0, 0, {"a.txt", "b.txt"}},
      {"unedited", {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, 0, 0, 4096, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.why);
    TempDir dir;
    std::string names;
    for (const auto& [name, data] : tc.files) {
      WriteFileBytes(dir.path() / "src" / name, data);
      names += " " + name;
    }
    const std::string cab = dir.Join("moved.cab");
    // "-c" stores without compression, so the folder's bytes are the files' bytes in the listed
    // order.
    ASSERT_EQ(testutil::Shell(Sprintf("cd '%s' && gcab -c '%s'%s", dir.Join("src"), cab, names)).exit, 0);
    std::string bytes = ReadFileBytes(cab);
    const auto le = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    // Offset 26 holds the folder count. With a single folder, every offset edited below falls in
    // folder 0.
    ASSERT_EQ(le(26, 2), 1u);  // one folder
    size_t at = le(16, 4);
    // Steps over tc.edited records; index 0 stays on the first record.
    for (size_t i = 0; i < tc.edited; ++i) at = bytes.find('\0', at + 16) + 1;
    // Writes value little-endian at field within the record. In "unedited" the case writes 4096
    // into a's size, which is already 4096, so the cabinet is unchanged and nothing may fail.
    for (int i = 0; i < 4; ++i) bytes[at + tc.field + i] = static_cast<char>(tc.value >> (8 * i));
    WriteFileBytes(cab, bytes);

    Result<ReaderPtr> r = OpenPathCab(cab);
    ASSERT_TRUE(r) << r.error().Message();
    const std::map<std::string, Outcome> got = ReadBothWays(**r);
    for (const auto& [name, data] : tc.files) {
      SCOPED_TRACE(name);
      const Outcome& o = got.at(name);
      if (tc.failed.contains(name)) {
        EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
        // Unlike the raised size above, a moved file gives no bytes at all.
        EXPECT_EQ(o.data, "");
      } else {
        EXPECT_FALSE(o.err) << o.err.Message();
        EXPECT_TRUE(o.data == data);
      }
    }
    // dynamic_cast to a reference throws std::bad_cast if the reader does not also implement
    // DamageReport.
    const DamageReport::Damage d = dynamic_cast<DamageReport&>(**r).Damaged();
    // The cabinet-wide report carries an error exactly when some file was expected to fail.
    EXPECT_EQ(static_cast<bool>(d.Err), !tc.failed.empty()) << (d.Err ? d.Err.Message() : "");
    if (!tc.failed.empty()) {
      EXPECT_NE(d.Err.Message().find("바이트를 어느 파일도 덮지 않는다"), std::string::npos) << d.Err.Message();
    }
    EXPECT_FALSE((*r)->Close());
  }
}

TEST(CabSamples, LibgcabTests) {
  const std::filesystem::path dir = Sample("libgcab-tests", "usr/libexec/installed-tests/libgcab-1.0");
  // These three well-formed samples each hold two members. When cabextract is missing, the empty
  // verdict skips the checksum checks.
  for (const char* name : {"test-none.cab", "test-mszip.cab", "test-signed.cab"}) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenPathCab(U8(dir / name));
    ASSERT_TRUE(r) << r.error().Message();
    const std::map<std::string, Outcome> got = ReadBothWays(**r);
    EXPECT_EQ(got.size(), 2u);
    const CabextractVerdict v = testutil::FindTool("cabextract") ? CabextractSums(U8(dir / name)) : CabextractVerdict{};
    for (const auto& [path, o] : got) {
      EXPECT_FALSE(o.err) << path << ": " << o.err.Message();
      if (!v.sums.empty()) {
        EXPECT_EQ(v.sums.at(path), Md5Hex(o.data)) << path;
      }
    }
  }
  // Each damaged sample must either fail to open with a shared error, or open and have at least
  // one failing member, where every failure is a shared error.
  for (const char* name : {"CVE-2014-9556.cab", "CVE-2014-9732.cab", "CVE-2015-4470.cab", "CVE-2015-4471.cab",
                           "test-ncbytes-overflow.cab"}) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenPathCab(U8(dir / name));
    if (!r) {
      EXPECT_TRUE(IsShared(r.error())) << r.error().Message();
      continue;
    }
    int failed = 0;
    for (const auto& [path, o] : ReadBothWays(**r)) {
      if (!o.err) continue;
      ++failed;
      EXPECT_TRUE(IsShared(o.err)) << path << ": " << o.err.Message();
    }
    EXPECT_GT(failed, 0);
  }
}

TEST(CabSamples, LibmspackWellFormedCabinets) {
  const std::filesystem::path dir = Sample("libmspack", "test/test_files/cabd");
  std::map<std::string, std::string> reserveContent;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    const std::string name = U8(f.path().filename());
    // rfind(prefix, 0) == 0 tests whether the name starts with the prefix.
    const bool reserve = name.rfind("reserve_", 0) == 0;
    if (name.rfind("normal_", 0) != 0 && !reserve) continue;
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenPathCab(U8(f.path()));
    ASSERT_TRUE(r) << r.error().Message();
    const CabextractVerdict v = testutil::FindTool("cabextract") ? CabextractSums(U8(f.path())) : CabextractVerdict{};
    for (const Entry& e : List(**r)) {
      const Outcome o = ReadOne(**r, e);
      // LZX members may report ErrNotSupported and are skipped; any other error still fails the
      // check below.
      if (e.Codec.rfind("lzx:", 0) == 0 && Is(o.err, ErrNotSupported)) continue;  // until LZX is read
      EXPECT_FALSE(o.err) << e.Path << ": " << o.err.Message();
      if (!v.sums.empty()) {
        EXPECT_EQ(v.sums.at(e.Path), Md5Hex(o.data)) << e.Path;
      }
      // Each reserve cabinet's members are joined as "path=data;" in List order, for the
      // comparison at the end.
      if (reserve) reserveContent[name] += e.Path + "=" + o.data + ";";
    }
    if (name == "normal_255c_filename.cab") {
      EXPECT_EQ(List(**r).at(0).Path.size(), 255u);
    }
  }
  // The eight combinations of header, folder and data reserves hold the same.
  ASSERT_EQ(reserveContent.size(), 8u);
  // Every reserve cabinet must match the first one in the map's name order.
  for (const auto& [name, content] : reserveContent) EXPECT_EQ(content, reserveContent.begin()->second) << name;
}

TEST(CabSamples, LibmspackMixedMethods) {
  const std::string path = U8(Sample("libmspack", "test/test_files/cabd") / "mszip_lzx_qtm.cab");
  Result<ReaderPtr> r = OpenPathCab(path);
  ASSERT_TRUE(r) << r.error().Message();
  const std::map<std::string, Outcome> got = ReadBothWays(**r);
  // Only the MSZIP member must decode: it is 57 bytes. The Quantum member must report
  // ErrNotSupported with a message that names it, and the LZX member is not checked.
  EXPECT_FALSE(got.at("mszip.txt").err);
  if (testutil::FindTool("cabextract")) {
    EXPECT_EQ(CabextractSums(path).sums.at("mszip.txt"), Md5Hex(got.at("mszip.txt").data));
  }
  EXPECT_EQ(got.at("mszip.txt").data.size(), 57u);
  EXPECT_TRUE(Is(got.at("qtm.txt").err, ErrNotSupported));
  EXPECT_NE(got.at("qtm.txt").err.Message().find("qtm.txt 는 Quantum 으로 담겨 있다"), std::string::npos);
}

TEST(CabSamples, LibmspackMultiPartSetOpenedAtEachPart) {
  const std::filesystem::path src = Sample("libmspack", "test/test_files/cabd");
  TempDir dir;
  // The headers name the parts cabd_multi_basic_ptN.cab.
  for (int i = 1; i <= 5; ++i) {
    const std::string n = Sprintf("multi_basic_pt%d.cab", i);
    std::filesystem::copy_file(src / n, dir.path() / (std::string("cabd_").append(n)));
  }
  std::string first;
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    Result<ReaderPtr> r = OpenPathCab(dir.Join(Sprintf("cabd_multi_basic_pt%d.cab", i)));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Volumes, 5);
    EXPECT_TRUE((*r)->Format().Solid);
    std::string all;
    // Members are joined in map order, so parts that read alike give equal strings.
    for (const auto& [path, o] : ReadBothWays(**r)) {
      EXPECT_FALSE(o.err) << path << ": " << o.err.Message();
      all += path + "=" + o.data + ";";
    }
    EXPECT_EQ(List(**r).size(), 3u);
    if (i == 1) first = all;
    // The first part's reading is the reference that every other part must reproduce.
    EXPECT_EQ(all, first);
  }
  // Guards against an empty reference, which would let every part match trivially.
  EXPECT_NE(first.find("test1.txt="), std::string::npos);
}

TEST(CabSamples, LibmspackDamagedCabinets) {
  const std::filesystem::path dir = Sample("libmspack", "test/test_files/cabd");
  int seen = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    const std::string name = U8(f.path().filename());
    if (f.path().extension() != ".cab") continue;
    // Only samples named as damaged are checked here; any member that reads without error is not
    // compared against anything.
    if (name.rfind("bad_", 0) != 0 && name.rfind("partial_", 0) != 0 && name.rfind("cve-", 0) != 0 &&
        name.rfind("filename-read-violation-", 0) != 0) {
      continue;
    }
    ++seen;
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenPathCab(U8(f.path()));
    if (!r) {
      EXPECT_TRUE(IsShared(r.error())) << r.error().Message();
      continue;
    }
    for (const auto& [path, o] : ReadBothWays(**r)) {
      if (o.err) {
        EXPECT_TRUE(IsShared(o.err)) << path << ": " << o.err.Message();
      }
    }
    EXPECT_FALSE((*r)->Close());
  }
  // At least 30 damaged samples must have been seen, so a wrong directory cannot pass with nothing
  // checked.
  EXPECT_GE(seen, 30);
}

// cabextract's own split set: each part opened on its own finds the others
// by the names in its header ("Split-2.CAB", ...).
TEST(CabSamples, CabextractSplitSet) {
  const std::optional<std::filesystem::path> data = testutil::TestDataDir("cabextract");
  ASSERT_TRUE(data) << "the shared cabextract test data is missing";
  // The manifest: the first listing in split.test.
  std::map<std::string, std::string> want;
  std::istringstream manifest(ReadFileBytes(*data / "split.test"));
  std::string line;
  // The manifest is read only up to the line "EOF".
  while (std::getline(manifest, line) && line != "EOF") {
    // Only lines with the "  OK  " marker name a file.
    const size_t ok = line.find("  OK  ");
    if (ok == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ');
    // The name runs from the first non-space to the marker, and the checksum is the last
    // space-separated word. For example, "  a/x.txt  OK  <sum>" gives the name "a/x.txt".
    want[line.substr(start, ok - start)] = line.substr(line.find_last_of(' ') + 1);
  }
  ASSERT_EQ(want.size(), 6u);
  TempDir dir;
  std::vector<std::string> parts;
  for (int i = 1; i <= 5; ++i) {
    // The parts on disk are named in lower case, while their headers name "Split-N.CAB".
    const std::filesystem::path src = *data / "cabs" / (Sprintf("split-%d.cab", i));
#ifdef _WIN32
    parts.push_back(U8(src));  // names compare without regard to case here
#else
    // Off Windows, names compare case-sensitively, so each part is copied under the name its
    // header uses.
    const std::string named = Sprintf("Split-%d.CAB", i);
    std::filesystem::copy_file(src, dir.path() / named);
    parts.push_back(dir.Join(named));
#endif
  }
  // Each of the five parts, opened alone, must find all five and read all six files whole.
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    Result<ReaderPtr> r = OpenPathCab(part);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Format().Volumes, 5);
    const std::map<std::string, Outcome> got = ReadBothWays(**r);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, sum] : want) {
      EXPECT_FALSE(got.at(name).err) << name << ": " << got.at(name).err.Message();
      EXPECT_EQ(Md5Hex(got.at(name).data), sum) << name;
    }
  }
}

}  // namespace
}  // namespace qv::archive::cab
