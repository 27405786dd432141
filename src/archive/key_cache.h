// Keys derived from passwords, remembered per process. Password-based key
// derivation is slow on purpose (hundreds of thousands of hash rounds), and
// an archive whose members share a salt, or a test pass followed by an
// extraction, would otherwise pay it per member. The formats keep their own
// typed front ends; this holds the bytes.
//
// Thread safety: safe from any number of threads. Derivations run one at a
// time, so concurrent readers of one archive derive once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace qv::archive {

// What a key is derived from. `scheme` keeps the formats' keys apart;
// `cost` is the format's work factor (iteration count or its logarithm).
struct KeyRecipe {
  int scheme = 0;
  std::string_view password;
  std::string_view salt;
  int cost = 0;
};

class DerivedKeyCache {
 public:
  // The least recently used key goes once more than `capacity` are held.
  explicit DerivedKeyCache(size_t capacity) : capacity_(capacity) {}
  DerivedKeyCache(const DerivedKeyCache&) = delete;
  DerivedKeyCache& operator=(const DerivedKeyCache&) = delete;

  // The key bytes for the recipe: remembered ones, else what derive gives
  // (remembered on success; an error is returned and not remembered).
  Result<Secret> Get(const KeyRecipe& recipe, const std::function<Result<Secret>()>& derive);

  // Derivations made (cache misses), for tests.
  uint64_t Derivations() const;
  // Forgets every key (their buffers are wiped as the last copy goes).
  void Clear();

 private:
  struct Slot {
    int scheme;
    Secret password;
    std::string salt;
    int cost;
    Secret key;
  };
  // The remembered key, moved to the front; empty when absent.
  Secret find(const KeyRecipe& recipe);

  const size_t capacity_;
  mutable std::mutex mu_;   // guards slots_ and derivations_
  std::mutex derive_mu_;    // one derivation at a time
  std::list<Slot> slots_;   // most recently used first
  uint64_t derivations_ = 0;
};

}  // namespace qv::archive
