/*
 * Hands bytes from one writer thread to one reader thread without a buffer of its own. Write
 * publishes the caller's span as pending_ and blocks until Read has copied all of it out or the
 * read side closes, so the span is never used after Write returns. Both sides wait on one
 * condition variable under one mutex.
 */
#include "archive/format/rar/decoder/sync_pipe.h"

#include <algorithm>
#include <cstring>

namespace qv::archive::rar {

io::IoResult SyncPipe::Read(std::span<std::byte> p) {
  std::unique_lock lock(mu_);
  if (p.empty()) return {};
  // read_closed_ is tested first, so after CloseRead a Read returns ErrClosed even if bytes are
  // pending.
  cv_.wait(lock, [&] { return read_closed_ || !pending_.empty() || write_closed_; });
  if (read_closed_) return {0, io::ErrClosed};
  if (!pending_.empty()) {
    const size_t n = std::min(p.size(), pending_.size());
    std::memcpy(p.data(), pending_.data(), n);
    pending_ = pending_.subspan(n);
    if (pending_.empty()) cv_.notify_all();
    return {n, {}};
  }
  // Reached only once the write side is closed and nothing is pending.
  return {0, write_err_ ? write_err_ : io::ErrEOF};
}

io::IoResult SyncPipe::Write(std::span<const std::byte> p) {
  std::unique_lock lock(mu_);
  if (read_closed_) return {0, read_err_ ? read_err_ : io::ErrClosed};
  if (write_closed_) return {0, io::ErrClosed};
  if (p.empty()) return {};
  pending_ = p;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_.empty() || read_closed_; });
  // Counts what the reader took. For example, if 60 of 100 bytes were read before CloseRead, Write
  // returns 60 with the read side's error.
  const size_t n = p.size() - pending_.size();
  pending_ = {};
  if (n < p.size()) return {n, read_err_ ? read_err_ : io::ErrClosed};
  return {n, {}};
}

void SyncPipe::CloseWrite(Error err) {
  std::lock_guard lock(mu_);
  if (write_closed_) return;
  write_closed_ = true;
  write_err_ = std::move(err);
  cv_.notify_all();
}

void SyncPipe::CloseRead(Error err) {
  std::lock_guard lock(mu_);
  if (read_closed_) return;
  read_closed_ = true;
  read_err_ = std::move(err);
  cv_.notify_all();
}

}  // namespace qv::archive::rar
