#include "quorvelin/conflict_asker.h"

#include <condition_variable>
#include <memory>
#include <utility>

#include "base/format.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

// One question in flight between the asking worker and the UI thread.
struct question {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  int choice = kChoiceSkip;
  bool all = false;

  // The first answer wins; a later one (the drop guard) changes nothing.
  void answer(int c, bool a) {
    {
      std::lock_guard lock(mu);
      if (answered) return;
      answered = true;
      choice = c;
      all = a;
    }
    cv.notify_all();
  }

  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered; });
  }
};

// Lives inside the posted closure: when the window refuses the closure or
// drops it unrun (destroyed meanwhile), the last copy goes away without an
// answer, and this answers skip so the asking worker never waits for ever.
struct dropGuard {
  std::shared_ptr<question> q;
  ~dropGuard() {
    if (q) q->answer(kChoiceSkip, false);
  }
};

app::Conflict mapChoice(int choice) {
  switch (choice) {
    case kChoiceOverwrite:
      return app::Conflict::kOverwrite;
    case kChoiceRename:
      return app::Conflict::kRename;
    default:
      return app::Conflict::kSkip;
  }
}

}  // namespace

conflictAsker::conflictAsker(JobWindow& win, std::string label) : win_(win), label_(std::move(label)) {}

void conflictAsker::setLabel(std::string label) {
  std::lock_guard lock(mu_);
  label_ = std::move(label);
}

app::AskConflictFn conflictAsker::fn() {
  return [this](const std::string& target, const archive::Entry& entry, const vfs::FileInfo& existing) {
    return ask(target, entry, existing);
  };
}

app::Conflict conflictAsker::ask(const std::string& /*target*/, const archive::Entry& entry,
                                 const vfs::FileInfo& existing) {
  std::lock_guard lock(mu_);
  if (applyAll_) return answer_;
  const conflictText text = makeConflictText(entry, existing);
  const std::string title = "같은 이름이 있습니다 · " + label_;
  auto q = std::make_shared<question>();
  auto guard = std::make_shared<dropGuard>();
  guard->q = q;
  JobWindow* win = &win_;
  win_.Post([win, q, guard, title, text] {
    // A question may come before the window's own delay showed it.
    win->Show();
    auto [choice, all] = win->AskConflict(title, text);
    q->answer(choice, all);
  });
  guard.reset();
  q->wait();
  const app::Conflict mapped = mapChoice(q->choice);
  if (q->all) {
    applyAll_ = true;
    answer_ = mapped;
  }
  return mapped;
}

conflictText makeConflictText(const archive::Entry& entry, const vfs::FileInfo& existing) {
  return {entry.Path, "지금 있는 파일: " + describeFile(existing.Size, existing.ModTime),
          "아카이브의 것: " + describeFile(entry.Size, entry.ModTime) + compareNote(entry, existing)};
}

std::string describeFile(int64_t size, const Time& mod_time) {
  std::string s = size >= 0 ? humanBytes(size) : "크기 모름";
  if (!mod_time.IsZero()) {
    const CivilTime c = mod_time.Civil();
    s += Sprintf(" · %04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
  }
  return s;
}

std::string compareNote(const archive::Entry& entry, const vfs::FileInfo& existing) {
  if (entry.ModTime.IsZero() || existing.ModTime.IsZero()) return "";
  // Unix() is already whole seconds: the fraction lives apart.
  const int64_t incoming = entry.ModTime.Unix();
  const int64_t on_disk = existing.ModTime.Unix();
  if (incoming > on_disk) return "  (아카이브 쪽이 새것입니다)";
  if (incoming < on_disk) return "  (지금 있는 파일이 새것입니다)";
  return "  (시각이 같습니다)";
}

}  // namespace qv::quorvelin
