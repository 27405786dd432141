// BCJ2: x86 code split into four streams. The main stream holds the code
// with the 32-bit targets of CALL (E8), JMP (E9) and Jcc (0F 8x) taken out;
// a range-coded bit per such opcode says whether its target was moved to the
// call or jump stream (as a big-endian absolute address) or left in place.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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

// Whether any byte of the word is E8 or E9 (an opcode with a target) or 0F
// (the first byte of a conditional jump): a zero byte in the word XOR the
// pattern, by the carry trick that flags a zero byte exactly when one exists.
inline bool MayHoldJump(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const uint64_t call_or_jmp = (word & (0xFE * kOnes)) ^ (0xE8 * kOnes);
  const uint64_t two_byte = word ^ (0x0F * kOnes);
  return (((call_or_jmp - kOnes) & ~call_or_jmp) | ((two_byte - kOnes) & ~two_byte)) & kHighs;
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
        out[n++] = pending_[pending_at_++];
        pos_++;
        continue;
      }
      // Plain code runs up to the next opcode that may carry a target, and
      // goes over as it is scanned.
      const std::span<const uint8_t> avail = main_.Peek();
      if (avail.empty()) {
        final_ = Damaged(main_, "BCJ2: 주 스트림이 선언된 크기보다 일찍 끝났다");
        break;
      }
      const size_t limit = static_cast<size_t>(std::min<uint64_t>({avail.size(), p.size() - n, out_size_ - pos_}));
      uint8_t* const dst = out + n;
      size_t k = 0;
      bool jump = false;
      uint8_t before = prev_;  // the byte before avail[k]
      while (k < limit) {
        // Eight bytes at once while they hold no E8, E9 or 0F and do not
        // follow a 0F: no opcode with a target can end among them.
        if (limit - k >= 8 && before != 0x0F) {
          uint64_t word;
          std::memcpy(&word, avail.data() + k, 8);
          if (!MayHoldJump(word)) {
            std::memcpy(dst + k, &word, 8);
            k += 8;
            before = avail[k - 1];
            continue;
          }
        }
        for (const size_t stop = std::min(limit, k + 8); k < stop;) {
          const uint8_t c = avail[k];
          dst[k++] = c;
          if (kMayEndJump[c] && IsJump(before, c)) {
            jump = true;
            break;
          }
          before = c;
        }
        if (jump) break;
      }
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
      pending_at_ = 0;
      prev_ = pending_[3];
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
