// What the window core's files share inside the toolkit.
#pragma once

#include <windows.h>

#include "winui/window.h"

namespace qv::winui::detail {

struct WindowAccess {
  static PostQueue& posted(Window& w) { return w.posted_; }
};

// Re-themes every live top-level window after the theme changed.
void rethemeAll();

}  // namespace qv::winui::detail
