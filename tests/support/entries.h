// The members a reader lists, as a copy the test may compare or edit.
#pragma once

#include <vector>

#include "archive/reader.h"
#include "base/context.h"

namespace qv::testutil {

inline Result<std::vector<archive::Entry>> EntriesOf(archive::Reader& r,
                                                     const Context& ctx = Context::Background()) {
  Result<archive::EntryList> listed = r.Entries(ctx);
  if (!listed.ok()) return listed.error();
  return *listed.value();
}

}  // namespace qv::testutil
