// Extracting members with holes (a sparse tar member, here the fake reader's
// hole before its data): where the drive keeps holes they are made as holes,
// and only the data counts against the free space and the bomb limits;
// where it does not, or the file refuses them, the member costs its whole
// size as any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/extract.h"
#include "app/extract_internal.h"
#include "app/fake_reader.h"
#include "base/context.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/space.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeArchive;
using testing::FakeReader;
using testing::FakeSolidReader;

constexpr int64_t kTiB = int64_t{1} << 40;

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The bytes of a file from `at` to its end.
std::string Tail(const fs::path& p, int64_t at) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(at);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the bytes [0, n) of a file are all zero.
bool ZerosUpTo(const fs::path& p, int64_t n) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (n > 0) {
    const auto want = static_cast<std::streamsize>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
    if (!in.read(buf.data(), want)) return false;
    if (std::any_of(buf.begin(), buf.begin() + want, [](char c) { return c != 0; })) return false;
    n -= want;
  }
  return true;
}

// Bytes the file takes on the disk; -1 where the platform does not say.
int64_t OnDisk(const fs::path& p) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_blocks) * 512;
#else
  (void)p;
  return -1;
#endif
}

TEST(ExtractHolesTest, HolesCountOnlyWhereTheDriveKeepsThem) {
  const int64_t free_bytes = int64_t{40} << 20;  // a 36 MiB total-size limit
  const int64_t small = int64_t{3} << 20;
  struct Case {
    const char* name;
    int64_t hole;
    bool keeps;       // the drive keeps holes
    bool refuses;     // the file refuses its sparse attribute
    bool solid;
    bool overwrite;   // an older file is replaced through a temporary sibling
    std::string want;  // "holes", "zeros", "nospace" or "total_size"
  };
  for (const Case& c : {
           Case{"1 TiB of hole on a drive that keeps holes", kTiB, true, false, false, false, "holes"},
           Case{"the same in one pass", kTiB, true, false, true, false, "holes"},
           Case{"the same over an older file", kTiB, true, false, false, true, "holes"},
           Case{"a drive that fills holes counts the whole size", kTiB, false, false, false, false, "nospace"},
           Case{"a small member on such a drive is written whole", small, false, false, false, false, "zeros"},
           Case{"a file that refuses holes: its zeros count", kTiB, true, true, false, false, "total_size"},
           Case{"a small member in such a file is written whole", small, true, true, true, true, "zeros"},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "in" / "sparse.tar";
    WriteFile(archive, std::string(20 << 10, 'a'));  // the ratio limit of 200 is 4 MB of zeros
    const fs::path out = tmp.path() / "out";
    if (c.overwrite) WriteFile(out / "big.img", "an older file");
    vfs::testing::FaultFS ffs;
    ffs.SetDiskFree([&](const std::string&) -> qv::Result<int64_t> { return free_bytes; });
    ffs.SetKeepsHoles(c.keeps);
    if (c.refuses) ffs.FailAlways(vfs::testing::Op::kSparse);
    FakeArchive a;
    a.info.ConcurrentOpen = !c.solid;
    a.File("ok.txt", "sound\n");
    auto& m = a.File("big.img", "hello");
    m.hole = c.hole;
    m.entry.Size = c.hole + 5;
    m.bounds.Stored = 5;
    ExtractOptions o = DefaultExtractOptions();
    o.Dest = out.string();
    o.Layout = Layout::kHere;
    o.MotW = false;
    o.Bomb.MaxTotalSize = 0;
    o.Bomb.MaxRatio = 200;
    o.OnConflict = Conflict::kOverwrite;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    std::unique_ptr<archive::Reader> r;
    if (c.solid) {
      r = std::make_unique<FakeSolidReader>(shared);
    } else {
      r = std::make_unique<FakeReader>(shared);
    }
    auto [res, err] = detail::extractWith(Context::Background(), *r, archive.string(), o, detail::Env{.FS = &ffs});
    if (c.want == "holes" || c.want == "zeros") {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Files, 2);
      EXPECT_EQ(res.Bytes, c.hole + 5 + 6) << "the files' bytes, holes included";
      const fs::path big = out / "big.img";
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(big)), c.hole + 5) << "the member keeps its size";
      EXPECT_EQ(Tail(big, c.hole), "hello");
      EXPECT_EQ(Tail(out / "ok.txt", 0), "sound\n");
      if (c.want == "holes") {
        EXPECT_EQ(a.zeros.load(), 0) << "the holes were passed over, not read";
        const int64_t disk = OnDisk(big);
        if (disk >= 0) {
          EXPECT_LT(disk, int64_t{1} << 20) << "the hole takes no space";
        }
      } else {
        EXPECT_TRUE(ZerosUpTo(big, c.hole));
      }
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names.size(), 2u) << "no temporary sibling is left";
      continue;
    }
    if (c.want == "nospace") {
      EXPECT_NE(As<vfs::ErrNoSpace>(err), nullptr) << err.Message();
    } else {
      const auto* bomb = As<archive::ErrBombLimit>(err);
      ASSERT_NE(bomb, nullptr) << err.Message();
      EXPECT_EQ(bomb->Limit, c.want);
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing is left of a failed run";
  }
}

// A failure after a hole, or a cancellation, takes the sparse file back as it
// would any other; an older file it was replacing comes back.
TEST(ExtractHolesTest, FailureAfterAHoleLeavesNothing) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "over an older file" : "a new file");
    testutil::TempDir tmp;
    const fs::path out = tmp.path() / "out";
    if (overwrite) WriteFile(out / "big.img", "an older file");
    vfs::testing::FaultFS ffs;
    ffs.SetKeepsHoles(true);
    FakeArchive a;
    auto& m = a.File("big.img", "hel");
    m.hole = kTiB;
    m.entry.Size = kTiB + 5;
    m.bounds.Stored = 5;
    m.end_err = Errorf("%w: 크기 불일치", archive::ErrCorrupt);
    ExtractOptions o = DefaultExtractOptions();
    o.Dest = out.string();
    o.Layout = Layout::kHere;
    o.MotW = false;
    o.Bomb.MaxTotalSize = -1;
    o.OnConflict = Conflict::kOverwrite;
    o.OnError = archive::ErrorAction::kAbort;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    FakeReader r(shared);
    auto [res, err] = detail::extractWith(Context::Background(), r, "sparse.tar", o, detail::Env{.FS = &ffs});
    EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
    if (overwrite) {
      EXPECT_EQ(Tail(out / "big.img", 0), "an older file");
      EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace qv::app
