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

// Runs uiprobe.exe with args (UTF-16, quoted as needed) while pumping this
// thread's messages; returns its exit code, or -1 when it could not start
// or did not end within the timeout (then it is terminated).
int RunUiprobe(const std::vector<std::wstring>& args, std::chrono::milliseconds timeout = 20000ms);

// Where screenshot `name` goes (a Windows path into build/windows/gui-shots).
std::wstring ShotPath(const std::string& name);
// Reads back a BMP that uiprobe wrote.
bool ReadShot(const std::wstring& path, uiprobe::Image* out);

// Asks the gui stage for a picture of the whole X screen (screen-<dpi>.png
// beside the shots) and pumps until it is taken, at most timeout; false
// when nobody took it.
bool CaptureWholeScreen(std::chrono::milliseconds timeout = 5000ms);

// The DPI the gui stage set for this run (QV_GUI_DPI), 96 when unset.
int GuiDpi();

// Sets HKCU ...\Themes\Personalize "AppsUseLightTheme" (a DWORD).
void SetAppsUseLightTheme(DWORD value);

}  // namespace qv::winui::guitest
