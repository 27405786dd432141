// The process-wide cache of derived RAR keys.
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

#include "archive/format/rar/crypt/crypt.h"

namespace qv::archive::rar::crypt {

namespace {

std::atomic<bool> g_fixed_keys{false};

// Fixed keys for the fuzz targets: derived from nothing, the same for every
// password, salt and count.
template <class K>
K FixedKeys() {
  K k;
  std::memset(static_cast<void*>(&k), 0x5A, sizeof k);
  return k;
}

}  // namespace

struct KeyCache::Impl {
  struct Slot {
    int scheme;
    Secret password;
    std::string salt;
    int count;
    Secret keys;  // the bytes of a Rar3Key or Rar5Keys
  };
  std::mutex mu;          // guards slots and derivations
  std::mutex derive_mu;   // one derivation at a time
  std::list<Slot> slots;  // most recently used first
  uint64_t derivations = 0;

  // The cached bytes, moved to the front; empty when absent.
  Secret Find(int scheme, std::string_view password, std::string_view salt, int count) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if (it->scheme == scheme && it->count == count && it->salt == salt && it->password.view() == password) {
        slots.splice(slots.begin(), slots, it);
        return slots.front().keys;
      }
    }
    return {};
  }

  void Put(int scheme, std::string_view password, std::string_view salt, int count, Secret keys) {
    std::lock_guard<std::mutex> lock(mu);
    ++derivations;
    slots.push_front(Slot{scheme, Secret(password), std::string(salt), count, std::move(keys)});
    while (slots.size() > kCapacity) slots.pop_back();
  }

  template <class K, class Derive>
  Result<K> Get(int scheme, std::string_view password, std::span<const std::byte> salt, int count, Derive&& derive) {
    if (g_fixed_keys.load(std::memory_order_relaxed)) return FixedKeys<K>();
    const std::string_view salt_text(reinterpret_cast<const char*>(salt.data()), salt.size());
    auto unpack = [](const Secret& s) {
      K k;
      std::memcpy(static_cast<void*>(&k), s.bytes().data(), sizeof k);
      return k;
    };
    if (Secret s = Find(scheme, password, salt_text, count); !s.empty()) return unpack(s);
    std::lock_guard<std::mutex> one(derive_mu);
    // Another thread may have derived it while this one waited.
    if (Secret s = Find(scheme, password, salt_text, count); !s.empty()) return unpack(s);
    Result<K> k = derive();
    if (!k) return k.error();
    Put(scheme, password, salt_text, count,
        Secret(std::span<const std::byte>(reinterpret_cast<const std::byte*>(&k.value()), sizeof(K))));
    return k;
  }
};

KeyCache::KeyCache() : impl_(std::make_unique<Impl>()) {}
KeyCache::~KeyCache() = default;

Result<Rar3Key> KeyCache::Rar3(std::string_view password_utf8, std::span<const std::byte> salt) {
  return impl_->Get<Rar3Key>(3, password_utf8, salt, 0, [&] { return DeriveRar3(password_utf8, salt); });
}

Result<Rar5Keys> KeyCache::Rar5(std::string_view password_utf8, std::span<const std::byte> salt, int log2_count) {
  // The limit holds before the cache is asked, so a refused count costs
  // nothing and is never remembered.
  if (log2_count < 0 || log2_count > kMaxRar5Log2Count) return DeriveRar5(password_utf8, salt, log2_count);
  return impl_->Get<Rar5Keys>(5, password_utf8, salt, log2_count,
                              [&] { return DeriveRar5(password_utf8, salt, log2_count); });
}

uint64_t KeyCache::Derivations() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->derivations;
}

void KeyCache::Clear() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->slots.clear();
}

void KeyCache::UseFixedKeysForFuzzing(bool on) { g_fixed_keys.store(on, std::memory_order_relaxed); }

KeyCache& GlobalKeyCache() {
  static KeyCache cache;
  return cache;
}

}  // namespace qv::archive::rar::crypt
