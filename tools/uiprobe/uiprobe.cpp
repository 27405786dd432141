// uiprobe: drives windows of another process for the GUI tests.
//
// Which window (every command but run and broadcast-setting): a top-level
// window that matches all of
//   --class NAME       its class
//   --title TEXT       its exact title, or --title-part TEXT: part of it
//   --pid N            the process that owns it
//   --visible          only a visible one
// or --handle HEX for one window exactly. --timeout MS (default 5000)
// bounds every wait, so a test never hangs on the probe; a wait for a
// window of --pid N also ends when that process has ended.
//
//   uiprobe find TARGET
//       prints the window's handle (hex) once such a window exists
//   uiprobe windows [--class NAME] [--pid N] [--visible] ...
//       lists every matching top-level window now, one per line:
//       handle <tab> pid <tab> visible (0/1) <tab> class <tab> title
//   uiprobe wait-gone TARGET
//       waits until no such window is left
//   uiprobe send|post TARGET MSG WPARAM LPARAM
//       sends (prints the result) or posts a message (decimal or 0x hex)
//   uiprobe capture TARGET OUT...
//       copies the window's screen area into each OUT, a .png or .bmp file
//   uiprobe texts TARGET
//       prints the window's and its children's texts (see controls.h),
//       message boxes' icons included
//   uiprobe child TARGET (--id N | --text TEXT | --child-class NAME)
//       prints the handle (hex) of that descendant window, for send/post
//   uiprobe click TARGET (--id N | --text TEXT) [--child-class NAME]
//       presses that child button; only Button children are looked at
//       unless --child-class names another class (a dialog may hold other
//       children of the same id: the open-file dialog's shell list view
//       has id 1, IDOK, ahead of its Open button)
//   uiprobe set-text TARGET (--id N | --child-class NAME) TEXT
//       sets the text of that child (an edit)
//   uiprobe choose TARGET --id N TEXT
//       chooses the item of exactly that text in the child combo box, as a
//       user's pick does (its owner hears CBN_SELCHANGE)
//   uiprobe list TARGET [--id N] [--first N] [--count N]
//       prints the rows of the child list view: row <tab> selected (0/1)
//       <tab> each column's text
//   uiprobe select TARGET [--id N] ROW...
//       selects exactly those rows of the child list view (none: clears)
//   uiprobe activate TARGET [--id N] ROW
//       selects that row of the child list view and double-clicks it
//   uiprobe run [--timeout MS] [--kill] [--cwd DIR] COMMANDLINE
//       starts a program with exactly COMMANDLINE (CreateProcessW), prints
//       "pid N" at once and "exit N" when it ends; after the timeout
//       (default: none) prints "timeout" and, with --kill, ends it
//   uiprobe broadcast-setting TEXT
//       sends WM_SETTINGCHANGE with TEXT to every top-level window
//
// Texts are printed in UTF-8 with \\, \n, \r and \t escaped. Arguments
// after "--" are never read as options.
// Exit status: 0 done, 1 window not found or the operation failed, 2 usage.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "controls.h"
#include "image.h"
#include "remote_list.h"
#include "screen.h"

namespace {

struct Target {
  std::wstring cls, title;
  bool has_title = false, title_part = false, visible = false;
  DWORD pid = 0;
  HWND handle = nullptr;
  DWORD timeout_ms = 5000;
  bool has_timeout = false;

  bool named() const { return handle != nullptr || !cls.empty() || has_title || pid != 0; }
};

struct Options {
  Target target;
  uiprobe::ChildQuery child;
  int first = 0, count = -1;
  bool kill = false;
  std::wstring cwd;
  std::vector<std::wstring> rest;
};

int usage() {
  std::fputs(
      "usage: uiprobe find|wait-gone|texts|capture|send|post|child|click|set-text|choose|list|select|activate TARGET "
      "[ARGS...]\n"
      "         TARGET: [--class NAME] [--title TEXT | --title-part TEXT] [--pid N] [--visible] | --handle HEX\n"
      "       uiprobe windows [--class NAME] [--pid N] [--visible]\n"
      "       uiprobe run [--timeout MS] [--kill] [--cwd DIR] COMMANDLINE\n"
      "       uiprobe broadcast-setting TEXT\n",
      stderr);
  return 2;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool parseNumber(const std::wstring& s, unsigned long long* out) {
  wchar_t* end = nullptr;
  *out = std::wcstoull(s.c_str(), &end, 0);
  return !s.empty() && end != nullptr && *end == L'\0';
}

bool matches(const Target& t, HWND hwnd) {
  if (t.visible && !IsWindowVisible(hwnd)) return false;
  if (t.pid != 0) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != t.pid) return false;
  }
  if (!t.cls.empty() && _wcsicmp(uiprobe::ClassOf(hwnd).c_str(), t.cls.c_str()) != 0) return false;
  if (t.has_title) {
    const std::wstring title = uiprobe::WindowText(hwnd);
    if (t.title_part ? title.find(t.title) == std::wstring::npos : title != t.title) return false;
  }
  return true;
}

struct Enumeration {
  const Target* target;
  std::vector<HWND> found;
};

BOOL CALLBACK collectTopLevel(HWND hwnd, LPARAM param) {
  auto* e = reinterpret_cast<Enumeration*>(param);
  if (matches(*e->target, hwnd)) e->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> matchingNow(const Target& t) {
  if (t.handle != nullptr) return IsWindow(t.handle) ? std::vector<HWND>{t.handle} : std::vector<HWND>{};
  Enumeration e{&t, {}};
  EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&e));
  return e.found;
}

// Whether the process the target names has ended (or never was): a window
// of it will not come any more.
bool processGone(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

// Polls until pred() holds or the target's timeout has passed, or the
// target's process has ended.
template <class Pred>
bool waitFor(const Target& t, Pred pred) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount() - start >= t.timeout_ms) return false;
    if (t.pid != 0 && processGone(t.pid)) return pred();
    Sleep(50);
  }
}

HWND findWindow(const Target& t) {
  HWND found = nullptr;
  waitFor(t, [&] {
    const std::vector<HWND> now = matchingNow(t);
    if (!now.empty()) found = now.front();
    return found != nullptr;
  });
  return found;
}

int printHandle(HWND hwnd) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
  printLine(text);
  return 0;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream f(path.c_str(), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool endsWith(const std::wstring& s, const wchar_t* suffix) {
  const size_t n = std::wcslen(suffix);
  return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, suffix) == 0;
}

int broadcastSetting(const std::wstring& text) {
  DWORD_PTR result = 0;
  // Each window gets at most 2 s; a hung one is skipped, not waited for.
  const LRESULT sent = SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                                           reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, &result);
  return sent != 0 ? 0 : 1;
}

int runProgram(const Options& o) {
  if (o.rest.size() != 1) return usage();
  std::wstring command_line = o.rest[0];  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      o.cwd.empty() ? nullptr : o.cwd.c_str(), &startup, &info)) {
    std::fprintf(stderr, "uiprobe: cannot start the program (error %lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(info.hThread);
  printLine("pid " + std::to_string(info.dwProcessId));
  const DWORD wait = WaitForSingleObject(info.hProcess, o.target.has_timeout ? o.target.timeout_ms : INFINITE);
  int rc = 0;
  if (wait == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    printLine("exit " + std::to_string(code));
  } else {
    printLine("timeout");
    if (o.kill) TerminateProcess(info.hProcess, 1);
    rc = 1;
  }
  CloseHandle(info.hProcess);
  return rc;
}

int listWindows(const Options& o) {
  for (HWND hwnd : matchingNow(o.target)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char handle[32];
    std::snprintf(handle, sizeof handle, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    printLine(std::string(handle) + "\t" + std::to_string(pid) + "\t" + (IsWindowVisible(hwnd) ? "1" : "0") + "\t" +
              uiprobe::Escape(uiprobe::ClassOf(hwnd)) + "\t" + uiprobe::Escape(uiprobe::WindowText(hwnd)));
  }
  return 0;
}

// The child the query names, waited for like a window.
HWND findChild(const Target& t, HWND hwnd, const uiprobe::ChildQuery& q) {
  HWND child = nullptr;
  waitFor(t, [&] {
    child = uiprobe::FindChild(hwnd, q);
    return child != nullptr;
  });
  if (child == nullptr) std::fputs("uiprobe: no such child window\n", stderr);
  return child;
}

HWND findListView(const Options& o, HWND hwnd) {
  uiprobe::ChildQuery q = o.child;
  if (q.cls.empty()) q.cls = L"SysListView32";
  return findChild(o.target, hwnd, q);
}

int sendOrPost(const Options& o, HWND hwnd, bool post) {
  unsigned long long msg = 0, wparam = 0, lparam = 0;
  if (o.rest.size() != 3 || !parseNumber(o.rest[0], &msg) || !parseNumber(o.rest[1], &wparam) ||
      !parseNumber(o.rest[2], &lparam)) {
    return usage();
  }
  if (post) {
    if (!PostMessageW(hwnd, static_cast<UINT>(msg), static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam))) {
      std::fputs("uiprobe: posting failed\n", stderr);
      return 1;
    }
    return 0;
  }
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, static_cast<UINT>(msg), static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam),
                           SMTO_ABORTIFHUNG, o.target.timeout_ms, &result)) {
    std::fputs("uiprobe: the window did not answer\n", stderr);
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(result));
  return 0;
}

int captureTo(const Options& o, HWND hwnd) {
  RECT r{};
  uiprobe::Image image;
  if (!GetWindowRect(hwnd, &r) || !uiprobe::CaptureRect(r, &image)) {
    std::fputs("uiprobe: capturing the window failed\n", stderr);
    return 1;
  }
  for (const std::wstring& out : o.rest) {
    const std::string bytes = endsWith(out, L".bmp") ? uiprobe::EncodeBMP(image) : uiprobe::EncodePNG(image);
    if (bytes.empty() || !writeFile(out, bytes)) {
      std::fprintf(stderr, "uiprobe: cannot write %s\n", uiprobe::Narrow(out).c_str());
      return 1;
    }
  }
  return 0;
}

int listRows(const Options& o, HWND hwnd) {
  HWND list = findListView(o, hwnd);
  if (list == nullptr) return 1;
  std::vector<uiprobe::ListRow> rows;
  if (!uiprobe::ReadListRows(list, o.first, o.count, &rows)) {
    std::fputs("uiprobe: reading the list failed\n", stderr);
    return 1;
  }
  for (const uiprobe::ListRow& row : rows) {
    std::string line = std::to_string(row.index) + "\t" + (row.selected ? "1" : "0");
    for (const std::wstring& cell : row.cells) {
      line += '\t';
      line += uiprobe::Escape(cell);
    }
    printLine(line);
  }
  return 0;
}

int selectRows(const Options& o, HWND hwnd) {
  std::vector<int> rows;
  for (const std::wstring& arg : o.rest) {
    unsigned long long row = 0;
    if (!parseNumber(arg, &row) || row > 0x7fffffff) return usage();
    rows.push_back(static_cast<int>(row));
  }
  HWND list = findListView(o, hwnd);
  if (list == nullptr) return 1;
  if (!uiprobe::SelectListRows(list, rows)) {
    std::fputs("uiprobe: selecting the rows failed\n", stderr);
    return 1;
  }
  return 0;
}

int activateRow(const Options& o, HWND hwnd) {
  unsigned long long row = 0;
  if (o.rest.size() != 1 || !parseNumber(o.rest[0], &row) || row > 0x7fffffff) return usage();
  HWND list = findListView(o, hwnd);
  if (list == nullptr) return 1;
  if (!uiprobe::ActivateListRow(list, static_cast<int>(row))) {
    std::fputs("uiprobe: activating the row failed\n", stderr);
    return 1;
  }
  return 0;
}

// Reads the options of every command; false on a malformed one.
bool parseOptions(int argc, wchar_t** argv, Options* o) {
  bool positional_only = false;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (positional_only || arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
      o->rest.push_back(arg);
      continue;
    }
    if (arg == L"--") {
      positional_only = true;
    } else if (arg == L"--visible") {
      o->target.visible = true;
    } else if (arg == L"--kill") {
      o->kill = true;
    } else if (i + 1 < argc) {
      const std::wstring value = argv[++i];
      unsigned long long n = 0;
      if (arg == L"--class") {
        o->target.cls = value;
      } else if (arg == L"--title" || arg == L"--title-part") {
        o->target.title = value;
        o->target.has_title = true;
        o->target.title_part = arg == L"--title-part";
      } else if (arg == L"--handle") {
        if (!parseNumber(L"0x" + value, &n) || n == 0) return false;
        o->target.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(n));
      } else if (arg == L"--text") {
        o->child.text = value;
        o->child.has_text = true;
      } else if (arg == L"--child-class") {
        o->child.cls = value;
      } else if (arg == L"--cwd") {
        o->cwd = value;
      } else {
        if (!parseNumber(value, &n) || n > 0x7fffffff) return false;
        if (arg == L"--timeout") {
          o->target.timeout_ms = static_cast<DWORD>(n);
          o->target.has_timeout = true;
        } else if (arg == L"--pid") {
          o->target.pid = static_cast<DWORD>(n);
        } else if (arg == L"--id") {
          o->child.id = static_cast<int>(n);
        } else if (arg == L"--first") {
          o->first = static_cast<int>(n);
        } else if (arg == L"--count") {
          o->count = static_cast<int>(n);
        } else {
          return false;
        }
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring command = argv[1];
  if (command == L"broadcast-setting") {
    if (argc != 3) return usage();
    return broadcastSetting(argv[2]);
  }
  Options o;
  if (!parseOptions(argc, argv, &o)) return usage();
  if (command == L"run") return runProgram(o);
  if (command == L"windows") return o.rest.empty() ? listWindows(o) : usage();

  const bool known = command == L"find" || command == L"wait-gone" || command == L"texts" || command == L"capture" ||
                     command == L"send" || command == L"post" || command == L"click" || command == L"set-text" ||
                     command == L"list" || command == L"select" || command == L"child" ||
                     command == L"activate" || command == L"choose";
  if (!known || !o.target.named()) return usage();
  if (command == L"capture" && o.rest.empty()) return usage();
  if (command == L"click" && (o.child.id < 0 && !o.child.has_text)) return usage();
  if (command == L"click" && o.child.cls.empty()) o.child.cls = L"Button";
  if (command == L"child" && (o.child.id < 0 && !o.child.has_text && o.child.cls.empty())) return usage();
  if (command == L"set-text" && (o.rest.size() != 1 || (o.child.id < 0 && o.child.cls.empty()))) return usage();
  if (command == L"choose" && (o.rest.size() != 1 || o.child.id < 0)) return usage();
  if (command == L"choose" && o.child.cls.empty()) o.child.cls = L"ComboBox";
  if ((command == L"find" || command == L"wait-gone" || command == L"texts" || command == L"click" ||
       command == L"list" || command == L"child") &&
      !o.rest.empty()) {
    return usage();
  }

  if (command == L"wait-gone") {
    if (waitFor(o.target, [&] { return matchingNow(o.target).empty(); })) return 0;
    std::fputs("uiprobe: the window is still there\n", stderr);
    return 1;
  }
  HWND hwnd = findWindow(o.target);
  if (hwnd == nullptr) {
    std::fprintf(stderr, "uiprobe: no window of class %s\n", uiprobe::Narrow(o.target.cls).c_str());
    return 1;
  }
  if (command == L"find") return printHandle(hwnd);
  if (command == L"send" || command == L"post") return sendOrPost(o, hwnd, command == L"post");
  if (command == L"capture") return captureTo(o, hwnd);
  if (command == L"texts") {
    for (const std::string& line : uiprobe::DescribeWindow(hwnd)) printLine(line);
    return 0;
  }
  if (command == L"list") return listRows(o, hwnd);
  if (command == L"select") return selectRows(o, hwnd);
  if (command == L"activate") return activateRow(o, hwnd);
  HWND child = findChild(o.target, hwnd, o.child);
  if (child == nullptr) return 1;
  if (command == L"child") return printHandle(child);
  if (command == L"click") return uiprobe::PressButton(child) ? 0 : 1;
  if (command == L"choose") {
    if (uiprobe::ChooseItem(child, o.rest[0])) return 0;
    std::fputs("uiprobe: no such item in the combo box\n", stderr);
    return 1;
  }
  return uiprobe::SetText(child, o.rest[0]) ? 0 : 1;
}
