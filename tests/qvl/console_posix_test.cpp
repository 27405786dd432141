// The POSIX side of the requests to end the program: SIGINT, SIGTERM and
// SIGHUP cancel the run's token without ending the process, and the run ends
// with the first one's code; a signal ignored at start stays ignored; a
// closed pipe is an error, not a fatal signal.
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

TEST(InterruptGuard, EachStopSignalCancelsAndLaterOnesChangeNothing) {
  const struct {
    int signo;
    int code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signo);
    InterruptGuard guard;
    EXPECT_FALSE(guard.Ctx().Done());
    ASSERT_EQ(::raise(c.signo), 0);
    EXPECT_TRUE(WaitDone(guard.Ctx()));
    for (int later : {SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(::raise(later), 0);  // still alive
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(guard.Finish(130), c.code);
  }
  // The guard gave the signal back as it found it.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

TEST(InterruptGuard, ASignalIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &old), 0);
  {
    InterruptGuard guard;
    ASSERT_EQ(::raise(SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(guard.Ctx().Done());
    EXPECT_EQ(guard.Finish(0), 0);
  }
  sigaction(SIGHUP, &old, nullptr);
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
