// The two engine operations a job runs, behind a seam so the runner's tests
// use a fake engine; the real one is the engine itself.
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::quorvelin {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::pair<app::CreateResult, Error> Create(const Context& ctx, std::string_view out,
                                                     app::CreateOptions o) = 0;
  virtual std::pair<app::Result, Error> ExtractPath(const Context& ctx, std::string_view archivePath,
                                                    app::ExtractOptions o) = 0;
};

// app::Create and app::ExtractPath.
Engine& RealEngine();

}  // namespace qv::quorvelin
