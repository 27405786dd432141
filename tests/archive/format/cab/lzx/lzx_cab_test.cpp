// LZX folders of real cabinets read through the cabinet reader: the bytes
// equal cabextract's (digests taken from its output), one entry at a time in
// every order and in one pass alike; damaged LZX data ends in wrapped errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/format/cab/cab.h"
#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/lzx/lzx_writer.h"
#include "archive/inputs.h"
#include "base/context.h"
#include "base/io.h"
#include "crypto/crypto.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/entries.h"

namespace qv::archive::cab::testing {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(const std::string& data) {
  auto d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, std::as_bytes(std::span(data)));
  // A failed hash comes back as readable text rather than a digest, so the map comparison that
  // uses it fails and shows the message.
  if (!d.ok()) return "hash failed: " + d.error().Message();
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (std::byte b : d->bytes()) {
    // The high nibble comes first, so the byte 0x3c gives "3c".
    hex += kHex[int(b) >> 4];
    hex += kHex[int(b) & 15];
  }
  return hex;
}

// Converts the path to a UTF-8 std::string for OpenFile, so non-ASCII names stay intact.
std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path MspackCab(const std::string& name) {
  const auto dir = testutil::SampleDir("libmspack");
  // A missing sample directory records a failure but still returns a path, made relative from an
  // empty root, so the later open fails instead of the test stopping here.
  if (!dir) ADD_FAILURE() << "the libmspack samples are missing (scripts/fetch-samples.sh)";
  return dir.value_or(fs::path()) / "test" / "test_files" / "cabd" / name;
}

// libarchive keeps its test cabinets uuencoded; this writes one decoded into
// `dir` and returns its path.
fs::path LibarchiveCab(const std::string& name, const testutil::TempDir& dir) {
  const auto root = testutil::SampleDir("libarchive");
  if (!root) {
    ADD_FAILURE() << "the libarchive samples are missing (scripts/fetch-samples.sh)";
    return {};
  }
  std::ifstream in(*root / "libarchive" / "test" / (name + ".uu"), std::ios::binary);
  std::string line, out;
  bool body = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!body) {
      body = line.rfind("begin ", 0) == 0;
      continue;
    }
    // A line reading "end", or an empty line, ends the body.
    if (line == "end" || line.empty()) break;
    // A character maps to (c - 0x20) & 0x3F, so '`' and ' ' both give 0, and positions past the
    // line's end read as 0.
    const auto val = [&](size_t i) { return i < line.size() ? (line[i] - 0x20) & 0x3F : 0; };
    // The line's first character is its decoded byte count: 'M' gives 45, which takes 15 groups of
    // four characters.
    const size_t count = size_t(val(0));
    std::string decoded;
    // Each four characters give 24 bits, split into three bytes; the last group may give bytes
    // past count, and substr below drops them.
    for (size_t i = 1; decoded.size() < count; i += 4) {
      const uint32_t v = uint32_t(val(i)) << 18 | uint32_t(val(i + 1)) << 12 | uint32_t(val(i + 2)) << 6 | uint32_t(val(i + 3));
      decoded += char(v >> 16);
      decoded += char(v >> 8);
      decoded += char(v);
    }
    out += decoded.substr(0, count);
  }
  const fs::path path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

Result<ReaderPtr> OpenCab(const fs::path& path, const std::string& nameEncoding = "") {
  auto in = OpenFile(Utf8(path));
  if (!in.ok()) return in.error();
  ReadOptions o;
  o.NameEncoding = nameEncoding;
  return NewReader(Context::Background(), std::move(*in), std::move(o));
}

struct Member {
  std::string path;
  std::string sha256;  // of cabextract's output
};

// Reads the wanted members with Open in the given order of entries.
std::map<std::string, std::string> ReadByOpen(Reader& r, const std::vector<Entry>& order,
                                              const std::vector<Member>& want) {
  std::map<std::string, std::string> got;
  for (const Entry& e : order) {
    // Entries not listed in want are skipped, so members not compared, such as ones in unsupported
    // folders, are never opened.
    if (std::none_of(want.begin(), want.end(), [&](const Member& m) { return m.path == e.Path; })) continue;
    auto s = r.Open(Context::Background(), e);
    if (!s.ok()) {
      // Failures are stored as prefixed messages in place of digests, so an EXPECT_EQ against the
      // wanted digests shows them.
      got[e.Path] = "open: " + s.error().Message();
      continue;
    }
    auto data = io::ReadAll(**s);
    got[e.Path] = data.ok() ? Sha256Hex(*data) : "read: " + data.error().Message();
    (void)(*s)->Close();
  }
  return got;
}

std::map<std::string, std::string> ReadByStream(Reader& r, const std::vector<Entry>& entries,
                                                const std::vector<Member>& want) {
  std::map<std::string, std::string> got;
  auto* solid = dynamic_cast<SolidReader*>(&r);
  // Under the empty key, so the comparison with want fails and names the cause.
  if (solid == nullptr) return {{"", "not a SolidReader"}};
  const Error err = solid->Stream(Context::Background(), entries, [&](const Entry& e, io::Reader& data) -> Error {
    // An unwanted member is left undrained and the pass goes on, since the callback returns an
    // empty Error.
    if (std::none_of(want.begin(), want.end(), [&](const Member& m) { return m.path == e.Path; })) return {};
    auto all = io::ReadAll(data);
    got[e.Path] = all.ok() ? Sha256Hex(*all) : "read: " + all.error().Message();
    return {};
  });
  // An error from the pass itself is stored under the empty key, where no member's path can
  // collide with it.
  if (err) got[""] = err.Message();
  return got;
}

TEST(LzxCabinets, ReadLikeCabextract) {
  struct Case {
    const char* name;
    std::function<fs::path(const testutil::TempDir&)> file;
    std::string nameEncoding;
    std::vector<Member> want;
    bool everyOrder;
  };
  const Case cases[] = {
      {"libmspack mszip_lzx_qtm.cab (LZX:18 beside MSZIP and Quantum)",
       [](const testutil::TempDir&) { return MspackCab("mszip_lzx_qtm.cab"); }, "",
       {{"lzx.txt", "e978598104671296857e0543f4280f4d4e0506dd3cad5162e9f2a4f604fafc78"},
        {"mszip.txt", "6a2d9536b995c42a9b9daa2c2eaabf9a1e13e594669a420f8d3e66150af33cff"}},
       true},
      {"libmspack normal_2files_2folders.cab", [](const testutil::TempDir&) { return MspackCab("normal_2files_2folders.cab"); },
       "",
       {{"mszip1.txt", "74830f0b25143889f3e6f79798ac90bed21462b50faa33818fb75af01ed9dc67"},
        {"mszip2.txt", "97a5f0999ca55a8aecaced20fd0c5c28df0d0035691264e3964dbe1a9123f891"},
        {"lzx1.txt", "a9cf18335bc692ceaba67292da1864382869a7009e0e638d95020d9e84f2f70c"},
        {"lzx2.txt", "c88392cfceb1cc9a2582e8f466a7748e92da2bddd3cc489baae39ad87f6e9626"}},
       true},
      {"libarchive test_read_format_cab_3.cab (LZX:18 over two blocks)",
       [](const testutil::TempDir& t) { return LibarchiveCab("test_read_format_cab_3.cab", t); }, "",
       {{"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"zero", "8ec8d677b0280efeddd04d0b25d8b80fa50a9825382fa93a17d61c4ca002b1ad"},
        {"dir1/file1", "d0c504f06bbd64d183524eb35e5482ee5d966d456b905a24147165b2904d301b"},
        {"dir2/file2", "60f47caf717b06cf21b3bbb7775e49269a1b5cd6b94bba62da29a2ecb048ccf2"}},
       true},
      {"libarchive's CP932-named cabinet read as Shift JIS",
       [](const testutil::TempDir& t) { return LibarchiveCab("test_read_format_cab_filename_cp932.cab", t); },
       "shift_jis",
       {{"表だよ/漢字.txt", Sha256Hex("kanji")}, {"表だよ/一覧表.txt", Sha256Hex("Hello")}}, true},
      {"cabextract large-files-cab.cab (LZX:21, 14 MiB)",
       [](const testutil::TempDir&) {
         const auto dir = testutil::TestDataDir("cabextract");
         if (!dir) ADD_FAILURE() << "the shared cabextract test data is missing";
         return dir.value_or(fs::path()) / "cabs" / "large-files-cab.cab";
       },
       "", {{"large-files.cab", "30e0e3f37c7bdd389b5d1c73d08b2e2b422c50b5c32362e9995504e7c80cb1c1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh temporary directory per case holds any cabinet decoded from uuencoding.
    testutil::TempDir tmp;
    auto r = OpenCab(c.file(tmp), c.nameEncoding);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto entries = testutil::EntriesOf(**r, Context::Background());
    ASSERT_TRUE(entries.ok()) << entries.error().Message();
    std::map<std::string, std::string> want;
    for (const Member& m : c.want) want[m.path] = m.sha256;

    // One Stream pass over all entries comes first; the Open reads that follow must give the same
    // digests.
    EXPECT_EQ(ReadByStream(**r, *entries, c.want), want);
    std::vector<Entry> order = *entries;
    // Sorted by path first, because next_permutation walks every order only when it starts from
    // the ascending one: four entries give 24 passes. With everyOrder false the loop runs once, in
    // sorted order.
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
    do {
      EXPECT_EQ(ReadByOpen(**r, order, c.want), want);
    } while (c.everyOrder &&
             std::next_permutation(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; }));
    // Close returns an Error, and an empty one tests false.
    EXPECT_FALSE((*r)->Close());
  }
}

// A copy of the cabinet at `path` in `dir` whose first file record says the
// file is `size` bytes.
fs::path WithFirstFileSize(const fs::path& path, uint32_t size, const testutil::TempDir& dir) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file too short to hold the header's offset field is returned unchanged.
  if (b.size() < 20) return path;
  // Bytes 16..19 of the header hold, little-endian, the offset of the first file record, whose
  // first four bytes are the file's size.
  const size_t at = uint8_t(b[16]) | uint8_t(b[17]) << 8 | uint8_t(b[18]) << 16 | size_t(uint8_t(b[19])) << 24;
  // Writes size little-endian, and stops at the file's end if the record is cut.
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = char(size >> (8 * i));
  const fs::path out = dir.path() / path.filename();
  std::ofstream(out, std::ios::binary) << b;
  return out;
}

// Damaged LZX data: the error wraps ErrCorrupt and tells what the decoder
// found; cabinets damaged in their headers are refused when opened.
TEST(LzxCabinets, DamagedData) {
  struct Case {
    fs::path file;
    // A null want means NewReader itself must fail with ErrCorrupt.
    const char* want;  // nullptr: refused at opening
  };
  const auto gcab = testutil::SampleDir("libgcab-tests");
  ASSERT_TRUE(gcab) << "the libgcab-tests samples are missing (scripts/fetch-samples.sh)";
  const testutil::TempDir tmp;
  const Case cases[] = {
      {MspackCab("lzx-main-tree-no-lengths.cab"), "허프만 부호가 16 비트 안에서 끝나지 않는다"},
      // Its one file says it is 2 of the 4096 bytes its block gives, an end
      // nothing confirms that would fail it before a byte is decoded; made
      // to cover the block, the file reaches the decoder.
      {WithFirstFileSize(MspackCab("lzx-premature-matches.cab"), 4096, tmp), "unexpected EOF"},
      {MspackCab("cve-2015-4471-lzx-under-read.cab"), nullptr},
      {*gcab / "usr" / "libexec" / "installed-tests" / "libgcab-1.0" / "CVE-2015-4471.cab", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.file.filename()));
    auto r = OpenCab(c.file);
    if (c.want == nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto entries = testutil::EntriesOf(**r, Context::Background());
    ASSERT_TRUE(entries.ok());
    ASSERT_FALSE(entries->empty());
    auto s = (*r)->Open(Context::Background(), entries->front());
    // The error comes from Open when that fails, and otherwise from reading the member to its end.
    Error err = s.ok() ? io::ReadAll(**s).error() : s.error();
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, ErrCorrupt)) << err.Message();
    // The message must carry the reader's text about block 1 as well as the decoder's text in
    // want, so the decoder's error is wrapped, not replaced.
    EXPECT_NE(err.Message().find("블록 1 을 푸는 중"), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    if (s.ok()) (void)(*s)->Close();
    EXPECT_FALSE((*r)->Close());
  }
}

// A match may reach back into the part of the window not written yet (it
// reads zeros there). With a 64 KiB window that is the whole buffer, so near
// the start its source lies a few bytes ahead of where it writes, and the
// two overlap; the bytes must be those of a byte-by-byte copy.
TEST(LzxCabinets, MatchSourceAheadInWrappedWindow) {
  constexpr int kWindowBits = 16;
  LzxWriter w(kWindowBits);
  w.NoTranslation();
  // Gives every main-tree symbol the same code length, the fewest bits that number them all; for
  // example, 300 symbols would take bit_width(299) = 9 bits.
  const uint8_t flat = uint8_t(std::bit_width(w.MainSymbols() - 1));
  // A verbatim block of 30 output bytes, with flat code lengths for the main tree and for 249
  // length symbols.
  w.Verbatim(30, FlatLengths(w.MainSymbols(), flat), FlatLengths(249, 8));
  w.Literals("0123456789");
  // After the ten digits, the write position is 10; distance 65530 in a 65536-byte window wraps
  // the source to position 16, six bytes ahead. A copy of 20 bytes reads 16..35 while writing
  // 10..29, so every byte read is either unwritten or written as zero, and the output is ten
  // digits then 20 zeros.
  w.Match((1u << kWindowBits) - 6, 20);  // source 6 bytes ahead, 20 long
  w.FrameEnd();
  const auto& out = w.Out();

  CabPlan plan;
  // Compression type 3 sits in the low byte and the window bits in the high byte; the single block
  // pairs the LZX stream with its 30 bytes of output.
  plan.folders.push_back({uint16_t(3 | kWindowBits << 8),
                          {{std::string(reinterpret_cast<const char*>(out.data()), out.size()), 30}}});
  plan.files.push_back({"wrapped.bin", 30, 0});
  testutil::TempDir dir;
  const fs::path path = dir.path() / "wrapped.cab";
  std::ofstream(path, std::ios::binary) << plan.Build();

  auto r = OpenCab(path);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  auto s = (*r)->Open(Context::Background(), entries->front());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto data = io::ReadAll(**s);
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(*data, "0123456789" + std::string(20, '\0'));
  EXPECT_FALSE((*s)->Close());
  EXPECT_FALSE((*r)->Close());
}

}  // namespace
}  // namespace qv::archive::cab::testing
