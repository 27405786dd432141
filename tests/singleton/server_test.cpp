/*
 * Tests how a start either leads a batch or hands its request to a leader. Join uses a transport's
 * lock, send and listen steps and returns a Server when it leads. The leader's Server::Collect
 * then gathers forwarded requests until a quiet period passes or a maximum time is reached.
 * ScriptedClock replaces waiting so collection lengths can be checked to the millisecond.
 * ScriptedTransport scripts each transport answer to reach each of Join's outcomes. The fake host
 * and transports carry real requests through a fake pipe for the size-limit and two-start tests.
 */
#include "singleton/server.h"

#include <gtest/gtest.h>

#include <deque>

#include "singleton/fakes.h"

namespace qv::singleton {
namespace {

using std::chrono::milliseconds;
using testing::FakeHost;
using testing::FakeTransport;

Request Extract(std::string path) {
  Request r;
  r.Kind = std::string(kKindExtract);
  r.Paths = {std::move(path)};
  return r;
}

// Arrivals at fixed times after the start; several at one instant are a
// burst that leaves one signal.
class ScriptedClock final : public CollectClock {
 public:
  // Arrivals are milliseconds after construction and must be in ascending order, since only the
  // front is looked at.
  explicit ScriptedClock(std::vector<int> arrivals_ms) : arrivals_(arrivals_ms.begin(), arrivals_ms.end()) {}
  Instant Now() override { return start_ + now_; }
  // Jumps the clock to the first arrival at or before until and reports it, dropping every arrival
  // at that same instant. Otherwise it jumps straight to until and reports none. Collect therefore
  // never waits in real time.
  bool WaitArrival(Instant until) override {
    if (!arrivals_.empty() && start_ + milliseconds(arrivals_.front()) <= until) {
      now_ = milliseconds(arrivals_.front());
      while (!arrivals_.empty() && milliseconds(arrivals_.front()) == now_) arrivals_.pop_front();
      return true;
    }
    // The cast truncates to whole milliseconds, so elapsed() compares exactly with the wanted
    // values.
    now_ = std::chrono::duration_cast<milliseconds>(until - start_);
    return false;
  }
  milliseconds elapsed() const { return now_; }

 private:
  // Only offsets are scripted; the base is one real reading taken at construction.
  const Instant start_ = std::chrono::steady_clock::now();
  milliseconds now_{0};
  std::deque<int> arrivals_;
};

std::vector<int> Every(int step, int count) {
  std::vector<int> v;
  for (int i = 1; i <= count; ++i) v.push_back(i * step);
  return v;
}

// Quiet is 250 ms and the maximum 3000 ms. With no arrivals, Collect ends at 250. An arrival at
// 100 restarts the quiet period: 100 + 250 = 350, and a burst at 100 counts once. Arrivals every
// 200 ms keep restarting it, so the maximum ends it at 3000. An arrival at 2999 still ends at
// 3000, not 3249.
TEST(Collect, EndsAfterQuietNeverPastTheMaximum) {
  struct Case {
    const char* name;
    std::vector<int> arrivals;
    int want_ms;
  } cases[] = {
      {"lone start", {}, 250},
      {"one late start", {100}, 350},
      {"burst restarts once", {100, 100, 100, 100}, 350},
      {"starts 200 ms apart", Every(200, 30), 3000},
      {"arrival just before the deadline", {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400,
                                            2600, 2800, 2999}, 3000},
  };
  for (const Case& c : cases) {
    FakeHost host;
    FakeTransport transport(host);
    Result<Joined> j = Join(transport, Extract("own.zip"));
    ASSERT_TRUE(j.ok()) << j.error().Message();
    ASSERT_NE(j.value().server, nullptr);
    ScriptedClock clock(c.arrivals);
    const std::vector<Request> got = j.value().server->Collect(milliseconds(250), milliseconds(3000), clock);
    EXPECT_EQ(clock.elapsed(), milliseconds(c.want_ms)) << c.name;
    // Scripted arrivals carry no request, so only the leader's own request comes back.
    EXPECT_EQ(got, std::vector<Request>{Extract("own.zip")}) << c.name;
  }
}

// Join's four answers, over transports that answer as scripted.
class ScriptedTransport final : public Transport {
 public:
  // A set error makes that step fail; an empty one lets it succeed.
  Error lead_error, listen_error;
  // What Send returns: the leader's answer text, or an error meaning no leader was reached. The
  // default error lets Join go on to lead.
  Result<std::string> sent = NewError("no pipe");
  std::vector<std::string> messages;
  std::shared_ptr<testing::FakePipe> pipe = std::make_shared<testing::FakePipe>();

  Result<std::unique_ptr<LeadLock>> TakeLead() override {
    if (lead_error) return lead_error;
    return std::unique_ptr<LeadLock>(std::make_unique<LeadLock>());
  }
  Result<std::string> Send(std::string_view message) override {
    messages.emplace_back(message);
    return sent;
  }
  Result<ListenerPtr> Listen() override {
    if (listen_error) return listen_error;
    pipe->Create();
    return ListenerPtr(std::make_unique<testing::FakeListener>(pipe));
  }
};

// Outcomes by case: "y" forwards, and "n" or no answer byte is ErrRejected. A send error leads
// when Listen succeeds. A send error wrapping ErrForeignLeader is returned instead of leading. A
// lock error ends Join even when Send would answer "y". A Listen error is returned after a failed
// send.
TEST(Join, FourAnswers) {
  const Error lead_timeout = NewError("판을 여는 자리를 3s 안에 잡지 못했다");
  const Error pipe_owned = NewError("pipe owned by another process");
  struct Case {
    const char* name;
    Error lead_error, listen_error;
    Result<std::string> sent;
    bool leads, forwarded;
    Error want;
  } cases[] = {
      {"taken", {}, {}, std::string("y"), false, true, {}},
      {"refused", {}, {}, std::string("n"), false, false, ErrRejected},
      {"no answer byte", {}, {}, std::string(), false, false, ErrRejected},
      {"no leader", {}, {}, NewError("no pipe"), true, false, {}},
      {"foreign leader", {}, {}, Errorf("%w: x", ErrForeignLeader), false, false, ErrForeignLeader},
      {"lock not taken", lead_timeout, {}, std::string("y"), false, false, lead_timeout},
      {"pipe already served", {}, pipe_owned, NewError("busy"), false, false, pipe_owned},
  };
  for (const Case& c : cases) {
    ScriptedTransport t;
    t.lead_error = c.lead_error;
    t.listen_error = c.listen_error;
    t.sent = c.sent;
    Request own = Extract("own.zip");
    own.Version = 7;  // the leader keeps its own request as given
    Result<Joined> j = Join(t, own);
    if (c.want) {
      ASSERT_FALSE(j.ok()) << c.name;
      // Is matches the wanted error even when wrapped, as in the foreign-leader case built with
      // %w.
      EXPECT_TRUE(Is(j.error(), c.want)) << c.name << ": " << j.error().Message();
      continue;
    }
    ASSERT_TRUE(j.ok()) << c.name << ": " << j.error().Message();
    EXPECT_EQ(j.value().forwarded, c.forwarded) << c.name;
    EXPECT_EQ(j.value().server != nullptr, c.leads) << c.name;
    if (!t.messages.empty()) {
      // The sent message carries v 1 although own.Version is 7.
      EXPECT_EQ(t.messages[0], R"({"v":1,"kind":"extract","paths":["own.zip"]})");
    }
    if (c.leads) {
      // The leader's own request comes back unchanged, Version 7 included.
      EXPECT_EQ(j.value().server->Collect(milliseconds(1), milliseconds(1)), std::vector<Request>{own});
    }
  }
}

TEST(Serve, TakesUpToTheLimitAndNoFurther) {
  FakeHost host;
  FakeTransport leader(host);
  Result<Joined> j = Join(leader, Extract("own.zip"));
  ASSERT_TRUE(j.ok());
  Server& server = *j.value().server;

  // A valid request padded with spaces to exactly the limit is taken.
  std::string exact = Encode(Extract("big.zip"));
  // Spaces are JSON whitespace, so the padded text still decodes while being exactly
  // kMaxRequestBytes long.
  exact.append(kMaxRequestBytes - exact.size(), ' ');
  EXPECT_EQ(host.pipe->Dial(exact).value(), "y");

  // One byte more is refused without an answer, after reading no more than
  // the limit and one read of the leader's buffer.
  auto ex = std::make_shared<testing::QueuedConnection::Exchange>();
  std::string over = exact + " ";
  // The 8 MiB tail makes reading the whole message clearly exceed the bound checked below.
  over.append(8 << 20, ' ');
  // An empty answer means the leader closed without writing "y" or "n".
  EXPECT_EQ(host.pipe->Dial(over, ex).value(), "");
  EXPECT_GT(ex->read, kMaxRequestBytes);
  EXPECT_LE(ex->read, kMaxRequestBytes + 4096);

  // Invalid requests are answered "n" and the collection goes on.
  EXPECT_EQ(host.pipe->Dial(R"({"v":2,"kind":"extract","paths":["a"]})").value(), "n");
  EXPECT_EQ(host.pipe->Dial(R"({"v":1,"kind":"Extract","paths":["a"]})").value(), "n");
  EXPECT_EQ(host.pipe->Dial(R"({"v":1,"kind":"extract","paths":[]})").value(), "n");
  EXPECT_EQ(host.pipe->Dial(Encode(Extract("later.zip"))).value(), "y");

  // Rejected and oversized requests are absent; the accepted ones follow the leader's own in
  // arrival order.
  const std::vector<Request> got = server.Collect(milliseconds(1), milliseconds(1));
  EXPECT_EQ(got, (std::vector<Request>{Extract("own.zip"), Extract("big.zip"), Extract("later.zip")}));
  // Collect's end must also stop the accept loop within the wait.
  EXPECT_TRUE(server.WaitAcceptStopped(milliseconds(5000)));
}

TEST(Join, SecondStartForwardsToTheFirst) {
  FakeHost host;
  FakeTransport first(host), second(host);
  Result<Joined> lead = Join(first, Extract("1.zip"));
  ASSERT_TRUE(lead.ok());
  ASSERT_NE(lead.value().server, nullptr);
  // second shares the host with first, so it finds first's pipe and forwards instead of leading.
  Result<Joined> fwd = Join(second, Extract("2.zip"));
  ASSERT_TRUE(fwd.ok()) << fwd.error().Message();
  EXPECT_TRUE(fwd.value().forwarded);
  EXPECT_EQ(lead.value().server->Collect(milliseconds(1), milliseconds(1)),
            (std::vector<Request>{Extract("1.zip"), Extract("2.zip")}));
  // After the collection the pipe is gone: the next start leads its own batch.
  Result<Joined> next = Join(second, Extract("3.zip"));
  ASSERT_TRUE(next.ok());
  EXPECT_NE(next.value().server, nullptr);
}

}  // namespace
}  // namespace qv::singleton
