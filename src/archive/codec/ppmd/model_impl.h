// The PPMd variant H model's own declarations, shared by its two halves: the
// symbol decoder with its context tree (model.cpp) and the allocator of the
// model's block (model_allocator.cpp). Not for use outside the model.
//
// The model's nodes live in one byte block and refer to each other by 32-bit
// offsets into it (0 is "none"). Memory is handed out in units of 12 bytes:
// a context is one unit, a table of symbol states two states per unit.
//
//   context (12 bytes): NumStats u16 | SummFreq u16 | Stats u32 | Suffix u32
//     with one symbol, its state sits at offset 2 in place of SummFreq/Stats
//   state (6 bytes):    Symbol u8 | Freq u8 | Successor u32
//   free block:         next u32 (in its free list)
//     while glueing:    Stamp u16 (0 = free) | NU u16 | Next u32 | Prev u32
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/codec/ppmd/model.h"
#include "archive/codec/ppmd/model_memory.h"

namespace qv::archive::codec::ppmd {
namespace detail {

inline constexpr uint32_t kUnitSize = 12;
inline constexpr uint32_t kStateSize = 6;
inline constexpr unsigned kNumIndexes = 4 + 4 + 4 + 26;
static_assert(kNumIndexes < 64, "a free list's bit must fit a 64-bit word");
inline constexpr unsigned kPeriodBits = 7;
// Bytes the block holds past its last unit, so that a search reading a
// group of eight states from its last state stays inside it.
inline constexpr uint32_t kSearchSlack = 8 * kStateSize;

// Secondary escape estimation: an adaptive escape count per kind of context.
struct SeeContext {
  uint16_t summ = 0;
  uint8_t shift = 0;
  uint8_t count = 0;

  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ << 1);
      count = static_cast<uint8_t>(3u << shift++);
    }
  }
};

// The model's block seen as contexts and states at 32-bit offsets. The hot
// paths work through a copy of this view in a local: a byte written into the
// block may alias any member of the model, so through the model itself the
// compiler would load the block's address again after every write.
struct Nodes {
  uint8_t* base = nullptr;

  uint16_t Get16(uint32_t ref) const {
    uint16_t v;
    std::memcpy(&v, base + ref, 2);
    return v;
  }
  void Put16(uint32_t ref, uint32_t v) const {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(base + ref, &w, 2);
  }
  uint32_t Get32(uint32_t ref) const {
    uint32_t v;
    std::memcpy(&v, base + ref, 4);
    return v;
  }
  void Put32(uint32_t ref, uint32_t v) const { std::memcpy(base + ref, &v, 4); }

  // Asks for the line holding ref ahead of its use. Walks down a suffix
  // chain meet a miss at each context and another at its table; asking for
  // the next context on arriving at one lets its miss overlap the table's.
  // A prefetch never faults, so a ref that turns out unused (0 at the
  // chain's end) costs only the fetch.
  void Prefetch(uint32_t ref) const { __builtin_prefetch(base + ref); }

  // Contexts.
  unsigned NumStats(uint32_t c) const { return Get16(c); }
  void SetNumStats(uint32_t c, unsigned v) const { Put16(c, v); }
  unsigned SummFreq(uint32_t c) const { return Get16(c + 2); }
  void SetSummFreq(uint32_t c, unsigned v) const { Put16(c + 2, v); }
  uint32_t Stats(uint32_t c) const { return Get32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) const { Put32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return Get32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) const { Put32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }

  // States.
  uint8_t& Symbol(uint32_t s) const { return base[s]; }
  uint8_t& Freq(uint32_t s) const { return base[s + 1]; }
  uint32_t Successor(uint32_t s) const { return Get32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) const { Put32(s + 2, v); }
  // States never overlap one another: they sit on a 6-byte grid in their
  // table, or in different blocks.
  void CopyState(uint32_t dst, uint32_t src) const { std::memcpy(base + dst, base + src, kStateSize); }
  // Copies whole units; tables are small, so a plain loop beats a library
  // call.
  void CopyUnits(uint32_t dst, uint32_t src, unsigned nu) const {
    for (uint32_t i = 0; i < nu * kUnitSize; i += 4) Put32(dst + i, Get32(src + i));
  }
  // The state of `symbol` in the table from s on, which holds it. The first
  // two states are tried one by one (in text the symbol is mostly there);
  // then eight states a turn where bytes can be compared sixteen at a time:
  // a byte equal to the symbol at a state's first byte is a hit, and the
  // lowest hit's byte offset is that state's. A turn reads up to its
  // group's end, past the table when the symbol is near its end; the
  // block's slack keeps that read inside it, and a state after the hit is
  // never taken.
  uint32_t FindSymbol(uint32_t s, uint8_t symbol) const {
    if (base[s] == symbol) return s;
    if (base[s + kStateSize] == symbol) return s + kStateSize;
    s += 2 * kStateSize;
#if defined(__SSE2__)
    // Bits 0, 6, ..., 42: the first bytes of eight states.
    constexpr uint64_t kSymbolBytes = 0x041041041041;
    const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
    for (;; s += 8 * kStateSize) {
      const uint8_t* p = base + s;
      const auto lo = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), want)));
      const auto mid = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), want)));
      const auto hi = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), want)));
      const uint64_t hits = (lo | uint64_t{mid} << 16 | uint64_t{hi} << 32) & kSymbolBytes;
      if (hits != 0) return s + static_cast<uint32_t>(__builtin_ctzll(hits));
    }
#else
    while (base[s] != symbol) s += kStateSize;
    return s;
#endif
  }
  void SwapStates(uint32_t a, uint32_t b) const {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, base + a, kStateSize);
    std::memcpy(base + a, base + b, kStateSize);
    std::memcpy(base + b, tmp, kStateSize);
  }
};

}  // namespace detail

struct Model::Impl : detail::Nodes {
  detail::ModelMemory block;
  uint64_t block_size = 0;
  uint32_t size = 0;
  uint32_t align_offset = 0;

  // Allocator.
  uint32_t text = 0, units_start = 0, lo_unit = 0, hi_unit = 0;
  uint32_t glue_count = 0;
  uint32_t free_list[detail::kNumIndexes] = {};
  // Bit i set while free_list[i] holds a block. Once the model's memory is
  // full nearly every allocation looks for a larger free block, and the
  // lowest set bit above a size finds one without walking the empty lists.
  uint64_t free_lists_held = 0;
  uint8_t indx2units[detail::kNumIndexes] = {};
  uint8_t units2indx[128] = {};

  // Model.
  uint32_t min_context = 0, max_context = 0, found_state = 0;
  unsigned order_fall = 0, init_esc = 0, prev_success = 0, max_order = 0, hi_bits_flag = 0;
  int32_t run_length = 0, init_rl = 0;
  uint8_t ns2indx[256] = {};
  uint8_t ns2bsindx[256] = {};
  uint8_t hb2flag[256] = {};
  detail::SeeContext dummy_see;
  detail::SeeContext see[25][16];
  uint16_t bin_summ[128][64] = {};

  Impl();

  // --- allocator ----------------------------------------------------------
  unsigned I2U(unsigned indx) const { return indx2units[indx]; }
  unsigned U2I(unsigned nu) const { return units2indx[nu - 1]; }
  static uint32_t U2B(uint32_t nu) { return nu * detail::kUnitSize; }

  void InsertNode(uint32_t node, unsigned indx) {
    Put32(node, free_list[indx]);
    free_list[indx] = node;
    free_lists_held |= uint64_t{1} << indx;
  }
  uint32_t RemoveNode(unsigned indx) {
    const uint32_t node = free_list[indx];
    const uint32_t next = Get32(node);
    free_list[indx] = next;
    if (next == 0) free_lists_held &= ~(uint64_t{1} << indx);
    return node;
  }
  void SplitBlock(uint32_t ptr, unsigned old_indx, unsigned new_indx);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(unsigned indx);
  uint32_t AllocUnits(unsigned indx);
  uint32_t ShrinkUnits(uint32_t old_ptr, unsigned old_nu, unsigned new_nu);

  // --- model --------------------------------------------------------------
  void RestartModel();
  uint32_t CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1First();
  void Update2();
  void UpdateBin();
  detail::SeeContext* MakeEscFreq(unsigned num_masked, uint32_t* esc_freq);
  // Rc is RangeDecoder itself or a final decoder the calls bind to directly.
  template <class Rc>
  int DecodeSymbol(Rc& rc);
};

}  // namespace qv::archive::codec::ppmd
