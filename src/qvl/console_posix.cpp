// POSIX side of the console seam: file descriptors 1 and 2, getenv, and one
// handler for SIGINT, SIGTERM and SIGHUP that only writes the signal's number
// into a pipe; a watcher thread turns that byte into the cancellation,
// outside the signal context.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "qvl/console.h"

namespace qv::qvl {

namespace {

class FdStream final : public OutStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  void Write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed pipe or a full disk: nothing to do about it here
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

bool IsCharDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

Secret PasswordFromEnv() {
  const char* v = std::getenv("QUORVELIN_PASSWORD");
  return v ? Secret(std::string_view(v)) : Secret();
}

// The requests to end the process that cancel the run instead.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kQuitByte = 0;  // no signal has the number 0

int g_signal_pipe = -1;  // write end, read by the handler

extern "C" void OnStopSignal(int signo) {
  const int saved = errno;
  if (g_signal_pipe >= 0) {
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Console& ProcessConsole() {
  static FdStream out(1), err(2);
  static Console console{&out, &err, IsCharDevice(2), &PasswordFromEnv};
  return console;
}

struct InterruptGuard::Impl {
  int fds[2] = {-1, -1};
  std::thread watcher;
  struct sigaction old_stop[std::size(kStopSignals)]{};
  struct sigaction old_pipe {};
  struct sigaction old_file_size {};
};

InterruptGuard::InterruptGuard() : impl_(std::make_unique<Impl>()) {
  // A closed pipe on either output must not kill the clean-up of a run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &impl_->old_pipe);
  // Nor a file-size limit: the write past it fails with EFBIG instead, and
  // the run ends through its own error path, which removes what it began.
  sigaction(SIGXFSZ, &ignore, &impl_->old_file_size);

  if (::pipe(impl_->fds) != 0) return;
  for (int fd : impl_->fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(impl_->fds[1], F_SETFL, O_NONBLOCK);  // the handler must never block
  g_signal_pipe = impl_->fds[1];
  const int read_fd = impl_->fds[0];
  impl_->watcher = std::thread([read_fd, term = term_] {
    for (;;) {
      char byte = kQuitByte;
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuitByte) return;
      term->Request(exitCodeForSignal(byte));  // later requests change nothing
    }
  });
  struct sigaction on_stop {};
  on_stop.sa_handler = OnStopSignal;
  sigemptyset(&on_stop.sa_mask);
  on_stop.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    // A signal ignored by whoever started the program stays ignored:
    // nohup's hang-up, the interrupt of a job a script sent to the
    // background.
    sigaction(kStopSignals[i], nullptr, &impl_->old_stop[i]);
    if (impl_->old_stop[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &on_stop, nullptr);
  }
}

InterruptGuard::~InterruptGuard() {
  if (impl_->watcher.joinable()) {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &impl_->old_stop[i], nullptr);
    g_signal_pipe = -1;
    const char quit = kQuitByte;
    while (::write(impl_->fds[1], &quit, 1) < 0 && errno == EINTR) {
    }
    impl_->watcher.join();
  }
  for (int fd : impl_->fds) {
    if (fd >= 0) ::close(fd);
  }
  sigaction(SIGXFSZ, &impl_->old_file_size, nullptr);
  sigaction(SIGPIPE, &impl_->old_pipe, nullptr);
}

}  // namespace qv::qvl
