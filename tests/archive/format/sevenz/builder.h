// Hand-made 7z archives for the header's limits and faults: the numbers and
// records of the format written byte by byte, with the start header's and
// the header's CRC-32 computed.
#pragma once

// GCC 12 at -O3 (the Windows build) reports a false overlap inside
// std::string concatenation of the records below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::archive::sevenz::testing {

inline uint32_t Crc(std::string_view b) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

inline std::string Le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

// The format's variable-length number.
inline std::string Num(uint64_t v) {
  for (int extra = 0; extra < 8; ++extra) {
    if (v < (uint64_t{1} << (7 * (extra + 1)))) {
      const uint64_t high = v >> (8 * extra);
      const auto first = static_cast<uint8_t>((0xFF00u >> extra) & 0xFF) | static_cast<uint8_t>(high);
      return std::string(1, static_cast<char>(first)) + Le(v, extra);
    }
  }
  return std::string(1, '\xFF') + Le(v, 8);
}

inline std::string Utf16Name(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

// Signature header, packed data, then the header, CRCs filled in.
inline std::string Assemble(std::string_view packed, std::string_view header) {
  std::string start = Le(packed.size(), 8) + Le(header.size(), 8) + Le(Crc(header), 4);
  std::string out = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc(start), 4) + start;
  return out + std::string(packed) + std::string(header);
}

// The parts of a one-file archive whose data is stored (Copy); each test
// changes one part.
struct OneFile {
  std::string data = "hello";
  std::string pack_info;    // whole kPackInfo record
  std::string unpack_info;  // whole kUnpackInfo record
  std::string substreams;   // whole kSubStreamsInfo record (may be empty)
  std::string files;        // whole kFilesInfo record
  std::string trailer;      // bytes after the header's kEnd

  OneFile() {
    pack_info = "\x06" + Num(0) + Num(1) + "\x09" + Num(data.size()) + std::string(1, '\0');
    unpack_info = std::string("\x07\x0B", 2) + Num(1) + std::string(1, '\0') +  // one folder, not external
                  Num(1) + std::string("\x01\x00", 2) +                          // one coder: Copy
                  "\x0C" + Num(data.size()) + std::string(1, '\0');
    substreams = std::string("\x08\x0A\x01", 3) + Le(Crc(data), 4) + std::string(1, '\0');
    files = "\x05" + Num(1) + "\x11" + Num(1 + 12) + std::string(1, '\0') + Utf16Name("a.txt") + std::string(1, '\0');
  }

  std::string Header() const {
    return "\x01\x04" + pack_info + unpack_info + substreams + std::string(1, '\0') + files + std::string(1, '\0') +
           trailer;
  }
  std::string Bytes() const { return Assemble(data, Header()); }
};

}  // namespace qv::archive::sevenz::testing
