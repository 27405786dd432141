// System use areas (SUSP) and the Rock Ridge entries the reader needs: the
// alternate name, POSIX mode, modification time, symbolic-link text, the
// relocation links of deep folders, and the zisofs marker. Every bound here is
// silent: a damaged or hostile area makes facts disappear, never fails the
// open. Internal to the iso module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/format/iso/descriptors.h"
#include "base/io.h"

namespace qv::archive::iso::detail {

// The Rock Ridge facts of one directory record; each empty, 0 or unset when
// absent.
struct RREntry {
  std::string name;
  std::string linkTarget;
  uint32_t mode = 0;
  std::optional<int64_t> modTime;  // 0 is the epoch, a time like any
  // A folder moved away for depth: the record stands for the directory that
  // starts at this block (CL).
  std::optional<uint32_t> childLink;
  // This directory is the moved folder itself (RE): it belongs where its CL
  // record is, not here.
  bool relocated = false;
  // The data is zisofs-compressed (ZF); the real size of the file.
  std::optional<uint64_t> zisofsSize;
};

// Reads continuation areas for one tree walk, under one byte budget shared by
// every record.
class SuspWalker {
 public:
  SuspWalker(io::ReaderAt& ra, int64_t size, int block_size);

  template <class Handler>
  void Walk(std::string_view area, int depth, Handler& handle);

 private:
  // The continuation area a CE payload points at, when every bound allows it.
  std::optional<std::string> readCE(std::string_view payload);

  io::ReaderAt& ra_;
  int64_t size_;
  int blockSize_;
  int64_t budget_;
};

// Whether the tree under the descriptor is a Rock Ridge tree; the skip count
// of every record's area when it is.
std::optional<int> detectRockRidge(io::ReaderAt& ra, int64_t size, const VolumeDescriptor& d);

// The facts of one record's system use area.
RREntry parseRockRidge(std::string_view area, int skip, SuspWalker& cont);

// Times in the 17-byte form: digits and an offset in 15-minute units; none
// when a field is out of range (an unset stamp is all zero digits).
std::optional<int64_t> parseLongTime(std::string_view p);

}  // namespace qv::archive::iso::detail
