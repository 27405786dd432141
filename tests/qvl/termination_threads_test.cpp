// The hand-over from the run's clean-up to a console handler that waits for
// it on a thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "qvl/exit_codes.h"
#include "qvl/termination.h"

namespace qv::qvl {
namespace {

using namespace std::chrono_literals;

TEST(Termination, AWaitingHandlerGetsTheCodeOnceTheRunHasCleanedUp) {
  Termination term;
  term.Request(129);
  EXPECT_FALSE(term.WaitFinished(20ms).has_value());  // still cleaning up: the wait ends at its limit
  std::optional<int> got;
  std::thread handler([&] { got = term.WaitFinished(60s); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(term.Finish(kExitCanceled), 129);
  handler.join();
  EXPECT_EQ(got, 129);
}

}  // namespace
}  // namespace qv::qvl
