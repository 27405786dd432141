// The pieces of the job runner that its tests reach one by one.
#pragma once

#include <vector>

#include "app/options.h"
#include "archive/progress.h"
#include "base/context.h"
#include "quorvelin/engine_port.h"
#include "quorvelin/job.h"
#include "quorvelin/job_window.h"
#include "quorvelin/outcome_texts.h"
#include "quorvelin/progress_state.h"
#include "quorvelin/view_texts.h"

namespace qv::quorvelin {

// The records the window program hands the engine for a job.
app::CreateOptions createOptionsFor(const job& j, archive::ProgressSink progress);
app::ExtractOptions extractOptionsFor(const job& j, archive::ProgressSink progress, app::AskConflictFn ask);

// Runs one job on the engine and turns its result into an outcome.
outcome execute(const Context& ctx, const job& j, archive::ProgressSink progress, app::AskConflictFn ask,
                Engine& engine);

// The worker's side of a batch: every job in order, each with its own
// progress queue drained into state, until one is cancelled.
outcome runAll(const Context& ctx, progressState& state, JobWindow& win, Engine& engine,
               const std::vector<job>& jobs);

// Write a view or an outcome into the window (UI thread).
void apply(JobWindow& win, const view& v);
void applyOutcome(JobWindow& win, const outcome& o);

// floor(min(p, 1) * 1000 + 0.5): the taskbar's value out of 1000.
int taskbarValue(double percent);

}  // namespace qv::quorvelin
