// Entries that cannot be written as they are named: the reason each one is
// given, and what the run leaves behind for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/extract_internal.h"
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
using testing::FakeArchive;
using vfs::testing::FaultFS;
using vfs::testing::Op;
using vfs::testing::SnapshotTree;

struct Outcome {
  ExtractResult res;
  Error err;
  std::vector<EntryEvent> events;

  const EntryEvent* Event(const std::string& path) const {
    for (const EntryEvent& ev : events) {
      if (ev.Path == path) return &ev;
    }
    return nullptr;
  }
};

// Extracts a into dest (here layout, going on past failures unless told)
// through fsys, with the conflict policy given.
Outcome ExtractInto(FakeArchive& a, const fs::path& dest, vfs::FileSystem& fsys, bool solid = false,
                    archive::ErrorAction on_error = archive::ErrorAction::kSkip,
                    Conflict on_conflict = DefaultExtractOptions().OnConflict) {
  Outcome out;
  std::mutex mu;
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest.string();
  o.Layout = Layout::kHere;
  o.OnError = on_error;
  o.OnConflict = on_conflict;
  o.Bomb.MaxTotalSize = -1;
  o.MotW = false;
  o.OnEntry = [&](const EntryEvent& ev) {
    std::lock_guard lock(mu);
    out.events.push_back(ev);
  };
  auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
  const detail::Env env{.FS = &fsys};
  if (solid) {
    testing::FakeSolidReader r(shared);
    std::tie(out.res, out.err) = detail::extractWith(Context::Background(), r, "fake.bin", o, env);
  } else {
    testing::FakeReader r(shared);
    std::tie(out.res, out.err) = detail::extractWith(Context::Background(), r, "fake.bin", o, env);
  }
  return out;
}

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

// Where the file system ignores case, a member whose target differs from an
// earlier member's only in case finds that member's file: the skip names
// both members instead of calling it an existing file. A file that was
// there before the run, or a member written twice under one spelling, is an
// existing file as ever; a file system that keeps case writes both.
TEST(ExtractReasonsTest, MembersThatDifferOnlyInCaseClashWhereCaseIsIgnored) {
  struct Case {
    const char* why;
    bool fold;
    Conflict policy;
    std::vector<std::string> members;
    const char* before;  // a file in the destination before the run, or null
    std::string judged;  // the member whose event is judged; "" when every member is written
    bool clash;          // its reason is the clash, else the existing file
  };
  const Case cases[] = {
      {"asked, without anyone to ask", true, Conflict::kAsk, {"readme.txt", "README.TXT"}, nullptr, "README.TXT", true},
      {"skip", true, Conflict::kSkip, {"readme.txt", "README.TXT"}, nullptr, "README.TXT", true},
      {"in a folder, the folder spelled alike",
       true,
       Conflict::kAsk,
       {"doc/Read.md", "doc/READ.md"},
       nullptr,
       "doc/READ.md",
       true},
      {"one spelling twice", true, Conflict::kAsk, {"readme.txt", "readme.txt"}, nullptr, "readme.txt", false},
      {"the user's own file", true, Conflict::kAsk, {"README.TXT"}, "readme.txt", "README.TXT", false},
#ifndef _WIN32
      // Windows itself finds names without regard to case.
      {"a file system that keeps case", false, Conflict::kAsk, {"readme.txt", "README.TXT"}, nullptr, "", false},
#endif
  };
  for (bool solid : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (solid ? " (one pass)" : " (workers)"));
      testutil::TempDir tmp;
      if (c.before != nullptr) std::ofstream(tmp.path() / c.before) << "mine";
      FakeArchive a;
      for (const std::string& m : c.members) a.File(m, "data of " + m);
      FaultFS fsys;
      if (c.fold) fsys.FoldCase();
      const Outcome out = ExtractInto(a, tmp.path(), fsys, solid, archive::ErrorAction::kSkip, c.policy);
      ASSERT_FALSE(out.err) << out.err.Message();
      if (c.judged.empty()) {
        EXPECT_EQ(out.res.Files, static_cast<int>(c.members.size()));
        continue;
      }
      EXPECT_EQ(out.res.Skipped, 1);
      const EntryEvent* ev = nullptr;
      for (const EntryEvent& e : out.events) {
        if (e.Path == c.judged && e.Status == kStatusSkip) ev = &e;
      }
      ASSERT_NE(ev, nullptr);
      EXPECT_EQ(Is(ev->Err, detail::errMemberClash), c.clash) << ev->Err.Message();
      EXPECT_EQ(Is(ev->Err, ErrExist), !c.clash) << ev->Err.Message();
      if (c.clash) {
        EXPECT_NE(ev->Err.Message().find(Quote(c.members[0]) + " 와 " + Quote(c.judged)), std::string::npos)
            << ev->Err.Message();
        // The first member's file is untouched.
        std::ifstream first(tmp.path() / c.members[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "data of " + c.members[0]);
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
