// A small JSON writer for the records the programs write (the console
// program's JSON Lines, the window program's handoff requests): one object
// per line, keys in the order they are added, strings escaped the way Go's
// encoding/json escapes them with HTML escaping on ("<", ">", "&" as \u003c,
// \u003e, \u0026; U+2028 and U+2029 escaped; each invalid UTF-8 byte as
// \ufffd), numbers in plain decimal and floats in the shortest form that
// reads back to the same value (1024.0 is 1024).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Appends s as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s);

// Appends a finite double in Go's form; false (nothing appended) for NaN and
// infinities, which JSON cannot carry.
bool AppendJSONFloat(std::string& out, double v);

// Builds one object. Omitting empty keys is the caller's choice (the *IfSet
// forms), so every record states its own rule.
class JSONObject {
 public:
  JSONObject& Str(std::string_view key, std::string_view value);
  JSONObject& StrIfSet(std::string_view key, std::string_view value);
  JSONObject& Int(std::string_view key, int64_t value);
  JSONObject& IntIfSet(std::string_view key, int64_t value);
  JSONObject& Float(std::string_view key, double value);
  JSONObject& Bool(std::string_view key, bool value);
  JSONObject& Null(std::string_view key);
  JSONObject& StrList(std::string_view key, const std::vector<std::string>& values);

  // False when a value could not be encoded; such a record is not written.
  bool ok() const { return ok_; }
  // "{...}" alone, and followed by a line feed.
  std::string Text() const;
  std::string Line() const;

 private:
  void Key(std::string_view key);

  std::string body_;
  bool ok_ = true;
};

}  // namespace qv
