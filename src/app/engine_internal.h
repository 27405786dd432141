// Helpers shared by the engine's operations; only src/app includes this.
#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/results.h"
#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/options.h"
#include "archive/registry.h"
#include "vfs/fs.h"
#include "vfs/volume.h"

namespace qv::app::detail {

// What a run reaches outside itself, one record for every operation: the
// format registry, the file system (every file call of the run goes through
// it), the processor count and the kind of drive written to. An unset member
// means the process's own; tests hand in theirs.
struct Env {
  const archive::Registry* Formats = nullptr;  // null: the global registry
  vfs::FileSystem* FS = nullptr;               // null: vfs::Default()
  std::function<int()> Processors;             // absent: the processors the process may use
  std::function<vfs::Volume(const std::string& path)> VolumeOf;  // absent: vfs::VolumeOf

  const archive::Registry& registry() const;
  vfs::FileSystem& fs() const;
  int processors() const;
  vfs::Volume volumeOf(const std::string& path) const;
};

// The read options an operation gives the archive opener: the password and
// the name encoding only.
archive::ReadOptions readOptions(const ExtractOptions& o);
archive::ReadOptions readOptions(const VerifyOptions& o);

// Appends e while the list holds fewer than kMaxErrors records, else counts
// it in more. The caller holds whatever lock guards the two.
void keepError(std::vector<archive::ErrEntry>& list, int& more, archive::ErrEntry e);

// Opens the archive at path through env, runs fn(reader) and closes the
// reader afterwards whatever happened (its close error ignored). An opening
// failure comes back unchanged beside an empty R.
template <class R, class Fn>
std::pair<R, Error> withArchive(const Context& ctx, std::string_view path, archive::ReadOptions ro, const Env& env,
                                Fn fn) {
  auto opened = archive::OpenPath(ctx, path, std::move(ro), env.registry(), env.fs());
  if (!opened.ok()) return {R{}, opened.error()};
  archive::ReaderPtr r = std::move(*opened);
  std::pair<R, Error> out = fn(*r);
  (void)r->Close();
  return out;
}

}  // namespace qv::app::detail

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "archive/reader.h"
#include "base/context.h"
#include "base/idle_pool.h"
#include "base/io.h"

namespace qv::app::detail {

// "리더가 요청하지 않은 항목을 돌려줬다": a one-pass reader handed over an
// entry that was not asked for.
extern const Error errUnexpectedEntry;

// Copy buffers of exactly kCopyBufSize bytes, shared by every extraction and
// test of the process: enough stay idle for the busiest run's workers. Safe
// from any thread.
inline constexpr size_t kCopyBufSize = size_t{1} << 20;
inline constexpr size_t kMaxIdleCopyBufs = 64;
BufferPool& copyBufPool();

// One pooled copy buffer, given back when the holder ends.
class PooledBuffer : public qv::PooledBuffer {
 public:
  PooledBuffer() : qv::PooledBuffer(copyBufPool()) {}
};

// Called once per entry the reader hands over: the entry's index in the
// listing and its data, valid only during the call.
using PlanStepFn = std::function<Error(size_t index, io::Reader& data)>;

// Hands the planned entries (indexes into `entries`) of a one-pass reader to
// Stream; an entry whose Ref is already wanted is dropped (the first of each
// Ref wins). An entry the reader hands over that was not asked for fails the
// pass with an ErrEntry of op "stream" and errUnexpectedEntry.
Error streamPlan(const Context& ctx, archive::SolidReader& r, const std::vector<archive::Entry>& entries,
                 const PlanStepFn& step, const std::vector<size_t>& plan);

// The largest read-memory estimate of the archive's codecs, in bytes.
int64_t codecMemory(const archive::Reader& r);

// The reader to take the one-pass road with: one that cannot open entries
// concurrently but offers Stream. Null otherwise.
archive::SolidReader* solidReader(archive::Reader& r);

// The damage a reader found in its archive beyond the members' data
// (archive::DamageReport), turned into the failure of an item of its own
// unless a member's own failure already tells of it. Made before a pass and
// told of every entry that failed in it (from any thread); asked after it.
class DamageCheck {
 public:
  explicit DamageCheck(archive::Reader& r);
  void Failed(const archive::Entry& e);
  // The failure to report after the pass; empty for none.
  Error Pending() const;

 private:
  const archive::DamageReport* report_;
  int64_t cut_ = -1;  // the member whose data the damage cut short
  std::atomic<bool> told_{false};
};

}  // namespace qv::app::detail
