/*
 * Reads a block's code-length tables in two stages: ReadLevelCode decodes twenty 4-bit level
 * lengths, where 15 escapes to a run of zeros, and builds the small level code; ReadCodeLengths
 * then decodes every table entry with that code, adding a value below 16 to the previous table's
 * length and expanding the symbols listed in coding.runs into repeats. ReadCodeTable runs the two
 * in order. Every failure names the decoder through coding.decoder, and a cut table is reported
 * with the decoder's own short-input error.
 */
#include "archive/format/rar/huffman/code_lengths.h"

#include "archive/errors.h"

namespace qv::archive::rar::huffman {
namespace {

Error BadTable(const LengthCoding& coding, std::string_view what) {
  return Errorf("%w: %s: %s", archive::ErrCorrupt, coding.decoder, what);
}

// coding.short_input is dereferenced without a check, so every LengthCoding passed in must point
// it at an error.
Error CutShort(const LengthCoding& coding) { return Errorf("%w: 부호표 중간", *coding.short_input); }

}  // namespace

Error ReadLevelCode(BitReader& in, const LengthCoding& coding, Huffman* level) {
  uint8_t lengths[kLevelAlphabet];
  for (size_t i = 0; i < kLevelAlphabet;) {
    // One Fill per length keeps 64 bytes readable, far more than the at most 8 bits one step
    // consumes.
    if (Error err = in.Fill()) return err;
    const uint8_t len = static_cast<uint8_t>(in.Read(4));
    if (len != 15) {
      lengths[i++] = len;
      continue;
    }
    const unsigned zeros = static_cast<unsigned>(in.Read(4));
    if (zeros == 0) {
      lengths[i++] = 15;
      continue;
    }
    // Example: 15 followed by 3 writes 3 + 2 = 5 zeros; the run stops at entry 20, so a run near
    // the end cannot write past `lengths`.
    for (unsigned n = zeros + 2; n > 0 && i < kLevelAlphabet; --n) lengths[i++] = 0;
  }
  // Bits past the input read as zeros, so the loop still finishes; only Overrun tells a cut table
  // from a whole one.
  if (in.Overrun()) return CutShort(coding);
  if (!level->Build(lengths, kLevelAlphabet)) return BadTable(coding, "길이 부호표가 잘못되었다");
  return {};
}

Error ReadCodeLengths(BitReader& in, const LengthCoding& coding, const Huffman& level, std::span<uint8_t> table,
                      std::span<const uint8_t> previous) {
  for (size_t i = 0; i < table.size();) {
    if (Error err = in.Fill()) return err;
    // Checked before each symbol, so decoding stops at the first step past the data instead of
    // going on over padding zeros.
    if (in.Overrun()) return CutShort(coding);
    const int sym = level.Decode(in);
    if (sym < 0) return BadTable(coding, "부호표에 없는 부호");
    if (sym < 16) {
      const unsigned before = i < previous.size() ? previous[i] : 0;
      // Example: symbol 3 over a previous length of 14 gives (3 + 14) & 0xF = 1.
      table[i] = static_cast<uint8_t>((static_cast<unsigned>(sym) + before) & 0xF);
      ++i;
      continue;
    }
    const LengthRun* run = nullptr;
    for (const LengthRun& r : coding.runs) {
      if (r.symbol == sym) run = &r;
    }
    if (run == nullptr) return BadTable(coding, "부호표에 없는 부호");
    if (!run->zeros && i == 0) return BadTable(coding, "부호표가 앞 길이 없이 반복으로 시작한다");
    // The repeated value is taken once, from the entry just before the run.
    const uint8_t value = run->zeros ? 0 : table[i - 1];
    // Example: symbol 17 with the 7 bits 5 writes 11 + 5 = 16 copies; the `i < table.size()` test
    // cuts the run at the table's end.
    for (size_t n = run->base + static_cast<size_t>(in.Read(run->bits)); n > 0 && i < table.size(); --n) {
      table[i++] = value;
    }
  }
  if (in.Overrun()) return CutShort(coding);
  return {};
}

Error ReadCodeTable(BitReader& in, const LengthCoding& coding, std::span<uint8_t> table,
                    std::span<const uint8_t> previous) {
  Huffman level;
  if (Error err = ReadLevelCode(in, coding, &level)) return err;
  return ReadCodeLengths(in, coding, level, table, previous);
}

}  // namespace qv::archive::rar::huffman
