/*
 * Computes control rectangles for the progress, password and conflict windows from the client size
 * and DPI, scaling each 96-DPI length with ScaleLength. Each layout stacks rows down from a top
 * padding. Its buttons sit right-aligned in a bottom band, centred vertically by bandButtonTop.
 * The password and conflict layouts return nothing for a side below 1.
 */
#include "winui/dialogs_layout.h"

#include "winui/dialogs_internal.h"

namespace qv::winui::detail {

namespace {

// The top of a row of buttons of height button centred in a bottom band.
int bandButtonTop(int height, int band, int button) { return height + (band - button) / 2 - band; }

// A place from its corner and size.
Place at(int x, int y, int w, int h) { return Place{x, y, x + w, y + h}; }

}  // namespace

ProgressLayout progressLayout(int width, int height, int dpi, bool has_background) {
  const auto s = [dpi](int v) { return ScaleLength(v, dpi); };
  ProgressLayout out;
  const int pad = s(16);
  out.bar = at(pad, pad, width - 2 * pad, s(20));
  // The first text line starts below the padding, the 20-high bar and a 12 gap.
  const int first = s(20) + s(12) + pad;
  for (int i = 0; i < 3; ++i) out.lines[i] = at(pad, first + i * s(22), width - 2 * pad, s(22));
  const int top = bandButtonTop(height, s(kProgressBandHeight), s(30));
  out.cancel = at(width - pad - s(110), top, s(110), s(30));
  // Background sits left of Cancel, with an 8 gap.
  if (has_background) out.background = at(width - pad - 2 * s(110) - s(8), top, s(110), s(30));
  return out;
}

int barPosition(double fraction) {
  // !(fraction > 0) holds for zero, negatives and NaN alike.
  if (!(fraction > 0)) return 0;  // also NaN
  if (fraction >= 1) return kProgressRange;
  // Truncates: 0.4567 gives 456.
  return static_cast<int>(fraction * kProgressRange);
}

int passwordClientHeight(int dpi) {
  const auto s = [dpi](int v) { return ScaleLength(v, dpi); };
  // Top padding, label, gap, edit box, padding and band; 140 at 96 DPI.
  return s(16) + s(20) + s(10) + s(26) + s(16) + s(kPasswordBandHeight);
}

std::optional<PasswordLayout> passwordLayout(int width, int height, int dpi) {
  if (width < 1 || height < 1) return std::nullopt;
  const auto s = [dpi](int v) { return ScaleLength(v, dpi); };
  PasswordLayout out;
  const int pad_x = s(18);
  out.label = at(pad_x, s(16), width - 2 * pad_x, s(20));
  out.editBox = at(pad_x, s(16) + s(20) + s(10), width - 2 * pad_x, s(26));
  const int top = bandButtonTop(height, s(kPasswordBandHeight), s(28));
  out.cancel = at(width - pad_x - s(92), top, s(92), s(28));
  out.ok = at(width - pad_x - 2 * s(92) - s(8), top, s(92), s(28));
  return out;
}

int conflictClientHeight(int dpi) {
  const auto s = [dpi](int v) { return ScaleLength(v, dpi); };
  // Top padding, three lines, the gap after the first, gap, check box, padding and band; 184 at 96
  // DPI.
  return s(16) + 3 * s(20) + s(8) + s(10) + s(22) + s(16) + s(kConflictBandHeight);
}

std::optional<ConflictLayout> conflictLayout(int width, int height, int dpi) {
  if (width < 1 || height < 1) return std::nullopt;
  const auto s = [dpi](int v) { return ScaleLength(v, dpi); };
  ConflictLayout out;
  const int pad_x = s(18);
  int y = s(16);
  for (int i = 0; i < 3; ++i) {
    out.lines[i] = at(pad_x, y, width - 2 * pad_x, s(20));
    y += s(20);
    // The extra gap after the first line sets the path apart from the two descriptions.
    if (i == 0) y += s(8);
  }
  out.applyToAll = at(pad_x, y + s(10), width - 2 * pad_x, s(22));
  const int top = bandButtonTop(height, s(kConflictBandHeight), s(28));
  int right = width - pad_x;
  // Laid out from the right edge leftwards, with an 8 gap between buttons.
  for (size_t i = 0; i < conflictButtons.size(); ++i) {
    const int w = s(conflictButtons[i].width);
    out.buttons[i] = at(right - w, top, w, s(28));
    right -= w + s(8);
  }
  return out;
}

}  // namespace qv::winui::detail
