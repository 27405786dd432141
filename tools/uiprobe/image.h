// Screen images as uiprobe writes them: 8-bit RGB rows, top row first,
// saved as PNG (for people and CI artefacts) or 24-bit BMP (for tests that
// read pixels back without a PNG decoder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uiprobe {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, top row first

  uint32_t At(int x, int y) const {  // 0x00RRGGBB
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

std::string EncodePNG(const Image& image);
std::string EncodeBMP(const Image& image);
// Reads a 24-bit uncompressed BMP (either row order); false when the bytes
// are not one.
bool DecodeBMP(const std::string& bytes, Image* out);

}  // namespace uiprobe
