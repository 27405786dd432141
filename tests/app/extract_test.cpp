// The extraction run against the in-memory fake reader: event order, error
// policies, fatal causes, cancellation and clean-up, conflict policies, the
// one-pass road, worker counts and the bomb limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "app/extract.h"
#include "app/extract_internal.h"
#include "app/layout_internal.h"
#include "app/numbered.h"
#include "base/context.h"
#include "support/temp_dir.h"
#include "app/fake_reader.h"
#include "vfs/space.h"
#include "vfs/fault_fs.h"
#include "vfs/tree_snapshot.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeArchive;
using testing::FakeReader;
using testing::FakeSolidReader;

// Reads the whole file as raw bytes. A missing or unreadable file yields an empty string rather
// than an error, so callers that expect content see a plain mismatch.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, so tests can seed files at any depth inside a fresh temp dir.
// The ofstream is a temporary, so it is flushed and closed at the end of the statement, before any
// run starts.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Seconds since 1970 of a file's modification time; -1 when unreadable.
int64_t MTime(const fs::path& p) {
  // Goes through the project's default file system rather than std::filesystem, so the result is
  // whole Unix seconds. It compares directly with values built by Time::FromUnix, such as
  // 1500000000.
  auto st = vfs::Default().Stat(p.string());
  return st.ok() ? st->ModTime.Unix() : -1;
}

// Every temporary name left anywhere below root.
std::vector<std::string> TempNames(const fs::path& root) {
  // Walks every level below root. recursive_directory_iterator throws if root does not exist, so
  // callers pass a folder known to be there.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    // Matches the marker anywhere in the name, so a leftover temporary is caught whatever is put
    // before or after it.
    if (name.find(".quorvelin-tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Options for a test run: layout here into dest, no free-space default.
ExtractOptions Opts(const std::string& dest) {
  // Starts from the real defaults and changes only what would make results depend on the machine.
  // MaxTotalSize -1 turns off the free-space default; the free-space tests set 0 to get it back.
  // MotW off keeps extra data out of written files.
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest;
  o.Layout = Layout::kHere;
  o.Bomb.MaxTotalSize = -1;
  o.MotW = false;
  return o;
}

// Records events from any thread.
struct Events {
  // OnEntry can be called from several worker threads at once, so every access to list goes
  // through this mutex.
  std::mutex mu;
  std::vector<EntryEvent> list;
  // The lambda keeps a raw `this`, so the Events object must outlive every run given this
  // callback.
  OnEntryFn fn() {
    return [this](const EntryEvent& ev) {
      std::lock_guard lock(mu);
      list.push_back(ev);
    };
  }
  // Copies the paths while holding the lock, so the caller gets a stable vector even if events
  // were still arriving.
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.Path);
    return out;
  }
};

// The no-op deleter lets the readers share a FakeArchive that lives on the caller's stack without
// freeing it. The archive must therefore outlive the call. solid picks FakeSolidReader, the
// one-pass road, over FakeReader. The archive name matters for events named after the archive and
// for the size used in ratio checks.
std::pair<ExtractResult, Error> RunFake(FakeArchive& a, ExtractOptions o, const Context& ctx = Context::Background(),
                             bool solid = false, std::string archive = "fake.bin") {
  auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
  if (solid) {
    FakeSolidReader r(shared);
    return Extract(ctx, r, archive, std::move(o));
  }
  FakeReader r(shared);
  return Extract(ctx, r, archive, std::move(o));
}

TEST(ExtractRunTest, WritesEverythingAndReportsInPlanOrder) {
  testutil::TempDir tmp;
  FakeArchive a;
  a.Dir("d/");
  std::vector<std::string> want;
  for (int i = 0; i < 24; ++i) {
    const std::string p = Numbered("d/f", i) + ".txt";
    // Each file holds i*1000 bytes of one letter, so f0 is empty and the largest file holds 23,000
    // bytes.
    a.File(p, std::string(static_cast<size_t>(i * 1000), static_cast<char>('a' + i % 26)));
    want.push_back(p);
  }
  // Later members finish first, so only the ordered sink can keep the order.
  a.on_read = [](const std::string& path, int64_t) {
    // substr(3) drops the "d/f" prefix, so stoi reads the member's number. The sleep is (24 -
    // n)*200 µs: f0 waits 4.8 ms and f23 only 0.2 ms, so finishing order runs roughly against
    // listing order.
    const int n = std::stoi(path.substr(3));
    std::this_thread::sleep_for(std::chrono::microseconds((24 - n) * 200));
  };
  Events ev;
  ExtractOptions o = Opts(tmp.path().string());
  o.Threads = 4;
  o.OnEntry = ev.fn();
  auto [res, err] = RunFake(a, o);
  ASSERT_FALSE(err) << err.Message();
  // 25 items: the folder entry plus 24 files.
  EXPECT_EQ(res.Items, 25);
  EXPECT_EQ(res.Files, 24);
  EXPECT_EQ(res.Dirs, 1);
  EXPECT_EQ(res.Workers, 4);
  EXPECT_FALSE(res.Partial());
  // The folder entry is expected first, ahead of every file, in the reported order.
  want.insert(want.begin(), "d/");
  EXPECT_EQ(ev.Paths(), want);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(ReadFile(tmp.path() / "d" / (Numbered("f", i) + ".txt")),
              std::string(static_cast<size_t>(i * 1000), static_cast<char>('a' + i % 26)));
  }
  // 0 + 1000 + … + 23000 = 1000 × 276 = 276,000 bytes; the empty f0 adds nothing.
  int64_t bytes = 0;
  for (int i = 0; i < 24; ++i) bytes += i * 1000;
  EXPECT_EQ(res.Bytes, bytes);
  // At most Threads (4) members are open at once, so workers never hold more members open than
  // there are workers.
  EXPECT_EQ(a.most_open.load() <= 4, true);
  EXPECT_TRUE(TempNames(tmp.path()).empty());
}

// One member, f5, fails, either when opened or at the end of its data. The cause wraps both
// ErrCorrupt and boom, so the test can check that the cause survives into the result. Under abort
// the run fails; under skip or retry only that member does.
TEST(ExtractRunTest, ErrorPolicies) {
  const Error boom = NewError("boom");
  struct Case {
    const char* name;
    archive::ErrorAction policy;
    bool open_fails;  // else the data turns out corrupt at its end
    bool run_fails;
  };
  for (const Case& c : {
           Case{"abort, open fails", archive::ErrorAction::kAbort, true, true},
           Case{"abort, corrupt data", archive::ErrorAction::kAbort, false, true},
           Case{"skip, open fails", archive::ErrorAction::kSkip, true, false},
           Case{"retry acts as skip", archive::ErrorAction::kRetry, false, false},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    WriteFile(tmp.path() / "keep.txt", "before");
    const auto before = vfs::testing::SnapshotTree(tmp.path());
    FakeArchive a;
    for (int i = 0; i < 12; ++i) {
      auto& m = a.File(Numbered("f", i), std::string(5000, 'x'));
      // Errorf with two %w wraps both errors, so Is finds either one in the chain.
      if (i == 5) (c.open_fails ? m.open_err : m.end_err) = Errorf("%w: %w", archive::ErrCorrupt, boom);
    }
    ExtractOptions o = Opts(tmp.path().string());
    o.Threads = 3;
    o.OnError = c.policy;
    auto [res, err] = RunFake(a, o);
    // Both policies record the failure in res.Errors with the member's path and the op "extract".
    // Only the run's own error differs between them.
    ASSERT_EQ(res.Errors.empty(), false);
    EXPECT_EQ(res.Errors[0].Path, "f5");
    EXPECT_EQ(res.Errors[0].Op, "extract");
    EXPECT_TRUE(Is(res.Errors[0].Err, boom));
    // Under abort, the seeded keep.txt must survive, and every file written before f5 failed must
    // be gone again.
    if (c.run_fails) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(Is(err, boom)) << err.Message();
      EXPECT_FALSE(res.Canceled);
      // The run takes back everything it wrote.
      EXPECT_EQ(vfs::testing::SnapshotTree(tmp.path()).listing, before.listing);
    } else {
      // Under skip or retry the other 11 members are written, and f5 leaves no file or temporary
      // behind.
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Failed, 1);
      EXPECT_EQ(res.Files, 11);
      EXPECT_FALSE(fs::exists(tmp.path() / "f5"));  // a failed entry leaves no file
      EXPECT_TRUE(fs::exists(tmp.path() / "f11"));
    }
    EXPECT_TRUE(TempNames(tmp.path()).empty());
  }
}

TEST(ExtractRunTest, FatalCausesEndTheRunUnderSkip) {
  struct Case {
    const char* name;
    BombLimits limits;
    int64_t each;  // bytes per file, 8 files
    std::string limit;
  };
  for (const Case& c : {
           // Single file: each 1000-byte member is over the 999 limit. Total: 8 × 1000 = 8000
           // bytes is over 7999 only once all eight count, so workers must share one running
           // total.
           Case{"single file", {.MaxTotalSize = -1, .MaxSingleFile = 999}, 1000, "single_file"},
           Case{"total size across workers", {.MaxTotalSize = 7999}, 1000, "total_size"},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    FakeArchive a;
    // 100-byte chunks give ten reads per file, so a limit can trip in the middle of a member's
    // data.
    a.chunk = 100;
    // No folder entries: the folders are made only as parents of files.
    for (int i = 0; i < 8; ++i) a.Filled(Numbered("p/q", i % 2) + Numbered("/f", i), c.each, 'z');
    // The destination root does not exist yet. The final emptiness check proves the run removed
    // the root and the parent folders it made for the files.
    ExtractOptions o = Opts(tmp.Join("new root"));
    o.Threads = 4;
    o.OnError = archive::ErrorAction::kSkip;
    o.Bomb = c.limits;
    auto [res, err] = RunFake(a, o);
    // As unwraps the error chain to the bomb-limit type. The run error must be that limit even
    // though OnError is skip.
    const auto* bomb = As<archive::ErrBombLimit>(err);
    ASSERT_NE(bomb, nullptr) << err.Message();
    EXPECT_EQ(bomb->Limit, c.limit);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ExtractRunTest, TotalSizeLimitIsInclusive) {
  // 500 + 500 = 1000 bytes sits exactly at the limit and passes; 500 + 501 = 1001 exceeds it by
  // one and fails. With 300-byte chunks the crossing happens inside b's data.
  for (int64_t size : {1000, 1001}) {
    testutil::TempDir tmp;
    FakeArchive a;
    a.chunk = 300;
    a.Filled("a", 500, 'a');
    a.Filled("b", size - 500, 'b');
    ExtractOptions o = Opts(tmp.path().string());
    o.Threads = 2;
    o.Bomb.MaxTotalSize = 1000;
    auto [res, err] = RunFake(a, o);
    if (size == 1000) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Bytes, 1000);
    } else {
      const auto* bomb = As<archive::ErrBombLimit>(err);
      ASSERT_NE(bomb, nullptr);
      EXPECT_EQ(bomb->Limit, "total_size");
      // Actual carries the total reached when the limit tripped, here the full 1001 bytes.
      EXPECT_EQ(bomb->Actual, 1001);
      EXPECT_EQ(bomb->Max, 1000);
      EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
  }
}

TEST(ExtractRunTest, RatioIsTestedOnlyAbove128MiB) {
  // The archive size is 100 KiB (102,400 bytes). The ratio is checked against it only once the
  // output passes detail::kRatioFloor.
  detail::BombGuard guard(BombLimits{.MaxRatio = 200}, 100 << 10);
  EXPECT_FALSE(guard.add(detail::kRatioFloor - 1));
  // kRatioFloor - 1 plus 1 brings the total exactly to the floor, which is still below the point
  // where the ratio is checked.
  EXPECT_FALSE(guard.add(1));  // exactly 128 MiB: still not tested
  // One more byte crosses the floor: (128 MiB + 1) / 100 KiB ≈ 1310.7. That is over the 200 limit
  // and also over the 1000 the test asserts.
  const Error err = guard.add(1);
  const auto* bomb = As<archive::ErrBombLimit>(err);
  ASSERT_NE(bomb, nullptr);
  EXPECT_EQ(bomb->Limit, "ratio");
  EXPECT_EQ(bomb->MaxRatio, 200);
  EXPECT_GT(bomb->Ratio, 1000);
  EXPECT_TRUE(guard.tripped());

  // An archive size of 0 turns the ratio check off, so even 1 TiB of output passes.
  detail::BombGuard no_size(BombLimits{.MaxRatio = 200}, 0);  // archive size unknown: no ratio test
  EXPECT_FALSE(no_size.add(int64_t{1} << 40));
}

TEST(ExtractRunTest, RatioOfAVolumeSetDividesByTheWholeSet) {
  testutil::TempDir tmp;
  for (int i = 1; i <= 3; ++i) WriteFile(tmp.path() / (Numbered("set.zip.00", i)), std::string(1000, 'v'));
  // Given the first volume's name, archiveSize adds up the sibling volumes of the set: 3 × 1000 =
  // 3000 bytes.
  EXPECT_EQ(detail::archiveSize(tmp.Join("set.zip.001"), vfs::Default()), 3000);
  WriteFile(tmp.path() / "plain.zip", std::string(123, 'p'));
  EXPECT_EQ(detail::archiveSize(tmp.Join("plain.zip"), vfs::Default()), 123);
  // A missing archive yields 0, which the ratio test above treats as "no ratio check".
  EXPECT_EQ(detail::archiveSize(tmp.Join("missing.zip"), vfs::Default()), 0);
}

// The free space decides the default total-size limit and refuses a plan
// that cannot fit before anything is made.
TEST(ExtractRunTest, FreeSpaceLimits) {
  // With 20 MiB free, the default total-size limit is 90 % of it: 20,971,520 × 0.9 = 18,874,368
  // bytes, just over 18 MiB.
  const int64_t free_bytes = int64_t{20} << 20;
  struct Case {
    const char* name;
    int64_t listed, actual;
    bool allow_bomb;
    std::string want;  // "", "total_size" or "nospace"
  };
  for (const Case& c : {
           // 19 MiB of data with no listed size passes 18 MiB and trips total_size while being
           // written. 17 MiB stays under. A listed 30 MiB is refused up front as nospace, even
           // though only 10 bytes would come. AllowBomb lifts the limit, and 19 MiB still fits in
           // 20 MiB.
           Case{"unlisted size past 90 % of the free space", -1, int64_t{19} << 20, false, "total_size"},
           Case{"within 90 %", -1, int64_t{17} << 20, false, ""},
           Case{"listed size past the free space", int64_t{30} << 20, 10, false, "nospace"},
           Case{"AllowBomb drops the limit, not the space check", -1, int64_t{19} << 20, true, ""},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    vfs::testing::FaultFS ffs;
    ffs.SetDiskFree([&](const std::string&) -> qv::Result<int64_t> { return free_bytes; });
    FakeArchive a;
    a.chunk = 1 << 20;
    auto& m = a.Filled("d/big", c.actual, 'b');
    // A listed Size of -1 means the size is not known ahead, so only the byte count during writing
    // can stop this member.
    m.entry.Size = c.listed;
    ExtractOptions o = Opts(tmp.Join("out"));
    // 0, unlike the -1 from Opts, asks for the free-space-based default limit.
    o.Bomb.MaxTotalSize = 0;
    o.AllowBomb = c.allow_bomb;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    FakeReader r(shared);
    // extractWith takes the file system through Env, so the FaultFS answers the free-space query
    // instead of the real disk.
    auto [res, err] = detail::extractWith(Context::Background(), r, "fake.bin", o, detail::Env{.FS = &ffs});
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    if (c.want == "nospace") {
      EXPECT_NE(As<vfs::ErrNoSpace>(err), nullptr) << err.Message();
    } else {
      const auto* bomb = As<archive::ErrBombLimit>(err);
      ASSERT_NE(bomb, nullptr) << err.Message();
      EXPECT_EQ(bomb->Limit, c.want);
      // Max is the truncated 90 % of the free bytes, computed the same way here so the two values
      // match exactly.
      EXPECT_EQ(bomb->Max, static_cast<int64_t>(static_cast<double>(free_bytes) * 0.9));
    }
    // Both refusals leave the temp folder empty, so the "out" root the run would make is gone too.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

// A member the reader names as cut short by damage counts at no more than
// the archive's own bytes, so that a size the archive cannot hold does not
// refuse the sound members; every other member counts at its listed size.
TEST(ExtractRunTest, AMemberCutShortCountsAtMostTheArchive) {
  const int64_t tib = int64_t{1} << 40;
  // 20 MiB free, less the 16 MiB the test's comment names as a margin, leaves 4 MiB for the plan.
  const int64_t room = int64_t{20} << 20;  // 4 MiB past the 16 MiB margin
  // The member lists 1 TiB but gives 500 bytes before this error. This is the member's own reason,
  // which the abort case later finds in the run error.
  const Error cut_short = Errorf("%w: 크기 불일치 (기록 %d, 실제 500)", archive::ErrCorrupt, tib);
  struct Case {
    const char* name;
    bool named;                // the damage names the big member
    int64_t archive_size;      // of the file at the archive's path; -1: no such file
    int64_t single_limit;      // MaxSingleFile
    int64_t free_bytes;
    archive::ErrorAction policy;
    std::string want;          // "partial", "nospace", "single_file" or "damage"
  };
  using archive::ErrorAction;
  for (const Case& c : {
           // Named with a 3072-byte archive: the member counts as 3072 bytes, which fits, so only
           // big.bin fails. With a 5 MiB archive, or no file at the archive's path, the cap is
           // above the 4 MiB room or cannot be known, so nospace. Not named, the listed 1 TiB
           // stands. With 2 TiB free, the 1 MiB single-file limit is what refuses it.
           Case{"named: counted at the archive's 3 KB", true, 3072, 0, room, ErrorAction::kSkip, "partial"},
           Case{"named, under a single-file limit", true, 3072, 1 << 20, room, ErrorAction::kSkip, "partial"},
           Case{"named, abort fails with the member's own reason", true, 3072, 0, room, ErrorAction::kAbort,
                "damage"},
           Case{"named, but the archive holds more than the drive", true, int64_t{5} << 20, 0, room,
                ErrorAction::kSkip, "nospace"},
           Case{"named, the archive's size unknown", true, -1, 0, room, ErrorAction::kSkip, "nospace"},
           Case{"not named: its listed size stands", false, 3072, 0, room, ErrorAction::kSkip, "nospace"},
           Case{"not named, under a single-file limit", false, 3072, 1 << 20, 2 * tib, ErrorAction::kSkip,
                "single_file"},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "in" / "cut.tar";
    // resize_file grows an empty file to the wanted size without writing its bytes. An
    // archive_size of -1 leaves no file at all.
    if (c.archive_size >= 0) {
      WriteFile(archive, "");
      fs::resize_file(archive, static_cast<uintmax_t>(c.archive_size));
    }
    const fs::path out = tmp.path() / "out";
    vfs::testing::FaultFS ffs;
    ffs.SetDiskFree([&](const std::string&) -> qv::Result<int64_t> { return c.free_bytes; });
    FakeArchive a;
    a.File("ok.txt", "sound\n");
    auto& big = a.Filled("big.bin", 500, 'x');
    big.entry.Size = tib;
    big.end_err = cut_short;
    if (c.named) {
      // The damage carries the member's Ref. That is how it names big.bin as the member cut short.
      a.damage = {Errorf("%w: \"big.bin\" 의 데이터를 3072 바이트 위치까지만 읽을 수 있다", archive::ErrCorrupt),
                  big.entry.Ref};
    }
    ExtractOptions o = Opts(out.string());
    o.Bomb.MaxTotalSize = 0;
    o.Bomb.MaxSingleFile = c.single_limit;
    o.OnError = c.policy;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    FakeReader r(shared);
    auto [res, err] = detail::extractWith(Context::Background(), r, archive.string(), o, detail::Env{.FS = &ffs});
    if (c.want == "partial") {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Files, 1);
      EXPECT_EQ(res.Failed, 1);
      // The damage does not add a second error. The only recorded failure is big.bin's own.
      ASSERT_EQ(res.Errors.size(), 1u) << "the member's own failure tells of the damage";
      EXPECT_EQ(res.Errors[0].Path, "big.bin");
      EXPECT_TRUE(Is(res.Errors[0].Err, archive::ErrCorrupt)) << res.Errors[0].Err.Message();
      EXPECT_EQ(ReadFile(out / "ok.txt"), "sound\n");
      EXPECT_FALSE(fs::exists(out / "big.bin"));
      continue;
    }
    if (c.want == "nospace") {
      EXPECT_NE(As<vfs::ErrNoSpace>(err), nullptr) << err.Message();
    } else if (c.want == "single_file") {
      const auto* bomb = As<archive::ErrBombLimit>(err);
      ASSERT_NE(bomb, nullptr) << err.Message();
      EXPECT_EQ(bomb->Limit, "single_file");
      EXPECT_EQ(bomb->Actual, tib);
    } else {
      EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
      EXPECT_NE(err.Message().find("크기 불일치"), std::string::npos) << err.Message();
    }
    // Whatever refused or ended the run, the out root it made is removed.
    EXPECT_FALSE(fs::exists(out)) << "nothing is left of a failed run";
  }
}

// Members whose listed sizes their stored bytes cannot give (the reader's
// SizeBounds says how much they can) count at that, each fails with its own
// reason, and the sound member comes out; the reader's one damage names only
// the first of them.
TEST(ExtractRunTest, ImpossibleSizesCountAtWhatTheirBytesGive) {
  const int64_t tib = int64_t{1} << 40;
  // 40 MiB free less the 16 MiB margin leaves 24 MiB. Both bounds together, 500 + 4,017,576 bytes,
  // fit well inside that.
  const int64_t room = int64_t{40} << 20;  // 24 MiB past the 16 MiB margin
  struct Case {
    const char* name;
    bool bounded;  // the reader tells what each member can give
    bool solid;
    archive::ErrorAction policy;
    int64_t single_limit;
    std::string want;  // "partial", "nospace", "damage" or "single_file"
  };
  using archive::ErrorAction;
  for (const Case& c : {
           Case{"bounded: both fail alone", true, false, ErrorAction::kSkip, 0, "partial"},
           Case{"bounded, one pass", true, true, ErrorAction::kSkip, 0, "partial"},
           Case{"bounded, under a single-file limit above the bounds", true, false, ErrorAction::kSkip, 5 << 20,
                "partial"},
           Case{"bounded, abort ends at the first with its reason", true, false, ErrorAction::kAbort, 0, "damage"},
           Case{"bounded, a single-file limit below the larger bound", true, false, ErrorAction::kSkip, 1 << 20,
                "single_file"},
           Case{"unbounded: the listed sizes refuse the run", false, false, ErrorAction::kSkip, 0, "nospace"},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const fs::path out = tmp.path() / "out";
    vfs::testing::FaultFS ffs;
    ffs.SetDiskFree([&](const std::string&) -> qv::Result<int64_t> { return room; });
    FakeArchive a;
    // Each impossible member lists 1 TiB, gives 10 bytes, and fails at open with an entry error
    // stating its bound. It returns that error with its Ref as a Damage.
    auto impossible = [&](const char* name, int64_t most) {
      auto& m = a.Filled(name, 10, 'x');
      m.entry.Size = tib;
      m.open_err = archive::NewEntryError(
          name, "open", Errorf("%w: 항목 %q 은 많아야 %d 바이트가 나온다", archive::ErrCorrupt, name, most));
      // bounds.Most tells the run how much the member can give. Without it the listed 1 TiB is all
      // the run has to count.
      if (c.bounded) m.bounds.Most = most;
      return archive::DamageReport::Damage{m.open_err, m.entry.Ref};
    };
    // Only stored.bin's Damage becomes the archive's damage. deflated.bin's return value is
    // dropped, so that member fails only through its own open error.
    a.damage = impossible("stored.bin", 500);
    a.File("ok.txt", "sound\n");
    // 3893 × 1032 = 4,017,576 bytes. It lies between the 1 MiB and 5 MiB single-file limits used
    // in the cases.
    impossible("deflated.bin", 3893 * 1032);
    ExtractOptions o = Opts(out.string());
    o.Bomb.MaxTotalSize = 0;
    o.Bomb.MaxSingleFile = c.single_limit;
    o.OnError = c.policy;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    std::unique_ptr<archive::Reader> r;
    if (c.solid) {
      r = std::make_unique<FakeSolidReader>(shared);
    } else {
      r = std::make_unique<FakeReader>(shared);
    }
    auto [res, err] = detail::extractWith(Context::Background(), *r, "fake.zip", o, detail::Env{.FS = &ffs});
    if (c.want == "partial") {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Files, 1);
      // Two failures and one file: the damage is not counted as a third failure beside
      // stored.bin's own.
      EXPECT_EQ(res.Failed, 2) << "the damage is told by the first member's own failure";
      ASSERT_EQ(res.Errors.size(), 2u);
      std::set<std::string> failed;
      for (const auto& e : res.Errors) {
        failed.insert(e.Path);
        EXPECT_NE(e.Err.Message().find("많아야"), std::string::npos) << e.Err.Message();
      }
      EXPECT_EQ(failed, (std::set<std::string>{"stored.bin", "deflated.bin"}));
      EXPECT_EQ(ReadFile(out / "ok.txt"), "sound\n");
      EXPECT_FALSE(fs::exists(out / "stored.bin"));
      EXPECT_FALSE(fs::exists(out / "deflated.bin"));
      continue;
    }
    if (c.want == "nospace") {
      EXPECT_NE(As<vfs::ErrNoSpace>(err), nullptr) << err.Message();
    } else if (c.want == "single_file") {
      const auto* bomb = As<archive::ErrBombLimit>(err);
      ASSERT_NE(bomb, nullptr) << err.Message();
      // Actual is deflated.bin's bound of 4,017,576, not 1 TiB. So the single-file limit was
      // judged on the bounded size.
      EXPECT_EQ(bomb->Actual, 3893 * 1032) << "counted at its bound, not at its listed size";
    } else {
      EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
      // Under abort the run ends at stored.bin, the first member, with its own error.
      EXPECT_NE(err.Message().find("stored.bin"), std::string::npos) << err.Message();
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing is left of a failed run";
  }
}

// The entry count is checked from the plan, before any folder or file is made.
TEST(ExtractRunTest, EntryCountLimitBeforeAnythingIsMade) {
  testutil::TempDir tmp;
  FakeArchive a;
  a.Dir("d/");
  for (int i = 0; i < 4; ++i) a.File(Numbered("d/f", i), "x");
  ExtractOptions o = Opts(tmp.path().string());
  o.Bomb.MaxEntries = 3;
  auto [res, err] = RunFake(a, o);
  const auto* bomb = As<archive::ErrBombLimit>(err);
  ASSERT_NE(bomb, nullptr);
  EXPECT_EQ(bomb->Limit, "entries");
  // Actual is 4 with one folder entry and four files, so the count compared here matches the files
  // alone.
  EXPECT_EQ(bomb->Actual, 4);
  EXPECT_EQ(bomb->Max, 3);
  // Root is reported even for a refused run. Because the destination exists and nothing is left in
  // it, the run made nothing.
  EXPECT_EQ(res.Root, tmp.path().string());
  EXPECT_EQ(res.Files, 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // AllowBomb on the same options turns off every limit, so all four files are written.
  o.AllowBomb = true;  // every limit off
  auto [res2, err2] = RunFake(a, o);
  EXPECT_FALSE(err2) << err2.Message();
  EXPECT_EQ(res2.Files, 4);
}

// Cancelling at a random read leaves the destination exactly as it was,
// replaced files included, whatever the policy and the road.
TEST(ExtractRunTest, CancellationRestoresTheDestination) {
  // Each seed fixes the cancel point and the run's shape. Every third seed (2, 5, 8, …) takes the
  // one-pass road. Threads cycle 1 to 4, and even seeds skip while odd seeds abort, so all
  // combinations are covered.
  for (int seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(static_cast<unsigned>(seed));
    testutil::TempDir tmp;
    WriteFile(tmp.path() / "a" / "f1", "old one");
    WriteFile(tmp.path() / "a" / "f4", "old four");
    WriteFile(tmp.path() / "top.txt", "old top");
    const auto before = vfs::testing::SnapshotTree(tmp.path());

    FakeArchive a;
    // 1000-byte chunks over ten files of about 5000 bytes give around 50 reads. A stop point drawn
    // from 1 to 40 mostly lands inside the run.
    a.chunk = 1000;
    a.Dir("a/");
    a.Dir("a/new/");
    for (int i = 0; i < 10; ++i) a.Filled(Numbered("a/f", i), 5000 + i, static_cast<char>('0' + i));
    a.File("a/new/x", "x");
    a.File("top.txt", "new top");
    // The one-pass road needs a reader that cannot open members concurrently, so ConcurrentOpen is
    // turned off for it.
    const bool solid = seed % 3 == 2;
    a.info.ConcurrentOpen = !solid;

    CancelScope scope(Context::Background());
    std::atomic<int> reads{0};
    const int stop_at = std::uniform_int_distribution<int>(1, 40)(rng);
    // on_read can run on several workers at once. The atomic increment means exactly one of them
    // hits stop_at and cancels.
    a.on_read = [&](const std::string&, int64_t) {
      if (++reads == stop_at) scope.Cancel();
    };
    ExtractOptions o = Opts(tmp.path().string());
    o.Threads = 1 + seed % 4;
    // Overwrite makes the run replace the seeded old files. A cancelled run must then bring back
    // their old content, not just delete new files.
    o.OnConflict = Conflict::kOverwrite;
    o.OnError = seed % 2 == 0 ? archive::ErrorAction::kSkip : archive::ErrorAction::kAbort;
    auto [res, err] = RunFake(a, o, scope.Ctx(), solid);
    // If the run needed fewer reads than stop_at, it finished normally and there is nothing to
    // check for this seed.
    if (reads.load() < stop_at) continue;  // finished before the chosen read
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
    EXPECT_TRUE(res.Canceled);
    // The snapshot after cancellation must equal the one before it, contents included, on both
    // roads and under both policies.
    EXPECT_EQ(vfs::testing::SnapshotTree(tmp.path()).listing, before.listing);
    EXPECT_TRUE(TempNames(tmp.path()).empty());
  }
}

// Cancelling after the second folder event stops the run while folders are still being made. The
// folders it made are taken back; "old", which was already there, stays.
TEST(ExtractRunTest, CancelDuringTheFolderPass) {
  testutil::TempDir tmp;
  WriteFile(tmp.path() / "old" / "f", "x");
  const auto before = vfs::testing::SnapshotTree(tmp.path());
  FakeArchive a;
  a.Dir("old/");
  a.Dir("n1/");
  a.Dir("n1/deeper/");
  a.Dir("n2/");
  a.File("n1/f", "y");
  CancelScope scope(Context::Background());
  ExtractOptions o = Opts(tmp.path().string());
  int seen = 0;
  o.OnEntry = [&](const EntryEvent&) {
    if (++seen == 2) scope.Cancel();
  };
  auto [res, err] = RunFake(a, o, scope.Ctx());
  EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
  EXPECT_TRUE(res.Canceled);
  // Both events counted as folders (old/ and n1/) before the cancel took effect.
  EXPECT_EQ(res.Dirs, 2);
  EXPECT_EQ(res.Workers, 0);  // the file pass never started
  EXPECT_EQ(vfs::testing::SnapshotTree(tmp.path()).listing, before.listing);
}

TEST(ExtractRunTest, TargetsFoldLikeWindowsNames) {
  // foldKey folds case so that names differing only in case map to one key.
  EXPECT_EQ(detail::foldKey("C:\\Out\\X.TXT"), detail::foldKey("c:\\out\\x.txt"));
  EXPECT_EQ(detail::foldKey("ÄÖ/Straße"), "äö/straße");
  EXPECT_NE(detail::foldKey("a.txt"), detail::foldKey("b.txt"));
  // A byte sequence that is not valid UTF-8 passes through unchanged instead of failing or being
  // dropped.
  EXPECT_EQ(detail::foldKey(std::string("bad\xff")), std::string("bad\xff"));
}

TEST(ExtractRunTest, FolderThatCannotBeMade) {
  // Any mkdir whose path holds "bad" fails. Abort must undo good/, while skip must go on past bad/
  // and still write good/f.
  for (auto policy : {archive::ErrorAction::kAbort, archive::ErrorAction::kSkip}) {
    SCOPED_TRACE(static_cast<int>(policy));
    testutil::TempDir tmp;
    WriteFile(tmp.path() / "keep", "k");
    const auto before = vfs::testing::SnapshotTree(tmp.path());
    vfs::testing::FaultFS ffs;
    ffs.FailAlways(vfs::testing::Op::kMkdir, "bad");
    FakeArchive a;
    a.Dir("good/");
    a.Dir("bad/");
    a.File("good/f", "data");
    ExtractOptions o = Opts(tmp.path().string());
    o.OnError = policy;
    auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
    FakeReader r(shared);
    // extractWith is used so the FaultFS makes the folders and can fail them.
    auto [res, err] = detail::extractWith(Context::Background(), r, "fake.bin", o, detail::Env{.FS = &ffs});
    if (policy == archive::ErrorAction::kAbort) {
      const auto* ee = As<archive::ErrEntry>(err);
      ASSERT_NE(ee, nullptr) << err.Message();
      EXPECT_EQ(ee->Op, "mkdir");
      EXPECT_EQ(ee->Path, "bad/");
      // The good/ folder was made before bad/ failed, and abort removes it again.
      EXPECT_EQ(vfs::testing::SnapshotTree(tmp.path()).listing, before.listing);  // "good" is gone again
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Failed, 1);
      EXPECT_EQ(res.Dirs, 1);
      EXPECT_EQ(res.Files, 1);
      ASSERT_EQ(res.Errors.size(), 1u);
      EXPECT_EQ(res.Errors[0].Op, "mkdir");
      EXPECT_TRUE(Is(res.Errors[0].Err, vfs::testing::ErrInjected));
    }
  }
}

// Entries of different names that land on one file on different workers
// meet it as if they ran one after the other, in listing order: each later
// one gets the next number, whatever the policy, which is about the user's
// files.
TEST(ExtractRunTest, SameTargetOnDifferentWorkersIsNumberedInOrder) {
  // With Flat, all three entries land on x.txt. Every policy, skip included, yields the same three
  // numbered files, because the policy is about files already on disk.
  struct Case {
    Conflict policy;
    std::map<std::string, std::string> want;
    int skipped;
  };
  const std::map<std::string, std::string> numbered = {
      {"x.txt", "first"}, {"x (2).txt", "second"}, {"x (3).txt", "THIRD"}};
  for (const Case& c : {
           Case{Conflict::kRename, numbered, 0},
           Case{Conflict::kOverwrite, numbered, 0},
           Case{Conflict::kSkip, numbered, 0},
       }) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    // Five rounds repeat the race, so an order that only held by chance would likely show up.
    for (int round = 0; round < 5; ++round) {
      testutil::TempDir tmp;
      FakeArchive a;
      a.File("a/x.txt", "first");
      a.File("b/x.txt", "second");
      a.File("c/x.txt", "THIRD");
      // The first entry is the slowest.
      a.on_read = [](const std::string& p, int64_t) {
        // Entry a sleeps 3 ms, so b and c usually finish first. a must still get the plain name as
        // the first listed entry.
        if (p[0] == 'a') std::this_thread::sleep_for(std::chrono::milliseconds(3));
      };
      ExtractOptions o = Opts(tmp.path().string());
      o.Flat = true;
      o.Threads = 3;
      o.OnConflict = c.policy;
      auto [res, err] = RunFake(a, o);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(res.Skipped, c.skipped);
      std::map<std::string, std::string> got;
      for (auto& e : fs::directory_iterator(tmp.path())) got[e.path().filename().string()] = ReadFile(e.path());
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ExtractRunTest, ConflictPoliciesAgainstAnExistingFile) {
  // The existing a.txt holds "old" (3 bytes) with mtime 1600000000. The cases vary the policy, the
  // answer from AskConflict and the entry's time.
  const Time old_time = Time::FromUnix(1600000000);
  struct Case {
    const char* name;
    Conflict policy;
    std::optional<Conflict> answer;  // AskConflict's answer; none = no callback
    Time entry_time;
    std::string want_a;       // content of a.txt afterwards
    bool renamed;             // a (2).txt holds the new content
    std::string skip_reason;  // substring; empty = not skipped
  };
  // Under kNewer only a strictly later entry time replaces the file. Equal times and a zero Time
  // are both skipped with the "target is newer" reason.
  const Time newer = Time::FromUnix(1700000000);
  for (const Case& c : {
           // An answer of kAsk, kAsk with no callback, and an unknown enum value all end as a skip
           // with the same "already exists" reason.
           Case{"skip names the path", Conflict::kSkip, {}, newer, "old", false, "a.txt"},
           Case{"ask without callback", Conflict::kAsk, {}, newer, "old", false, "파일이 이미 있다"},
           Case{"ask answers overwrite", Conflict::kAsk, Conflict::kOverwrite, newer, "new", false, ""},
           Case{"ask answers rename", Conflict::kAsk, Conflict::kRename, newer, "old", true, ""},
           Case{"ask answers ask", Conflict::kAsk, Conflict::kAsk, newer, "old", false, "파일이 이미 있다"},
           Case{"overwrite", Conflict::kOverwrite, {}, newer, "new", false, ""},
           Case{"rename", Conflict::kRename, {}, newer, "old", true, ""},
           Case{"newer, later entry", Conflict::kNewer, {}, newer, "new", false, ""},
           Case{"newer, equal times", Conflict::kNewer, {}, old_time, "old", false, "대상이 더 최신이다: "},
           Case{"newer, no time", Conflict::kNewer, {}, Time(), "old", false, "대상이 더 최신이다: "},
           Case{"unknown value", static_cast<Conflict>(9), {}, newer, "old", false, "파일이 이미 있다"},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    WriteFile(tmp.path() / "a.txt", "old");
    // from_sys turns the system-clock time into the file clock, so the seeded file's mtime is
    // exactly 1600000000.
    fs::last_write_time(tmp.path() / "a.txt",
                        fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1600000000)));
    FakeArchive a;
    a.File("a.txt", "new").entry.ModTime = c.entry_time;
    Events ev;
    std::atomic<int> asked{0};
    ExtractOptions o = Opts(tmp.path().string());
    o.OnConflict = c.policy;
    o.OnEntry = ev.fn();
    if (c.answer) {
      // The callback must get the full target path, the entry's own path and the existing file's
      // info (size 3 for "old"). The answer is captured by value for each case.
      o.AskConflict = [&, answer = *c.answer](const std::string& target, const archive::Entry& e,
                                              const vfs::FileInfo& info) {
        ++asked;
        EXPECT_EQ(target, tmp.Join("a.txt"));
        EXPECT_EQ(e.Path, "a.txt");
        EXPECT_EQ(info.Size, 3);
        return answer;
      };
    }
    auto [res, err] = RunFake(a, o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFile(tmp.path() / "a.txt"), c.want_a);
    EXPECT_EQ(fs::exists(tmp.path() / "a (2).txt"), c.renamed);
    if (c.renamed) {
      EXPECT_EQ(ReadFile(tmp.path() / "a (2).txt"), "new");
    }
    ASSERT_EQ(ev.list.size(), 1u);
    // Dest is the name actually written, so under rename it is the numbered name, not the entry's
    // name.
    EXPECT_EQ(ev.list[0].Dest, c.renamed ? "a (2).txt" : "a.txt");  // the file written
    if (c.skip_reason.empty()) {
      EXPECT_EQ(ev.list[0].Status, "ok");
      EXPECT_EQ(res.Files, 1);
    } else {
      EXPECT_EQ(ev.list[0].Status, "skip");
      EXPECT_EQ(res.Skipped, 1);
      ASSERT_TRUE(ev.list[0].Err);
      EXPECT_NE(ev.list[0].Err.Message().find(c.skip_reason), std::string::npos) << ev.list[0].Err.Message();
      // The event's error is the plain reason, not wrapped in the internal errSkipped marker.
      EXPECT_FALSE(Is(ev.list[0].Err, detail::errSkipped));  // the reason alone
    }
    // The callback is asked exactly once when given, and never otherwise.
    EXPECT_EQ(asked.load(), c.answer ? 1 : 0);
    EXPECT_TRUE(TempNames(tmp.path()).empty());
  }
}

TEST(ExtractRunTest, SkippedKindsOfEntries) {
  testutil::TempDir tmp;
  FakeArchive a;
  // A symlink, a hard link whose target is not in the archive, a character device, a named pipe
  // and a path that climbs out with "../" are each skipped. Only "ok" is written.
  auto& link = a.File("ln", "");
  link.entry.Mode = archive::mode::kSymlink | 0777;
  link.entry.LinkTarget = "../x";
  a.File("hard", "").entry.LinkTarget = "elsewhere";
  a.File("dev", "").entry.Mode = archive::mode::kDevice | archive::mode::kCharDevice;
  a.File("pipe", "").entry.Mode = archive::mode::kNamedPipe;
  a.File("../escape", "x");
  a.File("ok", "fine");
  Events ev;
  ExtractOptions o = Opts(tmp.path().string());
  o.OnEntry = ev.fn();
  auto [res, err] = RunFake(a, o);
  ASSERT_FALSE(err) << err.Message();
  // Five skips make the result Partial even though nothing failed.
  EXPECT_EQ(res.Skipped, 5);
  EXPECT_EQ(res.Files, 1);
  EXPECT_TRUE(res.Partial());
  ASSERT_EQ(ev.list.size(), 6u);
  EXPECT_EQ(ev.list[0].Err.Message(), "심볼릭 링크 항목은 만들지 않는다 (대상 \"../x\")");
  EXPECT_EQ(ev.list[1].Err.Message(), "하드 링크 (대상이 아카이브 안에 없다) 항목은 만들지 않는다 (대상 \"elsewhere\")");
  EXPECT_EQ(ev.list[2].Err.Message(), "특수 파일 항목은 만들지 않는다 (Dc---------)");
  EXPECT_EQ(ev.list[3].Err.Message(), "특수 파일 항목은 만들지 않는다 (p---------)");
  // The escaping entry has no Dest, because no target inside the destination exists for it.
  EXPECT_EQ(ev.list[4].Dest, "");
  EXPECT_TRUE(ev.list[4].Err);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"ok"});
}

TEST(ExtractRunTest, KeepBrokenKeepsTheCorruptFile) {
  testutil::TempDir tmp;
  FakeArchive a;
  // The member gives its 12 bytes and then reports ErrCorrupt at the end of its data.
  auto& m = a.File("broken.bin", "partial data");
  m.end_err = archive::ErrCorrupt;
  m.entry.ModTime = Time::FromUnix(1500000000);
  ExtractOptions o = Opts(tmp.path().string());
  o.KeepBroken = true;
  Events ev;
  o.OnEntry = ev.fn();
  auto [res, err] = RunFake(a, o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Failed, 1);
  // With KeepBroken the 12 kept bytes count in Bytes, while the entry still counts as failed with
  // status "error".
  EXPECT_EQ(res.Bytes, 12);
  ASSERT_EQ(ev.list.size(), 1u);
  EXPECT_EQ(ev.list[0].Status, "error");
  EXPECT_TRUE(Is(ev.list[0].Err, archive::ErrCorrupt));
  EXPECT_EQ(ReadFile(tmp.path() / "broken.bin"), "partial data");
  EXPECT_EQ(MTime(tmp.path() / "broken.bin"), 1500000000);

  // The same archive without KeepBroken: the member fails and leaves the new destination empty.
  testutil::TempDir tmp2;  // without KeepBroken nothing stays
  o.Dest = tmp2.path().string();
  o.KeepBroken = false;
  auto [res2, err2] = RunFake(a, o);
  EXPECT_EQ(res2.Failed, 1);
  EXPECT_TRUE(fs::is_empty(tmp2.path()));
}

// A member whose own data fails keeps, with KeepBroken, exactly the bytes it
// gave before, whatever its reader calls the failure; nothing stands in for
// a member that gave none, or whose bytes came with a wrong key, and an
// older file under its name then stays as it was.
TEST(ExtractRunTest, KeepBrokenKeepsWhatTheMemberGaveBeforeItsDataFailed) {
  // A decoder's plain error counts as broken data just as ErrCorrupt or an unexpected end does. A
  // wrong password does not, so nothing from it is kept.
  const Error codec_failure = NewError("deflate: invalid block type");
  struct Case {
    const char* name;
    std::string data;  // what the member gives before its failure
    Error failure;
    bool keep_broken;
    bool kept;
  };
  // Each case runs on both roads, both with and without an older broken.bin, for 7 × 2 × 2 = 28
  // runs.
  for (const Case& c : {
           Case{"bytes, then damage", "partial data", archive::ErrCorrupt, true, true},
           Case{"bytes, then an unexpected end", "partial data", io::ErrUnexpectedEOF, true, true},
           Case{"bytes, then a decoder's own error", "partial data", codec_failure, true, true},
           Case{"nothing, then damage", "", archive::ErrCorrupt, true, false},
           Case{"nothing, then an unexpected end", "", io::ErrUnexpectedEOF, true, false},
           Case{"bytes decrypted with a wrong password", "partial data",
                Errorf("%w: 풀어 낸 내용이 맞지 않는다", archive::ErrWrongPassword), true, false},
           Case{"bytes, then damage, without KeepBroken", "partial data", archive::ErrCorrupt, false, false},
       }) {
    for (const bool solid : {false, true}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (solid ? ", one pass" : ", worker road") +
                     (existing ? ", over an older file" : ""));
        testutil::TempDir tmp;
        if (existing) WriteFile(tmp.path() / "broken.bin", "older");
        FakeArchive a;
        // 5-byte chunks split "partial data" into several reads, so a kept file must hold every
        // read, not just the last.
        a.chunk = 5;  // the bytes come in several reads
        a.info.ConcurrentOpen = !solid;
        a.File("before.txt", "whole");
        auto& m = a.File("broken.bin", c.data);
        // The listed 1000 bytes are more than the member gives, so its data ends short.
        m.entry.Size = 1000;
        m.end_err = c.failure;
        m.entry.ModTime = Time::FromUnix(1500000000);
        ExtractOptions o = Opts(tmp.path().string());
        o.KeepBroken = c.keep_broken;
        o.OnError = archive::ErrorAction::kSkip;
        o.OnConflict = Conflict::kOverwrite;
        Events ev;
        o.OnEntry = ev.fn();
        auto [res, err] = RunFake(a, o, Context::Background(), solid);
        ASSERT_FALSE(err) << err.Message();
        EXPECT_EQ(res.Files, 1);
        EXPECT_EQ(res.Failed, 1);
        ASSERT_EQ(ev.list.size(), 2u);
        EXPECT_EQ(ev.list[1].Status, "error");
        EXPECT_TRUE(Is(ev.list[1].Err, c.failure)) << ev.list[1].Err.Message();
        EXPECT_EQ(ReadFile(tmp.path() / "before.txt"), "whole");
        const fs::path broken = tmp.path() / "broken.bin";
        if (c.kept) {
          EXPECT_EQ(ReadFile(broken), c.data);
          EXPECT_EQ(MTime(broken), 1500000000);
          // before.txt's 5 bytes plus the kept bytes: 5 + 12 = 17.
          EXPECT_EQ(res.Bytes, 5 + static_cast<int64_t>(c.data.size()));
        } else if (existing) {
          EXPECT_EQ(ReadFile(broken), "older");
          EXPECT_EQ(res.Bytes, 5);
        } else {
          EXPECT_FALSE(fs::exists(broken));
          EXPECT_EQ(res.Bytes, 5);
        }
        EXPECT_TRUE(TempNames(tmp.path()).empty());
      }
    }
  }
}

// A file that failed for its own output is no broken member: KeepBroken
// keeps nothing of it.
TEST(ExtractRunTest, KeepBrokenKeepsNothingOfAFileItsOutputFailed) {
  // The failure here comes from the output side, the second write to broken.bin. KeepBroken
  // applies only to failures of the member's own data.
  testutil::TempDir tmp;
  vfs::testing::FaultFS ffs;
  ffs.FailNth(vfs::testing::Op::kWrite, 2, "broken.bin");
  FakeArchive a;
  // "partial data" read 5 bytes at a time takes more than one read, so there is a second write for
  // the fault to hit.
  a.chunk = 5;
  a.File("broken.bin", "partial data");
  ExtractOptions o = Opts(tmp.path().string());
  o.KeepBroken = true;
  o.OnError = archive::ErrorAction::kSkip;
  auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
  FakeReader r(shared);
  auto [res, err] = detail::extractWith(Context::Background(), r, "fake.bin", o, detail::Env{.FS = &ffs});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Failed, 1);
  ASSERT_EQ(res.Errors.size(), 1u);
  EXPECT_TRUE(Is(res.Errors[0].Err, vfs::testing::ErrInjected)) << res.Errors[0].Err.Message();
  EXPECT_FALSE(fs::exists(tmp.path() / "broken.bin"));
  EXPECT_TRUE(TempNames(tmp.path()).empty());
}

// The damage is a header the reader cannot read. Its Ref decides whether it is tied to a member or
// stands alone.
TEST(ExtractRunTest, ArchiveDamage) {
  const Error damage = Errorf("%w: 3072 바이트 위치의 tar 헤더를 읽을 수 없다", archive::ErrCorrupt);
  struct Case {
    const char* name;
    archive::ErrorAction policy;
    int64_t cut;    // the damage's Ref; -1 for none
    bool cutFails;  // that member's own read fails
    bool solid;
    int items, files, failed;
    bool run_fails;
  };
  // Ref -1: the damage becomes one extra item named after the archive, so 4 items with 3 files and
  // 1 failure. With a Ref matching member "three", whose own read also fails, the damage folds
  // into that member's failure: 3 items, 2 files.
  for (const Case& c : {
           Case{"skip keeps the members before the damage", archive::ErrorAction::kSkip, -1, false, false, 4, 3, 1,
                false},
           Case{"the same on the one-pass road", archive::ErrorAction::kSkip, -1, false, true, 4, 3, 1, false},
           Case{"a member cut short is the one failure", archive::ErrorAction::kSkip, 2, true, true, 3, 2, 1, false},
           Case{"abort fails as damaged and takes everything back", archive::ErrorAction::kAbort, -1, false, false, 4,
                3, 1, true},
       }) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    WriteFile(tmp.path() / "keep.txt", "before");
    const auto before = vfs::testing::SnapshotTree(tmp.path());
    FakeArchive a;
    a.info.ConcurrentOpen = !c.solid;
    a.File("one", "1");
    a.File("two", "22");
    auto& cut = a.File("three", "333");
    if (c.cutFails) cut.end_err = Errorf("%w: 크기 불일치", archive::ErrCorrupt);
    a.damage = {damage, c.cut};
    Events ev;
    ExtractOptions o = Opts(tmp.path().string());
    o.OnError = c.policy;
    o.OnEntry = ev.fn();
    // The archive path has a folder part, and the damage event carries only the base name
    // "five.tar".
    auto [res, err] = RunFake(a, o, Context::Background(), c.solid, "dir/five.tar");
    EXPECT_EQ(res.Items, c.items);
    EXPECT_EQ(res.Files, c.files);
    EXPECT_EQ(res.Failed, c.failed);
    ASSERT_EQ(res.Errors.size(), 1u);
    EXPECT_EQ(res.Errors[0].Op, "extract");
    if (c.cut < 0) {
      // Named after the archive, last among the events.
      EXPECT_EQ(res.Errors[0].Path, "five.tar");
      // == compares the error itself, not a chain, so the recorded error is the reader's damage
      // unchanged.
      EXPECT_TRUE(res.Errors[0].Err == damage);
      EXPECT_EQ(ev.Paths().back(), "five.tar");
    } else {
      EXPECT_EQ(res.Errors[0].Path, "three");
    }
    if (c.run_fails) {
      EXPECT_TRUE(err == damage) << err.Message();
      EXPECT_EQ(vfs::testing::SnapshotTree(tmp.path()).listing, before.listing);
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadFile(tmp.path() / "one"), "1");
      EXPECT_EQ(ReadFile(tmp.path() / "two"), "22");
      EXPECT_EQ(fs::exists(tmp.path() / "three"), !c.cutFails);
    }
  }
}

// A note of the reader's (tars run together) is no damage: the result
// carries it, every member is written, and nothing fails or is named after
// the archive, on either road. So is a member no check covers: written,
// its event carrying the reader's reason, and counted apart.
TEST(ExtractRunTest, ArchiveNotesAreCarriedNotCounted) {
  // A reader note is not damage. Even under abort the run succeeds and the note is only carried
  // through to the result.
  const std::vector<std::string> notes = {
      "1024 바이트 위치의 끝 표시 뒤에 tar 가 이어져 10240 바이트 위치의 헤더부터 계속 읽었다"};
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one-pass road" : "worker road");
    testutil::TempDir tmp;
    FakeArchive a;
    a.info.ConcurrentOpen = !solid;
    a.File("one", "1");
    // The unchecked text rides on the member's event and is counted in res.Unchecked. The member
    // is still written and is not a failure.
    a.File("two", "22").unchecked = "검사가 없다";
    a.notes = notes;
    Events ev;
    ExtractOptions o = Opts(tmp.path().string());
    o.OnError = archive::ErrorAction::kAbort;
    o.OnEntry = ev.fn();
    auto [res, err] = RunFake(a, o, Context::Background(), solid, "dir/two.tar");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.ArchiveNotes, notes);
    EXPECT_EQ(res.Items, 2);
    EXPECT_EQ(res.Files, 2);
    EXPECT_FALSE(res.Partial());
    EXPECT_TRUE(res.Errors.empty());
    EXPECT_EQ(ev.Paths(), (std::vector<std::string>{"one", "two"}));
    // Only "two" carries an unchecked text. Every other event's Unchecked is empty.
    EXPECT_EQ(res.Unchecked, 1);
    for (const EntryEvent& e : ev.list) EXPECT_EQ(e.Unchecked, e.Path == "two" ? "검사가 없다" : "") << e.Path;
    EXPECT_EQ(ReadFile(tmp.path() / "two"), "22");
  }
}

// A reader without concurrent open, given to the solid reader, gets one worker, one stream and no
// single-member opens, even with Threads 8.
TEST(ExtractRunTest, OnePassRoad) {
  testutil::TempDir tmp;
  FakeArchive a;
  a.info.ConcurrentOpen = false;
  a.File("one", "1");
  a.File("two", "22");
  // A second listing that shares Ref 0 counts as an item but gets no event or file of its own.
  // That gives 3 items, 2 files and events for "one" and "two" only.
  a.Add(testing::FakeMember{.entry = a.members[0].entry});  // a second listing of Ref 0
  a.members.back().entry.Path = "one-again";
  a.members.back().entry.Ref = 0;
  Events ev;
  ExtractOptions o = Opts(tmp.path().string());
  o.Threads = 8;
  o.OnEntry = ev.fn();
  auto [res, err] = RunFake(a, o, Context::Background(), true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Workers, 1);
  EXPECT_EQ(a.streams.load(), 1);
  EXPECT_EQ(a.opens.load(), 0);
  EXPECT_EQ(res.Items, 3);
  EXPECT_EQ(res.Files, 2);
  EXPECT_EQ(ev.Paths(), (std::vector<std::string>{"one", "two"}));

  // A member handed over unasked fails the pass.
  testutil::TempDir tmp2;
  // The stream hands over an entry the plan never asked for (Ref 99). The run fails with an entry
  // error whose op is "stream".
  a.unasked = archive::Entry{.Path = "intruder", .Ref = 99};
  o.Dest = tmp2.path().string();
  auto [res2, err2] = RunFake(a, o, Context::Background(), true);
  const auto* ee = As<archive::ErrEntry>(err2);
  ASSERT_NE(ee, nullptr) << err2.Message();
  EXPECT_EQ(ee->Op, "stream");
  EXPECT_EQ(ee->Path, "intruder");
  EXPECT_EQ(ee->Err.Message(), "리더가 요청하지 않은 항목을 돌려줬다");

  // A reader that is neither concurrent nor one-pass gets one worker.
  testutil::TempDir tmp3;
  // A plain FakeReader over the same archive, which cannot open members concurrently, also ends
  // with a single worker and one member open at a time.
  a.unasked.reset();
  o.Dest = tmp3.path().string();
  auto [res3, err3] = RunFake(a, o);
  EXPECT_FALSE(err3);
  EXPECT_EQ(res3.Workers, 1);
  EXPECT_EQ(a.most_open.load(), 1);
}

TEST(ExtractRunTest, WorkerCount) {
  // A default Volume is not Known, so the drive type counts as undetermined.
  const vfs::Volume unknown{};
  const vfs::Volume spinning{.SeekPenalty = true, .Known = true};
  const vfs::Volume solid_state{.SeekPenalty = false, .Known = true};
  struct Case {
    const char* name;
    int planned;
    bool concurrent;
    int threads, processors;
    vfs::Volume vol;
    int64_t budget, codec;
    int want;
  };
  // Threads, when given, is taken as is, even above the processor count. Otherwise the count is
  // capped by the files planned. An undetermined drive gets 2, a seek penalty 1, and solid state
  // the processor count. A 3 MiB budget allows 3, and with a 64 MiB codec it still gets 1.
  for (const Case& c : {
           Case{"one file", 1, true, 8, 8, solid_state, 0, 0, 1},
           Case{"no concurrent open", 10, false, 8, 8, solid_state, 0, 0, 1},
           Case{"threads as given", 10, true, 8, 2, spinning, 0, 0, 8},
           Case{"undetermined drive", 10, true, 0, 4, unknown, 0, 0, 2},
           Case{"seek penalty", 10, true, 0, 4, spinning, 0, 0, 1},
           Case{"solid state", 10, true, 0, 4, solid_state, 0, 0, 4},
           Case{"fewer files than processors", 3, true, 0, 8, solid_state, 0, 0, 3},
           Case{"memory budget", 10, true, 0, 8, solid_state, 3 << 20, 0, 3},
           Case{"memory budget, big codec", 10, true, 0, 8, solid_state, 3 << 20, 64 << 20, 1},
       }) {
    EXPECT_EQ(detail::workerCount(c.planned, c.concurrent, c.threads, c.processors, &c.vol, c.budget, c.codec), c.want)
        << c.name;
  }
}

TEST(ExtractRunTest, LayoutsAndDryRun) {
  testutil::TempDir tmp;
  FakeArchive empty;
  ExtractOptions o = Opts(tmp.path().string());
  o.Layout = Layout::kSmart;
  // An empty archive under kSmart keeps the destination as the root and sets a note instead of
  // making a folder.
  auto [res, err] = RunFake(empty, o, Context::Background(), false, tmp.Join("empty.zip"));
  ASSERT_FALSE(err);
  EXPECT_EQ(res.Root, tmp.path().string());
  EXPECT_EQ(res.RootNote, "아카이브에 풀 항목이 없습니다");
  EXPECT_EQ(res.Items, 0);

  FakeArchive a;
  a.Dir("d/");
  a.File("d/x", "x");
  a.File("y", "y");
  o.Layout = Layout::kIntoDir;
  // DryRun with kIntoDir reports the folder it would use, named from the archive's stem, plus full
  // counts and events. It writes nothing.
  o.DryRun = true;
  Events ev;
  o.OnEntry = ev.fn();
  auto [dry, derr] = RunFake(a, o, Context::Background(), false, tmp.Join("pack.zip"));
  ASSERT_FALSE(derr) << derr.Message();
  EXPECT_EQ(dry.Root, tmp.Join("pack"));
  EXPECT_EQ(dry.Files, 2);
  EXPECT_EQ(dry.Dirs, 1);
  EXPECT_EQ(ev.list.size(), 3u);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Writing a file into a folder changes the folder's mtime. The folder times must therefore be set
// once their files are in, or the archive's times would be lost.
TEST(ExtractRunTest, FolderTimesAreSetAfterTheirFiles) {
  testutil::TempDir tmp;
  FakeArchive a;
  // inner is older than top, so a value carried over from one folder to the other would show up as
  // a mismatch.
  a.Dir("top/").entry.ModTime = Time::FromUnix(1400000000);
  a.Dir("top/inner/").entry.ModTime = Time::FromUnix(1300000000);
  a.File("top/inner/f", "data");
  a.File("top/g", "data");
  ExtractOptions o = Opts(tmp.path().string());
  o.Threads = 2;
  auto [res, err] = RunFake(a, o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(MTime(tmp.path() / "top"), 1400000000);
  EXPECT_EQ(MTime(tmp.path() / "top" / "inner"), 1300000000);
}

}  // namespace
}  // namespace qv::app
