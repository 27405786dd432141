/*
 * Decodes RAR 5 LZ data member by member into a power-of-two sliding window and hands finished
 * bytes to the caller's writer. Decode resets or resumes the shared State, grows the window, then
 * Run reads block headers, rebuilds the four Huffman tables when a block carries them, and turns
 * each literal, match, repeat or filter symbol into window bytes. Flush moves bytes from `flushed`
 * up to a target, passing any queued filter block through a separate buffer before emitting it,
 * and Emit clips everything to the member's end. A failed member leaves `broken` set and keeps the
 * writer, so FlushDecoded can still write what was decoded whole.
 */
#include "archive/format/rar/unpack5/unpack5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <vector>

#include "archive/errors.h"
#include "archive/format/rar/huffman/bit_reader.h"
#include "archive/format/rar/huffman/code_lengths.h"
#include "archive/format/rar/huffman/huffman.h"
#include "archive/format/rar/unpack5/filters.h"

namespace qv::archive::rar::unpack5 {
namespace {

// Literal table layout: symbols 0..255 are bytes, 256 queues a filter, 257 repeats the last match,
// 258..261 reuse one of four recent distances, and 262..305 are the 44 length slots Run hands to
// SlotToLength.
constexpr size_t kLiteralAlphabet = 306;   // 256 literals, filter, repeats, 44 length slots
constexpr size_t kDistanceAlphabet0 = 64;  // algorithm 0
constexpr size_t kDistanceAlphabet1 = 80;  // algorithm 1: distances past 4 GiB
constexpr size_t kLowDistanceAlphabet = 16;
constexpr size_t kRepeatLengthAlphabet = 44;
// Sized for algorithm 1, the larger distance alphabet, so `lengths` never needs to grow: 306 + 80
// + 16 + 44 = 446 entries.
constexpr size_t kMaxTableLengths = kLiteralAlphabet + kDistanceAlphabet1 + kLowDistanceAlphabet + kRepeatLengthAlphabet;

// ReadFilter refuses blocks above this size, which bounds filter_data and filter_scratch to 4 MiB
// each; the pending count bounds the filter queue.
constexpr uint32_t kMaxFilterBlock = 4u << 20;
constexpr size_t kMaxPendingFilters = 8192;
constexpr uint64_t kMinWindow = 64 * 1024;
constexpr uint64_t kDictionaryUnit = 128 * 1024;

Error Damaged(std::string_view what) { return Errorf("%w: rar5: %s", archive::ErrCorrupt, what); }

// Rounds a window request up to a power of two so positions map into it with a mask; e.g. 100000
// becomes 131072, and anything up to 64 KiB becomes 65536.
uint64_t WindowFor(uint64_t raw) {
  if (raw <= kMinWindow) return kMinWindow;
  return std::bit_ceil(raw);
}

}  // namespace

const Error ErrDictionaryTooLarge = NewErrorMatching("rar5: 사전이 상한보다 크다", &archive::ErrNotSupported);
const Error ErrShortInput = NewErrorMatching("rar5: 압축 데이터가 너무 일찍 끝났다", &archive::ErrCorrupt);
const Error ErrUnknownAlgorithm = NewErrorMatching("rar5: 알 수 없는 압축 알고리즘 버전", &archive::ErrNotSupported);

// Bits 0-5 hold the algorithm, bit 6 the solid flag, bits 7-9 the method, bits 10-14 the
// dictionary exponent and bits 15-19 the fraction in 1/32 steps. Example: exponent 3 and fraction
// 4 give base 128 KiB << 3 = 1 MiB and a dictionary of 1 MiB + 4 * 32 KiB = 1.125 MiB.
Result<CompressionInfo> ParseCompressionInfo(uint64_t info) {
  CompressionInfo ci;
  ci.algorithm = static_cast<int>(info & 0x3F);
  ci.solid = (info & 0x40) != 0;
  ci.method = static_cast<int>((info >> 7) & 7);
  if (ci.algorithm > 1) return Errorf("%w (%d)", ErrUnknownAlgorithm, ci.algorithm);
  const unsigned exponent = static_cast<unsigned>((info >> 10) & 0x1F);
  const uint64_t fraction = (info >> 15) & 0x1F;
  // Version 0 stops at 4 GiB; version 1 reaches 1 TiB and may add 1/32 steps.
  const unsigned max_exponent = ci.algorithm == 0 ? 15 : 23;
  if (exponent > max_exponent) return Errorf("%w: 사전 크기 지수 %d", ErrUnknownAlgorithm, exponent);
  const uint64_t base = kDictionaryUnit << exponent;
  ci.dictionary = base + base / 32 * fraction;
  return ci;
}

// Holds everything that must survive between members of a solid run: the window, the write
// positions, the four recent distances, the last length and the tables.
struct Decoder::State {
  // The largest output the caller says the stream can produce; the window never needs to exceed
  // it.
  uint64_t max_output = 0;
  // Upper bound on the raw window request, checked before anything is allocated.
  uint64_t cap = 0;

  std::unique_ptr<uint8_t[]> window;
  uint64_t window_size = 0;
  // window_size - 1, valid as a mask because the size is always a power of two.
  uint64_t mask = 0;

  uint64_t pos = 0;      // bytes decoded since the stream began (across solid members)
  uint64_t flushed = 0;  // bytes handed to the filter stage or the output
  // Bytes decoded from the member's own bits alone: a symbol read partly past
  // a cut input is not.
  uint64_t whole = 0;
  // Stream positions bounding the current member; member_end is UINT64_MAX for an unknown size, so
  // Emit then never clips.
  uint64_t member_start = 0;
  uint64_t member_end = 0;

  // The four most recent match distances, newest first; symbols 258..261 pick one and move it to
  // the front.
  uint64_t dist[4] = {};
  uint32_t last_length = 0;
  bool started = false;
  // Set for the whole of each Decode and cleared only on success, so a solid member after a failed
  // one is refused.
  bool broken = false;
  bool tables_ready = false;
  // The distance alphabet size the current tables were built for; a block without tables may reuse
  // them only when the algorithm matches.
  size_t table_distances = 0;

  huffman::Huffman literals, distances, low_distances, repeat_lengths;
  std::vector<uint8_t> lengths = std::vector<uint8_t>(kMaxTableLengths);

  std::deque<detail::Filter> filters;
  std::vector<uint8_t> filter_data, filter_scratch;
  std::vector<uint8_t> input;  // the bit reader's buffer

  io::Writer* out = nullptr;

  struct Block {
    // Bit position in the input where the block's data ends.
    uint64_t end_bits = 0;
    bool last = false;
    bool tables = false;
  };

  Error EnsureWindow(uint64_t dictionary, uint64_t output, bool keep);
  Error Run(const Context& ctx, huffman::BitReader& in, size_t wanted_distances);
  Error ReadBlockHeader(huffman::BitReader& in, Block* block);
  Error ReadTables(huffman::BitReader& in, size_t distance_alphabet);
  Error ReadFilter(huffman::BitReader& in);
  uint32_t SlotToLength(huffman::BitReader& in, uint32_t slot);
  Error Copy(uint32_t length, uint64_t distance);
  Error Flush(uint64_t upto);
  Error Emit(uint64_t at, const uint8_t* p, size_t n);
  Error EmitWindow(uint64_t from, uint64_t to);
  Error FinishMember();
};

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::~Decoder() = default;

Result<std::unique_ptr<Decoder>> Decoder::New(uint64_t dictionary, uint64_t max_output, uint64_t cap) {
  auto st = std::make_unique<State>();
  st->max_output = max_output;
  st->cap = cap;
  if (Error err = st->EnsureWindow(dictionary, max_output, false)) return err;
  return std::unique_ptr<Decoder>(new Decoder(std::move(st)));
}

// Grows the window to fit min(dictionary, output) and never shrinks it. With `keep`, the bytes
// behind pos are copied over; otherwise the old contents are dropped. A request above cap fails
// before any allocation.
Error Decoder::State::EnsureWindow(uint64_t dictionary, uint64_t output, bool keep) {
  const uint64_t raw = std::min(dictionary, output);
  if (raw > cap) return Errorf("%w: %d 바이트 필요, 상한 %d 바이트", ErrDictionaryTooLarge, raw, cap);
  const uint64_t size = WindowFor(raw);
  if (size <= window_size) return {};
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
  if (!grown) return Errorf("%w: rar5: 사전 %d 바이트를 할당하지 못했다", archive::ErrNotSupported, size);
  if (keep && window) {
    // A later solid member may declare a larger dictionary: what the window
    // holds moves to the same positions modulo the new size.
    const uint64_t held = std::min(pos, window_size);
    // Copies in runs that stop at either window's wrap point; e.g. growing 64 KiB to 256 KiB at
    // pos 100000 moves the last 65536 bytes as 31072 bytes, then 34464 bytes, split where the old
    // index wraps.
    for (uint64_t p = pos - held; p < pos;) {
      const uint64_t from = p & mask;
      const uint64_t to = p & (size - 1);
      const uint64_t n = std::min({pos - p, window_size - from, size - to});
      std::memcpy(grown.get() + to, window.get() + from, n);
      p += n;
    }
  }
  window = std::move(grown);
  window_size = size;
  mask = size - 1;
  return {};
}

Error Decoder::Decode(const Context& ctx, io::Reader& packed, uint64_t size, io::Writer& out, bool solid, int algorithm,
                      uint64_t dictionary) {
  State& s = *state_;
  s.out = nullptr;
  if (algorithm != 0 && algorithm != 1) return Errorf("%w (%d)", ErrUnknownAlgorithm, algorithm);
  // Only a solid member after a started stream resumes; anything else restarts at position zero
  // with no tables, so its first block must carry them.
  const bool resume = solid && s.started;
  if (resume && s.broken) return Damaged("솔리드 묶음의 앞 항목이 손상되어 이어서 풀 수 없다");
  if (!resume) {
    s.pos = 0;
    s.flushed = 0;
    std::fill(std::begin(s.dist), std::end(s.dist), 0);
    s.last_length = 0;
    s.tables_ready = false;
  }
  s.started = true;
  s.broken = true;  // until this member ends well
  const bool unknown = size == kUnknownSize;
  // Keeps pos + size from overflowing and below UINT64_MAX, which marks an unknown size.
  if (!unknown && s.pos > UINT64_MAX - 1 - size) return Damaged("크기가 너무 크다");
  // With a known size, the window need not exceed the whole run's output; with an unknown size,
  // only the dictionary bounds it.
  const uint64_t output = unknown ? dictionary : std::max(s.max_output, s.pos + size);
  if (Error err = s.EnsureWindow(dictionary, output, resume)) return err;
  // Filters never carry across members; flushed and whole restart at the current position, so
  // nothing of an earlier member is emitted again.
  s.filters.clear();
  s.flushed = s.whole = s.pos;
  s.member_start = s.pos;
  s.member_end = unknown ? UINT64_MAX : s.pos + size;
  s.out = &out;

  huffman::BitReader in(packed, s.input);
  if (Error err = in.Fill()) return err;
  if (size == 0 && in.AtEnd()) {
    // Empty members may carry no packed data at all.
    s.broken = false;
    return {};
  }
  Error err = s.Run(ctx, in, algorithm == 0 ? kDistanceAlphabet0 : kDistanceAlphabet1);
  if (!err) err = s.FinishMember();
  if (err) return err;  // the writer stays for FlushDecoded
  s.out = nullptr;
  s.broken = false;
  return {};
}

// Writes up to the larger of flushed and whole, so bytes from a symbol read past a cut input stay
// out. Clearing `out` makes a second call write nothing.
Error Decoder::FlushDecoded() {
  State& s = *state_;
  if (!s.out) return {};
  Error err = s.Flush(std::max(s.flushed, s.whole));
  s.out = nullptr;
  return err;
}

// A block header starts on a byte boundary: a flags byte, a check byte and a 1..3 byte
// little-endian size. Flags bits 0-2 hold the bits used in the last byte minus one, bits 3-4 the
// size byte count minus one, bit 6 marks the last block and bit 7 new tables.
Error Decoder::State::ReadBlockHeader(huffman::BitReader& in, Block* block) {
  in.AlignToByte();
  if (Error err = in.Fill()) return err;
  if (in.AtEnd()) return Errorf("%w: 블록 헤더 전", ErrShortInput);
  const uint32_t flags = static_cast<uint32_t>(in.Read(8));
  const uint32_t check = static_cast<uint32_t>(in.Read(8));
  const uint32_t size_bytes = ((flags >> 3) & 3) + 1;
  if (size_bytes == 4) return Damaged("블록 크기 필드가 잘못됐다");
  uint64_t size = 0;
  // The check byte must equal 0x5A xored with the flags and every size byte.
  uint32_t sum = 0x5A ^ flags;
  for (uint32_t i = 0; i < size_bytes; ++i) {
    const uint32_t b = static_cast<uint32_t>(in.Read(8));
    size |= uint64_t{b} << (8 * i);
    sum ^= b;
  }
  if ((sum & 0xFF) != check) return Damaged("블록 헤더 검사값이 맞지 않는다");
  if (in.Overrun()) return Errorf("%w: 블록 헤더 중간", ErrShortInput);
  const uint64_t start = in.Position();
  const uint32_t last_bits = (flags & 7) + 1;
  // Example: size 10 with flags & 7 == 2 uses 3 bits of the last byte, so the data ends 80 - 5 =
  // 75 bits after start.
  block->end_bits = size == 0 ? start : start + size * 8 - (8 - last_bits);
  block->last = (flags & 0x40) != 0;
  block->tables = (flags & 0x80) != 0;
  return {};
}

// Reads code lengths for all four alphabets in one run, then splits them in order: literals,
// distances, low distances, repeat lengths.
Error Decoder::State::ReadTables(huffman::BitReader& in, size_t distance_alphabet) {
  static constexpr huffman::LengthCoding kCoding{"rar5", &ErrShortInput, huffman::kLengthRuns};
  const size_t total = kLiteralAlphabet + distance_alphabet + kLowDistanceAlphabet + kRepeatLengthAlphabet;
  // Every table is sent whole: no lengths carry over from the block before.
  if (Error err = huffman::ReadCodeTable(in, kCoding, std::span(lengths.data(), total), {})) return err;
  const uint8_t* p = lengths.data();
  if (!literals.Build(p, kLiteralAlphabet) || !distances.Build(p + kLiteralAlphabet, distance_alphabet) ||
      !low_distances.Build(p + kLiteralAlphabet + distance_alphabet, kLowDistanceAlphabet) ||
      !repeat_lengths.Build(p + kLiteralAlphabet + distance_alphabet + kLowDistanceAlphabet, kRepeatLengthAlphabet)) {
    return Damaged("부호 길이가 부호 공간을 넘는다");
  }
  tables_ready = true;
  table_distances = distance_alphabet;
  return {};
}

// Slots 0..7 give lengths 2..9 directly. Higher slots take a base and slot/4 - 1 extra bits; e.g.
// slot 9 gives 1 bit and base (4|1) << 1 = 10, so lengths 12..13.
uint32_t Decoder::State::SlotToLength(huffman::BitReader& in, uint32_t slot) {
  if (slot < 8) return 2 + slot;
  const unsigned bits = slot / 4 - 1;
  return 2 + ((4 | (slot & 3)) << bits) + static_cast<uint32_t>(in.Read(bits));
}

// Each number is a 2-bit byte count minus one, followed by that many little-endian bytes. A block
// starts `offset` bytes after the current position. Zero-length blocks are dropped, and blocks
// must arrive in stream order without overlap so Flush can take them from the front of the queue.
Error Decoder::State::ReadFilter(huffman::BitReader& in) {
  auto number = [&in]() {
    const unsigned bytes = static_cast<unsigned>(in.Read(2)) + 1;
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(in.Read(8)) << (8 * i);
    return v;
  };
  detail::Filter f;
  const uint32_t offset = number();
  f.length = number();
  const uint32_t type = static_cast<uint32_t>(in.Read(3));
  if (type > 3) return Damaged("알 수 없는 필터");
  f.type = static_cast<detail::FilterType>(type);
  if (f.type == detail::FilterType::kDelta) f.channels = static_cast<uint32_t>(in.Read(5)) + 1;
  if (f.length > kMaxFilterBlock) return Damaged("필터 블록이 4 MiB 를 넘는다");
  if (f.length == 0) return {};
  f.start = pos + offset;
  if (!filters.empty() && f.start < filters.back().start + filters.back().length) {
    return Damaged("필터 블록이 앞 필터 블록과 겹친다");
  }
  if (filters.size() >= kMaxPendingFilters) return Damaged("대기 중인 필터가 너무 많다");
  filters.push_back(f);
  return {};
}

// Rejects a distance of zero, one reaching before the stream's first byte, and one longer than the
// window. src and dst are taken before pos advances.
Error Decoder::State::Copy(uint32_t length, uint64_t distance) {
  if (distance == 0 || distance > pos || distance > window_size) {
    return Errorf("%w: rar5: 거리 %d 가 데이터 시작 앞을 가리킨다", archive::ErrCorrupt, distance);
  }
  uint8_t* w = window.get();
  uint64_t src = (pos - distance) & mask;
  uint64_t dst = pos & mask;
  pos += length;
  // The fast path needs a non-overlapping copy in which neither range wraps. Otherwise the byte
  // loop runs, which also repeats short patterns; e.g. distance 1 with length 5 writes the same
  // byte five times.
  if (distance >= length && src + length <= window_size && dst + length <= window_size) {
    // The ranges can still meet when the distance is nearly the whole window;
    // the source bytes are then read before they are overwritten either way.
    std::memmove(w + dst, w + src, length);
    return {};
  }
  for (uint32_t i = 0; i < length; ++i) {
    w[dst] = w[src];
    dst = (dst + 1) & mask;
    src = (src + 1) & mask;
  }
  return {};
}

// Clips to member_end, so bytes a match produces past the member's size land in the window but are
// never written; a short write is an error.
Error Decoder::State::Emit(uint64_t at, const uint8_t* p, size_t n) {
  if (at >= member_end) return {};
  n = static_cast<size_t>(std::min<uint64_t>(n, member_end - at));
  if (n == 0) return {};
  const io::IoResult r = out->Write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(p), n));
  if (r.err) return r.err;
  if (r.n != n) return io::ErrShortWrite;
  return {};
}

// Splits [from, to) at the window's wrap point so each write is one contiguous run.
Error Decoder::State::EmitWindow(uint64_t from, uint64_t to) {
  while (from < to) {
    const uint64_t at = from & mask;
    const uint64_t n = std::min(to - from, window_size - at);
    if (Error err = Emit(from, window.get() + at, static_cast<size_t>(n))) return err;
    from += n;
  }
  return {};
}

// Emits window bytes up to `upto`. Plain bytes go straight out, while bytes inside the first
// queued filter block are gathered into filter_data first. The block is filtered and emitted only
// once it is whole; until then the loop stops, with flushed already counting the gathered part.
Error Decoder::State::Flush(uint64_t upto) {
  while (flushed < upto) {
    if (filters.empty() || filters.front().start > flushed) {
      const uint64_t end = filters.empty() ? upto : std::min(upto, filters.front().start);
      if (Error err = EmitWindow(flushed, end)) return err;
      flushed = end;
      continue;
    }
    // Gather the block's bytes out of the window until it is whole.
    const detail::Filter f = filters.front();
    const uint64_t block_end = f.start + f.length;
    const uint64_t end = std::min(upto, block_end);
    if (filter_data.size() < f.length) filter_data.resize(f.length);
    for (uint64_t p = flushed; p < end;) {
      const uint64_t at = p & mask;
      const uint64_t n = std::min(end - p, window_size - at);
      // p - f.start is the offset within the block; gathering can span several calls, each
      // resuming where flushed stopped.
      std::memcpy(filter_data.data() + (p - f.start), window.get() + at, n);
      p += n;
    }
    flushed = end;
    if (end < block_end) break;
    if (filter_scratch.size() < f.length) filter_scratch.resize(f.length);
    // The offset is measured from the member's start, not the stream's, so the address filters in
    // a solid member see positions within that member.
    const uint32_t file_offset = static_cast<uint32_t>(f.start - member_start);
    const uint8_t* done = detail::ApplyFilter(f, filter_data.data(), filter_scratch.data(), f.length, file_offset);
    filters.pop_front();
    if (Error err = Emit(f.start, done, f.length)) return err;
  }
  return {};
}

// Flushes everything decoded. A filter still queued that starts inside the member means its block
// ran past the data; filters starting at or past member_end are dropped.
Error Decoder::State::FinishMember() {
  if (Error err = Flush(pos)) return err;
  if (!filters.empty() && filters.front().start < member_end) {
    return Damaged("필터 블록이 데이터 끝을 넘는다");
  }
  filters.clear();
  flushed = pos;
  return {};
}

// Alternates block headers and symbol loops until the member's size is reached or the last block
// ends. whole moves up to pos before each symbol once the input is known not to be overrun, and at
// a block end only if it is not, which is what FlushDecoded relies on.
Error Decoder::State::Run(const Context& ctx, huffman::BitReader& in, size_t wanted_distances) {
  // Flushing at half the window keeps unwritten bytes well inside it, since
  // one symbol adds at most a few KiB.
  const uint64_t flush_at = std::min<uint64_t>(window_size / 2, 4u << 20);
  uint32_t tick = 0;
  for (;;) {
    Block block;
    if (Error err = ReadBlockHeader(in, &block)) return err;
    if (block.tables) {
      if (Error err = ReadTables(in, wanted_distances)) return err;
    } else if (!tables_ready || table_distances != wanted_distances) {
      return Damaged("첫 블록에 부호표가 없다");
    }
    if (in.Position() > block.end_bits) return Damaged("블록이 부호표보다 짧다");
    for (;;) {
      if (pos >= member_end) return {};
      if (in.Position() >= block.end_bits) {
        if (in.Position() > block.end_bits) return Damaged("부호가 블록 끝을 넘는다");
        if (!in.Overrun()) whole = pos;
        break;
      }
      // Checks for cancellation once every 4096 symbols to keep the check cheap.
      if ((++tick & 0xFFF) == 0 && ctx.Done()) return ctx.Err();
      if (Error err = in.Fill()) return err;
      if (in.Overrun()) return Errorf("%w: 블록 중간", ErrShortInput);
      whole = pos;
      if (pos - flushed >= flush_at) {
        if (Error err = Flush(pos)) return err;
      }

      const int sym = literals.Decode(in);
      if (sym < 0) return Damaged("부호표에 없는 부호");
      if (sym < 256) {
        window[pos & mask] = static_cast<uint8_t>(sym);
        ++pos;
        continue;
      }
      if (sym >= 262) {
        uint32_t length = SlotToLength(in, static_cast<uint32_t>(sym - 262));
        const int slot = distances.Decode(in);
        if (slot < 0) return Damaged("부호표에 없는 거리 부호");
        uint64_t distance = 1;
        // Distance slots 0..3 mean distances 1..4. Higher slots take base (2 | slot&1) << (slot/2
        // - 1) plus extra bits, and from 4 extra bits on, the lowest four come from the
        // low-distance table; e.g. slot 10 gives 1 + (2 << 4) + low, so 33..48.
        if (slot < 4) {
          distance += static_cast<uint64_t>(slot);
        } else {
          const unsigned bits = static_cast<unsigned>(slot / 2 - 1);
          distance += uint64_t{2u | (static_cast<unsigned>(slot) & 1u)} << bits;
          if (bits >= 4) {
            if (bits > 4) distance += in.Read(bits - 4) << 4;
            const int low = low_distances.Decode(in);
            if (low < 0) return Damaged("부호표에 없는 거리 부호");
            distance += static_cast<uint64_t>(low);
          } else {
            distance += in.Read(bits);
          }
        }
        // Longer distances raise the match length; e.g. distance 0x3000 adds 2 to the slot's
        // length.
        if (distance > 0x100) ++length;
        if (distance > 0x2000) ++length;
        if (distance > 0x40000) ++length;
        dist[3] = dist[2];
        dist[2] = dist[1];
        dist[1] = dist[0];
        dist[0] = distance;
        last_length = length;
        if (Error err = Copy(length, distance)) return err;
        continue;
      }
      if (sym == 256) {
        if (Error err = ReadFilter(in)) return err;
        continue;
      }
      // Repeats the previous match length at the newest distance; before any match, this does
      // nothing.
      if (sym == 257) {
        if (last_length != 0) {
          if (Error err = Copy(last_length, dist[0])) return err;
        }
        continue;
      }
      // Symbols 258..261 pick dist[0..3], move it to the front and read a fresh length from the
      // repeat table, without the distance-based length increase.
      const int which = sym - 258;
      const uint64_t distance = dist[which];
      for (int i = which; i > 0; --i) dist[i] = dist[i - 1];
      dist[0] = distance;
      const int slot = repeat_lengths.Decode(in);
      if (slot < 0) return Damaged("부호표에 없는 길이 부호");
      const uint32_t length = SlotToLength(in, static_cast<uint32_t>(slot));
      last_length = length;
      if (Error err = Copy(length, distance)) return err;
    }
    // A last block that ends before a known size is reached means the input was cut; with an
    // unknown size, the last block ends the member.
    if (block.last) {
      if (pos < member_end && member_end != UINT64_MAX) {
        return Errorf("%w: %d 바이트 모자람", ErrShortInput, member_end - pos);
      }
      return {};
    }
  }
}

}  // namespace qv::archive::rar::unpack5
