#include "quorvelin/list_run.h"

namespace qv::quorvelin {

int runList(const Context&, std::string_view) { return 3; }

}  // namespace qv::quorvelin
