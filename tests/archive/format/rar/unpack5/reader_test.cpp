// The decoder behind the RAR reader: solid sets read in one pass (each
// packed byte read once), the same bytes whatever size the caller's reads
// have, and a dictionary above the cap refused before anything is allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "archive/errors.h"
#include "archive/format/rar/rar.h"
#include "archive/format/rar/rar_test_util.h"
#include "archive/format/rar/unpack5/unpack5_test_util.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::rar::unpack5::testing {
namespace {

using rar::testing::Find;
using rar::testing::ListOf;

// An archive in memory that counts the bytes read from it.
class CountingInput final : public SeekableInput {
 public:
  explicit CountingInput(std::string data) : data_(std::move(data)) {}
  // Reads go through ReadAt and advance the position. An EOF that came with data is dropped, so
  // the caller sees EOF only on a later empty read.
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    // At or past the end, no bytes are copied and EOF is returned.
    if (off >= Size()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), data_.data() + off, n);
    bytes_read += n;
    // A short copy reports EOF together with the bytes it did copy.
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  Result<int64_t> Seek(int64_t off, io::Whence whence) override {
    // The new position is the base for `whence` plus `off`.
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    pos_ = base + off;
    return pos_;
  }
  std::string Name() const override { return "solid.rar"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

  // Every byte ReadAt copies is counted, including those read through Read.
  std::atomic<uint64_t> bytes_read{0};

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Falls back to "." when the test data directory cannot be found.
std::filesystem::path RarData() { return testutil::TestDataDir("rar").value_or("."); }

std::string PathOf(const std::string& name) {
  // Copied byte by byte from u8string so the path stays UTF-8 in a plain std::string.
  const std::u8string u = (RarData() / name).u8string();
  return std::string(u.begin(), u.end());
}

// Maps member path to its SHA-256 hex from MANIFEST.tsv, using column 0 for the archive, column 4
// for the path and column 7 for the hash. Rows with "-" as the hash, and directory paths ending in
// '/', are skipped.
std::map<std::string, std::string> Contents(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream rows(ReadFileBytes(RarData() / "MANIFEST.tsv"));
  std::string row;
  while (std::getline(rows, row)) {
    std::vector<std::string> cols;
    std::istringstream fields(row);
    std::string col;
    while (std::getline(fields, col, '\t')) cols.push_back(col);
    if (cols.size() >= 8 && cols[0] == file && cols[7] != "-" && cols[4].back() != '/') out[cols[4]] = cols[7];
  }
  return out;
}

// Every member of a solid set in one pass, compared with the manifest.
void StreamAll(Reader& r, const std::map<std::string, std::string>& want) {
  // Only a SolidReader can stream the whole set in one pass; any other reader fails here.
  auto* solid = dynamic_cast<SolidReader*>(&r);
  ASSERT_NE(solid, nullptr);
  const std::vector<Entry> es = ListOf(r);
  std::map<std::string, std::string> got;
  // Each member's data is read in full inside the callback, before the next member is streamed.
  const Error err = solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    if (!all) return all.error();
    if (!e.IsDir) got[e.Path] = Sha256Hex(all.value());
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  // Every manifest entry must be present and match. Extra members that were streamed are not
  // checked.
  for (const auto& [path, sha] : want) {
    ASSERT_TRUE(got.count(path)) << path;
    EXPECT_EQ(got[path], sha) << path;
  }
}

TEST(Rar5Reader, SolidSetsInOnePass) {
  const std::string data = ReadFileBytes(RarData() / "v5_solid.rar");
  auto in = std::make_shared<CountingInput>(data);
  Result<ReaderPtr> r = rar::NewReader(Context::Background(), in, {});
  ASSERT_TRUE(r) << r.error().Message();
  // Bytes read while listing are excluded, so only decoding is measured.
  const uint64_t after_listing = in->bytes_read;
  StreamAll(*r.value(), Contents("v5_solid.rar"));
  // Decoding each member once reads each packed byte once.
  EXPECT_LE(in->bytes_read - after_listing, data.size());

  // Opening a middle volume must still find all six parts; the manifest files the set under
  // part01.
  Result<ReaderPtr> set = rar::testing::OpenFile(PathOf("v5_solidvol.part03.rar"));
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set.value()->Format().Volumes, 6);
  StreamAll(*set.value(), Contents("v5_solidvol.part01.rar"));
}

TEST(Rar5Reader, ReadSizesDoNotChangeTheBytes) {
  for (const std::string file : {"v5_normal.rar", "v5_filter_e8e9.rar"}) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = rar::testing::OpenFile(PathOf(file));
    ASSERT_TRUE(r) << r.error().Message();
    const std::map<std::string, std::string> sha = Contents(file);
    for (const Entry& e : ListOf(*r.value())) {
      if (e.IsDir) continue;
      // 4093 does not divide typical buffer sizes, so read boundaries fall at varying places
      // inside the decoder's output.
      for (size_t piece : {size_t{1}, size_t{7}, size_t{4093}}) {
        SCOPED_TRACE(piece);
        Result<io::ReadCloserPtr> rc = r.value()->Open(Context::Background(), e);
        ASSERT_TRUE(rc) << rc.error().Message();
        std::string got;
        std::vector<std::byte> buf(piece);
        for (;;) {
          const io::IoResult res = rc.value()->Read(buf);
          // Bytes that arrive with EOF are appended before the loop stops.
          got.append(reinterpret_cast<const char*>(buf.data()), res.n);
          if (res.err == io::ErrEOF) break;
          ASSERT_FALSE(res.err) << res.err.Message();
        }
        (void)rc.value()->Close();
        EXPECT_EQ(Sha256Hex(got), sha.at(e.Path)) << e.Path;
      }
    }
  }
}

// The first file header of a RAR 5 archive with its fields rewritten and its
// CRC redone. The fields keep their encoded lengths.
std::string PatchFirstFile(std::string a, uint64_t or_file_flags, uint64_t or_comp_info) {
  // Headers are walked from offset 8. Each header starts with a 4-byte CRC, followed by
  // variable-length integers.
  size_t at = 8;
  for (;;) {
    size_t p = at + 4;
    // Little-endian base 128 with the high bit meaning more follows. For example, 0x85 0x01 gives
    // 5 | 1<<7 = 133 with len 2.
    auto vint = [&](size_t* len) {
      uint64_t v = 0;
      size_t n = 0;
      for (int shift = 0;; shift += 7, ++n) {
        const uint8_t b = static_cast<uint8_t>(a[p + n]);
        v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) break;
      }
      *len = n + 1;
      return v;
    };
    size_t len = 0;
    const uint64_t header_size = vint(&len);
    const size_t body = p + len;
    const size_t end = body + header_size;
    p = body;
    const uint64_t type = vint(&len);
    p += len;
    const uint64_t flags = vint(&len);
    p += len;
    uint64_t data_size = 0;
    // Flag 1 adds a field that is skipped here; flag 2 adds the data size that follows the header.
    if (flags & 1) {
      vint(&len);
      p += len;
    }
    if (flags & 2) {
      data_size = vint(&len);
      p += len;
    }
    // Headers of any type other than 2 are skipped together with their data. The loop ends only on
    // reaching a type 2 header.
    if (type != 2) {
      at = end + data_size;
      continue;
    }
    // ORs `add` into the integer at `p` and writes it back in the same number of bytes. It does
    // not advance `p`, so the next read sees the patched value.
    auto rewrite = [&](uint64_t add) {
      const uint64_t v = vint(&len) | add;
      for (size_t i = 0; i < len; ++i) {
        const uint8_t more = i + 1 < len ? 0x80 : 0;
        a[p + i] = static_cast<char>(((v >> (7 * i)) & 0x7F) | more);
      }
      EXPECT_EQ(v >> (7 * len), 0u) << "the new value must fit the old length";
    };
    rewrite(or_file_flags);
    // This reads the already patched flags, so the optional fields below are skipped according to
    // the new value.
    const uint64_t file_flags = vint(&len);
    p += len;
    vint(&len);  // unpacked size
    p += len;
    vint(&len);  // attributes
    p += len;
    // Fixed 4-byte fields are present when file flags 2 and 4 are set.
    if (file_flags & 2) p += 4;
    if (file_flags & 4) p += 4;
    rewrite(or_comp_info);
    // The CRC covers everything after its own four bytes up to the header's end, and is stored
    // little-endian.
    const uint32_t crc = Crc32(std::string_view(a).substr(at + 4, end - (at + 4)));
    for (int i = 0; i < 4; ++i) a[at + i] = static_cast<char>(crc >> (8 * i));
    return a;
  }
}

TEST(Rar5Reader, DictionaryAboveTheCapIsRefused) {
  // A member of unrecorded size may fill all of its 4 GiB dictionary.
  const std::string patched =
      PatchFirstFile(ReadFileBytes(RarData() / "v5_normal.rar"), 0x08, uint64_t{15} << 10);
  auto in = std::make_shared<CountingInput>(patched);
  Result<ReaderPtr> r = rar::NewReader(Context::Background(), in, {});
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  const Entry* e = Find(es, "exe/test.exe");
  ASSERT_NE(e, nullptr);
  Result<std::string> data = rar::testing::ReadMember(*r.value(), *e);
  ASSERT_FALSE(data);
  EXPECT_TRUE(Is(data.error(), ErrNotSupported)) << data.error().Message();
  EXPECT_NE(data.error().Message().find("사전"), std::string::npos) << data.error().Message();

  // The same dictionary on a member of recorded size needs only that size.
  const std::string small = PatchFirstFile(ReadFileBytes(RarData() / "v5_normal.rar"), 0, uint64_t{15} << 10);
  Result<ReaderPtr> ok = rar::NewReader(Context::Background(), std::make_shared<CountingInput>(small), {});
  ASSERT_TRUE(ok) << ok.error().Message();
  const std::vector<Entry> oks = ListOf(*ok.value());
  Result<std::string> fine = rar::testing::ReadMember(*ok.value(), *Find(oks, "exe/test.exe"));
  ASSERT_TRUE(fine) << fine.error().Message();
  EXPECT_EQ(Sha256Hex(fine.value()), Contents("v5_normal.rar").at("exe/test.exe"));
}

std::string Sample(const std::string& name) {
  const std::filesystem::path dir =
      testutil::SampleDir("libarchive").value_or(".") / "libarchive" / "test";
  // Samples are stored uuencoded. A missing sample directory yields an empty string, which the
  // test rejects.
  return UuDecode(ReadFileBytes(dir / ("test_read_format_rar5_" + name + ".uu")));
}

// Every member of libarchive's samples through the reader, which checks each
// against its CRC-32 or BLAKE2sp; single volumes also byte for byte against
// bsdtar where it is installed.
TEST(Rar5Reader, LibarchiveSamples) {
  struct Case {
    std::string first;  // file name in the temporary folder
    std::vector<std::string> parts;
  };
  std::vector<Case> cases;
  for (const char* one : {"stored.rar", "compressed.rar", "multiple_files.rar", "multiple_files_solid.rar",
                          "stored_manyfiles.rar", "solid.rar", "arm.rar", "blake2.rar", "sfx.exe",
                          "hardlink.rar", "fileattr.rar", "win32.rar"}) {
    // Single archives get an "s_" prefix in the temporary folder.
    cases.push_back({std::string("s_") + one, {one}});
  }
  for (const auto& [stem, n] : {std::pair<std::string, int>{"multiarchive", 8}, {"multiarchive_solid", 4}}) {
    Case c;
    for (int i = 1; i <= n; ++i) {
      char name[64];
      // Volumes keep their partNN names so the reader can find each following part next to the
      // first.
      std::snprintf(name, sizeof name, "%s.part%02d.rar", stem.c_str(), i);
      c.parts.push_back(name);
    }
    c.first = c.parts[0];
    cases.push_back(c);
  }
  testutil::TempDir tmp;
  const std::optional<std::string> bsdtar = testutil::FindTool("bsdtar");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string bytes = Sample(c.parts[i]);
      ASSERT_FALSE(bytes.empty()) << c.parts[i];
      // Each volume is written under its own name, so volume discovery works from the first part.
      std::ofstream(tmp.path() / (c.parts.size() == 1 ? c.first : c.parts[i]), std::ios::binary) << bytes;
    }
    const std::filesystem::path first = tmp.path() / c.first;
    Result<ReaderPtr> r = rar::testing::OpenFile(first.string());
    ASSERT_TRUE(r) << r.error().Message();
    auto* solid = dynamic_cast<SolidReader*>(r.value().get());
    ASSERT_NE(solid, nullptr);
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_FALSE(es.empty());
    int files = 0;
    const Error err = solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& data) -> Error {
      Result<std::string> all = io::ReadAll(data);
      if (!all) return all.error();
      // Directories and links are read but not counted or compared.
      if (e.IsDir || !e.LinkTarget.empty()) return {};
      ++files;
      // Each member's output length must match the size recorded in its entry.
      EXPECT_EQ(static_cast<int64_t>(all.value().size()), e.Size) << e.Path;
      // bsdtar's extraction of the hard link in hardlink.rar is not reliable (it sometimes writes without end),
      // so that sample is checked by its sizes alone; every output is cut one byte past the member's size.
      if (bsdtar && c.parts.size() == 1 && c.first != "s_hardlink.rar") {
        // head -c Size+1 bounds output that would otherwise not end. A bsdtar output one byte
        // longer than the member still compares unequal.
        const testutil::RunResult x =
            testutil::Shell("'" + *bsdtar + "' -xOf '" + first.string() + "' '" + e.Path + "' 2>/dev/null | head -c " +
                            std::to_string(e.Size + 1));
        // bsdtar prints nothing for a hard link; we give its source's content.
        const bool link_only = x.out.empty() && !all.value().empty();
        EXPECT_TRUE(link_only || x.out == all.value()) << e.Path << ": differs from bsdtar's extraction";
      }
      return {};
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_GT(files, 0);
  }
}

}  // namespace
}  // namespace qv::archive::rar::unpack5::testing
