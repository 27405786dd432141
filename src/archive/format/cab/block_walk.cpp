/*
 * Walks a folder's CFDATA headers segment by segment. more() steps into the next segment once the
 * current one's block count is used up. header() reads the fixed header and reserve at the current
 * position. pass() moves past the block's data. The calls must come in that order. walkOutput sums
 * a folder's promised output; walkRange probes a byte range through a one-segment folder. Both
 * count down a header budget shared by the caller.
 */
#include "archive/format/cab/block_walk.h"

#include <algorithm>
#include <array>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/cab/folder_stream.h"

namespace qv::archive::cab {

bool blockWalk::more() {
  const int nsegs = static_cast<int>(f_.segs.size());
  if (seg_ >= nsegs) return false;
  // seg_ starts at -1, so the first call enters here and lands on segment 0's data start; segments
  // recording 0 blocks are skipped.
  while (seg_ < 0 || segBlk_ >= f_.segs[static_cast<size_t>(seg_)].blocks) {
    ++seg_;
    if (seg_ >= nsegs) return false;
    segBlk_ = 0;
    next_ = f_.segs[static_cast<size_t>(seg_)].dataStart;
  }
  return true;
}

Result<blockHeader> blockWalk::header() const {
  const part& p = cabinet();
  // The reserve after the header is read with it, never used: the block's
  // data then follows on from the read before, which the window takes for a
  // pass through the folder.
  std::array<char, kBlockHeaderSize + 255> bytes;
  // The array holds a reserve of up to 255 bytes after the fixed header.
  const auto whole = static_cast<size_t>(kBlockHeaderSize + p.dataReserve);
  if (Error err = p.readInto(next_, std::as_writable_bytes(std::span(bytes).first(whole)))) return err;
  blockHeader h;
  h.raw.assign(bytes.data(), kBlockHeaderSize);
  h.p = &p;
  h.at = next_;
  h.checksum = LE32(h.raw.data());
  h.comp = LE16(h.raw.data() + 4);
  h.uncomp = LE16(h.raw.data() + 6);
  return h;
}

void blockWalk::pass(const blockHeader& h) {
  ++segBlk_;
  ++passed_;
  next_ = h.end();
}

blockOutput walkOutput(const folder& f, int64_t& headers) {
  blockOutput out;
  blockWalk w(f);
  while (w.more()) {
    // The budget is checked before each read, so a budget of 0 returns an incomplete output
    // without reading anything.
    if (headers-- <= 0) return out;
    Result<blockHeader> h = w.header();
    if (!h || !h->whole()) return out;
    out.bytes += h->uncomp;
    w.pass(*h);
  }
  out.complete = true;
  return out;
}

blockRun walkRange(const part& p, int64_t from, int64_t to, bool checksums, int64_t& headers) {
  blockRun run;
  run.end = from;
  // The same walk as over a folder, with a count no range can reach.
  folder range;
  // One header per 8 bytes plus one: from 100 to 180 allows 11 blocks, more than fit, so only the
  // range end or a bad block stops the walk.
  const int64_t most = (to - from) / kBlockHeaderSize + 1;
  range.segs.push_back(folderSeg{&p, from, static_cast<int>(std::min<int64_t>(most, INT32_MAX))});
  blockWalk w(range);
  while (w.more()) {
    if (w.at() >= to || headers-- <= 0) break;
    Result<blockHeader> h = w.header();
    if (!h || h->end() > to || h->uncomp == 0 || h->uncomp > kMaxBlockOutput) break;
    if (checksums) {
      // A zero checksum vouches for nothing, so with checksums asked for it ends the run.
      if (h->checksum == 0) break;
      Result<std::string> data = p.readAt(h->dataAt(), h->comp);
      // The sum covers the data, then the two size fields (raw bytes 4..7) seeded with it.
      if (!data || blockChecksum(*data, std::string_view(h->raw).substr(4, 4)) != h->checksum) break;
    }
    ++run.blocks;
    run.bytes += h->uncomp;
    w.pass(*h);
    run.end = h->end();
  }
  return run;
}

int64_t headerBudget(const std::vector<partPtr>& parts) {
  int64_t headers = 0;
  // Sizes 80 and 7 give 11 + 1 = 12; an overflowing sum saturates at INT64_MAX.
  for (const partPtr& p : parts) headers = CheckedAdd(headers, p->size / kBlockHeaderSize + 1).value_or(INT64_MAX);
  return headers;
}

}  // namespace qv::archive::cab
