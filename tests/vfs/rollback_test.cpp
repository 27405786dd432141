#include "vfs/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/output.h"
#include "vfs/meta.h"
#include "vfs/path.h"
#include "vfs/safejoin.h"
#include "vfs/tree_snapshot.h"

namespace qv::vfs {
namespace {

using testing::FaultFS;
using testing::Op;
using testing::SnapshotTree;

// One step of a run, as the extraction engine takes it: a folder entry, or a
// file entry written in place or over an existing file.
struct Step {
  enum Kind { kDir, kFile } kind;
  std::string path;
  std::string data;
  bool overwrite = false;
  Meta meta;
};

Step DirStep(std::string p) { return {Step::kDir, std::move(p)}; }
Step FileStep(std::string p, std::string data, bool overwrite = false, Meta meta = {}) {
  return {Step::kFile, std::move(p), std::move(data), overwrite, meta};
}

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Clean(dir_.Join("out"));
    Put("keep.txt", "old keep");
    Put("ro.txt", "old read-only");
    ASSERT_FALSE(Default().SetAttributes(At("ro.txt"), kAttrReadOnly));
    Put("existing/inner.txt", "inner");
    std::filesystem::create_directories(dir_.path() / "out" / "empty-existing");
  }

  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
  }

  std::string At(const std::string& rel) const { return JoinPath(root_, rel); }

  void Put(const std::string& rel, const std::string& text) {
    ASSERT_FALSE(MkdirAll(Default(), Dir(At(rel))));
    auto f = OpenFile(At(rel), OpenMode::kCreateTrunc);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(io::AsBytes(text)).err);
    ASSERT_FALSE((*f)->Close());
  }

  testing::TreeSnapshot Snapshot() const { return SnapshotTree(dir_.path() / "out"); }

  // The run stops at its first failure, as the engine's abort policy does.
  Error Run(FaultFS& fs, Dirs& dirs, Tracker& tracker, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      const CreateOptions opts{.Overwrite = s.overwrite, .Dirs = &dirs, .Tracker = &tracker, .FS = &fs};
      if (s.kind == Step::kDir) {
        if (Error err = Mkdir(At(s.path), opts)) return err;
        continue;
      }
      auto w = CreateExtract(At(s.path), opts);
      if (!w.ok()) return w.error();
      Error err = (*w)->Write(io::AsBytes(s.data)).err;
      if (!err) err = (*w)->SetMeta(s.meta);
      if (!err) err = (*w)->Commit();
      if (err) {
        (void)(*w)->Abort();
        return err;
      }
    }
    return {};
  }

  testutil::TempDir dir_;
  std::string root_;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::function<void(FaultFS&)> during;   // faults while the run goes
  std::function<void(FaultFS&)> cleanup;  // faults while it is taken back
};

TEST_F(RollbackTest, FailedRunLeavesTheTreeAsItWas) {
  const Meta ro_hidden{.ReadOnly = true, .Hidden = true};
  const Scenario scenarios[] = {
      {"failure after files written in place",
       {DirStep("sub"), FileStep("new1.txt", "1"), FileStep("sub/new2.txt", "2"),
        FileStep("existing/new3.txt", "3"), FileStep("new4.txt", "4")},
       [](FaultFS& fs) { fs.FailNth(Op::kWrite, 1, "new4.txt"); },
       {}},
      {"failure after replacements",
       {FileStep("keep.txt", "new keep", true), FileStep("ro.txt", "new ro", true, ro_hidden),
        FileStep("existing/inner.txt", "new inner", true), FileStep("x.txt", "x")},
       [](FaultFS& fs) { fs.FailNth(Op::kOpen, 1, "x.txt"); },
       {}},
      {"failure after folder creation",
       {DirStep("newdir"), DirStep("existing"), DirStep("empty-existing"), DirStep("newdir/inner"),
        FileStep("newdir/inner/f.txt", "f"), FileStep("empty-existing/g.txt", "g"), DirStep("zzz")},
       [](FaultFS& fs) { fs.FailNth(Op::kMkdir, 1, "zzz"); },
       {}},
      {"commit's move fails after the old file was moved aside",
       {FileStep("new.txt", "n"), FileStep("keep.txt", "new keep", true)},
       [](FaultFS& fs) { fs.FailNth(Op::kRename, 2, "keep.txt"); },
       {}},
      {"one target written twice",
       {FileStep("twice.txt", "v1"), FileStep("twice.txt", "v2", true), FileStep("keep.txt", "k2", true),
        FileStep("keep.txt", "k3", true), FileStep("after.txt", "a")},
       [](FaultFS& fs) { fs.FailNth(Op::kWrite, 1, "after.txt"); },
       {}},
      {"former content put back over a read-only new file",
       {FileStep("keep.txt", "new keep", true, ro_hidden), FileStep("late.txt", "l")},
       [](FaultFS& fs) { fs.FailNth(Op::kWrite, 1, "late.txt"); },
       // Windows refuses to move over the read-only file; Wine does not, so
       // the refusal is injected.
       [](FaultFS& fs) { fs.FailNth(Op::kRename, 1, "keep.txt"); }},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const testing::TreeSnapshot before = Snapshot();
    FaultFS fs;
    Dirs dirs(root_, fs);
    Tracker tracker(fs);
    sc.during(fs);
    Error err = Run(fs, dirs, tracker, sc.steps);
    ASSERT_TRUE(Is(err, testing::ErrInjected)) << err.Message();
    fs.ClearFaults();
    if (sc.cleanup) sc.cleanup(fs);
    const std::vector<Error> errs = tracker.Cleanup();
    EXPECT_TRUE(errs.empty()) << (errs.empty() ? "" : errs[0].Message());
    const testing::TreeSnapshot after = Snapshot();
    EXPECT_EQ(after.hash, before.hash) << "before:\n" << before.listing << "after:\n" << after.listing;
    EXPECT_EQ(after.listing.find(".quorvelin-tmp"), std::string::npos) << after.listing;
    EXPECT_TRUE(tracker.Cleanup().empty());  // a second Cleanup has nothing to do
  }
}

TEST_F(RollbackTest, SuccessfulRunKeepsTheNewFilesAndNoTemporaries) {
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  ASSERT_FALSE(Run(fs, dirs, tracker,
                   {DirStep("d"), FileStep("d/a.txt", "a"), FileStep("keep.txt", "new keep", true),
                    FileStep("ro.txt", "new ro", true), FileStep("twice.txt", "v1"),
                    FileStep("twice.txt", "v2", true)}));
  EXPECT_TRUE(tracker.Release().empty());
  EXPECT_TRUE(tracker.Files().empty());
  EXPECT_TRUE(tracker.Cleanup().empty());  // released: nothing left to take back

  const std::string listing = Snapshot().listing;
  EXPECT_EQ(listing,
            "D \"d\"\n"
            "D \"empty-existing\"\n"
            "D \"existing\"\n"
            "F \"d/a.txt\" rw \"a\"\n"
            "F \"existing/inner.txt\" rw \"inner\"\n"
            "F \"keep.txt\" rw \"new keep\"\n"
            "F \"ro.txt\" rw \"new ro\"\n"
            "F \"twice.txt\" rw \"v2\"\n");
}

TEST_F(RollbackTest, DroppedTrackerReleasesTheKeptContents) {
  {
    Tracker tracker;
    Dirs dirs(root_);
    FaultFS fs;
    ASSERT_FALSE(Run(fs, dirs, tracker, {FileStep("keep.txt", "new keep", true)}));
  }
  const std::string listing = Snapshot().listing;
  EXPECT_EQ(listing.find(".quorvelin-tmp"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\"new keep\""), std::string::npos) << listing;
}

TEST_F(RollbackTest, FoldersMadeOnlyAsParentsStay) {
  const testing::TreeSnapshot before = Snapshot();
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  fs.FailNth(Op::kWrite, 1, "b.txt");
  ASSERT_TRUE(Is(Run(fs, dirs, tracker, {FileStep("p/q/a.txt", "a"), FileStep("b.txt", "b")}), testing::ErrInjected));
  fs.ClearFaults();
  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_TRUE(Lstat(At("p/q")).ok());
  EXPECT_FALSE(Lstat(At("p/q/a.txt")).ok());
  ASSERT_FALSE(Default().RemoveDir(At("p/q")));
  ASSERT_FALSE(Default().RemoveDir(At("p")));
  EXPECT_EQ(Snapshot().hash, before.hash);  // nothing else changed
}

TEST_F(RollbackTest, CleanupDeletesFoldersLongestFirstAndKeepsNonEmptyOnes) {
  Tracker tracker;
  for (const char* rel : {"a", "a/b", "c"}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_.path() / "out" / rel));
    tracker.AddDir(At(rel));
  }
  Put("c/unrecorded.txt", "stays");
  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_FALSE(Lstat(At("a")).ok());
  EXPECT_TRUE(Lstat(At("c/unrecorded.txt")).ok());
}

// Dirs::RemoveEmpty takes back an empty folder at or below the root and
// nothing else.
TEST_F(RollbackTest, RemoveEmptyTakesOnlyEmptyFoldersAtOrBelowTheRoot) {
  std::filesystem::create_directories(dir_.path() / "out" / "new" / "deeper");
  Put("full/f.txt", "stays");
  Dirs dirs(root_);
  struct Case {
    std::string dir;
    bool removed;
    bool there_after;
    Error is;  // what refused it, when it is a value to name
  } cases[] = {
      {At("new/deeper"), true, false, {}},
      {At("new"), true, false, {}},
      {At("full"), false, true, {}},                                    // holds a file
      {At("missing"), false, false, ErrNotExist},                       // nothing to remove
      {JoinPath(dir_.Join(""), "beside"), false, true, ErrPathEscape},  // not below the root
  };
  std::filesystem::create_directory(dir_.path() / "beside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Error err = dirs.RemoveEmpty(c.dir);
    EXPECT_EQ(!err, c.removed) << err.Message();
    EXPECT_EQ(Lstat(c.dir).ok(), c.there_after);
    if (c.is) {
      EXPECT_TRUE(Is(err, c.is)) << err.Message();
    }
  }

  // The root itself, once empty.
  testutil::TempDir other;
  const std::string root = Clean(other.Join("root"));
  Dirs fresh(root);
  ASSERT_FALSE(fresh.Ensure(JoinPath(root, "x")));
  EXPECT_TRUE(fresh.RemoveEmpty(root));  // x is still in it
  ASSERT_FALSE(fresh.RemoveEmpty(JoinPath(root, "x")));
  ASSERT_FALSE(fresh.RemoveEmpty(root));
  EXPECT_FALSE(Lstat(root).ok());
  // Made again after that: the removal was forgotten.
  EXPECT_FALSE(fresh.Ensure(JoinPath(root, "x")));
  EXPECT_TRUE(Lstat(JoinPath(root, "x")).ok());
}

#ifndef _WIN32
// Folders the run made, swapped for links to a tree outside while the run
// went on: removing them goes through none of the links, so the empty
// folders outside, there before the run, all stay.
TEST_F(RollbackTest, RemovalNeverGoesThroughALinkPlantedSinceTheFolderWasMade) {
  testutil::TempDir outside_dir;
  const std::filesystem::path outside = outside_dir.path();
  std::filesystem::create_directories(outside / "b" / "c");
  std::filesystem::create_directories(outside / "c");
  struct Case {
    const char* why;
    std::string link;    // the folder replaced by a link to `outside`
    std::string remove;  // the folder then removed
  } cases[] = {
      {"the parent is a link", "p", "p/b"},
      {"a folder further up is a link", "p", "p/b/c"},
      {"the folder itself is a link", "p/b", "p/b"},
      {"a link in the middle", "p/b", "p/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const testing::TreeSnapshot before = SnapshotTree(outside);
    Dirs dirs(root_);
    ASSERT_FALSE(dirs.Ensure(At("p/b/c")));
    std::filesystem::remove_all(At(c.link));
    std::filesystem::create_directory_symlink(outside, At(c.link));
    EXPECT_TRUE(dirs.RemoveEmpty(At(c.remove)));
    EXPECT_EQ(SnapshotTree(outside).listing, before.listing);
    EXPECT_TRUE(std::filesystem::is_symlink(At(c.link)));
    std::filesystem::remove_all(At("p"));
  }
  // The root itself replaced by a link: nothing below it is reached.
  testutil::TempDir other;
  const std::string root = Clean(other.Join("root"));
  Dirs dirs(root);
  ASSERT_FALSE(dirs.Ensure(JoinPath(root, "b")));
  std::filesystem::remove_all(root);
  std::filesystem::create_directory_symlink(outside, root);
  EXPECT_TRUE(dirs.RemoveEmpty(JoinPath(root, "b")));
  EXPECT_TRUE(std::filesystem::is_directory(outside / "b"));
}

// The Tracker's own folders (folder entries) are taken back through the
// Dirs that made them, with the same care.
TEST_F(RollbackTest, CleanupOfFolderEntriesDoesNotFollowAPlantedLink) {
  testutil::TempDir outside_dir;
  const std::filesystem::path outside = outside_dir.path();
  std::filesystem::create_directories(outside / "b");
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  fs.FailNth(Op::kOpen, 1, "doomed");
  fs.OnFault([&](Op, const std::string&) {
    std::filesystem::remove_all(At("p"));
    std::filesystem::create_directory_symlink(outside, At("p"));
  });
  const Error err = Run(fs, dirs, tracker, {DirStep("p/b"), FileStep("p/b/doomed.txt", "x")});
  ASSERT_TRUE(Is(err, testing::ErrInjected)) << err.Message();
  EXPECT_EQ(tracker.Folders(), std::vector<std::string>{At("p/b")});
  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_TRUE(std::filesystem::is_directory(outside / "b"));
  EXPECT_TRUE(std::filesystem::is_symlink(At("p")));
}

// A file the run wrote, its folder swapped for a link to elsewhere before
// the clean-up: the file of the same name there, never the run's, stays,
// and the clean-up says why it left that path alone.
TEST_F(RollbackTest, CleanupOfFilesDoesNotFollowAPlantedLink) {
  testutil::TempDir outside_dir;
  const std::filesystem::path outside = outside_dir.path();
  std::ofstream(outside / "f.txt") << "not the run's";
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  fs.FailNth(Op::kOpen, 1, "doomed");
  fs.OnFault([&](Op, const std::string&) {
    std::filesystem::remove_all(At("p"));
    std::filesystem::create_directory_symlink(outside, At("p"));
  });
  const Error err = Run(fs, dirs, tracker, {FileStep("p/f.txt", "the run's"), FileStep("doomed.txt", "x")});
  ASSERT_TRUE(Is(err, testing::ErrInjected)) << err.Message();
  const std::vector<Error> errs = tracker.Cleanup();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_TRUE(Is(errs[0], ErrPathEscape)) << errs[0].Message();
  EXPECT_TRUE(std::filesystem::exists(outside / "f.txt"));
}
#endif

TEST_F(RollbackTest, CleanupReportsFailedDeletionsAndGoesOn) {
  FaultFS fs;
  Tracker tracker(fs);
  for (const char* rel : {"one.txt", "two.txt", "three.txt"}) {
    Put(rel, rel);
    tracker.AddFile(At(rel));
  }
  tracker.AddFile(At("never-written.txt"));  // not-exist is no failure
  Dirs dirs(root_, fs);
  tracker.AddFile(At("gone/f.txt"), &dirs);  // nor is a folder gone with its file
  fs.FailNth(Op::kRemove, 1, "two.txt");
  const std::vector<Error> errs = tracker.Cleanup();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_TRUE(Is(errs[0], testing::ErrInjected));
  EXPECT_FALSE(Lstat(At("one.txt")).ok());
  EXPECT_TRUE(Lstat(At("two.txt")).ok());
  EXPECT_FALSE(Lstat(At("three.txt")).ok());
}

TEST_F(RollbackTest, ReadOnlyCreatedFilesAreDeletedToo) {
  const testing::TreeSnapshot before = Snapshot();
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  fs.FailNth(Op::kOpen, 1, "last.txt");
  ASSERT_TRUE(Is(Run(fs, dirs, tracker, {FileStep("ro-new.txt", "x", false, Meta{.ReadOnly = true}),
                                         FileStep("last.txt", "y")}),
                 testing::ErrInjected));
  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_EQ(Snapshot().hash, before.hash);
}

TEST_F(RollbackTest, ConcurrentWorkersShareOneTrackerAndDirs) {
  const testing::TreeSnapshot before = Snapshot();
  FaultFS fs;
  Dirs dirs(root_, fs);
  Tracker tracker(fs);
  ASSERT_FALSE(Mkdir(At("shared"), {.Dirs = &dirs, .Tracker = &tracker, .FS = &fs}));
  std::vector<std::jthread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      // New files and replacements of one shared target, interleaved: a
      // worker must never create the target in place while another one has
      // moved the former file aside.
      std::vector<Step> steps;
      for (int i = 0; i < 20; ++i) {
        steps.push_back(FileStep("shared/w" + std::to_string(t) + "-" + std::to_string(i), "data"));
        steps.push_back(FileStep("keep.txt", "worker " + std::to_string(t), true));
      }
      Error err = Run(fs, dirs, tracker, steps);
      EXPECT_FALSE(err) << err.Message();
    });
  }
  workers.clear();
  EXPECT_EQ(tracker.Files().size(), 8u * 40u);
  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_EQ(Snapshot().hash, before.hash) << Snapshot().listing;
}

std::string ReadAllOf(const std::string& path) {
  auto f = OpenFile(path, OpenMode::kRead);
  if (!f.ok()) return f.error().Message();
  auto data = io::ReadAll(**f);
  (void)(*f)->Close();
  return data.ok() ? *data : data.error().Message();
}

// An extraction-sized path of 300 characters, replacing an existing file:
// its folders, the temporary sibling (27 bytes longer), the mark's stream
// and the kept former content all go past MAX_PATH on Windows.
TEST_F(RollbackTest, LongPathWrittenCommittedMarkedAndRolledBack) {
  const Base base(root_, {});
  std::string entry = "long";
  while (root_.size() + 1 + entry.size() < 290) entry += "/folder-of-a-long-tree";
  entry += "/setup.exe";
  auto joined = base.Join(entry);
  ASSERT_TRUE(joined.ok()) << joined.error().Message();
  const std::string target = joined->Path;
  ASSERT_GE(shortPath(target).size(), 300u);

  Dirs dirs(root_);
  {
    auto old = CreateExtract(target, {.Dirs = &dirs});
    ASSERT_TRUE(old.ok()) << old.error().Message();
    ASSERT_FALSE((*old)->Write(io::AsBytes(std::string("old"))).err);
    ASSERT_FALSE((*old)->Commit());
  }
#ifndef _WIN32
  const testing::TreeSnapshot before = Snapshot();
#endif

  Tracker tracker;
  auto w = CreateExtract(target, {.Overwrite = true, .Dirs = &dirs, .Tracker = &tracker});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  ASSERT_FALSE((*w)->Write(io::AsBytes(std::string("new"))).err);
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadAllOf(target), "new");
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  ASSERT_FALSE(WriteZoneID(target, zone));
  ASSERT_FALSE(SetMetaPath(target, Meta{.ModTime = Time::FromUnix(981173106), .ReadOnly = true}));
#ifdef _WIN32
  auto mark = ReadZoneID(target);
  ASSERT_TRUE(mark.ok()) << mark.error().Message();
  EXPECT_EQ(*mark, zone);  // read back, not taken as "no mark"
#endif

  EXPECT_TRUE(tracker.Cleanup().empty());
  EXPECT_EQ(ReadAllOf(target), "old");
#ifndef _WIN32
  EXPECT_EQ(Snapshot().listing, before.listing);
#else
  // std::filesystem cannot walk a tree this deep on Windows, so the test
  // takes it down itself, through the seam. (Wine keeps the mark's stream
  // as a file of its own, which goes too.)
  (void)Default().Remove(target + ":Zone.Identifier");
  ASSERT_FALSE(Default().Remove(target));
  for (std::string dir = Dir(target); shortPath(dir).size() > root_.size(); dir = Dir(dir)) {
    ASSERT_FALSE(Default().RemoveDir(dir)) << dir;
  }
#endif
}

}  // namespace
}  // namespace qv::vfs
