// Floating point to text for the formatter. std::to_chars supplies the
// digits: it rounds the exact binary value (ties to even) and gives the
// shortest round-trip form, identically on every platform, which printf does
// not.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/format_internal.h"

namespace qv::fmt_internal {

namespace {

// A decimal value 0.d1d2d3... * 10^dp without trailing zeros (no digits for 0).
struct Decimal {
  std::string digits;
  int dp = 0;
  bool neg = false;
};

// Parses to_chars' scientific output "[-]d[.ddd]e±xx".
Decimal ParseScientific(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.neg = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') d.digits += s[i];
  }
  int exp = 0;
  if (i < s.size()) {
    ++i;
    if (i < s.size() && s[i] == '+') ++i;
    std::from_chars(s.data() + i, s.data() + s.size(), exp);
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.dp = d.digits.empty() ? 0 : exp + 1;
  return d;
}

Decimal ShortestDecimal(double v, bool is32) {
  char buf[64];
  const auto r = is32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return ParseScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// The value rounded to `digits` significant digits.
Decimal RoundedDecimal(double v, int digits) {
  std::string buf(static_cast<size_t>(digits) + 32, '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, digits - 1);
  return ParseScientific(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

void AppendExponent(std::string& out, char e, int exp) {
  out += e;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

// d.ddd e±xx with prec digits after the point.
void AppendE(std::string& out, const Decimal& d, int prec, char e) {
  const int nd = static_cast<int>(d.digits.size());
  if (d.neg) out += '-';
  out += nd > 0 ? d.digits[0] : '0';
  if (prec > 0) {
    out += '.';
    const int m = std::min(nd, prec + 1);
    if (m > 1) out.append(d.digits, 1, static_cast<size_t>(m - 1));
    out.append(static_cast<size_t>(prec + 1 - std::max(m, 1)), '0');
  }
  AppendExponent(out, e, nd == 0 ? 0 : d.dp - 1);
}

// ddd.ddd with prec digits after the point.
void AppendF(std::string& out, const Decimal& d, int prec) {
  const int nd = static_cast<int>(d.digits.size());
  if (d.neg) out += '-';
  if (d.dp > 0) {
    const int m = std::min(nd, d.dp);
    out.append(d.digits, 0, static_cast<size_t>(m));
    out.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      const int j = d.dp + i - 1;
      out += (j >= 0 && j < nd) ? d.digits[static_cast<size_t>(j)] : '0';
    }
  }
}

// %g: exponent form when the exponent is below -4 or not below the precision
// (6 when the shortest form was asked for), trailing zeros dropped.
void AppendG(std::string& out, const Decimal& d, int prec, bool shortest, char e) {
  const int nd = static_cast<int>(d.digits.size());
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    AppendE(out, d, std::min(prec, nd) - 1, e);
    return;
  }
  AppendF(out, d, std::max((prec > d.dp ? nd : prec) - d.dp, 0));
}

// -0x1.yyyyp±dd: the mantissa is normalised to a leading 1 (also for
// subnormals) and rounded to prec hex digits, ties to even.
void AppendHexFloat(std::string& out, double v, int prec, bool upper) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const std::string_view digits = upper ? kUpperDigits : kLowerDigits;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= uint64_t{1} << 52;
  }
  exp -= 1023;
  if (mant == 0) exp = 0;
  constexpr uint64_t kLead = uint64_t{1} << 60;
  mant <<= 8;
  while (mant != 0 && (mant & kLead) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned drop = 60 - 4 * static_cast<unsigned>(prec);
    const uint64_t rest = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    mant >>= drop;
    if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
    mant <<= drop;
    if ((mant & (kLead << 1)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  if ((bits >> 63) != 0) out += '-';
  out += '0';
  out += upper ? 'X' : 'x';
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += digits[mant >> 60];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += digits[mant >> 60];
  }
  AppendExponent(out, upper ? 'P' : 'p', exp);
}

// -mantissa p±exp with a decimal mantissa and a binary exponent.
void AppendBinaryFloat(std::string& out, double v, bool is32) {
  uint64_t mant;
  int exp;
  bool neg;
  int mant_bits;
  if (is32) {
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(v));
    neg = (bits >> 31) != 0;
    exp = static_cast<int>((bits >> 23) & 0xFF);
    mant = bits & ((uint32_t{1} << 23) - 1);
    mant_bits = 23;
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= uint64_t{1} << 23;
    }
    exp -= 127;
  } else {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    neg = (bits >> 63) != 0;
    exp = static_cast<int>((bits >> 52) & 0x7FF);
    mant = bits & ((uint64_t{1} << 52) - 1);
    mant_bits = 52;
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= uint64_t{1} << 52;
    }
    exp -= 1023;
  }
  exp -= mant_bits;
  if (neg) out += '-';
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mant);
  out.append(buf, r.ptr);
  out += 'p';
  if (exp >= 0) out += '+';
  r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

}  // namespace

// The number in the given form; prec < 0 asks for the shortest form that reads
// back as the same value (for a float32 argument, the same float32). Positive
// infinity keeps its sign: "+Inf".
std::string FloatText(double v, bool is32, char form, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  std::string out;
  switch (form) {
    case 'b': AppendBinaryFloat(out, v, is32); return out;
    case 'x':
    case 'X': AppendHexFloat(out, v, prec, form == 'X'); return out;
    default: break;
  }
  const char e = (form == 'E' || form == 'G') ? 'E' : 'e';
  if (prec < 0) {
    const Decimal d = ShortestDecimal(v, is32);
    const int nd = static_cast<int>(d.digits.size());
    switch (form) {
      case 'e':
      case 'E': AppendE(out, d, std::max(nd - 1, 0), e); break;
      case 'f': AppendF(out, d, std::max(nd - d.dp, 0)); break;
      default: AppendG(out, d, nd, true, e); break;
    }
    return out;
  }
  if (form == 'f' || form == 'e' || form == 'E') {
    const bool fixed = form == 'f';
    out.resize(static_cast<size_t>(prec) + (fixed ? 330 : 32));
    const auto r = std::to_chars(out.data(), out.data() + out.size(), v,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific, prec);
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    if (form == 'E') std::replace(out.begin(), out.end(), 'e', 'E');
    return out;
  }
  if (prec == 0) prec = 1;
  AppendG(out, RoundedDecimal(v, prec), prec, false, e);
  return out;
}

}  // namespace qv::fmt_internal
