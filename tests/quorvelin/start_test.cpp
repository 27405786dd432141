/*
 * Tests run() against fakeStart, a StartPort that records every call and answers with values each
 * test sets beforehand. Each test fills the fake's answer fields, calls run with an argument
 * vector, then checks the exit code and which port methods were reached, in what order of effect.
 * The cases cover four paths. A refused command line yields one error box, code 2 and nothing
 * else. No arguments goes Init, then the open dialog, then RunList. "-l" goes straight to RunList.
 * Any other archive list goes through Coalesce and then RunJobs, unless coalescing reports it
 * handed the work over.
 */
#include "quorvelin/start.h"

#include <gtest/gtest.h>

#include <optional>

#include "quorvelin/archive_filter.h"
#include "quorvelin/args.h"
#include "quorvelin/job_window.h"

namespace qv::quorvelin {
namespace {

// One recorded ShowBox call, kept as given so tests can compare title, text and kind separately.
struct box {
  std::string title;
  std::string text;
  int kind = 0;
};

// Records every call and answers as the test sets it up.
class fakeStart final : public StartPort {
 public:
  // Returned by Init; a default Error, as in the "cancelled" case, lets run go on to the dialog.
  Error initErr;
  // An answer with OK false and no error is what the "cancelled" case uses to expect exit 0 and no
  // box.
  winui::OpenAnswer open;
  int listCode = 0;
  // Only returned when handBack is false; otherwise Coalesce echoes its input, so tests that
  // ignore coalescing see their own jobs reach RunJobs.
  coalesced coalesceAnswer;
  bool handBack = true;  // Coalesce answers with the jobs it was given
  int jobsCode = 0;

  std::vector<box> boxes;
  int inits = 0;
  std::vector<std::string> dialogs;  // titles
  std::vector<std::string> filter;
  std::vector<std::string> lists;
  // The test expects this copy to report Done() after run returns, so it is checked again once run
  // has finished.
  std::optional<Context> listCtx;
  // Snapshot taken inside RunList, showing the context was not yet cancelled while the list ran.
  bool listCtxDoneDuring = false;
  std::vector<std::vector<job>> coalesced_;
  std::vector<std::vector<job>> ran;

  void ShowBox(std::string_view title, std::string_view text, int kind) override {
    boxes.push_back({std::string(title), std::string(text), kind});
  }
  Error Init() override {
    ++inits;
    return initErr;
  }
  winui::OpenAnswer AskOpenFile(std::string_view title, std::span<const std::string> f) override {
    dialogs.emplace_back(title);
    filter.assign(f.begin(), f.end());
    return open;
  }
  int RunList(const Context& ctx, std::string_view path) override {
    lists.emplace_back(path);
    listCtx = ctx;
    listCtxDoneDuring = ctx.Done();
    return listCode;
  }
  coalesced Coalesce(const std::vector<job>& jobs) override {
    coalesced_.push_back(jobs);
    if (handBack) return {jobs, false};
    return coalesceAnswer;
  }
  int RunJobs(const std::vector<job>& jobs) override {
    ran.push_back(jobs);
    return jobsCode;
  }

  // Whether anything beyond message boxes happened.
  bool touchedNothing() const { return inits == 0 && dialogs.empty() && lists.empty() && coalesced_.empty() && ran.empty(); }
};

// Help requests count as refusals too: they show the usage text in an error box and exit 2, even
// when an archive follows.
TEST(Run, RefusedCommandLineShowsOneErrorBoxAndExits2) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"-x"}, "모르는 옵션입니다: -x\n\n" + usageText()},
      {{"-h"}, usageText()},
      {{"--help", "a.zip"}, usageText()},
      {{"a.zip", "-o"}, "-o 다음에 폴더를 적어야 합니다."},
      {{"-l", "a.zip", "b.zip"}, "목록 창은 아카이브 하나만 엽니다. 2개를 받았습니다."},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, so the box count and touchedNothing see only that case.
    fakeStart port;
    EXPECT_EQ(run(c.args, port), 2) << c.text;
    ASSERT_EQ(port.boxes.size(), 1u) << c.text;
    EXPECT_EQ(port.boxes[0].title, "다온함");
    EXPECT_EQ(port.boxes[0].text, c.text);
    EXPECT_EQ(port.boxes[0].kind, kBoxError);
    EXPECT_TRUE(port.touchedNothing()) << c.text;
  }
}

// The chosen path goes to RunList unchanged and its code 3 becomes run's result; Coalesce and
// RunJobs are never reached.
TEST(Run, NoArgumentsPicksAnArchiveAndListsIt) {
  fakeStart port;
  port.open.OK = true;
  port.open.Paths = {"C:\\받은 파일\\a.7z"};
  port.listCode = 3;
  EXPECT_EQ(run({}, port), 3);
  EXPECT_EQ(port.inits, 1);
  EXPECT_EQ(port.dialogs, std::vector<std::string>{"열 아카이브를 고르십시오"});
  EXPECT_EQ(port.filter, archiveFilter());
  EXPECT_EQ(port.lists, std::vector<std::string>{"C:\\받은 파일\\a.7z"});
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(port.coalesced_.empty());
  EXPECT_TRUE(port.ran.empty());
}

// A toolkit failure prefixes its message and skips the dialog; a dialog failure shows the error's
// own text alone; both exit 3, while cancelling exits 0 with no box.
TEST(Run, NoArgumentsEndings) {
  const struct {
    const char* why;
    Error initErr;
    winui::OpenAnswer open;
    int code;
    std::string boxText;  // empty: no box
    bool dialog;
  } cases[] = {
      {"cancelled", {}, {}, 0, "", true},
      {"toolkit failed", NewError("창 클래스를 등록하지 못했습니다"), {}, 3,
       "초기화하지 못했습니다.\n\n창 클래스를 등록하지 못했습니다", false},
      {"dialog failed", {}, {{}, false, NewError("고른 파일이 너무 많습니다")}, 3, "고른 파일이 너무 많습니다", true},
  };
  for (const auto& c : cases) {
    fakeStart port;
    port.initErr = c.initErr;
    port.open = c.open;
    EXPECT_EQ(run({}, port), c.code) << c.why;
    EXPECT_EQ(port.dialogs.size(), c.dialog ? 1u : 0u) << c.why;
    if (c.boxText.empty()) {
      EXPECT_TRUE(port.boxes.empty()) << c.why;
    } else {
      ASSERT_EQ(port.boxes.size(), 1u) << c.why;
      EXPECT_EQ(port.boxes[0].title, "다온함");
      EXPECT_EQ(port.boxes[0].text, c.boxText);
      EXPECT_EQ(port.boxes[0].kind, kBoxError);
    }
    EXPECT_TRUE(port.lists.empty()) << c.why;
    EXPECT_TRUE(port.ran.empty()) << c.why;
  }
}

// "--" makes "-a.zip" a path rather than an option; the list path never calls Init, and its code
// is returned whether 0 or 3.
TEST(Run, ListRoadNeverCoalescesAndCancelsItsContextAfterwards) {
  for (int code : {0, 3}) {
    fakeStart port;
    port.listCode = code;
    EXPECT_EQ(run({"-l", "--", "-a.zip"}, port), code);
    EXPECT_EQ(port.lists, std::vector<std::string>{"-a.zip"});
    EXPECT_EQ(port.inits, 0);
    EXPECT_TRUE(port.coalesced_.empty());
    EXPECT_TRUE(port.ran.empty());
    ASSERT_TRUE(port.listCtx.has_value());
    EXPECT_FALSE(port.listCtxDoneDuring);
    EXPECT_TRUE(port.listCtx->Done());
  }
}

// With handed-over true, run returns 0 without RunJobs or any box.
TEST(Run, HandedOverEndsWithoutRunning) {
  fakeStart port;
  port.handBack = false;
  port.coalesceAnswer = {{}, true};
  EXPECT_EQ(run({"--", "a.zip"}, port), 0);
  ASSERT_EQ(port.coalesced_.size(), 1u);
  EXPECT_TRUE(port.ran.empty());
  EXPECT_TRUE(port.boxes.empty());
}

// Coalesce receives the parsed job, "a.zip" with here set by --here, but RunJobs gets the two
// merged jobs, and any code, including 130, passes through unchanged.
TEST(Run, BatchRoadRunsWhatCoalescingGaveAndExitsWithItsCode) {
  for (int code : {0, 1, 3, 130}) {
    fakeStart port;
    port.handBack = false;
    job merged;
    merged.archivePath = "/merged.zip";
    port.coalesceAnswer = {{merged, merged}, false};
    port.jobsCode = code;
    EXPECT_EQ(run({"--here", "a.zip"}, port), code);
    ASSERT_EQ(port.coalesced_.size(), 1u);
    ASSERT_EQ(port.coalesced_[0].size(), 1u);
    EXPECT_EQ(port.coalesced_[0][0].archivePath, "a.zip");
    EXPECT_TRUE(port.coalesced_[0][0].here);
    ASSERT_EQ(port.ran.size(), 1u);
    EXPECT_EQ(port.ran[0].size(), 2u);
    EXPECT_EQ(port.ran[0][0].archivePath, "/merged.zip");
    EXPECT_EQ(port.inits, 0);
  }
}

// The four command lines Explorer's verbs start the program with.
TEST(Run, ExplorerVerbs) {
  // One fake serves all three runs, so records accumulate: ran holds both batch runs, and
  // coalesced_ stays at 2 after the list run because listing never coalesces.
  fakeStart port;
  EXPECT_EQ(run({"--", "D:\\-50% 사진.zip"}, port), 0);
  EXPECT_EQ(run({"--here", "--", "D:\\a b.tar.gz"}, port), 0);
  ASSERT_EQ(port.ran.size(), 2u);
  EXPECT_FALSE(port.ran[0][0].here);
  EXPECT_EQ(port.ran[0][0].archivePath, "D:\\-50% 사진.zip");
  EXPECT_TRUE(port.ran[1][0].here);
  EXPECT_EQ(run({"-l", "--", "D:\\-a.rar"}, port), 0);
  EXPECT_EQ(port.lists, std::vector<std::string>{"D:\\-a.rar"});
  EXPECT_EQ(port.coalesced_.size(), 2u);
}

}  // namespace
}  // namespace qv::quorvelin
