// Entries that cannot be written as they are named: the reason each one is
// given, and what the run leaves behind for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/extract_internal.h"
#include "app/extract_into.h"
#include "app/fake_reader.h"
#include "base/context.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/rollback.h"
#include "vfs/safejoin.h"
#include "vfs/tree_snapshot.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testing::ExtractInto;
using testing::FakeArchive;
using testing::Outcome;
using vfs::testing::FaultFS;
using vfs::testing::Op;
using vfs::testing::SnapshotTree;

const Error kBroken = NewError("깨진 데이터");

TEST(ExtractReasonsTest, EachRefusalNamesItsTrueCause) {
  struct Case {
    const char* why;
    std::function<void(FakeArchive&)> build;
    std::string path;  // the entry whose event is judged
    const char* status;
    Error is;          // the reason is this error, or wraps it
    Error is_not;      // and is not this one
    std::string text;  // the whole reason, when given
  };
  auto symlink = [](FakeArchive& a, const std::string& path, const std::string& data) -> testing::FakeMember& {
    auto& m = a.File(path, data);
    m.entry.Mode = archive::mode::kSymlink | 0777;
    return m;
  };
  const Case cases[] = {
      {"a colon after the first folder names a stream, not a drive",
       [](FakeArchive& a) { a.File("a/b:stream.txt", "x"); }, "a/b:stream.txt", kStatusSkip, vfs::ErrADS,
       vfs::ErrDriveLetter, ""},
      {"a file of the same name stands where the folder must go",
       [](FakeArchive& a) {
         a.File("x", "file");
         a.File("x/y", "below");
       },
       "x/y", kStatusError, vfs::ErrFolderTaken, vfs::ErrPathEscape, ""},
      {"a link whose target is kept in its data shows that target",
       [&](FakeArchive& a) { symlink(a, "ln", "../outside/target"); },
       "ln",
       kStatusSkip,
       {},
       {},
       "심볼릭 링크 항목은 만들지 않는다 (대상 \"../outside/target\")"},
      {"only the head of an overlong link's data is read",
       [&](FakeArchive& a) { symlink(a, "long", std::string(5000, 't')); },
       "long",
       kStatusSkip,
       {},
       {},
       "심볼릭 링크 항목은 만들지 않는다 (대상 " + Quote(std::string(4096, 't')) + ")"},
      {"a link whose data cannot be read says so",
       [&](FakeArchive& a) { symlink(a, "broken", "t").end_err = kBroken; },
       "broken",
       kStatusSkip,
       {},
       {},
       "심볼릭 링크 항목은 만들지 않는다 (대상을 읽지 못했다: 깨진 데이터)"},
      {"a name longer than the file system takes",
       [](FakeArchive& a) { a.File("dir/" + std::string(256, 'n'), "x"); },
       "dir/" + std::string(256, 'n'),
       kStatusSkip,
       vfs::ErrNameTooLong,
       {},
       ""},
  };
  for (bool solid : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (solid ? " (one pass)" : " (workers)"));
      testutil::TempDir tmp;
      FakeArchive a;
      c.build(a);
      FaultFS fsys;
      const Outcome out = ExtractInto(a, tmp.path(), fsys, solid);
      ASSERT_FALSE(out.err) << out.err.Message();
      const EntryEvent* ev = out.Event(c.path);
      ASSERT_NE(ev, nullptr);
      EXPECT_EQ(ev->Status, c.status);
      ASSERT_TRUE(ev->Err);
      if (c.is) {
        EXPECT_TRUE(Is(ev->Err, c.is)) << ev->Err.Message();
      }
      if (c.is_not) {
        EXPECT_FALSE(Is(ev->Err, c.is_not)) << ev->Err.Message();
      }
      if (!c.text.empty()) {
        EXPECT_EQ(ev->Err.Message(), c.text);
      }
    }
  }
}

// A member nested deeper than any platform's path limit is refused from its
// joined length alone: no folder is made for it, whatever its depth, and the
// members beside it are written as usual.
TEST(ExtractReasonsTest, DeepMemberIsRefusedBeforeAnyFolderIsMade) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "dddddddddd/";  // 33,000 bytes before the name
  deep += "f.txt";
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one pass" : "workers");
    testutil::TempDir tmp;
    fs::create_directory(tmp.path() / "before");
    const auto before = SnapshotTree(tmp.path());
    FakeArchive a;
    a.File(deep, "deep");
    a.File("ok.txt", "fine");
    FaultFS fsys;
    const Outcome out = ExtractInto(a, tmp.path(), fsys, solid);
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(out.res.Skipped, 1);
    EXPECT_EQ(out.res.Files, 1);
    const EntryEvent* ev = out.Event(deep);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->Status, kStatusSkip);
    EXPECT_TRUE(Is(ev->Err, vfs::ErrTooLong)) << ev->Err.Message();
    EXPECT_EQ(fsys.Calls(Op::kMkdir), 0);
    fs::remove(tmp.path() / "ok.txt");
    EXPECT_EQ(SnapshotTree(tmp.path()).listing, before.listing);
  }
}

// Folders made only on the way to files that then failed are taken back when
// left empty; folders that hold a written file, folders of folder entries
// (empty or not) and folders that were there before stay.
TEST(ExtractReasonsTest, ParentsMadeOnlyForFailedFilesAreRemoved) {
  testutil::TempDir tmp;
  fs::create_directories(tmp.path() / "old" / "empty");
  FakeArchive a;
  a.Dir("kept/empty/");
  a.File("a/b/c/doomed.txt", "x");
  a.File("a/ok/f.txt", "fine");
  a.File("kept/sub/doomed.txt", "x");
  a.File("old/empty/doomed.txt", "x");
  a.File("new/deeper/doomed.txt", "x");
  FaultFS fsys;
  fsys.FailAlways(Op::kOpen, "doomed");
  const Outcome out = ExtractInto(a, tmp.path(), fsys);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.res.Failed, 4);
  EXPECT_EQ(out.res.Files, 1);
  testutil::TempDir want;
  fs::create_directories(want.path() / "a" / "ok");
  std::ofstream(want.path() / "a" / "ok" / "f.txt") << "fine";
  fs::create_directories(want.path() / "kept" / "empty");
  fs::create_directories(want.path() / "old" / "empty");
  EXPECT_EQ(SnapshotTree(tmp.path()).listing, SnapshotTree(want.path()).listing);
}

// When every file fails, a root the run made goes too: the destination is as
// it was.
TEST(ExtractReasonsTest, NewRootOfFailedFilesIsRemoved) {
  testutil::TempDir tmp;
  const auto before = SnapshotTree(tmp.path());
  FakeArchive a;
  a.File("x/y/doomed.txt", "x");
  FaultFS fsys;
  fsys.FailAlways(Op::kOpen, "doomed");
  const Outcome out = ExtractInto(a, tmp.path() / "new-root", fsys);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.res.Failed, 1);
  EXPECT_EQ(SnapshotTree(tmp.path()).listing, before.listing);
}

#ifndef _WIN32
// A folder the run made, swapped for a link to elsewhere while the run goes
// on: the clean-up goes no further than the link, so an empty folder of the
// same name outside the destination, there before the run, stays. Both ends
// of a run with a failed file (going on past it, stopping at it), with the
// folder made on the way to the file or for a folder entry.
TEST(ExtractReasonsTest, CleanupDoesNotFollowALinkPlantedDuringTheRun) {
  struct Case {
    const char* why;
    archive::ErrorAction on_error;
    bool folder_entry;  // a/b/ is also an entry of its own
  } cases[] = {
      {"going on, parents of the file", archive::ErrorAction::kSkip, false},
      {"stopping, parents of the file", archive::ErrorAction::kAbort, false},
      {"going on, folder entry", archive::ErrorAction::kSkip, true},
      {"stopping, folder entry", archive::ErrorAction::kAbort, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::TempDir tmp;
    const fs::path out = tmp.path() / "out";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside / "b");
    FakeArchive a;
    if (c.folder_entry) a.Dir("a/b/");
    a.File("a/b/doomed.txt", "x");
    FaultFS fsys;
    fsys.FailAlways(Op::kOpen, "doomed");
    fsys.OnFault([&](Op, const std::string&) {
      fs::remove(out / "a" / "b");
      fs::remove(out / "a");
      fs::create_directory_symlink(outside, out / "a");
    });
    const Outcome out_run = ExtractInto(a, out, fsys, false, c.on_error);
    EXPECT_EQ(static_cast<bool>(out_run.err), c.on_error == archive::ErrorAction::kAbort) << out_run.err.Message();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(outside / "b"))) << "the outside folder was removed";
    EXPECT_TRUE(fs::is_symlink(out / "a")) << "the planted link is not the run's to remove";
  }
}
#endif

}  // namespace
}  // namespace qv::app
