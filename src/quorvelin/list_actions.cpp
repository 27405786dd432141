#include "quorvelin/list_actions.h"

namespace qv::quorvelin {

void onTool(listView&, listDesktop&, int) {}
void onActivate(listView&, listDesktop&, int) {}
void dropFiles(listView&, listDesktop&, const std::vector<std::string>&) {}

}  // namespace qv::quorvelin
