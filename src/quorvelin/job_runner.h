// Runs the window program's work under a progress window: a batch of jobs
// (one worker thread, one window, one conflict asker), or one action of the
// list window under a modal progress window over it.
//
// Both are called on the UI thread and return when their window is gone.
// A batch that ends within 400 ms never shows its window; what it has to
// report then appears in a message box.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "archive/progress.h"
#include "base/context.h"
#include "quorvelin/clock.h"
#include "quorvelin/engine_port.h"
#include "quorvelin/job.h"
#include "quorvelin/job_window.h"
#include "quorvelin/outcome_texts.h"
#include "vfs/fs.h"

namespace qv::quorvelin {

// The work of one list-window action, run on a worker thread: it hands the
// queue to its engine operation and does not close it (the runner does).
using jobFunc = std::function<outcome(JobWindow& win, const Context& ctx, archive::ProgressSink progress)>;

// What the runner runs against; tests swap every piece.
struct runnerEnv {
  JobUI* ui = nullptr;
  Clock* clock = nullptr;
  Engine* engine = nullptr;
  vfs::FileSystem* fs = nullptr;
};

// The system clock, the real engine and file system over the given UI.
runnerEnv defaultRunnerEnv(JobUI& ui);

// Runs the jobs (at least one) in order and returns the exit code: 0, 1, 3
// or 130.
int runJobs(const runnerEnv& env, const std::vector<job>& jobs);

// Runs work under a modal progress window titled label + " " + action.
outcome runModalJob(const runnerEnv& env, std::string_view label, std::string_view action, const jobFunc& work);

}  // namespace qv::quorvelin
