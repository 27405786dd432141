/*
 * Decodes RAR 2.0 members. Decode resets the state unless the member is solid. Member then reads
 * Huffman tables and turns symbols into window bytes, flushing to the member's output whenever
 * half a window is pending and once more at the end. In LZ mode a symbol is a literal, a match, a
 * repeat of a recent distance, or a table change. In multimedia mode each symbol is a delta fed
 * through the current channel's adaptive predictor. The window, tables, recent distances and
 * predictors all live in State and carry over to solid members. A member that fails leaves broken
 * set, so later solid members refuse to decode.
 */
#include "archive/format/rar/unpack20/unpack20.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "archive/errors.h"
#include "archive/format/rar/huffman/code_lengths.h"
#include "archive/format/rar/huffman/huffman.h"

namespace qv::archive::rar::unpack20 {
namespace {

using detail::BitReader;
using huffman::Huffman;

constexpr size_t kMainAlphabet = 298;     // 256 literals, repeats, short matches, new table, 28 lengths
constexpr size_t kDistanceAlphabet = 48;  // up to 1 MiB
constexpr size_t kRepeatAlphabet = 28;    // lengths of the repeated distances
constexpr size_t kLevelAlphabet = 19;     // the code lengths' own code
constexpr size_t kAudioAlphabet = 257;    // 256 deltas and the new-table mark
constexpr int kMaxChannels = 4;
// Sized for the largest case so one buffer serves both modes: four channels need 4*257 = 1028
// lengths, while LZ needs 298+48+28 = 374.
constexpr size_t kMaxTable = kAudioAlphabet * kMaxChannels;  // larger than the LZ tables' 374

// Each structural decode failure wraps archive::ErrCorrupt with a short reason.
Error Damaged(std::string_view what) { return Errorf("%w: rar 2.0: %s", archive::ErrCorrupt, what); }

}  // namespace

namespace detail {

// One channel's adaptive predictor: a weighted sum of the last deltas whose
// weights move every 32 bytes towards whichever one would have erred least.
struct AudioChannel {
  // Weights for d[0..3] and the neighbouring channel's delta. Adaptation keeps each weight within
  // -17..16.
  int k[5] = {};
  // d[0] is the last delta, d[1] is the change between the last two deltas, and d[2], d[3] are
  // older such changes.
  int d[4] = {};
  int last_delta = 0;
  // Accumulated error with no correction (0) and with each of the five references added or
  // subtracted (1..10). Cleared every 32 bytes.
  uint32_t dif[11] = {};
  uint32_t count = 0;
  // This channel's previous output byte.
  int last_char = 0;
};

}  // namespace detail

struct Decoder::State {
  detail::Window window{kWindow};
  std::vector<uint8_t> input;
  // Lengths of the last table read. New lengths are coded as changes from it, and it is zeroed
  // when a table header's keep bit is clear.
  std::array<uint8_t, kMaxTable> old_table{};
  Huffman main, distance, repeat;
  std::array<Huffman, kMaxChannels> audio_codes;
  // Ring of the last four match distances; old_dist_ptr is the next slot to write.
  std::array<uint32_t, 4> old_dist{};
  unsigned old_dist_ptr = 0;
  uint32_t last_dist = 0;
  uint32_t last_length = 0;

  bool audio = false;
  int channels = 1;
  int channel = 0;
  // Delta of the byte decoded just before, whatever channel it came from. It is the predictor's
  // fifth input.
  int channel_delta = 0;
  std::array<detail::AudioChannel, kMaxChannels> predictors{};

  // Lets a solid member reuse the previous member's tables without reading new ones.
  bool tables_read = false;
  // Set while a member decodes and left set on failure, so the next solid member refuses to start.
  bool broken = false;

  // The member being decoded: its writer, how far the window went out, and
  // how far it holds bytes decoded from the member's own bits alone (a symbol
  // read partly past a cut input is not).
  std::optional<detail::MemberOutput> sink;
  uint64_t written = 0;
  uint64_t whole = 0;

  // Leaves the Huffman codes, input buffer and sink alone. Clearing tables_read forces new tables
  // before any stale code is used.
  void Reset() {
    window.Reset();
    old_table.fill(0);
    old_dist.fill(0);
    old_dist_ptr = 0;
    last_dist = last_length = 0;
    audio = false;
    channels = 1;
    channel = 0;
    channel_delta = 0;
    predictors.fill(detail::AudioChannel{});
    tables_read = false;
    broken = false;
  }

  Error ReadTables(BitReader& br);
  uint8_t DecodeAudio(int delta);
  Error Flush(uint64_t upto);
  Error Member(const Context& ctx, BitReader& br, uint64_t size, bool solid);
  bool CopyMatch(uint32_t length, uint32_t dist) {
    // Every match enters the distance ring and becomes the one symbol 256 repeats, even a
    // zero-length match. A zero-length match succeeds without touching the window.
    last_dist = old_dist[old_dist_ptr++ & 3] = dist;
    old_dist_ptr &= 3;
    last_length = length;
    return length == 0 || window.Copy(dist, length);
  }
};

Error Decoder::State::ReadTables(BitReader& br) {
  if (Error err = br.Fill()) return err;
  const uint32_t head = br.Peek16();
  // The top header bit selects multimedia mode. The next bit keeps the old lengths as the base for
  // the change coding; when it is clear, the base is zeroed.
  audio = (head & 0x8000) != 0;
  if ((head & 0x4000) == 0) old_table.fill(0);
  br.Skip(2);
  size_t count = kMainAlphabet + kDistanceAlphabet + kRepeatAlphabet;
  if (audio) {
    // Two more bits give the channel count minus one: bits 11 mean 4 channels and 1028 lengths. A
    // current channel beyond the new count restarts at 0.
    channels = static_cast<int>((head >> 12) & 3) + 1;
    if (channel >= channels) channel = 0;
    br.Skip(2);
    count = kAudioAlphabet * static_cast<size_t>(channels);
  }
  uint8_t level_lengths[kLevelAlphabet];
  // Nineteen 4-bit lengths build the code that codes all the other lengths.
  for (uint8_t& l : level_lengths) l = static_cast<uint8_t>(br.Read(4));
  Huffman levels;
  if (!levels.Build(level_lengths, kLevelAlphabet)) return Damaged("길이 부호표가 잘못되었다");
  // 16 repeats the length before 3-6 times, 17 and 18 write 3-10 or 11-138
  // zeros; lengths are sent as changes from the block before's.
  static constexpr huffman::LengthRun kRuns[] = {{16, 2, 3, false}, {17, 3, 3, true}, {18, 7, 11, true}};
  static constexpr huffman::LengthCoding kCoding{"rar 2.0", &ErrShortInput, kRuns};
  std::array<uint8_t, kMaxTable> table{};
  if (Error err = huffman::ReadCodeLengths(br, kCoding, levels, std::span(table.data(), count),
                                           std::span(old_table.data(), count))) {
    return err;
  }
  bool ok = true;
  if (audio) {
    for (int c = 0; c < channels; ++c) {
      ok = ok && audio_codes[c].Build(table.data() + kAudioAlphabet * c, kAudioAlphabet);
    }
  } else {
    ok = main.Build(table.data(), kMainAlphabet) && distance.Build(table.data() + kMainAlphabet, kDistanceAlphabet) &&
         repeat.Build(table.data() + kMainAlphabet + kDistanceAlphabet, kRepeatAlphabet);
  }
  if (!ok) return Damaged("부호 길이가 너무 많다");
  // Saved only after every code built, so a failed table leaves the previous base in place.
  old_table = table;
  tables_read = true;
  return {};
}

// Predicts from the channel's last byte and weighted deltas, recovers the byte from the coded
// error, then scores each possible weight change against that error.
uint8_t Decoder::State::DecodeAudio(int delta) {
  detail::AudioChannel& v = predictors[channel];
  ++v.count;
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.last_delta - v.d[0];
  v.d[0] = v.last_delta;
  const int predicted = ((8 * v.last_char + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] +
                          v.k[4] * channel_delta) >>
                         3) &
                        0xFF;
  // The coded symbol is the prediction minus the actual byte, modulo 256. A prediction of 100 and
  // a symbol of 3 give 97.
  const uint32_t ch = static_cast<uint32_t>(predicted - delta) & 0xFF;
  // The symbol is read as a signed error scaled by 8, the same scale as the weighted sum before
  // its >> 3.
  const int d = static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(delta))) * 8;
  const int refs[5] = {v.d[0], v.d[1], v.d[2], v.d[3], channel_delta};
  v.dif[0] += static_cast<uint32_t>(std::abs(d));
  for (int i = 0; i < 5; ++i) {
    v.dif[1 + 2 * i] += static_cast<uint32_t>(std::abs(d - refs[i]));
    v.dif[2 + 2 * i] += static_cast<uint32_t>(std::abs(d + refs[i]));
  }
  channel_delta = v.last_delta = static_cast<int8_t>(static_cast<uint8_t>(ch - static_cast<uint32_t>(v.last_char)));
  v.last_char = static_cast<int>(ch);
  // Every 32 bytes the smallest accumulated error picks one weight. Index i moves k[(i-1)/2]: an
  // odd index decrements it and an even index increments it. If index 0 wins, nothing changes. All
  // sums are then cleared.
  if ((v.count & 0x1F) == 0) {
    uint32_t min_dif = v.dif[0];
    int best = 0;
    v.dif[0] = 0;
    for (int i = 1; i < 11; ++i) {
      if (v.dif[i] < min_dif) {
        min_dif = v.dif[i];
        best = i;
      }
      v.dif[i] = 0;
    }
    if (best > 0) {
      int& k = v.k[(best - 1) / 2];
      if (best % 2 == 1) {
        if (k >= -16) --k;
      } else if (k < 16) {
        ++k;
      }
    }
  }
  return static_cast<uint8_t>(ch);
}

// Writes nothing without a sink. Otherwise it writes the window bytes from written up to upto and
// advances written.
Error Decoder::State::Flush(uint64_t upto) {
  if (!sink) return {};
  return sink->WriteWindow(window, &written, upto);
}

Error Decoder::State::Member(const Context& ctx, BitReader& br, uint64_t size, bool solid) {
  detail::Window& w = window;
  const uint64_t start = w.Pos();
  // Flushing once half a window is pending keeps unwritten bytes inside the last Size() bytes that
  // WriteWindow requires.
  const size_t flush_at = w.Size() / 2;
  // A solid member reuses the tables left by the member before, unless none were read yet.
  if (!solid || !tables_read) {
    if (Error err = ReadTables(br)) return err;
  }
  uint32_t steps = 0;
  while (w.Pos() - start < size) {
    // Cancellation is checked only once every 4096 symbols.
    if ((++steps & 0xFFF) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    if (Error err = br.Fill()) return err;
    // With no recorded size, the end of the packed input is the normal end of the member.
    if (size == kUnknownSize && br.AtEnd()) break;
    if (br.Overrun()) return Errorf("%w: %d of %d bytes", ErrShortInput, w.Pos() - start, size);
    // Marks the position before this symbol, so FlushDecoded never writes a symbol read partly
    // past cut input.
    whole = w.Pos();
    if (w.Pos() - written >= flush_at) {
      if (Error err = Flush(w.Pos())) return err;
    }
    if (audio) {
      const int sym = audio_codes[channel].Decode(br);
      if (sym < 0) return Damaged("잘못된 부호");
      // Symbol 256 in an audio code announces new tables, which may also switch modes.
      if (sym == 256) {
        if (Error err = ReadTables(br)) return err;
        continue;
      }
      w.Put(DecodeAudio(sym));
      // Channels take successive bytes round-robin.
      if (++channel == channels) channel = 0;
      continue;
    }
    const int sym = main.Decode(br);
    if (sym < 0) return Damaged("잘못된 부호");
    if (sym < 256) {
      w.Put(static_cast<uint8_t>(sym));
      continue;
    }
    bool ok = true;
    if (sym > 269) {
      const int slot = sym - 270;
      // Long match lengths start at slot base + 3, and distances at slot base + 1. Distances from
      // 0x2000 add 1 to the length and distances from 0x40000 add 2, so slot 0 at distance 0x40000
      // gives length 5.
      uint32_t length = detail::kLengthBase[slot] + 3u;
      if (detail::kLengthBits[slot]) length += static_cast<uint32_t>(br.Read(detail::kLengthBits[slot]));
      const int dslot = distance.Decode(br);
      if (dslot < 0) return Damaged("잘못된 거리 부호");
      uint32_t dist = detail::kDistance.base[dslot] + 1;
      if (detail::kDistance.bits[dslot]) dist += static_cast<uint32_t>(br.Read(detail::kDistance.bits[dslot]));
      if (dist >= 0x2000) {
        ++length;
        if (dist >= 0x40000) ++length;
      }
      ok = CopyMatch(length, dist);
    } else if (sym == 269) {
      if (Error err = ReadTables(br)) return err;
      continue;
    } else if (sym == 256) {
      // Repeats the last match in full: after a 5-byte match at distance 10, it copies 5 more
      // bytes from distance 10.
      ok = CopyMatch(last_length, last_dist);
    } else if (sym < 261) {
      // Symbols 257..260 pick the most recent distance through the fourth most recent.
      // old_dist_ptr points past the newest, so 257 reads ptr-1.
      const uint32_t dist = old_dist[(old_dist_ptr - static_cast<unsigned>(sym - 256)) & 3];
      const int lslot = repeat.Decode(br);
      if (lslot < 0) return Damaged("잘못된 길이 부호");
      // Repeat lengths start at base + 2 and gain one each at distances 0x101, 0x2000 and 0x40000.
      uint32_t length = detail::kLengthBase[lslot] + 2u;
      if (detail::kLengthBits[lslot]) length += static_cast<uint32_t>(br.Read(detail::kLengthBits[lslot]));
      if (dist >= 0x101) {
        ++length;
        if (dist >= 0x2000) {
          ++length;
          if (dist >= 0x40000) ++length;
        }
      }
      ok = CopyMatch(length, dist);
    } else {
      // Symbols 261..268 are two-byte matches with a short distance slot. Slot 2 gives 8+1 plus 3
      // extra bits, covering distances 9..16.
      const int slot = sym - 261;
      uint32_t dist = detail::kShortDistanceBase[slot] + 1u;
      if (detail::kShortDistanceBits[slot]) dist += static_cast<uint32_t>(br.Read(detail::kShortDistanceBits[slot]));
      ok = CopyMatch(2, dist);
    }
    // The copy failed because the distance reached before the stream's start or past the window.
    if (!ok) return Damaged("거리가 창 밖을 가리킨다");
  }
  // Reaching a known size while the reader had overrun means the last symbols were read from
  // beyond the data.
  if (br.Overrun() && size != kUnknownSize) return Errorf("%w: %d of %d bytes", ErrShortInput, w.Pos() - start, size);
  return {};
}

Decoder::Decoder() : state_(std::make_unique<State>()) {}
Decoder::~Decoder() = default;

Error Decoder::Decode(const Context& ctx, io::Reader& packed, uint64_t size, io::Writer& out, bool solid) {
  State& s = *state_;
  // Drops any sink left by an earlier failed member, so nothing flushes into its writer.
  s.sink.reset();
  // A non-solid member starts from scratch, which also clears broken.
  if (!solid) s.Reset();
  if (s.broken) return Damaged("앞 멤버가 손상되어 이어서 풀 수 없다");
  // An empty member may have no data at all; it changes nothing.
  if (size == 0) return {};
  s.broken = true;  // until this member decodes cleanly

  BitReader br(packed, s.input);
  s.sink.emplace(out, size);
  // Both marks start at the window's position, so only this member's bytes are ever flushed.
  s.written = s.whole = s.window.Pos();
  if (Error err = s.Member(ctx, br, size, solid)) return err;
  if (Error err = s.Flush(s.window.Pos())) return err;
  s.sink.reset();
  s.broken = false;
  return {};
}

// Flushes up to whole, not to the window's end, then drops the sink so a second call writes
// nothing.
Error Decoder::FlushDecoded() {
  State& s = *state_;
  Error err = s.Flush(s.whole);
  s.sink.reset();
  return err;
}

}  // namespace qv::archive::rar::unpack20
