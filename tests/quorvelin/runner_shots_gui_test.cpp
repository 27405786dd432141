// What the runner puts on screen, captured through uiprobe.exe and read
// back pixel by pixel: the progress window of a job held at 40 % (light,
// dark, and at 144 DPI), a conflict question over it, the finished window
// of a partial job, and the two message boxes of a quick kept outcome.
// Shots land in gui-shots/ as runner-*.png (with .bmp twins).
//
// A helper thread plays the user and takes the pictures while the test's
// thread is the UI thread inside the runner; it only records, and the test
// checks once the runner returned.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "fake_window.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/job_window_win32.h"
#include "winui/dialogs_layout.h"
#include "winui/dpi.h"
#include "winui/gui/gui_support.h"
#include "winui/palette.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;
using namespace winui::guitest;
using testing::FakeEngine;

constexpr const wchar_t* kClass = L"QuorvelinWindow";
constexpr uint32_t kLightBand = 0xFDF3DE, kDarkBand = 0x2F2820;

// The file name line: six different syllables and nothing else, so the
// glyph check can cut it into six equal cells.
constexpr const char* kFileName = "바다풍경사진";

constexpr int64_t kMiB = 1024 * 1024;

archive::Progress fortyPercent() {
  archive::Progress p;
  p.Phase = archive::Phase::kExtracting;
  p.CurrentPath = std::string("여름 휴가/") + kFileName;
  p.BytesDone = 40 * kMiB;
  p.BytesTotal = 100 * kMiB;
  p.ItemsDone = 4;
  p.ItemsTotal = 10;
  p.Speed = 8.0 * kMiB;  // 7.5 s left: one byte more or less still reads 7
  p.TotalsFinal = true;
  return p;
}

job extractJob() {
  job j;
  j.archivePath = "a.zip";
  return j;
}

// A window as the user thread saw it: its picture and what is needed to
// find its parts in it.
struct Taken {
  std::string name;
  bool ok = false;  // captured and read back
  uiprobe::Image image;
  POINT offset{};  // the client area's origin in the image
  RECT client{};
  int dpi = 96;
  bool dark = false;
};

Taken take(HWND hwnd, const std::string& name, bool dark) {
  Taken t;
  t.name = name;
  t.dark = dark;
  t.dpi = winui::dpiForHwnd(hwnd);
  t.offset = ClientOffset(hwnd);
  GetClientRect(hwnd, &t.client);
  t.ok = ShootWindow(hwnd, name, &t.image);
  return t;
}

RECT inImage(const Taken& t, const winui::detail::Place& p) {
  return RECT{t.offset.x + p.left, t.offset.y + p.top, t.offset.x + p.right, t.offset.y + p.bottom};
}

// The band under the buttons: `height` rows at the client's bottom, the
// top one in the line colour, the rest in the band colour.
void expectBand(const Taken& t, int height) {
  const winui::Palette& pal = winui::PaletteFor(t.dark);
  const uint32_t band = t.dark ? kDarkBand : kLightBand;
  const int bottom = t.offset.y + t.client.bottom;
  EXPECT_EQ(BandRows(t.image, t.offset.x + 2, bottom, band), height - 1) << t.name;
  EXPECT_EQ(t.image.At(t.offset.x + 2, bottom - height), pal.line) << t.name;
}

// The bar's filled part against `fraction` of its inside, to a pixel.
void expectBar(const Taken& t, double fraction) {
  const auto at = winui::detail::progressLayout(t.client.right, t.client.bottom, t.dpi, true);
  const RECT bar = inImage(t, at.bar);
  const BarFill fill = MeasureBarFill(t.image, bar.left, bar.right, (bar.top + bar.bottom) / 2);
  EXPECT_NEAR(fill.filled, fraction * (at.bar.Width() - 2 * fill.frame), 1.0) << t.name;
  // An empty bar is one white run as wide as a full one.
  EXPECT_NE(fill.colour, 0xFFFFFFu) << t.name << ": the bar shows no fill";
}

void expectHangul(const Taken& t, const RECT& area, int syllables) {
  const GlyphCells cells = DistinctGlyphCells(t.image, area, winui::PaletteFor(t.dark).surface, syllables);
  EXPECT_GE(cells.inkWidth, syllables * 6) << t.name << ": the Korean line is missing or too narrow";
  EXPECT_EQ(cells.distinct, syllables) << t.name << ": Hangul not drawn as different glyphs";
}

void useDarkTheme(bool dark) {
  SetAppsUseLightTheme(dark ? 0 : 1);
  winui::refreshTheme();
}

BOOL CALLBACK closeIfVisible(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

class RunnerShots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(winui::Init()) << winui::Init().Message();
    useDarkTheme(false);
    uiThread_ = GetCurrentThreadId();
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    useDarkTheme(false);
  }
  runnerEnv env() { return runnerEnv{&ui_, &SystemClock(), &engine, &vfs::Default()}; }
  void user(std::function<void()> fn) {
    returned_ = false;
    user_ = std::thread(std::move(fn));
  }
  // Runs the job on this thread (the UI thread) and joins the user
  // thread, so what it recorded can be read.
  int run() {
    const int code = runJobs(env(), {extractJob()});
    returned_ = true;
    user_.join();
    return code;
  }
  // For a user thread that did not find what it waited for: closes what
  // the runner has on screen (a question skips, a running window cancels)
  // until the runner returns, so the test fails rather than waits.
  void giveUp() {
    while (!returned_) {
      EnumThreadWindows(uiThread_, closeIfVisible, 0);
      std::this_thread::sleep_for(100ms);
    }
  }

  FakeEngine engine;

 private:
  Win32JobUI ui_;
  std::thread user_;
  DWORD uiThread_ = 0;
  std::atomic<bool> returned_{false};
};

TEST_F(RunnerShots, ProgressHeldAtFortyPercent) {
  const bool at144 = GuiDpi() == 144;
  std::atomic<bool> release{false};
  std::vector<Taken> shots;
  std::wstring lines[3];
  user([&] {
    HWND w = WaitForWindow(kClass, L"40% · a.zip 풀기");
    if (w != nullptr) {
      std::this_thread::sleep_for(300ms);  // a few timer ticks: every part painted
      for (int i = 0; i < 3; ++i) lines[i] = WindowText(GetDlgItem(w, 2 + i));
      if (at144) {
        shots.push_back(take(w, "runner-progress-144dpi", false));
      } else {
        shots.push_back(take(w, "runner-progress-light", false));
        // The running window follows the user's switch to dark mode.
        SetAppsUseLightTheme(0);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(w, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG,
                            2000, &ignored);
        std::this_thread::sleep_for(300ms);
        shots.push_back(take(w, "runner-progress-dark", true));
      }
    }
    release = true;
  });
  engine.extract = [&](const Context& ctx, std::string_view, app::ExtractOptions& o) {
    // Fresh snapshots, as a working engine sends them: progress that
    // stands still for seconds would turn the third line into a waiting
    // note.
    for (int i = 0; i < 100 && !release && !ctx.Done(); ++i) {
      archive::Progress p = fortyPercent();
      p.BytesDone += i % 2;
      o.Progress->Send(p);
      std::this_thread::sleep_for(100ms);
    }
    app::ExtractResult r;
    r.Files = 10;
    return std::pair{r, Error()};
  };
  EXPECT_EQ(run(), 0);

  EXPECT_EQ(lines[0], utf::ToWide(kFileName));
  EXPECT_EQ(lines[1], L"4 / 10 개 · 40.0 MB / 100.0 MB");
  EXPECT_EQ(lines[2], L"8.0 MB/s · 약 7초 남음");
  ASSERT_EQ(shots.size(), at144 ? 1u : 2u) << "the progress window never showed at 40 %";
  for (const Taken& t : shots) {
    ASSERT_TRUE(t.ok) << t.name << ": capture failed";
    EXPECT_EQ(t.dpi, GuiDpi());
    expectBand(t, at144 ? 81 : 54);
    expectBar(t, 0.4);
    const auto at = winui::detail::progressLayout(t.client.right, t.client.bottom, t.dpi, true);
    expectHangul(t, inImage(t, at.lines[0]), 6);
  }
}

// A question over the running window; skipping it leaves a partial
// outcome, which stays on screen with Close in place of Cancel.
TEST_F(RunnerShots, ConflictQuestionThenFinishedPartial) {
  if (GuiDpi() != 96) GTEST_SKIP() << "taken in the 96 DPI run";
  Taken question, finished;
  RECT questionRect{};
  std::wstring closeText;
  bool closeUsable = false, backgroundGone = false;
  std::atomic<bool> placed{false};
  user([&] {
    // The window comes up wherever the system puts a new window; the
    // question is centred on it, so give it room to be whole on screen.
    HWND w = WaitForWindow(kClass, L"40% · a.zip 풀기");
    if (w != nullptr) SetWindowPos(w, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    placed = true;
    HWND q = WaitForWindow(kClass, L"같은 이름이 있습니다 · a.zip");
    if (q == nullptr) return giveUp();
    std::this_thread::sleep_for(300ms);
    GetWindowRect(q, &questionRect);
    question = take(q, "runner-conflict-ask", false);
    PostMessageW(q, WM_CLOSE, 0, 0);  // the close box skips

    w = WaitForWindow(kClass, L"일부만 풀었습니다 · a.zip");
    if (w == nullptr) return giveUp();
    std::this_thread::sleep_for(300ms);
    HWND close = GetDlgItem(w, 6);
    closeText = WindowText(close);
    closeUsable = IsWindowVisible(close) && IsWindowEnabled(close);
    backgroundGone = !IsWindowVisible(GetDlgItem(w, 5));
    finished = take(w, "runner-finished-partial", false);
    PostMessageW(w, WM_COMMAND, 6, 0);
  });
  engine.extract = [&placed](const Context& ctx, std::string_view, app::ExtractOptions& o) {
    o.Progress->Send(fortyPercent());
    for (int i = 0; i < 1000 && !placed && !ctx.Done(); ++i) std::this_thread::sleep_for(10ms);
    archive::Entry e;
    e.Path = kFileName;
    e.Size = 26 * kMiB / 10;
    e.ModTime = Time::FromUnix(1722678000, 0, 9 * 3600);  // 2024-08-03 18:40 +09:00
    vfs::FileInfo existing;
    existing.Kind = vfs::FileKind::kRegular;
    existing.Size = 24 * kMiB / 10;
    existing.ModTime = Time::FromUnix(1722474720, 0, 9 * 3600);
    const bool skipped = o.AskConflict("C:\\풀 곳\\바다풍경사진", e, existing) == app::Conflict::kSkip;
    app::ExtractResult r;
    r.Root = "C:\\풀 곳";
    r.Files = skipped ? 9 : 10;
    r.Skipped = skipped ? 1 : 0;
    return std::pair{r, Error()};
  };
  EXPECT_EQ(run(), 1);

  ASSERT_TRUE(question.ok) << "no conflict question to capture";
  EXPECT_TRUE(questionRect.left >= 0 && questionRect.top >= 0 &&
              questionRect.right <= GetSystemMetrics(SM_CXSCREEN) &&
              questionRect.bottom <= GetSystemMetrics(SM_CYSCREEN))
      << "the question is not whole on screen: its picture would be cut";
  EXPECT_EQ(BandRows(question.image, question.offset.x + 2, question.offset.y + question.client.bottom, kLightBand),
            winui::detail::kConflictBandHeight - 1);
  const auto ask = winui::detail::conflictLayout(question.client.right, question.client.bottom, question.dpi);
  ASSERT_TRUE(ask.has_value());
  expectHangul(question, inImage(question, ask->lines[0]), 6);

  ASSERT_TRUE(finished.ok) << "the finished window was not captured";
  EXPECT_EQ(closeText, L"닫기");
  EXPECT_TRUE(closeUsable);
  EXPECT_TRUE(backgroundGone);
  expectBand(finished, 54);
  expectBar(finished, 1.0);
}

// The icon control of a message box: the static control showing an icon.
HWND boxIcon(HWND box) {
  HWND h = nullptr;
  while ((h = FindWindowExW(box, h, L"Static", nullptr)) != nullptr) {
    if ((GetWindowLongPtrW(h, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return h;
  }
  return nullptr;
}

// Pixels of the icon's place that are plainly red, and plainly yellow:
// the error icon is a red disc, the warning icon a yellow triangle.
struct IconColours {
  int red = 0, yellow = 0;
};

IconColours coloursIn(const uiprobe::Image& img, const RECT& r) {
  IconColours out;
  for (int y = r.top; y < r.bottom && y < img.height; ++y) {
    for (int x = r.left; x < r.right && x < img.width; ++x) {
      const uint32_t c = img.At(x, y);
      const int red = static_cast<int>(c >> 16), green = static_cast<int>((c >> 8) & 0xFF),
                blue = static_cast<int>(c & 0xFF);
      if (red > 160 && green < 100 && blue < 100) ++out.red;
      if (red > 180 && green > 150 && blue < 100) ++out.yellow;
    }
  }
  return out;
}

TEST_F(RunnerShots, QuickKeptOutcomeBoxes) {
  if (GuiDpi() != 96) GTEST_SKIP() << "taken in the 96 DPI run";
  const struct {
    const char* shot;
    const wchar_t* title;
    int icon;  // the system icon the box must show
    bool failed;
    int exit;
  } cases[] = {
      {"runner-box-error", L"실패 · a.zip", 32513, true, 3},  // IDI_HAND
      {"runner-box-warning", L"일부만 풀었습니다 · a.zip", 32515, false, 1},  // IDI_EXCLAMATION
  };
  for (const auto& c : cases) {
    Taken shot;
    bool sameIcon = false;
    RECT iconPlace{};
    user([&] {
      HWND box = WaitForWindow(L"#32770", c.title);
      if (box == nullptr) return giveUp();
      std::this_thread::sleep_for(300ms);
      HWND icon = boxIcon(box);
      if (icon != nullptr) {
        // The box loads the shared system icon, so this process's handle
        // for the same icon is the one it shows.
        const auto shown = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
        sameIcon = shown != nullptr && shown == LoadIconW(nullptr, MAKEINTRESOURCEW(c.icon));
        RECT outer{}, r{};
        GetWindowRect(box, &outer);
        GetWindowRect(icon, &r);
        iconPlace = RECT{r.left - outer.left, r.top - outer.top, r.right - outer.left, r.bottom - outer.top};
      }
      shot = take(box, c.shot, false);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    engine.extract = [&c](const Context&, std::string_view, app::ExtractOptions&) {
      app::ExtractResult r;
      r.Root = "C:\\풀 곳";
      r.Files = 3;
      r.Failed = c.failed ? 0 : 2;
      return std::pair{r, c.failed ? Errorf("아카이브가 손상되었습니다") : Error()};
    };
    EXPECT_EQ(run(), c.exit) << c.shot;

    ASSERT_TRUE(shot.ok) << c.shot << ": no box to capture";
    EXPECT_TRUE(sameIcon) << c.shot;
    const IconColours colours = coloursIn(shot.image, iconPlace);
    const int want = c.failed ? colours.red : colours.yellow, other = c.failed ? colours.yellow : colours.red;
    EXPECT_GT(want, 20) << c.shot << ": red " << colours.red << ", yellow " << colours.yellow;
    EXPECT_GT(want, 4 * other) << c.shot << ": red " << colours.red << ", yellow " << colours.yellow;
  }
}

}  // namespace
}  // namespace qv::quorvelin
