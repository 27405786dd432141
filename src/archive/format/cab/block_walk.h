// A folder's data blocks, spread over the segments it has in the cabinets of
// a set, and the one walk over their CFDATA headers that everything else
// uses: the folder stream to decode them, the reader to learn how much
// output the blocks promise and how much of it a cut cabinet still holds.
//
// Only this folder includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/format/cab/part.h"
#include "base/result.h"

namespace qv::archive::cab {

struct folderSeg {
  const part* p = nullptr;
  int64_t dataStart = 0;
  int blocks = 0;
};

// One folder of the set, possibly spread over several cabinets.
struct folder {
  codecInfo codec;
  std::vector<folderSeg> segs;
  // The folder begins in, or continues into, this missing cabinet (whose
  // name may be empty or unsafe, and is then not shown).
  std::optional<std::string> cutFront;
  std::optional<std::string> cutBack;
  // Why its recorded block count was replaced by the blocks a walk over its
  // own range confirmed (count.h); empty when it was not.
  std::string recounted;
  // What its blocks, each lying whole in its cabinet, put out: known once
  // the count's check walked them all (walkOutput's complete result).
  std::optional<int64_t> output;
};

// One CFDATA header as the walk found it.
struct blockHeader {
  const part* p = nullptr;
  int64_t at = 0;  // where the header starts in p
  std::string raw;  // its 8 fixed bytes
  uint32_t checksum = 0;
  int comp = 0;    // compressed bytes after the header and its reserve
  int uncomp = 0;  // 0: the block goes on in the next cabinet
  int64_t dataAt() const { return at + kBlockHeaderSize + p->dataReserve; }
  int64_t end() const { return dataAt() + comp; }
  // Header and data lie wholly inside the cabinet file.
  bool whole() const { return end() <= p->size; }
};

// Walks the blocks of f in order; each header is read once. The folder must
// outlive the walk.
class blockWalk {
 public:
  explicit blockWalk(const folder& f) : f_(f) {}

  // Moves to the next block unless the one it is at is not passed yet;
  // false once every segment's count is used up.
  bool more();
  // The cabinet that block lies in, and where its header starts there.
  const part& cabinet() const { return *f_.segs[static_cast<size_t>(seg_)].p; }
  int64_t at() const { return next_; }
  // The header of that block, or why it cannot be read (it or the reserve
  // after it lies past its cabinet's end, or the read failed).
  Result<blockHeader> header() const;
  // Passes over the block whose header was read.
  void pass(const blockHeader& h);
  // Headers passed so far.
  int64_t passed() const { return passed_; }

 private:
  const folder& f_;
  int seg_ = -1;
  int segBlk_ = 0;
  int64_t next_ = 0;
  int64_t passed_ = 0;
};

// What a folder's block headers promise: the output of its blocks, in order,
// up to the first block that does not lie whole in its cabinet.
struct blockOutput {
  int64_t bytes = 0;
  // Every block was walked, and each lay whole in its cabinet.
  bool complete = false;
};
// `headers` bounds the headers read for the whole set and is counted down,
// so folders made to share their blocks cannot make the walks long; running
// out leaves the output incomplete.
blockOutput walkOutput(const folder& f, int64_t& headers);

// The blocks that lie one after another in [from, to) of cabinet p, from
// `from` on: each whole inside the range, with an output of 1..32768 bytes
// (no split block), and, with `checksums`, a checksum other than 0 that its
// data matches. The walk ends at the first block that is not so.
struct blockRun {
  int blocks = 0;
  int64_t bytes = 0;  // their output
  int64_t end = 0;    // where the walk stopped
};
// `headers` as for walkOutput.
blockRun walkRange(const part& p, int64_t from, int64_t to, bool checksums, int64_t& headers);

// The bound for `headers` over the set's cabinets: one header per 8 bytes.
int64_t headerBudget(const std::vector<partPtr>& parts);

}  // namespace qv::archive::cab
