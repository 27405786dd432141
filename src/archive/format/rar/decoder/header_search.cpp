#include "archive/format/rar/decoder/header_search.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"

namespace qv::archive::rar {

namespace {

// The CRC-32 of window bytes [a, b), from the CRCs of the prefixes ending
// at a and at b: crc(A||B) is crc(B) with crc(A) shifted through len(B)
// zero bytes, so crc(B) comes back by the same shift.
uint32_t CrcBetween(const std::vector<uint32_t>& prefix, int64_t a, int64_t b) {
  const uLong op = crc32_combine_gen(static_cast<z_off_t>(b - a));
  return static_cast<uint32_t>(crc32_combine_op(prefix[static_cast<size_t>(a)], prefix[static_cast<size_t>(b)], op));
}

constexpr int kChainDepth = 64;
constexpr int64_t kLongestTail = 64 << 10;  // zero bytes allowed after an end block

Result<bool> OnlyZerosFrom(VolumeFile& f, int64_t pos) {
  const int64_t n = f.Size() - pos;
  if (n < 0 || n > kLongestTail) return false;
  std::string tail(static_cast<size_t>(n), '\0');
  if (io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(tail)), pos); r.err) return r.err;
  return std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; });
}

}  // namespace

Result<bool> ConfirmChain(VolumeFile& f, int64_t pos, const StepFn& step) {
  const int64_t size = f.Size();
  for (int depth = 0; depth < kChainDepth; ++depth) {
    Result<ChainStep> s = step(pos);
    if (!s) return s.error();
    if (!s.value().passes) return depth >= 2;
    if (s.value().next > size) return depth >= 1;  // a cut archive
    if (s.value().is_end) return OnlyZerosFrom(f, s.value().next);
    if (s.value().next == size) return true;
    if (s.value().next <= pos) return false;
    pos = s.value().next;
  }
  return true;
}

Result<std::optional<int64_t>> FindHeader(VolumeFile& f, int64_t from, int64_t longest, const CandidateFn& candidate,
                                          const ConfirmFn& confirm) {
  const int64_t size = f.Size();
  if (longest <= 0 || from < 0 || from >= size) return std::optional<int64_t>();
  std::string window;
  std::vector<uint32_t> prefix;
  int64_t base = from, len = 0;
  auto refill = [&](int64_t at) -> Error {
    base = at;
    len = std::min<int64_t>(2 * longest, size - at);
    window.resize(static_cast<size_t>(len));
    io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(window)), at);
    if (r.err) return r.err;
    prefix.resize(static_cast<size_t>(len) + 1);
    prefix[0] = 0;
    for (int64_t i = 0; i < len; ++i) {
      prefix[static_cast<size_t>(i) + 1] = static_cast<uint32_t>(
          crc32(prefix[static_cast<size_t>(i)], reinterpret_cast<const Bytef*>(window.data()) + i, 1));
    }
    return {};
  };
  if (Error err = refill(from)) return err;
  for (int64_t pos = from; pos < size; ++pos) {
    // Keep the longest header that could begin here inside the window.
    if (pos + longest > base + len && base + len < size) {
      if (Error err = refill(pos)) return err;
    }
    const int64_t rel = pos - base;
    const std::string_view at(window.data() + rel, static_cast<size_t>(std::min(longest, len - rel)));
    const std::optional<CheckSpan> c = candidate(at);
    if (!c || c->begin < 0 || c->begin > c->end || c->end > static_cast<int64_t>(at.size())) continue;
    if ((CrcBetween(prefix, rel + c->begin, rel + c->end) & c->mask) != (c->want & c->mask)) continue;
    Result<bool> ok = confirm(pos);
    if (!ok) return ok.error();
    if (ok.value()) return std::optional<int64_t>(pos);
  }
  return std::optional<int64_t>();
}

Result<Resume> ResumeAfterDamage(VolumeFile& f, int64_t pos, std::optional<int64_t> own, const Error& bad,
                                 const HeaderShape& shape, std::vector<Error>& read_past) {
  const int64_t size = f.Size();
  const auto confirm = [&](int64_t p) { return ConfirmChain(f, p, shape.step); };
  if (own && *own > pos && *own < size) {
    Result<bool> ok = confirm(*own);
    if (!ok) return ok.error();
    if (ok.value()) {
      read_past.push_back(bad);
      return Resume{Resume::kOwnSizes, *own};
    }
  }
  Result<std::optional<int64_t>> found = FindHeader(f, pos + 1, shape.longest, shape.candidate, confirm);
  if (!found) return found.error();
  if (!found.value()) return Resume{};
  const int64_t at = *found.value();
  read_past.push_back(Errorf("%w: 다음 헤더까지 %d 바이트를 건너뛰었다 (오프셋 %d–%d)", bad, at - pos, pos, at));
  return Resume{Resume::kSkip, at};
}

}  // namespace qv::archive::rar
