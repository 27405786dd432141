// The progress window and the dialogs on real controls under a display. A
// helper thread plays the user: it waits for the window by class and title,
// then types, clicks and closes through messages, while the test's thread
// runs the modal loop.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "winui/dialogs.h"
#include "winui/dialogs_internal.h"
#include "winui/dialogs_layout.h"
#include "winui/gui/gui_support.h"
#include "winui/owner_draw_model.h"
#include "winui/palette.h"
#include "winui/progress_window.h"
#include "winui/window.h"

namespace qv::winui {
namespace {

using namespace std::chrono_literals;

std::wstring classOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

// The top-level window of the class and title once it is shown and enabled,
// or null after five seconds.
HWND waitFor(const wchar_t* cls, const std::wstring& title) {
  for (int i = 0; i < 250; ++i) {
    HWND h = FindWindowW(cls, title.c_str());
    if (h != nullptr && IsWindowVisible(h) && IsWindowEnabled(h)) return h;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// Whether the owner becomes disabled within two seconds: the dialog shows
// itself just before its modal loop disables the owner.
bool ownerGoesDisabled(HWND owner) {
  for (int i = 0; i < 100; ++i) {
    if (!IsWindowEnabled(owner)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

HWND childOfClass(HWND parent, const wchar_t* cls, int nth = 0) {
  HWND h = nullptr;
  for (int i = 0; i <= nth; ++i) h = FindWindowExW(parent, h, cls, nullptr);
  return h;
}

class Gui : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Init()) << Init().Message(); }
};

// An owner for the modal dialogs: a plain hidden toolkit window, well inside
// the screen so the dialogs centred on it are whole on screen.
WindowPtr makeOwner() {
  Result<WindowPtr> w = newWindowStyled("주인 창", 300, 200, WS_OVERLAPPEDWINDOW, 0);
  EXPECT_TRUE(w) << w.error().Message();
  if (!w) return nullptr;
  SetWindowPos((*w)->hwnd, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return *w;
}

// Checks that a new progress window starts hidden with the full overlapped style and owns six
// child controls with ids 1 to 6, each of the expected class, style bits, text and place.
TEST_F(Gui, ProgressWindowControls) {
  auto made = NewProgressWindow("진행 상황");
  ASSERT_TRUE(made) << made.error().Message();
  ProgressWindow& pw = **made;
  HWND top = pw.window().hwnd;
  EXPECT_FALSE(IsWindowVisible(top));
  EXPECT_EQ(GetWindowLongPtrW(top, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

  // Each control must have `style & mask == want`: the bar is smooth and not marquee, the three
  // text lines are left-aligned without word wrap, and both buttons are owner-drawn tab stops; the
  // lines start with no text.
  const struct {
    int id;
    const wchar_t* cls;
    LONG_PTR mask, want;
    const wchar_t* text;
  } controls[] = {
      {1, L"msctls_progress32", PBS_SMOOTH | PBS_MARQUEE, PBS_SMOOTH, L""},
      {2, L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, L""},
      {3, L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, L""},
      {4, L"Static", SS_TYPEMASK, SS_LEFTNOWORDWRAP, L""},
      {5, L"Button", BS_TYPEMASK | WS_TABSTOP, BS_OWNERDRAW | WS_TABSTOP, L"백그라운드"},
      {6, L"Button", BS_TYPEMASK | WS_TABSTOP, BS_OWNERDRAW | WS_TABSTOP, L"취소"},
  };
  for (const auto& c : controls) {
    HWND h = GetDlgItem(top, c.id);
    ASSERT_NE(h, nullptr) << c.id;
    // The class is compared without regard to case because `classOf` returns whatever case the
    // system registered.
    EXPECT_EQ(_wcsicmp(classOf(h).c_str(), c.cls), 0) << c.id;
    const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE) << c.id;
    EXPECT_EQ(style & c.mask, c.want) << c.id;
    EXPECT_EQ(guitest::WindowText(h), c.text) << c.id;
  }
  // A range of 0 to 1000 means progress is kept in thousandths, so a fraction of 0.4 shows as
  // position 400.
  HWND bar = GetDlgItem(top, 1);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 1000);

  // Every control where the layout puts it for the real client size and DPI.
  RECT client{};
  GetClientRect(top, &client);
  // The expected places come from the same layout function the window uses, fed the measured
  // client size and the window's own DPI, so the test holds at any scale; the background place is
  // dereferenced below, so this call must produce one.
  const detail::ProgressLayout want =
      detail::progressLayout(client.right, client.bottom, pw.window().scaler().dpi, true);
  // `GetWindowRect` gives screen coordinates; mapping the RECT as two POINTs into the parent turns
  // them into client coordinates comparable with the layout.
  const auto placeOf = [top](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(top, id), &r);
    MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
    return detail::Place{r.left, r.top, r.right, r.bottom};
  };
  EXPECT_EQ(placeOf(1), want.bar);
  EXPECT_EQ(placeOf(4), want.lines[2]);
  EXPECT_EQ(placeOf(6), want.cancel);
  EXPECT_EQ(placeOf(5), *want.background);
  pw.Close();
}

TEST_F(Gui, ProgressBarAndMarquee) {
  auto made = NewProgressWindow("막대");
  ASSERT_TRUE(made);
  ProgressWindow& pw = **made;
  HWND bar = GetDlgItem(pw.window().hwnd, 1);
  const auto pos = [bar] { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); };
  const auto marquee = [bar] { return (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0; };
  // Each case pairs a fraction with the expected bar position: negatives clamp to 0, values above
  // 1 clamp to 1000, NaN gives 0, and 0.9999 gives 999, so 999.9 is truncated rather than rounded.
  const std::pair<double, int> cases[] = {
      {0.4, 400}, {-0.5, 0}, {1.7, 1000}, {0.9999, 999}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& [fraction, want] : cases) {
    pw.SetProgress(fraction);
    EXPECT_EQ(pos(), want) << fraction;
  }
  // A second `SetIndeterminate` must keep the marquee on, and a later `SetProgress` must turn it
  // off and set the position (0.25 gives 250).
  pw.SetProgress(0.4);
  pw.SetIndeterminate();
  EXPECT_TRUE(marquee());
  pw.SetIndeterminate();
  EXPECT_TRUE(marquee());
  pw.SetProgress(0.25);
  EXPECT_FALSE(marquee());
  EXPECT_EQ(pos(), 250);

  // The third string is 7 bytes with an embedded NUL; the line started empty, so "as it was" means
  // the empty string here.
  pw.SetLines("첫 줄", "둘째 줄", std::string("셋\0째", 7));
  EXPECT_EQ(guitest::WindowText(GetDlgItem(pw.window().hwnd, 2)), L"첫 줄");
  EXPECT_EQ(guitest::WindowText(GetDlgItem(pw.window().hwnd, 3)), L"둘째 줄");
  EXPECT_EQ(guitest::WindowText(GetDlgItem(pw.window().hwnd, 4)), L"");  // a NUL leaves the line as it was
  pw.Close();
}

// Covers how the close box and the Cancel and Background buttons act before `Finish`, and how they
// act after it.
TEST_F(Gui, ProgressCloseBoxBeforeAndAfterFinish) {
  auto made = NewProgressWindow("닫기 상자");
  ASSERT_TRUE(made);
  ProgressWindow& pw = **made;
  HWND top = pw.window().hwnd;
  pw.Show();

  // Cancel with nothing set does nothing; the close box runs OnCancel and
  // the window stays.
  SendMessageW(top, WM_COMMAND, MAKEWPARAM(6, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, 6)));
  int cancels = 0, backgrounds = 0;
  pw.OnCancel([&] { ++cancels; });
  pw.OnBackground([&] { ++backgrounds; });
  // Before `Finish`, WM_CLOSE runs the cancel handler instead of destroying the window.
  SendMessageW(top, WM_CLOSE, 0, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(IsWindow(top));
  SendMessageW(top, WM_COMMAND, MAKEWPARAM(5, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, 5)));
  EXPECT_EQ(backgrounds, 1);

  // Calling `Finish` twice must be harmless; afterwards the Cancel button shows the close text and
  // Background is hidden.
  pw.Finish();
  pw.Finish();
  EXPECT_TRUE(pw.Finished());
  EXPECT_EQ(guitest::WindowText(GetDlgItem(top, 6)), L"닫기");
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(top, 5)));
  // After `Finish`, the close box destroys the window without running the cancel handler, so
  // `cancels` stays at 1.
  SendMessageW(top, WM_CLOSE, 0, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(pw.window().Alive());
  pw.SetProgress(0.5);  // a gone window ignores its operations
}

// After `Finish`, a click on the Cancel button destroys the window even after the Background
// button was hidden and Cancel was disabled and then re-enabled.
TEST_F(Gui, ProgressCloseButtonAfterFinishAndHiddenBackground) {
  auto made = NewProgressWindow("닫기 단추");
  ASSERT_TRUE(made);
  ProgressWindow& pw = **made;
  HWND top = pw.window().hwnd;
  pw.HideBackground();
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(top, 5)));
  pw.SetCancelEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(top, 6)));
  pw.SetCancelEnabled(true);
  pw.Finish();
  SendMessageW(top, WM_COMMAND, MAKEWPARAM(6, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, 6)));
  EXPECT_FALSE(IsWindow(top));
}

// The window's client area as it is on screen, read pixel by pixel.
class Capture {
 public:
  // `GetDC(hwnd)` gives the client-area DC, so the blit from (0,0) copies the client pixels as
  // they currently are on screen; the window must be shown and uncovered.
  explicit Capture(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    width = client.right;
    height = client.bottom;
    HDC screen = GetDC(hwnd);
    mem_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, width, height);
    // The previous bitmap is kept so the destructor can select it back before deleting `bitmap_`,
    // because a bitmap still selected into a DC cannot be deleted.
    old_ = SelectObject(mem_, bitmap_);
    BitBlt(mem_, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ReleaseDC(hwnd, screen);
  }
  ~Capture() {
    SelectObject(mem_, old_);
    DeleteObject(bitmap_);
    DeleteDC(mem_);
  }
  COLORREF at(int x, int y) const { return GetPixel(mem_, x, y); }
  int width = 0, height = 0;

 private:
  HDC mem_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The theme the toolkit reads: the user's app mode in the test's prefix.
void useDarkTheme(bool dark) {
  // `AppsUseLightTheme` is 0 for dark and 1 for light; `refreshTheme` rereads it, and the
  // assertion stops the test if the toolkit did not follow.
  guitest::SetAppsUseLightTheme(dark ? 0 : 1);
  refreshTheme();
  ASSERT_EQ(ThemeIsDark(), dark);
}

// Runs once per theme and checks the button band and the bar fill in the palette colours.
TEST_F(Gui, ProgressPaintsBandLineAndBar) {
  for (const bool dark : {false, true}) {
    useDarkTheme(dark);
    auto made = NewProgressWindow("칠하기");
    ASSERT_TRUE(made);
    ProgressWindow& pw = **made;
    HWND top = pw.window().hwnd;
    pw.SetProgress(0.4);
    pw.SetLines("압축 푸는 중: 사진.jpg", "3 / 10 파일", "초당 12 MB");
    pw.Show();
    guitest::Pump(400ms);
    const Capture shot(top);
    const Palette& pal = PaletteFor(dark);
    // The band is 54 px at 96 DPI, scaled to the window's DPI; rows 3 px above its top are
    // surface, its top row is the line colour, and rows below are band colour down to the bottom.
    const int band = ScaleLength(54, pw.window().scaler().dpi);
    const int bandTop = shot.height - band;
    EXPECT_EQ(shot.at(2, bandTop - 3), ToColorRef(pal.surface)) << dark;
    EXPECT_EQ(shot.at(2, bandTop), ToColorRef(pal.line)) << dark;
    EXPECT_EQ(shot.at(2, bandTop + 3), ToColorRef(pal.band)) << dark;
    EXPECT_EQ(shot.at(2, shot.height - 2), ToColorRef(pal.band)) << dark;

    // The bar's filled part: the run of the fill colour along its middle
    // row, against 40 % of the inside (the width less its frame).
    const detail::ProgressLayout at =
        detail::progressLayout(shot.width, shot.height, pw.window().scaler().dpi, true);
    const int y = (at.bar.top + at.bar.bottom) / 2;
    // Sampling 3 px inside the bar's left edge starts inside the fill, past the frame.
    const int inset = 3;
    const COLORREF fill = shot.at(at.bar.left + inset, y);
    int start = at.bar.left + inset;
    while (start > at.bar.left && shot.at(start - 1, y) == fill) --start;
    int end = start;
    while (end < at.bar.right && shot.at(end, y) == fill) ++end;
    const int frame = start - at.bar.left;
    // For example, a 300 px bar with a 1 px frame wants 0.4 × 298 = 119.2 filled columns, accepted
    // within one pixel.
    const double want = 0.4 * (at.bar.Width() - 2 * frame);
    EXPECT_NEAR(end - start, want, 1.0) << "frame " << frame << ", dark " << dark;
    pw.Close();
  }
  // Restores the light theme so the tests that follow do not inherit dark mode.
  useDarkTheme(false);
}

// The helper thread reads the password dialog's pixels while the test thread sits in
// `AskPassword`'s modal loop; the result goes back through an atomic flag that is read after
// `join`.
TEST_F(Gui, DialogsPaintBandAndEditBox) {
  useDarkTheme(false);
  const Palette& pal = LightPalette();
  const std::wstring title = L"칠한 암호 창";
  std::atomic<bool> checked{false};
  std::thread user([&] {
    HWND dlg = waitFor(L"QuorvelinWindow", title);
    if (dlg == nullptr) return;
    // The pause gives the dialog time to paint before its client area is copied.
    std::this_thread::sleep_for(300ms);
    const Capture shot(dlg);
    const int dpi = guitest::GuiDpi();
    const auto at = detail::passwordLayout(shot.width, shot.height, dpi);
    const int band = ScaleLength(detail::kPasswordBandHeight, dpi);
    // The `&&` chain stops at the first failure, so `at->` is only dereferenced once the layout is
    // known to exist.
    bool ok = at.has_value();
    ok = ok && shot.at(2, shot.height - band) == ToColorRef(pal.line);
    ok = ok && shot.at(2, shot.height - band + 3) == ToColorRef(pal.band);
    ok = ok && shot.at(2, shot.height - band - 3) == ToColorRef(pal.surface);
    // The box's frame in the field colour, left of the edit inside it.
    ok = ok && shot.at(at->editBox.left, (at->editBox.top + at->editBox.bottom) / 2) == ToColorRef(pal.field);
    ok = ok && shot.at(at->editBox.left + 1, at->editBox.top + 1) == ToColorRef(pal.surface);
    checked = ok;
    // Posting WM_CLOSE ends the modal loop, so `AskPassword` returns no value.
    PostMessageW(dlg, WM_CLOSE, 0, 0);
  });
  EXPECT_FALSE(AskPassword(nullptr, utf::FromWide(title), "암호").has_value());
  user.join();
  EXPECT_TRUE(checked);
}

// Saves progress-window screenshots through the external capture tool and checks the band, the
// Close button, the bar fill and the text ink on the captured image.
TEST_F(Gui, ProgressScreenshots) {
  const int dpi = guitest::GuiDpi();
  struct Shot {
    bool dark;
    const char* name;
  };
  std::vector<Shot> shots = {{false, "progress-144dpi"}};
  // A 144 DPI run makes one light shot under its own name; other runs make one light shot and one
  // dark shot.
  if (dpi != 144) shots = {{false, "progress-light"}, {true, "progress-dark"}};
  for (const Shot& shot : shots) {
    useDarkTheme(shot.dark);
    const std::wstring title = L"압축 푸는 중 - " + utf::ToWide(shot.name);
    auto made = NewProgressWindow(utf::FromWide(title));
    ASSERT_TRUE(made);
    ProgressWindow& pw = **made;
    HWND top = pw.window().hwnd;
    pw.SetProgress(0.4);
    pw.SetLines(
        "압축 푸는 중: 여름 휴가/바닷가 풍경/아주 긴 이름이 붙은 사진 파일이 창의 오른쪽 끝에서 잘리는지 보는 줄, "
        "줄이 길어서 창 너비를 넘는지, 접히지 않고 잘리는지 보려고 더 길게 씀.jpg",
        "파일 12개 중 5개 · 3.2 MB / 8.0 MB", "초당 1.5 MB · 4초 남음");
    // `Finish` is called before `Show` so the shot contains the Close button and the empty place
    // where Background was.
    pw.Finish();
    pw.Show();
    guitest::Pump(500ms);
    uiprobe::Image img;
    ASSERT_TRUE(guitest::ShootWindow(top, shot.name, &img)) << shot.name;

    const Palette& pal = PaletteFor(shot.dark);
    // The capture covers the whole window, including its frame, so each client coordinate is
    // shifted by the client origin's offset.
    const POINT off = guitest::ClientOffset(top);
    RECT client{};
    GetClientRect(top, &client);
    const int wdpi = pw.window().scaler().dpi;
    const detail::ProgressLayout at = detail::progressLayout(client.right, client.bottom, wdpi, true);
    const auto px = [&](int x, int y) { return img.At(off.x + x, off.y + y); };

    // The band: 54 px at 96 DPI, 81 at 144, its top row the line colour.
    const int band = ScaleLength(54, wdpi);
    // 54 × 144 / 96 = 81.
    EXPECT_EQ(band, wdpi == 144 ? 81 : 54);
    // Counting band-coloured rows up from the client bottom stops at the line row, so the count is
    // one less than the band height.
    EXPECT_EQ(guitest::BandRows(img, off.x + 2, off.y + client.bottom, pal.band), band - 1) << shot.name;
    EXPECT_EQ(px(2, client.bottom - band), pal.line) << shot.name;
    EXPECT_EQ(px(2, client.bottom - band - 2), pal.surface) << shot.name;

    // The Close button's face and edge in the palette; Background is gone,
    // so its place shows the band.
    const ButtonLook look = LookOfButton(0, 0), focused = LookOfButton(kStateFocus, 0);
    // The face is sampled an eighth of the way in, past the edge; either the plain face or the
    // focused face is accepted because focus may rest on the button.
    const uint32_t face = px(at.cancel.left + at.cancel.Width() / 8, (at.cancel.top + at.cancel.bottom) / 2);
    EXPECT_TRUE(face == pal.at(look.face) || face == pal.at(focused.face)) << std::hex << face;
    EXPECT_EQ(px(at.cancel.left, (at.cancel.top + at.cancel.bottom) / 2), pal.at(look.edge)) << shot.name;
    // Sampling the centre of Background's place confirms that the hidden button left only band
    // colour there.
    EXPECT_EQ(px((at.background->left + at.background->right) / 2, (at.background->top + at.background->bottom) / 2),
              pal.band);

    // The bar's fill: 40 % of its inside, to a pixel.
    const guitest::BarFill fill = guitest::MeasureBarFill(img, off.x + at.bar.left, off.x + at.bar.right,
                                                         off.y + (at.bar.top + at.bar.bottom) / 2);
    EXPECT_NEAR(fill.filled, 0.4 * (at.bar.Width() - 2 * fill.frame), 1.0) << shot.name;

    // Hangul drawn as glyphs: the first letters of lines 1 and 2 ("압",
    // "파") differ, and both have ink.
    const int cell = ScaleLength(12, wdpi);
    const std::string first = guitest::InkOf(img, off.x + at.lines[0].left, off.y + at.lines[0].top, cell,
                                    at.lines[0].Height(), pal.surface);
    const std::string second = guitest::InkOf(img, off.x + at.lines[1].left, off.y + at.lines[1].top, cell,
                                     at.lines[1].Height(), pal.surface);
    EXPECT_NE(first.find('#'), std::string::npos);
    EXPECT_NE(second.find('#'), std::string::npos);
    // `InkOf` draws '#' wherever a pixel differs from the surface, so two different glyphs give
    // two different patterns.
    EXPECT_NE(first, second) << first << "\n" << second;
    // The long line runs to the right edge of its place and stops there: ink
    // in its last columns, none past it.
    const std::string tail = guitest::InkOf(img, off.x + at.lines[0].right - cell, off.y + at.lines[0].top, cell,
                                   at.lines[0].Height(), pal.surface);
    EXPECT_NE(tail.find('#'), std::string::npos) << shot.name;
    const std::string beyond = guitest::InkOf(img, off.x + at.lines[0].right, off.y + at.lines[0].top,
                                     client.right - at.lines[0].right, at.lines[0].Height(), pal.surface);
    EXPECT_EQ(beyond.find('#'), std::string::npos) << shot.name;
    pw.Close();
  }
  useDarkTheme(false);
}

// The dialogs as people see them (96 DPI run only: the names are fixed).
TEST_F(Gui, DialogScreenshots) {
  // The screenshot names carry no DPI, so only the 96 DPI run takes them.
  if (guitest::GuiDpi() != 96) GTEST_SKIP() << "taken in the 96 DPI run";
  useDarkTheme(false);
  const Palette& pal = LightPalette();
  // Both counts start at -1, so a dialog that never appears or a failed capture fails the final
  // checks.
  std::atomic<int> bandPassword{-1}, bandConflict{-1};
  {
    const std::wstring title = L"암호가 필요합니다";
    std::thread user([&] {
      HWND dlg = waitFor(L"QuorvelinWindow", title);
      if (dlg == nullptr) return;
      HWND edit = childOfClass(dlg, L"Edit");
      // Text is put into the edit before the capture so the shot shows a filled field.
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"비밀번호"));
      std::this_thread::sleep_for(300ms);
      uiprobe::Image img;
      if (guitest::ShootWindow(dlg, "password", &img)) {
        const POINT off = guitest::ClientOffset(dlg);
        RECT client{};
        GetClientRect(dlg, &client);
        bandPassword = guitest::BandRows(img, off.x + 2, off.y + client.bottom, pal.band);
      }
      PostMessageW(dlg, WM_CLOSE, 0, 0);
    });
    EXPECT_FALSE(AskPassword(nullptr, utf::FromWide(title), "«사진.zip»의 암호를 입력하십시오").has_value());
    user.join();
  }
  {
    // `AskConflict` needs an owner window, so a visible one is created for it.
    WindowPtr owner = makeOwner();
    ASSERT_TRUE(owner);
    owner->Show();
    const std::wstring title = L"같은 이름의 파일이 있습니다";
    std::thread user([&] {
      HWND dlg = waitFor(L"QuorvelinWindow", title);
      if (dlg == nullptr) return;
      std::this_thread::sleep_for(300ms);
      uiprobe::Image img;
      if (guitest::ShootWindow(dlg, "conflict", &img)) {
        const POINT off = guitest::ClientOffset(dlg);
        RECT client{};
        GetClientRect(dlg, &client);
        bandConflict = guitest::BandRows(img, off.x + 2, off.y + client.bottom, pal.band);
      }
      PostMessageW(dlg, WM_CLOSE, 0, 0);
    });
    const ConflictInfo info{
        "D:\\사진\\2024\\여름 휴가\\바닷가\\아주 깊은 폴더\\그 아래 폴더\\또 아래 폴더\\마지막 폴더\\풍경 사진 원본.jpg",
        "있는 파일: 2.4 MB · 2024-08-01 10:12", "압축 안의 파일: 2.6 MB · 2024-08-03 18:40"};
    // Closing the conflict dialog must answer Skip with the tick unset.
    EXPECT_EQ(AskConflict(*owner, utf::FromWide(title), info), std::pair(ConflictChoice::Skip, false));
    user.join();
    owner->Close();
  }
  EXPECT_EQ(bandPassword, 51);  // the band less its top line
  EXPECT_EQ(bandConflict, 51);
}

// Records what the read hook observed, for the assertions after `AskPassword` returns.
struct PasswordSeen {
  bool editEmpty = false, unitsZero = false, runesZero = false;
};

TEST_F(Gui, PasswordTypedEnterEscAndCloseBox) {
  WindowPtr owner = makeOwner();
  ASSERT_TRUE(owner);
  owner->Show();
  PasswordSeen seen;
  // The hook receives the edit and the buffers the answer was read into; for a non-empty answer
  // the test expects the edit text and both buffers to be zeroed by the time the hook runs.
  detail::passwordReadHook = [&seen](HWND edit, std::span<const char16_t> units, std::span<const char32_t> runes) {
    seen.editEmpty = GetWindowTextLengthW(edit) == 0;
    seen.unitsZero = std::all_of(units.begin(), units.end(), [](char16_t u) { return u == 0; });
    seen.runesZero = std::all_of(runes.begin(), runes.end(), [](char32_t r) { return r == 0; });
  };

  const std::wstring title = L"암호 입력";
  enum class Act { kEnter, kEsc, kCloseBox };
  const struct {
    Act act;
    const wchar_t* typed;
    std::optional<std::string> want;
  } cases[] = {
      {Act::kEnter, L"비밀🔑", std::string("\xEB\xB9\x84\xEB\xB0\x80\xF0\x9F\x94\x91")},
      {Act::kEnter, L"", std::string()},
      {Act::kEsc, L"x", std::nullopt},
      {Act::kCloseBox, L"x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::atomic<bool> ownerDisabled{false};
    std::thread user([&] {
      HWND dlg = waitFor(L"QuorvelinWindow", title);
      if (dlg == nullptr) return;
      // The owner must become disabled while the dialog is up and be re-enabled after the dialog
      // returns.
      ownerDisabled = ownerGoesDisabled(owner->hwnd);
      HWND edit = childOfClass(dlg, L"Edit");
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.typed));
      if (c.act == Act::kCloseBox) {
        PostMessageW(dlg, WM_CLOSE, 0, 0);
      } else {
        const WPARAM key = c.act == Act::kEnter ? VK_RETURN : VK_ESCAPE;
        // An lParam of 1 is a repeat count of one; 0xC0000001 also sets the previous-state and
        // transition bits that a real key release carries.
        PostMessageW(edit, WM_KEYDOWN, key, 1);
        PostMessageW(edit, WM_KEYUP, key, 0xC0000001);
      }
    });
    // `seen` is cleared before each case so flags left over from an earlier case cannot satisfy
    // this one.
    seen = {};
    const std::optional<Secret> got = AskPassword(owner.get(), utf::FromWide(title), "압축 파일의 암호를 입력하십시오");
    user.join();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner->hwnd));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << utf::FromWide(c.typed);
    if (got) {
      EXPECT_EQ(got->view(), *c.want);
      // The hook checks apply only to non-empty answers.
      if (!c.want->empty()) {
        EXPECT_TRUE(seen.editEmpty);
        EXPECT_TRUE(seen.unitsZero);
        EXPECT_TRUE(seen.runesZero);
      }
    }
  }
  // The hook is cleared because it captures `seen`, which goes out of scope when this test ends.
  detail::passwordReadHook = nullptr;
  owner->Close();
}

TEST_F(Gui, ConflictChoicesAndCancel) {
  WindowPtr owner = makeOwner();
  ASSERT_TRUE(owner);
  owner->Show();
  const std::wstring title = L"이미 있는 파일";
  const ConflictInfo info{"C:\\아주\\긴\\경로\\폴더\\파일.txt", "있는 파일: 1 KB", "압축 안의 파일: 2 KB"};
  enum class Act { kButton, kEsc, kCloseBox };
  const struct {
    bool tick;
    Act act;
    int button;
    std::pair<ConflictChoice, bool> want;
  } cases[] = {
      {true, Act::kButton, 31, {ConflictChoice::Overwrite, true}},
      {false, Act::kButton, 33, {ConflictChoice::Rename, false}},
      {false, Act::kButton, 32, {ConflictChoice::Skip, false}},
      {true, Act::kEsc, 0, {ConflictChoice::Skip, false}},
      {true, Act::kCloseBox, 0, {ConflictChoice::Skip, false}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> ownerDisabled{false}, ellipsis{false};
    std::thread user([&] {
      HWND dlg = waitFor(L"QuorvelinWindow", title);
      if (dlg == nullptr) return;
      ownerDisabled = ownerGoesDisabled(owner->hwnd);
      // The first Static child, the path, must use `SS_PATHELLIPSIS` so a long path is shortened
      // in its middle.
      ellipsis = (GetWindowLongPtrW(childOfClass(dlg, L"Static"), GWL_STYLE) & SS_PATHELLIPSIS) != 0;
      // `SendMessageW` sets the tick synchronously, before the choice click is posted.
      if (c.tick) SendMessageW(GetDlgItem(dlg, 34), BM_CLICK, 0, 0);
      if (c.act == Act::kButton) {
        PostMessageW(GetDlgItem(dlg, c.button), BM_CLICK, 0, 0);
      } else if (c.act == Act::kEsc) {
        PostMessageW(GetDlgItem(dlg, 34), WM_KEYDOWN, VK_ESCAPE, 1);
      } else {
        PostMessageW(dlg, WM_CLOSE, 0, 0);
      }
    });
    const auto got = AskConflict(*owner, utf::FromWide(title), info);
    user.join();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(ellipsis);
    EXPECT_TRUE(IsWindowEnabled(owner->hwnd));
    EXPECT_EQ(got, c.want) << c.button;
  }
  owner->Close();
}

TEST_F(Gui, OpenDialogTwoFilesAndCancel) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvelin-open-test";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.txt", "b.txt"}) {
    // Both files are created empty; `CREATE_ALWAYS` replaces any left over from an earlier run.
    HANDLE h = CreateFileW((folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  const std::filesystem::path before = std::filesystem::current_path();
  // The chosen paths are expected inside `folder`, so the common dialog is made to start in the
  // current directory; the previous directory is restored at the end.
  std::filesystem::current_path(folder);

  const std::wstring title = L"열 파일 고르기";
  for (const bool choose : {true, false}) {
    std::thread user([&] {
      // `#32770` is the system dialog class used by the common file dialog and the message box.
      HWND dlg = waitFor(L"#32770", title);
      if (dlg == nullptr) return;
      if (choose) {
        // The name box: the combo box of newer dialogs, else the plain edit.
        HWND box = GetDlgItem(dlg, 0x47C);
        if (box == nullptr) box = GetDlgItem(dlg, 0x480);
        // Quoted, space-separated names choose several files at once.
        SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"\"a.txt\" \"b.txt\""));
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      } else {
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
    });
    const OpenAnswer got = AskOpenFiles(nullptr, utf::FromWide(title));
    user.join();
    // Cancelling is not an error: `Err` stays clear, `OK` is false and no paths are returned.
    EXPECT_FALSE(got.Err) << got.Err.Message();
    if (choose) {
      ASSERT_TRUE(got.OK);
      ASSERT_EQ(got.Paths.size(), 2u);
      EXPECT_EQ(std::filesystem::path(utf::ToWide(got.Paths[0])), folder / "a.txt");
      EXPECT_EQ(std::filesystem::path(utf::ToWide(got.Paths[1])), folder / "b.txt");
    } else {
      EXPECT_FALSE(got.OK);
      EXPECT_TRUE(got.Paths.empty());
    }
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(folder);
}

TEST_F(Gui, ConfirmYesAndNo) {
  const std::wstring title = L"덮어쓸까요";
  for (const int button : {IDYES, IDNO}) {
    std::thread user([&] {
      HWND box = waitFor(L"#32770", title);
      if (box != nullptr) PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    });
    const bool got = Confirm(nullptr, utf::FromWide(title), "기존 파일을 덮어씁니다");
    user.join();
    EXPECT_EQ(got, button == IDYES);
  }
  // No helper thread runs for this call, so a title with an embedded NUL must make `Confirm`
  // return false without waiting on a box.
  EXPECT_FALSE(Confirm(nullptr, std::string("a\0b", 3), "x"));
}

}  // namespace
}  // namespace qv::winui
