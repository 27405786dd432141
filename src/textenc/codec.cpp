/*
 * Decodes the bytes of one legacy code page to UTF-8 and encodes UTF-8 back, using the page's
 * tables: `high` maps single bytes 0x80–0xFF, `lead` marks the bytes that start a pair, `pairs`
 * maps lead/trail pairs, and a non-empty `ranges` enables four-byte forms. Decode reads the tables
 * directly. Encode needs a code-point-to-bytes map, which BuildInverse fills into up to 256 blocks
 * on the first Encode call. Four-byte forms are computed arithmetically in both directions, not
 * stored. Each accessor at the end holds one function-local static Codec per page.
 */
#include "textenc/codec.h"

#include <algorithm>

#include "base/error.h"
#include "base/utf.h"

namespace qv::textenc::detail {

namespace {

// GB18030 places the supplementary planes from four-byte index 189000
// (0x90308130) on, one index per code point.
constexpr uint32_t kGbSupplementaryIndex = (0x90 - 0x81) * 12600;

bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

std::string Codec::Decode(std::string_view raw) const {
  std::string out;
  // Reserves half again the input size as a guess, since a two-byte character usually becomes
  // three UTF-8 bytes; the string grows past it if needed.
  out.reserve(raw.size() + raw.size() / 2);
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(raw[i]); };
  size_t i = 0;
  while (i < raw.size()) {
    const uint8_t b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // A byte that is not a lead decodes through `high` alone, and a zero entry means the page has
    // no character there.
    if (!t_.lead[b - 0x80]) {
      const char16_t cp = t_.high[b - 0x80];
      utf::AppendRune(out, cp ? cp : utf::kReplacement);
      ++i;
      continue;
    }
    if (i + 1 >= raw.size()) {  // a lead byte cut off at the end
      utf::AppendRune(out, utf::kReplacement);
      ++i;
      continue;
    }
    const uint8_t t = byte(i + 1);
    // A digit after a lead is taken as a four-byte form only on a page with `ranges`; on other
    // pages it is just a trail that `pairs` may or may not map.
    if (!t_.ranges.empty() && InRange(t, 0x30, 0x39)) {
      // All four bytes must be present and shaped as lead, digit, lead, digit; FourByte returning
      // 0 still consumes all four.
      if (i + 3 < raw.size() && InRange(byte(i + 2), 0x81, 0xFE) && InRange(byte(i + 3), 0x30, 0x39)) {
        const char32_t cp = FourByte(b, t, byte(i + 2), byte(i + 3));
        utf::AppendRune(out, cp ? cp : utf::kReplacement);
        i += 4;
      } else {
        utf::AppendRune(out, utf::kReplacement);
        ++i;  // the digit after the lead is read again as itself
      }
      continue;
    }
    char16_t cp = 0;
    // `pairs` has one row of kTrails entries per lead from kLeadFirst; a trail outside
    // kTrailFirst..kTrailLast leaves cp at 0.
    if (t >= kTrailFirst && t <= kTrailLast) cp = t_.pairs[(b - kLeadFirst) * kTrails + (t - kTrailFirst)];
    if (cp) {
      utf::AppendRune(out, cp);
      i += 2;
    } else {
      utf::AppendRune(out, utf::kReplacement);
      i += t < 0x80 ? 1 : 2;  // never swallow an ASCII character
    }
  }
  return out;
}

char32_t Codec::FourByte(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) const {
  // Mixed radix 10, 126, 10: bytes 0x81 0x30 0x81 0x30 give index 0, and 0x90 0x30 0x81 0x30 give
  // ((15*10+0)*126+0)*10+0 = 189000, the first supplementary index.
  const uint32_t index = ((uint32_t(b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
  if (index < kGbBmpIndices) {
    // `ranges` must be sorted by index: the last run starting at or below `index` holds it, and
    // the offset into that run is added to its first code point.
    const auto next = std::upper_bound(t_.ranges.begin(), t_.ranges.end(), index,
                                       [](uint32_t v, const GbRange& r) { return v < r.index; });
    if (next == t_.ranges.begin()) return 0;
    const GbRange& r = *(next - 1);
    return r.first + (index - r.index);
  }
  if (index >= kGbSupplementaryIndex) {
    // For example, index 189000 becomes U+10000; an index past U+10FFFF gives 0, which Decode
    // turns into U+FFFD.
    const uint32_t cp = 0x10000 + (index - kGbSupplementaryIndex);
    if (cp <= utf::kMaxRune) return cp;
  }
  return 0;
}

bool Codec::AppendFourByte(std::string& out, char32_t cp) const {
  uint32_t index;
  if (cp >= 0x10000) {
    if (cp > utf::kMaxRune) return false;
    index = kGbSupplementaryIndex + (cp - 0x10000);
  } else {
    // This search goes by first code point, so `ranges` must also be ascending in `first`.
    const auto next = std::upper_bound(t_.ranges.begin(), t_.ranges.end(), cp,
                                       [](char32_t v, const GbRange& r) { return v < r.first; });
    if (next == t_.ranges.begin()) return false;
    const GbRange& r = *(next - 1);
    // A run ends where the next run's index begins, or at kGbBmpIndices for the last run.
    const uint32_t end = next == t_.ranges.end() ? kGbBmpIndices : next->index;
    index = r.index + (cp - r.first);
    if (index >= end) return false;  // between runs: a one- or two-byte character
  }
  char b[4];
  // Inverts FourByte digit by digit: index 189000 gives 0x30, then 0x81 (18900 % 126 = 0), then
  // 0x30, then 0x81 + 15 = 0x90.
  b[3] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  b[2] = static_cast<char>(0x81 + index % 126);
  index /= 126;
  b[1] = static_cast<char>(0x30 + index % 10);
  b[0] = static_cast<char>(0x81 + index / 10);
  out.append(b, 4);
  return true;
}

void Codec::BuildInverse() const {
  // `decode_only` sequences still decode but are never chosen for encoding; binary_search requires
  // that list sorted.
  const auto allowed = [this](uint16_t seq) {
    return !std::binary_search(t_.decode_only.begin(), t_.decode_only.end(), seq);
  };
  // A block is allocated only for the high byte of a code point that occurs, and a later set for
  // the same code point overwrites the earlier one.
  const auto set = [this](char16_t cp, uint16_t seq) {
    auto& block = inverse_[cp >> 8];
    if (!block) block = std::make_unique<Block>();
    (*block)[cp & 0xFF] = seq;
  };
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const char16_t cp = t_.high[b - 0x80];
    if (cp && allowed(static_cast<uint16_t>(b))) set(cp, static_cast<uint16_t>(b));
  }
  // A page without pairs stops after its single bytes.
  if (!t_.pairs) return;
  for (unsigned lead = kLeadFirst; lead <= 0xFE; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
      const char16_t cp = t_.pairs[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)];
      const auto seq = static_cast<uint16_t>(lead << 8 | trail);
      if (cp && allowed(seq)) set(cp, seq);
    }
  }
}

uint16_t Codec::Lookup(char32_t cp) const {
  // Code points above U+FFFF have no entry, so Encode falls through to the four-byte form.
  if (cp > 0xFFFF) return 0;
  const auto& block = inverse_[cp >> 8];
  return block ? (*block)[cp & 0xFF] : 0;
}

qv::Result<std::string> Codec::Encode(std::string_view text) const {
  // call_once lets concurrent first calls build the inverse once; the others block until it is
  // done.
  std::call_once(once_, [this] { BuildInverse(); });
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf::Decoded d = utf::DecodeRune(text);
    // Only a one-byte U+FFFD marks a bad byte; a literal U+FFFD in the text is three bytes long
    // and is encoded like any other character.
    if (d.rune == utf::kReplacement && d.size == 1) {
      return Errorf("UTF-8 이 아닌 바이트 0x%02X", static_cast<uint8_t>(text[0]));
    }
    if (d.rune < 0x80) {
      out.push_back(static_cast<char>(d.rune));
    } else if (const uint16_t seq = Lookup(d.rune)) {
      if (seq > 0xFF) out.push_back(static_cast<char>(seq >> 8));
      out.push_back(static_cast<char>(seq & 0xFF));
    } else if (t_.ranges.empty() || !AppendFourByte(out, d.rune)) {
      return Errorf("U+%04X 를 나타낼 수 없음", static_cast<uint32_t>(d.rune));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

const Codec& Cp949Codec() {
  // Initialised on first call; the codec keeps a reference to the tables, which must outlive it.
  static const Codec codec(kCp949Tables);
  return codec;
}
const Codec& ShiftJisCodec() {
  static const Codec codec(kShiftJisTables);
  return codec;
}
const Codec& Gb18030Codec() {
  static const Codec codec(kGb18030Tables);
  return codec;
}
const Codec& Big5Codec() {
  static const Codec codec(kBig5Tables);
  return codec;
}
const Codec& Cp1252Codec() {
  static const Codec codec(kCp1252Tables);
  return codec;
}

}  // namespace qv::textenc::detail
