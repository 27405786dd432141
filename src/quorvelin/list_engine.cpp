/*
 * Binds the listEngine seam to the engine itself: each override forwards its context, path or
 * reader unchanged to archive::OpenPath or the matching app function and moves the option record
 * along. RealListEngine hands out one function-local static instance, which every caller shares
 * and which holds no state of its own.
 */
#include "quorvelin/list_engine.h"

#include "app/extract.h"
#include "app/probe.h"
#include "app/update.h"
#include "app/verify.h"
#include "archive/detect.h"

namespace qv::quorvelin {
namespace {

class realListEngine final : public listEngine {
 public:
  Result<archive::ReaderPtr> Open(const Context& ctx, std::string_view path, archive::ReadOptions o) override {
    return archive::OpenPath(ctx, path, std::move(o));
  }
  Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) override { return app::PasswordNeeded(ctx, r); }
  std::pair<app::Result, Error> ExtractPath(const Context& ctx, std::string_view path,
                                            app::ExtractOptions o) override {
    return app::ExtractPath(ctx, path, std::move(o));
  }
  std::pair<app::VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view path,
                                                 app::VerifyOptions o) override {
    return app::VerifyPath(ctx, path, std::move(o));
  }
  std::pair<app::UpdateResult, Error> Update(const Context& ctx, std::string_view path,
                                             app::UpdateOptions o) override {
    return app::Update(ctx, path, std::move(o));
  }
};

}  // namespace

listEngine& RealListEngine() {
  // A function-local static is built on first use, and C++ makes that initialisation happen only
  // once.
  static realListEngine engine;
  return engine;
}

}  // namespace qv::quorvelin
