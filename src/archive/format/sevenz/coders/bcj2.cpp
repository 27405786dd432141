// BCJ2: x86 code split into four streams. The main stream holds the code
// with the 32-bit targets of CALL (E8), JMP (E9) and Jcc (0F 8x) taken out;
// a range-coded bit per such opcode says whether its target was moved to the
// call or jump stream (as a big-endian absolute address) or left in place.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/errors.h"
#include "archive/codec/byte_input.h"
#include "archive/format/sevenz/coders/coders.h"

namespace qv::archive::sevenz::coders {
namespace {

constexpr uint32_t kBcj2Top = 1u << 24;
constexpr unsigned kBcj2ProbBits = 11;
constexpr unsigned kBcj2MoveBits = 5;

inline bool IsJump(uint8_t prev, uint8_t b) { return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80); }

// The bytes that may end an opcode with a target (E8, E9, and 80-8F after
// 0F): the scan looks at the byte before only for these.
constexpr std::array<bool, 256> kMayEndJump = [] {
  std::array<bool, 256> t{};
  t[0xE8] = t[0xE9] = true;
  for (int b = 0x80; b <= 0x8F; b++) t[static_cast<size_t>(b)] = true;
  return t;
}();

// The place of the first byte in a[0, limit) that ends an opcode with a
// target, or limit when none does; `before` is the byte before a[0].
// Plain code between such opcodes runs for tens of bytes, so the scan looks
// at sixteen bytes at a time where the processor can, each beside the byte
// before it, and stops exactly at the opcode.
size_t FindJump(const uint8_t* a, size_t limit, uint8_t before) {
  if (limit == 0) return 0;
  if (kMayEndJump[a[0]] && IsJump(before, a[0])) return 0;
  size_t k = 1;
#if defined(__SSE2__)
  const __m128i call_mask = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i call = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i jcc_mask = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i jcc = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i two_byte = _mm_set1_epi8(0x0F);
  for (; limit - k >= 16; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k - 1));
    const __m128i calls = _mm_cmpeq_epi8(_mm_and_si128(bytes, call_mask), call);
    const __m128i jccs =
        _mm_and_si128(_mm_cmpeq_epi8(prev, two_byte), _mm_cmpeq_epi8(_mm_and_si128(bytes, jcc_mask), jcc));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(calls, jccs)));
    if (found != 0) return k + static_cast<size_t>(std::countr_zero(found));
  }
#endif
  for (; k < limit; k++) {
    if (kMayEndJump[a[k]] && IsJump(a[k - 1], a[k])) return k;
  }
  return limit;
}

class Bcj2Reader final : public io::ReadCloser {
 public:
  Bcj2Reader(std::array<io::ReadCloserPtr, 4> in, uint64_t out_size)
      : in_(std::move(in)),
        main_(*in_[0], 64 * 1024),
        call_(*in_[1], 16 * 1024),
        jump_(*in_[2], 16 * 1024),
        rc_(*in_[3], 16 * 1024),
        out_size_(out_size) {
    for (uint16_t& p : probs_) p = 1u << (kBcj2ProbBits - 1);
  }

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (closed_) return {0, io::ErrClosed};
    if (final_) return {0, final_};
    if (pos_ == out_size_) {
      final_ = io::ErrEOF;
      return {0, final_};
    }
    if (!started_) {
      started_ = true;
      for (int i = 0; i < 5; i++) {
        uint8_t b;
        if (!rc_.Next(b)) {
          final_ = Damaged(rc_, "BCJ2: 범위 부호 스트림이 시작하기 전에 끝났다");
          return {0, final_};
        }
        code_ = code_ << 8 | b;
      }
    }
    auto* out = reinterpret_cast<uint8_t*>(p.data());
    size_t n = 0;
    while (n < p.size()) {
      if (pos_ == out_size_) {
        final_ = io::ErrEOF;
        break;
      }
      if (pending_at_ < 4) {
        const auto k = static_cast<size_t>(std::min<uint64_t>({4u - pending_at_, p.size() - n, out_size_ - pos_}));
        std::memcpy(out + n, pending_ + pending_at_, k);
        pending_at_ += static_cast<unsigned>(k);
        n += k;
        pos_ += k;
        continue;
      }
      // Plain code runs up to the next opcode that may carry a target, and
      // goes over in one piece.
      const std::span<const uint8_t> avail = main_.Peek();
      if (avail.empty()) {
        final_ = Damaged(main_, "BCJ2: 주 스트림이 선언된 크기보다 일찍 끝났다");
        break;
      }
      const size_t limit = static_cast<size_t>(std::min<uint64_t>({avail.size(), p.size() - n, out_size_ - pos_}));
      const size_t at = FindJump(avail.data(), limit, prev_);
      const bool jump = at < limit;
      const size_t k = jump ? at + 1 : limit;
      std::memcpy(out + n, avail.data(), k);
      const uint8_t b = avail[k - 1];
      // The byte before the opcode, or the last byte when no opcode came.
      const size_t last = jump ? k - 1 : k;
      const uint8_t prev = last >= 1 ? avail[last - 1] : prev_;
      main_.Skip(k);
      n += k;
      pos_ += k;
      // The byte before the opcode picks a CALL's probability.
      prev_ = prev;
      if (!jump) continue;
      if (pos_ == out_size_) continue;
      uint16_t& prob = b == 0xE8 ? probs_[prev_] : (b == 0xE9 ? probs_[256] : probs_[257]);
      int bit = DecodeBit(prob);
      if (bit < 0) {
        final_ = Damaged(rc_, "BCJ2: 범위 부호 스트림이 일찍 끝났다");
        break;
      }
      if (bit == 0) {
        prev_ = b;
        continue;
      }
      codec::ByteInput& src = b == 0xE8 ? call_ : jump_;
      uint8_t target[4];
      if (src.Take(target, 4) != 4) {
        final_ =
            Damaged(src, b == 0xE8 ? "BCJ2: 호출 주소 스트림이 일찍 끝났다" : "BCJ2: 점프 주소 스트림이 일찍 끝났다");
        break;
      }
      const uint32_t abs = uint32_t{target[0]} << 24 | uint32_t{target[1]} << 16 | uint32_t{target[2]} << 8 | target[3];
      const uint32_t rel = abs - static_cast<uint32_t>(pos_ + 4);
      for (int i = 0; i < 4; i++) pending_[i] = static_cast<uint8_t>(rel >> (8 * i));
      prev_ = pending_[3];
      if (p.size() - n >= 4 && out_size_ - pos_ >= 4) {
        std::memcpy(out + n, pending_, 4);
        n += 4;
        pos_ += 4;
      } else {
        pending_at_ = 0;  // goes out over the next reads
      }
    }
    return {n, final_};
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Error first;
    for (auto& r : in_) {
      if (Error err = r->Close(); err && !first) first = err;
    }
    return first;
  }

 private:
  // 0 or 1, or -1 when the range-coded stream ran dry.
  int DecodeBit(uint16_t& prob) {
    const uint32_t bound = (range_ >> kBcj2ProbBits) * prob;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      prob = static_cast<uint16_t>(prob + (((1u << kBcj2ProbBits) - prob) >> kBcj2MoveBits));
      bit = 0;
    } else {
      range_ -= bound;
      code_ -= bound;
      prob = static_cast<uint16_t>(prob - (prob >> kBcj2MoveBits));
      bit = 1;
    }
    if (range_ < kBcj2Top) {
      uint8_t b;
      if (!rc_.Next(b)) return -1;
      range_ <<= 8;
      code_ = code_ << 8 | b;
    }
    return bit;
  }

  static Error Damaged(const codec::ByteInput& src, const char* what) {
    if (src.err()) return src.err();
    return Errorf("%w: %s", ErrCorrupt, what);
  }

  std::array<io::ReadCloserPtr, 4> in_;
  codec::ByteInput main_, call_, jump_, rc_;
  uint64_t out_size_;
  uint64_t pos_ = 0;
  uint16_t probs_[258];
  uint32_t range_ = 0xFFFFFFFF, code_ = 0;
  uint8_t prev_ = 0;
  uint8_t pending_[4] = {};
  unsigned pending_at_ = 4;
  bool started_ = false;
  bool closed_ = false;
  Error final_;
};

}  // namespace

Result<io::ReadCloserPtr> NewBcj2Decoder(std::array<io::ReadCloserPtr, 4> in, uint64_t out_size) {
  for (const auto& r : in) {
    if (!r) return Errorf("BCJ2: 입력 스트림이 빠졌다");
  }
  return io::ReadCloserPtr(std::make_unique<Bcj2Reader>(std::move(in), out_size));
}

}  // namespace qv::archive::sevenz::coders
