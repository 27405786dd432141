// The archive test against the in-memory fake reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/fake_reader.h"
#include "app/numbered.h"
#include "app/verify.h"

namespace qv::app {
namespace {

using testing::FakeArchive;
using testing::FakeMember;

// Wraps the caller's FakeArchive in a shared_ptr whose deleter does nothing, so the reader can
// hold it while the test keeps ownership. The archive must outlive the call, and its counters
// (opens, streams, zeros) stay readable afterwards. solid picks FakeSolidReader, the one-pass
// road; otherwise FakeReader is used.
std::pair<VerifyResult, Error> RunVerify(FakeArchive& a, VerifyOptions o, bool solid = false,
                                         const Context& ctx = Context::Background()) {
  auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
  if (solid) {
    testing::FakeSolidReader r(shared);
    return Verify(ctx, r, std::move(o));
  }
  testing::FakeReader r(shared);
  return Verify(ctx, r, std::move(o));
}

// Zero-valued options stop at the first failing member. Only b's failure is recorded, with op
// "test", and the returned error still matches ErrCorrupt. The result also carries the reader's
// format name.
TEST(VerifyTest, ZeroOptionsStopAtTheFirstFailure) {
  FakeArchive a;
  a.File("a", "aaaa");
  a.File("b", "bb").end_err = archive::ErrCorrupt;
  a.File("c", "c");
  auto [res, err] = RunVerify(a, VerifyOptions{});
  EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
  EXPECT_EQ(res.Failed, 1);
  ASSERT_EQ(res.Errors.size(), 1u);
  EXPECT_EQ(res.Errors[0].Path, "b");
  EXPECT_EQ(res.Errors[0].Op, "test");
  EXPECT_EQ(res.Format.Name, "fake");
}

// Skip and Retry must give the same counts here. 150 of 160 members fail at their end, 4 workers
// run, and the run itself returns no error.
TEST(VerifyTest, SkipRecordsAndGoesOn) {
  for (auto policy : {archive::ErrorAction::kSkip, archive::ErrorAction::kRetry}) {
    FakeArchive a;
    a.Dir("d/");
    for (int i = 0; i < 160; ++i) {
      auto& m = a.File(Numbered("d/f", i), std::string(10, 'x'));
      if (i < 150) m.end_err = archive::ErrCorrupt;
    }
    std::mutex mu;
    std::vector<std::string> seen;
    VerifyOptions o;
    o.OnError = policy;
    o.Threads = 4;
    o.OnEntry = [&](const EntryEvent& ev) {
      // OnEntry may be called from several of the 4 workers at once, so appends go under the
      // mutex.
      std::lock_guard lock(mu);
      seen.push_back(ev.Path);
    };
    auto [res, err] = RunVerify(a, o);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Items, 160);
    EXPECT_EQ(res.Failed, 150);
    EXPECT_EQ(res.OK, 10);
    EXPECT_EQ(res.Skipped, 0);
    // The error list is capped: 100 failures are recorded and the other 50 are only counted (100 +
    // 50 = 150).
    EXPECT_EQ(res.Errors.size(), 100u);
    EXPECT_EQ(res.MoreErrors, 50);
    // Even with 4 workers, recorded errors follow the plan order, so f0 comes first and f99 is the
    // hundredth.
    EXPECT_EQ(res.Errors[0].Path, "d/f0");  // in the order recorded: plan order
    EXPECT_EQ(res.Errors[99].Path, "d/f99");
    // Failed members still count their bytes: 160 members × 10 bytes = 1600.
    EXPECT_EQ(res.Bytes, 1600);
    EXPECT_EQ(res.Workers, 4);
    EXPECT_TRUE(res.Partial());
    ASSERT_EQ(seen.size(), 160u);
    EXPECT_EQ(seen.front(), "d/f0");
    EXPECT_EQ(seen.back(), "d/f159");
  }
}

// A quick test opens no member (opens stays 0) and uses no worker. a's end_err is never reached,
// so both members count as OK.
TEST(VerifyTest, QuickReadsNothing) {
  FakeArchive a;
  a.File("a", "aaaa").end_err = archive::ErrCorrupt;
  a.File("b", "bb");
  VerifyOptions o;
  o.Quick = true;
  auto [res, err] = RunVerify(a, o);
  EXPECT_FALSE(err);
  EXPECT_EQ(res.OK, 2);
  EXPECT_EQ(res.Items, 2);
  EXPECT_EQ(res.Workers, 0);
  EXPECT_EQ(a.opens.load(), 0);
}

// Each case gives the worker count expected from the file count, the thread option,
// concurrent-open support and the reader kind. For example, one file with 8 threads yields 1
// worker.
TEST(VerifyTest, WorkerCounts) {
  struct Case {
    const char* name;
    int files;
    bool concurrent, solid;
    int threads;
    int want;
  };
  for (const Case& c : {
           Case{"only folders", 0, true, false, 0, 1},
           Case{"one file", 1, true, false, 8, 1},
           Case{"threads as given", 10, true, false, 3, 3},
           Case{"no concurrent open", 2, false, false, 4, 1},
           Case{"one-pass reader", 5, false, true, 4, 1},
       }) {
    SCOPED_TRACE(c.name);
    FakeArchive a;
    a.info.ConcurrentOpen = c.concurrent;
    a.Dir("d/");
    for (int i = 0; i < c.files; ++i) a.File(Numbered("d/", i), "data");
    VerifyOptions o;
    o.Threads = c.threads;
    auto [res, err] = RunVerify(a, o, c.solid);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Items, c.files);
    EXPECT_EQ(res.OK, c.files);
    // With no files, the worker count is not checked.
    if (c.files > 0) {
      EXPECT_EQ(res.Workers, c.want);
    }
    // The one-pass reader must open the archive's stream exactly once.
    if (c.solid) {
      EXPECT_EQ(a.streams.load(), 1);
    }
  }
}

// A password error on opening a member counts as that member's failure under Skip, not as an error
// of the whole run.
TEST(VerifyTest, PasswordErrorsAreEntryFailures) {
  FakeArchive a;
  a.File("secret", "x").open_err = archive::ErrPasswordRequired;
  a.File("plain", "y");
  VerifyOptions o;
  o.OnError = archive::ErrorAction::kSkip;
  auto [res, err] = RunVerify(a, o);
  EXPECT_FALSE(err);
  EXPECT_EQ(res.Failed, 1);
  EXPECT_EQ(res.OK, 1);
  EXPECT_TRUE(Is(res.Errors[0].Err, archive::ErrPasswordRequired));
}

// 20 members of 1000 bytes, read 10 at a time, make 2000 reads. Cancelling at read 50 stops the
// run early, so it returns ErrContextCanceled with fewer than 20 members OK.
TEST(VerifyTest, CancellationComesBack) {
  FakeArchive a;
  a.chunk = 10;
  for (int i = 0; i < 20; ++i) a.Filled(Numbered("f", i), 1000, 'q');
  CancelScope scope(Context::Background());
  std::atomic<int> reads{0};
  a.on_read = [&](const std::string&, int64_t) {
    // The counter is atomic because 3 workers call on_read, and the == 50 test fires exactly once.
    if (++reads == 50) scope.Cancel();
  };
  VerifyOptions o;
  o.OnError = archive::ErrorAction::kSkip;
  o.Threads = 3;
  auto [res, err] = RunVerify(a, o, false, scope.Ctx());
  EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
  EXPECT_LT(res.OK, 20);
}

// Damage in the archive is one more failed item unless a member it cut reports it itself. With Ref
// -1: a, b and the damage make 3 items, 2 OK and 1 failed. When b is cut and fails, the damage
// folds into b: 2 items, 1 OK, 1 failed. When only a is selected, a and the damage make 2 items.
TEST(VerifyTest, ArchiveDamageIsOneMoreFailure) {
  const Error damage = Errorf("%w: 2048 바이트 위치의 tar 헤더를 읽을 수 없다", archive::ErrCorrupt);
  struct Case {
    const char* name;
    int64_t cut;       // the damage's Ref: the member whose data it cut, -1 for none
    bool cutFails;     // that member's own read fails
    bool solid, quick, abort, afterPass;
    std::vector<std::string> select;
    int items, ok, failed;
  };
  for (const Case& c : {
           Case{"a damaged header after the members", -1, false, false, false, false, false, {}, 3, 2, 1},
           Case{"the same on the one-pass road", -1, false, true, false, false, false, {}, 3, 2, 1},
           Case{"a member cut short tells of it itself", 1, true, false, false, false, false, {}, 2, 1, 1},
           Case{"the same on the one-pass road", 1, true, true, false, false, false, {}, 2, 1, 1},
           Case{"the cut member not tested", 1, true, false, false, false, false, {"a"}, 2, 1, 1},
           Case{"the cut member read whole (only its padding lost)", 1, false, false, false, false, false, {}, 3, 2, 1},
           Case{"a quick test reads nothing, the damage counts", 1, true, false, true, false, false, {}, 3, 2, 1},
           Case{"abort ends with the damage", -1, false, false, false, true, false, {}, 3, 2, 1},
           Case{"found at the end of a one-pass read", -1, false, true, false, false, true, {}, 3, 2, 1},
       }) {
    SCOPED_TRACE(c.name);
    FakeArchive a;
    a.info.ConcurrentOpen = !c.solid;
    a.File("a", "aaaa");
    auto& b = a.File("b", "bb");
    if (c.cutFails) b.end_err = Errorf("%w: 크기 불일치", archive::ErrCorrupt);
    (c.afterPass ? a.stream_damage.emplace() : a.damage) = {damage, c.cut};
    std::vector<EntryEvent> events;
    VerifyOptions o;
    o.OnError = c.abort ? archive::ErrorAction::kAbort : archive::ErrorAction::kSkip;
    o.Quick = c.quick;
    o.Select = c.select;
    o.OnEntry = [&](const EntryEvent& ev) { events.push_back(ev); };
    auto [res, err] = RunVerify(a, o, c.solid);
    EXPECT_EQ(res.Items, c.items);
    EXPECT_EQ(res.OK, c.ok);
    EXPECT_EQ(res.Failed, c.failed);
    // In every case exactly one error is recorded: b's own failure or the damage, never both.
    ASSERT_EQ(res.Errors.size(), 1u);
    EXPECT_EQ(res.Errors[0].Op, "test");
    // Under Abort, the run returns the damage error itself.
    if (c.abort) {
      EXPECT_TRUE(err == damage) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    // The damage comes after the members it follows.
    const bool own = c.cutFails && c.select.empty() && !c.quick;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Status, "error");
    EXPECT_TRUE(own ? events.back().Path == "b" : events.back().Err == damage) << events.back().Path;
  }

  // A sound archive reports nothing more.
  FakeArchive sound;
  sound.File("a", "aaaa");
  auto [res, err] = RunVerify(sound, VerifyOptions{});
  EXPECT_FALSE(err);
  EXPECT_EQ(res.Items, 1);
  EXPECT_EQ(res.Failed, 0);
}

// A note of the reader's (tars run together) is no damage: the result
// carries it, and it adds no item and fails nothing, on either road and in
// a quick test. Beside damage, the damage still counts.
TEST(VerifyTest, ArchiveNotesAreCarriedNotCounted) {
  const std::vector<std::string> notes = {
      "1024 바이트 위치의 끝 표시 뒤에 tar 가 이어져 10240 바이트 위치의 헤더부터 계속 읽었다"};
  const Error damage = Errorf("%w: 2048 바이트 위치의 tar 헤더를 읽을 수 없다", archive::ErrCorrupt);
  struct Case {
    const char* name;
    bool solid, quick, damaged;
    int items, ok, failed;
  };
  for (const Case& c : {
           Case{"worker road", false, false, false, 2, 2, 0},
           Case{"one-pass road", true, false, false, 2, 2, 0},
           Case{"quick test", false, true, false, 2, 2, 0},
           Case{"beside damage", true, false, true, 3, 2, 1},
       }) {
    SCOPED_TRACE(c.name);
    FakeArchive a;
    a.info.ConcurrentOpen = !c.solid;
    a.File("a", "aaaa");
    a.File("b", "bb");
    a.notes = notes;
    if (c.damaged) a.damage = {damage, -1};
    std::vector<EntryEvent> events;
    VerifyOptions o;
    o.OnError = archive::ErrorAction::kSkip;
    o.Quick = c.quick;
    o.OnEntry = [&](const EntryEvent& ev) { events.push_back(ev); };
    auto [res, err] = RunVerify(a, o, c.solid);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.ArchiveNotes, notes);
    EXPECT_EQ(res.Items, c.items);
    EXPECT_EQ(res.OK, c.ok);
    EXPECT_EQ(res.Failed, c.failed);
    // The number of events with an error must equal Failed, so a note never produces a failing
    // event.
    const auto failures = std::count_if(events.begin(), events.end(), [](const EntryEvent& ev) { return ev.Err; });
    EXPECT_EQ(failures, c.failed);
  }
}

// A member no check covers (a compressed tar cut before its stream's
// check) passes, its event carrying the reader's reason, and is counted
// apart; one that fails is told by its failure alone, on either road.
TEST(VerifyTest, MembersNoCheckCoversPassAndAreCounted) {
  // checked and unchecked pass (OK = 2), but only unchecked counts in Unchecked. cut fails, and
  // its event carries no Unchecked reason because its failure alone tells of it.
  const std::string why = "압축 스트림이 잘려 이 항목을 덮는 검사가 없다";
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one-pass road" : "worker road");
    FakeArchive a;
    a.info.ConcurrentOpen = !solid;
    a.File("checked", "aaaa");
    a.File("unchecked", "bb").unchecked = why;
    FakeMember& cut = a.File("cut", "c");
    cut.unchecked = why;
    cut.end_err = Errorf("%w: 잘렸다", archive::ErrCorrupt);
    std::map<std::string, EntryEvent> events;
    VerifyOptions o;
    o.OnError = archive::ErrorAction::kSkip;
    // The map keeps the last event for each path.
    o.OnEntry = [&](const EntryEvent& ev) { events[ev.Path] = ev; };
    auto [res, err] = RunVerify(a, o, solid);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.OK, 2);
    EXPECT_EQ(res.Unchecked, 1);
    EXPECT_EQ(res.Failed, 1);
    EXPECT_EQ(events["checked"].Unchecked, "");
    EXPECT_EQ(events["unchecked"].Status, kStatusOK);
    EXPECT_EQ(events["unchecked"].Unchecked, why);
    EXPECT_EQ(events["cut"].Status, kStatusError);
    EXPECT_EQ(events["cut"].Unchecked, "");
  }
}

// A sparse member's hole must be counted without being produced: zeros stays 0 on both roads.
TEST(VerifyTest, HolesArePassedOverNotRead) {
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one-pass road" : "worker road");
    FakeArchive a;
    a.info.ConcurrentOpen = !solid;
    auto& m = a.File("sparse", "tail");
    // int64_t{4} << 40 is 4,398,046,511,104, computed in 64 bits so the shift does not overflow
    // int. Size adds the 4-byte tail.
    m.hole = int64_t{4} << 40;  // 4 TiB that would take hours to produce
    m.entry.Size = m.hole + 4;
    a.File("dense", "abc");
    auto [res, err] = RunVerify(a, VerifyOptions{}, solid);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.OK, 2);
    // Bytes = hole + "tail" (4) + "abc" (3).
    EXPECT_EQ(res.Bytes, (int64_t{4} << 40) + 4 + 3) << "a hole counts as checked";
    EXPECT_EQ(a.zeros.load(), 0);
  }
}

}  // namespace
}  // namespace qv::app
