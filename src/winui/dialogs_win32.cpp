/*
 * Builds the password and conflict dialogs as toolkit windows, runs each modally and returns the
 * answer its command callback stored. It also wraps the system open-file dialog and a yes/no
 * message box. Each dialog makes its children through child, which stops at the first failure,
 * then sets onCommand, onSize and onErase. It then sizes and centres itself, places its controls
 * once and enters RunModal. The callbacks capture the calling frame's locals, so the dialog is
 * closed before the function returns.
 */
#include <windows.h>

#include <optional>

#include "base/utf.h"
#include "winui/dialogs.h"
#include "winui/dialogs_internal.h"
#include "winui/dialogs_layout.h"
#include "winui/dpi.h"
#include "winui/owner_draw.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"
#include "winui/window.h"

namespace qv::winui {

namespace detail {
// Empty unless a test sets it; readPassword calls it only when set.
std::function<void(HWND, std::span<const char16_t>, std::span<const char32_t>)> passwordReadHook;
}  // namespace detail

namespace {

using detail::Place;

void moveTo(HWND h, const Place& r) { procs().MoveWindow(h, r.left, r.top, r.Width(), r.Height(), TRUE); }
RECT rectOf(const Place& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The client area in the surface colour and the bottom band with its line.
void paintDialog(HDC dc, const RECT& client, int band) {
  const Palette& pal = currentPalette();
  fillRect(dc, client, ToColorRef(pal.surface));
  // The band fills the bottom of the client area, and a 1-pixel line marks its top edge.
  const RECT band_rect{client.left, client.bottom - band, client.right, client.bottom};
  fillRect(dc, band_rect, ToColorRef(pal.band));
  fillRect(dc, RECT{client.left, band_rect.top, client.right, band_rect.top + 1}, ToColorRef(pal.line));
}

Size clientSize(Window& w) {
  RECT client{};
  // A failed GetClientRect leaves the rectangle zero.
  procs().GetClientRect(w.hwnd, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// A label, edit or button made by createChild; any failure ends the dialog.
HWND child(Window& w, const char* cls, DWORD style, int id, const std::string& text, bool& failed) {
  // Once one creation has failed, later calls make nothing, so the caller checks the flag once
  // after all of them.
  if (failed) return nullptr;
  Result<HWND> made = w.createChild(cls, style, id);
  if (!made) {
    failed = true;
    return nullptr;
  }
  if (!text.empty()) setWindowText(*made, text);
  return *made;
}

Secret readPassword(HWND edit) {
  Procs& p = procs();
  // The length in UTF-16 units, without the NUL; zero or less gives an empty Secret.
  const int length = p.GetWindowTextLengthW(edit);
  if (length <= 0) return Secret();
  // One more unit for the NUL that GetWindowTextW writes; runes is as long as units, as
  // passwordFrom requires.
  std::vector<char16_t> units(static_cast<size_t>(length) + 1, 0);
  std::vector<char32_t> runes(units.size(), 0);
  p.GetWindowTextW(edit, reinterpret_cast<wchar_t*>(units.data()), static_cast<int>(units.size()));
  Secret password = detail::passwordFrom(units, runes);
  // The edit is emptied so the text does not stay in the control.
  p.SetWindowTextW(edit, L"");
  // Runs after the wipe, so a test can check the emptied edit and the zeroed buffers.
  if (detail::passwordReadHook) detail::passwordReadHook(edit, units, runes);
  return password;
}

}  // namespace

std::optional<Secret> AskPassword(Window* owner, const std::string& title, const std::string& message) {
  // Height 0 here; resizeClient sets the real client size once the DPI is known.
  Result<WindowPtr> made = newDialogWindow(title, detail::kPasswordWidth, 0);
  if (!made) return std::nullopt;
  WindowPtr dialog = *made;
  Window* dlg = dialog.get();
  bool failed = false;
  HWND label = child(*dlg, "STATIC", SS_LEFTNOWORDWRAP, 0, message, failed);
  HWND edit = child(*dlg, "EDIT", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 0, "", failed);
  HWND ok = child(*dlg, "BUTTON", WS_TABSTOP, IDOK, "확인", failed);
  HWND cancel = child(*dlg, "BUTTON", WS_TABSTOP, IDCANCEL, "취소", failed);
  // A dialog missing any control answers nothing, as a cancel would.
  if (failed) {
    dlg->Close();
    return std::nullopt;
  }
  dlg->childBg[label] = ColorRole::kSurface;
  makeOwnerDrawn(ok);
  makeOwnerDrawn(cancel);

  std::optional<Secret> answer;
  // The callbacks reach this frame's locals: they run only inside RunModal
  // below, and the window is gone (its callbacks dropped) when we return.
  dlg->onCommand = [dlg, edit, &answer](int32_t id, int32_t) {
    // Only OK stores an answer; Cancel, Esc or the close box leave it empty, so the call returns
    // nothing.
    if (id == IDOK) {
      answer = readPassword(edit);
      dlg->Close();
    } else if (id == IDCANCEL) {
      dlg->Close();
    }
  };
  const auto place_all = [dlg, label, edit, ok, cancel](int width, int height) {
    // A zero size means to measure the client area now, as the first call below does.
    if (width == 0 || height == 0) {
      const Size now = clientSize(*dlg);
      width = now.width;
      height = now.height;
    }
    const int dpi = dlg->scaler().dpi;
    const auto at = detail::passwordLayout(width, height, dpi);
    // Nothing is moved while the window is minimised or not yet sized.
    if (!at) return;
    moveTo(label, at->label);
    placeEditInBox(edit, rectOf(at->editBox), ScaleLength(detail::kPasswordEditInset, dpi));
    moveTo(ok, at->ok);
    moveTo(cancel, at->cancel);
  };
  dlg->onSize = place_all;
  dlg->onErase = [dlg](HDC dc, const RECT& client) {
    const int dpi = dlg->scaler().dpi;
    paintDialog(dc, client, ScaleLength(detail::kPasswordBandHeight, dpi));
    const auto at = detail::passwordLayout(client.right - client.left, client.bottom - client.top, dpi);
    if (at) {
      const Palette& pal = currentPalette();
      // The edit box is painted as a framed field; the edit itself sits inset inside it.
      fillRect(dc, rectOf(at->editBox), ToColorRef(pal.surface));
      frameRect(dc, rectOf(at->editBox), ToColorRef(pal.field));
    }
    return true;
  };

  const int dpi = dlg->scaler().dpi;
  // Sized before centring, so the window is centred at its final size.
  dlg->resizeClient(ScaleLength(detail::kPasswordWidth, dpi), detail::passwordClientHeight(dpi));
  dlg->center(owner);
  place_all(0, 0);
  dlg->Show();
  // Focus goes to the edit so the user can type at once.
  procs().SetFocus(edit);
  dlg->RunModal(owner);
  // A modal loop that met the program's end returns early: take the dialog
  // down before its callbacks could outlive this frame.
  if (dlg->Alive()) dlg->Close();
  return answer;
}

std::pair<ConflictChoice, bool> AskConflict(Window& owner, const std::string& title, const ConflictInfo& info) {
  const std::pair<ConflictChoice, bool> none{ConflictChoice::Skip, false};
  Result<WindowPtr> made = newDialogWindow(title, detail::kConflictWidth, 0);
  // A dialog that could not be built answers as Esc would: skip, not for the rest.
  if (!made) return none;
  WindowPtr dialog = *made;
  Window* dlg = dialog.get();
  bool failed = false;
  HWND lines[3] = {
      child(*dlg, "STATIC", SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, 0, info.Path, failed),
      child(*dlg, "STATIC", SS_LEFTNOWORDWRAP, 0, info.Existing, failed),
      child(*dlg, "STATIC", SS_LEFTNOWORDWRAP, 0, info.Incoming, failed),
  };
  HWND box = child(*dlg, "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX, detail::kApplyToAllId, "나머지에도 모두 적용", failed);
  HWND buttons[3] = {};
  for (size_t i = 0; i < detail::conflictButtons.size(); ++i) {
    const detail::ConflictButton& b = detail::conflictButtons[i];
    buttons[i] = child(*dlg, "BUTTON", WS_TABSTOP, b.id, b.text, failed);
  }
  if (failed) {
    dlg->Close();
    return none;
  }
  for (HWND line : lines) dlg->childBg[line] = ColorRole::kSurface;
  dlg->childBg[box] = ColorRole::kSurface;
  // The check box drops the visual style and is painted on the surface colour like the lines.
  dropVisualStyle(box);
  for (HWND b : buttons) makeOwnerDrawn(b);

  std::optional<std::pair<ConflictChoice, bool>> answer;
  dlg->onCommand = [dlg, box, &answer](int32_t id, int32_t) {
    for (const detail::ConflictButton& b : detail::conflictButtons) {
      if (id == b.id) {
        // The check box is read at the moment of the click, together with the chosen button.
        const bool ticked = procs().SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        answer = std::pair{b.choice, ticked};
        dlg->Close();
        return;
      }
    }
    // IDCANCEL closes without an answer, so value_or below gives (skip, false).
    if (id == IDCANCEL) dlg->Close();
  };
  // The HWND arrays are captured by copy, as lambdas copy arrays.
  const auto place_all = [dlg, lines, box, buttons](int width, int height) {
    if (width == 0 || height == 0) {
      const Size now = clientSize(*dlg);
      width = now.width;
      height = now.height;
    }
    const auto at = detail::conflictLayout(width, height, dlg->scaler().dpi);
    if (!at) return;
    for (int i = 0; i < 3; ++i) moveTo(lines[i], at->lines[i]);
    moveTo(box, at->applyToAll);
    for (int i = 0; i < 3; ++i) moveTo(buttons[i], at->buttons[i]);
  };
  dlg->onSize = place_all;
  dlg->onErase = [dlg](HDC dc, const RECT& client) {
    paintDialog(dc, client, ScaleLength(detail::kConflictBandHeight, dlg->scaler().dpi));
    return true;
  };

  const int dpi = dlg->scaler().dpi;
  dlg->resizeClient(ScaleLength(detail::kConflictWidth, dpi), detail::conflictClientHeight(dpi));
  dlg->center(&owner);
  place_all(0, 0);
  dlg->Show();
  // Brings the dialog to the front before the modal loop.
  procs().SetForegroundWindow(dlg->hwnd);
  dlg->RunModal(&owner);
  if (dlg->Alive()) dlg->Close();
  return answer.value_or(none);
}

OpenAnswer AskOpenFile(Window* owner, const std::string& title, std::span<const std::string> filter) {
  OpenAnswer answer = detail::askOpen(owner ? owner->hwnd : nullptr, title, false, filter);
  // One-file mode keeps at most the first path.
  if (answer.Paths.size() > 1) answer.Paths.resize(1);
  return answer;
}

OpenAnswer AskOpenFiles(Window* owner, const std::string& title) {
  // An empty filter becomes the all-files pair in openFilter.
  return detail::askOpen(owner ? owner->hwnd : nullptr, title, true, {});
}

bool Confirm(Window* owner, const std::string& title, const std::string& text) {
  // The wide strings are passed as NUL-terminated text, so anything after a NUL would be lost;
  // such a text is refused instead.
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return false;
  const std::wstring wide_title = utf::ToWide(title), wide_text = utf::ToWide(text);
  // Only the yes button gives true; no, Esc and a failed box give false.
  return procs().MessageBoxW(owner ? owner->hwnd : nullptr, wide_text.c_str(), wide_title.c_str(),
                             detail::kConfirmStyle) == IDYES;
}

}  // namespace qv::winui
