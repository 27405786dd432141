// Hand-made ZIP archives for the reader's tests: every field the reader
// looks at can be set or broken on purpose. Independent of the reader's own
// code (only the shared little-endian helpers are not duplicated).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/input.h"
#include "base/secret.h"

namespace qv::archive::zip::testing {

uint32_t Crc(std::string_view data);

// Little-endian writers.
std::string U16(uint16_t v);
std::string U32(uint32_t v);
std::string U64(uint64_t v);

// One extra field: id, size, data.
std::string Extra(uint16_t id, std::string_view data);
// ZIP64 extra with the values given, in the fixed order.
std::string Zip64Extra(std::optional<uint64_t> size, std::optional<uint64_t> comp, std::optional<uint64_t> offset,
                       std::optional<uint32_t> disk);
std::string NtfsExtra(uint64_t mod, uint64_t access, uint64_t create);
std::string TimestampExtra(uint8_t flags, const std::vector<uint32_t>& times);
std::string UnicodePathExtra(uint32_t crc, std::string_view utf8);
std::string AesExtra(uint16_t vendor, uint8_t strength, uint16_t method);

struct Member {
  std::string name;  // raw bytes as stored
  std::string data;  // the stored bytes (compressed and encrypted already)
  uint16_t method = 0;
  uint16_t flags = 0;
  std::optional<uint32_t> crc;       // default: CRC of `plain`, else of data
  std::optional<std::string> plain;  // the uncompressed content, when it differs from data
  std::optional<int64_t> size;       // default: plain's (or data's) size
  std::optional<int64_t> compSize;   // default: data's size
  uint16_t dosTime = 0x6000;         // 12:00:00
  uint16_t dosDate = 0x5A21;         // 2025-01-01
  uint16_t versionMadeBy = 20;       // MS-DOS host
  uint32_t externalAttrs = 0;
  std::string centralExtra;
  std::string localExtra;
  std::string comment;
  std::optional<std::string> localName;  // default: name
  // The local header's copies of the fields, where they differ from the
  // directory record's (default: the same).
  std::optional<uint16_t> localMethod, localFlags;
  std::optional<uint32_t> localCrc;
  std::optional<int64_t> localSize, localCompSize;
  uint16_t diskStart = 0;
  // Write the 32-bit sizes and offset as all-ones with a ZIP64 extra field.
  bool zip64 = false;
  bool noLocalHeader = false;  // leave the local header out (a hole of zero bytes)
};

enum class Zip64Mode { kNone, kNeeded, kSpeculative };

struct Archive {
  std::string prefix;  // bytes before the archive (an SFX stub)
  std::vector<Member> members;
  std::string comment;
  Zip64Mode zip64 = Zip64Mode::kNone;
  std::optional<uint64_t> declaredEntries;  // default: the number of members
  std::optional<uint16_t> eocdDisk;         // "number of this disk" in the EOCD
  std::string trailing;                     // bytes after the end record
  // Offsets relative to the archive start (false: the archive's own view,
  // as if the prefix were not there; true: absolute as `zip -A` makes them).
  bool absoluteOffsets = false;
  bool noZip64Record = false;  // the locator points at nothing
  bool noLocator = false;      // needed ZIP64 without a locator
};

std::string Build(const Archive& a);

// The records of one member, for layouts Build does not make.
std::string LocalRecord(const Member& m);
std::string CentralRecord(const Member& m, int64_t headerOffset);
// A one-member archive laid out directory first, with the member's local
// header and the first `keep` stored bytes last (as the end record's
// comment), so that its data is cut by the end of the input.
std::string CutAtEnd(const Member& m, size_t keep);
// An end record for one disk.
std::string EndRecord(uint16_t entries, uint32_t cdSize, uint32_t cdOffset, std::string_view comment = {});

// The pieces of a split set: each member goes into the piece its diskStart
// names, the directory and end record into the last piece.
std::vector<std::string> BuildSplit(const std::vector<Member>& members, int pieces);

// A whole archive of the given members, nothing else special.
std::string Simple(std::vector<Member> members);

// Encrypts content the way APPNOTE 6.1 describes, with the 12-byte header
// whose last byte is `check`.
std::string ZipCryptoEncrypt(std::string_view password, std::string_view plain, uint8_t check);

// A WinZip AES member body: salt, verifier, encrypted data, 10-byte code.
std::string AesEncrypt(std::string_view password, int strength, std::string_view data, std::string_view salt);

// Raw DEFLATE of data.
std::string Deflate(std::string_view data);

// A seekable in-memory source.
std::shared_ptr<SeekableInput> MemSource(std::string data, std::string name = "mem.zip");

// A source over the pieces of a split set, joined; answers VolumeIndex.
std::shared_ptr<SeekableInput> SplitSource(const std::vector<std::string>& pieces, std::string name = "split.zip");

}  // namespace qv::archive::zip::testing
