// Going on after a header that failed its check: on the header's own sizes
// when the chain of headers they lead to bears them out, else a forward
// search for a position where a block header passes its own check and is
// borne out the same way. Shared by both layouts; each says only what a
// header of its own looks like and how it is checked (HeaderShape).
// Internal to the decoder.
//
// One search serves a whole scan of a volume, however many damaged headers
// it steps past: it keeps a window of twice the longest header it looks for,
// read once as the scan moves forward, with the CRC-32 of every prefix of
// that window worked out only as far as a candidate asks, and what each
// header of a chain was found to be. So checking a candidate costs the same
// however long its header is, time grows with the bytes passed over, not
// with the damaged headers times the window, and memory stays a fixed
// multiple of that longest header (and of the headers chains stepped on).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/format/rar/decoder/decoder.h"
#include "base/result.h"

namespace qv::archive::rar {

// What a header beginning at a candidate position would be checked by: the
// CRC-32 of bytes [begin, end) (relative to the position), masked, against
// `want`.
struct CheckSpan {
  int64_t begin = 0;
  int64_t end = 0;
  uint32_t want = 0;
  uint32_t mask = 0xFFFFFFFF;
};

// Given the bytes from a candidate position (up to the longest header, fewer
// at the end of the file), says how a header there is checked, or nothing
// when no plausible header could begin there.
using CandidateFn = std::function<std::optional<CheckSpan>(std::string_view at)>;

// One header of a chain followed for confirmation: whether it passes its
// check, and if so whether it ends the archive and where its block ends.
struct ChainStep {
  bool passes = false;
  bool is_end = false;
  int64_t next = 0;
};
using StepFn = std::function<Result<ChainStep>(int64_t pos)>;

// What a layout's headers look like to the search: how long the longest one
// searched for may be, whether one could begin at a place, and one step of a
// chain of them.
struct HeaderShape {
  int64_t longest = 0;
  CandidateFn candidate;
  StepFn step;
};

// How a scan goes on from a header at pos that failed its check.
struct Resume {
  enum Kind {
    kStop,      // no confirmed header follows: the scan ends at the damage
    kSkip,      // go on at `pos`, past bytes passed over: whatever a solid
                // stream carried through them is lost
    kOwnSizes,  // the header's own sizes led to a confirmed header at `pos`:
                // it is read as damaged, and only its data's checksum can
                // vouch for what it describes
  };
  Kind kind = kStop;
  int64_t pos = -1;
};

// The searches of one scan of a volume, which moves forward.
class HeaderSearch {
 public:
  HeaderSearch(VolumeFile& f, HeaderShape shape) : f_(f), shape_(std::move(shape)) {}

  // Decides how to go on from the header at pos that failed its check, as
  // `bad` says: with its own sizes (`own`, where they say its block ends,
  // when they could be read) when they lead to a confirmed header, else at
  // the next confirmed header found by searching. What is read past is noted
  // in read_past.
  Result<Resume> AfterDamage(int64_t pos, std::optional<int64_t> own, const Error& bad, std::vector<Error>& read_past);

  // The first position in [from, the file's end) where a candidate passes
  // its check and the chain from it is confirmed; nothing when there is none.
  Result<std::optional<int64_t>> Find(int64_t from);

  // How many bytes the window was filled with and how many prefix CRCs were
  // worked out, over the search's life: for tests that the work follows the
  // bytes passed over.
  int64_t BytesRead() const { return bytesRead_; }
  int64_t PrefixesWorked() const { return prefixesWorked_; }

 private:
  Error Fill(int64_t at);
  // The CRC-32 of window bytes [a, b).
  uint32_t CrcBetween(int64_t a, int64_t b);
  // Whether the header at pos is borne out by the headers after it,
  // followed for at most a fixed number of blocks: each must pass its check,
  // and the chain may end only where an archive ends (a block running to the
  // end of the file, an end block followed by nothing but zero bytes). An
  // end block with more after it is the end of something else (an archive
  // stored as a member), and the chain is refused. A header failing its
  // check after two that passed is more damage and leaves the chain
  // confirmed.
  Result<bool> Confirm(int64_t pos);
  Result<ChainStep> Step(int64_t pos);
  Result<bool> OnlyZerosFrom(int64_t pos);

  VolumeFile& f_;
  HeaderShape shape_;
  std::string window_;
  int64_t base_ = 0;
  bool filled_ = false;
  std::vector<uint32_t> prefix_;                  // prefix_[i]: the CRC-32 of window_[0, i), for i < prefix_.size()
  std::unordered_map<int64_t, ChainStep> steps_;  // the chain steps taken, by position
  std::unordered_map<int64_t, bool> zeros_;       // whether only zero bytes follow, by position
  int64_t bytesRead_ = 0, prefixesWorked_ = 0;
};

}  // namespace qv::archive::rar
