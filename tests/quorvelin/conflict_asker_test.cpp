/*
 * Tests conflictAsker, which carries a conflict question from a worker thread to a window's UI
 * thread and turns the user's choice into an app::Conflict policy. It also tests makeConflictText,
 * which builds the lines comparing a file on disk with an archive entry. uiThread runs a
 * FakeWindow loop on its own thread, so each ask from a worker reaches the window only through a
 * posted closure. The tests cover one question at a time, a ticked answer that holds across
 * setLabel, the mapping of choice numbers, a skip when the question never runs, and the text
 * format.
 */
#include "quorvelin/conflict_asker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fake_window.h"

namespace qv::quorvelin {
namespace {

using testing::FakeWindow;
using testing::WindowRecord;

// Builds an entry with only path, size and time set, which are the fields the asker and
// makeConflictText read here.
archive::Entry entry(std::string path, int64_t size, Time mod) {
  archive::Entry e;
  e.Path = std::move(path);
  e.Size = size;
  e.ModTime = mod;
  return e;
}

// A regular file's size and time, standing for what already sits at the destination.
vfs::FileInfo onDisk(int64_t size, Time mod) {
  vfs::FileInfo fi;
  fi.Kind = vfs::FileKind::kRegular;
  fi.Size = size;
  fi.ModTime = mod;
  return fi;
}

// A progress window whose loop runs on its own thread, as the UI thread.
class uiThread {
 public:
  // rec is declared before win, so it is built first and win receives a live record; swapping the
  // two members would hand win an empty pointer.
  uiThread() : rec(std::make_shared<WindowRecord>()), win(rec, nullptr) {
    // Set before the thread starts, so the loop never runs the default idle step: it only waits up
    // to 5 ms for posted work or a close.
    rec->idle = [this] { win.waitForWork(); };
    thread_ = std::thread([this] { win.Run(); });
  }
  ~uiThread() {
    FakeWindow* w = &win;
    // Close runs on the loop thread itself, which makes the loop break so join can return.
    win.Post([w] { w->Close(); });  // refused only when the loop already ended
    // The loop uses win and rec, so it must end before those members are destroyed.
    thread_.join();
  }

  std::shared_ptr<WindowRecord> rec;
  FakeWindow win;

 private:
  std::thread thread_;
};

// Eight workers ask at once; the answer counts how many questions are open together, and the peak
// must stay at one.
TEST(ConflictAsker, OneQuestionAtATime) {
  uiThread ui;
  std::atomic<int> open{0}, most{0}, asked{0};
  ui.rec->answer = [&](std::string_view, const conflictText&) {
    const int now = ++open;
    most = std::max(most.load(), now);
    ++asked;
    // Holds each question open for a while, so an asker that let questions overlap would push the
    // peak above one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --open;
    // The false is the unticked box, so the asker must ask again for the next file.
    return std::pair{kChoiceOverwrite, false};
  };
  conflictAsker asker(ui.win, "a.zip");
  std::vector<std::thread> workers;
  std::atomic<int> overwrites{0};
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      std::string name = "f";
      name += std::to_string(i);
      const auto e = entry(name, 1, Time());
      if (asker.ask("/t", e, onDisk(1, Time())) == app::Conflict::kOverwrite) ++overwrites;
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(most.load(), 1) << "two questions were open at once";
  EXPECT_EQ(asked.load(), 8) << "an unticked answer holds for one file only";
  EXPECT_EQ(overwrites.load(), 8);
  EXPECT_TRUE(ui.rec->has("show")) << "the question shows the window first";
}

// A ticked answer is asked once and then returned for every later file, from any thread.
TEST(ConflictAsker, TickedAnswerHoldsForTheRestOfTheBatch) {
  uiThread ui;
  std::atomic<int> asked{0};
  std::string title;
  ui.rec->answer = [&](std::string_view t, const conflictText&) {
    ++asked;
    title = std::string(t);
    return std::pair{kChoiceRename, true};
  };
  conflictAsker asker(ui.win, "a.zip");
  const auto e = entry("f", 1, Time());
  EXPECT_EQ(asker.ask("/t", e, onDisk(1, Time())), app::Conflict::kRename);
  // The title is the fixed question text, " · " and the label given to the constructor.
  EXPECT_EQ(title, "같은 이름이 있습니다 · a.zip");

  std::vector<std::thread> workers;
  std::atomic<int> renames{0};
  // Relabelling for the next archive keeps the remembered answer, so asked stays 1 below.
  asker.setLabel("b.zip");  // the next archive of the batch
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      if (asker.ask("/t", e, onDisk(1, Time())) == app::Conflict::kRename) ++renames;
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(renames.load(), 4);
  EXPECT_EQ(asked.load(), 1);
}

// Each choice number maps to a policy, and any value outside the three known choices becomes a
// skip.
TEST(ConflictAsker, ChoicesMapToPolicies) {
  const struct {
    int choice;
    app::Conflict want;
  } cases[] = {
      {kChoiceSkip, app::Conflict::kSkip},
      {kChoiceOverwrite, app::Conflict::kOverwrite},
      {kChoiceRename, app::Conflict::kRename},
      {3, app::Conflict::kSkip},  // never passes ask or newer on
      {4, app::Conflict::kSkip},
      {-1, app::Conflict::kSkip},
  };
  uiThread ui;
  conflictAsker asker(ui.win, "a.zip");
  for (const auto& c : cases) {
    // Unticked, so every case is really asked instead of reusing the previous case's answer.
    ui.rec->answer = [&](std::string_view, const conflictText&) { return std::pair{c.choice, false}; };
    EXPECT_EQ(asker.ask("/t", entry("f", 1, Time()), onDisk(1, Time())), c.want) << c.choice;
  }
}

// When the question can never reach the user, ask must return skip instead of blocking.
TEST(ConflictAsker, DroppedQuestionSkips) {
  // Refused: the window is already gone.
  {
    auto rec = std::make_shared<WindowRecord>();
    FakeWindow win(rec, nullptr);
    // The window closes before the asker exists, so Post refuses the closure and ask returns at
    // once.
    win.Close();
    conflictAsker asker(win, "a.zip");
    EXPECT_EQ(asker.ask("/t", entry("f", 1, Time()), onDisk(1, Time())), app::Conflict::kSkip);
  }
  // Queued, then dropped unrun when the window is destroyed.
  {
    auto rec = std::make_shared<WindowRecord>();
    FakeWindow win(rec, nullptr);
    conflictAsker asker(win, "a.zip");
    // Starts at kAsk, so the skip checked below can only come from ask's own return.
    app::Conflict got = app::Conflict::kAsk;
    // No loop runs this window, so the posted question waits in the queue and the worker blocks in
    // ask.
    std::thread worker([&] { got = asker.ask("/t", entry("f", 1, Time()), onDisk(1, Time())); });
    // Spins until the closure is queued, so Close drops it unrun instead of refusing it.
    for (;;) {
      {
        std::lock_guard lock(rec->mu);
        if (!rec->queue.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    win.Close();
    worker.join();
    EXPECT_EQ(got, app::Conflict::kSkip);
    // AskConflict logs "ask" first, so the missing line proves the dropped closure never ran.
    EXPECT_FALSE(rec->has("ask 같은 이름이 있습니다 · a.zip"));
  }
}

TEST(ConflictAsker, Texts) {
  // The archive time carries a +9 h offset, and sameSecond is the same whole second in UTC. Both
  // print in their own zone, so their hours differ, yet they still compare as equal.
  const Time seoul = Time::FromUnix(1709615279, 500000000, 9 * 3600);  // 2024-03-05 14:07:59.5 +09:00
  const Time sameSecond = Time::FromUnix(1709615279, 0, 0);
  const Time later = Time::FromUnix(1709615280, 0, 0);
  const struct {
    const char* why;
    archive::Entry e;
    vfs::FileInfo disk;
    const char* existing;
    const char* incoming;
  } cases[] = {
      {"times printed in their own zone; same second", entry("d/f.txt", 1536, seoul), onDisk(10, sameSecond),
       "지금 있는 파일: 10 B · 2024-03-05 05:07", "아카이브의 것: 1.5 KB · 2024-03-05 14:07  (시각이 같습니다)"},
      {"archive newer", entry("f", 0, later), onDisk(0, sameSecond), "지금 있는 파일: 0 B · 2024-03-05 05:07",
       "아카이브의 것: 0 B · 2024-03-05 05:08  (아카이브 쪽이 새것입니다)"},
      {"file on disk newer", entry("f", 1, sameSecond), onDisk(1, later), "지금 있는 파일: 1 B · 2024-03-05 05:08",
       "아카이브의 것: 1 B · 2024-03-05 05:07  (지금 있는 파일이 새것입니다)"},
      {"no size, no time: no comparison", entry("f", -1, Time()), onDisk(5, later),
       "지금 있는 파일: 5 B · 2024-03-05 05:08", "아카이브의 것: 크기 모름"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // 1536 bytes prints as 1.5 KB. Times show only to the minute, so a one-second gap can still
    // change the minute shown. A size of -1 with a zero time gives the unknown-size text and no
    // comparison.
    const conflictText t = makeConflictText(c.e, c.disk);
    EXPECT_EQ(t.Path, c.e.Path);
    EXPECT_EQ(t.Existing, c.existing);
    EXPECT_EQ(t.Incoming, c.incoming);
  }
}

}  // namespace
}  // namespace qv::quorvelin
