// The answer to a request to end the program: the code each request ends
// with and which of them the handler must wait out.
#include "qvl/termination.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "qvl/exit_codes.h"

namespace qv::qvl {
namespace {

using namespace std::chrono_literals;

TEST(Termination, ConsoleEventsStandForTheirSignals) {
  const struct {
    uint32_t type;
    int code;
    bool ends_process;
  } cases[] = {
      {kCtrlCEvent, 130, false},     {kCtrlBreakEvent, 130, false},   {kCtrlCloseEvent, 129, true},
      {kCtrlLogoffEvent, 143, true}, {kCtrlShutdownEvent, 143, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::optional<StopRequest> got = requestForConsoleEvent(c.type);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->exitCode, c.code);
    EXPECT_EQ(got->endsProcess, c.ends_process);
  }
  // Event numbers Windows does not send to console programs stay with the
  // system.
  for (uint32_t other : {3u, 4u, 7u}) EXPECT_FALSE(requestForConsoleEvent(other).has_value()) << other;
  EXPECT_EQ(requestForConsoleEvent(kCtrlCEvent)->exitCode, kExitCanceled);
}

TEST(Termination, ACancelledRunEndsWithTheFirstRequestsCode) {
  const struct {
    const char* why;
    std::vector<int> requests;
    int run_code;
    int want;
  } cases[] = {
      {"no request", {}, 0, 0},
      {"no request, cancelled some other way", {}, kExitCanceled, kExitCanceled},
      {"hang-up, then interrupt", {129, 130}, kExitCanceled, 129},
      {"termination", {143}, kExitCanceled, 143},
      {"the run finished before it saw the request", {143}, kExitOK, kExitOK},
      {"the run failed on its own", {143}, kExitCorrupt, kExitCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Termination term;
    for (int code : c.requests) term.Request(code);
    EXPECT_EQ(term.Ctx().Done(), !c.requests.empty());
    EXPECT_EQ(term.Finish(c.run_code), c.want);
    EXPECT_EQ(term.WaitFinished(0ms), c.want);
  }
}

}  // namespace
}  // namespace qv::qvl
