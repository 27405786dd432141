// How the RAR decoders send the code lengths of a block's prefix codes: a
// small "level" code first, then every length coded with it, where a few
// level symbols stand for runs of the previous length or of zeros. RAR 2.0,
// RAR 2.9 and RAR 5 all work this way and differ only in the run symbols, in
// whether a length is sent as itself or as a change from the block before,
// and in RAR 2.0's plainer level code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/format/rar/huffman/bit_reader.h"
#include "archive/format/rar/huffman/huffman.h"
#include "base/error.h"

namespace qv::archive::rar::huffman {

// A level symbol that stands for a run: `base` plus the next `bits` bits give
// its length; the run repeats the length before it or writes zeros.
struct LengthRun {
  int symbol;
  unsigned bits;
  unsigned base;
  bool zeros;
};

// The runs of RAR 2.9 and RAR 5: 16 and 17 repeat the length before 3-10 or
// 11-138 times, 18 and 19 write as many zeros.
inline constexpr LengthRun kLengthRuns[] = {
    {16, 3, 3, false}, {17, 7, 11, false}, {18, 3, 3, true}, {19, 7, 11, true}};

// What a decoder brings to the table reader.
struct LengthCoding {
  std::string_view decoder;   // names the decoder in messages
  const Error* short_input;   // the decoder's error for data that ends inside a table
  std::span<const LengthRun> runs;
};

// The level code of RAR 2.9 and RAR 5: 20 lengths of 4 bits, where 15 is
// followed by 4 more bits, 0 for a length of 15 or n for n+2 zeros.
inline constexpr size_t kLevelAlphabet = 20;
Error ReadLevelCode(BitReader& in, const LengthCoding& coding, Huffman* level);

// Fills `table` with lengths coded by `level`. A value below 16 is added
// (mod 16) to the length at the same place in `previous`, the block before's
// table; places past its end (all of them for RAR 5, which passes none) count
// as 0, so the value is then the length itself. Runs stop at the table's end.
// Fails with the input's own error, with coding.short_input wrapped when the
// data ends inside the table, or with archive::ErrCorrupt wrapped for a level
// symbol that is neither a length nor a run, or a repeat with nothing before.
Error ReadCodeLengths(BitReader& in, const LengthCoding& coding, const Huffman& level, std::span<uint8_t> table,
                      std::span<const uint8_t> previous);

// A whole table as RAR 2.9 and RAR 5 send it: the level code, then the
// lengths.
Error ReadCodeTable(BitReader& in, const LengthCoding& coding, std::span<uint8_t> table,
                    std::span<const uint8_t> previous);

}  // namespace qv::archive::rar::huffman
