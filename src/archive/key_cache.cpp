/*
 * Keeps derived keys in a list under mu_ with the most recently used first, while derive_mu_ lets
 * only one derivation run at a time.
 */
#include "archive/key_cache.h"

namespace qv::archive {

Secret DerivedKeyCache::find(const KeyRecipe& r) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    // All four recipe fields must match, so the same password with another scheme, salt or cost
    // gets its own slot.
    if (it->scheme == r.scheme && it->cost == r.cost && it->salt == r.salt && it->password.view() == r.password) {
      slots_.splice(slots_.begin(), slots_, it);
      return slots_.front().key;
    }
  }
  return {};
}

Result<Secret> DerivedKeyCache::Get(const KeyRecipe& recipe, const std::function<Result<Secret>()>& derive) {
  if (Secret s = find(recipe); !s.empty()) return s;
  std::lock_guard<std::mutex> one(derive_mu_);
  // Another thread may have derived it while this one waited.
  if (Secret s = find(recipe); !s.empty()) return s;
  // derive runs without mu_ held, so other threads' lookups go on during a slow derivation.
  Result<Secret> key = derive();
  if (!key) return key;
  std::lock_guard<std::mutex> lock(mu_);
  ++derivations_;
  slots_.push_front(Slot{recipe.scheme, Secret(recipe.password), std::string(recipe.salt), recipe.cost, *key});
  while (slots_.size() > capacity_) slots_.pop_back();
  return key;
}

uint64_t DerivedKeyCache::Derivations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return derivations_;
}

void DerivedKeyCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  slots_.clear();
}

}  // namespace qv::archive
