#include "archive/codec/deflate_join.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace qv::archive::codec::deflate_join {

const Error ErrBadStream = NewError("deflate: 이어 붙일 수 없는 스트림");

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr size_t kLitLenSymbols = 288;  // 286 and 287 take part in the code but never occur
constexpr size_t kDistSymbols = 32;     // likewise 30 and 31
constexpr uint16_t kEndOfBlock = 256;

// Extra bits after length symbols 257..285 and distance symbols 0..29.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Least significant bit first, as DEFLATE packs them. Past the end of the
// input it reads zeros and remembers that it did; the walk checks Overrun
// wherever a loop could otherwise go on over made-up bits.
class BitReader {
 public:
  explicit BitReader(std::span<const std::byte> in)
      : p_(reinterpret_cast<const uint8_t*>(in.data())), n_(in.size()) {}

  // At least 56 bits in the buffer afterwards.
  void Refill() {
    if (next_ + 8 <= n_) {
      uint64_t v = 0;
      std::memcpy(&v, p_ + next_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      buf_ |= v << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const uint64_t b = next_ < n_ ? p_[next_] : 0;
      buf_ |= b << count_;
      ++next_;
      count_ += 8;
    }
  }

  uint32_t Peek(unsigned k) const { return static_cast<uint32_t>(buf_ & ((uint64_t{1} << k) - 1)); }
  void Drop(unsigned k) {
    buf_ >>= k;
    count_ -= k;
  }
  uint32_t Take(unsigned k) {
    const uint32_t v = Peek(k);
    Drop(k);
    return v;
  }

  uint64_t Position() const { return uint64_t{next_} * 8 - count_; }
  bool Overrun() const { return Position() > uint64_t{n_} * 8; }

  // Moves to bit position bit (within the input), emptying the buffer.
  void Seek(uint64_t bit) {
    next_ = static_cast<size_t>(bit / 8);
    buf_ = 0;
    count_ = 0;
    Refill();
    Drop(static_cast<unsigned>(bit % 8));
  }

  size_t Size() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t next_ = 0;  // the next byte to load
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code of codes up to MaxBits long. Codes of up to
// kFastBits bits are found in one table over the next kFastBits bits (each
// entry the symbol and its code length; length 0 where a longer code, or no
// code, starts); the rare longer ones are decoded bit by bit from the
// canonical order. The table stays small, so building one per block and
// looking up every symbol both stay in the first-level cache.
template <unsigned MaxBits>
class Decoder {
 public:
  static constexpr unsigned kFastBits = MaxBits < 10 ? MaxBits : 10;

  // False when the lengths over-subscribe the code or use codes longer than
  // MaxBits.
  bool Build(std::span<const uint8_t> lengths) {
    count_.fill(0);
    for (const uint8_t len : lengths) {
      if (len > MaxBits) return false;
      ++count_[len];
    }
    count_[0] = 0;
    std::array<uint32_t, MaxBits + 1> next{};
    std::array<uint16_t, MaxBits + 2> offset{};  // where each length's symbols start in sorted_
    uint32_t code = 0;
    int64_t left = 1;
    for (unsigned len = 1; len <= MaxBits; ++len) {
      code = (code + count_[len - 1]) << 1;
      next[len] = code;
      offset[len + 1] = static_cast<uint16_t>(offset[len] + count_[len]);
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    fast_.fill(0);
    for (size_t sym = 0; sym < lengths.size(); ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      sorted_[offset[len]++] = static_cast<uint16_t>(sym);
      const uint32_t code_of_sym = next[len]++;
      if (len > kFastBits) continue;
      const uint32_t rev = Reverse(code_of_sym, len);
      const auto entry = static_cast<uint16_t>(sym | (len << 9));
      for (uint32_t i = rev; i < fast_.size(); i += uint32_t{1} << len) fast_[i] = entry;
    }
    return true;
  }

  // The next symbol, or -1 for bits that start no code.
  int Decode(BitReader& bits) const {
    const uint16_t entry = fast_[bits.Peek(kFastBits)];
    const unsigned len = entry >> 9;
    if (len != 0) {
      bits.Drop(len);
      return entry & 0x1FF;
    }
    return DecodeLong(bits);
  }

 private:
  // Canonical decoding one bit at a time (the first bit of a code is its
  // highest): at each length, the codes of that length are the count
  // values from first.
  int DecodeLong(BitReader& bits) const {
    const uint32_t peek = bits.Peek(MaxBits);
    int32_t code = 0;
    int32_t first = 0;
    int32_t index = 0;
    for (unsigned len = 1; len <= MaxBits; ++len) {
      code |= static_cast<int32_t>((peek >> (len - 1)) & 1);
      const int32_t count = count_[len];
      if (code - first < count) {
        bits.Drop(len);
        return sorted_[static_cast<size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  static uint32_t Reverse(uint32_t code, unsigned len) {
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) {
      r = (r << 1) | (code & 1);
      code >>= 1;
    }
    return r;
  }

  std::array<uint16_t, size_t{1} << kFastBits> fast_{};
  std::array<uint16_t, MaxBits + 1> count_{};
  std::array<uint16_t, kLitLenSymbols> sorted_{};  // symbols by code length, then value
};

struct Codes {
  Decoder<7> lengths;  // the code-length code of a dynamic block's header
  Decoder<kMaxCodeBits> litlen;
  Decoder<kMaxCodeBits> dist;
};

bool BuildFixed(Codes& c) {
  std::array<uint8_t, kLitLenSymbols> ll{};
  for (size_t i = 0; i < ll.size(); ++i) ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  std::array<uint8_t, kDistSymbols> d{};
  d.fill(5);
  return c.litlen.Build(ll) && c.dist.Build(d);
}

// The code lengths of a dynamic block's header.
bool ReadDynamic(BitReader& bits, Codes& c) {
  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  bits.Refill();
  const unsigned hlit = bits.Take(5) + 257;
  const unsigned hdist = bits.Take(5) + 1;
  const unsigned hclen = bits.Take(4) + 4;
  if (hlit > 286 || hdist > 30) return false;
  std::array<uint8_t, 19> cl{};
  for (unsigned i = 0; i < hclen; ++i) {
    bits.Refill();
    cl[kOrder[i]] = static_cast<uint8_t>(bits.Take(3));
  }
  if (!c.lengths.Build(cl)) return false;
  std::array<uint8_t, kLitLenSymbols + kDistSymbols> lengths{};
  unsigned n = 0;
  while (n < hlit + hdist) {
    bits.Refill();
    const int sym = c.lengths.Decode(bits);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    unsigned repeat = 0;
    uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) return false;
      value = lengths[n - 1];
      repeat = 3 + bits.Take(2);
    } else if (sym == 17) {
      repeat = 3 + bits.Take(3);
    } else {
      repeat = 11 + bits.Take(7);
    }
    if (n + repeat > hlit + hdist) return false;
    while (repeat-- > 0) lengths[n++] = value;
  }
  if (bits.Overrun() || lengths[kEndOfBlock] == 0) return false;
  return c.litlen.Build(std::span<const uint8_t>(lengths).first(hlit)) &&
         c.dist.Build(std::span<const uint8_t>(lengths).subspan(hlit, hdist));
}

// Steps over a Huffman-coded block's symbols up to its end-of-block code.
bool SkipCoded(BitReader& bits, const Codes& c) {
  for (;;) {
    // One symbol with its extra bits takes at most 15 + 5 + 15 + 13 bits.
    bits.Refill();
    const int sym = c.litlen.Decode(bits);
    if (sym < static_cast<int>(kEndOfBlock)) {
      if (sym < 0) return false;
      continue;
    }
    if (sym == kEndOfBlock) return !bits.Overrun();
    const auto len_index = static_cast<size_t>(sym - 257);
    if (len_index >= kLengthExtra.size()) return false;
    bits.Drop(kLengthExtra[len_index]);
    const int d = c.dist.Decode(bits);
    if (d < 0 || static_cast<size_t>(d) >= kDistExtra.size()) return false;
    bits.Drop(kDistExtra[static_cast<size_t>(d)]);
    // Zeros past the end decode as literals for ever under some codes.
    if (bits.Overrun()) return false;
  }
}

bool SkipStored(BitReader& bits) {
  const uint64_t start = (bits.Position() + 7) / 8;  // LEN and NLEN start on a byte boundary
  bits.Seek(start * 8);
  const uint32_t len = bits.Take(16);
  const uint32_t nlen = bits.Take(16);
  if ((len ^ nlen) != 0xFFFF) return false;
  const uint64_t end = start + 4 + len;
  if (end > bits.Size()) return false;
  bits.Seek(end * 8);
  return true;
}

}  // namespace

Result<FinalBlock> FindFinalBlock(std::span<const std::byte> stream) {
  BitReader bits(stream);
  // Heap-held: the tables would crowd a worker thread's stack.
  auto codes = std::make_unique<Codes>();
  std::unique_ptr<Codes> fixed;
  for (;;) {
    bits.Refill();
    const uint64_t header = bits.Position();
    const bool final = bits.Take(1) != 0;
    const uint32_t type = bits.Take(2);
    bool ok = false;
    switch (type) {
      case 0:
        ok = SkipStored(bits);
        break;
      case 1:
        if (!fixed) {
          fixed = std::make_unique<Codes>();
          if (!BuildFixed(*fixed)) return ErrBadStream;
        }
        ok = SkipCoded(bits, *fixed);
        break;
      case 2:
        ok = ReadDynamic(bits, *codes) && SkipCoded(bits, *codes);
        break;
      default:
        break;
    }
    if (!ok || bits.Overrun()) return ErrBadStream;
    if (final) return FinalBlock{header, bits.Position()};
  }
}

Result<size_t> ContinueStream(std::span<std::byte> buf, size_t len) {
  if (len > buf.size() || buf.size() - len < kContinueSlack) return ErrBadStream;
  Result<FinalBlock> last = FindFinalBlock(std::span<const std::byte>(buf).first(len));
  if (!last) return last.error();
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  p[last->header_bit / 8] &= static_cast<uint8_t>(~(1u << (last->header_bit % 8)));
  // The empty stored block: three zero header bits at end_bit, zeros up to
  // the byte boundary, then LEN 0 and NLEN 0xFFFF.
  const uint64_t end = last->end_bit;
  if (end % 8 != 0) p[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  size_t out = static_cast<size_t>((end + 7) / 8);
  if (end % 8 == 0 || end % 8 > 5) p[out++] = 0;  // the header bits need a byte of their own
  for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) p[out++] = b;
  return out;
}

}  // namespace qv::archive::codec::deflate_join
