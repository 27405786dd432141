// libarchive's RAR samples listed as python3-rarfile and `lsar -j` list
// them (run with TZ=UTC); stored members equal what rarfile reads.
#include "archive/format/rar/libarchive_samples.h"

namespace qv::archive::rar::testing {
namespace {

// Runs the oracle script over the sample directory and checks our listing of each sample against
// every tool that read it, then checks the stored members' content against the digests the script
// printed.
TEST(RarLibarchive, ListingsMatchRarfileAndLsar) {
#ifdef _WIN32
  GTEST_SKIP() << "the listing tools run natively";
#else
  Samples& s = Samples::Get();
  const testutil::RunResult run = testutil::Shell("TZ=UTC /usr/bin/python3 " + std::string(QV_RAR_ORACLE) + " " +
                                                  s.dir().path().string());
  // The script's stdout is both the data and the failure text, so it is printed when the exit code
  // is not zero.
  ASSERT_EQ(run.exit, 0) << run.out;
  // reader -> file -> rows
  std::map<std::string, std::map<std::string, std::vector<std::vector<std::string>>>> rows;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto cols = Split(line);
    // Column 0 names the tool (or "sha256"), column 1 the sample; each further line for the same
    // pair adds one member row.
    rows[cols[0]][cols[1]].push_back(cols);
  }
  int files_compared = 0, stored_compared = 0;
  for (const char* tool : {"rarfile", "lsar"}) {
    for (const auto& [file, members] : rows[tool]) {
      // A tool that could not read a sample prints one row whose column 2 is "!error"; that sample
      // is skipped for that tool only.
      if (members[0][2] == "!error" || IsFuzzSample(file)) continue;
      SCOPED_TRACE(std::string(tool) + " " + file);
      Result<ReaderPtr> r = OpenFile(s.Path(file));
      ASSERT_TRUE(r) << r.error().Message();
      const std::vector<Entry> es = ListOf(*r.value());
      std::multiset<std::string> want, got;
      // lsar leaves out the extra second of a RAR 1.5-4 extended time, so
      // times are compared with rarfile only.
      const bool times = std::string(tool) == "rarfile";
      // Columns 2 to 5 are path, size, directory flag and time. Multisets ignore order and keep
      // members that share a name.
      for (const auto& m : members) want.insert(m[2] + " | " + m[3] + " | " + m[4] + " | " + (times ? m[5] : ""));
      for (const Entry& e : es) {
        got.insert(WithoutVersion(e.Path) + " | " + std::to_string(e.Size) + " | " + (e.IsDir ? "1" : "0") + " | " +
                   (times ? Stamp(e.ModTime) : ""));
      }
      EXPECT_EQ(got, want);
      ++files_compared;
      // Only rarfile rows carry columns 6 to 8: host OS, raw attributes and link target.
      if (std::string(tool) != "rarfile") continue;
      for (const auto& m : members) {
        const Entry* e = Find(es, m[2]);
        if (!e) continue;
        SCOPED_TRACE(m[2]);
        const int host = std::stoi(m[6]);
        const uint32_t attrs = static_cast<uint32_t>(std::stoul(m[7]));
        // Hosts 0 and 2 store DOS attribute bits (1 read-only, 2 hidden, 4 system, 0x20 archive).
        // Host 3 stores a Unix mode, of which only the permission bits are compared, so 0100755
        // gives 0755.
        if (host == 0 || host == 2) {
          EXPECT_EQ(e->Attrs.ReadOnly, (attrs & 1) != 0);
          EXPECT_EQ(e->Attrs.Hidden, (attrs & 2) != 0);
          EXPECT_EQ(e->Attrs.System, (attrs & 4) != 0);
          EXPECT_EQ(e->Attrs.Archive, (attrs & 0x20) != 0);
        } else if (host == 3) {
          EXPECT_EQ(e->Attrs.UnixMode, attrs & 0777);
        }
        // An empty column means the member is not a link, so there is nothing to compare.
        if (!m[8].empty()) {
          EXPECT_EQ(e->LinkTarget, m[8]);
        }
      }
    }
  }
  // In "sha256" rows, column 2 is a member path and column 3 the hex SHA-256 of its content.
  for (const auto& [file, members] : rows["sha256"]) {
    SCOPED_TRACE(file);
    Result<ReaderPtr> r = OpenFile(s.Path(file));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    for (const auto& m : members) {
      const Entry* e = Find(es, m[2]);
      ASSERT_NE(e, nullptr) << m[2];
      Result<std::string> data = ReadMember(*r.value(), *e);
      ASSERT_TRUE(data) << m[2] << ": " << data.error().Message();
      EXPECT_EQ(Sha256(data.value()), m[3]) << m[2];
      ++stored_compared;
    }
  }
  // These floors keep the test from passing when the script yields few or no rows.
  EXPECT_GT(files_compared, 40);
  EXPECT_GT(stored_compared, 20);
#endif
}

}  // namespace
}  // namespace qv::archive::rar::testing
