// The engine as the list window's actions use it: opening and listing the
// archive again, the password probe, extraction, test and update. Behind a
// seam so the actions' tests can record the records they hand over; the
// real one is the engine itself.
//
// Thread rules are the engine's: every call may come from the UI thread or
// from a modal job's worker.
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace qv::quorvelin {

class listEngine {
 public:
  virtual ~listEngine() = default;
  virtual Result<archive::ReaderPtr> Open(const Context& ctx, std::string_view path, archive::ReadOptions o) = 0;
  virtual Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) = 0;
  virtual std::pair<app::Result, Error> ExtractPath(const Context& ctx, std::string_view path,
                                                    app::ExtractOptions o) = 0;
  virtual std::pair<app::VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view path,
                                                         app::VerifyOptions o) = 0;
  virtual std::pair<app::UpdateResult, Error> Update(const Context& ctx, std::string_view path,
                                                     app::UpdateOptions o) = 0;
};

// OpenPath through the process's registry, and the engine's operations.
listEngine& RealListEngine();

}  // namespace qv::quorvelin
