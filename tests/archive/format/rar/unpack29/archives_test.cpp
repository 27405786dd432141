// RAR 2.0 and 2.9 archives of the team's test set, read through the RAR
// reader: every member's bytes against the manifest's SHA-256, solid runs in
// order and out of order, also with the decoders the fuzz targets keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/codec/ppmd/keep_model_memory.h"
#include "archive/errors.h"
#include "archive/format/rar/rar_builder.h"
#include "archive/format/rar/rar_test_util.h"
#include "archive/format/rar/unpack29/legacy_stream.h"
#include "crypto/crypto.h"
#include "support/samples.h"

namespace qv::archive::rar::testing {
namespace {

struct Row {
  std::string file, member, size, sha256;
};

std::filesystem::path Dir() {
  const auto d = testutil::TestDataDir("rar");
  if (!d) ADD_FAILURE() << "the RAR test set is missing";
  return d.value_or(".");
}

std::string Path(const std::string& name) {
  const std::u8string u = (Dir() / name).u8string();
  return std::string(u.begin(), u.end());
}

// The manifest's rows for RAR 2.0 and 2.9 archives with a known SHA-256 and
// no password.
std::map<std::string, std::vector<Row>> Rows() {
  std::ifstream f(Dir() / "MANIFEST.tsv");
  std::map<std::string, std::vector<Row>> out;
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    if (c.size() < 8 || (c[1] != "2.0" && c[1] != "2.9") || c[3] != "-" || c[7] == "-") continue;
    if (c[4].empty() || c[4].front() == '(' || c[4].back() == '/' || c[0].starts_with("bad_")) continue;
    out[c[0]].push_back({c[0], c[4], c[5], c[7]});
  }
  return out;
}

std::string Sha256(const std::string& data) {
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, io::AsBytes(data));
  std::string out;
  char buf[3];
  for (std::byte b : d.value().bytes()) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
    out += buf;
  }
  return out;
}

// Reads every member of every archive, in archive order or last first, and
// compares it with its manifest row; gives how many were compared.
int CompareEveryMember(const std::map<std::string, std::vector<Row>>& rows, bool last_first) {
  int compared = 0;
  for (const auto& [file, in_order] : rows) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = OpenFile(Path(file));
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      continue;
    }
    const std::vector<Entry> es = ListOf(*r.value());
    std::vector<Row> members = in_order;
    if (last_first) std::reverse(members.begin(), members.end());
    for (const Row& row : members) {
      const Entry* e = Find(es, row.member);
      if (e == nullptr) {
        ADD_FAILURE() << row.member << " is not listed";
        continue;
      }
      Result<std::string> data = ReadMember(*r.value(), *e);
      if (!data) {
        ADD_FAILURE() << row.member << ": " << data.error().Message();
        continue;
      }
      EXPECT_EQ(std::to_string(data.value().size()), row.size) << row.member;
      EXPECT_EQ(Sha256(data.value()), row.sha256) << row.member;
      ++compared;
    }
  }
  return compared;
}

TEST(RarLegacyArchives, EveryMemberMatchesItsManifest) {
  const auto rows = Rows();
  for (const char* must :
       {"v20_normal.rar", "v20_solid.rar", "v20_audio.rar", "v29_normal.rar", "v29_ppmd.rar", "v29_ppmd_to_lz.rar",
        "v29_solid.rar", "v29_solid_ppmd.rar", "v29_filter_e8.rar", "v29_filter_delta.rar", "v29_filter_rgb.rar",
        "v29_filter_audio.rar", "v29_unicode.rar", "v29_vol.part1.rar"}) {
    EXPECT_TRUE(rows.count(must)) << must;
  }
  EXPECT_GE(CompareEveryMember(rows, false), 25);
}

using codec::ppmd::testing::KeepingModelMemory;

// PPMd model memory kept from member to member and archive to archive, as the
// fuzz targets keep it, carries nothing over: every member still matches,
// with each model on the memory a PPMd member before it left, also when
// members are read last first, which starts solid runs again.
TEST(RarLegacyArchives, ModelMemoryKeptForFuzzingCarriesNothingOver) {
  const KeepingModelMemory keeping;
  const auto rows = Rows();
  for (bool last_first : {false, true}) {
    SCOPED_TRACE(last_first ? "last first" : "in order");
    EXPECT_GE(CompareEveryMember(rows, last_first), 25);
  }
}

// A first member marked solid continues nothing, also after an archive before
// whose tables and window it could otherwise go on with.
TEST(RarLegacyArchives, AnArchiveBeforeGivesAFirstSolidMemberNothingToContinue) {
  const std::string text = "the member of an archive before";
  legacy_testing::Stream29 first;
  first.Tables();
  first.Literals(text);
  first.EndOfFile(/*new_table=*/false);
  R4Archive before;
  before.files.push_back({.name = "before.txt",
                          .data = first.Take(),
                          .method = 0x33,
                          .crc = Crc(text),
                          .unp_size = static_cast<uint32_t>(text.size())});
  // Symbols only: on the decoder of the archive before they would copy
  // "archive".
  legacy_testing::Stream29 symbols;
  symbols.Match(7, 14);
  symbols.EndOfFile();
  R4Archive solid_first;
  solid_first.files.push_back(
      {.name = "next.txt", .data = symbols.Take(), .flags = 0x10, .method = 0x33, .crc = Crc("archive"), .unp_size = 7});
  auto read = [](const R4Archive& a) -> Result<std::string> {
    Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
    if (!r) return r.error();
    const std::vector<Entry> es = ListOf(*r.value());
    if (es.size() != 1) return NewError("not one member");
    return ReadMember(*r.value(), es[0]);
  };
  const Result<std::string> alone = read(solid_first);
  ASSERT_FALSE(alone);
  const KeepingModelMemory keeping;
  Result<std::string> got = read(before);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got.value(), text);
  got = read(solid_first);
  ASSERT_FALSE(got) << "continued the archive before: " << got.value();
  EXPECT_EQ(got.error().Message(), alone.error().Message());
}

// Reads in pieces of 1, 7 and 13 bytes give the bytes one large read gives,
// through filters, PPMd, audio and a solid run.
TEST(RarLegacyArchives, SmallReadsGiveTheSameBytes) {
  const auto rows = Rows();
  for (const char* file : {"v29_filter_rgb.rar", "v29_ppmd_to_lz.rar", "v20_audio.rar", "v29_solid_ppmd.rar"}) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = OpenFile(Path(file));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    for (const Row& row : rows.at(file)) {
      const Entry* e = Find(es, row.member);
      ASSERT_NE(e, nullptr);
      for (size_t piece : {1, 7, 13}) {
        Result<io::ReadCloserPtr> rc = r.value()->Open(Context::Background(), *e);
        ASSERT_TRUE(rc) << rc.error().Message();
        std::string got;
        std::vector<std::byte> buf(piece);
        for (;;) {
          const io::IoResult n = rc.value()->Read(buf);
          got.append(reinterpret_cast<const char*>(buf.data()), n.n);
          if (n.err == io::ErrEOF) break;
          ASSERT_FALSE(n.err) << n.err.Message();
        }
        (void)rc.value()->Close();
        EXPECT_EQ(Sha256(got), row.sha256) << row.member << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing
