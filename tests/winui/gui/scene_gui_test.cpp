// The owner-drawn scene: buttons at rest, pressed, hot, disabled and
// focused, the closed combo box and a Korean label, captured by uiprobe.exe
// from the screen and checked pixel by pixel in both palettes. The captures
// are kept as core-light.png, core-dark.png (96 DPI) and core-144dpi.png.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "winui/dpi.h"
#include "winui/gui/gui_support.h"
#include "winui/owner_draw.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"
#include "winui/window.h"

namespace qv::winui {
namespace {

using namespace guitest;
using namespace std::chrono_literals;

// The capture below searches for this title as a wide literal, so the two must match.
constexpr const char* kTitle = "quorvelin scene";

// Indices into Scene::buttons and kButtonTexts; kButtonCount sizes both.
enum Button { kRest, kPressed, kHot, kDisabled, kFocused, kButtonCount };
const char* const kButtonTexts[kButtonCount] = {"쉼", "누름(&P)", "위", "끔", "초점"};

// The hot button answers BM_GETSTATE as if the pointer were over it.
LRESULT CALLBACK alwaysHot(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  // Every message is passed on unchanged except that the BM_GETSTATE reply also carries BST_HOT.
  LRESULT r = procs().DefSubclassProc(hwnd, msg, wparam, lparam);
  if (msg == BM_GETSTATE) r |= BST_HOT;
  return r;
}

// Members stay null when their creation failed; the test asserts on them before use.
struct Scene {
  WindowPtr window;
  std::array<HWND, kButtonCount> buttons{};
  HWND combo = nullptr;
  HWND label = nullptr;
};

Scene makeScene() {
  Scene scene;
  // Fixed 460 × 190 window with caption and system menu but no resize border.
  auto made = newWindowStyled(kTitle, 460, 190, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0);
  if (!made) {
    ADD_FAILURE() << made.error().Message();
    return scene;
  }
  scene.window = *made;
  Window& w = *scene.window;
  const Scaler s = w.scaler();
  // Erases with the palette current at paint time and reports the erase as handled.
  w.onErase = [](HDC dc, const RECT& client) {
    fillRect(dc, client, ToColorRef(currentPalette().surface));
    return true;
  };
  for (int i = 0; i < kButtonCount; ++i) {
    auto b = w.createChild("BUTTON", BS_PUSHBUTTON, 100 + i);
    // A button that could not be created stays null in the array.
    if (!b) continue;
    scene.buttons[i] = *b;
    makeOwnerDrawn(*b);
    setWindowText(*b, kButtonTexts[i]);
    // Buttons sit 84 units apart and are 78 wide, leaving a 6-unit gap, all scaled by the window's
    // DPI.
    procs().MoveWindow(*b, s(10 + i * 84), s(10), s(78), s(30), FALSE);
  }
  auto combo = w.createChild("COMBOBOX", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, 200);
  if (combo) {
    scene.combo = *combo;
    for (const wchar_t* item : {L"가나다라마", L"UTF-8 & 기타"}) {
      SendMessageW(*combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SendMessageW(*combo, CB_SETCURSEL, 0, 0);
    // The 200-unit height includes the drop-down list; closed, the box shows only its edit part.
    procs().MoveWindow(*combo, s(10), s(56), s(220), s(200), FALSE);
    drawComboOurselves(*combo);
  }
  auto label = w.createChild("STATIC", SS_LEFT, 300);
  if (label) {
    scene.label = *label;
    // The label comes from the binary's string table: Korean text in an .rc
    // survives only when windres reads it as UTF-8.
    const wchar_t* text = nullptr;
    // A buffer size of 0 makes LoadStringW return a read-only pointer to the resource text and its
    // length instead of copying it.
    const int length = LoadStringW(GetModuleHandleW(nullptr), 1, reinterpret_cast<wchar_t*>(&text), 0);
    EXPECT_EQ(std::wstring(text, length > 0 ? length : 0), L"가나다라마");
    SetWindowTextW(*label, std::wstring(text, length > 0 ? length : 0).c_str());
    // The label's background is painted in the surface colour, which checkGlyphs treats as no ink.
    w.childBg[*label] = ColorRole::kSurface;
    procs().MoveWindow(*label, s(250), s(60), s(190), s(30), FALSE);
  }
  // Held down so it draws in the pressed state.
  SendMessageW(scene.buttons[kPressed], BM_SETSTATE, TRUE, 0);
  procs().SetWindowSubclass(scene.buttons[kHot], alwaysHot, 1, 0);
  EnableWindow(scene.buttons[kDisabled], FALSE);
  w.Show();
  SetForegroundWindow(w.hwnd);
  // Clears the hide-focus UI state so the focus frame is drawn without any keyboard input first.
  SendMessageW(w.hwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  SetFocus(scene.buttons[kFocused]);
  return scene;
}

// A capture of the scene window and where its children sit in it.
struct Shot {
  uiprobe::Image image;
  POINT origin{};  // the window's screen position: image (0, 0)

  // Converts a screen point to image coordinates by subtracting the window's origin.
  uint32_t at(int screen_x, int screen_y) const { return image.At(screen_x - origin.x, screen_y - origin.y); }
};

RECT screenRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

RECT clientScreenRect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Six hex digits, zero-padded: 0x1F2F3F prints as "#1F2F3F", so mismatches read as colours in
// failure output.
std::string hex(uint32_t c) {
  char buf[16];
  snprintf(buf, sizeof buf, "#%06X", c);
  return buf;
}

// Reports failures with ADD_FAILURE because gtest's ASSERT macros only work in functions returning
// void.
bool capture(const Scene& scene, const std::string& name, Shot* shot) {
  Pump(300ms);  // let every part paint
  const std::wstring bmp = ShotPath(name + ".bmp");
  const int rc = RunUiprobe({L"capture", L"--class", L"QuorvelinWindow", L"--title", L"quorvelin scene",
                             ShotPath(name + ".png"), bmp});
  if (rc != 0) {
    ADD_FAILURE() << "uiprobe capture exited with " << rc;
    return false;
  }
  if (!ReadShot(bmp, &shot->image)) {
    ADD_FAILURE() << "cannot read back " << name << ".bmp";
    return false;
  }
  // The window's outer top-left is image (0, 0); the width check confirms the image covers the
  // whole window, so at() maps correctly.
  const RECT r = screenRect(scene.window->hwnd);
  shot->origin = {r.left, r.top};
  EXPECT_EQ(shot->image.width, r.right - r.left);
  return true;
}

void checkColours(const Scene& scene, const Shot& shot, const Palette& p, const std::string& what) {
  struct Probe {
    const char* name;
    int button;
    // A button from top 10 to bottom 40 is sampled at row 25 when dy is negative.
    int dx, dy;  // from the button's left and top; dy < 0: middle row
    Color want;
  };
  const Probe probes[] = {
      {"rest edge", kRest, 0, -1, p.controlEdge},          {"rest face", kRest, 4, 4, p.control},
      {"pressed edge", kPressed, 0, -1, p.accent},         {"pressed face", kPressed, 4, 4, p.controlHot},
      {"hot edge", kHot, 0, -1, p.controlEdge},            {"hot face", kHot, 4, 4, p.controlHot},
      {"disabled edge", kDisabled, 0, -1, p.line},         {"disabled face", kDisabled, 4, 4, p.band},
      {"disabled: no focus frame", kDisabled, 2, -1, p.band},
      {"focused edge", kFocused, 0, -1, p.controlEdge},    {"focus frame 2 px in", kFocused, 2, -1, p.accent},
      {"focused face", kFocused, 4, 4, p.control},
  };
  for (const auto& probe : probes) {
    const RECT r = screenRect(scene.buttons[probe.button]);
    const int y = probe.dy < 0 ? (r.top + r.bottom) / 2 : r.top + probe.dy;
    EXPECT_EQ(hex(shot.at(r.left + probe.dx, y)), hex(probe.want)) << what << ": " << probe.name;
  }

  const RECT c = clientScreenRect(scene.combo);
  const int mid = (c.top + c.bottom) / 2;
  EXPECT_EQ(hex(shot.at(c.left, mid)), hex(p.field)) << what << ": combo frame";
  EXPECT_EQ(hex(shot.at(c.left + 2, c.top + 2)), hex(p.control)) << what << ": combo face";
  // The arrow box width depends on the combo's DPI and client width, as in the list window's
  // check.
  const int box = ArrowBoxWidth(dpiForHwnd(scene.combo), c.right - c.left);
  const int cx = (c.right - box + c.right) / 2;
  const int cy = (c.top + c.bottom) / 2;
  // The down arrow's widest row: 8 pixels from cx - 4, in textDim.
  EXPECT_EQ(hex(shot.at(cx - 4, cy - 2)), hex(p.textDim)) << what << ": arrow row 0, left end";
  EXPECT_EQ(hex(shot.at(cx + 3, cy - 2)), hex(p.textDim)) << what << ": arrow row 0, right end";
  EXPECT_EQ(hex(shot.at(cx - 5, cy - 2)), hex(p.control)) << what << ": beside the arrow";
  EXPECT_EQ(hex(shot.at(cx, cy + 1)), hex(p.textDim)) << what << ": arrow tip";
  // Two pixels left of the tip is already background: the arrow narrows toward its tip.
  EXPECT_EQ(hex(shot.at(cx - 2, cy + 1)), hex(p.control)) << what << ": beside the tip";

  const RECT client = clientScreenRect(scene.window->hwnd);
  // Three pixels into the window's client area, clear of every child.
  EXPECT_EQ(hex(shot.at(client.left + 3, client.top + 3)), hex(p.surface)) << what << ": window background";
}

// The label's five syllables, cut into five equal cells across its ink
// columns, must be five different glyphs: a missing Hangul font draws the
// same box five times.
void checkGlyphs(const Scene& scene, const Shot& shot, const Palette& p) {
  RECT r = clientScreenRect(scene.label);
  // Converts the label's screen rectangle to image coordinates, the frame DistinctGlyphCells
  // expects.
  OffsetRect(&r, -shot.origin.x, -shot.origin.y);
  const GlyphCells cells = DistinctGlyphCells(shot.image, r, p.surface, 5);
  ASSERT_GT(cells.inkWidth, 0) << "the label drew nothing";
  // At least 6 pixels of ink per syllable, so each of the five cells can hold one glyph.
  ASSERT_GE(cells.inkWidth, 5 * 6) << "too narrow for five syllables";
  EXPECT_EQ(cells.distinct, 5) << "Hangul did not draw as five different glyphs";
}

class Scenes : public ::testing::Test {
 protected:
  // Every test starts from the light theme, whatever the registry held before.
  void SetUp() override {
    ASSERT_FALSE(Init());
    SetAppsUseLightTheme(1);
    refreshTheme();
  }
  void TearDown() override {
    // Closes every live window and restores light, so a failed test leaves nothing behind for the
    // next one.
    for (const WindowPtr& w : liveWindows()) w->Close();
    SetAppsUseLightTheme(1);
    refreshTheme();
  }
};

void switchTheme(const Scene& scene, DWORD apps_use_light) {
  // The registry value plus the broadcast the system would send, so the window re-reads the theme.
  SetAppsUseLightTheme(apps_use_light);
  SendMessageW(scene.window->hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

TEST_F(Scenes, LightAndDarkPalettes) {
  Scene scene = makeScene();
  ASSERT_TRUE(scene.window);
  ASSERT_TRUE(scene.combo && scene.label);
  const bool at_144 = GuiDpi() == 144;

  Shot light;
  // At 144 DPI the capture is named core-144dpi; otherwise this is the light capture of a pair.
  ASSERT_TRUE(capture(scene, at_144 ? "core-144dpi" : "core-light", &light));
  checkColours(scene, light, LightPalette(), "light");
  checkGlyphs(scene, light, LightPalette());
  EXPECT_TRUE(CaptureWholeScreen()) << "the gui stage took no picture of the screen";
  if (at_144) {
    // At 144 DPI the arrow box is 27 pixels, here checked for a client width of 1000.
    EXPECT_EQ(ArrowBoxWidth(dpiForHwnd(scene.combo), 1000), 27);
    return;  // the palettes are the same at every DPI
  }

  switchTheme(scene, 0);
  ASSERT_TRUE(ThemeIsDark());
  Shot dark;
  ASSERT_TRUE(capture(scene, "core-dark", &dark));
  checkColours(scene, dark, DarkPalette(), "dark");
  checkGlyphs(scene, dark, DarkPalette());
}

}  // namespace
}  // namespace qv::winui
