#include "singleton/server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::singleton {

const Error ErrRejected = NewError("이미 열린 판이 모으기를 마쳤다");
const Error ErrForeignLeader =
    NewError("이 판의 파이프를 연 쪽이 같은 사용자, 같은 세션의 프로세스가 아니다 — 요청을 보내지 않았다");

namespace detail {

// A signal that holds at most one arrival: several in a row leave one.
class ArrivalSignal {
 public:
  void Notify() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_one();
  }
  bool WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, until, [&] { return set_; })) return false;
    set_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct ServerState {
  ListenerPtr listener;
  std::mutex mu;
  std::vector<Request> reqs;  // guarded by mu
  ArrivalSignal arrived;
  std::atomic<bool> collecting{false};
  std::atomic<bool> closed{false};

  std::mutex done_mu;
  std::condition_variable done_cv;
  bool accept_done = false;  // guarded by done_mu
};

namespace {

// The steady clock over the server's own arrival signal.
class SystemClock final : public CollectClock {
 public:
  explicit SystemClock(ArrivalSignal& arrived) : arrived_(arrived) {}
  Instant Now() override { return std::chrono::steady_clock::now(); }
  bool WaitArrival(Instant until) override { return arrived_.WaitUntil(until); }

 private:
  ArrivalSignal& arrived_;
};

Error Serve(ServerState& state, Connection& conn);

Result<std::string> ReadMessage(Connection& conn) {
  std::string msg;
  char buf[4096];
  for (;;) {
    Result<Connection::Piece> piece = conn.Read(buf);
    if (!piece.ok()) return piece.error();
    msg.append(buf, piece.value().n);
    // Stop as soon as the limit is passed: a sender cannot make the leader
    // buffer more than the limit and one read.
    if (msg.size() > kMaxRequestBytes) return Errorf("요청이 %d 바이트를 넘는다", kMaxRequestBytes);
    if (!piece.value().more) return msg;
  }
}

// Serves clients one at a time until no instance waits or the collection
// closed; holds the state so it outlives the Server.
void AcceptLoop(const std::shared_ptr<ServerState>& state) {
  for (;;) {
    ConnectionPtr conn = state->listener->Accept();
    if (conn == nullptr) break;
    if (state->closed.load()) {
      (void)Serve(*state, *conn);
      break;
    }
    // The next instance comes first so another start can connect meanwhile.
    const bool more = state->listener->Next();
    (void)Serve(*state, *conn);
    if (!more) break;
  }
  {
    std::lock_guard lock(state->done_mu);
    state->accept_done = true;
  }
  state->done_cv.notify_all();
}

// Serves one client: reads its message, takes it while collecting and
// answers "y", else "n". An unreadable or oversized message ends the
// connection without an answer.
Error Serve(ServerState& state, Connection& conn) {
  Result<std::string> msg = ReadMessage(conn);
  if (!msg.ok()) return msg.error();
  bool taken = false;
  {
    std::lock_guard lock(state.mu);
    if (state.collecting.load()) {
      Result<Request> req = Decode(msg.value());
      if (req.ok()) {
        state.reqs.push_back(std::move(req).value());
        taken = true;
      }
    }
  }
  if (taken) state.arrived.Notify();
  return conn.Answer(taken ? 'y' : 'n');
}

}  // namespace
}  // namespace detail

std::vector<Request> Server::Collect(std::chrono::milliseconds quiet, std::chrono::milliseconds max) {
  detail::SystemClock clock(state_->arrived);
  return Collect(quiet, max, clock);
}

std::vector<Request> Server::Collect(std::chrono::milliseconds quiet, std::chrono::milliseconds max,
                                     CollectClock& clock) {
  const CollectClock::Instant deadline = clock.Now() + max;
  CollectClock::Instant timer = std::min(clock.Now() + quiet, deadline);
  while (clock.WaitArrival(timer)) {
    const auto left = std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock.Now()),
                               std::chrono::duration_cast<std::chrono::nanoseconds>(quiet));
    if (left <= std::chrono::nanoseconds::zero()) break;
    timer = clock.Now() + left;
  }
  Close();
  std::lock_guard lock(state_->mu);
  return state_->reqs;
}

void Server::Close() {
  if (state_ == nullptr || state_->closed.exchange(true)) return;
  {
    std::lock_guard lock(state_->mu);
    state_->collecting.store(false);
  }
  state_->listener->Wake();
}

bool Server::WaitAcceptStopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->done_mu);
  return state_->done_cv.wait_for(lock, timeout, [&] { return state_->accept_done; });
}

Result<Joined> Join(Transport& transport, const Request& req) {
  Result<std::unique_ptr<LeadLock>> lead = transport.TakeLead();
  if (!lead.ok()) return lead.error();
  // The lock is held until this function returns, on every path.
  const std::unique_ptr<LeadLock> held = std::move(lead).value();

  Request wire = req;
  wire.Version = kRequestVersion;
  Result<std::string> answer = transport.Send(Encode(wire));
  if (answer.ok()) {
    if (answer.value() == "y") return Joined{nullptr, true};
    return ErrRejected;
  }
  if (Is(answer.error(), ErrForeignLeader)) return answer.error();

  // No leader listens: this start leads.
  Result<ListenerPtr> listener = transport.Listen();
  if (!listener.ok()) return listener.error();
  auto state = std::make_shared<detail::ServerState>();
  state->listener = std::move(listener).value();
  state->collecting.store(true);
  state->reqs.push_back(req);
  std::thread([state] { detail::AcceptLoop(state); }).detach();
  return Joined{std::make_unique<Server>(std::move(state)), false};
}

}  // namespace qv::singleton
