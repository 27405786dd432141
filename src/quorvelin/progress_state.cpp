/*
 * Keeps a batch's running position under one mutex. The worker marks jobs begun and ended and
 * posts progress, a cancel sets a flag, finish stores the outcome, and the UI thread reads a view.
 * Weights sum into all_ at construction and into doneW_ as jobs end, which gives byte-based batch
 * totals. changedAt_ records the last time a progress message differed, so the view can tell how
 * long the job has stood still.
 */
#include "quorvelin/progress_state.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qv::quorvelin {

// With no labels, batchLocked returns single(). changedAt_ stays empty, and the still time stays
// zero until beginJob or a changed message sets it.
progressState::progressState(Clock& clock) : clock_(clock), start_(clock.Now()) {}

progressState::progressState(Clock& clock, std::string label, std::string action, std::vector<std::string> labels,
                             std::vector<int64_t> weights)
    : clock_(clock),
      label_(std::move(label)),
      action_(std::move(action)),
      labels_(std::move(labels)),
      weights_(std::move(weights)) {
  for (int64_t w : weights_) {
    // Sizes of real files cannot overflow this sum; a hostile stat answer
    // must not either.
    if (w > 0 && all_ <= INT64_MAX - w) all_ += w;
  }
  start_ = clock_.Now();
  changedAt_ = start_;
}

void progressState::beginJob(int index) {
  std::lock_guard lock(mu_);
  index_ = index;
  // The progress message is reset so the previous job's numbers are not shown under the new job,
  // and the still time restarts.
  last_ = archive::Progress{};
  changedAt_ = clock_.Now();
}

void progressState::endJob(int index) {
  std::lock_guard lock(mu_);
  if (index >= 0 && static_cast<size_t>(index) < weights_.size()) {
    const int64_t w = weights_[static_cast<size_t>(index)];
    // This uses the same overflow guard as the constructor. An index outside the weights adds
    // nothing.
    if (w > 0 && doneW_ <= INT64_MAX - w) doneW_ += w;
  }
}

void progressState::setProgress(const archive::Progress& p) {
  std::lock_guard lock(mu_);
  // Speed alone does not count as movement, so a job whose counters stay put keeps aging
  // changedAt_ and can show a wait note.
  const bool moved = p.Phase != last_.Phase || p.CurrentPath != last_.CurrentPath ||
                     p.BytesDone != last_.BytesDone || p.ItemsDone != last_.ItemsDone;
  last_ = p;
  if (moved) changedAt_ = clock_.Now();
}

void progressState::setCanceling() {
  std::lock_guard lock(mu_);
  canceling_ = true;
}

bool progressState::canceling() const {
  std::lock_guard lock(mu_);
  return canceling_;
}

void progressState::finish(outcome o) {
  std::lock_guard lock(mu_);
  done_ = true;
  result_ = std::move(o);
}

bool progressState::isDone() const {
  std::lock_guard lock(mu_);
  return done_;
}

outcome progressState::result() const {
  std::lock_guard lock(mu_);
  return result_;
}

archive::Progress progressState::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

batch progressState::batchLocked() const {
  if (labels_.size() < 2) return single();
  // A negative or too large index is clamped into the labels' range.
  const size_t i = index_ < 0 ? 0 : std::min(static_cast<size_t>(index_), labels_.size() - 1);
  batch b;
  b.Index = static_cast<int>(i) + 1;
  b.Total = static_cast<int>(labels_.size());
  b.Label = labels_[i];
  b.Done = doneW_;
  // Negative weights count as 0, matching their exclusion from all_.
  b.Cur = i < weights_.size() ? std::max<int64_t>(weights_[i], 0) : 0;
  b.All = all_;
  b.Elapsed = clock_.Now() - start_;
  return b;
}

view progressState::currentView(std::string_view label, std::string_view action) const {
  batch b;
  archive::Progress p;
  bool canceling = false;
  std::chrono::nanoseconds still{0};
  {
    std::lock_guard lock(mu_);
    b = batchLocked();
    p = last_;
    canceling = canceling_;
    if (changedAt_) still = clock_.Now() - *changedAt_;
  }
  return makeView(label, action, p, b, canceling, still);
}

progressState newProgressState(Clock& clock, const std::vector<job>& jobs, vfs::FileSystem& fs) {
  std::vector<std::string> labels;
  std::vector<int64_t> weights;
  for (const auto& j : jobs) {
    labels.push_back(jobLabel(j));
    weights.push_back(jobWeight(j, fs));
  }
  return progressState(clock, batchLabel(jobs), batchAction(jobs), std::move(labels), std::move(weights));
}

}  // namespace qv::quorvelin
