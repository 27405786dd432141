/*
 * Opens the system's default-apps settings page for this program's registration.
 */
#include "shellreg/shellreg.h"
#include "winui/shell_open.h"

namespace qv::shellreg {

Error OpenDefaultAppsPage() { return winui::OpenSettingsPage("ms-settings:defaultapps?registeredAppUser=quorvelin"); }

}  // namespace qv::shellreg
