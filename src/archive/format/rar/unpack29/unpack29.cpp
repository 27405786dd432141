/*
 * Decodes RAR 2.9 members into a window shared across solid members. Decode prepares the
 * per-member state and calls Member, which reads a block header and then loops over symbols:
 * Huffman-coded literals and matches in LZ blocks, or PPMd symbols with escape commands decoded
 * through the range decoder. Either kind of block can switch to the other mid-stream. Filter
 * records are parsed by AddFilter into a queue of pending runs placed at absolute window
 * positions. Flush hands window bytes to the sink, running each queued filter once its block is
 * complete. The `broken` flag stays set until a member ends cleanly, so a solid member after a
 * failed one is refused.
 */
#include "archive/format/rar/unpack29/unpack29.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "archive/codec/ppmd/model.h"
#include "archive/errors.h"
#include "archive/format/rar/huffman/code_lengths.h"
#include "archive/format/rar/huffman/huffman.h"
#include "archive/format/rar/unpack29/filters.h"
#include "archive/format/rar/unpack29/range_decoder.h"

namespace qv::archive::rar::unpack29 {
namespace {

using huffman::Huffman;
using unpack20::detail::BitReader;
using PpmdModel = codec::ppmd::Model;

// The main alphabet is laid out as 256 literals, then 256 end of block, 257 filter record, 258
// repeat the last match, 259-262 the four old distances, 263-270 eight short matches, and 271-298
// the 28 length slots.
constexpr size_t kMainAlphabet = 299;  // literals, end of block, filter, repeats, short matches, 28 lengths
constexpr size_t kDistanceAlphabet = 60;
constexpr size_t kLowDistanceAlphabet = 17;  // 16 low nibbles and "the previous one again"
constexpr size_t kRepeatAlphabet = 28;
// 299 + 60 + 17 + 28 = 404 code lengths are read as one table, then split in this order in
// ReadLzTables.
constexpr size_t kTableSize = kMainAlphabet + kDistanceAlphabet + kLowDistanceAlphabet + kRepeatAlphabet;
// Low-distance symbol 16 reuses prev_low for the current distance and for the next 15 distances
// that need a low nibble.
constexpr int kLowDistanceRepeats = 16;

// These caps bound memory and work on damaged input: 1024 programs, 8192 queued runs, program size
// under 0x10000, and global data up to 0x2000 - 0x40 = 8128 bytes.
constexpr size_t kMaxPrograms = 1024;
constexpr size_t kMaxPending = 8192;
constexpr uint32_t kMaxProgramSize = 0x10000;
constexpr uint32_t kMaxGlobalData = 0x2000 - 0x40;

Error Damaged(std::string_view what) { return Errorf("%w: rar 2.9: %s", archive::ErrCorrupt, what); }

// Bits of one filter record, most significant first; zeros past its end.
class CodeBits {
 public:
  // Keeps only a reference, so `code` must outlive this reader.
  explicit CodeBits(const std::vector<uint8_t>& code) : code_(code) {}
  // Gathers the three bytes from bit_/8 onward as 24 bits and drops the bit_ & 7 leading bits. For
  // example, with bit_ = 3 it shifts right by 5 and keeps bits 3..18 of the record.
  uint32_t Peek16() const {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; ++i) {
      const size_t at = (bit_ >> 3) + i;
      v = (v << 8) | (at < code_.size() ? code_[at] : 0);
    }
    return (v >> (8 - (bit_ & 7))) & 0xFFFF;
  }
  // `n` is between 1 and 16, since the value comes from one 16-bit peek.
  uint32_t Read(unsigned n) {
    const uint32_t v = Peek16() >> (16 - n);
    bit_ += n;
    return v;
  }
  // Reads past the end yield zeros, so callers check this once, after reading; ending exactly on
  // the last bit is not past.
  bool Past() const { return bit_ > code_.size() * 8; }

  // A number as filter records write them: two bits choose 4, 8 (or a
  // negative 8), 16 or 32 bits.
  uint32_t Number() {
    // For example, a peek of 0x1234 starts with 00, yields (0x1234 >> 10) & 0xF = 4 and consumes 6
    // bits. With 01 and four zero bits next, 14 bits give 0xFFFFFF00 plus the following byte.
    const uint32_t v = Peek16();
    switch (v & 0xC000) {
      case 0: bit_ += 6; return (v >> 10) & 0xF;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          bit_ += 14;
          return 0xFFFFFF00u | ((v >> 2) & 0xFF);
        }
        bit_ += 10;
        return (v >> 6) & 0xFF;
      case 0x8000: bit_ += 2; return Read(16);
      default: {
        bit_ += 2;
        const uint32_t hi = Read(16);
        return (hi << 16) | Read(16);
      }
    }
  }

 private:
  const std::vector<uint8_t>& code_;
  size_t bit_ = 0;
};

}  // namespace

namespace detail {

// A filter program is identified once, when it is first sent. last_length is reused by later
// records that give no length, and runs counts its reuses for register 5.
struct Program {
  detail::FilterKind kind = detail::FilterKind::kUnknown;
  uint32_t last_length = 0;
  uint32_t runs = 0;
};

struct Pending {
  // The block start is measured from window.Pos() when the record was read, so it stays comparable
  // with `written` across solid members.
  uint64_t start = 0;  // absolute stream position
  uint32_t length = 0;
  detail::FilterRun run;
};

}  // namespace detail

const Error ErrUnknownFilter = NewErrorMatching("rar 2.9: 알 수 없는 필터 프로그램", &archive::ErrNotSupported);
const Error ErrModelTooLarge = NewErrorMatching("rar 2.9: PPMd 모델 메모리가 상한보다 크다", &archive::ErrNotSupported);

struct Decoder::State {
  explicit State(uint64_t model_cap) : max_model(model_cap) {}

  // max_model is the largest model in bytes that StartPpm may allocate.
  uint64_t max_model;
  unpack20::detail::Window window{kWindow};
  // The input buffer is kept in State and handed to each member's BitReader.
  std::vector<uint8_t> input;

  // LZ
  std::array<uint8_t, kTableSize> old_table{};
  Huffman main, distance, low_distance, repeat;
  // old_dist holds the four most recent distances, [0] the newest, for symbols 258-262.
  std::array<uint32_t, 4> old_dist{};
  uint32_t last_length = 0;
  // low_repeats and prev_low carry the low-nibble repeat across matches and are cleared at each
  // new LZ table.
  int low_repeats = 0;
  uint32_t prev_low = 0;
  // When tables_read is false, the next member must begin with a block header.
  bool tables_read = false;

  // PPMd
  bool ppm_block = false;
  // escape is the PPMd symbol that introduces a command rather than a literal; a block header may
  // change it.
  int escape = 2;
  std::unique_ptr<PpmdModel> model;
  // model_memory is the allocated model size in bytes, compared on each restart to decide whether
  // to allocate again.
  uint32_t model_memory = 0;
  // Whether the model was started in this solid run; the memory itself is
  // kept across members for reuse, its contents are not.
  bool model_started = false;

  // Filters
  std::vector<detail::Program> programs;
  // last_program is the program a record uses when it does not name one.
  size_t last_program = 0;
  std::deque<detail::Pending> pending;
  // The filter working memory of kFilterMemory + 4 bytes is allocated at the first filter run and
  // kept afterwards.
  std::vector<uint8_t> memory;

  // broken is set when a member starts and cleared only when it finishes, so solid continuation
  // after a failure is refused.
  bool broken = false;
  // A filter failed on its block: the bytes from there on are not the
  // member's, so nothing more is written.
  bool filter_failed = false;

  // Per member
  uint64_t member_start = 0;
  // written is the absolute window position up to which bytes have gone to the sink, either
  // directly or through a filter.
  uint64_t written = 0;
  // How far the window holds bytes decoded from the member's own bits alone
  // (a symbol read partly past a cut input is not).
  uint64_t whole = 0;
  // The sink exists only during Decode and FlushDecoded; Flush does nothing without it.
  std::optional<unpack20::detail::MemberOutput> sink;

  // Reset leaves the model allocation, filter memory, input buffer and per-member positions alone.
  // Clearing model_started still forces a restart block before PPMd data can be decoded.
  void Reset() {
    window.Reset();
    old_table.fill(0);
    old_dist.fill(0);
    last_length = 0;
    low_repeats = 0;
    prev_low = 0;
    tables_read = false;
    ppm_block = false;
    escape = 2;
    programs.clear();
    last_program = 0;
    pending.clear();
    model_started = false;
    broken = false;
  }

  void InsertDistance(uint32_t d) {
    old_dist[3] = old_dist[2];
    old_dist[2] = old_dist[1];
    old_dist[1] = old_dist[0];
    old_dist[0] = d;
  }

  Error ReadBlockHeader(BitReader& br, detail::RangeDecoder& rc);
  Error ReadLzTables(BitReader& br);
  Error StartPpm(BitReader& br, detail::RangeDecoder& rc);
  Error AddFilter(uint8_t first, const std::vector<uint8_t>& code);
  Error Flush(uint64_t pos);
  Error Emit(uint64_t upto);
  Error Member(const Context& ctx, BitReader& br, uint64_t size);
};

// Block headers start on a byte boundary. A set top bit selects PPMd, and that bit is then read as
// part of StartPpm's flags byte.
Error Decoder::State::ReadBlockHeader(BitReader& br, detail::RangeDecoder& rc) {
  br.AlignToByte();
  if (Error err = br.Fill()) return err;
  if (br.Peek16() & 0x8000) return StartPpm(br, rc);
  return ReadLzTables(br);
}

Error Decoder::State::ReadLzTables(BitReader& br) {
  ppm_block = false;
  prev_low = 0;
  low_repeats = 0;
  const uint32_t head = br.Peek16();
  // The second header bit keeps the previous lengths as the base; when it is clear, the base is
  // zeros. Skip(2) consumes this bit and the clear PPMd bit.
  if ((head & 0x4000) == 0) old_table.fill(0);
  br.Skip(2);
  static constexpr huffman::LengthCoding kCoding{"rar 2.9", &ErrShortInput, huffman::kLengthRuns};
  std::array<uint8_t, kTableSize> table{};
  // Lengths are sent as changes from the block before's (zeros after a reset).
  if (Error err = huffman::ReadCodeTable(br, kCoding, table, old_table)) return err;
  const uint8_t* t = table.data();
  if (!main.Build(t, kMainAlphabet) || !distance.Build(t + kMainAlphabet, kDistanceAlphabet) ||
      !low_distance.Build(t + kMainAlphabet + kDistanceAlphabet, kLowDistanceAlphabet) ||
      !repeat.Build(t + kMainAlphabet + kDistanceAlphabet + kLowDistanceAlphabet, kRepeatAlphabet)) {
    return Damaged("부호 길이가 너무 많다");
  }
  // old_table is replaced only after all four codes build, so a failed block leaves the old base
  // in place.
  old_table = table;
  tables_read = true;
  return {};
}

// Flag bits: 0x20 restarts the model, with the next byte as MiB - 1; 0x40 brings a new escape
// byte; the low five bits are order - 1. For example, a low value of 20 gives order 21, which
// becomes 16 + 5 * 3 = 31.
Error Decoder::State::StartPpm(BitReader& br, detail::RangeDecoder& rc) {
  const uint8_t flags = rc.Byte();
  const bool restart = (flags & 0x20) != 0;
  uint32_t megabytes = 0;
  if (restart) megabytes = rc.Byte();
  if (flags & 0x40) escape = rc.Byte();
  rc.Init();
  // Byte returns zeros past the end, so a cut header is caught here, after Init has read the
  // coder's four bytes.
  if (br.Overrun()) return ErrShortInput;
  if (restart) {
    unsigned order = (flags & 0x1F) + 1u;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order < PpmdModel::kMinOrder) return Damaged("PPMd 차수가 잘못되었다");
    // The byte is at most 255, so at most 256 << 20 bytes, which fits in 32 bits.
    const uint32_t bytes = (megabytes + 1) << 20;
    if (bytes > max_model) return Errorf("%w: %d MiB", ErrModelTooLarge, megabytes + 1);
    // A model is only reallocated when its size changes; a restart with the
    // same size reuses the block.
    model_started = false;
    // The old model is released first and model_memory is zeroed, so a failed allocation leaves no
    // model that could be taken for one of the new size.
    if (!model || model_memory != bytes) {
      model.reset();
      model_memory = 0;
      Result<std::unique_ptr<PpmdModel>> m = PpmdModel::New(bytes);
      if (!m) return m.error();
      model = std::move(m.value());
      model_memory = bytes;
    }
    model->Restart(order);
    model_started = true;
  } else if (!model_started) {
    return Damaged("PPMd 블록이 없는 모델을 잇는다");
  }
  ppm_block = true;
  return {};
}

// Record flags: 0x80 gives an explicit program number (0 clears all programs and starts afresh at
// index 0, n selects index n - 1), 0x40 adds 258 to the offset, 0x20 gives a new length, 0x10 a
// register mask, and 0x08 global data.
Error Decoder::State::AddFilter(uint8_t first, const std::vector<uint8_t>& code) {
  CodeBits in(code);
  size_t index = last_program;
  if (first & 0x80) {
    const uint32_t n = in.Number();
    if (n == 0) {
      programs.clear();
      index = 0;
    } else {
      index = n - 1;
    }
  }
  // An index equal to the count defines a new program. Anything larger is rejected, including the
  // huge values a negative Number yields.
  if (index > programs.size()) return Damaged("필터 번호가 잘못되었다");
  const bool is_new = index == programs.size();
  if (is_new) {
    if (programs.size() >= kMaxPrograms) return Damaged("필터 프로그램이 너무 많다");
    programs.emplace_back();
  } else {
    ++programs[index].runs;
  }
  last_program = index;
  detail::Program& prog = programs[index];

  detail::Pending p;
  uint64_t offset = in.Number();
  if (first & 0x40) offset += 258;
  // The block begins `offset` bytes after the current output position.
  p.start = window.Pos() + offset;
  if (first & 0x20) prog.last_length = in.Number();
  p.length = prog.last_length;
  // Registers 4 and 5 are set before the mask is applied, so the record may override them.
  p.run.regs[4] = p.length;
  p.run.regs[5] = prog.runs;
  if (first & 0x10) {
    // Bit i of the 7-bit mask means register i follows.
    const uint32_t mask = in.Read(7);
    for (int i = 0; i < 7; ++i) {
      if (mask & (1u << i)) p.run.regs[i] = in.Number();
    }
  }
  // The length is checked before any program bytes are read.
  if (p.length > detail::kFilterMemory) return Damaged("필터 블록이 필터 메모리보다 크다");
  if (is_new) {
    const uint32_t size = in.Number();
    if (size == 0 || size >= kMaxProgramSize) return Damaged("필터 프로그램 크기가 잘못되었다");
    std::vector<uint8_t> program(size);
    for (uint8_t& b : program) b = static_cast<uint8_t>(in.Read(8));
    // A new program's bytes follow its size; a cut record shows only as Past after they are read.
    if (in.Past()) return Damaged("필터 프로그램이 잘렸다");
    prog.kind = detail::IdentifyProgram(program);
    if (prog.kind == detail::FilterKind::kUnknown) {
      // An unrecognised program is removed, so its number can be sent again.
      programs.pop_back();
      return Errorf("%w (%d bytes)", ErrUnknownFilter, size);
    }
  }
  p.run.kind = prog.kind;
  if (first & 0x08) {
    // Data for the program's global area: the standard programs take their
    // parameters from registers only, so it is checked and passed over.
    const uint32_t size = in.Number();
    if (size > kMaxGlobalData) return Damaged("필터 데이터가 너무 크다");
    for (uint32_t i = 0; i < size; ++i) in.Read(8);
  }
  if (in.Past()) return Damaged("필터 기록이 잘렸다");
  // The queue is capped because blocks only leave it when the output reaches them.
  if (pending.size() >= kMaxPending) return Damaged("대기 중인 필터가 너무 많다");
  pending.push_back(p);
  return {};
}

// Writes window bytes from `written` up to `upto`, with `written` passed by pointer for the sink
// to advance.
Error Decoder::State::Emit(uint64_t upto) { return sink->WriteWindow(window, &written, upto); }

// Writes what is decoded, running each filter once its whole block is there;
// filters that follow on the same block with its result's size run on that
// result.
Error Decoder::State::Flush(uint64_t pos) {
  // After a filter failure the output stops for the rest of the member.
  if (!sink || filter_failed) return {};
  while (!pending.empty()) {
    detail::Pending& f = pending.front();
    // A block starting before `written` overlaps output already handed on, so it cannot be
    // filtered.
    if (f.start < written) return Damaged("필터 블록이 이미 쓴 데이터와 겹친다");
    // An incomplete block stops the flush at its start, or at pos if it starts later, and stays
    // queued. For example, start 1000, length 500 and pos 1200 emit up to 1000.
    if (f.start + f.length > pos) return Emit(f.start < pos ? f.start : pos);
    if (Error err = Emit(f.start)) return err;
    if (memory.empty()) memory.assign(detail::kFilterMemory + 4, 0);
    // The block is copied to the start of filter memory, which is where RunFilter reads it.
    window.Read(f.start, f.length, memory.data());
    const uint64_t start = f.start;
    const uint32_t length = f.length;
    size_t offset = 0, size = 0;
    bool first = true;
    while (!pending.empty()) {
      detail::Pending& g = pending.front();
      // Later runs join the chain only if they cover the same start and their length equals the
      // previous result's size. memmove then brings that result back to offset 0.
      if (!first && (g.start != start || g.length != size)) break;
      if (!first && offset != 0) std::memmove(memory.data(), memory.data() + offset, size);
      // Register 6 is the block's offset within the member, not within the stream.
      g.run.regs[6] = static_cast<uint32_t>(start - member_start);
      if (!detail::RunFilter(g.run, memory, &offset, &size)) {
        filter_failed = true;
        return Damaged("필터 인자가 잘못되었다");
      }
      pending.pop_front();
      first = false;
    }
    if (Error err = sink->Write(memory.data() + offset, size)) return err;
    // `written` advances by the block's own length, whatever size the filter's result had.
    written = start + length;
  }
  return Emit(pos);
}

Error Decoder::State::Member(const Context& ctx, BitReader& br, uint64_t size) {
  detail::RangeDecoder rc(&br);
  unpack20::detail::Window& w = window;
  // Output is flushed once half the window is unwritten, so decoding never runs far ahead of the
  // sink.
  const size_t flush_at = w.Size() / 2;
  // A member begins with a block header unless it continues an LZ block whose tables are already
  // read; after PPMd, a header is always read.
  if (!tables_read || ppm_block) {
    if (Error err = ReadBlockHeader(br, rc)) return err;
  }
  auto ppm_char = [&]() -> int { return model->DecodeSymbol(rc); };
  auto copy = [&](uint32_t length, uint64_t dist) -> Error {
    if (!w.Copy(dist, length)) return Damaged("거리가 창 밖을 가리킨다");
    return {};
  };
  std::vector<uint8_t> code;
  uint32_t steps = 0;
  for (;;) {
    // Cancellation is checked every 4096 symbols.
    if ((++steps & 0xFFF) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    if (Error err = br.Fill()) return err;
    const uint64_t produced = w.Pos() - member_start;
    // Some writers end a member without the end-of-file mark.
    if ((produced >= size || size == unpack20::kUnknownSize) && br.AtEnd()) return {};
    if (br.Overrun()) {
      if (produced >= size) return {};
      return Errorf("%w: %d of %d bytes", ErrShortInput, produced, size);
    }
    // whole is recorded before the next symbol is read, so FlushDecoded never counts a symbol that
    // was read partly past a cut input.
    whole = w.Pos();
    if (w.Pos() - written >= flush_at) {
      if (Error err = Flush(w.Pos())) return err;
    }

    if (ppm_block) {
      const int ch = ppm_char();
      if (ch < 0) return Damaged("PPMd 데이터가 잘못되었다");
      // After an escape, the commands are: 0 for a new block header, 2 for the end of the member,
      // 3 for a filter record, 4 for a long match, and 5 for a run. Any other value, such as 1,
      // writes the escape byte as a literal.
      if (ch != escape) {
        w.Put(static_cast<uint8_t>(ch));
        continue;
      }
      const int cmd = ppm_char();
      if (cmd < 0) return Damaged("PPMd 데이터가 잘못되었다");
      switch (cmd) {
        case 0:
          if (Error err = ReadBlockHeader(br, rc)) return err;
          continue;
        case 2: return {};
        case 3: {
          const int first = ppm_char();
          if (first < 0) return Damaged("PPMd 데이터가 잘못되었다");
          // The low three bits give lengths 1-6 directly. A value of 7 means the next symbol + 7,
          // and 8 means two symbols, high byte first.
          uint32_t length = (static_cast<uint32_t>(first) & 7) + 1;
          if (length == 7) {
            const int b = ppm_char();
            if (b < 0) return Damaged("PPMd 데이터가 잘못되었다");
            length = static_cast<uint32_t>(b) + 7;
          } else if (length == 8) {
            const int hi = ppm_char();
            const int lo = ppm_char();
            if (hi < 0 || lo < 0) return Damaged("PPMd 데이터가 잘못되었다");
            length = static_cast<uint32_t>(hi) * 256 + static_cast<uint32_t>(lo);
          }
          code.resize(length);
          for (uint8_t& b : code) {
            const int c = ppm_char();
            if (c < 0) return Damaged("PPMd 데이터가 잘못되었다");
            b = static_cast<uint8_t>(c);
          }
          if (Error err = AddFilter(static_cast<uint8_t>(first), code)) return err;
          continue;
        }
        case 4: {
          uint32_t dist = 0;
          for (int i = 0; i < 3; ++i) {
            const int c = ppm_char();
            if (c < 0) return Damaged("PPMd 데이터가 잘못되었다");
            dist = (dist << 8) | static_cast<uint32_t>(c);
          }
          const int len = ppm_char();
          if (len < 0) return Damaged("PPMd 데이터가 잘못되었다");
          // For example, symbols 0x00 0x01 0x00 and then 5 give distance 256 + 2 = 258 and length
          // 5 + 32 = 37.
          if (Error err = copy(static_cast<uint32_t>(len) + 32, uint64_t{dist} + 2)) return err;
          continue;
        }
        case 5: {
          const int len = ppm_char();
          if (len < 0) return Damaged("PPMd 데이터가 잘못되었다");
          // Distance 1 repeats the last byte len + 4 times.
          if (Error err = copy(static_cast<uint32_t>(len) + 4, 1)) return err;
          continue;
        }
        default: w.Put(static_cast<uint8_t>(ch)); continue;
      }
    }

    const int sym = main.Decode(br);
    if (sym < 0) return Damaged("잘못된 부호");
    if (sym < 256) {
      w.Put(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym >= 271) {
      const int slot = sym - 271;
      // Symbols 271-298 map to length slots 0-27 with a base of 3, plus extra bits.
      uint32_t length = unpack20::detail::kLengthBase[slot] + 3u;
      if (const uint8_t bits = unpack20::detail::kLengthBits[slot]) length += static_cast<uint32_t>(br.Read(bits));
      const int dslot = distance.Decode(br);
      if (dslot < 0) return Damaged("잘못된 거리 부호");
      uint32_t dist = unpack20::detail::kDistance.base[dslot] + 1;
      const uint8_t bits = unpack20::detail::kDistance.bits[dslot];
      if (bits > 0) {
        // For distance slots above 9, the raw bits supply all but the low 4 bits. The low nibble
        // comes from the low-distance code, or from prev_low while repeats remain.
        if (dslot > 9) {
          if (bits > 4) dist += static_cast<uint32_t>(br.Read(bits - 4u)) << 4;
          if (low_repeats > 0) {
            --low_repeats;
            dist += prev_low;
          } else {
            const int low = low_distance.Decode(br);
            if (low < 0) return Damaged("잘못된 거리 부호");
            if (low == 16) {
              low_repeats = kLowDistanceRepeats - 1;
              dist += prev_low;
            } else {
              dist += static_cast<uint32_t>(low);
              prev_low = static_cast<uint32_t>(low);
            }
          }
        } else {
          dist += static_cast<uint32_t>(br.Read(bits));
        }
      }
      // Far matches are longer by one from 0x2000 and by two from 0x40000. For example, distance
      // 0x50000 adds 2.
      if (dist >= 0x2000) {
        ++length;
        if (dist >= 0x40000) ++length;
      }
      InsertDistance(dist);
      last_length = length;
      if (Error err = copy(length, dist)) return err;
      continue;
    }
    if (sym == 256) {
      const uint32_t head = br.Peek16();
      bool new_file;
      bool new_table;
      // A set first bit means a new table only and consumes 1 bit. Otherwise the member ends, with
      // the second bit saying whether a table follows, and 2 bits are consumed.
      if (head & 0x8000) {
        new_file = false;
        new_table = true;
        br.Skip(1);
      } else {
        new_file = true;
        new_table = (head & 0x4000) != 0;
        br.Skip(2);
      }
      // Clearing tables_read makes the next block or member read a header first.
      tables_read = !new_table;
      if (new_file) return {};
      if (Error err = ReadBlockHeader(br, rc)) return err;
      continue;
    }
    if (sym == 257) {
      // This uses the same length scheme as PPMd command 3, read here as raw bits.
      const uint8_t first = static_cast<uint8_t>(br.Read(8));
      uint32_t length = (first & 7u) + 1;
      if (length == 7) {
        length = static_cast<uint32_t>(br.Read(8)) + 7;
      } else if (length == 8) {
        length = static_cast<uint32_t>(br.Read(16));
      }
      code.resize(length);
      for (uint8_t& b : code) {
        // Fill is called before each byte, since a record may reach 65535 bytes.
        if (Error err = br.Fill()) return err;
        b = static_cast<uint8_t>(br.Read(8));
      }
      if (br.Overrun()) return Errorf("%w: 필터 기록이 잘렸다", ErrShortInput);
      if (Error err = AddFilter(first, code)) return err;
      continue;
    }
    if (sym == 258) {
      // Before any match has occurred, symbol 258 does nothing.
      if (last_length != 0) {
        if (Error err = copy(last_length, old_dist[0])) return err;
      }
      continue;
    }
    if (sym < 263) {
      const size_t which = static_cast<size_t>(sym - 259);
      const uint32_t dist = old_dist[which];
      // The chosen old distance moves to the front, and the ones newer than it shift back by one.
      for (size_t i = which; i > 0; --i) old_dist[i] = old_dist[i - 1];
      old_dist[0] = dist;
      const int lslot = repeat.Decode(br);
      if (lslot < 0) return Damaged("잘못된 길이 부호");
      // Repeat lengths use the same slot table as matches, but with base 2.
      uint32_t length = unpack20::detail::kLengthBase[lslot] + 2u;
      if (const uint8_t bits = unpack20::detail::kLengthBits[lslot]) length += static_cast<uint32_t>(br.Read(bits));
      last_length = length;
      if (Error err = copy(length, dist)) return err;
      continue;
    }
    const int slot = sym - 263;
    // Symbols 263-270 are length-2 matches at distances from the short-distance table.
    uint32_t dist = unpack20::detail::kShortDistanceBase[slot] + 1u;
    if (const uint8_t bits = unpack20::detail::kShortDistanceBits[slot]) dist += static_cast<uint32_t>(br.Read(bits));
    InsertDistance(dist);
    last_length = 2;
    if (Error err = copy(2, dist)) return err;
  }
}

Decoder::Decoder(uint64_t max_model) : state_(std::make_unique<State>(max_model)) {}
Decoder::~Decoder() = default;

void Decoder::Reset() {
  // A member that is not solid already starts from nothing but the buffers;
  // the filters' memory is the one buffer whose bytes outlive a member.
  State& s = *state_;
  s.Reset();
  std::fill(s.memory.begin(), s.memory.end(), uint8_t{0});
  s.member_start = 0;
  s.written = 0;
}

Error Decoder::Decode(const Context& ctx, io::Reader& packed, uint64_t size, io::Writer& out, bool solid) {
  State& s = *state_;
  // A sink left from an earlier failure is dropped before anything else is done.
  s.sink.reset();
  if (!solid) s.Reset();
  if (s.broken) return Damaged("앞 멤버가 손상되어 이어서 풀 수 없다");
  BitReader br(packed, s.input);
  if (Error err = br.Fill()) return err;
  // An empty member may have no data at all; it changes nothing.
  if (size == 0 && br.AtEnd()) return {};
  s.broken = true;  // until this member decodes cleanly
  // Filters still queued from a previous member are discarded.
  s.pending.clear();
  s.filter_failed = false;
  // Positions are absolute in the window, so they keep growing across solid members.
  s.member_start = s.window.Pos();
  s.written = s.whole = s.member_start;
  s.sink.emplace(out, size);
  if (Error err = s.Member(ctx, br, size)) return err;
  if (Error err = s.Flush(s.window.Pos())) return err;
  const uint64_t left = s.sink->Left();
  s.sink.reset();
  // A known size that was not reached is reported as short input; members of unknown size are
  // accepted as decoded.
  if (left > 0 && size != unpack20::kUnknownSize) {
    return Errorf("%w: %d of %d bytes", ErrShortInput, size - left, size);
  }
  s.broken = false;
  return {};
}

Error Decoder::FlushDecoded() {
  State& s = *state_;
  // The flush runs only up to `whole`, so filters whose blocks end by then still run. Without a
  // sink, after a successful Decode, Flush writes nothing.
  Error err = s.Flush(s.whole);
  s.sink.reset();
  return err;
}

}  // namespace qv::archive::rar::unpack29
