// Coalescing the starts of one batch: the first start to call Join becomes
// the leader and collects, until a quiet period passes, the requests that
// later starts forward to it over the transport.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "singleton/request.h"
#include "singleton/transport.h"

namespace qv::singleton {

// "The running leader has finished collecting": the leader took no more
// requests; the start runs its own job.
extern const Error ErrRejected;

// The largest request message a leader reads.
inline constexpr size_t kMaxRequestBytes = 1 << 20;

namespace detail {
struct ServerState;
}

// The clock Collect waits on; tests drive their own.
class CollectClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~CollectClock() = default;
  virtual Instant Now() = 0;
  // Waits until `until` or until an arrival was signalled (consuming the
  // signal); true on an arrival.
  virtual bool WaitArrival(Instant until) = 0;
};

// The leader's side. Destroying it closes the collection.
class Server {
 public:
  explicit Server(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Close(); }

  // Waits for later requests until `quiet` passes without one, never longer
  // than `max` in all; then closes the collection and returns every request
  // taken, the leader's own first.
  std::vector<Request> Collect(std::chrono::milliseconds quiet, std::chrono::milliseconds max);
  std::vector<Request> Collect(std::chrono::milliseconds quiet, std::chrono::milliseconds max, CollectClock& clock);

  // Ends the collection: later requests are answered "n". The first call
  // acts; it does not wait for the accept task, which owns what it uses.
  void Close();

  // Waits up to `timeout` for the accept task to stop; true when it has.
  bool WaitAcceptStopped(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<detail::ServerState> state_;
};

// How a start took part.
struct Joined {
  std::unique_ptr<Server> server;  // set when this start leads
  bool forwarded = false;          // the leader took the request
};

// Forwards req to a running leader, or becomes the leader holding req. A
// leader that no longer collects gives ErrRejected.
Result<Joined> Join(Transport& transport, const Request& req);

}  // namespace qv::singleton
