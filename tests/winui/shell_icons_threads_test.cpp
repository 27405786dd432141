#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "winui/shell_icons.h"

namespace qv::winui::detail {
namespace {

// Counts questions per name; answers a made-up index per key.
class CountingShell : public ShellIconPort {
 public:
  std::atomic<int> listQuestions{0};
  std::map<std::string, int> questions;  // guarded by the cache's own mutex

  uintptr_t smallImageList() override {
    ++listQuestions;
    std::this_thread::yield();
    return 0x99;
  }
  int querySysIcon(std::string_view name, uint32_t) override {
    const int n = ++questions[std::string(name)];
    return static_cast<int>(name.size()) * 10 + n - 1;  // the first answer is name.size() * 10
  }
};

TEST(IconCacheThreads, OneQuestionPerKeyFromManyThreads) {
  CountingShell shell;
  IconCache cache(shell);
  const std::vector<std::string> names = {"a.gz", "b.GZ", "c.txt", "README", ".bashrc", "x\\y.TXT", "z.7z"};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::string& name = names[(t + round) % names.size()];
        const int got = cache.iconIndex(name, false);
        const int want = static_cast<int>(1 + extOf(name).size()) * 10;  // asked as "a" + key
        if (got != want) ++wrong;
        if (cache.iconIndex("dir", true) != 60) ++wrong;  // "folder"
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(shell.listQuestions, 1);
  const std::map<std::string, int> want = {{"a.gz", 1}, {"a.txt", 1}, {"a", 1}, {"a.7z", 1}, {"folder", 1}};
  EXPECT_EQ(shell.questions, want);
}

}  // namespace
}  // namespace qv::winui::detail
