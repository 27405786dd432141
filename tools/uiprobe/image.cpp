/*
 * Encodes an Image (RGB bytes, top row first) as PNG or 24-bit BMP bytes, and decodes an
 * uncompressed 24-bit BMP back into one. For PNG, each row gets a leading filter byte of 0, the
 * whole buffer is deflated with zlib, and the result is wrapped in IHDR, IDAT and IEND chunks,
 * each with a big-endian length and a CRC-32. A BMP stores rows bottom first, each padded to a
 * multiple of four bytes, with the bytes in blue, green, red order. The decoder accepts either row
 * order and swaps the bytes back to RGB.
 */
#include "image.h"

#include <zlib.h>

#include <cstring>

namespace uiprobe {

namespace {

// Most significant byte first, as PNG lengths, sizes and CRCs require.
void put32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put16le(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32le(std::string& out, uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}

// The caller must ensure at + 4 <= s.size(); bytes 01 00 00 00 give 1.
uint32_t get32le(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The CRC covers the four type bytes and the data but not the length, so start marks the position
// just after the length.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32be(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  put32be(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string EncodePNG(const Image& image) {
  std::string raw;
  // Width 10 gives row = 30, so each raw row is 31 bytes once the filter byte is added.
  const size_t row = static_cast<size_t>(image.width) * 3;
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(&image.rgb[y * row]), row);
  }
  // compressBound is the worst case; compress2 replaces packed_size with the real length, which
  // the resize below trims to; any zlib failure yields an empty string.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  // IHDR data is 13 bytes: width, height, then five one-byte fields.
  put32be(header, static_cast<uint32_t>(image.width));
  put32be(header, static_cast<uint32_t>(image.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::string EncodeBMP(const Image& image) {
  // Rows are padded to a multiple of four bytes: width 10 gives 30, which rounds up to 32.
  const uint32_t stride = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
  const uint32_t data_size = stride * static_cast<uint32_t>(image.height);
  std::string out;
  out += "BM";
  // 54 is the 14-byte file header plus the 40-byte info header; the fields are file size,
  // reserved, pixel data offset, then the info header size.
  put32le(out, 54 + data_size);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, static_cast<uint32_t>(image.width));
  put32le(out, static_cast<uint32_t>(image.height));  // positive: bottom row first
  put16le(out, 1);
  put16le(out, 24);
  // Compression 0 (none), data size, the two resolution fields, then zero palette counts.
  put32le(out, 0);
  put32le(out, data_size);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  // Writes the image's bottom row first; padding bytes stay zero from the line's initialisation,
  // and each pixel is reversed to BGR.
  for (int y = image.height - 1; y >= 0; --y) {
    std::string line(stride, '\0');
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      line[x * 3] = static_cast<char>(p[2]);
      line[x * 3 + 1] = static_cast<char>(p[1]);
      line[x * 3 + 2] = static_cast<char>(p[0]);
    }
    out += line;
  }
  return out;
}

bool DecodeBMP(const std::string& bytes, Image* out) {
  // 54 is the size of the headers EncodeBMP writes; offsets 10, 18, 22, 26 and 30 hold the pixel
  // offset, width, height, planes/bit count and compression.
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return false;
  const uint32_t offset = get32le(bytes, 10);
  const auto width = static_cast<int32_t>(get32le(bytes, 18));
  const auto height = static_cast<int32_t>(get32le(bytes, 22));
  const uint32_t planes_bits = get32le(bytes, 26);
  // Planes (low 16 bits) and bit count (high 16 bits) are read as one value: it must be 1 plane
  // and 24 bits, with compression 0.
  if (planes_bits != (1u | (24u << 16)) || get32le(bytes, 30) != 0) return false;
  if (width <= 0 || height == 0 || width > 16384 || height > 16384 || height < -16384) return false;
  const bool bottom_up = height > 0;
  const int rows = bottom_up ? height : -height;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // Divides rather than multiplying stride by rows so the check cannot overflow; width 10 and 5
  // rows need 160 bytes after offset.
  if (offset > bytes.size() || (bytes.size() - offset) / stride < static_cast<size_t>(rows)) return false;
  out->width = width;
  out->height = rows;
  out->rgb.assign(static_cast<size_t>(width) * rows * 3, 0);
  for (int y = 0; y < rows; ++y) {
    // For bottom-up data, output row y comes from stored row rows - 1 - y.
    const size_t src_row = offset + stride * static_cast<size_t>(bottom_up ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &out->rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(bytes[src_row + x * 3 + 2]);
      p[1] = static_cast<uint8_t>(bytes[src_row + x * 3 + 1]);
      p[2] = static_cast<uint8_t>(bytes[src_row + x * 3]);
    }
  }
  return true;
}

}  // namespace uiprobe
