// The state a running batch shares between its worker, the progress drain
// and the UI thread: where the batch stands, the latest progress message,
// the cancel flag and, at the end, the outcome.
//
// Thread safety: every operation takes the one lock; view() copies under
// it and formats the texts outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/progress.h"
#include "quorvelin/clock.h"
#include "quorvelin/job.h"
#include "quorvelin/outcome_texts.h"
#include "quorvelin/view_texts.h"

namespace qv::quorvelin {

class progressState {
 public:
  // No batch: every view stands for a single job (a list-window action).
  explicit progressState(Clock& clock);
  // A batch of jobs with their labels and weights.
  progressState(Clock& clock, std::string label, std::string action, std::vector<std::string> labels,
                std::vector<int64_t> weights);

  const std::string& label() const { return label_; }
  const std::string& action() const { return action_; }

  void beginJob(int index);
  void endJob(int index);
  void setProgress(const archive::Progress& p);
  void setCanceling();
  bool canceling() const;
  void finish(outcome o);
  bool isDone() const;
  outcome result() const;
  // The latest progress message of the running job.
  archive::Progress last() const;
  view currentView(std::string_view label, std::string_view action) const;

 private:
  batch batchLocked() const;

  Clock& clock_;
  const std::string label_;
  const std::string action_;
  mutable std::mutex mu_;
  archive::Progress last_;
  bool canceling_ = false;
  bool done_ = false;
  outcome result_;
  std::optional<TimePoint> changedAt_;
  std::vector<std::string> labels_;
  std::vector<int64_t> weights_;
  int64_t all_ = 0;
  int index_ = 0;
  int64_t doneW_ = 0;
  TimePoint start_;
};

// The state of a batch: its label and action, each job's label and weight.
progressState newProgressState(Clock& clock, const std::vector<job>& jobs, vfs::FileSystem& fs);

}  // namespace qv::quorvelin
