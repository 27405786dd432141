// The numeric and text fields of a 512-byte tar block: octal and base-256
// numbers, the header checksum, zero-terminated names. Pure functions, safe
// from any thread. Internal to the tar module (its tests use them too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::archive::tar {

inline constexpr int64_t kBlockSize = 512;

// Header field offsets and widths shared by the reader and the writer.
namespace field {
inline constexpr size_t kName = 0, kNameLen = 100;
inline constexpr size_t kMode = 100, kModeLen = 8;
inline constexpr size_t kUid = 108, kGid = 116, kIdLen = 8;
inline constexpr size_t kSize = 124, kSizeLen = 12;
inline constexpr size_t kMtime = 136, kMtimeLen = 12;
inline constexpr size_t kChksum = 148, kChksumLen = 8;
inline constexpr size_t kType = 156;
inline constexpr size_t kLink = 157, kLinkLen = 100;
inline constexpr size_t kMagic = 257;  // "ustar\0" + "00", or the older "ustar " + " \0"
inline constexpr size_t kVersion = 263;
inline constexpr size_t kUname = 265, kGname = 297, kOwnerNameLen = 32;
inline constexpr size_t kDevMajor = 329, kDevMinor = 337, kDevLen = 8;
inline constexpr size_t kPrefix = 345, kPrefixLen = 155;
// The older GNU layout of the area after the device numbers.
inline constexpr size_t kGnuAtime = 345, kGnuTimeLen = 12;
inline constexpr size_t kGnuOffset = 369;  // a continuation's place in its file, kSizeLen wide
inline constexpr size_t kGnuSparse = 386;  // 4 entries of offset and length, 12 bytes each
inline constexpr size_t kGnuIsExtended = 482;
inline constexpr size_t kGnuRealSize = 483;
inline constexpr size_t kSparseFieldLen = 12;
}  // namespace field

// The checksum rule's number field: leading spaces and zero bytes skipped,
// trailing ones dropped, then octal digits only. nullopt for an empty or
// malformed field or a value beyond int64.
std::optional<int64_t> parseOctal(std::string_view f);

// A pax record's number: decimal digits only, no sign; nullopt for anything
// else or a value beyond int64.
std::optional<int64_t> decimal(std::string_view s);

// A numeric header field: base-256 when its first byte has the top bit set
// (0xFF starts a negative number), else octal; an empty field is 0. nullopt
// for anything malformed or out of range.
std::optional<int64_t> parseNumber(std::string_view f);

// True when the block's stored checksum equals the sum of its bytes (the
// checksum field counted as spaces), taken as unsigned or as signed bytes.
bool validChecksum(std::string_view block);

// The block's unsigned sum with the checksum field counted as spaces.
int64_t unsignedSum(std::string_view block);

// Whether a block (or any bytes) holds only zeros.
bool allZero(std::string_view b);

// The bytes of a field up to its first zero byte.
std::string_view cString(std::string_view f);

}  // namespace qv::archive::tar
