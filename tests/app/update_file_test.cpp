// What an update does to the archive file itself, at the file-system seam:
// an archive the user may not write or replace is refused, another update's
// lock is waited for, and another program's for a bounded time, a file that
// changed under the update is left to whoever changed it and told as
// changed, and the Mark of the Web stays with the archive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/create_fixture.h"
#include "app/archive_file.h"
#include "app/extract_internal.h"
#include "app/update.h"
#include "app/update_internal.h"
#include "archive/progress.h"
#include "vfs/fault_fs.h"
#include "vfs/output.h"

namespace qv::app::testing {
namespace {

using vfs::testing::FaultFS;
using vfs::testing::Op;
using Members = std::map<std::string, std::string>;

class UpdateFileTest : public CreateFixture {
 protected:
  UpdateFileTest() {
    WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}, {"run.exe", "MZ"}});
    File("new.txt", "new");
  }
  UpdateOptions Add() {
    UpdateOptions o = DefaultUpdateOptions();
    o.Inputs = {P("new.txt")};
    o.Test = false;
    o.OnEntry = log.Fn();
    return o;
  }
  std::pair<UpdateResult, Error> Upd(UpdateOptions o, const Context& ctx = Context::Background()) {
    return detail::updateWith(ctx, P("a.qvt"), std::move(o), Env(&faults));
  }
  // Another program's archive put in the place of a.qvt, as a committed
  // rewrite puts it: a new file renamed over the old one. Windows lets no
  // one replace a file this update holds open, so there the other program
  // writes it in place.
  void ReplaceArchive(const Members& members) {
#ifdef _WIN32
    WriteFakeArchive(P("a.qvt"), members);
#else
    WriteFakeArchive(P("other.qvt"), members);
    ASSERT_FALSE(vfs::Default().Rename(P("other.qvt"), P("a.qvt")));
#endif
  }

  FaultFS faults;
  const Members before_ = {{"a.txt", "a"}, {"run.exe", "MZ"}};
  const Members added_ = {{"a.txt", "a"}, {"new.txt", "new"}, {"run.exe", "MZ"}};
};

// An archive the user may not write, or may not replace where it lies, is
// refused before it is even opened: nothing read, locked or written, for an
// addition, a deletion and a dry run alike.
TEST_F(UpdateFileTest, AnArchiveTheUserMayNotWriteIsRefusedFirst) {
  UpdateOptions add = Add();
  UpdateOptions del = Add();
  del.Inputs.clear();
  del.Remove = {"a.txt"};
  UpdateOptions dry = Add();
  dry.DryRun = true;
  const std::pair<const char*, UpdateOptions> runs[] = {{"add", add}, {"delete", del}, {"dry run", dry}};
  const struct {
    const char* why;
    std::function<void(FaultFS&)> deny;
    const char* said;
  } causes[] = {
      {"the file", [](FaultFS& f) { f.DenyWrite("a.qvt"); }, "쓰기 권한이 없어"},
      {"its folder", [](FaultFS& f) { f.BlockReplace("a.qvt", vfs::ReplaceBlock::kFolderUnwritable); }, "쓸 수 없는 폴더"},
      {"a sticky folder", [](FaultFS& f) { f.BlockReplace("a.qvt", vfs::ReplaceBlock::kStickyFolder); }, "스티키 비트"},
  };
  for (const auto& cause : causes) {
    for (const auto& [why, o] : runs) {
      SCOPED_TRACE(std::string(cause.why) + ", " + why);
      FaultFS denying;
      cause.deny(denying);
      auto [res, err] = detail::updateWith(Context::Background(), P("a.qvt"), o, Env(&denying));
      ASSERT_TRUE(Is(err, ErrArchiveReadOnly)) << err.Message();
      EXPECT_NE(err.Message().find(P("a.qvt")), std::string::npos) << err.Message();
      EXPECT_NE(err.Message().find(cause.said), std::string::npos) << err.Message();
      EXPECT_TRUE(res.Path.empty());
      EXPECT_EQ(denying.Calls(Op::kOpen), 0);
      EXPECT_EQ(denying.Calls(Op::kLock), 0);
      EXPECT_EQ(state->writers_made, 0);
      EXPECT_TRUE(TempFiles().empty());
      EXPECT_EQ(ReadFakeArchive(P("a.qvt")), before_);
    }
  }
}

// Another update holds the archive's lock: this one says it waits, writes
// nothing meanwhile, and goes on once the lock is free, or ends cancelled
// with the archive as it was.
TEST_F(UpdateFileTest, AnotherUpdatesLockIsWaitedFor) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while waiting" : "the other update ends");
    WriteFakeArchive(P("a.qvt"), before_);
    auto other = vfs::Default().TryLock(P("a.qvt"));
    ASSERT_TRUE(other.ok()) << other.error().Message();
    vfs::FileLockPtr held = std::move(*other);
    CancelScope scope(Context::Background());
    const int writers_before = state->writers_made;
    int busy = 0;
    faults.OnTryLock([&](const std::string&, bool taken) {
      if (taken) return;
      ++busy;
      EXPECT_TRUE(TempFiles().empty());
      EXPECT_EQ(state->writers_made, writers_before);
      if (cancel) {
        scope.Cancel();
      } else {
        held.reset();
      }
    });
    UpdateOptions o = Add();
    auto progress = std::make_shared<archive::ProgressChan>(64);
    o.Progress = progress;
    auto [res, err] = Upd(o, scope.Ctx());
    progress->Close();
    EXPECT_EQ(busy, 1);
    std::optional<archive::Progress> first = progress->Recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Phase, archive::Phase::kWaiting);
    if (cancel) {
      EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
      EXPECT_TRUE(res.Canceled);
      EXPECT_EQ(ReadFakeArchive(P("a.qvt")), before_);
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadFakeArchive(P("a.qvt")), added_);
    }
    EXPECT_TRUE(TempFiles().empty());
    faults.OnTryLock(nullptr);
    held.reset();
  }
}

// A lock that another program keeps, a mere reader's too, is waited for
// only as long as the run allows: the update, and a creation over the
// archive, then give up naming the archive, having read and written
// nothing. Without a bound the wait lasts until it is cancelled.
TEST_F(UpdateFileTest, AForeignLockIsWaitedForOnlyAsLongAsAllowed) {
  auto other = vfs::Default().TryLock(P("a.qvt"));
  ASSERT_TRUE(other.ok()) << other.error().Message();
  const auto update = [&](std::chrono::milliseconds wait, const Context& ctx) {
    UpdateOptions o = Add();
    o.LockWait = wait;
    return Upd(o, ctx).second;
  };
  const auto create = [&](std::chrono::milliseconds wait, const Context& ctx) {
    CreateOptions o = DefaultCreateOptions();
    o.Inputs = {P("new.txt")};
    o.Overwrite = true;
    o.Test = false;
    o.LockWait = wait;
    return detail::createWith(ctx, P("a.qvt"), o, Env(&faults)).second;
  };
  const std::pair<const char*, std::function<Error(std::chrono::milliseconds, const Context&)>> runs[] = {
      {"update", update}, {"create over it", create}};
  for (const auto& [why, run] : runs) {
    SCOPED_TRACE(why);
    const int writers_before = state->writers_made;
    Error err = run(std::chrono::milliseconds::zero(), Context::Background());
    ASSERT_TRUE(Is(err, vfs::ErrLocked)) << err.Message();
    EXPECT_NE(err.Message().find(P("a.qvt")), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find("그만두었다"), std::string::npos) << err.Message();

    // No bound: the third busy try cancels the run, as a user would.
    CancelScope scope(Context::Background());
    int busy = 0;
    faults.OnTryLock([&](const std::string&, bool taken) {
      if (!taken && ++busy == 3) scope.Cancel();
    });
    err = run(kWaitWithoutEnd, scope.Ctx());
    faults.OnTryLock(nullptr);
    EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
    EXPECT_EQ(busy, 3);
    EXPECT_EQ(state->writers_made, writers_before);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), before_);
  }
}

// The other update committed just after this one opened the archive it
// then locked: the lock is on the file that was replaced, so this update
// locks the new file and adds to what the other one wrote.
TEST_F(UpdateFileTest, AnUpdateCommittedMeanwhileIsBuiltUponNotLost) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets no update replace a file another one holds open";
#endif
  int tries = 0;
  faults.OnTryLock([&](const std::string&, bool taken) {
    if (taken && ++tries == 1) ReplaceArchive({{"a.txt", "a"}, {"theirs.txt", "t"}});
  });
  auto [res, err] = Upd(Add());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"a.txt", "a"}, {"new.txt", "new"}, {"theirs.txt", "t"}}));
}

// A program that ignores the lock changes the archive while the update
// writes: nothing is committed, the temporary file goes, and the other
// program's archive stays.
TEST_F(UpdateFileTest, AnArchiveChangedWhileWrittenIsLeftAsTheOtherMadeIt) {
  const Members theirs = {{"a.txt", "a"}, {"theirs.txt", "t"}};
  bool changed = false;
  UpdateOptions o = Add();
  o.OnEntry = [&](const EntryEvent&) {
    if (changed) return;
    changed = true;
    ReplaceArchive(theirs);
  };
  auto [res, err] = Upd(o);
  ASSERT_TRUE(changed);
  ASSERT_TRUE(Is(err, vfs::ErrTargetChanged)) << err.Message();
  EXPECT_NE(err.Message().find("그쪽이 바꾼 아카이브를 그대로 두었다"), std::string::npos) << err.Message();
  EXPECT_EQ(res.ArchiveSize, 0);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), theirs);
}

// Another program writes the archive while the update reads it (its
// listing, or a kept member's data once the new file is begun), and the
// read fails as damage would: the update tells the change, not the damage,
// and leaves the archive as the other made it. The same failure without a
// change stays damage.
TEST_F(UpdateFileTest, AnArchiveChangedWhileReadIsToldAsChangedNotDamaged) {
  const std::string archive = P("a.qvt");
  const auto append = [archive] {
    std::ofstream(Native(archive), std::ios::binary | std::ios::app) << "appended by another program";
  };
  const struct {
    const char* why;
    // Makes the read fail, calling `change` at that moment.
    std::function<void(FaultFS&, std::function<void()> change)> fail;
  } reads[] = {
      {"the listing",
       [&](FaultFS& f, std::function<void()> change) {
         WriteFakeArchive(archive, before_);
         f.FailNth(Op::kRead, 1, archive, Errorf("%w: 목록이 잘렸다", archive::ErrCorrupt));
         f.OnFault([change](Op, const std::string&) { change(); });
       }},
      {"a kept member's data",
       [&](FaultFS& f, std::function<void()> change) {
         // a.txt is stored so that reading it fails at its end.
         WriteFakeArchive(archive, before_);
         std::string bytes = Bytes(archive);
         const size_t at = bytes.find("F 1 5 a.txt\n");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'X';
         std::ofstream(Native(archive), std::ios::binary | std::ios::trunc) << bytes;
         f.BeforeEach(Op::kOpen, std::string(vfs::kTempMarker), [change](const std::string&) { change(); });
       }},
  };
  for (const auto& read : reads) {
    for (const bool changed : {true, false}) {
      SCOPED_TRACE(std::string(read.why) + (changed ? ", changed" : ", not changed"));
      FaultFS changing;
      std::string theirs;
      read.fail(changing, [&] {
        if (!changed || !theirs.empty()) return;
        append();
        theirs = Bytes(archive);
      });
      const std::string before = Bytes(archive);
      auto [res, err] = detail::updateWith(Context::Background(), archive, Add(), Env(&changing));
      ASSERT_TRUE(err);
      if (changed) {
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(Is(err, vfs::ErrTargetChanged)) << err.Message();
        EXPECT_FALSE(Is(err, archive::ErrCorrupt)) << err.Message();
        EXPECT_NE(err.Message().find(archive), std::string::npos) << err.Message();
        EXPECT_EQ(Bytes(archive), theirs);
      } else {
        EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
        EXPECT_EQ(Bytes(archive), before);
      }
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

// Where the commit's move drops the archive's Mark of the Web (a plain
// move, as the fake's streams behave), the update writes it again, so what
// is extracted from the updated archive is marked as before. A mark that
// cannot be written costs the update nothing but a note.
TEST_F(UpdateFileTest, TheMarkOfTheWebStaysWithTheArchive) {
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the mark cannot be written" : "the mark is written again");
    WriteFakeArchive(P("a.qvt"), before_);
    FaultFS streams;
    streams.ModelZones();
    ASSERT_FALSE(streams.WriteZone(P("a.qvt"), zone));
    if (fails) streams.FailAlways(Op::kWriteZone, "a.qvt");
    auto [res, err] = detail::updateWith(Context::Background(), P("a.qvt"), Add(), Env(&streams));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), added_);
    if (fails) {
      EXPECT_EQ(res.FileNote, "옛 아카이브 파일의 인터넷에서 받은 파일 표시을(를) 새 파일에 옮기지 못했다");
      continue;
    }
    EXPECT_EQ(res.FileNote, "");
    EXPECT_EQ(streams.ReadZone(P("a.qvt")).value(), zone);
    ExtractOptions x = DefaultExtractOptions();
    x.Dest = P("out");
    x.Layout = Layout::kHere;
    auto [xres, xerr] = detail::extractPathWith(Context::Background(), P("a.qvt"), x, Env(&streams));
    ASSERT_FALSE(xerr) << xerr.Message();
    EXPECT_EQ(streams.ReadZone(vfs::JoinPath(P("out"), "run.exe")).value(), zone);
  }
}

TEST(AccessNote, NamesWhatWasLostOnce) {
  const struct {
    vfs::AccessLoss lost;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{.Owner = true}, "옛 아카이브 파일의 소유자을(를) 새 파일에 옮기지 못했다"},
      {{.Owner = true, .Narrowed = true},
       "옛 아카이브 파일의 소유자을(를) 새 파일에 옮기지 못했다 (그 대신 누구도 전보다 더 읽거나 쓰지 못하도록 권한 "
       "일부를 없앴다)"},
      {{.Owner = true, .Group = true, .Narrowed = true},
       "옛 아카이브 파일의 소유자, 그룹을(를) 새 파일에 옮기지 못했다 (그 대신 그룹 권한을 없애고, 누구도 전보다 더 "
       "읽거나 쓰지 못하도록 권한 일부를 없앴다)"},
      {{.Acl = true, .Attrs = true},
       "옛 아카이브 파일의 ACL, 확장 속성을(를) 새 파일에 옮기지 못했다 (그 대신 그룹 권한을 없앴다)"},
      {{.Group = true, .Zone = true},
       "옛 아카이브 파일의 그룹, 인터넷에서 받은 파일 표시을(를) 새 파일에 옮기지 못했다 (그 대신 그룹 권한을 "
       "없앴다)"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::accessNote(c.lost), c.want);
}

}  // namespace
}  // namespace qv::app::testing
