// An immutable text that every copy shares: copying costs a reference count,
// and an empty one is a null pointer, 8 bytes in all. Meant for fields that
// are usually empty or repeated across a large table (an archive's entries),
// where a std::string's 32 bytes per copy add up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qv {

class SharedString {
 public:
  SharedString() noexcept = default;
  SharedString(std::string text);  // NOLINT: assigned from strings everywhere
  SharedString(std::string_view text) : SharedString(std::string(text)) {}
  SharedString(const char* text) : SharedString(std::string_view(text != nullptr ? text : "")) {}
  SharedString(const SharedString& o) noexcept : node_(o.node_) {
    if (node_ != nullptr) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedString(SharedString&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  SharedString& operator=(SharedString o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~SharedString() { release(); }

  const std::string& str() const noexcept { return node_ != nullptr ? node_->text : kEmpty; }
  operator const std::string&() const noexcept { return str(); }  // NOLINT: reads as a string

  bool empty() const noexcept { return node_ == nullptr; }
  size_t size() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  std::string substr(size_t pos, size_t n = std::string::npos) const { return str().substr(pos, n); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return str().find(s, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string::npos) const noexcept { return str().rfind(s, pos); }
  bool starts_with(std::string_view s) const noexcept { return str().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return str().ends_with(s); }
  void clear() noexcept {
    release();
    node_ = nullptr;
  }

  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    return a.node_ == b.node_ || a.str() == b.str();
  }
  friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedString& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedString& a, const char* b) noexcept { return a.str() == b; }

  friend std::string operator+(const SharedString& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::string operator+(std::string_view a, const SharedString& b) { return std::string(a).append(b.str()); }
  friend std::string operator+(const SharedString& a, const char* b) { return a + std::string_view(b); }
  friend std::string operator+(const char* a, const SharedString& b) { return std::string_view(a) + b; }
  friend std::string operator+(const SharedString& a, const std::string& b) { return a + std::string_view(b); }
  friend std::string operator+(const std::string& a, const SharedString& b) { return std::string_view(a) + b; }

 private:
  struct Node {
    std::atomic<uint64_t> refs;
    std::string text;
  };
  static const std::string kEmpty;

  void release() noexcept {
    // The last owner frees; acquire makes the other owners' reads happen
    // before that.
    if (node_ != nullptr && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  Node* node_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedString& s);

// Hands out one SharedString per distinct text, so that a table repeating a
// handful of texts (an archive's codec labels and name encodings) holds each
// text once however many rows it has. One thread at a time: meant for the
// reader that builds a listing.
class SharedStringPool {
 public:
  // The pool's copy of `text`; the empty text is the empty SharedString.
  // The reference stays valid as long as the pool.
  const SharedString& Get(std::string_view text);

 private:
  // Keys view the text of their own value, which never moves.
  std::unordered_map<std::string_view, SharedString> texts_;
  // Rows mostly repeat the text before them: that one is looked at first.
  const SharedString* last_ = nullptr;
};

}  // namespace qv
