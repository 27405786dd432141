/*
 * Converts between UTF-8 strings and the registry's raw bytes: UTF-16 code units, low byte first,
 * with NUL terminators. AppendUnits and UnitsOf handle the byte order. The four public functions
 * add the terminators or strip them.
 */
#include "shellreg/registry.h"

#include "base/utf.h"

namespace qv::shellreg {

namespace {

void AppendUnits(std::string& out, std::u16string_view units) {
  for (char16_t u : units) {
    // Low byte first: u'A' (0x0041) becomes the bytes 0x41, 0x00.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

std::u16string UnitsOf(std::string_view data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  // The i + 1 bound drops an odd trailing byte instead of reading past the data.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                          (static_cast<unsigned char>(data[i + 1]) << 8)));
  }
  return units;
}

}  // namespace

std::string EncodeString(const std::string& value) {
  std::string out;
  AppendUnits(out, utf::ToUtf16(value));
  AppendUnits(out, std::u16string(1, u'\0'));
  return out;
}

std::string DecodeString(std::string_view data) {
  std::u16string units = UnitsOf(data);
  // Everything from the first NUL on is cut; data with no NUL is decoded whole.
  if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  return utf::FromUtf16(units);
}

std::string EncodeMultiString(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    AppendUnits(out, utf::ToUtf16(v));
    AppendUnits(out, std::u16string(1, u'\0'));
  }
  // The list's final NUL; an empty list encodes to this single NUL unit, two zero bytes.
  AppendUnits(out, std::u16string(1, u'\0'));
  return out;
}

std::vector<std::string> DecodeMultiString(std::string_view data) {
  const std::u16string units = UnitsOf(data);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    // Stopping at the first empty element also means any text after it is not read.
    if (end == start) break;  // the empty string that ends the list
    out.push_back(utf::FromUtf16(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace qv::shellreg
