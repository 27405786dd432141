// The console program's own option parser. Each command declares its
// options in a fresh flagSet, calls Parse once with the arguments after the
// command word, and reads values through the accessors. Values are kept as
// texts; Int and Size values are checked while parsing. The parser prints
// nothing: failures come back as errors whose text the command shows.
//
// Syntax: --name, --name=value, --name value (for options that need a
// value), -n, -nvalue, -n=value, -n value; one-letter forms are never
// grouped. "--" ends option parsing; a lone "-" is positional.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::qvl {

enum class valueKind : int { Bool = 0, String = 1, Int = 2, Size = 3, OptString = 4 };

struct flagDef {
  std::string name;
  std::string short_;
  valueKind kind = valueKind::Bool;
};

class flagSet {
 public:
  // Definers; a later definition of the same name or letter replaces the
  // earlier one.
  void Bool(std::string_view name, std::string_view alias = {}) { add(name, alias, valueKind::Bool); }
  void String(std::string_view name, std::string_view alias = {}) { add(name, alias, valueKind::String); }
  void Int(std::string_view name, std::string_view alias = {}) { add(name, alias, valueKind::Int); }
  void Size(std::string_view name, std::string_view alias = {}) { add(name, alias, valueKind::Size); }
  void OptString(std::string_view name, std::string_view alias = {}) { add(name, alias, valueKind::OptString); }
  void Repeatable(std::string_view name) { repeatable_.insert(std::string(name)); }

  // Stops at the first failing argument; what came before stays parsed.
  Error Parse(const std::vector<std::string>& args);

  std::string Str(std::string_view name) const;
  std::vector<std::string> Strs(std::string_view name) const;
  bool Truthy(std::string_view name) const;
  bool Seen(std::string_view name) const;
  // The value as a decimal integer, or def when absent or unreadable. Values
  // beyond the range of int64 saturate.
  int64_t Num(std::string_view name, int64_t def) const;
  int64_t Bytes(std::string_view name, int64_t def) const;
  const std::vector<std::string>& Pos() const { return pos_; }
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  void add(std::string_view name, std::string_view alias, valueKind kind);
  void setValue(const std::string& name, std::string value);
  Error takeValue(const flagDef& def, std::string value);

  std::map<std::string, flagDef, std::less<>> defs_;
  std::map<std::string, flagDef, std::less<>> short_;
  std::map<std::string, std::string, std::less<>> vals_;
  std::map<std::string, std::vector<std::string>, std::less<>> multi_;
  std::set<std::string, std::less<>> seen_;
  std::set<std::string, std::less<>> repeatable_;
  std::vector<std::string> pos_;
  std::vector<std::string> rest_;
};

// A size such as "64", "64k", "1.5GB", " 2k " (units k, m, g, t by 1024,
// an optional trailing "b", any letter case). Negative numbers, other texts
// and values beyond the range of int64 are refused.
Result<int64_t> parseSize(std::string_view text);

// True when s is a decimal integer with an optional sign and nothing else.
bool isDecimalInteger(std::string_view s);

}  // namespace qv::qvl
