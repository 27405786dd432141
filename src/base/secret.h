// Secret: bytes of a password or key. Every copy wipes its own storage when it
// is destroyed or reassigned, with a call the compiler may not drop; the bytes
// never appear in an error text or a log.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

// Overwrites the memory with zeros; never elided by the optimiser.
void SecureWipe(void* p, size_t n) noexcept;

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  explicit Secret(std::span<const std::byte> bytes);
  Secret(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  bool empty() const noexcept { return bytes_.empty(); }
  size_t size() const noexcept { return bytes_.size(); }
  std::span<const std::byte> bytes() const noexcept { return bytes_; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  void Clear() noexcept;

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace qv
