// Extraction of a fake archive into a real folder through a chosen file
// system, on either road, with every entry's event kept: the run the
// engine's naming and refusal tests judge.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/extract_internal.h"
#include "app/fake_reader.h"
#include "base/context.h"

namespace qv::app::testing {

struct Outcome {
  ExtractResult res;
  Error err;
  std::vector<EntryEvent> events;

  const EntryEvent* Event(const std::string& path) const {
    for (const EntryEvent& ev : events) {
      if (ev.Path == path) return &ev;
    }
    return nullptr;
  }
};

// Extracts a into dest (here layout, going on past failures unless told)
// through fsys, with the conflict policy given, in one pass (solid) or on
// workers; tweak changes the options last.
inline Outcome ExtractInto(FakeArchive& a, const std::filesystem::path& dest, vfs::FileSystem& fsys, bool solid = false,
                           archive::ErrorAction on_error = archive::ErrorAction::kSkip,
                           Conflict on_conflict = DefaultExtractOptions().OnConflict,
                           const std::function<void(ExtractOptions&)>& tweak = {}) {
  Outcome out;
  std::mutex mu;
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest.string();
  o.Layout = Layout::kHere;
  o.OnError = on_error;
  o.OnConflict = on_conflict;
  o.Bomb.MaxTotalSize = -1;
  o.MotW = false;
  o.OnEntry = [&](const EntryEvent& ev) {
    std::lock_guard lock(mu);
    out.events.push_back(ev);
  };
  if (tweak) tweak(o);
  auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
  const detail::Env env{.FS = &fsys};
  if (solid) {
    FakeSolidReader r(shared);
    std::tie(out.res, out.err) = detail::extractWith(Context::Background(), r, "fake.bin", o, env);
  } else {
    FakeReader r(shared);
    std::tie(out.res, out.err) = detail::extractWith(Context::Background(), r, "fake.bin", o, env);
  }
  return out;
}

}  // namespace qv::app::testing
