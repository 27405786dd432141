// El Torito boot images: the boot record that points at the catalogue, and
// the catalogue's bootable entries as byte ranges of the image. Nothing here
// fails the open: a catalogue that cannot be read or an entry whose image
// lies outside the image yields no image, and is told as damage. Internal
// to the iso module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace qv::archive::iso::detail {

struct BootImage {
  std::string name;  // the entry path, in "[BOOT]"
  int64_t off = 0;
  int64_t size = 0;
  uint8_t media = 0;
};

// The catalogue block of an El Torito boot record descriptor.
std::optional<uint32_t> bootCatalogLBA(std::string_view descriptor);

// "NoEmul", "1.2M", ..., or "Media%d" for any other byte.
std::string mediaName(uint8_t media);

struct BootCatalog {
  std::vector<BootImage> images;  // in catalogue order
  // What of the catalogue could not be used: the catalogue itself, or each
  // entry whose image lies outside the image.
  std::vector<std::string> damage;
};

// The bootable entries of the first 2048 catalogue bytes.
BootCatalog readBootImages(io::ReaderAt& ra, int64_t size, uint32_t catalog_block, int block_size);

}  // namespace qv::archive::iso::detail
