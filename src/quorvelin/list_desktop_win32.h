// The list window's actions on the toolkit: its dialogs and boxes owned by
// the list window, the modal progress window over it, the shell.
#pragma once

#ifdef _WIN32

#include <memory>

#include "quorvelin/list_actions.h"
#include "winui/list_window.h"

namespace qv::quorvelin {

std::unique_ptr<listDesktop> NewListDesktop(const winui::ListWindowPtr& win);

}  // namespace qv::quorvelin

#endif  // _WIN32
