/*
 * Implements recovery after a header that failed its check. AfterDamage first tries the header's
 * own end offset through Confirm, and otherwise calls Find to scan forward. Find asks the layout's
 * candidate function whether a header could start at each position, then checks that candidate's
 * CRC span using prefix CRCs over a window, then follows the chain with Confirm. Step and
 * OnlyZerosFrom remember results by position, so chains that overlap within one scan reuse their
 * reads.
 */
#include "archive/format/rar/decoder/header_search.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"

namespace qv::archive::rar {

namespace {

// Confirm accepts a chain once this many blocks in a row have passed.
constexpr int kChainDepth = 64;
constexpr int64_t kLongestTail = 64 << 10;  // zero bytes allowed after an end block

}  // namespace

Result<ChainStep> HeaderSearch::Step(int64_t pos) {
  if (const auto it = steps_.find(pos); it != steps_.end()) return it->second;
  Result<ChainStep> s = shape_.step(pos);
  // Only successful steps are cached, so a read error is retried on the next call at that
  // position.
  if (s) steps_.emplace(pos, s.value());
  return s;
}

Result<bool> HeaderSearch::OnlyZerosFrom(int64_t pos) {
  if (const auto it = zeros_.find(pos); it != zeros_.end()) return it->second;
  const int64_t n = f_.Size() - pos;
  // A position past the file's end (n < 0) or a tail longer than kLongestTail counts as not all
  // zeros, without reading; n == 0 gives an empty tail, which passes all_of.
  if (n < 0 || n > kLongestTail) return false;
  std::string tail(static_cast<size_t>(n), '\0');
  if (io::IoResult r = io::ReadFullAt(f_, std::as_writable_bytes(std::span(tail)), pos); r.err) return r.err;
  const bool zeros = std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; });
  zeros_.emplace(pos, zeros);
  return zeros;
}

Result<bool> HeaderSearch::Confirm(int64_t pos) {
  const int64_t size = f_.Size();
  for (int depth = 0; depth < kChainDepth; ++depth) {
    Result<ChainStep> s = Step(pos);
    if (!s) return s.error();
    // At depth 0 this refuses the candidate itself; from depth 2 on, two passing headers came
    // first, so the failure is taken as more damage.
    if (!s.value().passes) return depth >= 2;
    if (s.value().next > size) return depth >= 1;  // a cut archive
    if (s.value().is_end) return OnlyZerosFrom(s.value().next);
    if (s.value().next == size) return true;
    // A step that does not move forward would loop, so the chain is refused.
    if (s.value().next <= pos) return false;
    pos = s.value().next;
  }
  return true;
}

Error HeaderSearch::Fill(int64_t at) {
  base_ = at;
  // With the RAR 4 longest of 0xFFFF this reads up to 131070 bytes, fewer near the file's end.
  window_.resize(static_cast<size_t>(std::min<int64_t>(2 * shape_.longest, f_.Size() - at)));
  // prefix_[0] is the CRC of no bytes; all earlier prefixes belonged to the old base and are
  // dropped.
  prefix_.assign(1, 0);
  // Stays false if the read fails, so the next Find fills again.
  filled_ = false;
  io::IoResult r = io::ReadFullAt(f_, std::as_writable_bytes(std::span(window_)), at);
  if (r.err) return r.err;
  filled_ = true;
  bytesRead_ += static_cast<int64_t>(window_.size());
  return {};
}

// crc(A||B) is crc(B) with crc(A) shifted through len(B) zero bytes, so
// crc(B) comes back from the CRCs of the prefixes ending at a and at b by
// the same shift.
uint32_t HeaderSearch::CrcBetween(int64_t a, int64_t b) {
  const auto had = static_cast<int64_t>(prefix_.size());
  // Starts at the last known prefix, so each window byte is run through crc32 at most once per
  // fill.
  for (int64_t i = had - 1; i < b; ++i) {
    prefix_.push_back(static_cast<uint32_t>(crc32(prefix_.back(), reinterpret_cast<const Bytef*>(window_.data()) + i, 1)));
  }
  prefixesWorked_ += static_cast<int64_t>(prefix_.size()) - had;
  const uLong op = crc32_combine_gen(static_cast<z_off_t>(b - a));
  return static_cast<uint32_t>(crc32_combine_op(prefix_[static_cast<size_t>(a)], prefix_[static_cast<size_t>(b)], op));
}

Result<std::optional<int64_t>> HeaderSearch::Find(int64_t from) {
  const int64_t size = f_.Size();
  const int64_t longest = shape_.longest;
  if (longest <= 0 || from < 0 || from >= size) return std::optional<int64_t>();
  // A search that starts before the current window cannot reuse it.
  if (!filled_ || from < base_) {
    if (Error err = Fill(from)) return err;
  }
  for (int64_t pos = from; pos < size; ++pos) {
    // Keep the longest header that could begin here inside the window.
    const int64_t end = base_ + static_cast<int64_t>(window_.size());
    // At the file's end there is nothing more to read, and the view is cut short instead.
    if (pos + longest > end && end < size) {
      if (Error err = Fill(pos)) return err;
    }
    const int64_t rel = pos - base_;
    const int64_t len = static_cast<int64_t>(window_.size());
    const std::string_view at(window_.data() + rel, static_cast<size_t>(std::min(longest, len - rel)));
    const std::optional<CheckSpan> c = shape_.candidate(at);
    // The span the layout returns must lie within the bytes it was shown.
    if (!c || c->begin < 0 || c->begin > c->end || c->end > static_cast<int64_t>(at.size())) continue;
    // The mask lets a layout check fewer bits, such as 0xFFFF for a 16-bit header check.
    if ((CrcBetween(rel + c->begin, rel + c->end) & c->mask) != (c->want & c->mask)) continue;
    Result<bool> ok = Confirm(pos);
    if (!ok) return ok.error();
    if (ok.value()) return std::optional<int64_t>(pos);
  }
  return std::optional<int64_t>();
}

Result<Resume> HeaderSearch::AfterDamage(int64_t pos, std::optional<int64_t> own, const Error& bad,
                                         std::vector<Error>& read_past) {
  const int64_t size = f_.Size();
  // The header's own end must move forward and lie inside the file.
  if (own && *own > pos && *own < size) {
    Result<bool> ok = Confirm(*own);
    if (!ok) return ok.error();
    if (ok.value()) {
      read_past.push_back(bad);
      return Resume{Resume::kOwnSizes, *own};
    }
  }
  // Starts one byte on, so the damaged header is not found again.
  Result<std::optional<int64_t>> found = Find(pos + 1);
  if (!found) return found.error();
  if (!found.value()) return Resume{};
  const int64_t at = *found.value();
  read_past.push_back(Errorf("%w: 다음 헤더까지 %d 바이트를 건너뛰었다 (오프셋 %d–%d)", bad, at - pos, pos, at));
  return Resume{Resume::kSkip, at};
}

}  // namespace qv::archive::rar
