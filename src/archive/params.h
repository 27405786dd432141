// Params: the loosely typed parameters of one coder, keyed by text ("level",
// "threads", "stream_name", "stream_modtime", "props", "raw_size").
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>

namespace qv::archive {

class Params {
 public:
  Params() = default;

  template <class T>
  Params& Set(std::string key, T value) {
    values_[std::move(key)] = std::move(value);
    return *this;
  }
  bool Has(const std::string& key) const { return values_.contains(key); }
  // The raw value, or nullptr.
  const std::any* Get(const std::string& key) const;

  // The value when it is stored as an int or a 64-bit integer (an unsigned
  // one taken as the signed number with the same bits); otherwise `def`.
  // Smaller integer kinds, floating point and text count as missing.
  int64_t Int(const std::string& key, int64_t def) const;
  // The value when it is text; otherwise `def`.
  std::string String(const std::string& key, std::string def) const;

 private:
  std::map<std::string, std::any> values_;
};

}  // namespace qv::archive
