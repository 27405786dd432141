// What the window program tells the user after its work, on real windows:
// runList or runJobs on this test's thread as the UI thread, and a helper
// thread that plays the user. A test that meets a wrong password, a test
// cancelled while it runs, the extract verb on an archive whose names are
// encrypted, and the list window's first place on the screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/io.h"
#include "base/utf.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/job_window_win32.h"
#include "quorvelin/list_run.h"
#include "support/temp_dir.h"
#include "winui/gui/gui_support.h"
#include "winui/list_window.h"
#include "winui/progress_window.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;
using utf::FromWide;
using utf::ToWide;
using winui::guitest::WindowText;

// Under Wine the build folder is on Z:.
std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(ToWide(std::string("Z:") + QV_LIST_FIXTURES + "/" + name));
}

// The helper thread has no windows: pumping its messages only waits.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20000ms) {
  return winui::guitest::PumpUntil(done, timeout);
}

// A visible top-level window of this process whose title holds the text,
// other than `other`; null after the timeout.
HWND waitTop(const std::string& part, HWND other = nullptr, std::chrono::milliseconds timeout = 20000ms) {
  struct search {
    std::wstring want;
    HWND other;
    HWND found = nullptr;
  } s{ToWide(part), other};
  waitUntil(
      [&] {
        EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
              auto* q = reinterpret_cast<search*>(p);
              DWORD pid = 0;
              GetWindowThreadProcessId(h, &pid);
              if (h == q->other || pid != GetCurrentProcessId() || !IsWindowVisible(h)) return TRUE;
              if (WindowText(h).find(q->want) == std::wstring::npos) return TRUE;
              q->found = h;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
      },
      timeout);
  return s.found;
}

// Ends a case that went wrong midway as a user would: every window of
// this process closed (questions and kept outcomes first, as they come),
// until the list window is gone, so that runList returns.
void closeEverything(HWND top) {
  waitUntil(
      [top] {
        EnumWindows(
            [](HWND h, LPARAM) -> BOOL {
              DWORD pid = 0;
              GetWindowThreadProcessId(h, &pid);
              if (pid == GetCurrentProcessId() && IsWindowVisible(h) && IsWindowEnabled(h)) {
                PostMessageW(h, WM_CLOSE, 0, 0);
              }
              return TRUE;
            },
            0);
        return top == nullptr || !IsWindow(top);
      },
      10000ms);
}

// Every text of a window's children, one a line.
std::string childTexts(HWND top) {
  std::string all;
  for (HWND c = GetWindow(top, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    all += FromWide(WindowText(c)) + "\n";
  }
  return all;
}

std::string statusOf(HWND top) { return FromWide(WindowText(GetDlgItem(top, winui::ListWindow::kStatusId))); }

void pressTool(HWND top, int tool) {
  const int id = winui::ListWindow::kToolBase + tool;
  PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, id)));
}

// The password prompt: its message, and an answer typed into it.
std::string promptMessage(HWND dlg) { return FromWide(WindowText(FindWindowExW(dlg, nullptr, L"STATIC", nullptr))); }
void answerPrompt(HWND dlg, const wchar_t* password) {
  SetWindowTextW(FindWindowExW(dlg, nullptr, L"EDIT", nullptr), password);
  PostMessageW(dlg, WM_COMMAND, IDOK, 0);
}

// Pictures for people; a picture that could not be taken fails the case.
void shoot(HWND h, const std::string& name) {
  uiprobe::Image img;
  EXPECT_TRUE(winui::guitest::ShootWindow(h, name + "-" + std::to_string(winui::guitest::GuiDpi()), &img)) << name;
}

// A format of this test: three members, the third of which holds its
// reader until the run is cancelled, so that a cancel always lands in the
// middle of a test, however fast the machine.
const std::string kHeldMagic = "QVHELD\n";

class heldStream final : public io::ReadCloser {
 public:
  explicit heldStream(Context ctx) : ctx_(std::move(ctx)) {}
  io::IoResult Read(std::span<std::byte>) override {
    while (!ctx_.Done()) std::this_thread::sleep_for(5ms);
    return {0, ctx_.Err()};
  }
  Error Close() override { return {}; }

 private:
  Context ctx_;
};

class heldReader final : public archive::Reader {
 public:
  explicit heldReader(archive::InputPtr in) : in_(std::move(in)) {
    auto list = std::make_shared<std::vector<archive::Entry>>();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      archive::Entry e;
      e.Path = name;
      e.Size = 4;
      e.CompSize = 4;
      e.Ref = static_cast<int64_t>(list->size());
      list->push_back(e);
    }
    entries_ = std::move(list);
  }
  Error Close() override { return in_ ? in_->Close() : Error(); }
  Result<archive::EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    return entries_;
  }
  archive::FormatInfo Format() const override {
    archive::FormatInfo info;
    info.Name = "held";
    return info;
  }
  Result<io::ReadCloserPtr> Open(const Context& ctx, const archive::Entry& e) override {
    if (e.Ref == 2) return io::ReadCloserPtr(std::make_unique<heldStream>(ctx));
    return io::ReadCloserPtr(std::make_unique<io::BytesReader>("data"));
  }

 private:
  archive::InputPtr in_;
  archive::EntryList entries_;
};

class ListOutcomesGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    archive::RegisterBuiltins();
    archive::Format f;
    f.Name = "held";
    f.Extensions = {"held"};
    f.Magics = {{0, kHeldMagic, std::nullopt}};
    f.OpenReader = [](const Context&, archive::InputPtr in, archive::ReadOptions) -> Result<archive::ReaderPtr> {
      return archive::ReaderPtr(std::make_unique<heldReader>(std::move(in)));
    };
    archive::RegisterFormat(std::move(f));
  }
  void SetUp() override { ASSERT_FALSE(winui::Init()) << winui::Init().Message(); }

  // A copy of a fixture in a folder of the case's own, so that what the
  // case extracts lands beside the copy.
  std::string copyOf(const char* name) {
    const std::filesystem::path to = dir_.path() / name;
    std::filesystem::copy_file(fixture(name), to);
    return FromWide(to.wstring());
  }
  testutil::TempDir dir_;
};

// Scaled for 144 DPI, the list window's first size passes a 1280 x 1024
// screen; it must open inside the work area, close box and all.
TEST_F(ListOutcomesGui, ListWindowOpensInsideTheWorkArea) {
  RECT window{}, work{};
  std::thread user([&] {
    HWND top = waitTop("tree.zip · 다온함");
    if (top == nullptr) return;
    GetWindowRect(top, &window);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &info);
    work = info.rcWork;
    shoot(top, "outcomes-list-window");
    PostMessageW(top, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(runList(Context::Background(), copyOf("tree.zip")), 0);
  user.join();
  ASSERT_GT(work.right, work.left);
  EXPECT_GE(window.left, work.left);
  EXPECT_GE(window.top, work.top);
  EXPECT_LE(window.right, work.right);
  EXPECT_LE(window.bottom, work.bottom);
  EXPECT_GT(window.right - window.left, (work.right - work.left) / 2);
}

// A wrong password at 검사: the members it did not open are counted for the
// password, none as damaged; the next action asks again, saying so.
TEST_F(ListOutcomesGui, WrongPasswordIsNoDamageAndIsAskedAgain) {
  std::string firstAsk, kept, keptTitle, testStatus, secondAsk, extractStatus;
  HWND top = nullptr;
  auto play = [&] {
    top = waitTop("aes.zip · 다온함");
    if (top == nullptr) return;
    pressTool(top, 1);
    HWND prompt = waitTop("암호 · 다온함");
    if (prompt == nullptr) return;
    firstAsk = promptMessage(prompt);
    answerPrompt(prompt, L"wrong");
    HWND outcome = waitTop("· aes.zip", top);
    if (outcome == nullptr) return;
    keptTitle = FromWide(WindowText(outcome));
    kept = childTexts(outcome);
    shoot(outcome, "outcomes-wrong-password");
    PostMessageW(outcome, WM_CLOSE, 0, 0);
    waitUntil([&] { return IsWindowEnabled(top) && statusOf(top).starts_with("검사했습니다."); });
    testStatus = statusOf(top);

    pressTool(top, 0);
    HWND again = waitTop("암호 · 다온함", prompt);
    if (again == nullptr) return;
    secondAsk = promptMessage(again);
    shoot(again, "outcomes-password-again");
    answerPrompt(again, L"right");
    waitUntil([&] { return IsWindowEnabled(top) && statusOf(top).find("풀었습니다.") != std::string::npos; });
    extractStatus = statusOf(top);
  };
  std::thread user([&] {
    play();
    closeEverything(top);
  });
  EXPECT_EQ(runList(Context::Background(), copyOf("aes.zip")), 0);
  user.join();
  EXPECT_EQ(firstAsk, "이 아카이브는 암호로 보호되어 있습니다. 암호를 입력하세요.");
  EXPECT_EQ(keptTitle, "암호가 맞지 않습니다 · aes.zip");
  EXPECT_NE(kept.find("3개 항목 중 3개는 암호가 맞지 않아 검사하지 못했습니다."), std::string::npos) << kept;
  EXPECT_EQ(kept.find("손상되었습니다"), std::string::npos) << kept;
  EXPECT_EQ(testStatus, "검사했습니다. 암호가 맞지 않아 검사하지 못한 항목은 3개입니다.");
  EXPECT_EQ(secondAsk, "암호가 맞지 않습니다. 다시 입력하세요.");
  EXPECT_EQ(extractStatus.rfind("파일 3개를 ", 0), 0u) << extractStatus;
}

// Cancel pressed while the third of three members is being read: the
// status line says the test was cancelled after two, and nothing of damage.
TEST_F(ListOutcomesGui, CancelledTestSaysHowFarItGot) {
  const std::filesystem::path file = dir_.path() / "held.held";
  std::ofstream(file, std::ios::binary) << kHeldMagic;
  const std::string archive = FromWide(file.wstring());
  bool cancelled = false;
  std::string status;
  HWND top = nullptr;
  auto play = [&] {
    top = waitTop("held.held · 다온함");
    if (top == nullptr) return;
    pressTool(top, 1);
    // The progress window shows once the test has run 400 ms; the third
    // member holds it until the cancel.
    HWND progress = waitTop("held.held 검사", top);
    if (progress == nullptr) return;
    shoot(progress, "outcomes-test-running");
    HWND cancel = GetDlgItem(progress, winui::ProgressWindow::kCancel);
    PostMessageW(progress, WM_COMMAND, MAKEWPARAM(winui::ProgressWindow::kCancel, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cancel));
    cancelled = true;
    waitUntil([&] { return IsWindowEnabled(top) && statusOf(top).find("검사") != std::string::npos; });
    status = statusOf(top);
    shoot(top, "outcomes-test-cancelled");
  };
  std::thread user([&] {
    play();
    closeEverything(top);
  });
  EXPECT_EQ(runList(Context::Background(), archive), 0);
  user.join();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(status, "검사를 취소했습니다. 항목 3개 중 2개를 검사했습니다.");
}

// The extract verb on a 7z whose names are encrypted: the box tells how the
// window program asks for the password, not the console program's options.
TEST_F(ListOutcomesGui, ExtractVerbOnEncryptedNamesPointsToTheListWindow) {
  std::string title, text;
  std::thread user([&] {
    HWND box = waitTop("secret.7z");
    if (box == nullptr) return;
    title = FromWide(WindowText(box));
    text = childTexts(box);
    shoot(box, "outcomes-verb-encrypted-names");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  job j;
  j.archivePath = copyOf("secret.7z");
  j.dest = FromWide((dir_.path() / "out").wstring());
  Win32JobUI ui;
  EXPECT_EQ(runJobs(defaultRunnerEnv(ui), {j}), 3);
  user.join();
  EXPECT_EQ(title, "실패 · secret.7z");
  EXPECT_NE(text.find("목록 창"), std::string::npos) << text;
  for (const char* console : {"-p", "--password-file", "archive:"}) {
    EXPECT_EQ(text.find(console), std::string::npos) << console << " in " << text;
  }
}

}  // namespace
}  // namespace qv::quorvelin
