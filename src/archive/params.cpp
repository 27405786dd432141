#include "archive/params.h"

#include <string_view>

namespace qv::archive {

const std::any* Params::Get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

namespace {

template <class T>
bool TakeIf(const std::any& v, int64_t& out) {
  if (const T* p = std::any_cast<T>(&v)) {
    out = static_cast<int64_t>(*p);
    return true;
  }
  return false;
}

// int64_t and uint64_t are long or long long depending on the target; both
// spellings of a 64-bit integer are the same kind here.
template <class T>
bool Take64(const std::any& v, int64_t& out) {
  if constexpr (sizeof(T) == 8) return TakeIf<T>(v, out);
  return false;
}

}  // namespace

int64_t Params::Int(const std::string& key, int64_t def) const {
  const std::any* v = Get(key);
  if (v == nullptr) return def;
  int64_t out;
  if (TakeIf<int>(*v, out) || Take64<long>(*v, out) || Take64<long long>(*v, out) ||
      Take64<unsigned long>(*v, out) || Take64<unsigned long long>(*v, out)) {
    return out;
  }
  return def;
}

std::string Params::String(const std::string& key, std::string def) const {
  const std::any* v = Get(key);
  if (v == nullptr) return def;
  if (const auto* s = std::any_cast<std::string>(v)) return *s;
  if (const auto* s = std::any_cast<const char*>(v)) return *s ? std::string(*s) : std::string();
  return def;
}

}  // namespace qv::archive
