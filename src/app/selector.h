// Entry selectors: decide whether an in-archive path is chosen.
//
// A Selector holds two kinds of criteria, kept apart: glob patterns typed by
// a person and exact in-archive paths picked from a list. Exact paths are
// never read as patterns, so a name holding "[" or "*" is chosen exactly and
// never refused. An exact path chooses itself and everything below it.
//
// Patterns ("\" read as "/"):
//   - a pattern equal to the path, or naming a folder the path lies below,
//     chooses it literally whatever characters it holds;
//   - a pattern with "/" is anchored at the archive root and must match the
//     whole path segment by segment; a segment "**" swallows any number of
//     whole segments;
//   - a pattern without "/" chooses a path whose last segment, or whose
//     top-level folder, it globs.
// Globbing a segment works on Unicode characters and is case-sensitive:
// "*" any run, "?" one character, "[a-z]" / "[^...]" a class, "\" escapes.
// Matching is linear in the pattern times the path (no backtracking blow-up
// however many "*" or "**" a pattern holds).
//
// A Selector is built once on the task that starts an operation and only
// read afterwards; copies share their set of exact paths, which is never
// changed once shared.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::app {

// The cause wrapped into the error of a malformed pattern:
// "syntax error in pattern".
extern const Error ErrBadPattern;

class Selector {
 public:
  // An empty selector: it chooses every path.
  Selector() = default;

  // Adds exact in-archive paths ("\" read as "/", "/" trimmed from both
  // ends; white space is kept, as it is part of a member's name); empty ones
  // are ignored. Never fails.
  void AddExact(const std::vector<std::string>& paths);

  // No pattern and no exact path.
  bool Empty() const;

  // Whether the path is chosen. An empty selector chooses every path.
  bool Match(std::string_view path) const;

 private:
  friend qv::Result<Selector> NewSelector(const std::vector<std::string>& patterns);

  bool matchExact(std::string_view q) const;

  std::vector<std::string> pats_;  // normalised, in the order given
  std::shared_ptr<const std::set<std::string, std::less<>>> exact_;
};

// A selector of the given patterns ("\" read as "/", white space trimmed,
// blank ones dropped). The first malformed pattern fails the call with
// "패턴 %q: %w" of the pattern and ErrBadPattern.
qv::Result<Selector> NewSelector(const std::vector<std::string>& patterns);

}  // namespace qv::app
