#include "quorvelin/engine_port.h"

#include "app/create.h"
#include "app/extract.h"

namespace qv::quorvelin {
namespace {

class realEngine final : public Engine {
 public:
  std::pair<app::CreateResult, Error> Create(const Context& ctx, std::string_view out,
                                             app::CreateOptions o) override {
    return app::Create(ctx, out, std::move(o));
  }
  std::pair<app::Result, Error> ExtractPath(const Context& ctx, std::string_view archivePath,
                                            app::ExtractOptions o) override {
    return app::ExtractPath(ctx, archivePath, std::move(o));
  }
};

}  // namespace

Engine& RealEngine() {
  static realEngine engine;
  return engine;
}

}  // namespace qv::quorvelin
