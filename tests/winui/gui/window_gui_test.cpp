// The window core, DPI and theme under Wine with real windows.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "winui/dpi.h"
#include "winui/gui/gui_support.h"
#include "winui/owner_draw.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"
#include "winui/taskbar_internal.h"
#include "winui/window.h"

namespace qv::winui {
namespace {

using namespace guitest;
using namespace std::chrono_literals;

// Puts one procedure table entry back when the test ends.
template <class Fn>
class Swap {
 public:
  // Saves the entry before installing the fake, so the destructor puts back exactly what was
  // there. Passing the slot's own value as the fake only saves it, which lets a test overwrite the
  // slot freely afterwards, as DpiAwarenessChain does.
  Swap(Fn& slot, Fn fake) : slot_(slot), saved_(slot) { slot_ = fake; }
  ~Swap() { slot_ = saved_; }

 private:
  Fn& slot_;
  Fn saved_;
};

// A creation failure is reported as a non-fatal failure and yields null, so callers that use the
// window check it first, usually with ASSERT_TRUE.
WindowPtr makeWindow(const std::string& title, int w = 300, int h = 200) {
  auto made = newWindowStyled(title, w, h, WS_OVERLAPPEDWINDOW, 0);
  if (!made) ADD_FAILURE() << made.error().Message();
  return made ? *made : nullptr;
}

// Destroys whatever a failed test left, so the next one starts clean.
void destroyAll() {
  // Runs from TearDown, so windows left open by a failed assertion don't reach the next test's
  // liveWindows or end its Run early.
  for (const WindowPtr& w : liveWindows()) w->Close();
}

class WindowCore : public ::testing::Test {
 protected:
  // Init's result is falsy on success. The streamed message is evaluated only when the assertion
  // fails, and it relies on a repeated Init returning the same result.
  void SetUp() override { ASSERT_FALSE(Init()) << Init().Message(); }
  void TearDown() override { destroyAll(); }
};

TEST_F(WindowCore, InitIsOnceAndRegistersTheClass) {
  // Two calls give equal results, which is how this test shows that the setup is done once.
  EXPECT_EQ(Init(), Init());
  WindowPtr w = makeWindow("core");
  ASSERT_TRUE(w);
  wchar_t cls[64] = {};
  GetClassNameW(w->hwnd, cls, 64);
  EXPECT_STREQ(cls, L"QuorvelinWindow");
  EXPECT_TRUE(w->Alive());
  EXPECT_FALSE(IsWindowVisible(w->hwnd));  // created hidden
  // After Init, RequireProcs also reports no error.
  EXPECT_FALSE(RequireProcs());
}

TEST_F(WindowCore, RunEndsWhenTheLastWindowIsDestroyed) {
  WindowPtr a = makeWindow("a"), b = makeWindow("b");
  std::vector<std::string> destroyed;
  a->onDestroy = [&] { destroyed.push_back("a"); };
  b->onDestroy = [&] { destroyed.push_back("b"); };
  // A refusing onClose keeps its window alive and registered.
  a->onClose = [] { return false; };
  // The closure runs on the UI thread inside Run. The WM_CLOSE is refused by onClose, yet Close
  // still destroys a, so Close does not consult onClose. Run returns only after the second window
  // is gone.
  ASSERT_TRUE(a->Post([&] {
    SendMessageW(a->hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(a->Alive());
    b->Close();
    a->Close();
  }));
  winui::Run();
  // The destroy order follows the Close calls, b before a.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(a->Alive());
  EXPECT_FALSE(a->Post([] {})) << "posts to a destroyed window are refused";
}

TEST_F(WindowCore, LastWindowGoneBeforeRunLeavesAMessageBoxUp) {
  // Destroying the last window outside Run must not queue a quit message:
  // it would dismiss the next message box at once.
  WindowPtr w = makeWindow("short-lived");
  w->Close();
  // The helper looks for a box with this exact title, so the title passed to MessageBox below must
  // match it.
  CloseBoxesLater closer(L"상자 제목", 400ms);
  const auto start = std::chrono::steady_clock::now();
  MessageBox("상자 제목", "본문", MessageKind::kWarning);
  const auto shown = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closer.found());
  // The 350ms bound leaves slack under the 400ms delay. A box dismissed by a queued quit message
  // would return almost at once and fail this check.
  EXPECT_GE(shown, 350ms);
}

TEST_F(WindowCore, MessageBoxWithNulShowsNothing) {
  const auto start = std::chrono::steady_clock::now();
  // The explicit length 3 keeps the NUL inside the text. Nothing in this test closes a box, so
  // MessageBox must return without showing one, and the one-second bound confirms that it did.
  MessageBox("title", std::string("a\0b", 3), MessageKind::kError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(WindowCore, QuitInRunModalEndsTheEnclosingRun) {
  WindowPtr main = makeWindow("main");
  bool owner_disabled = false;
  bool modal_returned = false;
  // Everything below runs inside the outer Run, so RunModal nests inside that loop.
  ASSERT_TRUE(main->Post([&] {
    auto dialog = newDialogWindow("dialog", 200, 0);
    ASSERT_TRUE(dialog);
    WindowPtr d = *dialog;
    d->Show();
    // Runs inside the modal loop. It records that RunModal disabled the owner, then posts a quit
    // that must end the modal loop and, passed on, the enclosing Run as well.
    ASSERT_TRUE(d->Post([&] {
      owner_disabled = !IsWindowEnabled(main->hwnd);
      PostQuitMessage(0);
    }));
    d->RunModal(main.get());
    modal_returned = true;
    EXPECT_TRUE(d->Alive()) << "RunModal does not destroy its window";
    // The owner is enabled again by the time RunModal returns, even when a quit message ended it.
    EXPECT_TRUE(IsWindowEnabled(main->hwnd));
  }));
  winui::Run();  // ends through the quit message RunModal passed on
  EXPECT_TRUE(owner_disabled);
  EXPECT_TRUE(modal_returned);
  EXPECT_TRUE(main->Alive());
}

TEST_F(WindowCore, PostsBeforeAnyLoopRunInTheFirstModalLoop) {
  WindowPtr main = makeWindow("before");
  bool ran = false;
  // Posted while the UI thread is busy elsewhere: the modal loop of another
  // window dispatches it.
  ASSERT_TRUE(main->Post([&] { ran = true; }));
  auto made = newDialogWindow("modal", 200, 100);
  ASSERT_TRUE(made);
  WindowPtr d = *made;
  d->Show();
  // Closing from inside the loop ends RunModal. By then the post queued earlier for main must have
  // been dispatched too.
  ASSERT_TRUE(d->Post([&] { d->Close(); }));
  // Saved so the check after RunModal shows that a null owner leaves main's enabled state as it
  // was.
  const BOOL main_enabled = IsWindowEnabled(main->hwnd);
  d->RunModal(nullptr);  // no owner: nothing disabled, nothing brought forward
  EXPECT_TRUE(ran);
  EXPECT_EQ(IsWindowEnabled(main->hwnd), main_enabled);
  EXPECT_FALSE(d->Alive());
  d->RunModal(nullptr);  // a destroyed window's modal loop returns at once
}

TEST_F(WindowCore, EscInRunModalIsTheCancelCommand) {
  auto made = newDialogWindow("esc", 200, 100);
  ASSERT_TRUE(made);
  WindowPtr d = *made;
  std::vector<int> commands;
  d->onCommand = [&](int32_t id, int32_t) {
    commands.push_back(id);
    if (id == IDCANCEL) d->Close();
  };
  d->Show();
  SetForegroundWindow(d->hwnd);
  // Esc arrives as a raw key message. RunModal turns it into a WM_COMMAND with IDCANCEL, and the
  // handler answers that by closing.
  PostMessageW(d->hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  // A safety net: the loop must end even if Esc were lost.
  SetTimer(d->hwnd, 7, 5000, nullptr);
  // Any WM_TIMER closes the window. If the timer ended the loop instead of Esc, commands would be
  // empty and the check below would fail.
  d->onTimer = [&] { d->Close(); };
  d->RunModal(nullptr);
  // Exactly one IDCANCEL means the key produced no second command before the window closed.
  EXPECT_EQ(commands, (std::vector<int>{IDCANCEL}));
}

TEST_F(WindowCore, ManyThreadsPostInOrder) {
  constexpr int kThreads = 8, kPosts = 1000;
  WindowPtr w = makeWindow("posts");
  std::vector<std::vector<int>> seen(kThreads);
  // total needs no atomic because only the closures touch it, and all of them run on the UI thread
  // during Run. refused is atomic because the worker threads increment it.
  int total = 0;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        // t and i are captured by value per post; seen, total and w are captured by reference.
        // seen[t] is written only on the UI thread, so the threads share no unguarded writes.
        const bool queued = w->Post([&, t, i] {
          seen[t].push_back(i);
          // The last of the 8 × 1000 = 8000 closures closes the window, which ends Run.
          if (++total == kThreads * kPosts) w->Close();
        });
        if (!queued) ++refused;
      }
    });
  }
  // A guard timer so a lost post fails the test instead of hanging it.
  w->StartTimer(20s, [&] { w->Close(); });
  winui::Run();
  // The threads are joined only after Run. All 8000 closures ran before Run returned, so every
  // thread has already queued its posts and is only finishing its loop.
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(total, kThreads * kPosts);
  for (int t = 0; t < kThreads; ++t) {
    // Order holds per thread: thread t's i-th post runs as its i-th. Posts from different threads
    // may interleave freely.
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(WindowCore, DestroyingAWindowDropsItsQueuedClosures) {
  WindowPtr w = makeWindow("drop");
  std::promise<bool> queued_promise;
  auto queued = queued_promise.get_future();
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    // The promise lives only inside the closure. Destroying that closure without running it drops
    // the last shared_ptr, which breaks the promise and readies the future with a future_error.
    auto answer = std::make_shared<std::promise<int>>();
    auto future = answer->get_future();
    // The Post result reaches the main thread through queued_promise. This makes Close happen only
    // after the closure is queued.
    queued_promise.set_value(w->Post([answer = std::move(answer), &ran] {
      ran = true;
      answer->set_value(1);
    }));
    // Released by the broken promise, not left waiting for ever.
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    // get() rethrows the broken-promise error rather than returning a value.
    EXPECT_THROW(future.get(), std::future_error);
  });
  ASSERT_TRUE(queued.get());
  w->Close();  // before any loop ran the queue
  // The worker ends once Close has dropped the closure, or after its 10-second wait if the closure
  // was not dropped.
  worker.join();
  // Pumping afterwards shows that the dropped closure does not run later either.
  Pump(50ms);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(w->Post([] {}));
  // A null closure is refused as well.
  EXPECT_FALSE(w->Post(nullptr));
}

TEST_F(WindowCore, TimerFiresAndIsReplaced) {
  WindowPtr w = makeWindow("timer");
  int first = 0, second = 0;
  w->StartTimer(0ms, [&] { ++first; });  // below a millisecond: every millisecond
  ASSERT_TRUE(PumpUntil([&] { return first >= 2; }));
  // Starting a second timer replaces the first, so first must stop counting.
  w->StartTimer(10ms, [&] { ++second; });
  const int first_then = first;
  ASSERT_TRUE(PumpUntil([&] { return second >= 2; }));
  EXPECT_EQ(first, first_then);
  w->StopTimer();
  const int second_then = second;
  // 100ms is ten periods of the 10ms timer; none of them may fire after StopTimer.
  Pump(100ms);
  EXPECT_EQ(second, second_then);
}

TEST_F(WindowCore, UnregisteredHandleGetsDefaultProcessing) {
  // A window of our class made behind the registry's back (as during
  // CreateWindowExW) must be handled by DefWindowProcW, not crash.
  HWND raw = CreateWindowExW(0, kClassName, L"raw", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(raw, nullptr);
  // The handle has no registry entry, so the posted-closure message has nothing to run and must
  // return 0.
  EXPECT_EQ(SendMessageW(raw, kPostedMessage, 0, 0), 0);
  // Default processing still applies the text and returns TRUE.
  EXPECT_EQ(SendMessageW(raw, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x")), TRUE);
  DestroyWindow(raw);
}

TEST_F(WindowCore, ChildrenGetTheWindowFont) {
  WindowPtr w = makeWindow("children");
  auto a = w->createChild("STATIC", 0, 10);
  auto b = w->createChild("BUTTON", BS_PUSHBUTTON, 11);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // children holds the handles in creation order.
  EXPECT_EQ(w->children, (std::vector<HWND>{*a, *b}));
  HFONT font = w->currentFont();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(*a, WM_GETFONT, 0, 0)), font);
  EXPECT_EQ(GetDlgCtrlID(*b), 11);
  auto bad = w->createChild("NoSuchClass", 0, 12);
  ASSERT_FALSE(bad);
  // The error text contains the requested class name followed by a fixed message.
  EXPECT_NE(bad.error().Message().find("NoSuchClass 컨트롤을 만들지 못했다"), std::string::npos);
}

TEST_F(WindowCore, FontsPerDpiAreMadeOnce) {
  // DPI 0 is treated as 96 and yields the same cached font.
  EXPECT_EQ(fontForDPI(0), fontForDPI(96));
  // The same handle twice shows that fonts are cached per DPI, not made anew.
  EXPECT_EQ(fontForDPI(144), fontForDPI(144));
  EXPECT_NE(fontForDPI(144), nullptr);
  LOGFONTW at96{}, at192{};
  GetObjectW(fontForDPI(96), sizeof at96, &at96);
  GetObjectW(fontForDPI(192), sizeof at192, &at192);
  EXPECT_NE(at96.lfHeight, 0);
  // Twice the DPI, about twice the height (truncation may lose one).
  EXPECT_NEAR(std::abs(at192.lfHeight), 2 * std::abs(at96.lfHeight), 1)
      << "96: " << at96.lfHeight << " 192: " << at192.lfHeight;
}

TEST_F(WindowCore, DpiChangeSwitchesEveryFont) {
  WindowPtr w = makeWindow("dpi");
  std::vector<HWND> kids;
  for (const char* cls : {"STATIC", "BUTTON", "EDIT"}) {
    auto child = w->createChild(cls, 0, 0);
    ASSERT_TRUE(child);
    kids.push_back(*child);
  }
  std::vector<int> dpis;
  int sizes = 0;
  w->onDPIChanged = [&](int dpi) { dpis.push_back(dpi); };
  w->onSize = [&](int32_t, int32_t) { ++sizes; };

  RECT suggested{40, 50, 40 + 600, 50 + 400};
  // The new DPI is in both halves of wParam and a suggested rectangle is in lParam. The window
  // must take the rectangle exactly: origin (40, 50), size 600 × 400.
  SendMessageW(w->hwnd, kDpiChangedMessage, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(w->hwnd, &now);
  EXPECT_EQ(now.left, 40);
  EXPECT_EQ(now.top, 50);
  EXPECT_EQ(now.right - now.left, 600);
  EXPECT_EQ(now.bottom - now.top, 400);
  // Every child is switched to the cached font for the new DPI, not only the window itself.
  for (HWND kid : kids) EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(kid, WM_GETFONT, 0, 0)), fontForDPI(144));
  EXPECT_EQ(w->font, fontForDPI(144));

  const int sizes_before = sizes;
  // With lParam 0 the window keeps its rectangle, yet it still switches fonts, calls onDPIChanged
  // and produces a size notification.
  SendMessageW(w->hwnd, kDpiChangedMessage, MAKEWPARAM(120, 120), 0);  // no suggested rectangle
  RECT same{};
  GetWindowRect(w->hwnd, &same);
  EXPECT_EQ(same.left, 40);
  EXPECT_EQ(same.right - same.left, 600);
  for (HWND kid : kids) EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(kid, WM_GETFONT, 0, 0)), fontForDPI(120));
  EXPECT_EQ(dpis, (std::vector<int>{144, 120}));
  EXPECT_GT(sizes, sizes_before);
}

TEST_F(WindowCore, NewWindowScalesToItsDpi) {
  WindowPtr w = makeWindow("scaled", 520, 230);
  RECT r{};
  GetWindowRect(w->hwnd, &r);
  const int dpi = DPIForWindow(*w);
  EXPECT_EQ(dpi, GuiDpi()) << "the stage's LogPixels reach the DPI queries";
  // At 144 DPI the sizes are exact: 520 × 1.5 = 780 and 230 × 1.5 = 345. Other stage DPIs are
  // checked through ScaleLength.
  if (dpi == 144) {
    EXPECT_EQ(r.right - r.left, 780);
    EXPECT_EQ(r.bottom - r.top, 345);
  } else {
    EXPECT_EQ(r.right - r.left, ScaleLength(520, dpi));
    EXPECT_EQ(r.bottom - r.top, ScaleLength(230, dpi));
  }
  // A height of 0 asks the dialog to size itself later.
  auto d = newDialogWindow("tiny", 200, 0);
  ASSERT_TRUE(d);
  GetWindowRect((*d)->hwnd, &r);
  // 10 pixels until the dialog sizes itself; the system may keep a caption's
  // minimum.
  EXPECT_LE(r.bottom - r.top, std::max(ScaleLength(10, dpi), GetSystemMetrics(SM_CYMIN)));
}

TEST_F(WindowCore, LayoutHelpers) {
  WindowPtr w = makeWindow("layout", 400, 300);
  // resizeClient sets the client area, so the outer window ends up larger by its frame.
  w->resizeClient(250, 120);
  RECT client{};
  GetClientRect(w->hwnd, &client);
  EXPECT_EQ(client.right, 250);
  EXPECT_EQ(client.bottom, 120);

  // A hidden owner does not count: centred on the primary screen.
  WindowPtr owner = makeWindow("owner", 200, 200);
  w->center(owner.get());
  RECT r{};
  GetWindowRect(w->hwnd, &r);
  // Centring uses integer division: (screen width − window width) / 2, and likewise for the top
  // edge.
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);

  auto edit = w->createChild("EDIT", ES_AUTOHSCROLL, 5);
  ASSERT_TRUE(edit);
  const int32_t line = messageFontHeight(*edit);
  EXPECT_GT(line, 0);
  // A box 200 wide and line + 12 tall with inset 4 gives an edit that is line + 2 tall and 200 − 2
  // × 4 = 192 wide.
  placeEditInBox(*edit, RECT{10, 10, 210, 10 + line + 12}, 4);
  RECT e{};
  GetWindowRect(*edit, &e);
  EXPECT_EQ(e.bottom - e.top, line + 2);
  EXPECT_EQ(e.right - e.left, 200 - 8);

  setWindowText(w->hwnd, "제목 · 둘");
  EXPECT_EQ(windowText(w->hwnd), "제목 · 둘");
  // A text with an embedded NUL is refused, and the previous title stays.
  setWindowText(w->hwnd, std::string("no\0pe", 5));
  EXPECT_EQ(windowText(w->hwnd), "제목 · 둘");
  w->SetTitle("");
  EXPECT_EQ(windowText(w->hwnd), "");
}

// A DROPFILES block with wide paths, as the shell hands one over.
HDROP makeDrop(const std::vector<std::wstring>& paths) {
  // One unit is for the empty string that ends the list, and each path adds its length plus its
  // own terminator. For {"ab"} that is 1 + 3 = 4 wide characters after the header.
  size_t units = 1;
  for (const auto& p : paths) units += p.size() + 1;
  // GMEM_ZEROINIT supplies every terminator, so the copy loop only writes the characters.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(mem));
  // pFiles is the byte offset from the start of the block to the first path, which sits directly
  // after the header.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(drop + 1);
  for (const auto& p : paths) {
    std::copy(p.begin(), p.end(), out);
    // Steps past the zero already left as this path's terminator.
    out += p.size() + 1;
  }
  GlobalUnlock(mem);
  return static_cast<HDROP>(mem);
}

TEST_F(WindowCore, DroppedFiles) {
  WindowPtr w = makeWindow("drop");
  std::vector<std::vector<std::string>> calls;
  w->AcceptDroppedFiles([&](const std::vector<std::string>& paths) { calls.push_back(paths); });
  EXPECT_TRUE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  std::wstring long_path = L"C:\\";
  std::string long_utf8 = "C:\\";
  // Each piece is 9 characters, so the path is 3 + 30 × 9 + 5 = 278 wide characters, past 260. It
  // must still come through whole and converted to UTF-8.
  for (int i = 0; i < 30; ++i) {
    long_path += L"폴더이름열자까지\\";
    long_utf8 += "폴더이름열자까지\\";
  }
  long_path += L"끝.zip";
  long_utf8 += "끝.zip";
  ASSERT_GT(long_path.size(), 260u);
  SendMessageW(w->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({L"C:\\자료\\압축 파일.zip", long_path})), 0);
  SendMessageW(w->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({})), 0);  // nothing: no call
  ASSERT_EQ(calls.size(), 1u);
  // The paths arrive in block order, converted to UTF-8.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"C:\\자료\\압축 파일.zip", long_utf8}));

  // A null callback also clears WS_EX_ACCEPTFILES.
  w->AcceptDroppedFiles(nullptr);
  EXPECT_FALSE(GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

// Records DwmSetWindowAttribute calls; answers from a plan.
struct DwmLog {
  struct Call {
    HWND hwnd;
    DWORD attribute;
    BOOL value;
  };
  // These are static so that Set, a plain function pointer placed in the procedure table, can
  // reach them.
  static inline std::vector<Call> calls;
  static inline HRESULT answer20 = S_OK, answer19 = S_OK;
  static HRESULT WINAPI Set(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
    // value becomes -1 when size isn't a BOOL's size, so a mismatch shows up as neither TRUE nor
    // FALSE.
    calls.push_back({hwnd, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1});
    // Attribute 20 gets answer20; any other attribute gets answer19.
    return attribute == 20 ? answer20 : answer19;
  }
};

TEST_F(WindowCore, TitleBarFallsBackToAttribute19) {
  WindowPtr w = makeWindow("title bar");
  Swap swap(procs().DwmSetWindowAttribute, &DwmLog::Set);
  struct Case {
    HRESULT answer20, answer19;
    std::vector<DWORD> attributes;
  };
  // Attribute 20 is tried first. Attribute 19 is tried only after 20 is refused, and when both are
  // refused the calls stop after two.
  const Case cases[] = {
      {S_OK, S_OK, {20}},
      {E_INVALIDARG, S_OK, {20, 19}},
      {E_INVALIDARG, E_INVALIDARG, {20, 19}},  // both refused: default title bar, no error
  };
  for (const auto& c : cases) {
    DwmLog::calls.clear();
    DwmLog::answer20 = c.answer20;
    DwmLog::answer19 = c.answer19;
    applyTitleBarTheme(w->hwnd);
    std::vector<DWORD> got;
    for (const auto& call : DwmLog::calls) {
      got.push_back(call.attribute);
      EXPECT_EQ(call.hwnd, w->hwnd);
      // Every call carries the current theme as a BOOL.
      EXPECT_EQ(call.value, ThemeIsDark() ? TRUE : FALSE);
    }
    EXPECT_EQ(got, c.attributes);
  }
}

TEST_F(WindowCore, ThemeChangeReachesEveryWindow) {
  // Another process broadcasts the change; the first window to see it
  // re-themes both, the second finds nothing new.
  SetAppsUseLightTheme(1);
  // Rereads the setting so the cached theme starts light.
  refreshTheme();
  ASSERT_FALSE(ThemeIsDark());
  WindowPtr a = makeWindow("theme a"), b = makeWindow("theme b");
  a->Show();
  b->Show();
  int themed_a = 0, themed_b = 0;
  a->onThemeChanged = [&] { ++themed_a; };
  b->onThemeChanged = [&] { ++themed_b; };
  DwmLog::calls.clear();
  DwmLog::answer20 = S_OK;
  Swap swap(procs().DwmSetWindowAttribute, &DwmLog::Set);

  // Another text, or the right text with nothing changed: nothing happens.
  SendMessageW(a->hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  // lParam 0 carries no text at all.
  SendMessageW(a->hwnd, WM_SETTINGCHANGE, 0, 0);
  // The setting is now dark, but the Policy text must not cause a reread.
  SetAppsUseLightTheme(0);
  SendMessageW(a->hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
  EXPECT_EQ(themed_a + themed_b, 0);
  EXPECT_TRUE(DwmLog::calls.empty());

  // The broadcast comes from the helper program, and the 100ms pump lets both windows receive it.
  EXPECT_EQ(RunUiprobe({L"broadcast-setting", L"ImmersiveColorSet"}), 0);
  Pump(100ms);
  EXPECT_TRUE(ThemeIsDark());
  EXPECT_EQ(themed_a, 1);
  EXPECT_EQ(themed_b, 1);
  std::vector<HWND> dark_bars;
  // Only TRUE values count. Equality with the sorted pair means each window got exactly one dark
  // title-bar call, in either order.
  for (const auto& call : DwmLog::calls) {
    if (call.value == TRUE) dark_bars.push_back(call.hwnd);
  }
  std::sort(dark_bars.begin(), dark_bars.end());
  std::vector<HWND> both{a->hwnd, b->hwnd};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(dark_bars, both);

  // Puts the light theme back for the tests that follow.
  SetAppsUseLightTheme(1);
  refreshTheme();
}

struct TaskbarLog {
  std::vector<std::pair<HWND, int>> states;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> values;
  int released = 0;
};

// A taskbar list that records what it was told. A static object, never
// deleted through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeTaskbar final : public ITaskbarList3 {
 public:
  static inline TaskbarLog log;
  static inline HRESULT init_answer = S_OK;

  // Hands out itself for any interface ID.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  // The reference counts are constant because the object is static and never freed. Release is
  // counted so the HrInit failure path can be checked.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override {
    ++log.released;
    return 1;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override { return init_answer; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG total) override {
    log.values.emplace_back(done, total);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG flags) override {
    log.states.emplace_back(hwnd, static_cast<int>(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
};
#pragma GCC diagnostic pop

FakeTaskbar fakeTaskbar;

// Hands out the static fake for any class and interface.
HRESULT WINAPI createFakeTaskbar(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
  *out = static_cast<ITaskbarList3*>(&fakeTaskbar);
  return S_OK;
}

// Fails as an unregistered class would, with out set to null.
HRESULT WINAPI createNothing(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
  *out = nullptr;
  return REGDB_E_CLASSNOTREG;
}

TEST_F(WindowCore, TaskbarProgress) {
  WindowPtr w = makeWindow("taskbar");
  {
    Swap swap(procs().CoCreateInstance, &createFakeTaskbar);
    // Makes the next taskbar call obtain its object anew through the swapped CoCreateInstance.
    detail::resetTaskbarForTests();
    FakeTaskbar::log = TaskbarLog{};
    FakeTaskbar::init_answer = S_OK;
    // A total of 0 gives an indeterminate state with no value. 1200/1000 is clamped to 1000/1000.
    w->SetTaskbarProgress(5, 0);
    w->SetTaskbarProgress(1200, 1000);
    w->SetTaskbarProgress(250, 1000);
    w->SetTaskbarState(TaskbarState::kError);
    using States = std::vector<std::pair<HWND, int>>;
    // The log holds the raw TBPFLAG integers. Every progress call sets a state, but only
    // determinate ones set a value, so four states go with two values.
    EXPECT_EQ(FakeTaskbar::log.states, (States{{w->hwnd, 1}, {w->hwnd, 2}, {w->hwnd, 2}, {w->hwnd, 4}}));
    using Values = std::vector<std::pair<ULONGLONG, ULONGLONG>>;
    EXPECT_EQ(FakeTaskbar::log.values, (Values{{1000, 1000}, {250, 1000}}));

    // HrInit failing: the object is released and the taskbar stays quiet.
    detail::resetTaskbarForTests();
    FakeTaskbar::log = TaskbarLog{};
    FakeTaskbar::init_answer = E_FAIL;
    w->SetTaskbarProgress(1, 2);
    // The object that failed HrInit is released exactly once.
    EXPECT_EQ(FakeTaskbar::log.released, 1);
    EXPECT_TRUE(FakeTaskbar::log.states.empty());
  }
  {
    Swap swap(procs().CoCreateInstance, &createNothing);
    detail::resetTaskbarForTests();
    w->SetTaskbarProgress(1, 2);  // no object: nothing, silently
  }
  detail::resetTaskbarForTests();
  w->SetTaskbarProgress(1, 2);  // Wine's own taskbar list answers and does nothing
}

BOOL WINAPI acceptContext(DpiAwarenessContext) { return TRUE; }
BOOL WINAPI refuseContext(DpiAwarenessContext) { return FALSE; }
// A fixed context handle; here it only has to be passed on to the awareness procedure.
DpiAwarenessContext WINAPI threadContext() { return reinterpret_cast<DpiAwarenessContext>(static_cast<intptr_t>(-4)); }
int WINAPI awarenessUnknown(DpiAwarenessContext) { return -1; }
int WINAPI awarenessPerMonitor(DpiAwarenessContext) { return 2; }
BOOL WINAPI processAware() { return TRUE; }

TEST_F(WindowCore, DpiAwarenessChain) {
  Procs& p = procs();
  // Each slot is swapped with itself, which only saves it. The loop below overwrites the slots,
  // and these Swaps restore the real procedures when the test ends.
  Swap a(p.SetProcessDpiAwarenessContext, p.SetProcessDpiAwarenessContext);
  Swap b(p.GetThreadDpiAwarenessContext, p.GetThreadDpiAwarenessContext);
  Swap c(p.GetAwarenessFromDpiAwarenessContext, p.GetAwarenessFromDpiAwarenessContext);
  Swap d(p.SetProcessDPIAware, p.SetProcessDPIAware);
  struct Case {
    SetProcessDpiAwarenessContextFn set_context;
    GetThreadDpiAwarenessContextFn thread_context;
    GetAwarenessFromDpiAwarenessContextFn awareness;
    decltype(&::SetProcessDPIAware) set_aware;
    DpiAwareness want;
    const char* why;
  };
  const Case cases[] = {
      {acceptContext, threadContext, awarenessPerMonitor, processAware, DpiAwareness::kPerMonitorV2, "newest"},
      {refuseContext, threadContext, awarenessPerMonitor, processAware, DpiAwareness::kAsManifest,
       "context refused (as Wine does): the manifest's awareness stays"},
      {nullptr, threadContext, awarenessUnknown, processAware, DpiAwareness::kSystem, "unknown awareness"},
      {nullptr, nullptr, awarenessPerMonitor, processAware, DpiAwareness::kSystem, "half of the pair missing"},
      {nullptr, nullptr, nullptr, nullptr, DpiAwareness::kUnaware, "nothing available"},
  };
  // Each case sets all four slots, so no case inherits another's procedures.
  for (const auto& k : cases) {
    p.SetProcessDpiAwarenessContext = k.set_context;
    p.GetThreadDpiAwarenessContext = k.thread_context;
    p.GetAwarenessFromDpiAwarenessContext = k.awareness;
    p.SetProcessDPIAware = k.set_aware;
    EXPECT_EQ(setDpiAwareness(), k.want) << k.why;
  }
}

UINT WINAPI noDpi(HWND) { return 0; }

TEST_F(WindowCore, MissingDpiProceduresFallBackTo96) {
  WindowPtr w = makeWindow("fallback");
  {
    // A missing procedure falls back to 96.
    Swap swap(procs().GetDpiForWindow, GetDpiForWindowFn{nullptr});
    EXPECT_EQ(DPIForWindow(*w), 96);
  }
  Swap swap(procs().GetDpiForWindow, &noDpi);
  // A procedure that answers 0 is treated as 96 too.
  EXPECT_EQ(dpiForHwnd(w->hwnd), 96);
  // At 96 DPI the scaler leaves lengths unchanged.
  EXPECT_EQ(w->scaler()(52), 52);
}

}  // namespace
}  // namespace qv::winui
