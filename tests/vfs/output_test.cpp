#include "vfs/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/safejoin.h"
#include "vfs/space.h"
#include "vfs/tree_snapshot.h"

namespace qv::vfs {
namespace {

using testing::FaultFS;
using testing::Op;

std::string ReadText(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  auto f = OpenFile(path, OpenMode::kCreateTrunc);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_FALSE((*f)->Write(io::AsBytes(text)).err);
  ASSERT_FALSE((*f)->Close());
}

bool Exists(const std::string& path) { return Lstat(path).ok(); }

bool IsReadOnly(const std::string& path) {
  auto attrs = Default().Attributes(path);
  return attrs.ok() && (*attrs & kAttrReadOnly) != 0;
}

// Names in the folder, so a test can see that no temporary file was left.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto list = ReadDir(dir);
  if (!list.ok()) return out;
  for (const DirEntry& e : *list) out.push_back(e.Name);
  return out;
}

void Write(AtomicWriter& w, const std::string& text) { ASSERT_FALSE(w.Write(io::AsBytes(text)).err); }

class OutputTest : public ::testing::Test {
 protected:
  // Read-only files would stay behind on Windows when the folder goes.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::string Path(const std::string& name) { return JoinPath(Clean(dir_.Join("")), name); }
  testutil::TempDir dir_;
};

TEST_F(OutputTest, CreateAtomicReplacesOnlyOnCommit) {
  const std::string dest = Path("a.zip");
  WriteText(dest, "old");

  auto refused = CreateAtomic(dest, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrExist));
  EXPECT_EQ(Names(dir_.Join("")), std::vector<std::string>{"a.zip"});  // nothing was created

  auto w = CreateAtomic(dest, {.Overwrite = true, .Sync = true});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  const std::string tmp = (*w)->Name();
  const std::string prefix = dest + ".quorvelin-tmp-";
  ASSERT_TRUE(tmp.starts_with(prefix)) << tmp;
  const std::string suffix = tmp.substr(prefix.size());
  EXPECT_EQ(suffix.size(), 12u);
  EXPECT_EQ(suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  Write(**w, "new");
  EXPECT_EQ(ReadText(dest), "old");  // readable and unchanged until the move
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), "new");
  EXPECT_EQ(Names(dir_.Join("")), std::vector<std::string>{"a.zip"});

  // Commit twice, Abort after Commit: nothing more happens.
  EXPECT_FALSE((*w)->Commit());
  EXPECT_FALSE((*w)->Abort());
  EXPECT_EQ(ReadText(dest), "new");
}

TEST_F(OutputTest, CreateAtomicMakesTheFolder) {
  const std::string dest = Path("x/y/new.zip");
  auto w = CreateAtomic(dest, {});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  Write(**w, "z");
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), "z");
}

TEST_F(OutputTest, CreateExtractWritesNewFilesInPlace) {
  const std::string dest = Path("sub/new.txt");
  auto w = CreateExtract(dest, {});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ((*w)->Name(), dest);
  Write(**w, "partial");
  EXPECT_FALSE((*w)->Abort());
  EXPECT_FALSE(Exists(dest));  // Abort deletes the new target itself

  auto again = CreateExtract(dest, {});
  ASSERT_TRUE(again.ok());
  Write(**again, "whole");
  ASSERT_FALSE((*again)->Commit());
  EXPECT_EQ(ReadText(dest), "whole");
}

TEST_F(OutputTest, CreateExtractOverExistingFile) {
  const std::string dest = Path("t.txt");
  WriteText(dest, "old");

  auto refused = CreateExtract(dest, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrExist));
  EXPECT_EQ(ReadText(dest), "old");

  Tracker tracker;
  auto w = CreateExtract(dest, {.Overwrite = true, .Tracker = &tracker});
  ASSERT_TRUE(w.ok());
  EXPECT_NE((*w)->Name(), dest);
  EXPECT_EQ(tracker.Files(), std::vector<std::string>{(*w)->Name()});
  Write(**w, "new");
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), "new");
  // The record now names the target, not the temporary file.
  EXPECT_EQ(tracker.Files(), std::vector<std::string>{dest});
  EXPECT_TRUE(tracker.Release().empty());
  EXPECT_EQ(Names(dir_.Join("")), std::vector<std::string>{"t.txt"});
}

TEST_F(OutputTest, TwoWritersOfOneNewPath) {
  const std::string dest = Path("same.txt");
  auto first = CreateExtract(dest, {});
  ASSERT_TRUE(first.ok());
  auto second = CreateExtract(dest, {});  // the in-place create is exclusive
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrExist));
}

TEST_F(OutputTest, ReplacesReadOnlyTarget) {
  const std::string dest = Path("ro.txt");
  WriteText(dest, "old");
  ASSERT_FALSE(Default().SetAttributes(dest, kAttrReadOnly));

  // Plain replacement: works on every platform.
  {
    auto w = CreateExtract(dest, {.Overwrite = true});
    ASSERT_TRUE(w.ok());
    Write(**w, "new");
    ASSERT_FALSE((*w)->Commit());
    EXPECT_EQ(ReadText(dest), "new");
  }

  // Windows refuses the first move over a read-only file (Wine does not, so
  // the refusal is injected): the flag is cleared and the move tried again.
  ASSERT_FALSE(Default().SetAttributes(dest, kAttrReadOnly));
  FaultFS fs;
  fs.FailNth(Op::kRename, 1, dest);
  auto w = CreateExtract(dest, {.Overwrite = true, .FS = &fs});
  ASSERT_TRUE(w.ok());
  Write(**w, "newer");
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), "newer");
  EXPECT_EQ(fs.Calls(Op::kRename), 2);
  EXPECT_EQ(fs.Calls(Op::kSetAttributes), 1);

  // When the second move fails as well, the target keeps its content and its
  // read-only flag, and the temporary file is gone.
  ASSERT_FALSE(Default().SetAttributes(dest, kAttrReadOnly));
  FaultFS failing;
  failing.FailAlways(Op::kRename, dest);
  auto w2 = CreateExtract(dest, {.Overwrite = true, .FS = &failing});
  ASSERT_TRUE(w2.ok());
  Write(**w2, "lost");
  Error err = (*w2)->Commit();
  EXPECT_TRUE(Is(err, testing::ErrInjected));
  EXPECT_EQ(ReadText(dest), "newer");
  EXPECT_TRUE(IsReadOnly(dest));
  EXPECT_EQ(Names(dir_.Join("")), std::vector<std::string>{"ro.txt"});
}

// Another program creates the target's name after the writer checked it and
// before the commit: without Overwrite, the commit must leave that file alone.
TEST_F(OutputTest, CommitWithoutOverwriteNeverReplacesANewcomer) {
  for (const bool tracked : {false, true}) {
    SCOPED_TRACE(tracked ? "with a tracker" : "without a tracker");
    const std::string dest = Path(tracked ? "tracked.txt" : "plain.txt");
    Tracker tracker;
    auto w = CreateAtomic(dest, {.Tracker = tracked ? &tracker : nullptr});
    ASSERT_TRUE(w.ok()) << w.error().Message();
    Write(**w, "ours");
    WriteText(dest, "theirs");  // the other program
    Error err = (*w)->Commit();
    EXPECT_TRUE(Is(err, ErrExist)) << err.Message();
    EXPECT_EQ(ReadText(dest), "theirs");
    EXPECT_FALSE(Exists((*w)->Name()));
    // A rollback of the run does not take the other program's file either.
    EXPECT_TRUE(tracker.Cleanup().empty());
    EXPECT_EQ(ReadText(dest), "theirs");
  }
  EXPECT_EQ(Names(dir_.Join("")), (std::vector<std::string>{"plain.txt", "tracked.txt"}));
}

// The two moves of the seam: the replacing one and the one that never
// replaces, on files and folders.
TEST_F(OutputTest, RenameNoReplaceRefusesEveryExistingTarget) {
  FileSystem& fs = Default();
  WriteText(Path("from"), "moving");
  WriteText(Path("file"), "kept");
  ASSERT_FALSE(fs.Mkdir(Path("folder")));
  for (const char* target : {"file", "folder"}) {
    Error err = fs.RenameNoReplace(Path("from"), Path(target));
    EXPECT_TRUE(Is(err, ErrExist)) << target << ": " << err.Message();
  }
  EXPECT_EQ(ReadText(Path("file")), "kept");
  ASSERT_FALSE(fs.RenameNoReplace(Path("from"), Path("new")));
  EXPECT_EQ(ReadText(Path("new")), "moving");
  EXPECT_FALSE(Exists(Path("from")));
  ASSERT_FALSE(ReplaceFile(fs, Path("new"), Path("file")));
  EXPECT_EQ(ReadText(Path("file")), "moving");
  EXPECT_EQ(Names(dir_.Join("")), (std::vector<std::string>{"file", "folder"}));
}

struct CommitFault {
  Op op;
  const char* why;
};

TEST_F(OutputTest, FailedCommitLeavesTargetAndNoTemporary) {
  const CommitFault faults[] = {
      {Op::kSync, "flush"},
      {Op::kClose, "close"},
      {Op::kRename, "move"},
  };
  for (const CommitFault& c : faults) {
    for (bool tracked : {false, true}) {
      const std::string dest = Path("keep.txt");
      WriteText(dest, "old");
      FaultFS fs;
      Tracker tracker(fs);
      fs.FailAlways(c.op, "keep.txt");
      auto w = CreateExtract(dest, {.Overwrite = true, .Sync = true, .Tracker = tracked ? &tracker : nullptr,
                                    .FS = &fs});
      ASSERT_TRUE(w.ok()) << c.why;
      Write(**w, "new");
      Error err = (*w)->Commit();
      EXPECT_TRUE(Is(err, testing::ErrInjected)) << c.why << ": " << err.Message();
      EXPECT_EQ(ReadText(dest), "old") << c.why;
      EXPECT_EQ(Names(dir_.Join("")), std::vector<std::string>{"keep.txt"}) << c.why << " tracked=" << tracked;
      EXPECT_FALSE((*w)->Abort()) << c.why;
      fs.ClearFaults();
      EXPECT_TRUE(tracker.Cleanup().empty());
      EXPECT_EQ(ReadText(dest), "old") << c.why;
    }
  }
}

TEST_F(OutputTest, FailedInPlaceCommitDeletesTheNewFile) {
  const std::string dest = Path("fresh.txt");
  FaultFS fs;
  fs.FailNth(Op::kClose, 1, "fresh.txt");
  auto w = CreateExtract(dest, {.FS = &fs});
  ASSERT_TRUE(w.ok());
  Write(**w, "data");
  EXPECT_TRUE(Is((*w)->Commit(), testing::ErrInjected));
  EXPECT_FALSE(Exists(dest));
  EXPECT_TRUE(Is((*w)->Commit(), ErrFileClosed));  // nothing left to commit
}

TEST_F(OutputTest, DestructorAbortsButNeverTouchesAnotherWritersFile) {
  const std::string dest = Path("d.txt");
  {
    auto w = CreateExtract(dest, {});
    ASSERT_TRUE(w.ok());
    Write(**w, "dropped");
  }
  EXPECT_FALSE(Exists(dest));

  // An aborted in-place writer, destroyed after another writer created the
  // same path anew, must leave that file alone.
  auto first = CreateExtract(dest, {});
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE((*first)->Abort());
  auto second = CreateExtract(dest, {});
  ASSERT_TRUE(second.ok());
  Write(**second, "kept");
  ASSERT_FALSE((*second)->Commit());
  first->reset();
  EXPECT_EQ(ReadText(dest), "kept");
}

TEST_F(OutputTest, TemporaryNameLengthLimit) {
  // The temporary name adds 27 bytes: ".quorvelin-tmp-" and 12 characters.
  // A file system without limits of its own keeps the whole name.
  FaultFS fs;
  fs.SetLimits({});
  const std::string folder = dir_.Join("");
  const std::string base = folder.back() == '/' || folder.back() == '\\' ? folder : folder + "/";
  const std::string dest = base + std::string(kMaxPathBytes - 27 - base.size(), 'x');
  auto w = CreateAtomic(dest, {.Overwrite = true, .FS = &fs});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), ErrTooLong));
  EXPECT_EQ(w.error().Message(), Sprintf("vfs: 경로가 너무 김: 임시 파일 경로 %d자", kMaxPathBytes));

  // One byte shorter passes the check (and then fails in the file system,
  // which does not take such a name, but not with ErrTooLong).
  auto shorter = CreateAtomic(dest.substr(0, dest.size() - 1), {.Overwrite = true, .FS = &fs});
  ASSERT_FALSE(shorter.ok());
  EXPECT_FALSE(Is(shorter.error(), ErrTooLong));
}

// head, then n times unit (built by appending: GCC 12 at -O3 warns falsely
// on "a" + a string).
std::string Repeat(std::string_view unit, size_t n, std::string_view head = "") {
  std::string out(head);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// How much of the target's name a temporary sibling keeps: all of it while
// the name and the suffix of 27 fit, else whole characters up to the limit,
// counted as the file system counts (bytes, or UTF-16 units on Windows).
TEST(TempNameTest, TheBaseIsCutToWholeCharactersThatFit) {
  const std::string ga = "가";    // 3 bytes, 1 unit
  const std::string smile = "😀";  // 4 bytes, 2 units
  const PathLimits bytes{.Name = 255};
  const PathLimits units{.Name = 255, .Utf16 = true};
  struct Case {
    const char* why;
    std::string name;
    PathLimits limits;
    size_t folder_len;
    size_t want;  // bytes of the name kept
  } cases[] = {
      {"short", "a.txt", bytes, 10, 5},
      {"228 bytes, the most that fits", std::string(228, 'x'), bytes, 10, 228},
      {"229 bytes", std::string(229, 'x'), bytes, 10, 228},
      {"255 bytes", std::string(255, 'x'), bytes, 10, 228},
      {"Korean, 228 bytes", Repeat(ga, 76), bytes, 10, 228},
      {"Korean, 255 bytes", Repeat(ga, 85), bytes, 10, 228},
      {"a cut at 228 would split a character", Repeat(ga, 76, "a"), bytes, 10, 226},
      {"Korean, 255 bytes but 85 units", Repeat(ga, 85), units, 10, 255},
      {"229 units", std::string(229, 'x'), units, 10, 228},
      {"pairs, 230 units", Repeat(smile, 115), units, 10, 456},
      {"a cut at 228 units would split a pair", Repeat(smile, 114, "a"), units, 10, 453},
      {"the path limit is the tighter one", std::string(20, 'x'), {.Path = 100, .Name = 255}, 60, 13},
      {"not even the suffix fits", "abc", {.Name = 20}, 10, 0},
      {"no limits", std::string(300, 'x'), {}, 10, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(tempBaseBytes(c.name, 27, c.folder_len, c.limits), c.want);
  }
}

TEST_F(OutputTest, TemporaryNamesFitTheFolderNameLimit) {
  FaultFS fs;
  fs.SetLimits({.Name = 255});
  const std::string name = Repeat("가", 85);
  const std::string dest = Path(name);
  auto tmp = uniqueTemp(fs, dest);
  ASSERT_TRUE(tmp.ok()) << tmp.error().Message();
  const std::string prefix = Path(Repeat("가", 76)) + ".quorvelin-tmp-";
  ASSERT_TRUE(tmp->starts_with(prefix)) << *tmp;
  EXPECT_EQ(tmp->size(), prefix.size() + 12);
  auto again = uniqueTemp(fs, dest);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *tmp);  // the random part stays
}

// A target whose name is as long as the folder takes, replaced in a run with
// a rollback record: the new file and the kept former one both need a
// sibling's name, and get one the file system takes.
TEST_F(OutputTest, OverwriteOfANameNearTheLimit) {
#ifdef _WIN32
  // 250 UTF-16 units. (Korean names reach the limit only in bytes, which
  // Windows does not count, though the host file system below Wine does.)
  const std::string dest = Path(std::string(246, 'x') + ".txt");
#else
  const std::string dest = Path(Repeat("가", 82) + ".txt");  // 250 bytes
#endif
  WriteText(dest, "old");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    Tracker tracker;
    auto w = CreateExtract(dest, {.Overwrite = true, .Tracker = &tracker});
    ASSERT_TRUE(w.ok()) << w.error().Message();
    Write(**w, "new");
    ASSERT_FALSE((*w)->Commit());
    EXPECT_EQ(ReadText(dest), "new");
    if (commit) {
      EXPECT_TRUE(tracker.Release().empty());
      EXPECT_EQ(ReadText(dest), "new");
      WriteText(dest, "old");
    } else {
      EXPECT_TRUE(tracker.Cleanup().empty());
      EXPECT_EQ(ReadText(dest), "old");
    }
    EXPECT_EQ(Names(dir_.Join("")).size(), 1u);  // no sibling left
  }
}

TEST_F(OutputTest, EmptyTargetAndRandomFailure) {
  EXPECT_EQ(CreateAtomic("", {}).error().Message(), "vfs: 빈 대상 경로");
  EXPECT_EQ(CreateExtract("", {}).error().Message(), "vfs: 빈 대상 경로");

  FaultFS fs;
  fs.FailNth(Op::kRandom, 1);
  auto w = CreateAtomic(Path("r.zip"), {.FS = &fs});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), testing::ErrInjected));
  EXPECT_TRUE(Names(dir_.Join("")).empty());
}

TEST_F(OutputTest, ReadFromCopiesEverything) {
  const std::string dest = Path("copy.bin");
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  io::BytesReader src(data);
  auto w = CreateExtract(dest, {});
  ASSERT_TRUE(w.ok());
  io::CopyResult r = (*w)->ReadFrom(src);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, static_cast<int64_t>(data.size()));
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), data);
}

// Holes: the bytes between writes and after the last one read as zeros and
// the file has its full size and the time set on it, in place and through a
// sibling alike; a file that refuses its sparse attribute takes no hole and
// stays where it was.
TEST_F(OutputTest, HolesBetweenAndAfterTheData) {
  struct Case {
    const char* why;
    std::vector<std::pair<int64_t, std::string>> steps;  // a hole of first bytes, or second written
    std::string want;
  } cases[] = {
      {"a hole at the end sets the size", {{0, "ab"}, {3, ""}}, std::string("ab") + std::string(3, '\0')},
      {"holes first, between and last", {{2, ""}, {0, "x"}, {4, ""}, {0, "yz"}, {1, ""}},
       std::string(2, '\0') + "x" + std::string(4, '\0') + "yz" + std::string(1, '\0')},
      {"data after the last hole", {{5, ""}, {0, "end"}}, std::string(5, '\0') + "end"},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (over ? ", over an older file" : ""));
      const std::string dest = Path(over ? "over.bin" : "new.bin");
      if (over) WriteText(dest, "an older and longer file than any of these");
      auto w = CreateExtract(dest, CreateOptions{.Overwrite = true});
      ASSERT_TRUE(w.ok()) << w.error().Message();
      for (const auto& [hole, text] : c.steps) {
        if (hole > 0) {
          ASSERT_FALSE((*w)->Hole(hole));
        }
        if (!text.empty()) Write(**w, text);
      }
      const Time when = Time::FromUnix(1234567890);
      ASSERT_FALSE((*w)->SetMeta(Meta{.ModTime = when}));
      ASSERT_FALSE((*w)->Commit());
      EXPECT_EQ(ReadText(dest), c.want);
      EXPECT_EQ(Stat(dest)->ModTime, when);
    }
  }

  FaultFS ffs;
  ffs.FailAlways(Op::kSparse);
  const std::string dest = Path("refused.bin");
  auto w = CreateExtract(dest, CreateOptions{.FS = &ffs});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  Write(**w, "a");
  EXPECT_TRUE((*w)->Hole(10));
  Write(**w, "b");
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(ReadText(dest), "ab");
}

#ifndef _WIN32
// A hole of a terabyte takes no room on a drive that keeps holes.
TEST_F(OutputTest, AHoleTakesNoRoom) {
  if (!KeepsHoles(Path(""))) GTEST_SKIP() << "the test folder's file system fills holes";
  const std::string dest = Path("sparse.bin");
  auto w = CreateExtract(dest, {});
  ASSERT_TRUE(w.ok());
  Write(**w, "head");
  ASSERT_FALSE((*w)->Hole(int64_t{1} << 40));
  ASSERT_FALSE((*w)->Commit());
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (int64_t{1} << 40) + 4);
  EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, int64_t{1} << 20);
}
#endif

TEST_F(OutputTest, MetadataInPlaceAndThroughASibling) {
  const Time when = Time::FromUnix(1234567890, 123456700);
  const Meta ro{.ModTime = when, .ReadOnly = true};

  // In place: the flag goes through the open handle before the file is closed.
  const std::string fresh = Path("fresh.txt");
  auto w = CreateExtract(fresh, {});
  ASSERT_TRUE(w.ok());
  Write(**w, "x");
  ASSERT_FALSE((*w)->SetMeta(ro));
  EXPECT_TRUE(IsReadOnly(fresh));
  ASSERT_FALSE((*w)->Commit());
  EXPECT_TRUE(IsReadOnly(fresh));
  EXPECT_EQ(Stat(fresh)->ModTime, when);

  // Through a sibling: times now, the flag only after the move.
  const std::string old = Path("old.txt");
  WriteText(old, "old");
  auto w2 = CreateExtract(old, {.Overwrite = true});
  ASSERT_TRUE(w2.ok());
  Write(**w2, "new");
  ASSERT_FALSE((*w2)->SetMeta(ro));
  EXPECT_FALSE(IsReadOnly((*w2)->Name()));
  EXPECT_EQ(Stat((*w2)->Name())->ModTime, when);
  ASSERT_FALSE((*w2)->Commit());
  EXPECT_TRUE(IsReadOnly(old));
  EXPECT_EQ(Stat(old)->ModTime, when);

  // A zero Meta changes nothing and makes no call.
  FaultFS fs;
  auto w3 = CreateExtract(Path("zero.txt"), {.FS = &fs});
  ASSERT_TRUE(w3.ok());
  EXPECT_FALSE((*w3)->SetMeta(Meta{}));
  EXPECT_EQ(fs.Calls(Op::kSetFileMeta), 0);

  // Through a sibling, a failing time update holds nothing back.
  WriteText(Path("f.txt"), "old");
  FaultFS failing;
  failing.FailAlways(Op::kSetFileMeta);
  auto w4 = CreateExtract(Path("f.txt"), {.Overwrite = true, .FS = &failing});
  ASSERT_TRUE(w4.ok());
  EXPECT_TRUE(Is((*w4)->SetMeta(ro), testing::ErrInjected));
  ASSERT_FALSE((*w4)->Commit());
  EXPECT_FALSE(IsReadOnly(Path("f.txt")));
  EXPECT_EQ(failing.Calls(Op::kSetAttributes), 0);
}

TEST_F(OutputTest, MkdirRecordsOnlyWhatItCreated) {
  Tracker tracker;
  Dirs dirs(Path(""));
  const std::string existing = Path("existing");
  ASSERT_TRUE(std::filesystem::create_directory(dir_.path() / "existing"));

  ASSERT_FALSE(Mkdir(existing, {.Tracker = &tracker}));
  ASSERT_FALSE(Mkdir(Path("new/deep"), {.Dirs = &dirs, .Tracker = &tracker}));
  ASSERT_FALSE(Mkdir(Path("new/deep"), {.Dirs = &dirs, .Tracker = &tracker}));  // twice: recorded once
  // "new" was made only as a parent: not recorded, it stays after a rollback.
  EXPECT_EQ(tracker.Folders(), std::vector<std::string>{Path("new/deep")});

  WriteText(Path("file"), "x");
  Error plain = Mkdir(Path("file"), {.Tracker = &tracker});
  EXPECT_TRUE(Is(plain, ErrNotDir)) << plain.Message();
  Error checked = Mkdir(Path("file"), {.Dirs = &dirs, .Tracker = &tracker});
  EXPECT_TRUE(Is(checked, ErrFolderTaken)) << checked.Message();
  EXPECT_EQ(tracker.Folders(), std::vector<std::string>{Path("new/deep")});
}

TEST_F(OutputTest, DirsRefusesLinksAndFiles) {
  Dirs dirs(Path(""));
  WriteText(Path("file"), "x");
  // A file in the way leads nowhere: it is named as what it is, not as an
  // escape, for the folder itself and for anything below it.
  for (const std::string& want : {Path("file"), Path("file/sub")}) {
    Error err = dirs.Ensure(want);
    EXPECT_TRUE(Is(err, ErrFolderTaken)) << err.Message();
    EXPECT_FALSE(Is(err, ErrPathEscape)) << err.Message();
    EXPECT_EQ(err.Message(), "vfs: 폴더 자리에 파일이 있음: " + Quote(Path("file")));
  }
  auto below = CreateExtract(Path("file/y"), {.Dirs = &dirs});
  EXPECT_TRUE(Is(below.error(), ErrFolderTaken)) << below.error().Message();
#ifndef _WIN32
  std::filesystem::create_directory(dir_.path() / "real");
  std::filesystem::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
  Error err = dirs.Ensure(Path("link"));
  EXPECT_TRUE(Is(err, ErrPathEscape));
  EXPECT_EQ(err.Message(), "vfs: 대상 폴더를 벗어나는 경로: " + Quote(Path("link")) + " 가 심볼릭 링크다");
  // A file below a link is refused through its folder.
  auto w = CreateExtract(Path("link/x.txt"), {.Dirs = &dirs});
  EXPECT_TRUE(Is(w.error(), ErrPathEscape));
  EXPECT_FALSE(Exists(Path("real/x.txt")));
#endif
  EXPECT_FALSE(dirs.Ensure(""));
}

#ifndef _WIN32
// A link in a middle folder of the output tree: dest/a points elsewhere, and
// an entry a/b/c.txt must not be written through it.
TEST_F(OutputTest, DirsRefusesALinkInAMiddleFolder) {
  testutil::TempDir outside;
  std::filesystem::create_directory(outside.path() / "target");
  const testing::TreeSnapshot before = testing::SnapshotTree(outside.path());
  std::filesystem::create_directory_symlink(outside.path() / "target", dir_.path() / "a");
  std::filesystem::create_directories(dir_.path() / "ok" / "deeper");

  struct Case {
    std::string folder;
    bool refused;
  } cases[] = {
      {"a/b", true},           // the link is the parent of the folder
      {"a/b/c/d", true},       // and further up
      {"a", true},             // the link itself
      {"ok/deeper/x", false},  // real folders on the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Dirs dirs(Path(""));
    Error err = dirs.Ensure(Path(c.folder));
    EXPECT_EQ(Is(err, ErrPathEscape), c.refused) << err.Message();
    if (c.refused) {
      EXPECT_EQ(err.Message(), "vfs: 대상 폴더를 벗어나는 경로: " + Quote(Path("a")) + " 가 심볼릭 링크다");
    }
  }

  Dirs dirs(Path(""));
  auto w = CreateExtract(Path("a/b/c.txt"), {.Dirs = &dirs});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), ErrPathEscape)) << w.error().Message();
  Error folder = Mkdir(Path("a/b/c"), {.Dirs = &dirs});
  EXPECT_TRUE(Is(folder, ErrPathEscape)) << folder.Message();
  EXPECT_EQ(testing::SnapshotTree(outside.path()).listing, before.listing);
  // A folder outside the root is refused as well.
  EXPECT_TRUE(Is(dirs.Ensure(outside.Join("target")), ErrPathEscape));
}
#endif

#ifdef _WIN32
// The same with a junction, made the way a user would make one.
TEST_F(OutputTest, DirsRefusesAJunctionInAMiddleFolder) {
  testutil::TempDir outside;
  std::filesystem::create_directory(outside.path() / "target");
  const std::string link = Path("a");
  const std::string command = "cmd /c mklink /J \"" + link + "\" \"" + outside.Join("target") + "\" >NUL 2>NUL";
  (void)std::system(command.c_str());
  auto st = Lstat(link);
  if (!st.ok() || !st->IsSymlink()) {
    GTEST_SKIP() << "no junction could be made here (Wine's mklink cannot make one)";
  }
  const testing::TreeSnapshot before = testing::SnapshotTree(outside.path());
  Dirs dirs(Path(""));
  auto w = CreateExtract(Path("a/b/c.txt"), {.Dirs = &dirs});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), ErrPathEscape)) << w.error().Message();
  EXPECT_EQ(testing::SnapshotTree(outside.path()).listing, before.listing);
  // Nor is anything taken back through it: an empty folder behind it stays,
  // and so does the junction itself.
  std::filesystem::create_directory(outside.path() / "target" / "b");
  EXPECT_TRUE(dirs.RemoveEmpty(Path("a/b")));
  EXPECT_TRUE(std::filesystem::is_directory(outside.path() / "target" / "b"));
  EXPECT_TRUE(dirs.RemoveEmpty(link));
  EXPECT_TRUE(Lstat(link).ok());
  (void)Default().Remove(link);
}
#endif

TEST_F(OutputTest, DirsLooksAtEachFolderOnce) {
  FaultFS fs;
  Dirs dirs(Path(""), fs);
  ASSERT_FALSE(dirs.Ensure(Path("a/b")));
  const int lstats = fs.Calls(Op::kLstat);
  const int stats = fs.Calls(Op::kStat);
  for (int i = 0; i < 100; ++i) {
    auto w = CreateExtract(Path("a/b/f" + std::to_string(i)), {.Dirs = &dirs, .FS = &fs});
    ASSERT_TRUE(w.ok());
    ASSERT_FALSE((*w)->Commit());
  }
  EXPECT_EQ(fs.Calls(Op::kLstat), lstats);
  EXPECT_EQ(fs.Calls(Op::kStat), stats);
}

#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Every temporary sibling is its owner's alone from its first byte, whatever
// the file ends as: a replacement takes the target's bits (the owner and
// group too, where the process may give them) only at the commit, a new
// file the usual bits of a file created with its Mode.
TEST_F(OutputTest, TemporaryIsPrivateUntilTheCommitGivesItsAccess) {
  const bool root = ::geteuid() == 0;
  const mode_t mask = CurrentUmask();
  struct Case {
    const char* why;
    std::string name;
    mode_t target;  // 0: no target yet
    bool keep;
    uint32_t perm;
    mode_t want;  // when the target's own bits are not kept
  };
  const Case cases[] = {
      {"an update of a private archive", "private.zip", 0640, true, 0, 0},
      {"an update keeps set-id bits with the owner", "setgid.zip", 02660, true, 0, 0},
      {"a new archive: 0666 without the umask", "new.zip", 0, false, 0, static_cast<mode_t>(0666 & ~mask)},
      {"a replacement told to overwrite, not to keep", "over.zip", 0600, false, 0, static_cast<mode_t>(0666 & ~mask)},
      {"a new file with its own bits", "mode.zip", 0, false, 0644, static_cast<mode_t>(0644 & ~mask)},
      {"keeping, with no target to keep", "fresh.zip", 0, true, 0, static_cast<mode_t>(0666 & ~mask)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string target = Path(c.name);
    if (c.target != 0) {
      WriteText(target, "old");
      if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(target.c_str(), c.target), 0);
    }
    const bool kept = c.keep && c.target != 0;
    const mode_t want = kept ? ModeOf(target) : c.want;
    CreateOptions o;
    o.Overwrite = true;
    o.KeepAccess = c.keep;
    o.Mode = c.perm;
    auto w = CreateAtomic(target, o);
    ASSERT_TRUE(w.ok()) << w.error().Message();
    EXPECT_EQ(ModeOf((*w)->Name()), 0600u);
    Write(**w, "new");
    EXPECT_EQ(ModeOf((*w)->Name()), 0600u);
    ASSERT_FALSE((*w)->Commit());
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ModeOf(target), want);
    if (root && kept) {
      struct stat st;
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_FALSE((*w)->AccessLost().Any());
  }
}

#ifdef __linux__
// A Linux access ACL as the kernel stores it: the header, then one entry per
// tag. Entries in the order the kernel wants them.
std::string Acl(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(2, 4);  // version
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return out;
}

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

// The ACL that lets user 65534 read while the owning group may not: its
// group bits show the mask, so copying only the mode would let the group
// read.
const std::string kPrivateAcl =
    Acl({{kUserObj, 6, kNoId}, {kUser, 4, 65534}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// Sets an attribute, or says why the test cannot run here.
bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The replacement carries the ACL and the other extended attributes of the
// file it replaces, set at the commit: never while it is written.
TEST_F(OutputTest, KeepAccessCarriesTheAclAndExtendedAttributes) {
  const std::string target = Path("acl.zip");
  WriteText(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  if (!SetAttribute(target, "system.posix_acl_access", kPrivateAcl) ||
      !SetAttribute(target, "user.origin", "kept")) {
    GTEST_SKIP() << "the scratch folder's file system takes no ACL or user attributes: " << std::strerror(errno);
  }
  ASSERT_EQ(ModeOf(target), 0640u);  // the mask in the group bits
  CreateOptions o;
  o.Overwrite = true;
  o.KeepAccess = true;
  auto w = CreateAtomic(target, o);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_FALSE(Attribute((*w)->Name(), "user.origin"));
  EXPECT_EQ(ModeOf((*w)->Name()), 0600u);
  Write(**w, "new");
  ASSERT_FALSE((*w)->Commit());
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), kPrivateAcl);
  EXPECT_EQ(Attribute(target, "user.origin"), "kept");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_FALSE((*w)->AccessLost().Any());
}

// A folder's default ACL reaches files made there. The replacement of a
// file without an ACL must not keep the one it inherited, and while it is
// written the inherited entries are masked off.
TEST_F(OutputTest, AFoldersDefaultAclDoesNotReachAReplacement) {
  const std::string folder = Path("shared");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string dflt =
      Acl({{kUserObj, 7, kNoId}, {kUser, 6, 65534}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  if (!SetAttribute(folder, "system.posix_acl_default", dflt)) {
    GTEST_SKIP() << "the scratch folder's file system takes no ACL: " << std::strerror(errno);
  }
  const std::string target = JoinPath(folder, "a.zip");
  WriteText(target, "old");
  ASSERT_EQ(::removexattr(target.c_str(), "system.posix_acl_access"), 0);  // the one it inherited
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_FALSE(Attribute(target, "system.posix_acl_access"));
  CreateOptions o;
  o.Overwrite = true;
  o.KeepAccess = true;
  auto w = CreateAtomic(target, o);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(ModeOf((*w)->Name()), 0600u);  // the inherited entries' mask is empty
  ASSERT_FALSE((*w)->Commit());
  EXPECT_FALSE(Attribute(target, "system.posix_acl_access"));
  EXPECT_EQ(ModeOf(target), 0640u);
}
#endif  // __linux__
#endif  // _WIN32

TEST_F(OutputTest, KeepAccessThatFailsLeavesNoTemporary) {
  const std::string target = Path("a.zip");
  WriteText(target, "old");
  testing::FaultFS faults;
  faults.FailAlways(Op::kCopyAccess, "a.zip");
  CreateOptions o;
  o.Overwrite = true;
  o.KeepAccess = true;
  o.FS = &faults;
  auto w = CreateAtomic(target, o);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  Write(**w, "new");
  Error err = (*w)->Commit();
  EXPECT_TRUE(Is(err, testing::ErrInjected)) << err.Message();
  EXPECT_EQ(Names(Clean(dir_.Join(""))), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(ReadText(target), "old");
}

// A guarded commit moves over the target only while it is the file it was
// when its identity was taken; otherwise the other program's file stays and
// the sibling goes. The lock given with the guard is released either way.
TEST_F(OutputTest, GuardedCommitLeavesATargetThatChanged) {
  struct Case {
    const char* why;
    std::function<void(const std::string&)> change;  // null: left alone
    bool commits;
  };
  const Case cases[] = {
      {"unchanged", nullptr, true},
      {"replaced by another file",
       [](const std::string& t) {
         WriteText(t + ".other", "theirs");
         ASSERT_FALSE(Default().Rename(t + ".other", t));
       },
       false},
      {"grown in place",
       [](const std::string& t) {
         auto f = OpenFile(t, OpenMode::kReadWrite);
         ASSERT_TRUE(f.ok());
         ASSERT_FALSE((*f)->WriteAt(io::AsBytes(std::string("theirs")), 3).err);
         ASSERT_FALSE((*f)->Close());
       },
       false},
      {"removed", [](const std::string& t) { ASSERT_FALSE(Default().Remove(t)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string target = Path("a.zip");
    WriteText(target, "old");
    auto id = Default().Identity(target);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    CreateOptions o;
    o.Overwrite = true;
    o.KeepAccess = true;
    auto w = CreateAtomic(target, o);
    ASSERT_TRUE(w.ok()) << w.error().Message();
    Write(**w, "new");
    if (c.change) c.change(target);
    const std::string theirs = Exists(target) ? ReadText(target) : "";
    // Locked after the change: Windows lets no one replace a file held open.
    FileLockPtr lock;
    if (Exists(target)) {
      auto taken = Default().TryLock(target);
      ASSERT_TRUE(taken.ok()) << taken.error().Message();
      lock = std::move(*taken);
    }
    (*w)->GuardTarget(*id, std::move(lock));
    Error err = (*w)->Commit();
    if (c.commits) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadText(target), "new");
    } else {
      EXPECT_TRUE(Is(err, ErrTargetChanged)) << err.Message();
      EXPECT_EQ(Exists(target), !theirs.empty());
      if (!theirs.empty()) {
        EXPECT_EQ(ReadText(target), theirs);
      }
    }
    const std::vector<std::string> names = Names(Clean(dir_.Join("")));
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& n) { return n.find(kTempMarker) != std::string::npos; }));
    // The lock went with the commit.
    if (Exists(target)) {
      auto again = Default().TryLock(target);
      EXPECT_TRUE(again.ok()) << again.error().Message();
      ASSERT_FALSE(Default().Remove(target));
    }
  }
}

}  // namespace
}  // namespace qv::vfs
