// The job runner on the real progress window and dialogs under a display,
// with a fake engine. A helper thread plays the user: it finds the windows
// by class and title and clicks through messages, while the test's thread
// is the UI thread inside the runner.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "fake_window.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/job_window_win32.h"
#include "winui/gui/gui_support.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using utf::ToWide;
using winui::guitest::WaitForWindow;
using winui::guitest::WindowText;

// The window class of the runner's progress window, searched among top-level windows.
constexpr const wchar_t* kClass = L"QuorvelinWindow";

// Walks every top-level window of the class; hidden ones do not count.
bool anyVisible(const wchar_t* cls) {
  HWND h = nullptr;
  while ((h = FindWindowExW(nullptr, h, cls, nullptr)) != nullptr) {
    if (IsWindowVisible(h)) return true;
  }
  return false;
}

job extractJob(std::string path) {
  job j;
  j.archivePath = std::move(path);
  return j;
}

// A snapshot with final totals at 400 of 1000 bytes, which the window titles as 40%.
archive::Progress fortyPercent() {
  archive::Progress p;
  p.Phase = archive::Phase::kExtracting;
  p.CurrentPath = "폴더/가나다.txt";
  p.BytesDone = 400;
  p.BytesTotal = 1000;
  p.ItemsDone = 4;
  p.ItemsTotal = 10;
  p.TotalsFinal = true;
  return p;
}

// The test's thread runs the runner as the UI thread; user() starts the helper thread, which
// TearDown joins.
class RunnerGui : public ::testing::Test {
 protected:
  // Init's result is false on success; on failure a second call supplies the message.
  void SetUp() override { ASSERT_FALSE(winui::Init()) << winui::Init().Message(); }
  void TearDown() override {
    if (user_.joinable()) user_.join();
  }
  // The real progress UI and system clock, the fixture's fake engine and the default file system.
  runnerEnv env() { return runnerEnv{&ui_, &SystemClock(), &engine, &vfs::Default()}; }
  void user(std::function<void()> fn) { user_ = std::thread(std::move(fn)); }

  FakeEngine engine;

 private:
  Win32JobUI ui_;
  std::thread user_;
};

// A 200 ms job ends before the window would show, so the watcher, polling every 10 ms, must never
// see a visible window.
TEST_F(RunnerGui, QuickJobShowsNoWindow) {
  std::atomic<bool> seen{false}, stop{false};
  user([&] {
    while (!stop) {
      if (anyVisible(kClass)) seen = true;
      std::this_thread::sleep_for(10ms);
    }
  });
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions&) {
    // Well inside the delay: a loaded machine under Wine needs the slack.
    std::this_thread::sleep_for(200ms);
    app::ExtractResult r;
    r.Files = 1;
    return std::pair{r, Error()};
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 0);
  stop = true;
  EXPECT_FALSE(seen.load());
}

// A partial result from a quick job gets a standard dialog alone, whose text joins the outcome's
// three lines with newlines.
TEST_F(RunnerGui, QuickPartialJobShowsOneWarningBox) {
  std::wstring boxText;
  bool windowSeen = false;
  user([&] {
    // #32770 is the system dialog class that message boxes use.
    HWND box = WaitForWindow(L"#32770", L"일부만 풀었습니다 · a.zip");
    if (box == nullptr) return;
    windowSeen = anyVisible(kClass);
    // The box's text is its static control (id 0xFFFF).
    boxText = WindowText(GetDlgItem(box, 0xFFFF));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions&) {
    std::this_thread::sleep_for(300ms);
    app::ExtractResult r;
    r.Root = "C:\\out";
    r.Files = 1;
    r.Skipped = 2;
    return std::pair{r, Error()};
  };
  // Exit 1 for the partial result, and the progress window must not have shown alongside the box.
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 1);
  EXPECT_FALSE(windowSeen);
  EXPECT_EQ(boxText, L"C:\\out 에 풀었습니다\n파일 1개, 폴더 0개, 0 B\n건너뜀 2개, 실패 0개");
}

// Posting command 6 requests a cancel. Control 6 is then expected to be disabled while the engine
// holds the window.
TEST_F(RunnerGui, SlowJobShowsThenCancelEndsWithoutSummary) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration shownAfter{};
  bool cancelDisabled = false;
  user([&] {
    HWND w = WaitForWindow(kClass, L"40% · a.zip 풀기");
    if (w == nullptr) return;
    shownAfter = std::chrono::steady_clock::now() - start;
    PostMessageW(w, WM_COMMAND, 6, 0);
    // Polls every 5 ms, at most 100 times, while the window still exists.
    for (int i = 0; i < 100 && IsWindow(w); ++i) {
      if (!IsWindowEnabled(GetDlgItem(w, 6))) cancelDisabled = true;
      std::this_thread::sleep_for(5ms);
    }
  });
  engine.extract = [](const Context& ctx, std::string_view, app::ExtractOptions& o) {
    o.Progress->Send(fortyPercent());
    // Waits up to 2 s for the cancel, checking ctx.Done every 10 ms.
    for (int i = 0; i < 200 && !ctx.Done(); ++i) std::this_thread::sleep_for(10ms);
    // Hold the window a moment after the cancel, as a clean-up would.
    std::this_thread::sleep_for(150ms);
    app::ExtractResult r;
    r.Canceled = ctx.Done();
    return std::pair{r, Error()};
  };
  // Expects exit 130, a window shown no earlier than 400 ms, and no summary left behind.
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 130);
  EXPECT_GE(shownAfter, 400ms);
  EXPECT_TRUE(cancelDisabled);
  EXPECT_FALSE(anyVisible(kClass)) << "a cancelled single job leaves no summary";
}

// In a batch, cancelling the second job keeps a cancelled summary on screen, with control 6
// relabelled.
TEST_F(RunnerGui, BatchCancelledInItsSecondJobKeepsItsSummary) {
  std::wstring close;
  user([&] {
    HWND w = nullptr;
    // Waits up to 250 × 20 ms for a visible progress window; a hidden match is dropped and
    // searched for again.
    for (int i = 0; i < 250 && w == nullptr; ++i) {
      w = FindWindowExW(nullptr, nullptr, kClass, nullptr);
      if (w != nullptr && !IsWindowVisible(w)) w = nullptr;
      std::this_thread::sleep_for(20ms);
    }
    if (w == nullptr) return;
    PostMessageW(w, WM_COMMAND, 6, 0);
    if (WaitForWindow(kClass, L"취소함 · 아카이브 2개") == nullptr) return;
    // Read once the summary title appears, when control 6 has turned into Close.
    close = WindowText(GetDlgItem(w, 6));
    PostMessageW(w, WM_COMMAND, 6, 0);  // Close
  });
  engine.extract = [](const Context& ctx, std::string_view path, app::ExtractOptions& o) {
    app::ExtractResult r;
    // The first job returns at once, so the cancel lands in the second, which sends progress and
    // waits up to 5 s.
    if (path == "a.zip") return std::pair{r, Error()};
    o.Progress->Send(fortyPercent());
    for (int i = 0; i < 500 && !ctx.Done(); ++i) std::this_thread::sleep_for(10ms);
    r.Canceled = ctx.Done();
    return std::pair{r, Error()};
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip"), extractJob("b.zip")}), 130);
  EXPECT_EQ(close, L"닫기");
}

// A conflict question asked before any progress arrives still brings the progress window up with
// it.
TEST_F(RunnerGui, EarlyQuestionAppearsWithTheWindow) {
  bool progressShown = false;
  user([&] {
    HWND q = WaitForWindow(nullptr, L"같은 이름이 있습니다 · a.zip");
    if (q == nullptr) return;
    progressShown = anyVisible(kClass);
    PostMessageW(q, WM_CLOSE, 0, 0);  // the close box skips
  });
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions& o) {
    archive::Entry e;
    e.Path = "f.txt";
    e.Size = 10;
    // Blocks this engine thread until the question is answered. A closed question yields kSkip,
    // which makes the result partial.
    const app::Conflict c = o.AskConflict("C:\\out\\f.txt", e, vfs::FileInfo{});
    app::ExtractResult r;
    r.Files = c == app::Conflict::kSkip ? 0 : 1;
    r.Skipped = c == app::Conflict::kSkip ? 1 : 0;
    return std::pair{r, Error()};
  };
  // The partial result is kept: the user closes the finished window.
  std::thread closer([] {
    HWND w = WaitForWindow(kClass, L"일부만 풀었습니다 · a.zip");
    if (w != nullptr) PostMessageW(w, WM_COMMAND, 6, 0);
  });
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 1);
  closer.join();
  EXPECT_TRUE(progressShown);
}

// How many visible top-level windows carry the title.
int countVisible(const std::string& title) {
  const std::wstring wide = ToWide(title);
  int n = 0;
  HWND h = nullptr;
  while ((h = FindWindowExW(nullptr, h, nullptr, wide.c_str())) != nullptr) {
    if (IsWindowVisible(h)) ++n;
  }
  return n;
}

// Four engine workers ask at once. The helper answers four rounds and records how many questions
// were visible together, expected to be one.
TEST_F(RunnerGui, ConflictingWorkersGetOneDialogAtATime) {
  const std::string title = "같은 이름이 있습니다 · a.zip";
  int answered = 0, mostOpen = 0;
  user([&] {
    for (int round = 0; round < 4; ++round) {
      HWND q = WaitForWindow(nullptr, ToWide(title));
      if (q == nullptr) return;
      std::this_thread::sleep_for(100ms);  // time for a second one to appear
      mostOpen = std::max(mostOpen, countVisible(title));
      PostMessageW(q, WM_CLOSE, 0, 0);
      // Waits up to 1 s for the closed question to be destroyed before the next round.
      for (int i = 0; i < 100 && IsWindow(q); ++i) std::this_thread::sleep_for(10ms);
      ++answered;
    }
    HWND w = WaitForWindow(kClass, L"일부만 풀었습니다 · a.zip");
    if (w != nullptr) PostMessageW(w, WM_COMMAND, 6, 0);
  });
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions& o) {
    std::atomic<int> skipped{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&, i] {
        archive::Entry e;
        e.Path = "f" + std::to_string(i);
        // Every closed question skips, so all four are skipped and the result is partial, exit 1.
        if (o.AskConflict("C:\\out\\f", e, vfs::FileInfo{}) == app::Conflict::kSkip) ++skipped;
      });
    }
    for (auto& t : workers) t.join();
    app::ExtractResult r;
    r.Skipped = skipped;
    return std::pair{r, Error()};
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 1);
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(mostOpen, 1);
}

// A modal job disables its owner window while it runs and re-enables it once it returns.
TEST_F(RunnerGui, ModalJobDisablesItsOwner) {
  Result<winui::WindowPtr> owner = winui::newWindowStyled("주인 창", 300, 200, WS_OVERLAPPEDWINDOW, 0);
  ASSERT_TRUE(owner) << owner.error().Message();
  (*owner)->Show();
  HWND ownerHwnd = (*owner)->hwnd;
  std::atomic<bool> disabled{false};
  Win32JobUI modalUI(owner->get());
  runnerEnv e{&modalUI, &SystemClock(), &engine, &vfs::Default()};
  const outcome o = runModalJob(e, "a.zip", "검사", [&](JobWindow&, const Context&, archive::ProgressSink) {
    // The body polls the owner's enabled state for up to 1 s, then returns a done outcome.
    for (int i = 0; i < 100 && !disabled; ++i) {
      if (!IsWindowEnabled(ownerHwnd)) disabled = true;
      std::this_thread::sleep_for(10ms);
    }
    return outcome{"완료 · a.zip", "", "", "", false, 0};
  });
  EXPECT_EQ(o.Exit, 0);
  EXPECT_TRUE(disabled.load());
  EXPECT_TRUE(IsWindowEnabled(ownerHwnd));
  (*owner)->Close();
}

}  // namespace
}  // namespace qv::quorvelin
