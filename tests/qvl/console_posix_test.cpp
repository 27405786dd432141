// The POSIX interrupt seam: SIGINT cancels the run's token and does not end
// the process; a closed pipe is an error, not a fatal signal.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qvl/console.h"

namespace qv::qvl {
namespace {

bool WaitDone(const Context& ctx) {
  for (int i = 0; i < 500 && !ctx.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return ctx.Done();
}

TEST(InterruptGuard, SigintCancelsAndLaterOnesChangeNothing) {
  InterruptGuard guard;
  EXPECT_FALSE(guard.Ctx().Done());
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(WaitDone(guard.Ctx()));
  ASSERT_EQ(::raise(SIGINT), 0);  // still alive, still cancelled
  EXPECT_TRUE(guard.Ctx().Done());
}

TEST(InterruptGuard, ClosedPipeIsAnErrorNotADeath) {
  InterruptGuard guard;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  ::close(fds[1]);
}

}  // namespace
}  // namespace qv::qvl
