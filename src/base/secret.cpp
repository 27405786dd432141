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

Secret::Secret(std::string_view text)
    : bytes_(reinterpret_cast<const std::byte*>(text.data()),
             reinterpret_cast<const std::byte*>(text.data()) + text.size()) {}

Secret::Secret(std::span<const std::byte> bytes) : bytes_(bytes.begin(), bytes.end()) {}

Secret::Secret(const Secret& other) : bytes_(other.bytes_) {}

// A moved vector hands over its buffer, so nothing is left to wipe behind.
Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Clear();
    bytes_ = other.bytes_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() { Clear(); }

void Secret::Clear() noexcept {
  SecureWipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace qv
