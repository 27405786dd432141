/*
 * Implements Go-style printf formatting over FmtArg values. SprintfArgs hands the format and
 * arguments to a Printer, which copies literal text, parses each verb's flags, width and precision
 * into a Spec, then dispatches on the argument's kind to a per-type formatter. Formatters write
 * through Pad or WritePadding, which apply the width in runes and fill with spaces or zeros
 * according to the current Spec. Mistakes in the format or arguments print as inline markers such
 * as "%!d(string=x)", "%!(MISSING)" or "%!(EXTRA ...)". The Spec is reset before each verb, and
 * formatters that change a flag temporarily restore it.
 */
#include "base/format.h"

#include <algorithm>
#include <limits>
#include <span>

#include "base/error.h"
#include "base/format_internal.h"
#include "base/utf.h"

namespace qv {

using fmt_internal::AppendQuoted;
using fmt_internal::AppendQuotedRune;
using fmt_internal::CanBackquote;
using fmt_internal::FloatText;
using fmt_internal::IsPrint;
using fmt_internal::kLowerDigits;
using fmt_internal::kUpperDigits;

// Go type names for the %T verb and for mismatch reports. Integer kinds carry their own name, and
// a float without one is reported as float64.
std::string_view FmtArg::TypeName() const {
  switch (kind_) {
    case Kind::kBool: return "bool";
    case Kind::kInt:
    case Kind::kUint: return type_;
    case Kind::kFloat: return type_ ? type_ : "float64";
    case Kind::kString: return "string";
    case Kind::kBytes: return "[]uint8";
    case Kind::kError: return "error";
  }
  return "?";
}

namespace {

// Flags, width and precision of one verb.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;  // never set together with minus: zeros only pad on the left
  // %+v and %#v are their own formats: '+' and '#' move here for them.
  bool plus_v = false;
  bool sharp_v = false;
  // wid and prec mean something only when the matching *_present flag is set. An explicit zero
  // precision, as in %.0f, has prec_present true and prec 0.
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

// Larger widths and precisions are treated as mistakes, not honoured.
constexpr int kMaxWidth = 1000000;
// The bound is symmetric, so a negative "*" width, which is negated later, stays in range too.
bool TooLarge(int64_t n) { return n > kMaxWidth || n < -kMaxWidth; }

// Appends into a caller-owned string and handles one Printf call. f_ is rewritten before each
// verb, and arg_ names the argument a nested BadVerb should report.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void Printf(std::string_view format, std::span<const FmtArg> args);

 private:
  void WritePadding(int64_t n) {
    // A zero or negative count writes nothing; that happens when the text is already as wide as
    // the width.
    if (n > 0) out_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s);
  // For text that already carries its own zeros or is not a number. Restoring the flag lets later
  // calls see the verb's Spec unchanged.
  void PadWithoutZeros(std::string_view s) {
    const bool zero = f_.zero;
    f_.zero = false;
    Pad(s);
    f_.zero = zero;
  }

  void PrintArg(const FmtArg& arg, char32_t verb);
  void BadVerb(char32_t verb);

  void FmtBool(bool v, char32_t verb);
  void FmtInt(uint64_t v, bool is_signed, char32_t verb);
  void FmtFloat(double v, bool is32, char32_t verb);
  void FmtString(std::string_view s, char32_t verb);
  void FmtBytes(const FmtArg& arg, char32_t verb);

  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  void FmtUnicode(uint64_t u);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtFloatText(double v, bool is32, char form, int prec);
  std::string_view Truncate(std::string_view s) const;
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtSbx(std::string_view s, std::string_view digits);
  void FmtQ(std::string_view s);

  std::string& out_;
  Spec f_;
  const FmtArg* arg_ = nullptr;  // the argument being printed, for BadVerb
};

// Only an empty Error counts as nil; no other kind can be nil.
bool IsNil(const FmtArg& a) { return a.kind() == FmtArg::Kind::kError && !a.AsError(); }

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    out_.append(s);
    return;
  }
  // The width counts runes, not bytes: "é" under %3s gets two spaces of fill.
  const int64_t fill = f_.wid - static_cast<int64_t>(utf::RuneCount(s));
  if (f_.minus) {
    out_.append(s);
    WritePadding(fill);
  } else {
    WritePadding(fill);
    out_.append(s);
  }
}

std::string_view Printer::Truncate(std::string_view s) const {
  if (!f_.prec_present) return s;
  size_t i = 0;
  // The precision counts runes here. Each step advances by the decoded rune's byte length, so a
  // multibyte rune is never split. Example: %.2s on "héllo" keeps "hé", which is three bytes.
  for (int n = f_.prec; i < s.size() && n > 0; --n) i += utf::DecodeRune(s.substr(i)).size;
  return s.substr(0, i);
}

void Printer::BadVerb(char32_t verb) {
  out_ += "%!";
  utf::AppendRune(out_, verb);
  out_ += '(';
  // When no argument is known, or it is an empty Error, <nil> is shown. Otherwise the value is
  // printed again with %v so the report shows what was passed.
  if (arg_ == nullptr || IsNil(*arg_)) {
    out_ += "<nil>";
  } else {
    out_ += arg_->TypeName();
    out_ += '=';
    // Every kind accepts 'v', so this nested call never reports a mismatch of its own.
    PrintArg(*arg_, 'v');
  }
  out_ += ')';
}

void Printer::PrintArg(const FmtArg& arg, char32_t verb) {
  // Set first, so a BadVerb from any formatter below can name this argument.
  arg_ = &arg;
  if (IsNil(arg)) {
    if (verb == 'v' || verb == 'T') {
      Pad("<nil>");
    } else {
      BadVerb(verb);
    }
    return;
  }
  // %T ignores the value and prints the type name, honouring width and precision as %s does.
  if (verb == 'T') {
    FmtS(arg.TypeName());
    return;
  }
  switch (arg.kind()) {
    case FmtArg::Kind::kBool: FmtBool(arg.AsBool(), verb); return;
    case FmtArg::Kind::kInt: FmtInt(static_cast<uint64_t>(arg.AsInt()), true, verb); return;
    case FmtArg::Kind::kUint: FmtInt(arg.AsUint(), false, verb); return;
    // Whether the value was single precision comes from the type name and reaches FloatText as
    // is32.
    case FmtArg::Kind::kFloat: FmtFloat(arg.AsFloat(), arg.TypeName() == "float32", verb); return;
    case FmtArg::Kind::kString: FmtString(arg.AsString(), verb); return;
    case FmtArg::Kind::kBytes: FmtBytes(arg, verb); return;
    case FmtArg::Kind::kError:
      // An error prints as its message with the string verbs; "%w" is "%v"
      // for the text (Errorf collects the cause separately).
      if (verb == 'w') verb = 'v';
      if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
        const std::string message = arg.AsError().Message();
        FmtString(message, verb);
      } else {
        BadVerb(verb);
      }
      return;
  }
}

void Printer::FmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb(verb);
  }
}

void Printer::FmtInt(uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v on an unsigned value prints hex with the '#' prefix, while signed values stay decimal.
      // f_.sharp is forced on only for that call.
      if (f_.sharp_v && !is_signed) {
        const bool sharp = f_.sharp;
        f_.sharp = true;
        FmtInteger(v, 16, false, 'v', kLowerDigits);
        f_.sharp = sharp;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerDigits); return;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerDigits); return;
    case 'o':
    // 'O' is base 8 too; FmtInteger adds its "0o" prefix.
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerDigits); return;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerDigits); return;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperDigits); return;
    case 'c': FmtC(v); return;
    case 'q': FmtQc(v); return;
    case 'U': FmtUnicode(v); return;
    default: BadVerb(verb); return;
  }
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits) {
  // The negation uses unsigned arithmetic, so INT64_MIN yields its magnitude without overflow.
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;

  // Leading zeros come from a precision (%.3d) or, without one, from the
  // '0' flag filling the width after the sign (%05d).
  int64_t prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // %.0d of zero prints no digits at all, only the width as spaces. The '0' flag is suspended
    // for it.
    if (prec == 0 && u == 0) {
      const bool zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // Example: %05d of -42 gives prec 4 because one column is kept for the sign, so two zeros make
    // "-0042".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }

  // 64 bytes hold the longest case, a 64-bit value in base 2.
  char buf[64];
  char* const end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  std::string_view number(p, static_cast<size_t>(end - p));

  std::string prefix;
  if (negative) {
    prefix += '-';
  } else if (f_.plus) {
    prefix += '+';
  } else if (f_.space) {
    prefix += ' ';
  }
  if (verb == 'O') prefix += "0o";
  const int64_t zeros = std::max<int64_t>(prec - static_cast<int64_t>(number.size()), 0);
  if (f_.sharp) {
    switch (base) {
      case 2: prefix += "0b"; break;
      case 8:
        // Octal '#' adds a single leading 0 unless the digits already start with one or the
        // precision supplies zeros.
        if (zeros == 0 && number[0] != '0') prefix += '0';
        break;
      case 16:
        prefix += '0';
        prefix += digits[16];
        break;
      default: break;
    }
  }
  std::string text = std::move(prefix);
  text.append(static_cast<size_t>(zeros), '0');
  text.append(number);
  // Zero fill is already in the text as digits after the sign, so the width is filled with spaces
  // only.
  PadWithoutZeros(text);
}

void Printer::FmtUnicode(uint64_t u) {
  const uint64_t r = u;
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = kUpperDigits[u & 0xF];
    u >>= 4;
  } while (u != 0);
  // At least four hex digits, more when a larger precision asks. Example: 'A' (0x41) gives
  // "U+0041".
  const int64_t width = f_.prec_present && f_.prec > 4 ? f_.prec : 4;
  std::string text = "U+";
  text.append(static_cast<size_t>(std::max<int64_t>(width - (end - p), 0)), '0');
  text.append(p, end);
  // %#U appends the character itself, as in "U+0041 'A'", only for a printable rune within the
  // Unicode range.
  if (f_.sharp && r <= utf::kMaxRune && IsPrint(static_cast<char32_t>(r))) {
    text += " '";
    utf::AppendRune(text, static_cast<char32_t>(r));
    text += '\'';
  }
  PadWithoutZeros(text);
}

void Printer::FmtC(uint64_t c) {
  std::string text;
  // Values beyond the Unicode range print as the replacement rune.
  utf::AppendRune(text, c > utf::kMaxRune ? utf::kReplacement : static_cast<char32_t>(c));
  Pad(text);
}

void Printer::FmtQc(uint64_t c) {
  std::string text;
  AppendQuotedRune(text, c > utf::kMaxRune ? utf::kReplacement : static_cast<char32_t>(c), f_.plus);
  Pad(text);
}

void Printer::FmtFloat(double v, bool is32, char32_t verb) {
  switch (verb) {
    // -1 leaves the digit count to FloatText. %f, %e and %E default to six digits after the point.
    case 'v': FmtFloatText(v, is32, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloatText(v, is32, static_cast<char>(verb), -1); return;
    case 'f':
    case 'e':
    case 'E': FmtFloatText(v, is32, static_cast<char>(verb), 6); return;
    case 'F': FmtFloatText(v, is32, 'f', 6); return;
    default: BadVerb(verb); return;
  }
}

void Printer::FmtFloatText(double v, bool is32, char form, int prec) {
  // An explicit precision replaces the verb's default, including the -1.
  if (f_.prec_present) prec = f_.prec;
  std::string num = FloatText(v, is32, form, prec);
  // Work on sign + magnitude, the sign being '+' when none was printed.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  // The space flag gives a positive value a leading blank, unless '+' was also given.
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';

  // An 'I' or 'N' after the sign marks an infinity or a NaN.
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinities and NaN are words, not numbers: never zero padded, and NaN
    // shows a sign only when one was asked for.
    std::string_view text = num;
    if (num[1] == 'N' && !f_.space && !f_.plus) text.remove_prefix(1);
    PadWithoutZeros(text);
    return;
  }

  if (f_.sharp && form != 'b') {
    // '#' keeps the decimal point and, for %g and %x, trailing zeros up to the
    // precision (6 by default) significant digits.
    int digits = 0;
    // digits ends as the number of zeros still needed to reach that many significant digits. For
    // other forms it starts at 0 and only falls, so nothing is appended. Example: if FloatText
    // gives "1" for %#g, num "+1" uses one digit, gains a point and five zeros, and becomes
    // "1.00000".
    if (form == 'g' || form == 'G' || form == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // An exponent, or the 'p' exponent of the hex forms, is set aside so the zeros go before it.
      // In a hex mantissa 'e' is a digit, hence the form test.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && form != 'x' && form != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      // Leading zeros, as in 0.0012, are not significant and do not count.
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      // A lone "0" counts as one significant digit, even though saw_nonzero never became true.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  // A sign is kept when '+' was asked for, or when num starts with '-' or a space flag blank.
  if (f_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      out_ += num[0];
      WritePadding(f_.wid - static_cast<int64_t>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // With no sign to show, the '+' slot is dropped. Pad may still zero-fill on the left, which is
  // right when there is no sign.
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v prints the string quoted, through FmtQ.
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's': FmtS(s); return;
    case 'x': FmtSbx(s, kLowerDigits); return;
    case 'X': FmtSbx(s, kUpperDigits); return;
    case 'q': FmtQ(s); return;
    default: BadVerb(verb); return;
  }
}

void Printer::FmtBytes(const FmtArg& arg, char32_t verb) {
  const std::string_view bytes = arg.AsString();
  switch (verb) {
    case 'v':
    case 'd':
      // %v and %d print a bracketed list of decimal bytes. %#v prints a []byte literal with each
      // byte in '#'-prefixed hex.
      if (f_.sharp_v) {
        out_ += "[]byte{";
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) out_ += ", ";
          const bool sharp = f_.sharp;
          f_.sharp = true;
          FmtInteger(static_cast<unsigned char>(bytes[i]), 16, false, 'v', kLowerDigits);
          f_.sharp = sharp;
        }
        out_ += '}';
      } else {
        out_ += '[';
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) out_ += ' ';
          // Each element gets the width on its own. Example: %3v of bytes {1,2} gives "[  1   2]".
          FmtInteger(static_cast<unsigned char>(bytes[i]), 10, false, verb, kLowerDigits);
        }
        out_ += ']';
      }
      return;
    case 's': FmtS(bytes); return;
    case 'x': FmtSbx(bytes, kLowerDigits); return;
    case 'X': FmtSbx(bytes, kUpperDigits); return;
    case 'q': FmtQ(bytes); return;
    default:
      // Other verbs apply to each byte as a uint8, each reporting its own
      // mismatch.
      out_ += '[';
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out_ += ' ';
        // Wrapping each byte as a uint8 argument lets PrintArg apply the verb, or report a
        // mismatch, per byte. Example: %c of "AB" gives "[A B]".
        const FmtArg element(static_cast<uint8_t>(bytes[i]));
        PrintArg(element, verb);
      }
      out_ += ']';
      // PrintArg left arg_ pointing at the temporary element, so it is reset to the byte slice
      // before the element goes out of scope.
      arg_ = &arg;
      return;
  }
}

void Printer::FmtSbx(std::string_view s, std::string_view digits) {
  size_t length = s.size();
  // The precision counts bytes here, not runes.
  if (f_.prec_present && static_cast<size_t>(f_.prec) < length) length = static_cast<size_t>(f_.prec);
  // Empty input, or a precision of 0, prints only the width's padding.
  if (length == 0) {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  // Example: % #x of two bytes gives 4 hex digits, 8 with a two-character prefix per byte, plus 1
  // separating space: 9 columns.
  int64_t width = 2 * static_cast<int64_t>(length);
  if (f_.space) {
    if (f_.sharp) width *= 2;
    width += static_cast<int64_t>(length) - 1;
  } else if (f_.sharp) {
    width += 2;
  }
  // The output is streamed byte by byte rather than built for Pad, so the width is applied here by
  // hand. With the '0' flag the fill lands before the prefix.
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    out_ += '0';
    out_ += digits[16];
  }
  for (size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out_ += ' ';
      if (f_.sharp) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  // With '-' the fill follows the digits. It is always spaces, since zero is never set together
  // with minus.
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  s = Truncate(s);
  std::string text;
  // Works on the rune-truncated text. %#q uses a raw backquoted string when CanBackquote allows
  // it, and otherwise an escaped double-quoted one.
  if (f_.sharp && CanBackquote(s)) {
    text.reserve(s.size() + 2);
    text += '`';
    text += s;
    text += '`';
  } else {
    AppendQuoted(text, s, f_.plus);
  }
  Pad(text);
}

// A width or precision written in the format. On overflow the rest of the
// format is consumed, which then reports a missing verb.
bool ParseNum(std::string_view format, size_t& i, int& num) {
  num = 0;
  bool found = false;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    // The check runs before each further digit, so num stays at most ten times kMaxWidth plus 9
    // and cannot overflow int.
    if (TooLarge(num)) {
      num = 0;
      i = format.size();
      return false;
    }
    num = num * 10 + (format[i] - '0');
    found = true;
  }
  return found;
}

// A "*" width or precision: the next argument, which must be an integer.
bool IntFromArg(std::span<const FmtArg> args, size_t& arg_num, int& num) {
  num = 0;
  if (arg_num >= args.size()) return false;
  const FmtArg& a = args[arg_num++];
  int64_t n;
  if (a.kind() == FmtArg::Kind::kInt) {
    n = a.AsInt();
  } else if (a.kind() == FmtArg::Kind::kUint && a.AsUint() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    n = static_cast<int64_t>(a.AsUint());
  } else {
    return false;
  }
  if (TooLarge(n)) return false;
  num = static_cast<int>(n);
  return true;
}

void Printer::Printf(std::string_view format, std::span<const FmtArg> args) {
  size_t arg_num = 0;
  const size_t end = format.size();
  size_t i = 0;
  while (i < end) {
    // Copies the literal text up to the next '%' in one append.
    const size_t next = std::min(format.find('%', i), end);
    out_.append(format.substr(i, next - i));
    i = next;
    if (i >= end) break;
    ++i;

    f_ = Spec{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // '0' after '-' is ignored, and '-' clears an earlier '0'.
        f_.zero = !f_.minus;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    if (i < end && format[i] == '*') {
      ++i;
      // A "*" width reads the next argument. A read that fails on a wrong kind still consumes that
      // argument, and BADWIDTH is printed in place.
      f_.wid_present = IntFromArg(args, arg_num, f_.wid);
      if (!f_.wid_present) out_ += "%!(BADWIDTH)";
      // A negative "*" width means left alignment: %*d with -4 pads on the right to four columns.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
    } else {
      f_.wid_present = ParseNum(format, i, f_.wid);
    }

    // A '.' counts only when something follows it; a trailing '.' is read as the verb.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntFromArg(args, arg_num, f_.prec);
        // A negative "*" precision is treated as absent and also reports BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) out_ += "%!(BADPREC)";
      } else {
        f_.prec_present = ParseNum(format, i, f_.prec);
        // A '.' with no digits means precision zero, so %.s prints nothing.
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }

    // The verb is a whole UTF-8 rune, so a non-ASCII verb is echoed intact in the markers.
    const utf::Decoded d = utf::DecodeRune(format.substr(i));
    const char32_t verb = d.rune;
    i += d.size;

    // %% consumes no argument and ignores its flags.
    if (verb == '%') {
      out_ += '%';
    } else if (arg_num >= args.size()) {
      out_ += "%!";
      utf::AppendRune(out_, verb);
      out_ += "(MISSING)";
    } else {
      // For %v, and for %w which prints like it, '#' moves to sharp_v and '+' to plus_v. This
      // leaves the ordinary flags clear for the type formatters.
      if (verb == 'v' || verb == 'w') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args[arg_num++], verb);
    }
  }

  // Arguments that no verb consumed are listed after the text, each with its type. They print
  // under a fresh Spec so the last verb's flags do not leak in.
  if (arg_num < args.size()) {
    f_ = Spec{};
    out_ += "%!(EXTRA ";
    for (size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) out_ += ", ";
      const FmtArg& a = args[k];
      if (IsNil(a)) {
        out_ += "<nil>";
      } else {
        out_ += a.TypeName();
        out_ += '=';
        PrintArg(a, 'v');
      }
    }
    out_ += ')';
  }
}

}  // namespace

std::string SprintfArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  // Reserves the format's length plus a rough 16 bytes per argument to limit reallocation.
  out.reserve(fmt.size() + 16 * args.size());
  Printer(out).Printf(fmt, std::span<const FmtArg>(args.begin(), args.size()));
  return out;
}

std::string GroupThousands(int64_t n) {
  // Through the unsigned magnitude: negating INT64_MIN would overflow.
  const bool negative = n < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  if (negative) out.push_back('-');
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose remaining count is a multiple of three. Example:
    // 1234567 becomes 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace qv
