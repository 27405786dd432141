// What uiprobe does with the children of another process's window: find
// one by id, text or class, read texts (message boxes included), press
// buttons, fill edits. Cross-process WM_GETTEXT and WM_SETTEXT are carried
// by the system; everything else here is posted or read from the screen.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uiprobe {

// Which child: the first (in EnumChildWindows order) that matches every
// given field. Button texts match with or without their '&' accelerator.
struct ChildQuery {
  int id = -1;
  std::wstring text;
  bool has_text = false;
  std::wstring cls;
};

HWND FindChild(HWND parent, const ChildQuery& q);

// The window's text through WM_GETTEXT with a timeout; empty when it
// does not answer.
std::wstring WindowText(HWND hwnd);
std::wstring ClassOf(HWND hwnd);

// One line per window: the window itself, then every descendant:
//   window <tab> class <tab> title
//   <id> <tab> class <tab> text          (a child)
//   <id> <tab> icon <tab> error|warning|info|question|unknown|none
// Texts are escaped (\\, \n, \r, \t) so each record stays on one line.
std::vector<std::string> DescribeWindow(HWND hwnd);

// Presses a button as a click would: BM_CLICK, posted so that whatever the
// click opens (a modal box) never blocks the probe.
bool PressButton(HWND button);

// Sets an edit's text (WM_SETTEXT); false when the window did not answer.
bool SetText(HWND hwnd, const std::wstring& text);

// Chooses the combo box item of exactly that text as a user would: the
// selection changes and the owner hears CBN_SELCHANGE (posted). False when
// no item has the text or the box did not answer.
bool ChooseItem(HWND combo, const std::wstring& text);

std::string Narrow(const std::wstring& w);
std::string Escape(const std::wstring& w);

}  // namespace uiprobe
