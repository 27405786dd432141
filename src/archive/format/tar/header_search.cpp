// The header reader's searches: past a damaged header to the next sound
// one, past the end marker, and to a place inside the current member.
#include <string>
#include <utility>

#include "archive/binary.h"
#include "archive/format/tar/fields.h"
#include "archive/format/tar/header_reader.h"

namespace qv::archive::tar {

Result<HeaderReader::Found> HeaderReader::Resync(const Context& ctx, int64_t end_at, const PassedFn& passed) {
  err_ = {};
  damaged_ = false;
  ended_ = false;
  remain_ = pad_ = 0;
  sparse_ = false;
  std::string block(kBlockSize, '\0');
  int64_t zeros = 0;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    int64_t at = pos_;
    if (held_) {
      at = heldAt_;
      block = std::move(heldBlock_);
      held_ = false;
    } else if (Error err = readFull(std::as_writable_bytes(std::span(block)))) {
      if (err != io::ErrEOF && err != io::ErrUnexpectedEOF) {
        err_ = err;
        errAt_ = at;
        return err;
      }
      ended_ = true;
      endAt_ = err == io::ErrEOF ? at : pos_;
      return Found{endAt_, false};
    }
    if (allZero(block)) {
      ++zeros;
      if (at != end_at) continue;
      // Where the damaged header's size says the next header is, an end
      // marker counts as one.
      if (endMarker()) continue;
      ended_ = true;
      endAt_ = at;
      return Found{at, false};
    }
    if (!SoundHeader(block)) {
      zeros = 0;
      if (passed && block.compare(field::kMagic, 5, "ustar") == 0) passed(at, block);
      continue;
    }
    held_ = true;
    // Where the damaged header's own size leads, the blocks before are that
    // member's: a header there was reached, not merely found.
    heldSearched_ = at != end_at;
    heldAt_ = at;
    heldBlock_ = std::move(block);
    return Found{at, true, zeros};
  }
}

Result<HeaderReader::Beyond> HeaderReader::PastEnd(const Context& ctx, int64_t limit, const PassedFn& passed) {
  if (err_ || !ended_ || held_) return Beyond{};
  std::string block(kBlockSize, '\0');
  // Whether other bytes came between, and whether the first of them was a
  // header that damage hit: right after the zeros, that is still a header
  // in its place, and what follows it is its data.
  bool other = false;
  bool marked = false;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const int64_t at = pos_;
    if (at >= limit) return Beyond{};
    if (Error err = readFull(std::as_writable_bytes(std::span(block)))) {
      if (err == io::ErrEOF || err == io::ErrUnexpectedEOF) return Beyond{};
      err_ = err;
      errAt_ = at;
      return err;
    }
    if (allZero(block)) continue;
    if (!SoundHeader(block)) {
      if (!other) marked = HeaderMarks(block);
      other = true;
      if (passed && block.compare(field::kMagic, 5, "ustar") == 0) passed(at, block);
      continue;
    }
    holdNext(at, std::move(block));
    heldSearched_ = true;
    return Beyond{true, at, !other || marked};
  }
}

Result<bool> HeaderReader::Probe(int64_t at) {
  if (err_ || ended_ || at < pos_ || held_) return false;
  // Only a place inside what is left of the member: its data or padding.
  const int64_t left = remain_ + pad_;
  const std::optional<int64_t> end = CheckedAdd(pos_, left);
  if (!end || at > *end - kBlockSize) return false;
  const int64_t before = pos_;
  std::string block(kBlockSize, '\0');
  Error err = skip(at - pos_);
  if (!err) err = readFull(std::as_writable_bytes(std::span(block)));
  if (err) {
    err_ = err == io::ErrEOF ? io::ErrUnexpectedEOF : err;
    errAt_ = pos_;
    errInData_ = true;
    return err_;
  }
  if (!SoundHeader(block)) {
    // What is left of the member is passed over by the next Next; the
    // scan never reads a member's data, so only the count matters.
    remain_ = left - (pos_ - before);
    pad_ = 0;
    return false;
  }
  holdNext(at, std::move(block));
  return true;
}

void HeaderReader::holdNext(int64_t at, std::string block) {
  held_ = true;
  heldSearched_ = false;
  heldAt_ = at;
  heldBlock_ = std::move(block);
  remain_ = pad_ = 0;
  sparse_ = false;
  ended_ = false;
}

}  // namespace qv::archive::tar
