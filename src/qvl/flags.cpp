/*
 * Parses and reads back flagSet options. Parse walks the arguments and resolves each one to a
 * definition, by long name or by single letter. It then finds the value (attached, taken from the
 * next argument, or implied) and hands it to takeValue, which checks it by kind and stores it as
 * text. The accessors read those texts later, and Num and Bytes parse them again, falling back to
 * a default. parseSize and the decimal helpers serve both the checks during parsing and the
 * conversions on access.
 */
#include "qvl/flags.h"

#include <cmath>
#include <limits>

#include "base/utf.h"
#include "qvl/text.h"

namespace qv::qvl {

namespace {

// Exactly these twelve spellings are accepted; anything else, such as "yes" or "TrUe", is refused
// rather than read as false.
bool ParseBoolText(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A non-negative decimal integer; false when it does not fit in uint64.
bool ParseUnsigned(std::string_view s, uint64_t& out) {
  if (!AllDigits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The check runs before multiplying, since v*10+digit fits only when v <= (max-digit)/10. With
    // v = 1844674407370955161, digit 6 is refused (the bound is ...160) while digit 5 is allowed
    // and gives exactly the uint64 maximum.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// Reads a decimal integer with an optional sign, saturating at the range of
// int64 (a count that large is refused later by whoever uses it).
bool ParseSigned(std::string_view s, int64_t& out) {
  if (!isDecimalInteger(s)) return false;
  const bool negative = s.front() == '-';
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  uint64_t magnitude = 0;
  // Digits too many for uint64 are taken as the largest magnitude, so the sign handling below
  // saturates them instead of failing.
  if (!ParseUnsigned(s, magnitude)) magnitude = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // A magnitude of exactly 2^63 with a minus sign exceeds kMax but lands on the int64 minimum,
    // which is its true value anyway.
    out = magnitude > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    out = magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace

bool isDecimalInteger(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return AllDigits(s);
}

Result<int64_t> parseSize(std::string_view text) {
  // Trimming and lowercasing first make " 2K " and "2kb" read alike.
  const std::string lowered = utf::AsciiLower(TrimBlanks(text));
  std::string_view s = lowered;
  if (s.empty()) return Errorf("빈 크기 값");
  // The trailing b goes before the unit is looked at, so "kb" and "k" match. A bare "b" leaves an
  // empty text, which ParseUnsigned refuses below.
  if (s.back() == 'b') s.remove_suffix(1);
  uint64_t mult = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'k': mult = uint64_t{1} << 10; break;
      case 'm': mult = uint64_t{1} << 20; break;
      case 'g': mult = uint64_t{1} << 30; break;
      case 't': mult = uint64_t{1} << 40; break;
      // A last character that is no unit leaves the text unchanged and the multiplier at 1, so the
      // digit checks below decide: "12x" fails there.
      default: mult = 0;
    }
    if (mult != 0) {
      s.remove_suffix(1);
    } else {
      mult = 1;
    }
  }
  // Built after the unit is removed, so the message quotes only the number part.
  const Error not_size = Errorf("%q 는 크기가 아니다", s);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (s.find('.') != std::string_view::npos) {
    // Digits, one dot, digits: no sign, no exponent, no blanks.
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot), frac = s.substr(dot + 1);
    // ".5" and "5." pass but a lone "." does not; a second dot makes the fraction fail AllDigits.
    if ((whole.empty() && frac.empty()) || (!whole.empty() && !AllDigits(whole)) ||
        (!frac.empty() && !AllDigits(frac))) {
      return not_size;
    }
    const double value = std::strtod(std::string(s).c_str(), nullptr);
    // The product is truncated toward zero: "1.5k" gives 1.5*1024 = 1536, and "0.3" gives 0.
    const double product = std::trunc(value * static_cast<double>(mult));
    // 2^63 is the first double beyond int64.
    if (!std::isfinite(product) || product >= 9223372036854775808.0) return not_size;
    return static_cast<int64_t>(product);
  }
  uint64_t n = 0;
  // Dividing kMax by mult refuses an overflowing product before it is formed; with "t" (2^40) the
  // largest accepted number is 8388607.
  if (!ParseUnsigned(s, n) || n > kMax / mult) return not_size;
  return static_cast<int64_t>(n * mult);
}

// Both maps store their own flagDef by value, one keyed by long name and one by letter, so a
// repeated name or letter simply overwrites.
void flagSet::add(std::string_view name, std::string_view alias, valueKind kind) {
  flagDef def{std::string(name), std::string(alias), kind};
  defs_[def.name] = def;
  if (!alias.empty()) short_[def.short_] = def;
}

void flagSet::setValue(const std::string& name, std::string value) {
  seen_.insert(name);
  vals_[name] = std::move(value);
}

// Only Bool values are rewritten, to "true" or "false"; other kinds are stored as given once
// checked, so Str gives "1.5k" back for a Size option.
Error flagSet::takeValue(const flagDef& def, std::string value) {
  switch (def.kind) {
    case valueKind::Bool: {
      bool b = false;
      if (!ParseBoolText(value, b)) return Errorf("--%s: %q 는 true/false 가 아니다", def.name, value);
      value = b ? "true" : "false";
      break;
    }
    case valueKind::Int:
      if (!isDecimalInteger(value)) return Errorf("--%s: %q 는 숫자가 아니다", def.name, value);
      break;
    case valueKind::Size:
      if (Result<int64_t> r = parseSize(value); !r) return Errorf("--%s: %w", def.name, r.error());
      break;
    case valueKind::String:
    case valueKind::OptString:
      break;
  }
  // A repeatable option also collects every value in order, while vals_ keeps only the last one.
  if (repeatable_.count(def.name) != 0) multi_[def.name].push_back(value);
  setValue(def.name, std::move(value));
  return {};
}

Error flagSet::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" goes to Rest, not Pos, and is never read as an option.
    if (arg == "--") {
      rest_.insert(rest_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return {};
    }
    // Texts shorter than two characters or not starting with '-' are positional; this is what
    // keeps a lone "-" positional.
    if (arg.size() < 2 || arg[0] != '-') {
      pos_.push_back(arg);
      continue;
    }
    const flagDef* def = nullptr;
    bool attached = false;
    std::string value;
    if (arg[1] == '-') {
      std::string_view name = std::string_view(arg).substr(2);
      // Only the first '=' splits, so "--x=a=b" gives name "x" and value "a=b".
      if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        value = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
        attached = true;
      }
      const auto it = defs_.find(name);
      if (it == defs_.end()) return Errorf("알 수 없는 옵션 %q", "--" + std::string(name));
      def = &it->second;
    } else {
      // Only the first letter after '-' names the option; the rest, less one leading '=', is its
      // value, so "-n5" and "-n=5" mean the same.
      const auto it = short_.find(std::string_view(arg).substr(1, 1));
      if (it == short_.end()) return Errorf("알 수 없는 옵션 %q", arg);
      def = &it->second;
      if (arg.size() > 2) {
        std::string_view rest = std::string_view(arg).substr(2);
        if (rest.front() == '=') rest.remove_prefix(1);
        value = std::string(rest);
        attached = true;
      }
    }
    if (!attached) {
      switch (def->kind) {
        case valueKind::Bool:
          // A Bool without an attached value means true and never takes the next argument.
          value = "true";
          break;
        case valueKind::OptString:
          // An OptString without an attached value is only marked seen: no value is stored, and
          // takeValue is skipped.
          seen_.insert(def->name);
          continue;
        default:
          if (i + 1 >= args.size()) return Errorf("--%s 에 값이 필요하다", def->name);
          // Other kinds take the next argument as their value even when it starts with '-'.
          value = args[++i];
      }
    }
    if (Error err = takeValue(*def, std::move(value))) return err;
  }
  return {};
}

std::string flagSet::Str(std::string_view name) const {
  const auto it = vals_.find(name);
  return it == vals_.end() ? std::string() : it->second;
}

std::vector<std::string> flagSet::Strs(std::string_view name) const {
  const auto it = multi_.find(name);
  return it == multi_.end() ? std::vector<std::string>() : it->second;
}

// This works because takeValue normalizes every Bool value to "true" or "false".
bool flagSet::Truthy(std::string_view name) const { return Str(name) == "true"; }

bool flagSet::Seen(std::string_view name) const { return seen_.count(name) != 0; }

int64_t flagSet::Num(std::string_view name, int64_t def) const {
  const auto it = vals_.find(name);
  int64_t v = 0;
  // Int values were already checked while parsing, so in practice the default is used only when
  // the option never appeared.
  if (it == vals_.end() || !ParseSigned(it->second, v)) return def;
  return v;
}

// The stored text is parsed again here; a value stored by a kind other than Size that does not
// parse gives the default.
int64_t flagSet::Bytes(std::string_view name, int64_t def) const {
  const auto it = vals_.find(name);
  if (it == vals_.end()) return def;
  Result<int64_t> r = parseSize(it->second);
  return r ? r.value() : def;
}

}  // namespace qv::qvl
