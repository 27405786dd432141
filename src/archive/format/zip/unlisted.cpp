#include "archive/format/zip/unlisted.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "archive/errors.h"
#include "archive/format/zip/overlaps.h"

namespace qv::archive::zip {

namespace {

// Appends member j of a walk to l; its offset counted from the archive's
// start, as a record's is.
Error Append(LocalMembers& found, size_t j, const Layout& layout, Listing& l, Unlisted& out) {
  if (static_cast<int64_t>(l.entries.size()) > kMaxRef) return ErrTooManyEntries;
  MemberInfo m = found.members[j];
  m.hdrOffset -= layout.baseOffset;  // walks start at or past baseOffset
  Entry& e = l.entries.emplace_back(std::move(found.entries[j]));
  e.Ref = static_cast<int32_t>(l.entries.size() - 1);
  l.members.push_back(m);
  l.methods.insert(m.codecMethod);
  if (out.added++ == 0) out.first = l.entries.size() - 1;
  return {};
}

// The bytes the listed members cover, as the directory gives them (a
// local header's fixed part and the stored length), for telling whether a
// span overlaps any of them.
class Covered {
 public:
  Covered(const Layout& layout, const Listing& l) {
    for (size_t i = 0; i < l.members.size(); ++i) {
      if (const std::optional<MemberRange> r = memberRange(layout, l, i)) ranges_.push_back(*r);
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const MemberRange& a, const MemberRange& b) { return a.start < b.start; });
    int64_t most = INT64_MIN;
    for (const MemberRange& r : ranges_) {
      most = std::max(most, r.end);
      endsBefore_.push_back(most);
    }
  }

  // Whether a listed member starts at `at`.
  bool Starts(int64_t at) const {
    const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), at, ByStart);
    return it != ranges_.end() && it->start == at;
  }
  // Whether [start, end) overlaps a listed member.
  bool Overlaps(int64_t start, int64_t end) const {
    const auto k = static_cast<size_t>(std::lower_bound(ranges_.begin(), ranges_.end(), end, ByStart) - ranges_.begin());
    return k > 0 && endsBefore_[k - 1] > start;
  }
  // The first listed member that starts past `at`; nothing when none does.
  std::optional<int64_t> NextAfter(int64_t at) const {
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                     [](int64_t v, const MemberRange& r) { return v < r.start; });
    if (it == ranges_.end()) return std::nullopt;
    return it->start;
  }

 private:
  static bool ByStart(const MemberRange& r, int64_t at) { return r.start < at; }

  std::vector<MemberRange> ranges_;  // by start
  std::vector<int64_t> endsBefore_;  // the furthest end among ranges_[0..k]
};

// Whether each member of a walk is the archive's: one whose end the
// directory confirms (`anchored`: the start of a member it lists, or of
// itself), directly or through the members walked after it. A walk that
// stops elsewhere (at another archive's directory, or past a member whose
// descriptor was forged inside another's data) confirms nothing it passed.
std::vector<bool> EndsConfirmed(const LocalMembers& found, const EndAt& anchored) {
  const std::vector<MemberInfo>& ms = found.members;
  std::vector<bool> out(ms.size(), false);
  bool confirmed = anchored(found.end);
  for (size_t j = ms.size(); j-- > 0;) {
    out[j] = confirmed;
    confirmed = anchored(ms[j].hdrOffset) || confirmed;
  }
  return out;
}

// Whether the member a walk from a place finds first ends where the
// directory confirms it (EndsConfirmed), for every place asked about: each
// later place a walk reaches is judged once, by whether a place past it is
// one the directory confirms, so asking from many places inside one member
// costs one walk over the rest of the input, not one each. A walk that
// fails on its way confirms nothing before the failure, as it does when
// walked whole.
class ConfirmedFrom {
 public:
  ConfirmedFrom(const Context& ctx, LocalWalks& local, EndAt anchored)
      : ctx_(ctx), local_(local), anchored_(std::move(anchored)) {}

  bool At(int64_t at) {
    Result<std::optional<int64_t>> next = local_.NextAfter(at);
    return next && *next && Reached(**next) == kConfirmed;
  }

 private:
  enum Verdict : int8_t { kConfirmed, kUnconfirmed, kFailed };

  // Whether `at`, or a place the walk from it reaches, is anchored.
  Verdict Reached(int64_t at) {
    std::vector<int64_t> passed;  // places with a member, whose verdict waits for the next one's
    Verdict v = kUnconfirmed;
    for (;;) {
      if (const auto it = known_.find(at); it != known_.end()) {
        v = it->second;
        break;
      }
      Result<std::optional<int64_t>> next =
          (passed.size() & 255) == 255 && ctx_.Err() ? Result<std::optional<int64_t>>(ctx_.Err()) : local_.NextAfter(at);
      if (!next) {
        v = kFailed;
        known_.emplace(at, v);
        break;
      }
      if (!*next) {
        v = anchored_(at) ? kConfirmed : kUnconfirmed;
        known_.emplace(at, v);
        break;
      }
      passed.push_back(at);
      at = **next;
    }
    for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
      if (v == kUnconfirmed && anchored_(*it)) v = kConfirmed;
      known_.emplace(*it, v);
    }
    return v;
  }

  const Context& ctx_;
  LocalWalks& local_;
  EndAt anchored_;
  std::unordered_map<int64_t, Verdict> known_;
};

// The names the directory lists, as decoded and as stored: a local header
// under one of them is an older copy an update left behind, not a member.
class ListedNames {
 public:
  explicit ListedNames(const Listing& l) {
    for (const Entry& e : l.entries) {
      paths_.insert(e.Path);
      raw_.insert(std::string(e.RawBytes()));
    }
  }
  bool Has(const Entry& e) const { return paths_.count(e.Path) != 0 || raw_.count(std::string(e.RawBytes())) != 0; }

 private:
  std::set<std::string> paths_, raw_;
};

}  // namespace

Result<Unlisted> appendAfterLastListed(LocalWalks& local, const Layout& layout, Listing& l) {
  std::optional<int64_t> from;
  std::set<int64_t> listed;
  for (size_t i = 0; i < l.members.size(); ++i) {
    const std::optional<MemberRange> r = memberRange(layout, l, i);
    if (!r) continue;
    listed.insert(r->start);
    if (!from || r->start > *from) from = r->start;
  }
  Result<LocalMembers> found = local.Kept(from.value_or(layout.baseOffset));
  if (!found) return found.error();
  Unlisted out;
  for (size_t j = 0; j < found->members.size(); ++j) {
    const int64_t at = found->members[j].hdrOffset;
    if (at >= layout.cdStart || listed.count(at) != 0) continue;
    if (Error err = Append(*found, j, layout, l, out)) return err;
  }
  return out;
}

Result<Unlisted> appendUncovered(const Context& ctx, LocalWalks& local, const Layout& layout, Listing& l) {
  Unlisted out;
  if (layout.disks != nullptr) return out;
  const Covered covered(layout, l);
  const ListedNames listed(l);
  const EndAt anchored = [&](int64_t at) { return at == layout.cdStart || covered.Starts(at); };
  // Where a member whose end is in doubt may end: where the directory
  // confirms an end, or at a local header whose walk it confirms (the next
  // member whose record was lost too). A walk that fails confirms nothing.
  ConfirmedFrom walked_on(ctx, local, anchored);
  const EndAt confirms_end = [&](int64_t at) {
    if (anchored(at)) return true;
    if (at >= layout.cdStart) return false;
    return walked_on.At(at);
  };
  // Offers member j of a walk, which ends at `end`, where it is whole in
  // bytes no listed member covers, and not an older copy of a listed one.
  auto offer = [&](LocalMembers& found, size_t j, int64_t end) -> Error {
    const int64_t start = found.members[j].hdrOffset;
    if (end > layout.cdStart || covered.Starts(start) || covered.Overlaps(start, end)) return {};
    if (listed.Has(found.entries[j])) {
      if (out.older++ == 0) out.firstOlder = Older{found.entries[j].Path, start - layout.baseOffset};
      return {};
    }
    return Append(found, j, layout, l, out);
  };
  for (int64_t at = layout.baseOffset; at < layout.cdStart;) {
    if (Error err = ctx.Err()) return err;
    // Each end record the archive may have asks for the same walks.
    Result<LocalMembers> found = local.Kept(at);
    if (!found) return found.error();
    const std::vector<MemberInfo>& ms = found->members;
    const std::vector<bool> confirmed = EndsConfirmed(*found, anchored);
    std::optional<int64_t> doubted;  // the first member whose end nothing confirmed
    for (size_t j = 0; j < ms.size(); ++j) {
      // A walk lists members back to back: each ends where the next begins.
      const int64_t end = j + 1 < ms.size() ? ms[j + 1].hdrOffset : found->end;
      if (end > layout.cdStart) break;
      if (!confirmed[j]) {
        if (!doubted && !covered.Starts(ms[j].hdrOffset)) doubted = ms[j].hdrOffset;
        continue;
      }
      if (Error err = offer(*found, j, end)) return err;
    }
    // The walk may have ended a member at a descriptor forged in its data;
    // its true end, if any, is one the directory confirms. The walk goes on
    // from there where that is not a listed member.
    if (doubted) {
      Result<LocalMembers> one = local.OneEndingAt(*doubted, confirms_end);
      if (!one) return one.error();
      if (!one->members.empty() && confirms_end(one->end)) {
        if (Error err = offer(*one, 0, one->end)) return err;
        if (!anchored(one->end)) {
          at = one->end;
          continue;
        }
      }
    }
    const std::optional<int64_t> next = covered.NextAfter(std::max(found->end, at));
    if (!next) break;
    at = *next;
  }
  return out;
}

}  // namespace qv::archive::zip
