// The answer to a request to end the program: the code each request ends
// with, which of them the handler must wait out, and how each is told.
#include "qvl/termination.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qvl/exit_codes.h"
#include "qvl/text.h"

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

// What stopped the run is told as it was: the first request's, whatever
// came after it, and the interrupt's plain cancellation as the user's
// Ctrl+C. An error that is not the cancellation is told as it is.
TEST(Termination, TheRunIsToldWhichRequestStoppedIt) {
  const std::string interrupt = "중단 요청(Ctrl+C)을 받아 작업을 취소했습니다";
  const Error failure = NewError("다른 실패");
  const struct {
    const char* why;
    std::vector<int> requests;
    Error err;
    std::string want;
  } cases[] = {
      {"interrupt", {130}, ErrContextCanceled, interrupt},
      {"hang-up", {129}, ErrContextCanceled, "터미널이 닫혀(SIGHUP) 작업을 취소했습니다"},
      {"termination, then interrupt",
       {143, 130},
       Errorf("a.zip: %w", ErrContextCanceled),
       "종료 요청(SIGTERM)을 받아 작업을 취소했습니다"},
      {"a failure of its own", {143}, failure, "다른 실패"},
      {"no request", {}, ErrContextCanceled, interrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Termination term;
    for (int code : c.requests) term.Request(code);
    const Error told = stoppedBy(term.Ctx(), c.err);
    EXPECT_EQ(ErrorText(told), c.want);
    EXPECT_EQ(exitFor(told), Is(c.err, ErrContextCanceled) ? kExitCanceled : kExitFailure);
  }
}

}  // namespace
}  // namespace qv::qvl
