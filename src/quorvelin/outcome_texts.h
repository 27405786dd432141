// The end result of a job or a batch as the user sees it: a title, three
// lines, whether it stays on screen, and the process exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/results.h"
#include "base/error.h"

namespace qv::quorvelin {

inline constexpr int kExitDone = 0;
inline constexpr int kExitPartial = 1;
inline constexpr int kExitFailed = 3;
inline constexpr int kExitCanceled = 130;

// A plain value; an empty line stays empty. Keep: the progress window stays
// open finished (or a message box replaces a window never shown).
struct outcome {
  std::string Title;
  std::string Line1;
  std::string Line2;
  std::string Line3;
  bool Keep = false;
  int Exit = kExitDone;
};

outcome extractOutcome(std::string_view label, const app::ExtractResult& r, const Error& err);
outcome createOutcome(std::string_view label, const app::CreateResult& r, const Error& err);

// The summary of a batch of several jobs from the outcomes of the jobs that
// ran, in order. canceled tells that the batch's context was cancelled: a
// batch stopped that way before all its jobs ran is reported cancelled even
// when the running job had already passed its last check, so jobs that never
// started are not reported as done.
outcome batchOutcome(std::string_view label, int jobs, const std::vector<outcome>& outcomes, bool canceled);

// "파일 %s개, 폴더 %s개, %s".
std::string extractCounts(const app::ExtractResult& r);
// "파일 %s개, %s", with the archive's size and the saving once it exists.
std::string createCounts(const app::CreateResult& r);
// The note on errors beyond those kept; empty below 1.
std::string moreErrors(int count);

}  // namespace qv::quorvelin
