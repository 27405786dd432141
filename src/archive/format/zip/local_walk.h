// Reading a ZIP that has no end record, as an interrupted download leaves
// it: the members are found by walking the local headers from the start of
// the input. Internal to the zip module.
//
// A member counts only when its header and data are whole and its end is
// confirmed: by the header's sizes, unless its flag leaves them to a data
// descriptor; for a member that does, by the length the header hints where
// a descriptor there repeats it, else by where its codec marks the end of
// its data, or
// (stored) at the first descriptor that records the CRC-32 and length of
// the bytes before it; such a descriptor counts only when what follows it
// is a local header, the directory, the end records or the end of the
// input. The walk stops at the first member it cannot delimit so, and says
// why. Where that member's data runs to the end of the input (the cut of
// an interrupted download), the walk also keeps it apart: its header is
// whole, so its name and what is there of its data are known, but it never
// counts as a member read whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/data_end.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// Where a member's end may lie, as something outside it confirms it.
using EndAt = std::function<bool(int64_t)>;

// The member the end of the input cuts: a header that parses, whose data
// runs past the end, by the header's own stored length, or (the length
// left to a descriptor) where its codec takes every byte to the end
// without meeting its end mark or damage. Its entry is the header's, its
// CompSize the bytes there are; where the header leaves its CRC-32 and
// size to the lost descriptor it has neither (Size -1). Its MemberInfo is
// marked `cut`.
struct CutMember {
  Entry entry;
  MemberInfo member;
};

// The members as a directory walk lists them, with what a local header
// lacks (the system that made it, attributes, comment) left empty.
struct LocalMembers : Listing {
  int64_t end = 0;      // where the walk stopped
  std::string stopped;  // why, in words
  // Where it stopped at the member the end of the input cuts; never in
  // entries, a caller lists it only where the input's end is the
  // archive's cut.
  std::optional<CutMember> cut;
};

// Walks the local headers from input offset `from` (the start of the
// input unless a directory walk stopped early); nothing found when no local
// header lies there. Decoding to find where members end spends `budget`.
// Fails only with a read error, a lack of memory or the context's own error
// once it is cancelled.
Result<LocalMembers> walkLocalHeaders(const Context& ctx, io::ReaderAt& ra, int64_t size, DecodeBudget& budget,
                                      int64_t from = 0);

// The walks of local headers one opening makes: they share one decode
// budget, and the walk from the start of the input, which several ways of
// reading a damaged archive ask for, is made once. What any walk found out
// of a member (where its data ends) is remembered for every later walk that
// passes it, and stored data is searched for its descriptor among the
// places one pass over the input found (DescriptorPlaces), so walks from
// many places cost about what one walk does.
class LocalWalks {
 public:
  LocalWalks(const Context& ctx, io::ReaderAt& ra, int64_t size, DecodeBudget budget);
  ~LocalWalks();
  LocalWalks(const LocalWalks&) = delete;
  LocalWalks& operator=(const LocalWalks&) = delete;

  // The walk from the start of the input, made on the first call.
  Result<LocalMembers> FromStart() { return Kept(0); }
  // The walk from `at`, made on the first call: for the walks each way of
  // reading the archive asks for again.
  Result<LocalMembers> Kept(int64_t at);
  // The walk from `at`, made afresh.
  Result<LocalMembers> From(int64_t at);
  // Where the member a walk finds at `at` ends, and the next one may begin;
  // nothing where a walk from `at` finds no member.
  Result<std::optional<int64_t>> NextAfter(int64_t at);
  // The one member at `at`, where it ends at a place `ends` holds: a
  // descriptor counts only where one of them follows it, not wherever a
  // local header does (as one forged inside the data may).
  Result<LocalMembers> OneEndingAt(int64_t at, const EndAt& ends);

  // How many members' ends were worked out and how many passes over the
  // input the descriptor search made: for tests that walks from many places
  // do not redo one another's work.
  struct Work {
    int64_t ends = 0;
    int64_t passes = 0;
  };
  Work Done() const;

  struct Shared;

 private:
  const Context& ctx_;
  io::ReaderAt& ra_;
  int64_t size_;
  DecodeBudget budget_;
  std::map<int64_t, LocalMembers> kept_;  // by where they start
  std::unique_ptr<Shared> shared_;
};
}  // namespace qv::archive::zip
