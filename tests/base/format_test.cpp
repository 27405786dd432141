/*
 * Table-driven tests for Sprintf, Quote and Errorf, with expected strings following Go's fmt
 * rules. They cover padding by code points, text and rune verbs, integer and float verbs with
 * flags, width and precision, bad-verb and argument-count diagnostics, star arguments and %T
 * names. Each CASE calls Sprintf while the vector is being built and records its source line, so
 * ExpectAll can point to the failing entry. CASE_QV expands identically and only marks rows whose
 * expected text departs from Go.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv {
namespace {

// Expected texts are Go's fmt output for the same format and arguments.
struct Case {
  // Formatted text, produced when the Case is constructed rather than when it is checked.
  std::string got;
  std::string_view want;
  // Source line of the CASE macro, reported on mismatch because every row goes through one
  // EXPECT_EQ.
  int line;
};

// want comes first so the remaining macro arguments pass straight through to Sprintf as the format
// followed by its values.
#define CASE(want, ...) \
  Case { Sprintf(__VA_ARGS__), want, __LINE__ }
// A case where this formatter knowingly differs from Go (Go would name the
// concrete error type, C++ has enums and std::string, ...).
#define CASE_QV(want, ...) \
  Case { Sprintf(__VA_ARGS__), want, __LINE__ }

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << "case on line " << c.line;
}

template <size_t N>
std::span<const std::byte> Bytes(const char (&s)[N]) {
  // Views a string literal as bytes without the trailing NUL that N counts, so Bytes("hi") is two
  // bytes and Bytes("") is an empty span.
  return {reinterpret_cast<const std::byte*>(s), N - 1};
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// -0.0 compares equal to 0.0, so it is kept as a named constant to show that %v still prints its
// sign.
const double kNegZero = -0.0;
const int64_t kMinInt64 = std::numeric_limits<int64_t>::min();
const uint64_t kMaxUint64 = std::numeric_limits<uint64_t>::max();

// "읽기/쓰기" is five code points, so %-10s adds five spaces and %.2s keeps two characters, while each
// invalid byte such as \xff counts as one. The zero flag pads strings with zeros but is ignored
// next to '-', and %% ignores its width.
TEST(FormatTest, StringsPadAndTruncateByCodePoints) {
  ExpectAll({
      CASE("[읽기/쓰기     ]", "[%-10s]", "읽기/쓰기"),
      CASE("[     읽기/쓰기]", "[%10s]", "읽기/쓰기"),
      CASE("[읽기]", "[%.2s]", "읽기/쓰기"),
      CASE("[   읽기]", "[%5.2s]", "읽기/쓰기"),
      CASE("[읽기/쓰기]", "[%3s]", "읽기/쓰기"),
      CASE("[   ab]", "[%5v]", "ab"),
      CASE("[000ab]", "[%05s]", "ab"),
      CASE("[ab   ]", "[%-05s]", "ab"),
      CASE("[\xff\xfe ]", "[%-3s]", "\xff\xfe"),
      CASE("[\xff]", "[%.1s]", "\xff\xfe"),
      CASE("[]", "[%.0s]", "abc"),
      CASE("[]", "[%s]", ""),
      CASE("a%b", "a%%b"),
      CASE("100%", "%d%%", 100),
      CASE("[%]", "[%-5%]"),
  });
}

TEST(FormatTest, StringArgumentKinds) {
  enum class Level : uint8_t { kHigh = 2 };
  const std::string owned = "owned";
  // The enum prints its underlying value under %d, but %s reports a bad verb naming the uint8
  // type; a null const char* prints as empty text.
  ExpectAll({
      CASE_QV("owned view literal", "%s %s %s", owned, std::string_view("view"), "literal"),
      CASE_QV("2 %!s(uint8=2)", "%d %s", Level::kHigh, Level::kHigh),
      CASE_QV("[]", "[%s]", static_cast<const char*>(nullptr)),
  });
}

// %x on text gives two hex digits per byte, and precision counts input bytes, so %.1x of "hi" is
// 68. A space flag separates bytes, and # then prefixes every byte instead of the whole run.
TEST(FormatTest, HexOfStringsAndBytes) {
  ExpectAll({
      CASE("6869", "%x", "hi"),
      CASE("6869", "%x", Bytes("hi")),
      CASE("AB01", "%X", Bytes("\xab\x01")),
      CASE("e282ac", "%x", "€"),
      CASE("68 69", "% x", "hi"),
      CASE("0x6869", "%#x", "hi"),
      CASE("0X68 0X69", "% #X", "hi"),
      CASE("68", "%.1x", "hi"),
      CASE("[    6869]", "[%8x]", "hi"),
      CASE("[6869    ]", "[%-8x]", "hi"),
      CASE("[00006869]", "[%08x]", "hi"),
      CASE("[    ]", "[%4x]", ""),
      CASE("[]", "[%x]", Bytes("")),
  });
}

// Each entry is checked through Quote and through %q.
TEST(FormatTest, QuoteEscapesLikeGo) {
  struct QuoteCase {
    std::string in;
    std::string_view want;
  };
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"abc ~", R"("abc ~")"},
      {"읽기/쓰기 😀é", R"("읽기/쓰기 😀é")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\\\"'`", R"("\\\"'`")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\u0080", R"("\u0080")"},
      {"\u00a0|\u3000|\u2028", R"("\u00a0|\u3000|\u2028")"},
      {"\u00ad\u200b\ufeff", R"("\u00ad\u200b\ufeff")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\u0378\ue000", R"("\u0378\ue000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"e\u0301", "\"e\u0301\""},
      {"\ufffd", "\"\ufffd\""},
      {"a\xff", R"("a\xff")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\x80", R"("\xc0\x80")"},
  };
  for (const QuoteCase& c : cases) {
    // The expected text doubles as the failure message so the failing row can be found.
    EXPECT_EQ(Quote(c.in), c.want) << c.want;
    EXPECT_EQ(Sprintf("%q", c.in), c.want) << c.want;
  }
}

TEST(FormatTest, QuoteFlagsAndRunes) {
  // %#q uses backquotes only when the text has no backquote and nothing unprintable but tab. %+q
  // escapes all non-ASCII. An integer under %q is a quoted rune, and anything outside the valid
  // range prints as U+FFFD rather than being truncated, including 0x100000041, whose low 32 bits
  // alone would be 0x41.
  ExpectAll({
      CASE("`a\tb`", "%#q", "a\tb"),
      CASE("\"a`b\"", "%#q", "a`b"),
      CASE("\"\\n\"", "%#q", "\n"),
      CASE("\"\\xff\"", "%#q", "\xff"),
      CASE("\"\\u00e9\\x01\"", "%+q", "\u00e9\x01"),
      CASE("[   \"ab\"]", "[%7q]", "ab"),
      CASE("\"읽\"", "%.1q", "읽기"),
      CASE("\"hi\\x00\"", "%q", Bytes("hi\x00")),
      CASE("'x'", "%q", int32_t(0x78)),
      CASE("'😀'", "%q", int32_t(0x1F600)),
      CASE("'\\U0001f600'", "%+q", int32_t(0x1F600)),
      CASE("'\\''", "%q", int32_t(0x27)),
      CASE("'\"'", "%q", int32_t(0x22)),
      CASE("'\\n'", "%q", int32_t(0x0A)),
      CASE("'\\x00'", "%q", int32_t(0)),
      CASE("'\\u00a0'", "%q", int32_t(0xA0)),
      CASE("'\ufffd'", "%q", int64_t(-1)),
      CASE("'\ufffd'", "%q", int32_t(0xD800)),
      CASE("'\ufffd'", "%q", int64_t(0x110000)),
      CASE("'\ufffd'", "%q", int64_t(0x100000041)),
  });
}

TEST(FormatTest, CharacterAndCodePointVerbs) {
  // %c uses the same range check as %q. %U prints at least four hex digits after U+, a precision
  // raises that minimum, and %#U appends the quoted character only when it is printable, so
  // newline gets none. The zero flag still pads %U with spaces.
  ExpectAll({
      CASE("읽", "%c", int32_t(0xC77D)),
      CASE("😀", "%c", uint32_t(0x1F600)),
      CASE("[  x]", "[%3c]", int32_t(0x78)),
      CASE("\ufffd", "%c", int64_t(0x110000)),
      CASE("\ufffd", "%c", uint64_t(0x100000041)),
      CASE("\ufffd", "%c", int64_t(-1)),
      CASE("\ufffd", "%c", int32_t(0xDC00)),
      CASE("U+1F600", "%U", int32_t(0x1F600)),
      CASE("U+0041 'A'", "%#U", int32_t(0x41)),
      CASE("U+000A", "%#U", int32_t(0x0A)),
      CASE("U+00000041", "%.8U", int32_t(0x41)),
      CASE("[  U+0041]", "[%08U]", int32_t(0x41)),
  });
}

TEST(FormatTest, Integers) {
  // %.0d of zero prints nothing, padded with spaces only. A precision turns off zero padding, so
  // %05.3d gives two spaces and 042. Negative values under %x and %b keep a minus sign and print
  // the magnitude, so -255 is -ff rather than a two's-complement pattern. %#.3o of 8 is 010
  // because the precision already supplies the leading zero.
  ExpectAll({
      CASE("42 -42", "%d %v", 42, -42),
      CASE("-9223372036854775808", "%d", kMinInt64),
      CASE("18446744073709551615", "%v", kMaxUint64),
      CASE("255 -128 65535", "%d %d %d", uint8_t(255), int8_t(-128), uint16_t(65535)),
      CASE("+42 +0  42", "%+d %+d % d", 42, 0, 42),
      CASE("[-0042] [+0042] [00042]", "[%05d] [%+05d] [%05d]", -42, 42, 42),
      CASE("[42   ] [   42]", "[%-5d] [%5d]", 42, 42),
      CASE("[42   ]", "[%-05d]", 42),
      CASE("[  042] [-042] [  042]", "[%5.3d] [%.3d] [%05.3d]", 42, -42, 42),
      CASE("[] [   ]", "[%.0d] [%3.0d]", 0, 0),
      CASE("[1]", "[%.0d]", 1),
      CASE("-ff FF 0xff 0XFF", "%x %X %#x %#X", -255, 255, 255, 255),
      CASE("000000ff 0A 0x000000ff", "%08x %02X %#08x", 255, 10, 255),
      CASE("ffffffffffffffff -8000000000000000", "%x %x", kMaxUint64, kMinInt64),
      CASE("17 017 0o17 0 010", "%o %#o %O %#o %#.3o", 15, 15, 15, 0, 8),
      CASE("1111 0b1111 -101", "%b %#b %b", 15, 15, -5),
      CASE("0x2a -42 42", "%#v %#v %+v", uint64_t(42), int64_t(-42), 42),
  });
}

TEST(FormatTest, FloatsRoundTheExactBinaryValue) {
  // 1.005 is stored slightly below its decimal text, so %.2f gives 1.00. ±1e-7 rounds to zeros
  // that keep the sign, and %.34f of 0.1 prints digits of the exact binary value past its short
  // decimal form.
  ExpectAll({
      // Ties round to even; values that only look like ties round by their
      // binary value (0.05 and 1.35 are slightly above, 2.675 slightly below).
      CASE("1.2 12 14 0 2", "%.1f %.0f %.0f %.0f %.0f", 1.25, 12.5, 13.5, 0.5, 2.5),
      CASE("0.1 2.67 1.00", "%.1f %.2f %.2f", 0.05, 2.675, 1.005),
      CASE("2e+00 1.2e+00 1.4e+00", "%.0e %.1e %.1e", 2.5, 1.25, 1.35),
      CASE("[  7]", "[%3.0f]", 7.0),
      CASE("3.141593", "%f", 3.14159265),
      CASE("0.000000 -0.000000", "%f %f", 1e-7, -1e-7),
      CASE("100000000000000000000.000000", "%f", 1e20),
      CASE("1.234568e+03 1.2E+03 1e+100 1.000000e-300", "%e %.1E %.0e %e", 1234.5678, 1234.5678, 1e100, 1e-300),
      CASE("0.1000000000000000055511151231257827", "%.34f", 0.1),
  });
}

TEST(FormatTest, FloatsShortestAndGeneral) {
  // For %g with a precision, exponent form starts once the exponent reaches the precision: with
  // %.3g, 1000.0 prints 1e+03 while 100.0 stays 100. %.3v counts significant digits the same way,
  // giving 3.14. %#g keeps trailing zeros and the point, with six digits by default, as 1.00000
  // shows.
  ExpectAll({
      // %v and %g print the shortest digits that read back as the same value,
      // in exponent form when the decimal exponent is below -4 or above 5.
      CASE("1e+20 1e+21 1e+08", "%v %v %v", 1e20, 1e21, 100000000.0),
      CASE("123456 1.234567e+06 1e+06", "%v %v %v", 123456.0, 1234567.0, 1e6),
      CASE("0.0001 1e-05", "%v %v", 0.0001, 0.00001),
      CASE("0.1 0.30000000000000004 3.14", "%v %v %.3v", 0.1, 0.30000000000000004, 3.14159),
      CASE("1.7976931348623157e+308 5e-324", "%v %v", 1.7976931348623157e308, 5e-324),
      CASE("0 -0", "%v %v", 0.0, kNegZero),
      CASE("1234.5678 1.23e+03 1e+03 100", "%g %.3g %.3g %.3g", 1234.5678, 1234.5678, 1000.0, 100.0),
      CASE("1E-05 1.5", "%G %G", 0.00001, 1.5),
      CASE("1.00000 100. 1.e+06", "%#g %#.3g %#.1g", 1.0, 100.0, 1e6),
      CASE("3. 3.e+00", "%#.0f %#.0e", 3.0, 3.0),
      // A float keeps its own shortest form.
      CASE("0.1 1.6777216e+07 1e+08 3.4028235e+38", "%v %v %v %v", float(0.1), float(16777216.0), float(1e8),
           float(3.4028235e38)),
      CASE("0.100000", "%f", float(0.1)),
  });
}

TEST(FormatTest, FloatSignsPaddingAndSpecialValues) {
  // Sign and space flags also apply to NaN and Inf. Zero padding turns into space padding for
  // them, so %06v of Inf gives two spaces and +Inf.
  ExpectAll({
      CASE("+1.50  1.50", "%+.2f % .2f", 1.5, 1.5),
      CASE("[-001.50] [+001.50] [0001.50] [ 001.50]", "[%07.2f] [%+07.2f] [%07.2f] [% 07.2f]", -1.5, 1.5, 1.5, 1.5),
      CASE("[1.50   ]", "[%-7.2f]", 1.5),
      CASE("NaN +Inf -Inf", "%v %v %f", kNaN, kInf, -kInf),
      CASE("+NaN  NaN +Inf  Inf", "%+f % f %+f % f", kNaN, kNaN, kInf, kInf),
      CASE("[  +Inf] [   NaN] [-Inf  ]", "[%06v] [%6.2f] [%-6e]", kInf, kNaN, -kInf),
  });
}

TEST(FormatTest, FloatBinaryForms) {
  // %x on a float prints a normalized mantissa and at least two exponent digits, and the subnormal
  // 5e-324 prints as 0x1p-1074. In the rounding row, 1.96875 is 0x1.f8, which rounds up and
  // carries into 0x1.0p+01. 1.15625 is 0x1.28 and 1.28125 is 0x1.48; both are ties that keep their
  // even digits, 2 and 4.
  ExpectAll({
      CASE("0x1.8p+00 -0X1.AP+01 0x1.00p+00", "%x %X %.2x", 1.5, -3.25, 1.0),
      CASE("0x1p-1074 0x0p+00", "%x %x", 5e-324, 0.0),
      // Hex digits dropped by a precision round to even on a tie.
      CASE("0x1.0p+01 0x1.2p+00 0x1.4p+00", "%.1x %.1x %.1x", 1.96875, 1.15625, 1.28125),
      CASE("4503599627370496p-52 8388608p-23", "%b %b", 1.0, float(1.0)),
  });
}

TEST(FormatTest, Booleans) {
  // A bool under a numeric verb is reported as a bad verb rather than converted to 0 or 1.
  ExpectAll({
      CASE("true false", "%t %v", true, false),
      CASE("[ true] [false ]", "[%5t] [%-6v]", true, false),
      CASE("%!d(bool=true)", "%d", true),
  });
}

TEST(FormatTest, ByteSpans) {
  // A byte span is a bracketed list of numbers for %v, %d, %c, %o and %t, with each element
  // formatted and padded on its own. Under %s it is text, and under %#v it is a Go byte slice
  // literal.
  ExpectAll({
      CASE("[1 2 255]", "%v", Bytes("\x01\x02\xff")),
      CASE("[  1   2]", "%3d", Bytes("\x01\x02")),
      CASE("[] []", "%v %d", Bytes(""), Bytes("")),
      CASE("hi [  hi]", "%s [%4s]", Bytes("hi"), Bytes("hi")),
      CASE("[a b] [1 10]", "%c %o", Bytes("ab"), Bytes("\x01\x08")),
      CASE("[%!t(uint8=1) %!t(uint8=2)]", "%t", Bytes("\x01\x02")),
      CASE("[]byte{0x1, 0xff}", "%#v", Bytes("\x01\xff")),
  });
}

TEST(FormatTest, ErrorValues) {
  const Error boom = NewError("boom");
  const Error nilErr;
  // %v, %s and %w print the message, while %q and %x treat it as text. An empty Error prints <nil>
  // for %v, but every other verb reports it as bad, and it is listed when unused.
  ExpectAll({
      CASE("open: boom / boom / boom", "open: %v / %s / %w", boom, boom, boom),
      CASE("\"boom\" 626f6f6d [boom  ]", "%q %x [%-6v]", boom, boom, boom),
      CASE("<nil> [  <nil>] %!s(<nil>)", "%v [%7v] %s", nilErr, nilErr, nilErr),
      CASE("%!w(<nil>) %!d(<nil>)", "%w %d", nilErr, nilErr),
      CASE("x%!(EXTRA <nil>)", "x", nilErr),
      // Go names the concrete type (*errors.errorString) and prints the
      // struct for non-string verbs; here an error is just an error.
      CASE_QV("%!d(error=boom)", "%d", boom),
      CASE_QV("x%!(EXTRA error=boom)", "x", boom),
      CASE_QV("error", "%T", boom),
  });
}

TEST(FormatTest, MismatchedVerbsAndArgumentCounts) {
  // A bad verb shows the verb, the argument's type name and its value printed with the same flags,
  // as the padded "   hi" shows. An invalid verb byte is shown as U+FFFD. MISSING marks a verb
  // with no argument left, and EXTRA lists every unused argument after the text.
  ExpectAll({
      CASE("%!d(string=hello)", "%d", "hello"),
      CASE("%!d(string=   hi)", "%5d", "hi"),
      CASE("%!f(string=x) %!s(int64=5) %!t(float64=1.5) %!c(string=x)", "%f %s %t %c", "x", int64_t(5), 1.5, "x"),
      CASE("%!w(string=x)", "%w", "x"),
      CASE("%!z(int64=1) %!é(int64=2) %!\ufffd(int64=3)", "%z %é %\xff", int64_t(1), int64_t(2), int64_t(3)),
      CASE("%!d(MISSING)", "%d"),
      CASE("1 %!d(MISSING)", "%d %d", 1),
      CASE("a%!(EXTRA string=b, int64=3, float64=1.5)", "a", "b", int64_t(3), 1.5),
      CASE("%!(NOVERB)", "%"),
      CASE("abc%!(NOVERB)", "abc%"),
      CASE("%!(NOVERB)", "%-5.2"),
      CASE("%!(NOVERB)%!(EXTRA int64=1)", "%", int64_t(1)),
      CASE("%!.(int64=5)", "%.", int64_t(5)),
      // A width beyond any sensible size is treated as a malformed verb.
      CASE("%!(NOVERB)%!(EXTRA int64=1)", "%123456789d", int64_t(1)),
  });
}

TEST(FormatTest, StarWidthAndPrecision) {
  // * takes width or precision from the next argument of any integer type, and a negative width
  // left-justifies and drops zero padding. A negative precision, a float, or a value past the
  // accepted bound gives BADWIDTH or BADPREC, and the verb then formats without it.
  ExpectAll({
      CASE("[   ab] [ab   ] [ab   ]", "[%*s] [%-*s] [%*s]", 5, "ab", 5, "ab", -5, "ab"),
      CASE("[3.14] [ 3.1]", "[%.*f] [%*.*f]", 2, 3.14159, 4, 1, 3.14159),
      CASE("[   ab] [   ab]", "[%*s] [%*s]", uint8_t(5), "ab", uint64_t(5), "ab"),
      CASE("[ab   ]", "[%0*s]", -5, "ab"),
      CASE("%!(BADWIDTH)hi %!(BADPREC)hi", "%*s %.*s", 4.5, "hi", 4.5, "hi"),
      CASE("%!(BADPREC)8", "%.*d", -1, 8),
      CASE("%!(BADWIDTH)%!d(MISSING)", "%*d"),
      CASE("%!(BADWIDTH)1", "%*d", kMaxUint64, 1),
      CASE("%!(BADWIDTH)1", "%*d", 10000000, 1),
  });
}

TEST(FormatTest, TypeNames) {
  const Error boom = NewError("boom");
  ExpectAll({
      CASE("bool int8 int16 int32 int64", "%T %T %T %T %T", true, int8_t(1), int16_t(1), int32_t(1), int64_t(1)),
      CASE("uint8 uint16 uint32 uint64", "%T %T %T %T", uint8_t(1), uint16_t(1), uint32_t(1), uint64_t(1)),
      CASE("float32 float64 string []uint8", "%T %T %T %T", float(1), 1.0, "x", Bytes("x")),
      CASE("[  bool] [<nil>]", "[%6T] [%T]", true, Error()),
  });
  // TypeName on the wrapped argument gives the same name that %T prints.
  EXPECT_EQ(FmtArg(boom).TypeName(), "error");
}

TEST(FormatTest, LargeWidthsAndLongTexts) {
  EXPECT_EQ(Sprintf("%100000s", "x").size(), 100000u);
  // 1, the point and 100000 zeros make 100002 bytes.
  EXPECT_EQ(Sprintf("%.100000f", 1.0).size(), 100002u);
  const std::string long_text(200000, '\x01');
  // Each \x01 quotes as the four characters \x01, and the quotes add two.
  EXPECT_EQ(Quote(long_text).size(), 4 * long_text.size() + 2);
}

// Errorf finds its "%w" arguments by walking the format itself; a "*" must
// consume an argument there exactly as it does here.
TEST(FormatTest, ErrorfKeepsWrappedCauseAfterStarArguments) {
  const Error boom = NewError("boom");
  // The star widths and precision plus their values occupy five arguments before boom, which
  // Errorf must skip to find the %w operand.
  const Error err = Errorf("%*d|%-*.*s|%w", 4, 7, 5, 2, "abc", boom);
  EXPECT_EQ(err.Message(), "   7|ab   |boom");
  EXPECT_TRUE(Is(err, boom));
}

}  // namespace
}  // namespace qv
