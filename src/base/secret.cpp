/*
 * Implements Secret's shared, wiped storage. Each constructor copies non-empty input into a fresh
 * Buffer held by a shared pointer, and copies and moves only share or pass that pointer. When the
 * last holder lets go, the Buffer's destructor wipes the bytes.
 */
#include "base/secret.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {

void SecureWipe(void* p, size_t n) noexcept {
  if (p == nullptr || n == 0) return;
#ifdef _WIN32
  SecureZeroMemory(p, n);
#else
  explicit_bzero(p, n);
#endif
}

Secret::Buffer::~Buffer() { SecureWipe(bytes.data(), bytes.size()); }

Secret::Secret(std::string_view text) {
  // Empty input leaves buf_ null, so an empty Secret holds no buffer at all.
  if (text.empty()) return;
  auto b = std::make_shared<Buffer>();
  b->bytes.assign(reinterpret_cast<const std::byte*>(text.data()),
                  reinterpret_cast<const std::byte*>(text.data()) + text.size());
  buf_ = std::move(b);
}

Secret::Secret(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  auto b = std::make_shared<Buffer>();
  b->bytes.assign(bytes.begin(), bytes.end());
  buf_ = std::move(b);
}

Secret::Secret(const Secret& other) = default;
Secret::Secret(Secret&& other) noexcept = default;
Secret& Secret::operator=(const Secret& other) = default;
Secret& Secret::operator=(Secret&& other) noexcept = default;
Secret::~Secret() = default;

void Secret::Clear() noexcept { buf_.reset(); }

}  // namespace qv
