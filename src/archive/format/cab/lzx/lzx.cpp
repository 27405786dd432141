/*
 * Decodes LZX-compressed cabinet data one frame at a time. lzxBits supplies bits from a block's
 * bytes, and lzxHuff turns code lengths into canonical Huffman tables. lzxDecoder reads the stream
 * header once, then LZX block headers whose trees are rebuilt from delta-coded lengths. It writes
 * literals, matches and stored runs into a circular window, copies each frame out and undoes the
 * E8 translation on it. The decoder's counters (produced_, delivered_, blockEnd_ and the three
 * repeated offsets) carry over between calls, so frames must be passed in stream order to one
 * decoder.
 */
#include "archive/format/cab/lzx/lzx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/binary.h"
#include "archive/errors.h"
#include "base/io.h"

namespace qv::archive::cab {

namespace lzxTables {
namespace {

// Extra bits per position slot are 0 for slots 0..3, then slot/2-1, which rises by one every two
// slots (slots 4 and 5 get 1, slots 34 and 35 get 16), and 17 from slot 36 on.
constexpr std::array<uint8_t, 51> makeExtraBits() {
  std::array<uint8_t, 51> e{};
  for (int slot = 0; slot < 51; slot++) {
    if (slot < 4) {
      e[slot] = 0;
    } else if (slot < 36) {
      e[slot] = uint8_t(slot / 2 - 1);
    } else {
      e[slot] = 17;
    }
  }
  return e;
}

// Each base is the previous base plus the number of values the previous slot's extra bits can
// reach, so the slots tile offsets without gaps: bases 0, 1, 2, 3, then 3+1=4, 4+2=6, 6+2=8.
constexpr std::array<uint32_t, 51> makePositionBase(const std::array<uint8_t, 51>& extra) {
  std::array<uint32_t, 51> b{};
  for (int slot = 1; slot < 51; slot++) b[slot] = b[slot - 1] + (uint32_t{1} << extra[slot - 1]);
  return b;
}

}  // namespace

// The table is computed at compile time, and both exported tables are built from this one array.
constexpr std::array<uint8_t, 51> kExtraBits = makeExtraBits();
const std::array<uint8_t, 51> extraBits = kExtraBits;
const std::array<uint32_t, 51> positionBase = makePositionBase(kExtraBits);

// Gives the number of position slots usable for a window size; 0 marks an unsupported size, which
// newLZXDecoder turns into an error.
int positionSlots(int window_bits) {
  switch (window_bits) {
    case 15: return 30;
    case 16: return 32;
    case 17: return 34;
    case 18: return 36;
    case 19: return 38;
    case 20: return 42;
    case 21: return 50;
    default: return 0;
  }
}

}  // namespace lzxTables

namespace {

constexpr int kMainLiterals = 256;
constexpr int kLengthSymbols = 249;
constexpr int kPretreeSymbols = 20;
// The window buffer is never smaller than this, so mask_ follows the buffer size while match
// offsets are limited by winSize_.
constexpr uint32_t kMinWindowBuffer = 65536;

// Symbol decoding in the hot loop reports failures as negative numbers so
// that no error object is built per symbol.
constexpr int kSymEOF = -1;
constexpr int kSymNoCode = -2;

// Takes the next count bits through peek and drop. A request for zero bits yields 0 without
// touching the buffer, and false means the source ran out before count bits could be buffered.
inline bool getBits(lzxBits& b, unsigned count, uint32_t& v) {
  if (count == 0) {
    v = 0;
    return true;
  }
  if (b.n < count && !b.fill(count)) return false;
  v = b.peek(count);
  b.drop(count);
  return true;
}

// Looks up the next kFastBits bits in the fast table first; an entry packs symbol*16+length, so
// zero means no code that short. Otherwise it tries each longer length in canonical order, testing
// the leading len bits against firstCode and counts.
inline int decodeSym(const lzxHuff& h, lzxBits& b) {
  if (b.n < 16) b.fill(16);
  const unsigned avail = b.n;
  // Bits past the end of the source read as zeros here; a code that needs
  // them is caught by comparing its length with what is really buffered.
  const uint16_t e = h.fast[b.peek(lzxHuff::kFastBits)];
  if (e != 0) {
    const unsigned len = e & 15u;
    // The fill may have stopped short at the source's end, so a code longer than the real bits is
    // an end of data, not a symbol.
    if (len > avail) return kSymEOF;
    b.drop(len);
    return e >> 4;
  }
  const uint32_t code16 = b.peek(16);
  for (unsigned len = lzxHuff::kFastBits + 1; len <= 16; len++) {
    if (h.counts[len] == 0) continue;
    const uint32_t c = code16 >> (16 - len);
    if (c >= h.firstCode[len] && c - h.firstCode[len] < uint32_t(h.counts[len])) {
      if (len > avail) return kSymEOF;
      b.drop(len);
      return h.symbols[size_t(h.firstIndex[len]) + (c - h.firstCode[len])];
    }
  }
  // No code matched: with fewer than 16 real bits the code may just be cut off, otherwise the bits
  // form no code of the table.
  return avail < 16 ? kSymEOF : kSymNoCode;
}

Error symError(int sym) {
  if (sym == kSymEOF) return io::ErrUnexpectedEOF;
  return Errorf("%w: 허프만 부호가 %d 비트 안에서 끝나지 않는다", ErrCorrupt, 16);
}

}  // namespace

Result<uint32_t> lzxBits::read(unsigned count) {
  uint32_t v = 0;
  if (!getBits(*this, count, v)) return io::ErrUnexpectedEOF;
  return v;
}

// Moves the read position back to the byte boundary after what was consumed. A partial word left
// in buf is dropped, and whole 16-bit words still buffered go back to the source at 2 bytes each.
// For example, with 20 bits buffered, 4 are dropped and 16 return as 2 bytes. With nothing
// buffered, one 16-bit word is skipped outright.
Error lzxBits::alignBytes() {
  if (n % 16 != 0) {
    drop(n % 16);
  } else if (n == 0) {
    if (pos + 2 > src.size()) return io::ErrUnexpectedEOF;
    pos += 2;
  } else {
    drop(16);
  }
  pos -= 2 * (n / 16);
  buf = 0;
  n = 0;
  return {};
}

// Builds a canonical code: counts per length, a check that no length is oversubscribed, symbols
// ordered by length then value, and a fast table for codes up to kFastBits.
Error lzxHuff::build(std::span<const uint8_t> lengths) {
  counts.fill(0);
  for (uint8_t len : lengths) {
    if (len > 16) return Errorf("%w: 코드 길이 %d 가 상한 %d 을 넘는다", ErrCorrupt, int(len), 16);
    counts[len]++;
  }
  // Length 0 marks an unused symbol, which takes no code.
  counts[0] = 0;
  // left is the number of codes still free at each length; lengths {1,1,1} give 2-3=-1 at length 1
  // and fail. A code that leaves codes free passes.
  int64_t left = 1;
  for (int len = 1; len <= 16; len++) {
    left = 2 * left - counts[len];
    if (left < 0) return Errorf("%w: 허프만 부호가 과잉이다 (길이 %d)", ErrCorrupt, len);
  }
  int index = 0;
  uint32_t code = 0;
  std::array<int, 17> next{};
  for (int len = 1; len <= 16; len++) {
    firstIndex[len] = index;
    next[len] = index;
    index += counts[len];
    firstCode[len] = code;
    // Each length's first code follows the last code of the length before, doubled.
    code = (code + uint32_t(counts[len])) << 1;
  }
  symbols.resize(size_t(index));
  for (size_t sym = 0; sym < lengths.size(); sym++) {
    if (lengths[sym] != 0) symbols[size_t(next[lengths[sym]]++)] = uint16_t(sym);
  }
  fast.fill(0);
  for (int len = 1; len <= kFastBits; len++) {
    for (int k = 0; k < counts[len]; k++) {
      const int sym = symbols[size_t(firstIndex[len] + k)];
      // Every fast index whose top len bits equal this code maps to the symbol: 2^(kFastBits-len)
      // entries from the code shifted left.
      const uint32_t start = (firstCode[len] + uint32_t(k)) << (kFastBits - len);
      const uint32_t span = uint32_t{1} << (kFastBits - len);
      std::fill_n(fast.begin() + start, span, uint16_t(sym * 16 + len));
    }
  }
  return {};
}

Result<int> lzxHuff::decode(lzxBits& bits) const {
  const int sym = decodeSym(*this, bits);
  if (sym < 0) return symError(sym);
  return sym;
}

Result<std::unique_ptr<lzxDecoder>> newLZXDecoder(int window_bits) {
  if (lzxTables::positionSlots(window_bits) == 0) {
    return Errorf("%w: LZX 창 %d비트를 다루지 못한다 (15~21 만 쓴다)", ErrNotSupported, window_bits);
  }
  return std::unique_ptr<lzxDecoder>(new lzxDecoder(window_bits));
}

// calloc zeroes the window, so a match reaching before any output reads zeros.
lzxDecoder::lzxDecoder(int window_bits)
    : win_(static_cast<uint8_t*>(std::calloc(std::max(uint32_t{1} << window_bits, kMinWindowBuffer), 1))),
      winSize_(uint32_t{1} << window_bits),
      mask_(std::max(uint32_t{1} << window_bits, kMinWindowBuffer) - 1),
      slots_(lzxTables::positionSlots(window_bits)),
      mainLen_(size_t(kMainLiterals + 8 * slots_)) {
  if (!win_) throw std::bad_alloc();  // as a vector of the same size would
}

// A one-bit flag at the stream's start; when set, two 16-bit halves give intelSize_ for undoE8,
// and when clear it stays 0, which turns translation off.
Error lzxDecoder::readHeader(lzxBits& bits) {
  uint32_t flag = 0, hi = 0, lo = 0;
  if (!getBits(bits, 1, flag)) return io::ErrUnexpectedEOF;
  if (flag == 1) {
    if (!getBits(bits, 16, hi) || !getBits(bits, 16, lo)) return io::ErrUnexpectedEOF;
  }
  intelSize_ = hi << 16 | lo;
  headerRead_ = true;
  return {};
}

// Lengths in [first,last) are delta-coded against the previous values through a 20-symbol pretree
// read fresh on each call. Symbols 0..16 give (old-sym) mod 17, so old 5 with sym 2 becomes 3.
// Symbols 17 and 18 write runs of zeros of 4..19 and 20..51, and 19 writes 4 or 5 copies of one
// delta-coded value. Every run is cut at last.
Error lzxDecoder::readLengths(lzxBits& bits, std::span<uint8_t> lens, size_t first, size_t last) {
  for (int i = 0; i < kPretreeSymbols; i++) {
    uint32_t v = 0;
    if (!getBits(bits, 4, v)) return io::ErrUnexpectedEOF;
    preLen_[size_t(i)] = uint8_t(v);
  }
  if (Error err = preTree_.build(preLen_)) return err;
  size_t i = first;
  while (i < last) {
    const int sym = decodeSym(preTree_, bits);
    if (sym < 0) return symError(sym);
    if (sym <= 16) {
      lens[i] = uint8_t((lens[i] + 17 - sym) % 17);
      i++;
      continue;
    }
    uint32_t extra = 0;
    size_t run = 0;
    uint8_t value = 0;
    if (sym == 17) {
      if (!getBits(bits, 4, extra)) return io::ErrUnexpectedEOF;
      run = 4 + extra;
    } else if (sym == 18) {
      if (!getBits(bits, 5, extra)) return io::ErrUnexpectedEOF;
      run = 20 + extra;
    } else if (sym == 19) {
      if (!getBits(bits, 1, extra)) return io::ErrUnexpectedEOF;
      run = 4 + extra;
      const int s = decodeSym(preTree_, bits);
      if (s < 0) return symError(s);
      if (s > 16) return Errorf("%w: 사전 트리가 되풀이 안에서 %d 를 냈다", ErrCorrupt, s);
      value = uint8_t((lens[i] + 17 - s) % 17);
    } else {
      return Errorf("%w: 사전 트리가 %d 를 냈다", ErrCorrupt, sym);
    }
    const size_t end = std::min(last, i + run);
    std::fill(lens.begin() + ptrdiff_t(i), lens.begin() + ptrdiff_t(end), value);
    i = end;
  }
  return {};
}

Error lzxDecoder::readBlockHeader(lzxBits& bits) {
  // An uncompressed block of odd size leaves one pad byte, which is skipped before the next
  // header.
  if (blockOddLen_) {
    if (bits.pos < bits.src.size()) bits.pos++;
    blockOddLen_ = false;
  }
  uint32_t type = 0, hi = 0, lo = 0;
  if (!getBits(bits, 3, type) || !getBits(bits, 16, hi) || !getBits(bits, 8, lo)) return io::ErrUnexpectedEOF;
  const uint32_t size = hi << 8 | lo;
  if (size == 0) return Errorf("%w: 길이가 0 인 LZX 블록", ErrCorrupt);
  blockType_ = int(type);
  // blockEnd_ counts in produced bytes, so one block can span several frames.
  blockEnd_ = produced_ + size;
  switch (type) {
    case 2:
      for (uint8_t& len : alignLen_) {
        uint32_t v = 0;
        if (!getBits(bits, 3, v)) return io::ErrUnexpectedEOF;
        len = uint8_t(v);
      }
      if (Error err = alignTree_.build(alignLen_)) return err;
      // Aligned-offset blocks read their aligned tree's 3-bit lengths first and then continue as a
      // verbatim block does.
      [[fallthrough]];
    case 1:
      // The main tree's lengths come in two runs, literals and then match symbols, each with its
      // own pretree.
      if (Error err = readLengths(bits, mainLen_, 0, kMainLiterals)) return err;
      if (Error err = readLengths(bits, mainLen_, kMainLiterals, mainLen_.size())) return err;
      if (Error err = mainTree_.build(mainLen_)) return err;
      if (Error err = readLengths(bits, lengthLen_, 0, kLengthSymbols)) return err;
      return lengthTree_.build(lengthLen_);
    // An uncompressed block aligns to a byte, then carries the three repeated offsets as
    // little-endian 32-bit words before its raw bytes.
    case 3: {
      blockOddLen_ = (size & 1) != 0;
      if (Error err = bits.alignBytes()) return err;
      if (bits.src.size() - bits.pos < 12) return io::ErrUnexpectedEOF;
      const std::byte* p = bits.src.data() + bits.pos;
      r0_ = LE32(p);
      r1_ = LE32(p + 4);
      r2_ = LE32(p + 8);
      bits.pos += 12;
      return {};
    }
    default:
      return Errorf("%w: LZX 블록 갈래 %d 를 모른다", ErrCorrupt, int(type));
  }
}

// Copies length bytes from offset back in the circular window. The fast path needs neither source
// nor destination to wrap the buffer; otherwise bytes go one at a time with both indexes masked.
Error lzxDecoder::copyMatch(uint32_t offset, uint32_t length) {
  if (offset == 0 || offset > winSize_) {
    return Errorf("%w: 일치 오프셋 %d 가 창(%d) 밖이다", ErrCorrupt, offset, winSize_);
  }
  const uint32_t size = mask_ + 1;
  uint32_t from = (pos_ - offset) & mask_;
  uint8_t* w = win_.get();
  if (from + length <= size && pos_ + length <= size) {
    if (offset >= length) {
      // A source that wrapped lies ahead of the write position and may
      // overlap it; a byte-by-byte copy then reads every source byte before
      // it is overwritten, which is what memmove does.
      std::memmove(w + pos_, w + from, length);
    } else {
      // A short offset repeats its last `offset` bytes: once a whole number
      // of periods is written, they can be copied again from the source in
      // one piece, so the pieces double in size.
      uint32_t copied = 0;
      while (copied < length) {
        // With offset 2 and length 7, the pieces are 2, 4 and then 1 byte, each read from the
        // source start. Each piece ends at or before where the write begins, so memcpy never
        // overlaps.
        const uint32_t piece = std::min(length - copied, copied + offset);
        std::memcpy(w + pos_ + copied, w + from, piece);
        copied += piece;
      }
    }
    pos_ = (pos_ + length) & mask_;
  } else {
    for (uint32_t k = 0; k < length; k++) {
      w[pos_] = w[from];
      pos_ = (pos_ + 1) & mask_;
      from = (from + 1) & mask_;
    }
  }
  produced_ += length;
  return {};
}

// Decodes main-tree symbols until produced_ reaches limit; a match may carry produced_ past it,
// which decodeFrame checks against the block's end. Symbols below 256 are literals, and the rest
// hold a length header in the low 3 bits and the position slot above.
Error lzxDecoder::decodeSymbols(lzxBits& bits, uint64_t limit) {
  const bool aligned = blockType_ == 2;
  while (produced_ < limit) {
    const int sym = decodeSym(mainTree_, bits);
    if (sym < 0) return symError(sym);
    if (sym < kMainLiterals) {
      writeLiteral(uint8_t(sym));
      continue;
    }
    const uint32_t m = uint32_t(sym - kMainLiterals);
    uint32_t length = m & 7;
    // Headers 0..6 give lengths 2..8 directly, and header 7 takes more from the length tree,
    // giving 9 and up.
    if (length == 7) {
      const int extra = decodeSym(lengthTree_, bits);
      if (extra < 0) return symError(extra);
      length += uint32_t(extra);
    }
    length += 2;
    const uint32_t slot = m >> 3;
    uint32_t offset = 0;
    // Slots 0..2 reuse the last three offsets; using r1 or r2 swaps it with r0, so the offset just
    // used sits in r0.
    if (slot == 0) {
      offset = r0_;
    } else if (slot == 1) {
      offset = r1_;
      std::swap(r0_, r1_);
    } else if (slot == 2) {
      offset = r2_;
      std::swap(r0_, r2_);
    } else {
      if (slot >= uint32_t(slots_)) {
        return Errorf("%w: 위치 슬롯 %d 가 창이 허용하는 %d 개를 넘는다", ErrCorrupt, slot, slots_);
      }
      const unsigned e = lzxTables::extraBits[slot];
      const uint32_t base = lzxTables::positionBase[slot];
      uint32_t v = 0;
      // In aligned blocks, a slot with 3 or more extra bits takes its low 3 bits from the aligned
      // tree and reads only the rest verbatim.
      if (aligned && e >= 3) {
        if (!getBits(bits, e - 3, v)) return io::ErrUnexpectedEOF;
        const int a = decodeSym(alignTree_, bits);
        if (a < 0) return symError(a);
        offset = base + 8 * v + uint32_t(a) - 2;
      } else {
        if (!getBits(bits, e, v)) return io::ErrUnexpectedEOF;
        // Slot 4 (base 4, one extra bit) with v=1 gives offset 4+1-2=3.
        offset = base + v - 2;
      }
      // A new offset pushes the older two down and drops r2.
      r2_ = r1_;
      r1_ = r0_;
      r0_ = offset;
    }
    if (Error err = copyMatch(offset, length)) return err;
  }
  return {};
}

// For each 0xE8 byte in the first size-10 bytes, a is the 32-bit value after it and cur is the
// byte's place in the whole output. When a lies in [-cur, intelSize_), it is rewritten as a-cur if
// non-negative, else a+intelSize_. The 5 bytes are stepped over whether changed or not. Frames
// from the 32768th on, frames of 10 bytes or fewer, and a zero size are left unchanged.
void lzxDecoder::undoE8(std::span<std::byte> dst, uint32_t start) const {
  if (intelSize_ == 0 || frames_ >= 32768 || dst.size() <= 10) return;
  const int32_t size = int32_t(intelSize_);
  const size_t end = dst.size() - 10;
  const auto* base = reinterpret_cast<const unsigned char*>(dst.data());
  for (size_t i = 0; i < end;) {
    const void* hit = std::memchr(base + i, 0xE8, end - i);
    if (hit == nullptr) break;
    i = size_t(static_cast<const unsigned char*>(hit) - base);
    const int32_t a = int32_t(LE32(dst.data() + i + 1));
    const int32_t cur = int32_t(start + uint32_t(i));
    if (a >= -cur && a < size) {
      const uint32_t value = a >= 0 ? uint32_t(a) - uint32_t(cur) : uint32_t(a) + intelSize_;
      for (int k = 0; k < 4; k++) dst[i + 1 + size_t(k)] = std::byte(value >> (8 * k));
    }
    i += 5;
  }
}

// Decodes blocks into the window until produced_ covers delivered_+n, reading a new block header
// whenever one is used up. It then copies the frame out in at most two pieces, split where the
// window wraps.
Error lzxDecoder::decodeFrame(lzxBits& bits, std::span<std::byte> dst) {
  const size_t n = dst.size();
  if (n == 0) return {};
  if (n > kMaxFrame) {
    return Errorf("%w: 프레임이 %d 바이트라고 한다 (상한 %d)", ErrCorrupt, n, kMaxFrame);
  }
  if (!headerRead_) {
    if (Error err = readHeader(bits)) return err;
  }
  const uint64_t target = delivered_ + n;
  while (produced_ < target) {
    if (produced_ == blockEnd_) {
      if (Error err = readBlockHeader(bits)) return err;
    }
    const uint64_t limit = std::min(target, blockEnd_);
    // Uncompressed bytes go straight from the source into the window, split where the window
    // wraps.
    if (blockType_ == 3) {
      uint32_t count = uint32_t(limit - produced_);
      if (bits.src.size() - bits.pos < count) return io::ErrUnexpectedEOF;
      const std::byte* from = bits.src.data() + bits.pos;
      bits.pos += count;
      produced_ += count;
      while (count > 0) {
        const uint32_t piece = std::min(count, mask_ + 1 - pos_);
        std::memcpy(win_.get() + pos_, from, piece);
        pos_ = (pos_ + piece) & mask_;
        from += piece;
        count -= piece;
      }
    } else {
      if (Error err = decodeSymbols(bits, limit)) return err;
      // A match may cross the frame's end but not the block's end.
      if (produced_ > blockEnd_) {
        return Errorf("%w: 일치가 블록 끝을 %d 바이트 넘어섰다", ErrCorrupt, produced_ - blockEnd_);
      }
    }
  }
  // With a 65536-byte buffer and delivered_ at 98304, the frame starts at window offset 32768.
  const uint32_t start = uint32_t(delivered_) & mask_;
  const size_t first = std::min<size_t>(n, mask_ + 1 - start);
  std::memcpy(dst.data(), win_.get() + start, first);
  std::memcpy(dst.data() + first, win_.get(), n - first);
  undoE8(dst, uint32_t(delivered_));
  delivered_ = target;
  frames_++;
  // Each frame's bits end on a 16-bit boundary, so a partial word still buffered is dropped before
  // the next frame.
  bits.drop(bits.n % 16);
  return {};
}

}  // namespace qv::archive::cab
