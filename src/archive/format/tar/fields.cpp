/*
 * Parses the fields of a tar block: octal text with its space and zero padding trimmed, pax
 * decimals, base-256 numbers, and the header checksum. Every parser returns nullopt instead of
 * wrapping when a value leaves int64.
 */
#include "archive/format/tar/fields.h"

#include <algorithm>
#include <limits>

namespace qv::archive::tar {

namespace {

bool isPad(char c) { return c == ' ' || c == '\0'; }

std::optional<int64_t> octalDigits(std::string_view f) {
  if (f.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    // Above max >> 3, the shift by three bits would push set bits out of int64.
    if (v > (std::numeric_limits<int64_t>::max() >> 3)) return std::nullopt;
    v = v << 3 | (c - '0');
  }
  return v;
}

std::string_view trimPad(std::string_view f) {
  while (!f.empty() && isPad(f.front())) f.remove_prefix(1);
  while (!f.empty() && isPad(f.back())) f.remove_suffix(1);
  return f;
}

}  // namespace

std::optional<int64_t> parseOctal(std::string_view f) { return octalDigits(trimPad(f)); }

std::optional<int64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
  }
  return v;
}

std::optional<int64_t> parseNumber(std::string_view f) {
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80) != 0) {
    // A 0xFF first byte marks a negative two's-complement number, so each byte is inverted and the
    // result complemented back. For example, a field of all 0xFF bytes inverts to 0, and ~0 gives
    // -1.
    const unsigned char inv = static_cast<unsigned char>(f[0]) == 0xFF ? 0xFF : 0x00;
    uint64_t x = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(f[i]) ^ inv;
      // The first byte's top bit only marks the base-256 form and is not part of the value.
      if (i == 0) c &= 0x7F;
      // A value already filling the top byte would lose bits on the next shift.
      if ((x >> 56) != 0) return std::nullopt;
      x = x << 8 | c;
    }
    // Bit 63 set cannot be a non-negative int64 before the sign is applied.
    if ((x >> 63) != 0) return std::nullopt;
    const int64_t v = static_cast<int64_t>(x);
    return inv == 0xFF ? ~v : v;
  }
  const std::string_view t = trimPad(f);
  // An all-padding field reads as 0 here, where parseOctal refuses it.
  if (t.empty()) return 0;
  return octalDigits(t);
}

int64_t unsignedSum(std::string_view block) {
  int64_t sum = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    const bool in_field = i >= field::kChksum && i < field::kChksum + field::kChksumLen;
    sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum;
}

bool validChecksum(std::string_view block) {
  if (block.size() < static_cast<size_t>(kBlockSize)) return false;
  const std::optional<int64_t> stored = parseOctal(block.substr(field::kChksum, field::kChksumLen));
  if (!stored) return false;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < static_cast<size_t>(kBlockSize); ++i) {
    const bool in_field = i >= field::kChksum && i < field::kChksum + field::kChksumLen;
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  // The stored value may match either the unsigned or the signed byte sum, and either is accepted.
  return *stored == unsignedSum(block.substr(0, kBlockSize)) || *stored == signed_sum;
}

bool allZero(std::string_view b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

std::string_view cString(std::string_view f) {
  const size_t end = f.find('\0');
  return end == std::string_view::npos ? f : f.substr(0, end);
}

}  // namespace qv::archive::tar
