// The volume descriptors of an image (sectors 16 to 79): which trees it
// holds, their block size and root, and where an El Torito catalogue lies.
// Internal to the iso module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::iso::detail {

inline constexpr int64_t kSectorSize = 2048;
inline constexpr int64_t kFirstDescriptor = 16;
inline constexpr int64_t kDescriptorSectors = 64;

enum class DescriptorKind : uint8_t { kBoot = 0, kPrimary = 1, kSupplementary = 2 };

struct VolumeDescriptor {
  DescriptorKind kind = DescriptorKind::kPrimary;
  std::string volumeID;
  int blockSize = 0;
  int64_t volumeBlocks = 0;  // the volume's length in blocks of blockSize
  std::string escape;      // supplementary descriptors only
  std::string rootRecord;  // 34 bytes
  uint32_t bootCatalog = 0;
  // Why the descriptor's own fields cannot be trusted (its two copies of
  // the block size disagree, or its root record is damaged); empty when
  // sound.
  std::string damaged;
};

// The descriptor area as read: the useful descriptors in sector order.
// Reading stops at the terminator, a sector without "CD001", a read failure
// or the end of the area or the image.
struct DescriptorSet {
  std::vector<VolumeDescriptor> list;
  // Why the set cannot be trusted whole (it stops before its terminator, so
  // its last sectors were damaged or shifted, or a descriptor has a type no
  // writer writes); empty when sound.
  std::string damaged;
};
DescriptorSet readDescriptors(io::ReaderAt& ra, int64_t size);

// Whether the descriptor area announces a UDF file system.
bool isUDF(io::ReaderAt& ra, int64_t size);

// The error for an image without ISO 9660 descriptors.
Error notISO9660(io::ReaderAt& ra, int64_t size);

// Whether escape sequences name Joliet's UCS-2 (levels 1 to 3).
bool isJolietEscape(const std::string& escape);

}  // namespace qv::archive::iso::detail
