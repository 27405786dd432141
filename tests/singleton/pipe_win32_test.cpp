// The handoff over real named pipes (under Wine in CI), with the system
// calls that cannot be staged there replaced through PipeCalls.
#include "singleton/pipe_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/utf.h"

namespace qv::singleton {
namespace {

using std::chrono::milliseconds;

// One-path extract request; Collect results are compared with these by equality.
Request Extract(std::string path) {
  Request r;
  r.Kind = std::string(kKindExtract);
  r.Paths = {std::move(path)};
  return r;
}

// Each test gets names of its own.
std::string UniqueTag() {
  // The process id keeps tags apart between test processes run at once, and the counter keeps them
  // apart within one.
  static std::atomic<int> n{0};
  return "-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
}

// Records a failure and returns null, so callers check the pointer before using it.
std::unique_ptr<Transport> NewTransport(const PipeOptions& opts) {
  Result<std::unique_ptr<Transport>> t = NewPipeTransport(opts);
  if (!t.ok()) ADD_FAILURE() << t.error().Message();
  return t.ok() ? std::move(t).value() : nullptr;
}

// The key is the session, a dash, then the user's SID, which starts with "S-1-". The key of the
// current process must equal it.
TEST(PipeWin32, UserKeyIsSessionAndSid) {
  Result<std::string> key = UserKey();
  ASSERT_TRUE(key.ok()) << key.error().Message();
  const size_t dash = key.value().find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(key.value().substr(dash + 1, 4), "S-1-") << key.value();
  Result<std::string> self = ProcessKey(GetCurrentProcessId());
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self.value(), key.value());
}

// The first Join creates the pipe and leads (server set); the second, from another thread, is
// forwarded.
TEST(PipeWin32, LeaderForwardedThenNextBatch) {
  PipeOptions opts;
  opts.tag = UniqueTag();
  auto leader = NewTransport(opts);
  auto client = NewTransport(opts);
  ASSERT_TRUE(leader && client);
  Result<Joined> lead = Join(*leader, Extract("1.zip"));
  ASSERT_TRUE(lead.ok()) << lead.error().Message();
  ASSERT_NE(lead.value().server, nullptr);

  Result<Joined> fwd = NewError("not run");
  std::thread t([&] { fwd = Join(*client, Extract("2.zip")); });
  t.join();
  ASSERT_TRUE(fwd.ok()) << fwd.error().Message();
  EXPECT_TRUE(fwd.value().forwarded);

  Server& server = *lead.value().server;
  // Collect returns the leader's own request first, then the forwarded ones.
  EXPECT_EQ(server.Collect(milliseconds(250), milliseconds(3000)),
            (std::vector<Request>{Extract("1.zip"), Extract("2.zip")}));
  ASSERT_TRUE(server.WaitAcceptStopped(milliseconds(5000)));

  // No pipe is left: the next start leads a batch of its own.
  Result<Joined> next = Join(*client, Extract("3.zip"));
  ASSERT_TRUE(next.ok()) << next.error().Message();
  ASSERT_NE(next.value().server, nullptr);
  EXPECT_EQ(next.value().server->Collect(milliseconds(1), milliseconds(1)), std::vector<Request>{Extract("3.zip")});
}

// Twenty clients, each with its own transport, join one leader at once. Every one must be
// forwarded, and the leader collects 21 requests: its own first, then 20 distinct paths, none lost
// or repeated.
TEST(PipeWin32, TwentyClientsAllCollected) {
  PipeOptions opts;
  opts.tag = UniqueTag();
  auto leader = NewTransport(opts);
  ASSERT_TRUE(leader);
  Result<Joined> lead = Join(*leader, Extract("own.zip"));
  ASSERT_TRUE(lead.ok()) << lead.error().Message();

  constexpr int kClients = 20;
  std::vector<std::thread> threads;
  std::atomic<int> forwarded{0};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      auto t = NewPipeTransport(opts);
      if (!t.ok()) return;
      Result<Joined> j = Join(*t.value(), Extract(std::to_string(i) + ".zip"));
      if (j.ok() && j.value().forwarded) ++forwarded;
    });
  }
  for (std::thread& t : threads) t.join();
  const std::vector<Request> got = lead.value().server->Collect(milliseconds(250), milliseconds(3000));
  EXPECT_EQ(forwarded.load(), kClients);
  ASSERT_EQ(got.size(), size_t{kClients + 1});
  EXPECT_EQ(got[0], Extract("own.zip"));
  std::set<std::string> paths;
  for (size_t i = 1; i < got.size(); ++i) paths.insert(got[i].Paths.at(0));
  EXPECT_EQ(paths.size(), size_t{kClients});
}

TEST(PipeWin32, OversizedSenderIsCutWhileTheNextIsServed) {
  PipeOptions opts;
  opts.tag = UniqueTag();
  auto leader = NewTransport(opts);
  ASSERT_TRUE(leader);
  Result<Joined> lead = Join(*leader, Extract("own.zip"));
  ASSERT_TRUE(lead.ok()) << lead.error().Message();

  // Pipe name formed from the user key plus the tag, so a raw client can open the leader's pipe
  // directly.
  const std::wstring pipe = L"\\\\.\\pipe\\quorvelin-" + utf::ToWide(UserKey().value() + opts.tag);
  std::atomic<bool> write_failed{false};
  std::thread big([&] {
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // 100u << 20 is 104,857,600 bytes of spaces.
    std::string huge(100u << 20, ' ');
    DWORD n = 0;
    // Counts as cut when the write fails or is short.
    write_failed = !WriteFile(h, huge.data(), static_cast<DWORD>(huge.size()), &n, nullptr) || n < huge.size();
    char answer = 0;
    // Receiving an answer byte clears the flag and fails the test.
    if (ReadFile(h, &answer, 1, &n, nullptr) && n == 1) write_failed = false;  // it must not be answered
    CloseHandle(h);
  });
  // Gives the large sender time to connect before the regular client joins.
  Sleep(200);
  auto client = NewTransport(opts);
  Result<Joined> fwd = Join(*client, Extract("next.zip"));
  big.join();
  ASSERT_TRUE(fwd.ok()) << fwd.error().Message();
  EXPECT_TRUE(fwd.value().forwarded);
  EXPECT_TRUE(write_failed.load());
  EXPECT_EQ(lead.value().server->Collect(milliseconds(250), milliseconds(3000)),
            (std::vector<Request>{Extract("own.zip"), Extract("next.zip")}));
}

// What the transport asked of the system, recorded by pass-through calls.
struct Recorded {
  std::vector<DWORD> client_flags;
  std::vector<std::pair<DWORD, DWORD>> instance_modes;  // (open mode, pipe mode)
  std::vector<DWORD> instance_counts;
};
// Global, because the hooks are plain WINAPI function pointers with no context.
Recorded recorded;

HANDLE WINAPI RecordCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                               DWORD flags, HANDLE tmpl) {
  recorded.client_flags.push_back(flags);
  return CreateFileW(name, access, share, sa, disp, flags, tmpl);
}

HANDLE WINAPI RecordCreateNamedPipe(LPCWSTR name, DWORD open, DWORD mode, DWORD max, DWORD out, DWORD in,
                                    DWORD timeout, LPSECURITY_ATTRIBUTES sa) {
  recorded.instance_modes.emplace_back(open, mode);
  recorded.instance_counts.push_back(max);
  return CreateNamedPipeW(name, open, mode, max, out, in, timeout, sa);
}

// First instance has FILE_FLAG_FIRST_PIPE_INSTANCE, later ones not; all use message mode, reject
// remote clients and unlimited instances; clients open with identification-level quality of
// service.
TEST(PipeWin32, FlagWords) {
  // Reset because the record is shared by every test in the process.
  recorded = {};
  PipeOptions opts;
  opts.tag = UniqueTag();
  opts.calls.createFile = RecordCreateFile;
  opts.calls.createNamedPipe = RecordCreateNamedPipe;
  auto leader = NewTransport(opts);
  auto client = NewTransport(opts);
  ASSERT_TRUE(leader && client);
  Result<Joined> lead = Join(*leader, Extract("1.zip"));
  ASSERT_TRUE(lead.ok()) << lead.error().Message();
  Result<Joined> fwd = Join(*client, Extract("2.zip"));
  ASSERT_TRUE(fwd.ok() && fwd.value().forwarded);
  lead.value().server->Collect(milliseconds(1), milliseconds(1));
  ASSERT_TRUE(lead.value().server->WaitAcceptStopped(milliseconds(5000)));

  // At least the first instance and one created after the client was accepted.
  ASSERT_GE(recorded.instance_modes.size(), 2u);
  const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  EXPECT_EQ(recorded.instance_modes[0], std::make_pair(DWORD{PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE},
                                                       pipe_mode));
  for (size_t i = 1; i < recorded.instance_modes.size(); ++i) {
    EXPECT_EQ(recorded.instance_modes[i], std::make_pair(DWORD{PIPE_ACCESS_DUPLEX}, pipe_mode));
  }
  for (DWORD n : recorded.instance_counts) EXPECT_EQ(n, DWORD{PIPE_UNLIMITED_INSTANCES});
  ASSERT_FALSE(recorded.client_flags.empty());
  for (DWORD f : recorded.client_flags) EXPECT_EQ(f, DWORD{SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION});
}

// Same shape as a real key but a different session and SID, so the client sees a leader of another
// user.
Result<std::string> ForeignKey(DWORD) { return std::string("99-S-1-5-21-1-2-3-1001"); }

TEST(PipeWin32, ForeignServerIsToldNothing) {
  PipeOptions opts;
  opts.tag = UniqueTag();
  auto leader = NewTransport(opts);
  PipeOptions wary = opts;
  wary.calls.processKey = ForeignKey;
  auto client = NewTransport(wary);
  ASSERT_TRUE(leader && client);
  Result<Joined> lead = Join(*leader, Extract("own.zip"));
  ASSERT_TRUE(lead.ok()) << lead.error().Message();
  // The client refuses before sending, so the leader collects only its own request.
  Result<Joined> refused = Join(*client, Extract("secret.zip"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrForeignLeader)) << refused.error().Message();
  EXPECT_EQ(lead.value().server->Collect(milliseconds(100), milliseconds(500)),
            std::vector<Request>{Extract("own.zip")});
}

// Fails every pipe creation with ERROR_ACCESS_DENIED.
HANDLE WINAPI PipeOwnedElsewhere(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

TEST(PipeWin32, PipeOwnedByAnotherProcessFailsTheStart) {
  PipeOptions opts;
  opts.tag = UniqueTag();
  opts.calls.createNamedPipe = PipeOwnedElsewhere;
  auto t = NewTransport(opts);
  ASSERT_TRUE(t);
  Result<Joined> j = Join(*t, Extract("a.zip"));
  ASSERT_FALSE(j.ok());
  EXPECT_NE(j.error().Message().find("판의 파이프를 만들지 못했다"), std::string::npos) << j.error().Message();
}

// Eight starts at once, each a process of its own: one leads and collects
// every path once.
TEST(PipeWin32, EightProcessesOneLeader) {
  // Runs eight copies of the join helper, which sits beside this test executable. Each gets the
  // tag, its own path, a 3000 ms quiet time, a 20000 ms limit and an output file. Exactly one must
  // report "leader", and together the leader's lines must hold path0 to path7 once each.
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(len, 0u);
  std::wstring dir(self, len);
  // Keeps the trailing separator so the helper's name can be appended.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  const std::wstring helper = dir + L"singleton_join_helper.exe";
  const std::string tag = UniqueTag();
  wchar_t tmp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);

  constexpr int kStarts = 8;
  std::vector<HANDLE> procs;
  std::vector<std::wstring> outs;
  for (int i = 0; i < kStarts; ++i) {
    outs.push_back(std::wstring(tmp) + L"qv-join-" + utf::ToWide(tag) + L"-" + std::to_wstring(i) + L".txt");
    std::wstring cmd = L"\"" + helper + L"\" " + utf::ToWide(tag) + L" path" + std::to_wstring(i) +
                       L" 3000 20000 \"" + outs.back() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so a mutable buffer is passed.
    ASSERT_TRUE(CreateProcessW(helper.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    // Only the process handle is needed for the wait.
    CloseHandle(pi.hThread);
    procs.push_back(pi.hProcess);
  }
  for (HANDLE p : procs) {
    // Up to 60 seconds per process, enough for the 20-second collection limit.
    EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
    CloseHandle(p);
  }
  int leaders = 0, forwarded = 0;
  std::multiset<std::string> paths;
  for (const std::wstring& out : outs) {
    std::ifstream in(std::filesystem::path(out), std::ios::binary);
    std::string first;
    std::getline(in, first);
    if (first == "leader") {
      ++leaders;
      for (std::string p; std::getline(in, p);) paths.insert(p);
    } else if (first == "forwarded") {
      ++forwarded;
    } else {
      ADD_FAILURE() << first;
    }
    in.close();
    // Removes the output file once it has been read.
    DeleteFileW(out.c_str());
  }
  EXPECT_EQ(leaders, 1);
  EXPECT_EQ(forwarded, kStarts - 1);
  std::multiset<std::string> want;
  for (int i = 0; i < kStarts; ++i) want.insert("path" + std::to_string(i));
  EXPECT_EQ(paths, want);
}

}  // namespace
}  // namespace qv::singleton
