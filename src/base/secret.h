// Secret: bytes of a password or key. Copies share one read-only buffer, so a
// password handed through the options of every archive of a run lives in one
// place; the last copy to go wipes it, with a call the compiler may not drop.
// The bytes never appear in an error text or a log.
#pragma once

#include <cstddef>
#include <memory>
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

  bool empty() const noexcept { return size() == 0; }
  size_t size() const noexcept { return buf_ ? buf_->bytes.size() : 0; }
  std::span<const std::byte> bytes() const noexcept {
    return buf_ ? std::span<const std::byte>(buf_->bytes) : std::span<const std::byte>();
  }
  std::string_view view() const noexcept {
    const std::span<const std::byte> b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  // Empties this copy; the buffer is wiped once no copy holds it.
  void Clear() noexcept;

 private:
  struct Buffer {
    std::vector<std::byte> bytes;
    ~Buffer();
  };
  std::shared_ptr<const Buffer> buf_;
};

}  // namespace qv
