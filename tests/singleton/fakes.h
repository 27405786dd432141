// In-memory stand-ins for the pipe: connections that deliver a scripted
// message in pieces, a listener fed by a queue, and a transport that wires
// clients to a leader in the same process.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "singleton/server.h"
#include "singleton/transport.h"

namespace qv::singleton::testing {

// A client's message, read in pieces of at most the reader's buffer; records
// the answer and how much was read.
class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(std::string message) : message_(std::move(message)) {}
  Result<Piece> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), message_.size() - pos_);
    std::copy_n(message_.data() + pos_, n, buf.data());
    pos_ += n;
    read_ += n;
    return Piece{n, pos_ < message_.size()};
  }
  Error Answer(char byte) override {
    answer_ += byte;
    return {};
  }
  const std::string& answer() const { return answer_; }
  size_t read() const { return read_; }

 private:
  std::string message_;
  size_t pos_ = 0;
  size_t read_ = 0;
  std::string answer_;
};

// A connection whose answer is handed back to a waiting client.
class QueuedConnection final : public Connection {
 public:
  struct Exchange {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string answer;
    size_t read = 0;  // bytes the leader read of the message
  };
  QueuedConnection(std::string message, std::shared_ptr<Exchange> ex, class FakePipe* pipe)
      : inner_(std::move(message)), ex_(std::move(ex)), pipe_(pipe) {}
  ~QueuedConnection() override;
  Result<Piece> Read(std::span<char> buf) override { return inner_.Read(buf); }
  Error Answer(char byte) override {
    std::lock_guard lock(ex_->mu);
    ex_->answer += byte;
    return {};
  }

 private:
  FakeConnection inner_;
  std::shared_ptr<QueuedConnection::Exchange> ex_;
  class FakePipe* pipe_;
};

// The pipe of one leader, as the system keeps it: a client connects only to
// a waiting instance; while every instance is busy it retries; with no
// instance at all there is no pipe. Wake connects like any client.
class FakePipe {
 public:
  // Sends one message and waits for the answer ("" when the connection ended
  // without one); an error when no leader listens.
  Result<std::string> Dial(std::string message) {
    auto ex = std::make_shared<QueuedConnection::Exchange>();
    return Dial(std::move(message), ex);
  }
  Result<std::string> Dial(std::string message, const std::shared_ptr<QueuedConnection::Exchange>& ex) {
    if (Error err = Connect(std::move(message), ex)) return err;
    std::unique_lock lock(ex->mu);
    ex->cv.wait(lock, [&] { return ex->done; });
    return ex->answer;
  }
  // Connects and hangs up at once, as the closing self-connection does.
  void Knock() { (void)Connect("", std::make_shared<QueuedConnection::Exchange>()); }

  // The listener's side.
  void Create() {
    {
      std::lock_guard lock(mu_);
      waiting_ = true;
    }
    cv_.notify_all();
  }
  ConnectionPtr Accept() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return connected_ != nullptr; });
    return std::move(connected_);
  }
  Error Connect(std::string message, const std::shared_ptr<QueuedConnection::Exchange>& ex) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return waiting_ || busy_ == 0; });
      if (!waiting_) return NewError("no pipe");
      waiting_ = false;
      ++busy_;
      connected_ = std::make_unique<QueuedConnection>(std::move(message), ex, this);
    }
    cv_.notify_all();
    return {};
  }
  void HungUp() {
    {
      std::lock_guard lock(mu_);
      --busy_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;  // an instance waits for a client
  int busy_ = 0;          // instances serving a client
  ConnectionPtr connected_;
};

inline QueuedConnection::~QueuedConnection() {
  pipe_->HungUp();
  {
    std::lock_guard lock(ex_->mu);
    ex_->done = true;
    ex_->read = inner_.read();
  }
  ex_->cv.notify_all();
}

class FakeListener final : public Listener {
 public:
  explicit FakeListener(std::shared_ptr<FakePipe> pipe) : pipe_(std::move(pipe)) {}
  ConnectionPtr Accept() override { return pipe_->Accept(); }
  bool Next() override {
    pipe_->Create();
    return true;
  }
  void Wake() override { pipe_->Knock(); }

 private:
  std::shared_ptr<FakePipe> pipe_;
};

class FakeLock final : public LeadLock {
 public:
  explicit FakeLock(std::mutex& mu) : lock_(mu) {}

 private:
  std::unique_lock<std::mutex> lock_;
};

// Several "processes" of one user share one FakeHost.
struct FakeHost {
  std::mutex lead;
  std::shared_ptr<FakePipe> pipe = std::make_shared<FakePipe>();
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(FakeHost& host) : host_(host) {}
  Result<std::unique_ptr<LeadLock>> TakeLead() override {
    return std::unique_ptr<LeadLock>(std::make_unique<FakeLock>(host_.lead));
  }
  Result<std::string> Send(std::string_view message) override { return host_.pipe->Dial(std::string(message)); }
  Result<ListenerPtr> Listen() override {
    host_.pipe->Create();
    return ListenerPtr(std::make_unique<FakeListener>(host_.pipe));
  }

 private:
  FakeHost& host_;
};

}  // namespace qv::singleton::testing
