// The engine as the window program uses it: the jobs' creation and
// extraction, and the list window's opening, password probe, extraction,
// test and update. Behind a seam so that the runner's and the actions'
// tests can use fakes; the real one is the engine itself.
//
// Thread rules are the engine's: every call may come from the UI thread or
// from a job's worker.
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

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::pair<app::CreateResult, Error> Create(const Context& ctx, std::string_view out,
                                                     app::CreateOptions o) = 0;
  virtual std::pair<app::ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view archive_path,
                                                    app::ExtractOptions o) = 0;
  virtual Result<archive::ReaderPtr> Open(const Context& ctx, std::string_view path, archive::ReadOptions o) = 0;
  virtual Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) = 0;
  virtual std::pair<app::VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view path,
                                                         app::VerifyOptions o) = 0;
  virtual std::pair<app::UpdateResult, Error> Update(const Context& ctx, std::string_view path,
                                                     app::UpdateOptions o) = 0;
};

// The engine's operations, opening through the process's registry.
Engine& RealEngine();

}  // namespace qv::quorvelin
