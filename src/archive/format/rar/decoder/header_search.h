// Going on after a header that failed its check: on the header's own sizes
// when the chain of headers they lead to bears them out, else a forward
// search for a position where a block header passes its own check and is
// borne out the same way. Shared by both layouts; each says only what a
// header of its own looks like and how it is checked (HeaderShape).
// Internal to the decoder.
//
// The search keeps a window of twice the longest header it looks for and the
// CRC-32 of every prefix of that window, so checking a candidate costs the
// same however long its header is: time grows with the bytes passed over,
// and memory stays a fixed multiple of that longest header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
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
// Says whether the header that passed its check at a position is confirmed
// by something independent of it (the block that follows).
using ConfirmFn = std::function<Result<bool>(int64_t pos)>;

// One header of a chain followed for confirmation: whether it passes its
// check, and if so whether it ends the archive and where its block ends.
struct ChainStep {
  bool passes = false;
  bool is_end = false;
  int64_t next = 0;
};
using StepFn = std::function<Result<ChainStep>(int64_t pos)>;

// Whether the header at pos is borne out by the headers after it, followed
// for at most a fixed number of blocks: each must pass its check, and the
// chain may end only where an archive ends (a block running to the end of
// the file, an end block followed by nothing but zero bytes). An end block
// with more after it is the end of something else (an archive stored as a
// member), and the chain is refused. A header failing its check after two
// that passed is more damage and leaves the chain confirmed.
Result<bool> ConfirmChain(VolumeFile& f, int64_t pos, const StepFn& step);

// The first position in [from, f.Size()) where a candidate passes its check
// and is confirmed; nothing when there is none. `longest` bounds the spans
// that candidates may ask for.
Result<std::optional<int64_t>> FindHeader(VolumeFile& f, int64_t from, int64_t longest, const CandidateFn& candidate,
                                          const ConfirmFn& confirm);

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

// Decides how to go on from the header at pos that failed its check, as
// `bad` says: with its own sizes (`own`, where they say its block ends, when
// they could be read) when they lead to a confirmed header, else at the next
// confirmed header found by searching. What is read past is noted in
// read_past.
Result<Resume> ResumeAfterDamage(VolumeFile& f, int64_t pos, std::optional<int64_t> own, const Error& bad,
                                 const HeaderShape& shape, std::vector<Error>& read_past);

}  // namespace qv::archive::rar
