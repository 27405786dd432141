// A test-only writer of ISO 9660 images, low-level on purpose: the tests
// place every record, system use entry and descriptor themselves, so they
// can make images no mastering tool would (a folder listing itself, a
// continuation area pointing at itself, a 4 GiB directory).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::archive::iso::testing {

// Where a directory or a file's data lies.
struct Loc {
  uint32_t block = 0;
  uint32_t length = 0;
};

// One directory record.
struct Rec {
  std::string name;  // the identifier bytes as stored
  Loc loc;
  uint8_t flags = 0;
  std::string sysUse;
  // Years since 1900, month, day, hour, minute, second, offset (15 minutes).
  std::array<uint8_t, 7> time{120, 1, 2, 3, 4, 5, 0};
  uint8_t extAttrs = 0;
};

Rec FileRec(std::string name, Loc data, std::string sysUse = "");
Rec DirRec(std::string name, Loc dir, std::string sysUse = "");
// The record bytes (length byte first, pad byte where the name is even).
std::string RecordBytes(const Rec& r);

// System use entries: the signature, the length, version 1, the payload.
std::string Susp(std::string_view sig, std::string_view payload);
std::string SP(uint8_t skip = 0, uint8_t check0 = 0xBE, uint8_t check1 = 0xEF);
std::string NM(std::string_view name, uint8_t flags = 0);
std::string PX(uint32_t mode);
std::string CE(uint32_t block, uint32_t offset, uint32_t length);
std::string CL(uint32_t block);
std::string RE();
std::string ZF(uint32_t realSize);
// TF with a modification stamp of 7 bytes (or 17 with `longForm`), after a
// creation stamp when `withCreation`.
std::string TF(std::string_view modStamp, bool withCreation = false, bool longForm = false);
// One SL component: flags and text.
struct SLPart {
  uint8_t flags = 0;
  std::string text;
};
std::string SL(const std::vector<SLPart>& parts);
// Both-byte-order 32-bit field.
std::string Both32(uint32_t v);
// Big-endian UCS-2 of UTF-8 text, as Joliet stores names.
std::string Ucs2(std::string_view utf8);

class IsoWriter {
 public:
  explicit IsoWriter(int blockSize = 2048);

  int blockSize() const { return blockSize_; }
  // Room for `bytes` (at least one block) at the end of the image.
  uint32_t Reserve(uint64_t bytes);
  // Writes bytes at an absolute offset, growing the image when needed.
  void Put(uint64_t offset, std::string_view bytes);
  Loc AddFile(std::string_view data);
  // A directory: "." (with selfSysUse) and ".." first, then recs; records
  // never cross a block boundary. `dotdot` defaults to the directory itself.
  Loc AddDir(const std::vector<Rec>& recs, std::string selfSysUse = "", std::optional<Loc> dotdot = std::nullopt);
  // Rewrites a directory made by AddDir in place (same size or smaller), for
  // loops that need the directory's own block in its records.
  void RewriteDir(Loc at, const std::vector<Rec>& recs, std::string selfSysUse = "");

  // Volume descriptors, in sectors 16, 17, ... in the order added; Image()
  // appends the terminator.
  void AddPrimary(Loc root, std::string_view volumeId = "TESTVOL", int blockSizeField = 0);
  void AddSupplementary(Loc root, std::string_view escape, std::string_view volumeIdUtf8 = "JOLIET");
  void AddBootRecord(uint32_t catalogBlock);
  void AddRawDescriptor(std::string sector);
  // A 2048-byte descriptor sector with type, "CD001" and version 1.
  static std::string DescriptorSector(uint8_t type);

  // The image; `minSize` pads with zeros.
  std::string Image(uint64_t minSize = 0) const;

 private:
  std::string dirBytes(Loc self, const std::vector<Rec>& recs, const std::string& selfSysUse,
                       std::optional<Loc> dotdot) const;

  int blockSize_;
  std::string data_;
  std::vector<std::string> descriptors_;
};

// A plain image of levels + 1 folders, one a level from the root down: each
// holds a file "F" of the text "level N" and, above the last, `ways` records
// S0, S1, ... of the next level's folder, so that folder is reached from
// `ways` parents and every folder below the root ways^level times.
std::string SharedFoldersImage(int ways, int levels);

// One boot catalogue entry.
struct BootEntry {
  uint8_t indicator = 0x88;
  uint8_t media = 0;
  uint16_t sectors = 4;
  uint32_t loadBlock = 0;
};
// A catalogue: the validation entry (key bytes as given), then the entries.
std::string BootCatalog(const std::vector<BootEntry>& entries, uint8_t key0 = 0x55, uint8_t key1 = 0xAA);

}  // namespace qv::archive::iso::testing
