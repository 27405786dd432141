// How extraction and testing read an archive: the shared copy buffers, the
// one-pass stream over a plan, the codec memory estimate, and the damage a
// reader reports beyond its members.
#include <algorithm>
#include <unordered_map>

#include "app/engine_internal.h"
#include "archive/registry.h"

namespace qv::app::detail {

const Error errUnexpectedEntry = NewError("리더가 요청하지 않은 항목을 돌려줬다");

BufferPool& copyBufPool() {
  static auto* pool =
      new BufferPool(kCopyBufSize, kMaxIdleCopyBufs);  // never destroyed: workers may outlive static teardown order
  return *pool;
}

Error streamPlan(const Context& ctx, archive::SolidReader& r, const std::vector<archive::Entry>& entries,
                 const PlanStepFn& step, const std::vector<size_t>& plan) {
  // by_ref maps a member's Ref to the first plan index naming it. A duplicate Ref in the plan is
  // streamed only once.
  std::unordered_map<int64_t, size_t> by_ref;
  std::vector<archive::Entry> wanted;
  wanted.reserve(plan.size());
  for (size_t idx : plan) {
    const archive::Entry& e = entries[idx];
    if (!by_ref.emplace(e.Ref, idx).second) continue;
    wanted.push_back(e);
  }
  return r.Stream(ctx, wanted, [&](const archive::Entry& e, io::Reader& data) -> Error {
    auto it = by_ref.find(e.Ref);
    // A member the reader yields that was not requested fails as an entry error rather than being
    // passed to the step.
    if (it == by_ref.end()) return archive::NewEntryError(e.Path, "stream", errUnexpectedEntry);
    return step(it->second, data);
  });
}

int64_t codecMemory(const archive::Reader& r) {
  int64_t most = 0;
  // Only unknown codecs and codecs without a MemoryFor are skipped. Every other codec of the
  // format is estimated with default params, and the largest estimate wins.
  for (const std::string& label : r.Format().Codecs) {
    std::optional<archive::Codec> c = archive::LookupCodec(label);
    if (!c || !c->MemoryFor) continue;
    most = std::max(most, c->MemoryFor(archive::Params(), false));
  }
  return most;
}

archive::SolidReader* solidReader(archive::Reader& r) {
  // A format that allows concurrent opens uses the worker road even when its reader is a
  // SolidReader.
  if (r.Format().ConcurrentOpen) return nullptr;
  return dynamic_cast<archive::SolidReader*>(&r);
}

DamageCheck::DamageCheck(archive::Reader& r) : report_(dynamic_cast<const archive::DamageReport*>(&r)) {
  // cut_ takes the damaged member's Ref only when the reader can report damage.
  if (report_ != nullptr) cut_ = report_->Damaged().Ref;
}

void DamageCheck::Failed(const archive::Entry& e) {
  // The flag is atomic because Failed is called from several workers at once.
  if (cut_ >= 0 && e.Ref == cut_) told_.store(true);
}

Error DamageCheck::Pending() const {
  if (report_ == nullptr) return {};
  const archive::DamageReport::Damage d = report_->Damaged();
  if (!d.Err) return {};
  // Damage at a member that already failed in this pass is not returned again. Damage with no
  // member Ref, or at another member, is returned.
  if (d.Ref >= 0 && d.Ref == cut_ && told_.load()) return {};
  return d.Err;
}

}  // namespace qv::app::detail
