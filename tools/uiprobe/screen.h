// Pixels of the screen as the user sees them, for captures and for telling
// which icon a control shows.
#pragma once

#include <windows.h>

#include "image.h"

namespace uiprobe {

// Copies the screen area r (BitBlt from the screen's device context);
// false when it is empty or the copy failed.
bool CaptureRect(const RECT& r, Image* image);

// Draws icon at (0, 0) of a width x height image filled with background
// (0x00RRGGBB), as a static control draws it.
bool RenderIcon(HICON icon, int width, int height, uint32_t background, Image* image);

}  // namespace uiprobe
