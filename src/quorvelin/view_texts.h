// What the progress window shows at one refresh: its title, the bar's
// fraction (or a marquee) and three lines, built from a copy of the progress
// state. Everything here is a pure function of its inputs, so the UI thread
// formats outside the state's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "archive/progress.h"

namespace qv::quorvelin {

// The texts of one refresh. Percent is 0..1, or negative for an
// indeterminate bar (marquee, indeterminate taskbar state).
struct view {
  std::string Title;
  double Percent = -1;
  std::string FileName;
  std::string Counts;
  std::string Speed;
};

// Where a batch stands, copied out of the progress state. Weights are the
// archives' sizes in bytes (0 when unknown).
struct batch {
  int Index = 1;  // 1-based number of the running job
  int Total = 1;
  std::string Label;  // label of the running job
  int64_t Done = 0;   // weights of the ended jobs
  int64_t Cur = 0;    // weight of the running job
  int64_t All = 0;    // all weights
  std::chrono::nanoseconds Elapsed{0};
};

// Stands for "no batch": one job, nothing weighed.
inline batch single() { return batch{}; }

// "준비 중", "압축 중", "푸는 중", "검사 중", "마무리 중"; "작업 중" otherwise.
std::string phaseWord(archive::Phase p);

// The running job's fraction: bytes, else items, once the totals are final;
// negative while it cannot be known.
double fraction(const archive::Progress& p);
// A batch of several jobs by its weights, or by equal shares when nothing
// was weighed; never indeterminate.
double batchFraction(const batch& b, double job_fraction);

view makeView(std::string_view label, std::string_view action, const archive::Progress& p, const batch& b,
              bool canceling, std::chrono::nanoseconds still);

std::string countsLine(const archive::Progress& p);
std::string speedLine(const archive::Progress& p);
// Says why nothing moves (writing out, or a slow device); empty otherwise.
std::string waitNote(const archive::Progress& p, std::chrono::nanoseconds still);
std::string batchCountsLine(const batch& b, double job_fraction);
std::string batchSpeedLine(const batch& b, const archive::Progress& p, double job_fraction);
// The time the batch still needs, judged from its elapsed time; second is
// false when it cannot be told.
std::pair<std::chrono::nanoseconds, bool> batchRemaining(const batch& b, double job_fraction);

}  // namespace qv::quorvelin
