// Helpers of the GUI test binaries (see README): message pumps with
// timeouts, a helper that closes message boxes, uiprobe.exe, screenshots.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image.h"

namespace qv::winui::guitest {

using namespace std::chrono_literals;

// Dispatches this thread's messages for about `for`.
void Pump(std::chrono::milliseconds duration);
// Dispatches messages until done() is true; false when the timeout came
// first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms);

// A helper thread that waits (up to timeout) for a message box titled
// `title`, then after `delay` closes it. Joined by its destructor; found()
// tells whether a box appeared.
class CloseBoxesLater {
 public:
  CloseBoxesLater(std::wstring title, std::chrono::milliseconds delay, std::chrono::milliseconds timeout = 5000ms);
  ~CloseBoxesLater();
  bool found() const { return found_; }

 private:
  std::thread thread_;
  bool found_ = false;
};

// A window's text (its title, or a control's label).
std::wstring WindowText(HWND hwnd);

// The visible top-level window of the class (null: any) and exact title,
// polled from a helper thread; null when none appeared within timeout.
HWND WaitForWindow(const wchar_t* cls, const std::wstring& title, std::chrono::milliseconds timeout = 5000ms);

// Runs uiprobe.exe with args (UTF-16, quoted as needed) while pumping this
// thread's messages; returns its exit code, or -1 when it could not start
// or did not end within the timeout (then it is terminated).
int RunUiprobe(const std::vector<std::wstring>& args, std::chrono::milliseconds timeout = 20000ms);

// Where screenshot `name` goes (a Windows path into build/windows/gui-shots).
std::wstring ShotPath(const std::string& name);
// Reads back a BMP that uiprobe wrote.
bool ReadShot(const std::wstring& path, uiprobe::Image* out);

// Captures the window (frame and all) through uiprobe into name.png (kept
// for people) and name.bmp, and reads the .bmp back; false when either
// step failed. Safe from any thread: uiprobe finds the window by handle.
bool ShootWindow(HWND hwnd, const std::string& name, uiprobe::Image* out);

// Where the client area starts inside a capture of the whole window.
POINT ClientOffset(HWND hwnd);

// A strip of the image as text, '#' for every pixel that is not
// `background` and '.' for one that is, one row after another: two
// different glyphs give different strips, boxes for missing glyphs equal
// ones.
std::string InkOf(const uiprobe::Image& img, int left, int top, int width, int height, uint32_t background);

// Rows of the colour `band` at column x, counted from row bottom - 1 up.
int BandRows(const uiprobe::Image& img, int x, int bottom, uint32_t band);

// The filled part of a progress bar along row y between left and right
// (image columns): the run of the colour found `inset` pixels in from the
// left edge. frame is how far that run starts from the edge, so the bar's
// inside is its width less 2 * frame.
struct BarFill {
  int frame = 0;
  int filled = 0;
  uint32_t colour = 0;  // of the run
};
BarFill MeasureBarFill(const uiprobe::Image& img, int left, int right, int y, int inset = 3);

// Hangul drawn as glyphs: the columns of `area` (image coordinates) that
// hold ink, cut into `cells` equal cells. A text of that many different
// syllables gives as many different non-empty cells; a missing font draws
// the same box each time, which gives equal cells.
struct GlyphCells {
  int inkWidth = 0;  // first to last inked column; 0 when nothing is drawn
  int distinct = 0;  // different non-empty cells
};
GlyphCells DistinctGlyphCells(const uiprobe::Image& img, RECT area, uint32_t background, int cells);

// Asks the gui stage for a picture of the whole X screen (screen-<dpi>.png
// beside the shots) and pumps until it is taken, at most timeout; false
// when nobody took it.
bool CaptureWholeScreen(std::chrono::milliseconds timeout = 5000ms);

// The DPI the gui stage set for this run (QV_GUI_DPI), 96 when unset.
int GuiDpi();

// Sets HKCU ...\Themes\Personalize "AppsUseLightTheme" (a DWORD).
void SetAppsUseLightTheme(DWORD value);

}  // namespace qv::winui::guitest
