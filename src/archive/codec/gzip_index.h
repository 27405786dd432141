// Decoding one gzip member on several threads. A member is one DEFLATE
// stream, which can only be decoded from its start; but while some decoding
// goes through it anyway (the scan of a tar.gz), it can note access points:
// where a block begins (byte and bit), how many bytes were decoded before it
// and the 32 KiB they end with. A later decoding of the same file splits the
// member at those points and decodes the pieces at once, in the manner of
// zlib's zran example.
//
// Only a stream of exactly one member gets an index: nothing before it,
// nothing but zero padding after it, the member's CRC-32 and size checked. A
// stream too large for the index (kMaxAccessPoints points kAccessSpacing
// apart) or with a piece longer than kMaxPiece gets none, and is decoded on
// one thread as before.
//
// Threads: an IndexRecorder belongs to the reader that feeds it; a published
// AccessIndex is immutable and may be shared by any threads; an
// AccessIndexSlot is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec::gzip {

// Decoded bytes between two points, at the least.
inline constexpr int64_t kAccessSpacing = 4 * 1024 * 1024;
// 32 KiB of history each: at most 32 MiB of index, for 4 GiB decoded.
inline constexpr size_t kMaxAccessPoints = 1024;
// Decoded bytes between two points, at the most: one DEFLATE block can
// produce any amount, and a piece is held whole in memory.
inline constexpr int64_t kMaxPiece = 16 * 1024 * 1024;

struct AccessPoint {
  int64_t In = 0;                 // offset in the file of the first input byte not yet taken
  int Bits = 0;                   // bits of the byte before In that belong to the block (0 to 7)
  int64_t Out = 0;                // decoded bytes before the point
  std::vector<std::byte> Window;  // the last (up to) 32 KiB of them
};

struct AccessIndex {
  std::vector<AccessPoint> Points;  // the first at the start of the DEFLATE data
  int64_t Size = 0;                 // decoded bytes of the whole member
};

// Where a recorder leaves the index it made; empty until then.
class AccessIndexSlot {
 public:
  void Set(std::shared_ptr<const AccessIndex> index);
  std::shared_ptr<const AccessIndex> Get() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const AccessIndex> index_;
};

// What a gzip reader decoding from the start of the file tells about its
// way through, turned into an index for the slot.
class IndexRecorder {
 public:
  explicit IndexRecorder(std::shared_ptr<AccessIndexSlot> slot) : slot_(std::move(slot)) {}

  // The first member's DEFLATE data begins at this file offset.
  void Start(int64_t deflate_start);
  // Whether the decoder should stop at the next block end for a point.
  bool WantsPoint(int64_t decoded) const;
  void AddPoint(int64_t in, int bits, int64_t decoded, Result<std::vector<std::byte>> window);
  // The first member ended with its trailer checked.
  void MemberEnded(int64_t decoded);
  // The file ended right after that member: the index goes to the slot.
  void StreamEnded();
  // Another member, damage or a stream too large: no index.
  void Abandon();

 private:
  std::shared_ptr<AccessIndexSlot> slot_;
  AccessIndex index_;
  bool active_ = false;
  bool member_ended_ = false;
};

// A reader of the member's decoded bytes, in order, decoded from the index's
// points by `workers` threads (no more than there are pieces); the file is
// read with ReadAt. The member's CRC-32 and size are checked at its end, as
// the one-thread reader does. The threads start at the first Read and stop in
// Close or the destructor; at most workers + 1 pieces are held.
Result<io::ReadCloserPtr> NewIndexedReader(io::ReaderAt& file, int64_t file_size,
                                           std::shared_ptr<const AccessIndex> index, int workers);

// The memory an indexed reader holds per worker, at the most.
int64_t IndexedMemoryPerWorker(const AccessIndex& index);

}  // namespace qv::archive::codec::gzip
