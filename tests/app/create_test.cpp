// Creation over the fake formats: format choice, the atomic output, failure
// and cancellation, the dry run and the read-back test.
#include "app/create.h"

#include <gtest/gtest.h>

#include "app/create_fixture.h"
#include "archive/errors.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

// Each case gives a --format name (empty to go by the output path) and an output path, and expects
// a format name or the exact refusal. From the table, case is folded ("QVT" gives "qvt", "ZZZ" is
// reported as "zzz"), a leading dot on a name is dropped, and "a.BIG.qvt" picks "qvt.big" over
// "qvt".
TEST(ResolveWriteFormat, NamesExtensionsAndRefusals) {
  archive::Registry reg;
  RegisterFakeFormats(reg, std::make_shared<FakeFormatState>());
  struct Case {
    const char* why;
    const char* name;
    const char* out;
    // A leading "!" marks an expected failure. The rest is compared with Message() in full, so any
    // change to the error wording has to change these strings too.
    const char* want;  // the format, or "!" and the whole message
  };
  // A trailing dot or a dot only in a folder name counts as no extension at all. A read-only
  // format reached by extension is named in lower case ("qro"), but one reached by name is echoed
  // as given (".QRO").
  const Case cases[] = {
      {"by extension", "", "/w/a.qvt", "qvt"},
      {"longest extension wins", "", "/w/a.BIG.qvt", "qvt.big"},
      {"name", "qvt.big", "/w/a.qvt", "qvt.big"},
      {"upper-case name found as extension", "QVT", "/w/a", "qvt"},
      {"leading dot", ".big.qvt", "/w/a", "qvt.big"},
      {"no extension", "", "/w/a",
       "!archive: 알 수 없는 포맷: 출력 파일에 확장자가 없어 포맷을 정할 수 없다 (--format 으로 지정)"},
      {"name ends in a dot", "", "/w/a.",
       "!archive: 알 수 없는 포맷: 출력 파일에 확장자가 없어 포맷을 정할 수 없다 (--format 으로 지정)"},
      {"dot only in a folder name", "", "/w.d/a",
       "!archive: 알 수 없는 포맷: 출력 파일에 확장자가 없어 포맷을 정할 수 없다 (--format 으로 지정)"},
      {"unknown extension", "", "/w/a.Tar.ZZZ",
       "!archive: 알 수 없는 포맷: 확장자 \"zzz\" 에 해당하는 포맷이 없다 (쓸 수 있는 포맷: qvt, qvt.big)"},
      {"read-only format by extension", "", "/w/a.qro",
       "!archive: 지원하지 않는 동작: qro 읽기 전용 포맷이다 (쓸 수 있는 포맷: qvt, qvt.big)"},
      {"read-only format by name as given", ".QRO", "/w/a",
       "!archive: 지원하지 않는 동작: .QRO 읽기 전용 포맷이다 (쓸 수 있는 포맷: qvt, qvt.big)"},
      {"unknown name", "Nope", "/w/a.qvt",
       "!archive: 알 수 없는 포맷: \"Nope\" (쓸 수 있는 포맷: qvt, qvt.big)"},
  };
  // SCOPED_TRACE tags every failure with the case's why, since all cases report from the same
  // lines inside this loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = detail::resolveWriteFormat(c.name, c.out, reg);
    const std::string want = c.want;
    if (want.starts_with("!")) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), want.substr(1));
      // Either sentinel is accepted because the table mixes unknown-format and read-only refusals.
      // The exact message check above already pins down which one applies.
      EXPECT_TRUE(Is(got.error(), archive::ErrUnknownFormat) || Is(got.error(), archive::ErrNotSupported));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, want);
    }
  }
}

// The format has a reader but no writer and no note of its own, so the refusal falls back to a
// stock sentence. The list of writable formats is empty because this registry holds nothing
// writable.
TEST(ResolveWriteFormat, FormatWithoutNoteGetsTheStockNote) {
  archive::Registry reg;
  archive::Format f;
  f.Name = "ro";
  f.Extensions = {"ro"};
  // The reader only has to exist for the format to count as readable. It is never opened here, so
  // it just returns a corruption error.
  f.OpenReader = [](const Context&, archive::InputPtr, archive::ReadOptions) -> qv::Result<archive::ReaderPtr> {
    return archive::ErrCorrupt;
  };
  // AddFormat returns an error value, so ASSERT_FALSE checks that the registration succeeded.
  ASSERT_FALSE(reg.AddFormat(f));
  auto got = detail::resolveWriteFormat("", "a.ro", reg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "archive: 지원하지 않는 동작: ro 만들기는 아직 구현되지 않았다 (쓸 수 있는 포맷: )");
}

using CreateTest = CreateFixture;

// The format name is also invalid and the output path is empty, yet the error is ErrNoInput. This
// shows the input list is checked before anything else, and the result then carries no path.
TEST_F(CreateTest, NoInputsIsRefusedBeforeAnythingElse) {
  CreateOptions o = Opts({});
  o.Format = "no such format";
  auto [res, err] = Run("", o);
  EXPECT_EQ(err, ErrNoInput);
  EXPECT_TRUE(res.Path.empty());
}

// A full run with the read-back test on. It has 5 items: 3 folders (in, in/empty, in/sub) and 2
// files. Bytes is 11, which is 5 for "alpha" plus 6 for "bravo!". Archive folder entries end in
// "/", while event paths do not, and both start at the input's own name "in".
TEST_F(CreateTest, WritesCommitsAndTestsTheArchive) {
  File("in/a.txt", "alpha");
  File("in/sub/b.txt", "bravo!");
  Dir("in/empty");
  CreateOptions o = Opts({P("in")});
  o.Test = true;
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFakeArchive(P("out.qvt")),
            (std::map<std::string, std::string>{
                {"in/", ""}, {"in/a.txt", "alpha"}, {"in/empty/", ""}, {"in/sub/", ""}, {"in/sub/b.txt", "bravo!"}}));
  EXPECT_EQ(res.Path, P("out.qvt"));
  EXPECT_EQ(res.Format, "qvt");
  EXPECT_EQ(res.Items, 5);
  EXPECT_EQ(res.Files, 2);
  EXPECT_EQ(res.Dirs, 3);
  EXPECT_EQ(res.Bytes, 11);
  EXPECT_EQ(res.ArchiveSize, static_cast<int64_t>(fs::file_size(P("out.qvt"))));
  EXPECT_TRUE(res.Tested);
  EXPECT_FALSE(res.Canceled);
  EXPECT_FALSE(res.Partial());
  // Events come in name order, each folder before its contents; an empty folder still gets its own
  // event.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ok in", "ok in/a.txt", "ok in/empty", "ok in/sub",
                                                   "ok in/sub/b.txt"}));
  EXPECT_EQ(log.Find("in/sub/b.txt")->Size, 6);
  // No temporary file is left beside the committed output in the scratch root.
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CreateTest, ProgressEndsWithFinalTotalsAndTheVerifyingPhase) {
  File("in/a.txt", "alpha");
  // Updates are read only after the run has returned. Closing the channel then lets Recv come back
  // empty once the buffered updates are drained, which ends the loop.
  auto ch = std::make_shared<archive::ProgressChan>(1024);
  CreateOptions o = Opts({P("in")});
  o.Test = true;
  o.Progress = ch;
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  ch->Close();
  std::vector<archive::Progress> got;
  while (auto p = ch->Recv()) got.push_back(*p);
  ASSERT_FALSE(got.empty());
  // The first update comes from the scan, before the totals are known.
  EXPECT_EQ(got.front().Phase, archive::Phase::kScanning);
  EXPECT_FALSE(got.front().TotalsFinal);
  bool final_totals = false, verifying = false, finalizing = false;
  for (const archive::Progress& p : got) {
    // Final totals for this input are 2 items (the folder "in" and a.txt) and 5 bytes of "alpha".
    // Only their presence is checked, not their position among the updates.
    if (p.TotalsFinal && p.ItemsTotal == 2 && p.BytesTotal == 5) final_totals = true;
    if (p.Phase == archive::Phase::kFinalizing) finalizing = true;
    if (p.Phase == archive::Phase::kVerifying) verifying = true;
  }
  EXPECT_TRUE(final_totals);
  EXPECT_TRUE(finalizing);
  EXPECT_TRUE(verifying);
}

// Without Overwrite, an existing output fails with ErrExist and keeps its old bytes. The format is
// still resolved and reported, but writers_made stays 0, so the check comes before any writer is
// built.
TEST_F(CreateTest, ExistingTargetWithoutOverwriteIsLeftAlone) {
  File("in/a.txt");
  File("out.qvt", "precious");
  auto [res, err] = Run(P("out.qvt"), Opts({P("in")}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrExist)) << err.Message();
  EXPECT_EQ(res.Format, "qvt");
  EXPECT_EQ(Bytes(P("out.qvt")), "precious");
  EXPECT_EQ(state->writers_made, 0);
  EXPECT_TRUE(TempFiles().empty());
}

// A failed or cancelled run leaves an existing target exactly as it was and
// no temporary file beside it.
TEST_F(CreateTest, FailedOrCancelledRunLeavesTheTargetAsItWas) {
  File("in/a.txt");
  File("in/b.txt");
  File("in/c.txt");
  // cancel_on_first_event cancels from the first OnEntry call, replacing the log callback.
  // on_error decides what the unreadable b.txt does to the run.
  struct Case {
    const char* why;
    bool cancel_on_first_event;
    archive::ErrorAction on_error;
    bool want_canceled;
  };
  const Case cases[] = {
      {"abort on an unreadable file", false, archive::ErrorAction::kAbort, false},
      {"cancelled during the walk", true, archive::ErrorAction::kSkip, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The target is rewritten on each pass, so both cases start from the same "precious" bytes.
    File("out.qvt", "precious");
    vfs::testing::FaultFS faults;
    // Opens fail for any path containing "b.txt"; only in/b.txt matches.
    faults.FailAlways(vfs::testing::Op::kOpen, "b.txt");
    CancelScope scope(Context::Background());
    CreateOptions o = Opts({P("in")});
    // Overwrite is on so that a replacement would be allowed, yet the target must still survive
    // the failure.
    o.Overwrite = true;
    o.OnError = c.on_error;
    if (c.cancel_on_first_event) {
      o.OnEntry = [&scope](const EntryEvent&) { scope.Cancel(); };
    }
    auto [res, err] = Run(P("out.qvt"), o, &faults, scope.Ctx());
    ASSERT_TRUE(err);
    EXPECT_EQ(res.Canceled, c.want_canceled) << err.Message();
    // In the abort case the error is an ErrEntry naming in/b.txt relative to the input's parent,
    // and exactly one failure is counted.
    if (!c.want_canceled) {
      const archive::ErrEntry* failure = As<archive::ErrEntry>(err);
      ASSERT_NE(failure, nullptr) << err.Message();
      EXPECT_EQ(failure->Path, "in/b.txt");
      EXPECT_EQ(res.Failed, 1);
    }
    EXPECT_EQ(Bytes(P("out.qvt")), "precious");
    EXPECT_TRUE(TempFiles().empty());
    // ArchiveSize stays 0 because nothing was committed.
    EXPECT_EQ(res.ArchiveSize, 0);
  }
}

// With a single input, the cancel in OnEntry comes after the last item has been handled. The run
// still ends canceled with ErrContextCanceled and leaves the old target untouched.
TEST_F(CreateTest, CancelAfterTheLastItemStillCommitsNothing) {
  File("only.txt", "x");
  File("out.qvt", "precious");
  CancelScope scope(Context::Background());
  CreateOptions o = Opts({P("only.txt")});
  o.Overwrite = true;
  o.OnEntry = [&scope](const EntryEvent&) { scope.Cancel(); };
  auto [res, err] = Run(P("out.qvt"), o, nullptr, scope.Ctx());
  EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
  EXPECT_TRUE(res.Canceled);
  EXPECT_EQ(Bytes(P("out.qvt")), "precious");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CreateTest, SkippedFailuresAreCountedListedAndTheRestCommitted) {
  // There are 102 failing files. The result keeps the first 100 errors and counts the other 2 in
  // MoreErrors. The %03d padding makes name order match number order, so bad000 is the first
  // error.
  for (int i = 0; i < 102; ++i) File(Sprintf("in/bad%03d.txt", i));
  File("in/good.txt", "good");
  vfs::testing::FaultFS faults;
  // NativeRel gives "in/bad" the host separator because the fault file system matches paths as
  // file calls see them. "good.txt" does not contain this piece, so it opens normally.
  faults.FailAlways(vfs::testing::Op::kOpen, NativeRel("in/bad"));
  CreateOptions o = Opts({P("in")});
  // kRetry is treated like skip here: the failures are counted and listed, and the run still
  // commits without error.
  o.OnError = archive::ErrorAction::kRetry;  // answered like skip
  auto [res, err] = Run(P("out.qvt"), o, &faults);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Failed, 102);
  ASSERT_EQ(res.Errors.size(), 100u);
  EXPECT_EQ(res.MoreErrors, 2);
  EXPECT_EQ(res.Errors[0].Path, "in/bad000.txt");
  EXPECT_EQ(res.Errors[0].Op, "open");
  // Partial is true because of the skipped failures. The archive holds only the folder and
  // good.txt.
  EXPECT_TRUE(res.Partial());
  EXPECT_EQ(ReadFakeArchive(P("out.qvt")), (std::map<std::string, std::string>{{"in/", ""}, {"in/good.txt", "good"}}));
  const EntryEvent* ev = log.Find("in/bad050.txt");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Status, kStatusError);
  // An event for a failed file carries kStatusError and the injected error.
  EXPECT_TRUE(Is(ev->Err, vfs::testing::ErrInjected));
}

// A dry run reports the same counts and events as a real run: 4 items (in, in/sub and two files)
// and 5 bytes (3 plus 2). No writer is made, ArchiveSize is 0, and the test is skipped even with
// Test on. The existing target is not refused despite Overwrite being off, and it keeps "old".
TEST_F(CreateTest, DryRunPlansAndReportsWithoutTouchingTheDisk) {
  File("in/a.txt", "123");
  File("in/sub/b.txt", "45");
  File("out.qvt", "old");
  CreateOptions o = Opts({P("in")});
  o.DryRun = true;
  o.Test = true;
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Items, 4);
  EXPECT_EQ(res.Files, 2);
  EXPECT_EQ(res.Dirs, 2);
  EXPECT_EQ(res.Bytes, 5);
  EXPECT_EQ(res.ArchiveSize, 0);
  EXPECT_FALSE(res.Tested);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ok in", "ok in/a.txt", "ok in/sub", "ok in/sub/b.txt"}));
  EXPECT_EQ(log.Find("in/a.txt")->Size, 3);
  EXPECT_EQ(state->writers_made, 0);
  EXPECT_EQ(Bytes(P("out.qvt")), "old");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CreateTest, TestThatFindsDamagedEntriesFailsButKeepsTheArchive) {
  File("in/a.txt");
  File("in/b.txt");
  File("in/c.txt");
  // damage is true for every entry except in/b.txt.
  state->damage = [](const archive::Entry& e) { return e.Path != "in/b.txt"; };
  CreateOptions o = Opts({P("in")});
  o.Test = true;
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_TRUE(err);
  // The read-back test finds the damaged entries and fails with ErrCorrupt. The archive was
  // already committed, so it stays, with a nonzero size.
  EXPECT_TRUE(Is(err, archive::ErrCorrupt));
  // The message is compared exactly, including the count of failed entries and the output path
  // filled in by Sprintf.
  EXPECT_EQ(err.Message(), Sprintf("archive: 손상된 아카이브: 방금 만든 아카이브에서 항목 2개가 검증에 실패했다 (%s)",
                                   P("out.qvt")));
  EXPECT_TRUE(res.Tested);
  EXPECT_FALSE(res.Canceled);
  EXPECT_GT(res.ArchiveSize, 0);
  EXPECT_TRUE(fs::exists(P("out.qvt")));
}

// Cancelling from the fake reader's on_open stops the read-back test. The run reports Canceled
// without an error and with Tested false, and the committed archive keeps its 2 entries (in/ and
// in/a.txt).
TEST_F(CreateTest, CancelledTestKeepsTheArchiveWithoutError) {
  File("in/a.txt");
  CancelScope scope(Context::Background());
  state->on_open = [&scope](const archive::Entry&) { scope.Cancel(); };
  CreateOptions o = Opts({P("in")});
  o.Test = true;
  auto [res, err] = Run(P("out.qvt"), o, nullptr, scope.Ctx());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(res.Canceled);
  EXPECT_FALSE(res.Tested);
  EXPECT_GT(res.ArchiveSize, 0);
  EXPECT_EQ(ReadFakeArchive(P("out.qvt")).size(), 2u);
}

// An error from the writer's Add for in/a.txt is returned unchanged. Added shows that a.txt was
// handed over but b.txt never was, and neither an output nor a temporary file remains.
TEST_F(CreateTest, WriterAddErrorEndsTheWalk) {
  File("in/a.txt");
  File("in/b.txt");
  const Error boom = NewError("disk on fire");
  // Error{} is the empty error, which lets every other entry through.
  state->before_add = [&](const archive::Entry& e) { return e.Path == "in/a.txt" ? boom : Error{}; };
  auto [res, err] = Run(P("out.qvt"), Opts({P("in")}));
  EXPECT_EQ(err, boom);
  EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt"}));
  EXPECT_FALSE(fs::exists(P("out.qvt")));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace qv::app::testing
