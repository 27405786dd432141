/*
 * Serialises records as JSON text piece by piece. AppendJSONString and AppendJSONFloat write
 * escaped strings and numbers into a caller's buffer. JSONObject chains typed setters: each writes
 * a separator and a quoted key through Key, then its value, into one growing body. The body stays
 * open and Text closes a copy on demand, so fields can still be added after reading it. A float
 * that cannot be encoded leaves its key in the body and clears the ok flag, so callers check ok
 * before writing the record.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf.h"

namespace qv {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    // Bytes below 0x80 are one-byte runes handled here without decoding; only the rest go through
    // DecodeRune.
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    const utf::Decoded d = utf::DecodeRune(s);
    // A U+FFFD rune of size 1 marks an undecodable byte, which is replaced; a correctly encoded
    // U+FFFD has size 3 and is copied as it stands.
    if (d.rune == utf::kReplacement && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
}

bool AppendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double magnitude = std::fabs(v);
  // Zero is written in fixed form; other values switch to scientific outside [1e-6, 1e21), so 5e-7
  // becomes "5e-7" and 1e21 becomes "1e+21", while 123.5 stays fixed.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  // With no precision argument, to_chars gives the shortest digits that read back to v.
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  std::string text(buf, r.ptr);
  if (exponent) {
    // Go writes one exponent digit where two are not needed: 1e-07 is 1e-7.
    const size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
  return true;
}

void JSONObject::Key(std::string_view key) {
  // The first key opens the object and each later key is preceded by a comma, so body_ never ends
  // in a separator.
  body_.push_back(body_.empty() ? '{' : ',');
  AppendJSONString(body_, key);
  body_.push_back(':');
}

JSONObject& JSONObject::Str(std::string_view key, std::string_view value) {
  Key(key);
  AppendJSONString(body_, value);
  return *this;
}

JSONObject& JSONObject::StrIfSet(std::string_view key, std::string_view value) {
  return value.empty() ? *this : Str(key, value);
}

JSONObject& JSONObject::Int(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JSONObject& JSONObject::IntIfSet(std::string_view key, int64_t value) {
  return value == 0 ? *this : Int(key, value);
}

JSONObject& JSONObject::Float(std::string_view key, double value) {
  Key(key);
  if (!AppendJSONFloat(body_, value)) ok_ = false;
  return *this;
}

JSONObject& JSONObject::Bool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JSONObject& JSONObject::Null(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

JSONObject& JSONObject::StrList(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  body_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) body_.push_back(',');
    AppendJSONString(body_, values[i]);
  }
  body_.push_back(']');
  return *this;
}

std::string JSONObject::Text() const {
  // An object with no keys has an empty body and reads as "{}".
  std::string text = body_.empty() ? std::string("{") : body_;
  text += '}';
  return text;
}

std::string JSONObject::Line() const { return Text() + "\n"; }

}  // namespace qv
