/*
 * Defines the shared codec errors and the parameter, write and arithmetic helpers.
 */
#include "archive/codec/support.h"

#include <any>
#include <cstdint>
#include <limits>

#include "archive/errors.h"

namespace qv::archive::codec {

const Error ErrNoMemory = NewError("codec: 메모리가 부족하다");

const Error ErrInternal = NewError("codec: 내부 오류");

Error Corrupt(std::string text) { return NewErrorMatching(std::move(text), &archive::ErrCorrupt); }

std::optional<Time> TimeParam(const Params& p, const std::string& key) {
  const std::any* v = p.Get(key);
  if (v == nullptr) return std::nullopt;
  // The pointer form of any_cast gives null for another stored type instead of throwing.
  if (const Time* t = std::any_cast<Time>(v)) return *t;
  return std::nullopt;
}

Error WriteAll(io::Writer& w, std::span<const std::byte> p) {
  if (p.empty()) return {};
  const io::IoResult put = w.Write(p);
  if (put.err) return put.err;
  if (put.n != p.size()) return io::ErrShortWrite;
  return {};
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t out = 0;
  // On overflow, for example 2^62 * 4, the builtin reports true and the result is held at
  // INT64_MAX.
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<int64_t>::max();
  return out;
}

}  // namespace qv::archive::codec
