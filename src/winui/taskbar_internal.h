// The taskbar object's once-only state, reset by tests that put a fake
// CoCreateInstance in the procedure table.
#pragma once

namespace qv::winui::detail {

void resetTaskbarForTests();

}  // namespace qv::winui::detail
