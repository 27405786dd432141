// A folder of a cabinet set as its uncompressed byte stream: data blocks
// read in order across the set's cabinets, split blocks joined, checksums
// tested, stored and MSZIP blocks decoded (LZX through its own decoder).
//
// A stream moves forward only and is used by one thread; it holds nothing
// that needs closing. Its first error (the end of data and a cancellation
// included) is returned by every later read.
//
// Only this folder includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/cab/block_walk.h"
#include "archive/format/cab/lzx/lzx.h"
#include "archive/format/cab/part.h"
#include "base/context.h"
#include "base/io.h"

namespace qv::archive::codec {
class Inflate;
}

namespace qv::archive::cab {

// The largest output of one data block, and the largest compressed size of
// one block joined from pieces in consecutive cabinets.
inline constexpr int kMaxBlockOutput = 32768;
inline constexpr int kMaxJoinedInput = 69632;
inline constexpr int kMaxBlockPieces = 64;
inline constexpr size_t kMSZIPHistory = 32768;

// The checksum of the cabinet format over `b`, continuing from seed.
uint32_t checksum(std::string_view b, uint32_t seed);
// A data block's checksum: its data, then its two size fields.
uint32_t blockChecksum(std::string_view data, std::string_view size_fields);

class folderStream final : public io::Reader {
 public:
  // budget, when given, is shared by every stream of one Stream pass and
  // bounds the output of streams opened again to go back in a folder.
  folderStream(const Context& ctx, const folder& f, int64_t* budget);
  ~folderStream() override;
  folderStream(const folderStream&) = delete;
  folderStream& operator=(const folderStream&) = delete;

  // At most the rest of the current block per call; the folder's end is
  // io::ErrEOF.
  io::IoResult Read(std::span<std::byte> p) override;
  // Moves forward to offset `off` of the uncompressed stream.
  Error skipTo(int64_t off);
  // Uncompressed bytes delivered so far.
  int64_t pos() const { return pos_; }
  const folder& info() const { return f_; }

 private:
  // A block's bytes, in and out: room for the largest joined block, taken
  // once per stream and never cleared, since every byte is written before
  // it is read.
  struct blockBytes {
    std::unique_ptr<std::byte[]> room;
    size_t size = 0;
    // Sets the size, taking the room on first use; n <= kMaxJoinedInput.
    std::span<std::byte> resize(size_t n);
    std::span<std::byte> span() const { return {room.get(), size}; }
  };

  Error readFrames(blockBytes& data, int& out_len);
  Error missingBlock(const part& p) const;
  Error readBlock();
  Error inflate(std::span<const std::byte> data, int out_len);
  Error decodeLZX(std::span<const std::byte> data, int out_len);
  Error fillOut();

  Context ctx_;
  const folder& f_;
  int64_t* budget_ = nullptr;
  blockWalk walk_;
  int64_t blk_ = 0;
  int64_t pos_ = 0;
  blockBytes in_;  // the current block's data
  blockBytes out_;
  size_t outAt_ = 0;
  std::vector<std::byte> hist_;
  std::unique_ptr<codec::Inflate> fr_;
  std::unique_ptr<lzxDecoder> lzx_;
  lzxBits bits_;
  Error err_;
};

}  // namespace qv::archive::cab
