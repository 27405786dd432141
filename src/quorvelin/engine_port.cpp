/*
 * Forwards each Engine call to the matching app or archive function. Create and Update first set
 * their options' LockWait to app::kWaitWithoutEnd. RealEngine hands out one function-local static
 * instance with no fields, so every caller shares the same forwarder.
 */
#include "quorvelin/engine_port.h"

#include "app/create.h"
#include "app/extract.h"
#include "app/probe.h"
#include "app/update.h"
#include "app/verify.h"
#include "archive/detect.h"

namespace qv::quorvelin {
namespace {

// The window shows its wait for another program's lock with a cancel
// button that stays live, so the user, not a clock, ends it.
class realEngine final : public Engine {
 public:
  std::pair<app::CreateResult, Error> Create(const Context& ctx, std::string_view out,
                                             app::CreateOptions o) override {
    // The options arrive by value, so this replaces whatever LockWait the caller set without
    // touching the caller's copy.
    o.LockWait = app::kWaitWithoutEnd;
    return app::Create(ctx, out, std::move(o));
  }
  std::pair<app::ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view archive_path,
                                            app::ExtractOptions o) override {
    return app::ExtractPath(ctx, archive_path, std::move(o));
  }
  Result<archive::ReaderPtr> Open(const Context& ctx, std::string_view path, archive::ReadOptions o) override {
    return archive::OpenPath(ctx, path, std::move(o));
  }
  Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) override { return app::PasswordNeeded(ctx, r); }
  std::pair<app::VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view path,
                                                 app::VerifyOptions o) override {
    return app::VerifyPath(ctx, path, std::move(o));
  }
  std::pair<app::UpdateResult, Error> Update(const Context& ctx, std::string_view path,
                                             app::UpdateOptions o) override {
    o.LockWait = app::kWaitWithoutEnd;
    return app::Update(ctx, path, std::move(o));
  }
};

}  // namespace

Engine& RealEngine() {
  // C++ initialises a function-local static once, even when threads race on the first call, and it
  // lives until the program ends, so callers may keep the returned reference.
  static realEngine engine;
  return engine;
}

}  // namespace qv::quorvelin
