// PPMd variant H: the context tree and the symbol decoder (the allocator of
// the model's block is model_allocator.cpp; the layout of the block is in
// model_impl.h). The encoder's choices depend on every detail here
// (including when the allocator runs out of memory and the model restarts),
// so the decoder has to repeat them exactly.
#include "archive/codec/ppmd/model.h"

#include <cstring>
#include <new>

#include "archive/codec/ppmd/model_impl.h"
#include "archive/codec/ppmd/model_memory.h"
#include "archive/codec/ppmd/range_decoder_7z.h"
#include "archive/errors.h"

namespace qv::archive::codec::ppmd {

using detail::kNumIndexes;
using detail::kPeriodBits;
using detail::kStateSize;
using detail::kUnitSize;
using detail::Nodes;
using detail::SeeContext;

namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kBinTotalBits = 7 + kPeriodBits;
constexpr uint32_t kBinScale = 1u << kBinTotalBits;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline uint32_t Mean(uint32_t prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

Model::Impl::Impl() {
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      units2indx[k++] = static_cast<uint8_t>(i);
    } while (--step != 0);
    indx2units[i] = static_cast<uint8_t>(k);
  }
  ns2bsindx[0] = 0 << 1;
  ns2bsindx[1] = 1 << 1;
  std::memset(ns2bsindx + 2, 2 << 1, 9);
  std::memset(ns2bsindx + 11, 3 << 1, 256 - 11);
  unsigned i = 0;
  for (; i < 3; i++) ns2indx[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, step = 1; i < 256; i++) {
    ns2indx[i] = static_cast<uint8_t>(m);
    if (--step == 0) step = ++m - 2;
  }
  for (i = 0; i < 256; i++) hb2flag[i] = i < 0x40 ? 0 : 8;
  dummy_see.shift = kPeriodBits;
  dummy_see.summ = 0;
  dummy_see.count = 64;
}

void Model::Impl::RestartModel() {
  std::memset(free_list, 0, sizeof free_list);
  free_lists_held = 0;
  text = align_offset;
  hi_unit = text + size;
  lo_unit = units_start = hi_unit - size / 8 / kUnitSize * 7 * kUnitSize;
  glue_count = 0;

  order_fall = max_order;
  run_length = init_rl = -static_cast<int32_t>(max_order < 12 ? max_order : 12) - 1;
  prev_success = 0;

  hi_unit -= kUnitSize;
  min_context = max_context = hi_unit;
  SetSuffix(min_context, 0);
  SetNumStats(min_context, 256);
  SetSummFreq(min_context, 256 + 1);
  found_state = lo_unit;
  SetStats(min_context, lo_unit);
  for (unsigned i = 0; i < 256; i++) {
    const uint32_t s = lo_unit + i * kStateSize;
    Symbol(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  lo_unit += U2B(256 / 2);

  for (unsigned i = 0; i < 128; i++) {
    for (unsigned k = 0; k < 8; k++) {
      const auto val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ[i][k + m] = val;
    }
  }
  for (unsigned i = 0; i < 25; i++) {
    for (unsigned k = 0; k < 16; k++) {
      SeeContext& s = see[i][k];
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
  }
}

// Makes the contexts the found symbol leads to in the suffix chain, each one
// order longer than its suffix, up to where a context already exists.
// Returns 0 when memory runs out.
uint32_t Model::Impl::CreateSuccessors(bool skip) {
  const Nodes nodes = *this;
  uint32_t c = min_context;
  const uint32_t up_branch = nodes.Successor(found_state);
  const uint8_t found_symbol = nodes.Symbol(found_state);
  uint32_t ps[kMaxOrder + 1];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state;

  for (uint32_t suffix = nodes.Suffix(c); suffix != 0; suffix = nodes.Suffix(c)) {
    c = suffix;
    nodes.Prefetch(nodes.Suffix(c));
    uint32_t s;
    if (nodes.NumStats(c) != 1) {
      s = nodes.FindSymbol(nodes.Stats(c), found_symbol);
    } else {
      s = OneState(c);
    }
    const uint32_t successor = nodes.Successor(s);
    if (successor != up_branch) {
      c = successor;
      if (num_ps == 0) return c;
      break;
    }
    // The chain is never deeper than the model's order; a deeper one could
    // only come from a broken model.
    if (num_ps == kMaxOrder + 1) return 0;
    ps[num_ps++] = s;
  }
  if (num_ps == 0) return c;

  const uint8_t up_symbol = nodes.base[up_branch];
  const uint32_t up_successor = up_branch + 1;
  uint8_t up_freq;
  if (nodes.NumStats(c) == 1) {
    up_freq = nodes.Freq(OneState(c));
  } else {
    const uint32_t s = nodes.FindSymbol(nodes.Stats(c), up_symbol);
    const uint32_t cf = nodes.Freq(s) - 1u;
    const uint32_t s0 = nodes.SummFreq(c) - nodes.NumStats(c) - cf;
    up_freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  // Each new context is one unit: NumStats 1, its one state, its suffix.
  uint8_t one[kUnitSize];
  const uint16_t one_stat = 1;
  std::memcpy(one, &one_stat, 2);
  one[2] = up_symbol;
  one[3] = up_freq;
  std::memcpy(one + 4, &up_successor, 4);
  uint32_t hi = hi_unit;
  const uint32_t lo = lo_unit;
  do {
    uint32_t c1;
    if (hi != lo) {
      hi -= kUnitSize;
      c1 = hi;
    } else {
      hi_unit = hi;
      c1 = free_list[0] != 0 ? RemoveNode(0) : AllocUnitsRare(0);
      if (c1 == 0) return 0;
    }
    std::memcpy(one + 8, &c, 4);
    std::memcpy(nodes.base + c1, one, kUnitSize);
    const uint32_t parent = ps[--num_ps];
    nodes.SetSuccessor(parent, c1);
    c = c1;
  } while (num_ps != 0);
  hi_unit = hi;
  return c;
}

void Model::Impl::UpdateModel() {
  const Nodes nodes = *this;
  uint32_t f_successor = nodes.Successor(found_state);
  // Most often the context the model goes on in, once the longer contexts
  // are updated: asked for now, it arrives while they are.
  nodes.Prefetch(f_successor);
  const uint8_t f_symbol = nodes.Symbol(found_state);
  const unsigned f_freq = nodes.Freq(found_state);

  if (f_freq < kMaxFreq / 4 && nodes.Suffix(min_context) != 0) {
    const uint32_t c = nodes.Suffix(min_context);
    if (nodes.NumStats(c) == 1) {
      const uint32_t s = OneState(c);
      if (nodes.Freq(s) < 32) nodes.Freq(s)++;
    } else {
      uint32_t s = nodes.Stats(c);
      if (nodes.Symbol(s) != f_symbol) {
        s = nodes.FindSymbol(s + kStateSize, f_symbol);
        if (nodes.Freq(s) >= nodes.Freq(s - kStateSize)) {
          nodes.SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (nodes.Freq(s) < kMaxFreq - 9) {
        nodes.Freq(s) = static_cast<uint8_t>(nodes.Freq(s) + 2);
        nodes.SetSummFreq(c, nodes.SummFreq(c) + 2);
      }
    }
  }

  if (order_fall == 0) {
    min_context = max_context = CreateSuccessors(true);
    if (min_context == 0) {
      RestartModel();
      return;
    }
    nodes.SetSuccessor(found_state, min_context);
    return;
  }

  nodes.base[text++] = f_symbol;
  uint32_t successor = text;
  if (text >= units_start) {
    RestartModel();
    return;
  }

  if (f_successor != 0) {
    // A successor inside the text is a promise of a context not made yet.
    if (f_successor <= successor) {
      const uint32_t cs = CreateSuccessors(false);
      if (cs == 0) {
        RestartModel();
        return;
      }
      f_successor = cs;
    }
    if (--order_fall == 0) {
      successor = f_successor;
      text -= (max_context != min_context) ? 1 : 0;
    }
  } else {
    nodes.SetSuccessor(found_state, successor);
    f_successor = min_context;
  }

  const unsigned ns = nodes.NumStats(min_context);
  const uint32_t s0 = nodes.SummFreq(min_context) - ns - (f_freq - 1);

  for (uint32_t c = max_context; c != min_context; c = nodes.Suffix(c)) {
    nodes.Prefetch(nodes.Suffix(c));
    const unsigned ns1 = nodes.NumStats(c);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        // The table is full: move it to a block one unit larger.
        const unsigned old_nu = ns1 >> 1;
        const unsigned i = U2I(old_nu);
        if (i != U2I(old_nu + 1)) {
          const uint32_t ptr = AllocUnits(i + 1);
          if (ptr == 0) {
            RestartModel();
            return;
          }
          const uint32_t old_ptr = nodes.Stats(c);
          nodes.CopyUnits(ptr, old_ptr, old_nu);
          InsertNode(old_ptr, i);
          nodes.SetStats(c, ptr);
        }
      }
      const unsigned summ = nodes.SummFreq(c);
      nodes.SetSummFreq(c, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      const uint32_t s = AllocUnits(0);
      if (s == 0) {
        RestartModel();
        return;
      }
      nodes.CopyState(s, OneState(c));
      nodes.SetStats(c, s);
      if (nodes.Freq(s) < kMaxFreq / 4 - 1) {
        nodes.Freq(s) = static_cast<uint8_t>(nodes.Freq(s) << 1);
      } else {
        nodes.Freq(s) = kMaxFreq - 4;
      }
      nodes.SetSummFreq(c, nodes.Freq(s) + init_esc + (ns > 3));
    }
    uint32_t cf = 2 * f_freq * (nodes.SummFreq(c) + 6);
    const uint32_t sf = s0 + nodes.SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      nodes.SetSummFreq(c, nodes.SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      nodes.SetSummFreq(c, nodes.SummFreq(c) + cf);
    }
    const uint32_t s = nodes.Stats(c) + ns1 * kStateSize;
    nodes.SetSuccessor(s, successor);
    nodes.Symbol(s) = f_symbol;
    nodes.Freq(s) = static_cast<uint8_t>(cf);
    nodes.SetNumStats(c, ns1 + 1);
  }
  max_context = min_context = f_successor;
}

// Halves the counts of the current context once one grew too large, keeps the
// table sorted by count and drops the symbols whose count fell to zero.
void Model::Impl::Rescale() {
  const Nodes nodes = *this;
  const uint32_t stats = nodes.Stats(min_context);
  uint32_t s = found_state;
  {
    uint8_t tmp[kStateSize];
    std::memcpy(tmp, nodes.base + s, kStateSize);
    for (; s != stats; s -= kStateSize) nodes.CopyState(s, s - kStateSize);
    std::memcpy(nodes.base + s, tmp, kStateSize);
  }
  unsigned esc_freq = nodes.SummFreq(min_context) - nodes.Freq(s);
  nodes.Freq(s) = static_cast<uint8_t>(nodes.Freq(s) + 4);
  const unsigned adder = order_fall != 0 ? 1 : 0;
  nodes.Freq(s) = static_cast<uint8_t>((nodes.Freq(s) + adder) >> 1);
  unsigned sum_freq = nodes.Freq(s);

  unsigned i = nodes.NumStats(min_context) - 1;
  do {
    s += kStateSize;
    esc_freq -= nodes.Freq(s);
    nodes.Freq(s) = static_cast<uint8_t>((nodes.Freq(s) + adder) >> 1);
    sum_freq += nodes.Freq(s);
    if (nodes.Freq(s) > nodes.Freq(s - kStateSize)) {
      uint32_t s1 = s;
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, nodes.base + s1, kStateSize);
      const uint8_t tmp_freq = tmp[1];
      do {
        nodes.CopyState(s1, s1 - kStateSize);
        s1 -= kStateSize;
      } while (s1 != stats && tmp_freq > nodes.Freq(s1 - kStateSize));
      std::memcpy(nodes.base + s1, tmp, kStateSize);
    }
  } while (--i != 0);

  if (nodes.Freq(s) == 0) {
    const unsigned num_stats = nodes.NumStats(min_context);
    i = 0;
    do {
      i++;
      s -= kStateSize;
    } while (nodes.Freq(s) == 0);
    esc_freq += i;
    nodes.SetNumStats(min_context, num_stats - i);
    if (nodes.NumStats(min_context) == 1) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, nodes.base + stats, kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      InsertNode(stats, U2I((num_stats + 1) >> 1));
      found_state = OneState(min_context);
      std::memcpy(nodes.base + found_state, tmp, kStateSize);
      return;
    }
    const unsigned n0 = (num_stats + 1) >> 1;
    const unsigned n1 = (nodes.NumStats(min_context) + 1) >> 1;
    if (n0 != n1) nodes.SetStats(min_context, ShrinkUnits(stats, n0, n1));
  }
  nodes.SetSummFreq(min_context, sum_freq + esc_freq - (esc_freq >> 1));
  found_state = nodes.Stats(min_context);
}

void Model::Impl::NextContext() {
  const Nodes nodes = *this;
  const uint32_t c = nodes.Successor(found_state);
  if (order_fall == 0 && c > text) {
    min_context = max_context = c;
  } else {
    UpdateModel();
  }
}

// The symbol was found in the table but not first.
void Model::Impl::Update1() {
  const Nodes nodes = *this;
  uint32_t s = found_state;
  nodes.Freq(s) = static_cast<uint8_t>(nodes.Freq(s) + 4);
  nodes.SetSummFreq(min_context, nodes.SummFreq(min_context) + 4);
  if (nodes.Freq(s) > nodes.Freq(s - kStateSize)) {
    nodes.SwapStates(s, s - kStateSize);
    found_state = s -= kStateSize;
    if (nodes.Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

// The symbol was the first (most likely) one of the table.
void Model::Impl::Update1First() {
  const Nodes nodes = *this;
  prev_success = (2u * nodes.Freq(found_state) > nodes.SummFreq(min_context)) ? 1 : 0;
  run_length += static_cast<int32_t>(prev_success);
  nodes.SetSummFreq(min_context, nodes.SummFreq(min_context) + 4);
  nodes.Freq(found_state) = static_cast<uint8_t>(nodes.Freq(found_state) + 4);
  if (nodes.Freq(found_state) > kMaxFreq) Rescale();
  NextContext();
}

// The symbol was found after one or more escapes.
void Model::Impl::Update2() {
  const Nodes nodes = *this;
  nodes.Freq(found_state) = static_cast<uint8_t>(nodes.Freq(found_state) + 4);
  nodes.SetSummFreq(min_context, nodes.SummFreq(min_context) + 4);
  if (nodes.Freq(found_state) > kMaxFreq) Rescale();
  run_length = init_rl;
  UpdateModel();
}

void Model::Impl::UpdateBin() {
  const Nodes nodes = *this;
  nodes.Freq(found_state) = static_cast<uint8_t>(nodes.Freq(found_state) + (nodes.Freq(found_state) < 128 ? 1 : 0));
  prev_success = 1;
  run_length++;
  NextContext();
}

SeeContext* Model::Impl::MakeEscFreq(unsigned num_masked, uint32_t* esc_freq) {
  const Nodes nodes = *this;
  const unsigned num_stats = nodes.NumStats(min_context);
  if (num_stats == 256) {
    *esc_freq = 1;
    return &dummy_see;
  }
  const unsigned non_masked = num_stats - num_masked;
  SeeContext* s = &see[ns2indx[non_masked - 1]][0];
  s += (non_masked < nodes.NumStats(nodes.Suffix(min_context)) - num_stats) ? 1 : 0;
  s += 2 * ((nodes.SummFreq(min_context) < 11 * num_stats) ? 1 : 0);
  s += 4 * ((num_masked > non_masked) ? 1 : 0);
  s += hi_bits_flag;
  const unsigned r = s->summ >> s->shift;
  s->summ = static_cast<uint16_t>(s->summ - r);
  *esc_freq = r + (r == 0 ? 1 : 0);
  return s;
}

template <class Rc>
int Model::Impl::DecodeSymbol(Rc& rc) {
  const Nodes nodes = *this;
  // 1 for symbols still possible in this context, 0 for those an escape
  // from a longer context has ruled out: a count times its symbol's mask is
  // the count or nothing.
  uint8_t char_mask[256];
  if (nodes.NumStats(min_context) != 1) {
    uint32_t s = nodes.Stats(min_context);
    const unsigned summ = nodes.SummFreq(min_context);
    const uint32_t count = rc.Threshold(summ);
    uint32_t hi_cnt = nodes.Freq(s);
    if (count < hi_cnt) {
      rc.Decode(0, nodes.Freq(s));
      found_state = s;
      const uint8_t symbol = nodes.Symbol(s);
      Update1First();
      return symbol;
    }
    prev_success = 0;
    unsigned i = nodes.NumStats(min_context) - 1;
    do {
      s += kStateSize;
      if ((hi_cnt += nodes.Freq(s)) > count) {
        rc.Decode(hi_cnt - nodes.Freq(s), nodes.Freq(s));
        found_state = s;
        const uint8_t symbol = nodes.Symbol(s);
        Update1();
        return symbol;
      }
    } while (--i != 0);
    if (count >= summ) return -2;
    hi_bits_flag = hb2flag[nodes.Symbol(found_state)];
    rc.Decode(hi_cnt, summ - hi_cnt);
    std::memset(char_mask, 1, sizeof char_mask);
    char_mask[nodes.Symbol(s)] = 0;
    i = nodes.NumStats(min_context) - 1;
    do {
      s -= kStateSize;
      char_mask[nodes.Symbol(s)] = 0;
    } while (--i != 0);
  } else {
    const uint32_t one = OneState(min_context);
    hi_bits_flag = hb2flag[nodes.Symbol(found_state)];
    uint16_t& prob =
        bin_summ[nodes.Freq(one) - 1][prev_success + ns2bsindx[nodes.NumStats(nodes.Suffix(min_context)) - 1] +
                                      hi_bits_flag + 2 * hb2flag[nodes.Symbol(one)] + ((run_length >> 26) & 0x20)];
    if (rc.DecodeBit(prob, kBinTotalBits) == 0) {
      prob = static_cast<uint16_t>(prob + (1u << 7) - Mean(prob));
      found_state = one;
      const uint8_t symbol = nodes.Symbol(one);
      UpdateBin();
      return symbol;
    }
    prob = static_cast<uint16_t>(prob - Mean(prob));
    init_esc = kExpEscape[prob >> 10];
    std::memset(char_mask, 1, sizeof char_mask);
    char_mask[nodes.Symbol(one)] = 0;
    prev_success = 0;
  }

  for (;;) {
    const unsigned num_masked = nodes.NumStats(min_context);
    do {
      order_fall++;
      if (nodes.Suffix(min_context) == 0) return -1;
      min_context = nodes.Suffix(min_context);
    } while (nodes.NumStats(min_context) == num_masked);

    // The pass sums the counts of the states not masked, four a turn: a
    // count times its symbol's mask is the count or nothing. It walks the
    // whole table: the symbols masked so far were the likelier ones of the
    // longer contexts, so they sit near the front of this table, sorted by
    // count, and an unmasked state is nearly always last; a test for having
    // found them all would cost more than the few states it could skip. The
    // pass keeps no list of them: the decoded symbol is found by a second
    // walk, which skips the turns whose sum does not reach the coded count,
    // and an escape masks every state of the table (masking a masked one
    // again changes nothing).
    const uint8_t* const stats = nodes.base + nodes.Stats(min_context);
    const unsigned ns = nodes.NumStats(min_context);
    // A table holds each byte at most once; only a broken model holds more,
    // which would overrun the turns' sums.
    if (ns > 256) return -2;
    const uint8_t* const quads_end = stats + (ns & ~3u) * kStateSize;
    const uint8_t* const stats_end = stats + ns * kStateSize;
    uint32_t hi_cnt = 0;
    uint32_t turn_sums[256 / 4];
    unsigned turns = 0;
    for (const uint8_t* state = stats; state != quads_end; state += 4 * kStateSize) {
      hi_cnt += state[1] * char_mask[state[0]] + state[kStateSize + 1] * char_mask[state[kStateSize]] +
                state[2 * kStateSize + 1] * char_mask[state[2 * kStateSize]] +
                state[3 * kStateSize + 1] * char_mask[state[3 * kStateSize]];
      turn_sums[turns++] = hi_cnt;
    }
    for (const uint8_t* state = quads_end; state != stats_end; state += kStateSize) {
      hi_cnt += state[1] * char_mask[state[0]];
    }
    // Every state of a sound table counts at least 1, and the table holds
    // more symbols than were masked; only a broken model sums nothing here.
    if (hi_cnt == 0) return -2;

    uint32_t freq_sum;
    SeeContext* see_ctx = MakeEscFreq(num_masked, &freq_sum);
    freq_sum += hi_cnt;
    const uint32_t count = rc.Threshold(freq_sum);

    if (count < hi_cnt) {
      // The running sum passes the coded count at an unmasked state (a
      // masked one adds nothing), and before the table's end, where it
      // reaches hi_cnt: in the first turn whose sum passes it, or past the
      // turns.
      unsigned turn = 0;
      uint32_t sum = 0;
      while (turn != turns && turn_sums[turn] <= count) sum = turn_sums[turn++];
      const uint8_t* state = stats + turn * 4 * kStateSize;
      sum += state[1] * char_mask[state[0]];
      while (sum <= count) {
        state += kStateSize;
        sum += state[1] * char_mask[state[0]];
      }
      const uint32_t s = static_cast<uint32_t>(state - base);
      rc.Decode(sum - nodes.Freq(s), nodes.Freq(s));
      see_ctx->Update();
      found_state = s;
      const uint8_t symbol = nodes.Symbol(s);
      Update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    rc.Decode(hi_cnt, freq_sum - hi_cnt);
    see_ctx->summ = static_cast<uint16_t>(see_ctx->summ + freq_sum);
    const uint8_t* state = stats;
    for (; state != quads_end; state += 4 * kStateSize) {
      char_mask[state[0]] = 0;
      char_mask[state[kStateSize]] = 0;
      char_mask[state[2 * kStateSize]] = 0;
      char_mask[state[3 * kStateSize]] = 0;
    }
    for (; state != stats_end; state += kStateSize) char_mask[state[0]] = 0;
  }
}

uint64_t Model::Overhead() { return sizeof(Impl) + kUnitSize + detail::kSearchSlack + 4; }

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() { detail::GiveBackModelMemory(std::move(impl_->block), impl_->block_size); }

Result<std::unique_ptr<Model>> Model::New(uint32_t memory) {
  if (memory < kMinMemory || memory > kMaxMemory) {
    return Errorf("%w: PPMd 메모리 %d 바이트는 %d..%d 밖이다", ErrCorrupt, memory, kMinMemory, kMaxMemory);
  }
  auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl());
  if (!impl) return Errorf("PPMd: 모델의 표에 쓸 메모리를 얻지 못했다");
  impl->align_offset = 4 - (memory & 3);
  // The extra unit past the end holds the list head while free blocks are
  // glued; the slack after it is for the symbol search's reads.
  const uint64_t total = uint64_t{impl->align_offset} + memory + kUnitSize + detail::kSearchSlack;
  impl->block = detail::TakeModelMemory(total);
  impl->block_size = total;
  if (!impl->block) return Errorf("PPMd: 모델에 쓸 %d 바이트를 얻지 못했다", total);
  impl->base = impl->block.get();
  impl->size = memory;
  return std::unique_ptr<Model>(new Model(std::move(impl)));
}

void Model::Restart(unsigned max_order) {
  impl_->max_order = max_order;
  impl_->RestartModel();
}

int Model::DecodeSymbol(RangeDecoder& rc) { return impl_->DecodeSymbol(rc); }

size_t Model::DecodeSymbols(SevenZipRangeDecoder& rc, uint8_t* out, size_t n, int* stop) {
  Impl& m = *impl_;
  for (size_t i = 0; i < n; i++) {
    const int sym = m.DecodeSymbol(rc);
    if (sym < 0 || rc.Failed()) {
      *stop = sym;
      return i;
    }
    out[i] = static_cast<uint8_t>(sym);
  }
  return n;
}

}  // namespace qv::archive::codec::ppmd
