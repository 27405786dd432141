// The memory an open takes on hostile images whose paths, not their bytes,
// are large. Its own binary: it builds a 64 MiB directory and keeps 512 MiB
// of paths, which takes some seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"

namespace qv::archive::iso::testing {
namespace {

// The process's peak resident memory so far, in kilobytes, below `kib`.
void ExpectPeakResidentBelow(long kib) {
#ifndef _WIN32
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, kib) << "peak resident kilobytes";
#else
  (void)kib;
#endif
}

// Folders shared six ways at each of seven levels: 671,845 paths from an
// image of eight directories, listed whole; the copies share their data
// slots, so the listing costs its entries and paths and nothing more. First
// of the file: the peak measured is the process's.
TEST(IsoMemory, FoldersSharedSixWaysAtSevenLevelsListWhole) {
  std::unique_ptr<Reader> r = MustOpen(SharedFoldersImage(6, 7));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
  Result<EntryList> listed = r->Entries(Context::Background());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ((*listed)->size(), 671845u);
  ExpectPeakResidentBelow(400L << 10);
}

// 64 folders of 200-byte names above a 64 MiB directory of about two
// million records: every path repeats the 13 KB of folder names, so the
// listing would need some 26 GB. Entries past 512 MiB of paths are dropped
// as silently as at the entry limit.
TEST(IsoMemory, DeepLongPathsStopAtThePathBudget) {
  IsoWriter w;
  const uint32_t bigBlock = w.Reserve(64u << 20);
  {
    // Records of 34 bytes, 60 to a block (the rest of each block is zero).
    std::string block(2048, '\0');
    for (int i = 0; i < 60; ++i) {
      block.replace(static_cast<size_t>(i) * 34, 34, RecordBytes(FileRec(std::string(1, static_cast<char>('A' + i % 26)), {0, 0})));
    }
    std::string dirBytes;
    dirBytes.reserve(64u << 20);
    while (dirBytes.size() < (64u << 20)) dirBytes += block;
    // The directory opens with its own "." record, as every directory must.
    dirBytes.replace(0, 34, RecordBytes(DirRec(std::string(1, '\0'), {bigBlock, 64u << 20})));
    w.Put(uint64_t{bigBlock} * 2048, dirBytes);
  }
  Loc inner{bigBlock, 64u << 20};
  for (int i = 64; i >= 2; --i) inner = w.AddDir({DirRec(std::string(199, 'a') + static_cast<char>('0' + i % 10), inner)});
  w.AddPrimary(w.AddDir({DirRec(std::string(200, 'r'), inner)}));
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  // The reader's own table: a copy would double the memory this measures.
  Result<EntryList> listed = r->Entries(Context::Background());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  const std::vector<Entry>& es = **listed;
  int64_t pathBytes = 0;
  for (const Entry& e : es) pathBytes += static_cast<int64_t>(e.Path.size());
  EXPECT_GT(es.size(), 30000u);
  EXPECT_LT(es.size(), 60000u);
  EXPECT_LE(pathBytes, (int64_t{512} << 20) + 13000);
  EXPECT_GE(pathBytes, int64_t{512} << 20);
  ExpectPeakResidentBelow(2L << 20);
}

// A chain of 3,000 folders of 200-byte names: its paths would take some
// 900 MB, so entries stop at the path budget some 2,300 levels down, the
// leaf's among them, while the walk reads the rest of the chain and the
// open succeeds.
TEST(IsoMemory, ADeepChainStopsAtThePathBudget) {
  constexpr int kLevels = 3000;
  IsoWriter w(512);
  const std::string name(200, 'n');
  Loc inner = w.AddDir({FileRec("LEAF", w.AddFile("deep"))});
  for (int i = 1; i < kLevels; ++i) inner = w.AddDir({DirRec(name, inner)});
  w.AddPrimary(w.AddDir({DirRec(name, inner)}));
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  Result<EntryList> listed = r->Entries(Context::Background());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  const std::vector<Entry>& es = **listed;
  int64_t pathBytes = 0;
  for (const Entry& e : es) {
    pathBytes += static_cast<int64_t>(e.Path.size());
    EXPECT_TRUE(e.IsDir) << "the leaf is past the budget";
  }
  EXPECT_GT(es.size(), 2250u);
  EXPECT_LT(es.size(), 2400u);
  // The last entry admitted may cross the budget by one path.
  EXPECT_GE(pathBytes, int64_t{512} << 20);
  EXPECT_LE(pathBytes, (int64_t{512} << 20) + 2400 * 201);
}

// Sharing nested deeper than the listing's limits is cut at them, and the
// cut is told once: eight ways at eight levels under folders of 200-byte
// names would take 16 million paths of some 1.6 KB each.
TEST(IsoMemory, FoldersSharedPastTheLimitsStopAtThemAndSaySo) {
  IsoWriter w;
  const std::string name(199, 'n');
  Loc below = w.AddDir({FileRec("F", w.AddFile("leaf"))});
  for (int level = 7; level >= 0; --level) {
    std::vector<Rec> recs;
    for (int k = 0; k < 8; ++k) recs.push_back(DirRec(name + static_cast<char>('0' + k), below));
    below = w.AddDir(recs);
  }
  w.AddPrimary(below);
  std::unique_ptr<Reader> r = MustOpen(w.Image());
  ASSERT_TRUE(r);
  Result<EntryList> listed = r->Entries(Context::Background());
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  int64_t pathBytes = 0;
  for (const Entry& e : **listed) pathBytes += static_cast<int64_t>(e.Path.size());
  EXPECT_GE(pathBytes, int64_t{512} << 20);
  EXPECT_LE(pathBytes, (int64_t{512} << 20) + 2000);
  const std::string message = r->Damaged().Err.Message();
  const std::string_view told = "목록이 상한";
  ASSERT_NE(message.find(told), std::string::npos) << message.substr(0, 300);
  EXPECT_EQ(message.find(told, message.find(told) + 1), std::string::npos) << "told once";
  ExpectPeakResidentBelow(2L << 20);
}

}  // namespace
}  // namespace qv::archive::iso::testing
