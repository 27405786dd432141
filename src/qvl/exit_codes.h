// The console program's exit codes (its contract with scripts) and the
// mapping from an error to one of them.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/errors.h"
#include "base/error.h"

namespace qv::qvl {

inline constexpr int kExitOK = 0;
inline constexpr int kExitPartial = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInput = 3;
inline constexpr int kExitUnsupported = 4;
inline constexpr int kExitCorrupt = 5;
inline constexpr int kExitPassword = 6;
inline constexpr int kExitFailure = 7;
inline constexpr int kExitUnsafe = 8;
inline constexpr int kExitCanceled = 130;

// The code for an error (0 for none), tested through every wrap in a fixed
// order: cancellation, bomb limit or unsafe path, password, damage,
// unsupported, no space, missing or inaccessible input, anything else.
int exitFor(const Error& err);

bool isBombOrEscape(const Error& err);
bool isNoSpace(const Error& err);

// True when every listed entry error is a password failure and none went
// unlisted; false for an empty list.
bool allPasswordFailures(const std::vector<Error>& errors, int64_t more);
bool allPasswordFailures(const std::vector<archive::ErrEntry>& errors, int64_t more);

}  // namespace qv::qvl
