// The window program's answer to an extraction's conflict question: asks the
// user one question at a time in the conflict dialog over the progress
// window, and remembers an answer given for all remaining conflicts.
//
// Thread safety: ask and setLabel may be called from any thread but the UI
// thread (ask blocks until the UI thread has answered); one lock serialises
// them, so the label never changes while a question is open.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/options.h"
#include "archive/entry.h"
#include "base/time.h"
#include "quorvelin/job_window.h"
#include "vfs/file.h"

namespace qv::quorvelin {

class conflictAsker {
 public:
  conflictAsker(JobWindow& win, std::string label);
  conflictAsker(const conflictAsker&) = delete;
  conflictAsker& operator=(const conflictAsker&) = delete;

  // Never kAsk or kNewer: overwrite, rename or skip. A question the window
  // refuses or drops unanswered skips.
  app::Conflict ask(const std::string& target, const archive::Entry& entry, const vfs::FileInfo& existing);
  void setLabel(std::string label);
  // ask, bound to this asker, for ExtractOptions::AskConflict. The asker
  // must outlive the extraction.
  app::AskConflictFn fn();

 private:
  JobWindow& win_;
  std::mutex mu_;
  std::string label_;
  bool applyAll_ = false;
  app::Conflict answer_ = app::Conflict::kSkip;
};

conflictText makeConflictText(const archive::Entry& entry, const vfs::FileInfo& existing);
// "1.5 KB · 2024-03-05 14:07" in the time's own zone; "크기 모름" for an
// unknown size; no time part for an unset time.
std::string describeFile(int64_t size, const Time& mod_time);
// Which side is newer, to the second; empty unless both times are set.
std::string compareNote(const archive::Entry& entry, const vfs::FileInfo& existing);

}  // namespace qv::quorvelin
