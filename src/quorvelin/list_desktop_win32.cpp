#include "quorvelin/list_desktop_win32.h"

namespace qv::quorvelin {

std::unique_ptr<listDesktop> NewListDesktop(const winui::ListWindowPtr&) { return std::make_unique<listDesktop>(); }

}  // namespace qv::quorvelin
