// Printf-style formatting with the verbs and rules of Go's fmt package, which
// the system's message texts are written in:
//   %v %s %d %q %x %X %o %c %t %f %e %g %w %%, flags "-+ #0", widths and
//   precisions (also "*"), widths counted in code points.
// %q quotes like Go's strconv.Quote (printable Unicode kept, control bytes and
// invalid UTF-8 escaped); %.Nf rounds the exact binary value to nearest with
// ties to even, the same on every target. Mismatched verbs print Go's
// "%!d(string=x)" forms, missing and extra arguments "%!d(MISSING)" and
// "%!(EXTRA ...)", so a wrong format string shows in the text instead of
// crashing.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

class Error;

// One argument of a format call. Holds views, so it must not outlive the
// call's full expression (the Format/Errorf templates guarantee that).
class FmtArg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kString, kBytes, kError };

  FmtArg(bool v) noexcept : kind_(Kind::kBool) { u_.b = v; }
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t>)
  FmtArg(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      u_.i = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      u_.u = static_cast<uint64_t>(v);
    }
    type_ = IntTypeName<T>();
  }
  template <class E>
    requires std::is_enum_v<E>
  FmtArg(E v) noexcept : FmtArg(static_cast<std::underlying_type_t<E>>(v)) {}
  FmtArg(double v) noexcept : kind_(Kind::kFloat) { u_.f = v; }
  // A float keeps its type: %v prints the shortest form that reads back as
  // the same float, not as the same double ("0.1", not "0.10000000149011612").
  FmtArg(float v) noexcept : kind_(Kind::kFloat), type_("float32") { u_.f = v; }
  FmtArg(const char* s) noexcept : kind_(Kind::kString), str_(s ? s : "") {}
  FmtArg(std::string_view s) noexcept : kind_(Kind::kString), str_(s) {}
  FmtArg(const std::string& s) noexcept : kind_(Kind::kString), str_(s) {}
  FmtArg(std::span<const std::byte> b) noexcept
      : kind_(Kind::kBytes), str_(reinterpret_cast<const char*>(b.data()), b.size()) {}
  FmtArg(const Error& e) noexcept : kind_(Kind::kError) { u_.err = &e; }

  Kind kind() const { return kind_; }
  bool AsBool() const { return u_.b; }
  int64_t AsInt() const { return u_.i; }
  uint64_t AsUint() const { return u_.u; }
  double AsFloat() const { return u_.f; }
  std::string_view AsString() const { return str_; }  // kString and kBytes
  const Error& AsError() const { return *u_.err; }
  // Go's name of the argument's type, for the "%!verb(type=value)" forms and
  // %T: "bool", "int32", "uint64", "float64", "string", "[]uint8", "error".
  std::string_view TypeName() const;

 private:
  template <class T>
  static constexpr const char* IntTypeName() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64";
    } else {
      return sizeof(T) == 1 ? "uint8" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 4 ? "uint32" : "uint64";
    }
  }

  Kind kind_;
  const char* type_ = nullptr;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    const Error* err;
  } u_{};
  std::string_view str_;
};

std::string SprintfArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  return SprintfArgs(fmt, {FmtArg(args)...});
}

// Go's strconv.Quote: double quotes, printable Unicode kept as it is.
std::string Quote(std::string_view s);

// Decimal digits grouped by three with "," (1234567 gives "1,234,567"); a
// minus sign stays in front, and INT64_MIN has one too.
std::string GroupThousands(int64_t n);

}  // namespace qv
