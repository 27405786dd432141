// What the update tests over the fake formats share: options that log every
// event and skip the read-back test, and a run over an injected file system.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/create_fixture.h"
#include "app/update.h"
#include "app/update_internal.h"

namespace qv::app::testing {

using Members = std::map<std::string, std::string>;

class UpdateTest : public CreateFixture {
 protected:
  UpdateOptions UOpts(std::vector<std::string> inputs = {}) {
    UpdateOptions o = DefaultUpdateOptions();
    o.Inputs = std::move(inputs);
    o.Test = false;
    o.OnEntry = log.Fn();
    return o;
  }
  std::pair<UpdateResult, Error> Upd(const std::string& archive_path, UpdateOptions o, vfs::FileSystem* fsys = nullptr,
                                     const Context& ctx = Context::Background()) {
    return detail::updateWith(ctx, archive_path, std::move(o), Env(fsys));
  }
};

}  // namespace qv::app::testing
