// The data descriptor: where a local header's flag defers a member's CRC-32
// and sizes to the bytes after its data, what the header holds in those
// fields is not the member's word, and the descriptor is. One rule for every
// reader of local headers: the judge of a member's two copies and the walk
// of an archive without its directory. Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/format/zip/records.h"

namespace qv::archive::zip {

// An optional signature, the CRC-32, then the two sizes in 4 bytes each or
// (ZIP64) 8.
inline constexpr int64_t kMinDescriptor = 12;
inline constexpr int64_t kMaxDescriptor = 24;

// Whether a local header of these flags leaves its CRC-32 and sizes to a
// descriptor. Its own fields then hold whatever its writer put there: zeros
// from a stream, sizes it happened to know, or (Info-ZIP, for an encrypted
// member) the DOS time in the CRC-32 field, which its password check uses.
inline bool defersToDescriptor(uint16_t local_flags) { return (local_flags & kFlagDescriptor) != 0; }

// What a descriptor must record; a value not given takes any.
struct DescriptorWant {
  std::optional<uint32_t> crc;
  std::optional<uint64_t> comp;
  std::optional<uint64_t> size;
};

// One way of reading the bytes of a descriptor, and the values it gives.
struct DescriptorForm {
  int64_t length = 0;
  bool signature = false;
  uint32_t crc = 0;
  uint64_t comp = 0, size = 0;
};

// The forms of a descriptor at the start of b that record `want`, signed
// ones first, wide ones before narrow. An empty member's ZIP64 descriptor
// also reads as a 32-bit one; what follows each tells them apart.
// `signed_only` leaves out the forms without the signature.
std::vector<DescriptorForm> descriptorForms(std::string_view b, const DescriptorWant& want, bool signed_only = false);

// Whether a descriptor stands at the start of b, the bytes right after a
// member's data: not where b is too short for one, or where the next record
// (a local header, the directory, the end records) starts at once. Writers
// that set the flag and then write no descriptor leave nothing to compare.
bool descriptorStands(std::string_view b);

// The form of a descriptor that stands in b, read as its writer most likely
// wrote it when it records none of the values expected: with its signature
// when it has one, 64-bit sizes when `wide`.
DescriptorForm likelyDescriptor(std::string_view b, bool wide);

}  // namespace qv::archive::zip
