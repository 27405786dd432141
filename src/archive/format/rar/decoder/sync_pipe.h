// A synchronous in-memory pipe: each Write waits until the reading side has
// taken all of its bytes, so nothing is buffered. Closing the write side with
// an error makes the next Read return it (with no error: end of data);
// closing the read side makes every pending and later Write fail.
// Safe for one reading and one writing thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::rar {

class SyncPipe {
 public:
  io::IoResult Read(std::span<std::byte> p);
  io::IoResult Write(std::span<const std::byte> p);
  // The first call of each wins.
  void CloseWrite(Error err);
  void CloseRead(Error err);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::span<const std::byte> pending_;
  bool write_closed_ = false, read_closed_ = false;
  Error write_err_, read_err_;
};

// The pipe's write side as a Writer.
class PipeWriter final : public io::Writer {
 public:
  explicit PipeWriter(std::shared_ptr<SyncPipe> p) : p_(std::move(p)) {}
  io::IoResult Write(std::span<const std::byte> b) override { return p_->Write(b); }

 private:
  std::shared_ptr<SyncPipe> p_;
};

}  // namespace qv::archive::rar
