// The process-wide cache of derived RAR keys.
#include <atomic>
#include <cstring>

#include "archive/format/rar/crypt/crypt.h"
#include "archive/key_cache.h"

namespace qv::archive::rar::crypt {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Only the flag's own value is read or written, and it publishes no other data, so relaxed
// ordering is used.
std::atomic<bool> g_fixed_keys{false};

// Fixed keys for the fuzz targets: derived from nothing, the same for every
// password, salt and count.
template <class K>
K FixedKeys() {
  K k;
  // Every byte of K, padding included, is set, so every call returns byte-identical keys.
  std::memset(static_cast<void*>(&k), 0x5A, sizeof k);
  return k;
}
#endif

}  // namespace

// Keeps each derived key struct as raw bytes in a Secret inside DerivedKeyCache; Rar3 passes
// scheme 3 with count 0 and Rar5 passes scheme 5, so their entries stay apart.
struct KeyCache::Impl {
  DerivedKeyCache cache{kCapacity};

  template <class K, class Derive>
  Result<K> Get(int scheme, std::string_view password, std::span<const std::byte> salt, int count, Derive&& derive) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // With fixed keys on, the cache is bypassed, so nothing is derived, stored or counted in
    // Derivations.
    if (g_fixed_keys.load(std::memory_order_relaxed)) return FixedKeys<K>();
#endif
    // The salt bytes are viewed as text only to form the lookup key.
    const std::string_view salt_text(reinterpret_cast<const char*>(salt.data()), salt.size());
    // The lambda runs only when the cache holds no entry for the key; a failed derivation hands
    // its error back to the caller.
    Result<Secret> bytes = cache.Get({scheme, password, salt_text, count}, [&]() -> Result<Secret> {
      Result<K> k = derive();
      if (!k) return k.error();
      return Secret(std::span<const std::byte>(reinterpret_cast<const std::byte*>(&k.value()), sizeof(K)));
    });
    if (!bytes) return bytes.error();
    K k;
    // The Secret was built from exactly sizeof(K) bytes of the same K type, so this copy restores
    // the struct.
    std::memcpy(static_cast<void*>(&k), bytes->bytes().data(), sizeof k);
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
  // Only counts from 0 to 24 reach this point; all others go straight to DeriveRar5, which refuses
  // them.
  return impl_->Get<Rar5Keys>(5, password_utf8, salt, log2_count,
                              [&] { return DeriveRar5(password_utf8, salt, log2_count); });
}

uint64_t KeyCache::Derivations() const { return impl_->cache.Derivations(); }

void KeyCache::Clear() { impl_->cache.Clear(); }

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
void KeyCache::UseFixedKeysForFuzzing(bool on) { g_fixed_keys.store(on, std::memory_order_relaxed); }
#endif

// A function-local static, built on first use and shared by every caller.
KeyCache& GlobalKeyCache() {
  static KeyCache cache;
  return cache;
}

}  // namespace qv::archive::rar::crypt
