#include "controls.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "screen.h"

namespace uiprobe {
namespace {

constexpr UINT kAnswerMs = 2000;

std::wstring withoutAccelerator(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) ++i;  // "&&" stays one '&'
    out.push_back(s[i]);
  }
  return out;
}

struct Search {
  const ChildQuery* q;
  HWND found = nullptr;
};

BOOL CALLBACK matchChild(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  const ChildQuery& q = *s->q;
  if (q.id >= 0 && GetDlgCtrlID(hwnd) != q.id) return TRUE;
  if (!q.cls.empty() && _wcsicmp(ClassOf(hwnd).c_str(), q.cls.c_str()) != 0) return TRUE;
  if (q.has_text) {
    const std::wstring text = WindowText(hwnd);
    if (text != q.text && withoutAccelerator(text) != q.text) return TRUE;
  }
  s->found = hwnd;
  return FALSE;
}

BOOL CALLBACK collectChild(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

// Which of the system's message-box icons a static control shows, told by
// its pixels: icon handles of another process cannot be read here (not
// under Wine, which keeps them per process), but the screen can. Each
// candidate is drawn at the control's size on the control's own
// background and the closest one wins; a control far from all of them
// shows something else.
std::string iconShown(HWND control) {
  if (!IsWindowVisible(control)) return "none";
  RECT r{};
  if (!GetWindowRect(control, &r)) return "unknown";
  Image shown;
  if (!CaptureRect(r, &shown)) return "unknown";
  const uint32_t background = shown.At(0, 0);
  struct Candidate {
    const char* name;
    WORD id;
  };
  // OIC_HAND, OIC_BANG, OIC_NOTE, OIC_QUES: what MB_ICONERROR, MB_ICONWARNING,
  // MB_ICONINFORMATION and MB_ICONQUESTION load.
  const Candidate candidates[] = {{"error", 32513}, {"warning", 32515}, {"info", 32516}, {"question", 32514}};
  const char* best = "unknown";
  uint64_t best_distance = std::numeric_limits<uint64_t>::max();
  bool all_background = true;
  for (size_t i = 0; i < shown.rgb.size(); i += 3) {
    if (shown.At(static_cast<int>((i / 3) % shown.width), static_cast<int>((i / 3) / shown.width)) != background) {
      all_background = false;
      break;
    }
  }
  if (all_background) return "none";
  for (const Candidate& c : candidates) {
    HANDLE icon = LoadImageW(nullptr, MAKEINTRESOURCEW(c.id), IMAGE_ICON, shown.width, shown.height, 0);
    if (icon == nullptr) continue;
    Image drawn;
    const bool ok = RenderIcon(static_cast<HICON>(icon), shown.width, shown.height, background, &drawn);
    DestroyIcon(static_cast<HICON>(icon));
    if (!ok || drawn.rgb.size() != shown.rgb.size()) continue;
    uint64_t distance = 0;
    for (size_t i = 0; i < shown.rgb.size(); ++i) distance += static_cast<uint64_t>(std::abs(shown.rgb[i] - drawn.rgb[i]));
    if (distance < best_distance) {
      best_distance = distance;
      best = c.name;
    }
  }
  // On average within 24 of 255 per channel: the same picture, give or take
  // the blending of its edges.
  if (best_distance > static_cast<uint64_t>(shown.rgb.size()) * 24) return "unknown";
  return best;
}

bool isIconStatic(HWND hwnd) {
  if (_wcsicmp(ClassOf(hwnd).c_str(), L"Static") != 0) return false;
  return (GetWindowLongPtrW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

}  // namespace

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Escape(const std::wstring& w) {
  std::wstring out;
  for (wchar_t c : w) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default: out.push_back(c);
    }
  }
  return Narrow(out);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(hwnd, name, 256);
  return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring WindowText(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length)) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           kAnswerMs, &copied)) {
    return {};
  }
  text.resize(copied < text.size() ? static_cast<size_t>(copied) : text.size() - 1);
  return text;
}

HWND FindChild(HWND parent, const ChildQuery& q) {
  Search s{&q};
  EnumChildWindows(parent, matchChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<std::string> DescribeWindow(HWND hwnd) {
  std::vector<std::string> lines;
  lines.push_back("window\t" + Escape(ClassOf(hwnd)) + "\t" + Escape(WindowText(hwnd)));
  std::vector<HWND> children;
  EnumChildWindows(hwnd, collectChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    const std::string id = std::to_string(GetDlgCtrlID(child));
    if (isIconStatic(child)) {
      lines.push_back(id + "\ticon\t" + iconShown(child));
    } else {
      lines.push_back(id + "\t" + Escape(ClassOf(child)) + "\t" + Escape(WindowText(child)));
    }
  }
  return lines;
}

bool PressButton(HWND button) { return PostMessageW(button, BM_CLICK, 0, 0) != 0; }

bool SetText(HWND hwnd, const std::wstring& text) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, kAnswerMs,
                             &result) != 0;
}

bool ChooseItem(HWND combo, const std::wstring& text) {
  DWORD_PTR index = 0;
  // The system carries the string of CB_FINDSTRINGEXACT and CB_SETCURSEL's
  // number to the other process; the notice is the owner's own message.
  if (!SendMessageTimeoutW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()),
                           SMTO_ABORTIFHUNG, kAnswerMs, &index) ||
      static_cast<LRESULT>(index) == CB_ERR) {
    return false;
  }
  DWORD_PTR chosen = 0;
  if (!SendMessageTimeoutW(combo, CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, kAnswerMs, &chosen) ||
      static_cast<LRESULT>(chosen) == CB_ERR) {
    return false;
  }
  const WPARAM notice = MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(combo)), CBN_SELCHANGE);
  return PostMessageW(GetParent(combo), WM_COMMAND, notice, reinterpret_cast<LPARAM>(combo)) != 0;
}

}  // namespace uiprobe
