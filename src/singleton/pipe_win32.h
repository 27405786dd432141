// The handoff over the system's named pipes: the pipe and leader-mutex names
// per user and session, owner-only pipe security, and the Transport that
// Join uses in the window program. Windows only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "singleton/server.h"
#include "singleton/transport.h"

namespace qv::singleton {

// "<session>-<user SID>" of a process, e.g. "1-S-1-5-21-…-1001".
Result<std::string> ProcessKey(DWORD pid);
// The key of this process, read from its own token.
Result<std::string> UserKey();

// The system calls the pipe transport makes, replaceable by tests.
struct PipeCalls {
  HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = ::CreateFileW;
  HANDLE(WINAPI* createNamedPipe)(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                  LPSECURITY_ATTRIBUTES) = ::CreateNamedPipeW;
  BOOL(WINAPI* serverProcessId)(HANDLE, PULONG) = ::GetNamedPipeServerProcessId;
  // The key of the process serving the pipe, compared with UserKey().
  Result<std::string> (*processKey)(DWORD pid) = ProcessKey;
};

struct PipeOptions {
  // Appended to the pipe and mutex names, so tests stay apart from a real
  // program and from each other.
  std::string tag;
  PipeCalls calls;
};

Result<std::unique_ptr<Transport>> NewPipeTransport(const PipeOptions& opts = {});

// Join over this user's pipe in this session.
Result<Joined> Join(const Request& req);

}  // namespace qv::singleton
