// The seams between the handoff's logic and the system's named pipes, so the
// logic runs natively against fakes and on Windows against the pipe adapter
// (pipe_win32.h).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace qv::singleton {

// One client connection as the leader sees it. Destroying it hangs up.
class Connection {
 public:
  struct Piece {
    size_t n = 0;
    bool more = false;  // the message goes on past this piece
  };
  virtual ~Connection() = default;
  // Reads the next piece of the client's one message.
  virtual Result<Piece> Read(std::span<char> buf) = 0;
  // Writes the one answer byte and waits until the client has read it.
  virtual Error Answer(char byte) = 0;
};
using ConnectionPtr = std::unique_ptr<Connection>;

// The leader's listening side: one waiting pipe instance at a time.
class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for a client on the waiting instance and hands it over; nullptr
  // when no instance waits or the wait failed (the instance is then closed).
  virtual ConnectionPtr Accept() = 0;
  // Makes the next waiting instance, so another client can connect while one
  // is served; false when it could not (no instance waits then).
  virtual bool Next() = 0;
  // Connects once and hangs up at once, to wake an Accept that waits.
  virtual void Wake() = 0;
};
using ListenerPtr = std::unique_ptr<Listener>;

// Held while a start decides whether it forwards or leads.
class LeadLock {
 public:
  virtual ~LeadLock() = default;
};

// What Join needs of the system.
class Transport {
 public:
  virtual ~Transport() = default;
  // Takes the lock that serialises starts deciding to forward or to lead.
  virtual Result<std::unique_ptr<LeadLock>> TakeLead() = 0;
  // Sends one message to the running leader and returns its answer (one
  // byte, or nothing). Fails when no leader listens, or with an error
  // matching ErrForeignLeader when whoever serves the pipe is not this user
  // in this session (nothing is written then).
  virtual Result<std::string> Send(std::string_view message) = 0;
  // Makes the first waiting instance; fails when the pipe is already served.
  virtual Result<ListenerPtr> Listen() = 0;
};

extern const Error ErrForeignLeader;

}  // namespace qv::singleton
