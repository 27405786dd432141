/*
 * Gives the window program a single-leader handoff over named pipes. NewPipeTransport reads this
 * process's token to build the key "<session>-<SID>", derives the pipe and mutex names from it
 * plus the tag, and makes an owner-only security descriptor, all held in one PipeSetup that the
 * transport and its listener share. A start first calls TakeLead to hold the mutex. The leader
 * then calls Listen, and its server cycles Accept, Next and Wake on the listener. Any other start
 * calls Send, which checks that the pipe's server carries the same key before writing its request
 * and reading a one-byte answer.
 */
#include "singleton/pipe_win32.h"

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "base/error.h"
#include "base/utf.h"

namespace qv::singleton {

namespace {

using Clock = std::chrono::steady_clock;

// How long TakeLead waits for the mutex; the timeout message spells out "3s", so change both
// together.
constexpr DWORD kLeadWaitMs = 3000;
constexpr auto kSendDial = std::chrono::seconds(2);
// Short because Wake only needs to complete a pending ConnectNamedPipe, and a failure is ignored.
constexpr auto kWakeDial = std::chrono::milliseconds(300);
// Output and input buffer size of every pipe instance.
constexpr DWORD kPipeBuffer = 65536;

Error SysErr(const char* what, const char* op, DWORD code) {
  return Errorf("%s: %w", what, NewSysError(op, "", static_cast<int>(code)));
}

// Owning wrapper that closes the handle unless it is null or INVALID_HANDLE_VALUE; it can be
// neither copied nor moved.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

struct UserIdentity {
  DWORD session = 0;
  std::wstring sid;
};

Result<UserIdentity> IdentityOf(HANDLE process, DWORD pid) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
    return SysErr("프로세스의 토큰을 열지 못했다", "OpenProcessToken", GetLastError());
  }
  const Handle token(raw);
  DWORD size = 0;
  // The first call has no buffer and only reports the size needed; a size of 0 means the call
  // failed outright.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return SysErr("토큰의 사용자를 읽지 못했다", "GetTokenInformation", GetLastError());
  std::vector<std::byte> buf(size);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return SysErr("토큰의 사용자를 읽지 못했다", "GetTokenInformation", GetLastError());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    return SysErr("사용자 SID 를 글로 바꾸지 못했다", "ConvertSidToStringSidW", GetLastError());
  }
  UserIdentity id;
  id.sid = text;
  LocalFree(text);
  // The session is looked up by pid, not taken from the token, so process and pid must name the
  // same process.
  if (!ProcessIdToSessionId(pid, &id.session)) {
    return SysErr("프로세스의 세션 번호를 읽지 못했다", "ProcessIdToSessionId", GetLastError());
  }
  return id;
}

// For session 1 and SID "S-1-5-21-…-1001" this gives "1-S-1-5-21-…-1001"; both sides of Send's
// check build their keys here.
std::string KeyOf(const UserIdentity& id) { return std::to_string(id.session) + "-" + utf::FromWide(id.sid); }

// Names, security and calls shared by the transport and the listener it
// makes, which outlives it inside the leader's server.
struct PipeSetup {
  PipeCalls calls;
  std::string key;
  std::wstring pipe_name;
  std::wstring mutex_name;
  // Owned and freed in the destructor; sa points into it, which is why PipeSetup cannot be copied.
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{};

  PipeSetup() = default;
  PipeSetup(const PipeSetup&) = delete;
  PipeSetup& operator=(const PipeSetup&) = delete;
  ~PipeSetup() {
    if (sd != nullptr) LocalFree(sd);
  }

  // Opens the pipe as a client, retrying while every instance is busy.
  Result<HANDLE> Dial(Clock::duration within) const {
    // Only ERROR_PIPE_BUSY is retried; a missing pipe, meaning no leader is listening, fails at
    // once.
    const auto deadline = Clock::now() + within;
    for (;;) {
      // Identification only: whoever serves the name may learn who we are,
      // never act as us.
      HANDLE h = calls.createFile(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (h != INVALID_HANDLE_VALUE) return h;
      const DWORD code = GetLastError();
      if (code != ERROR_PIPE_BUSY || Clock::now() >= deadline) {
        return SysErr("판의 파이프에 잇지 못했다", "CreateFileW", code);
      }
      // Busy means every existing instance is taken, so the client sleeps 3 ms and tries again
      // until the deadline.
      Sleep(3);
    }
  }

  Result<HANDLE> Instance(bool first) const {
    // With first set, creation fails if any instance of the name already exists, so only one
    // process can start listening on a name.
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // Message mode on both sides makes each request arrive as one message; remote clients are
    // refused.
    const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    HANDLE h = calls.createNamedPipe(pipe_name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, kPipeBuffer,
                                     kPipeBuffer, 0, const_cast<SECURITY_ATTRIBUTES*>(&sa));
    if (h == INVALID_HANDLE_VALUE) return SysErr("판의 파이프를 만들지 못했다", "CreateNamedPipeW", GetLastError());
    return h;
  }
};

class PipeConnection final : public Connection {
 public:
  explicit PipeConnection(HANDLE h) : h_(h) {}

  Result<Piece> Read(std::span<char> buf) override {
    DWORD n = 0;
    // On success the message ended within buf, so the Piece is marked complete.
    if (ReadFile(h_.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return Piece{n, false};
    const DWORD code = GetLastError();
    // ERROR_MORE_DATA means buf filled before the message ended; the Piece says more follows, and
    // the caller reads again.
    if (code == ERROR_MORE_DATA) return Piece{n, true};
    return SysErr("요청을 읽지 못했다", "ReadFile", code);
  }

  Error Answer(char byte) override {
    DWORD n = 0;
    if (!WriteFile(h_.get(), &byte, 1, &n, nullptr)) return SysErr("답을 쓰지 못했다", "WriteFile", GetLastError());
    // Waits until the client has read the answer, so closing loses nothing.
    if (!FlushFileBuffers(h_.get())) return SysErr("답을 쓰지 못했다", "FlushFileBuffers", GetLastError());
    return {};
  }

 private:
  Handle h_;
};

class PipeListener final : public Listener {
 public:
  // pending_ holds the instance created but not yet accepted; the destructor closes it if no
  // Accept took it.
  PipeListener(std::shared_ptr<const PipeSetup> setup, HANDLE first) : setup_(std::move(setup)), pending_(first) {}
  ~PipeListener() override {
    if (HANDLE h = pending_.exchange(nullptr)) CloseHandle(h);
  }

  ConnectionPtr Accept() override {
    // The exchange hands the handle to one taker only; null means Next failed or was not called,
    // and Accept then gives nullptr.
    HANDLE h = pending_.exchange(nullptr);
    if (h == nullptr) return nullptr;
    // ERROR_PIPE_CONNECTED means a client connected between creation and this call, which counts
    // as success.
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(h);
      return nullptr;
    }
    return std::make_unique<PipeConnection>(h);
  }

  bool Next() override {
    Result<HANDLE> h = setup_->Instance(false);
    if (!h.ok()) return false;
    // If creation failed, pending_ stays null and the next Accept returns nullptr.
    pending_.store(h.value());
    return true;
  }

  void Wake() override {
    // Connecting and closing at once completes a ConnectNamedPipe blocked in Accept.
    Result<HANDLE> h = setup_->Dial(kWakeDial);
    if (h.ok()) CloseHandle(h.value());
  }

 private:
  std::shared_ptr<const PipeSetup> setup_;
  std::atomic<HANDLE> pending_;
};

class MutexLock final : public LeadLock {
 public:
  explicit MutexLock(HANDLE h) : h_(h) {}
  ~MutexLock() override {
    // ReleaseMutex only succeeds on the thread that won the wait in TakeLead, so the lock should
    // be destroyed there.
    ReleaseMutex(h_);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

class PipeTransport final : public Transport {
 public:
  explicit PipeTransport(std::shared_ptr<const PipeSetup> setup) : setup_(std::move(setup)) {}

  Result<std::unique_ptr<LeadLock>> TakeLead() override {
    // Opens the mutex if it already exists; it is created unowned, so ownership comes only from
    // the wait.
    HANDLE h = CreateMutexW(nullptr, FALSE, setup_->mutex_name.c_str());
    if (h == nullptr) return SysErr("판을 여는 자리를 만들지 못했다", "CreateMutexW", GetLastError());
    switch (WaitForSingleObject(h, kLeadWaitMs)) {
      case WAIT_OBJECT_0:
      // Abandoned means the last owner exited while holding it; ownership still passes to this
      // thread.
      case WAIT_ABANDONED:
        return std::unique_ptr<LeadLock>(std::make_unique<MutexLock>(h));
      case WAIT_TIMEOUT:
        CloseHandle(h);
        return Errorf("판을 여는 자리를 %s 안에 잡지 못했다", "3s");
      default: {
        const DWORD code = GetLastError();
        CloseHandle(h);
        return SysErr("판을 여는 자리를 기다리지 못했다", "WaitForSingleObject", code);
      }
    }
  }

  Result<std::string> Send(std::string_view message) override {
    Result<HANDLE> dialed = setup_->Dial(kSendDial);
    if (!dialed.ok()) return dialed.error();
    const Handle h(dialed.value());
    // Pipe names are not private to a user or a session: check who serves
    // this one before telling it anything.
    ULONG pid = 0;
    if (!setup_->calls.serverProcessId(h.get(), &pid)) {
      // Both lookup failures are reported as ErrForeignLeader, wrapping the cause.
      return Errorf("%w: %w", ErrForeignLeader, NewSysError("GetNamedPipeServerProcessId", "", GetLastError()));
    }
    Result<std::string> server_key = setup_->calls.processKey(pid);
    if (!server_key.ok()) return Errorf("%w: %w", ErrForeignLeader, server_key.error());
    // Another user or session serves this name; nothing has been written to it.
    if (server_key.value() != setup_->key) return ErrForeignLeader;

    DWORD n = 0;
    if (!WriteFile(h.get(), message.data(), static_cast<DWORD>(message.size()), &n, nullptr)) {
      return SysErr("요청을 보내지 못했다", "WriteFile", GetLastError());
    }
    char answer = 0;
    if (!ReadFile(h.get(), &answer, 1, &n, nullptr)) {
      return SysErr("판의 답을 읽지 못했다", "ReadFile", GetLastError());
    }
    // A successful read of zero bytes gives an empty answer.
    return n == 1 ? std::string(1, answer) : std::string();
  }

  Result<ListenerPtr> Listen() override {
    Result<HANDLE> first = setup_->Instance(true);
    // Fails when any instance of the name already exists, whether held by another leader or by
    // anyone else.
    if (!first.ok()) return first.error();
    return ListenerPtr(std::make_unique<PipeListener>(setup_, first.value()));
  }

 private:
  std::shared_ptr<const PipeSetup> setup_;
};

}  // namespace

Result<std::string> ProcessKey(DWORD pid) {
  HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (raw == nullptr) return SysErr("프로세스를 열지 못했다", "OpenProcess", GetLastError());
  const Handle process(raw);
  Result<UserIdentity> id = IdentityOf(process.get(), pid);
  if (!id.ok()) return id.error();
  return KeyOf(id.value());
}

Result<std::string> UserKey() {
  Result<UserIdentity> id = IdentityOf(GetCurrentProcess(), GetCurrentProcessId());
  if (!id.ok()) return id.error();
  return KeyOf(id.value());
}

Result<std::unique_ptr<Transport>> NewPipeTransport(const PipeOptions& opts) {
  Result<UserIdentity> id = IdentityOf(GetCurrentProcess(), GetCurrentProcessId());
  if (!id.ok()) return id.error();
  auto setup = std::make_shared<PipeSetup>();
  setup->calls = opts.calls;
  setup->key = KeyOf(id.value());
  // The tag follows the key, so a tagged transport names a different pipe and mutex than an
  // untagged one.
  const std::wstring key = utf::ToWide(setup->key + opts.tag);
  setup->pipe_name = L"\\\\.\\pipe\\quorvelin-" + key;
  setup->mutex_name = L"Local\\quorvelin-lead-" + key;
  // A protected DACL with one entry: the user alone, full access.
  const std::wstring sddl = L"D:P(A;;GA;;;" + id.value().sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &setup->sd, nullptr)) {
    return SysErr("파이프의 보안 설명을 만들지 못했다", "ConvertStringSecurityDescriptorToSecurityDescriptorW",
                  GetLastError());
  }
  setup->sa.nLength = sizeof(SECURITY_ATTRIBUTES);
  // Every pipe instance made by Instance uses this owner-only descriptor.
  setup->sa.lpSecurityDescriptor = setup->sd;
  setup->sa.bInheritHandle = FALSE;
  return std::unique_ptr<Transport>(std::make_unique<PipeTransport>(std::move(setup)));
}

Result<Joined> Join(const Request& req) {
  // Default options: the real system calls and no tag.
  Result<std::unique_ptr<Transport>> transport = NewPipeTransport();
  if (!transport.ok()) return transport.error();
  return Join(*transport.value(), req);
}

}  // namespace qv::singleton
