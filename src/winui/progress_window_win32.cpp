/*
 * Builds the progress window and drives its controls. NewProgressWindow creates a toolkit window
 * with six children and keeps their handles in a State. Both the ProgressWindow object and the
 * window's erase, size, command and close callbacks share that State. Size changes lay the
 * controls out through detail::progressLayout, and button clicks and the close box reach command.
 * Every setter that touches a control first checks that the window is still alive.
 */
#include "winui/progress_window.h"

#include <commctrl.h>

#include "winui/dialogs_layout.h"
#include "winui/dpi.h"
#include "winui/owner_draw.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"

namespace qv::winui {

using detail::barPosition;
using detail::kProgressBandHeight;
using detail::kProgressRange;

// Held by the window's callbacks and by the ProgressWindow object, so either
// may go first. The window pointer is used only while the window is alive.
struct ProgressWindow::State {
  WindowPtr win;  // released by the callbacks when the window is destroyed
  HWND bar = nullptr;
  HWND lines[3] = {};
  HWND back = nullptr;  // null once removed
  HWND cancel = nullptr;
  std::function<void()> onCancel;
  std::function<void()> onBackground;
  // Set by Finish; from then on Cancel and the close box just close the window.
  bool finished = false;
  // The bar's current mode, so setMarquee changes the style only when switching.
  bool marquee = false;
};

namespace {

using State = ProgressWindow::State;

// A zero width or height, as in the first call after building, means the current client size is
// read instead. The Background button is moved only while it exists and the layout gives it a
// place.
void layout(State& st, int width, int height) {
  Procs& p = procs();
  if (width == 0 || height == 0) {
    RECT client{};
    p.GetClientRect(st.win->hwnd, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  }
  const detail::ProgressLayout at = detail::progressLayout(width, height, st.win->scaler().dpi, st.back != nullptr);
  const auto move = [&p](HWND h, const detail::Place& r) { p.MoveWindow(h, r.left, r.top, r.Width(), r.Height(), TRUE); };
  move(st.bar, at.bar);
  for (int i = 0; i < 3; ++i) move(st.lines[i], at.lines[i]);
  move(st.cancel, at.cancel);
  if (st.back != nullptr && at.background) move(st.back, *at.background);
}

// Fills the client with the surface colour, then a bottom band of kProgressBandHeight scaled to
// the window's dpi, with a one-pixel line on the band's top edge.
bool erase(const State& st, HDC dc, const RECT& client) {
  const Palette& pal = currentPalette();
  fillRect(dc, client, ToColorRef(pal.surface));
  const int band = ScaleLength(kProgressBandHeight, st.win->scaler().dpi);
  const RECT band_rect{client.left, client.bottom - band, client.right, client.bottom};
  fillRect(dc, band_rect, ToColorRef(pal.band));
  fillRect(dc, RECT{client.left, band_rect.top, client.right, band_rect.top + 1}, ToColorRef(pal.line));
  return true;
}

void setMarquee(State& st, bool on) {
  if (st.marquee == on) return;
  st.marquee = on;
  Procs& p = procs();
  LONG_PTR style = p.GetWindowLongPtrW(st.bar, GWL_STYLE);
  // PBM_SETMARQUEE animates only with PBS_MARQUEE in the style, so the bit is switched first. The
  // 30 is the animation step in milliseconds.
  style = on ? (style | PBS_MARQUEE) : (style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  p.SetWindowLongPtrW(st.bar, GWL_STYLE, style);
  p.SendMessageW(st.bar, PBM_SETMARQUEE, on ? TRUE : FALSE, on ? 30 : 0);
  // Leaving marquee restarts the bar at 0 before a real position arrives.
  if (!on) p.SendMessageW(st.bar, PBM_SETPOS, 0, 0);
}

void command(State& st, int id) {
  if (id == ProgressWindow::kBackground) {
    // The callback is copied before it runs, so a callback that replaces itself through
    // OnBackground or OnCancel does not destroy the function that is executing.
    if (st.onBackground) std::function<void()>(st.onBackground)();
  } else if (id == ProgressWindow::kCancel) {
    // After Finish, Cancel only closes the window and onCancel is not run.
    if (st.finished) {
      st.win->Close();
    } else if (st.onCancel) {
      std::function<void()>(st.onCancel)();
    }
  }
}

}  // namespace

Result<std::unique_ptr<ProgressWindow>> NewProgressWindow(const std::string& title) {
  Result<WindowPtr> made = newWindowStyled(title, detail::kProgressWidth, detail::kProgressHeight,
                                           WS_OVERLAPPEDWINDOW, 0);
  if (!made) return made.error();
  auto st = std::make_shared<State>();
  st->win = *made;
  Window& w = *st->win;

  const struct {
    const char* cls;
    DWORD style;
    int id;
  } controls[] = {
      {"msctls_progress32", PBS_SMOOTH, ProgressWindow::kBar},
      {"STATIC", SS_LEFTNOWORDWRAP, ProgressWindow::kLine1},
      {"STATIC", SS_LEFTNOWORDWRAP, ProgressWindow::kLine2},
      {"STATIC", SS_LEFTNOWORDWRAP, ProgressWindow::kLine3},
      {"BUTTON", WS_TABSTOP, ProgressWindow::kBackground},
      {"BUTTON", WS_TABSTOP, ProgressWindow::kCancel},
  };
  HWND made_controls[6] = {};
  for (size_t i = 0; i < std::size(controls); ++i) {
    Result<HWND> child = w.createChild(controls[i].cls, controls[i].style, controls[i].id);
    if (!child) {
      // A half-built window would stay hidden for the rest of the process.
      w.Close();
      return child.error();
    }
    made_controls[i] = *child;
  }
  st->bar = made_controls[0];
  for (int i = 0; i < 3; ++i) st->lines[i] = made_controls[1 + i];
  st->back = made_controls[4];
  st->cancel = made_controls[5];

  // drawLabel reads these window texts when the buttons are painted.
  setWindowText(st->back, "백그라운드");
  setWindowText(st->cancel, "취소");
  makeOwnerDrawn(st->back);
  makeOwnerDrawn(st->cancel);
  // SetProgress sends barPosition(fraction) as a position against this range.
  procs().SendMessageW(st->bar, PBM_SETRANGE32, 0, kProgressRange);
  // The lines' static colours use the surface role, matching the fill in erase.
  for (HWND line : st->lines) w.childBg[line] = ColorRole::kSurface;

  // The callbacks keep the state, and through it the window object, until
  // the window is destroyed; then the toolkit drops them.
  w.onErase = [st](HDC dc, const RECT& client) { return erase(*st, dc, client); };
  w.onSize = [st](int32_t width, int32_t height) { layout(*st, width, height); };
  w.onCommand = [st](int32_t id, int32_t) { command(*st, id); };
  // Returning true lets the close go ahead once finished. Before that, the close box acts as
  // Cancel and the window stays.
  w.onClose = [st] {
    if (st->finished) return true;
    command(*st, ProgressWindow::kCancel);
    return false;
  };
  // Zero sizes make layout read the client area.
  layout(*st, 0, 0);
  return std::unique_ptr<ProgressWindow>(new ProgressWindow(st));
}

ProgressWindow::~ProgressWindow() = default;

Window& ProgressWindow::window() const { return *state_->win; }

void ProgressWindow::SetProgress(double fraction) {
  if (!state_->win->Alive()) return;
  setMarquee(*state_, false);
  procs().SendMessageW(state_->bar, PBM_SETPOS, barPosition(fraction), 0);
}

void ProgressWindow::SetIndeterminate() {
  if (!state_->win->Alive()) return;
  setMarquee(*state_, true);
}

void ProgressWindow::SetLines(std::string_view line1, std::string_view line2, std::string_view line3) {
  if (!state_->win->Alive()) return;
  const std::string_view texts[] = {line1, line2, line3};
  for (int i = 0; i < 3; ++i) setWindowText(state_->lines[i], std::string(texts[i]));
}

// With back null, later layouts are computed without the button and Finish no longer hides it.
void ProgressWindow::HideBackground() {
  if (!state_->win->Alive() || state_->back == nullptr) return;
  procs().ShowWindow(state_->back, SW_HIDE);
  state_->back = nullptr;
}

void ProgressWindow::SetCancelEnabled(bool on) {
  if (!state_->win->Alive()) return;
  procs().EnableWindow(state_->cancel, on ? TRUE : FALSE);
}

void ProgressWindow::Finish() {
  State& st = *state_;
  if (!st.win->Alive()) return;
  st.finished = true;
  setWindowText(st.cancel, "닫기");
  if (st.back != nullptr) procs().ShowWindow(st.back, SW_HIDE);
}

// Reads the flag without the Alive check, so it still answers after the window is gone.
bool ProgressWindow::Finished() const { return state_->finished; }

void ProgressWindow::OnCancel(std::function<void()> fn) { state_->onCancel = std::move(fn); }
void ProgressWindow::OnBackground(std::function<void()> fn) { state_->onBackground = std::move(fn); }

}  // namespace qv::winui
