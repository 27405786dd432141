// A test-only cabinet writer: single cabinets with any field set by hand
// (reserves, previous/next names, block checksums, split blocks) and whole
// sets whose one folder runs across several cabinets, so the reader's set
// handling can be checked against cases no tool makes on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::archive::cab::testing {

struct BlockPlan {
  std::string data;       // the bytes stored after the block header
  uint16_t ucount = 0;    // 0: the block continues in the next cabinet
  bool checksum = true;   // false writes 0 (no checksum)
  std::optional<uint32_t> forceSum;  // written instead of the real checksum
};

struct FolderPlan {
  uint16_t type = 0;  // 0 stored, 1 MSZIP, 0x1503 LZX 21, ...
  std::vector<BlockPlan> blocks;
};

struct FilePlan {
  std::string name;
  uint32_t size = 0;
  uint32_t uoff = 0;
  uint16_t folder = 0;  // index or 0xFFFD/0xFFFE/0xFFFF
  uint16_t date = 0x5A8C;  // 2025-04-12
  uint16_t time = 0x6000;  // 12:00:00
  uint16_t attrs = 0x20;
};

struct CabPlan {
  uint16_t setID = 0x1234;
  uint16_t iCabinet = 0;
  std::optional<std::string> prev;  // previous cabinet's name (flag bit 0)
  std::optional<std::string> next;  // next cabinet's name (flag bit 1)
  bool reserve = false;
  uint16_t headerReserve = 0;
  uint8_t folderReserve = 0;
  uint8_t dataReserve = 0;
  std::vector<FolderPlan> folders;
  std::vector<FilePlan> files;

  std::string Build() const;
};

// data cut into stored blocks of at most blockSize bytes.
std::vector<BlockPlan> StoredBlocks(const std::string& data, size_t blockSize = 32768);
// data as MSZIP blocks of at most 32768 bytes, each a DEFLATE stream with
// the previous 32 KiB as its dictionary.
std::vector<BlockPlan> MszipBlocks(const std::string& data);

// A one-folder cabinet of stored blocks holding these files one after
// another.
std::string SimpleCab(const std::vector<std::pair<std::string, std::string>>& files, uint16_t type = 0);

// A set of cabinets named names[i] whose single stored folder holds files one
// after another, blocksPerCab[i] blocks of blockSize bytes in cabinet i. With
// splitAtEnd[i] the last block of cabinet i is split, its second half
// starting cabinet i+1. Every file is listed by each cabinet its bytes touch,
// marked as continued as the format asks.
struct SetPlan {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<int> blocksPerCab;
  std::vector<bool> splitAtEnd;  // may be shorter than names
  size_t blockSize = 1000;
  uint16_t setID = 0x4321;
};
std::vector<CabPlan> BuildSet(const SetPlan& s);

}  // namespace qv::archive::cab::testing
