// Raw DEFLATE made in independent blocks, so several threads can compress
// one stream.
//
// The input is cut into fixed blocks of kBlockSize bytes. Each block is
// compressed on its own as a complete stream by the whole-buffer compressor
// (whole_deflate.h: about twice zlib's speed at the same level; it takes no
// preset dictionary, so text comes out up to about 2 % larger than zlib's
// with the previous block as dictionary, binaries slightly smaller), and
// every block but the last is turned into one that ends in a sync flush
// (deflate_join.h), so the compressed blocks join byte-aligned into one
// valid DEFLATE stream. The cuts depend only on the input, never on the
// thread count or on how the caller splits its writes: the output is the
// same bytes at any thread count. A stream of at most one block is exactly
// what whole::Deflate of the whole input gives.
//
// Threads: the object belongs to one caller thread; that thread alone writes
// to the sink, in input order. With more than one thread the workers start
// when the second block is cut (a small stream never starts a thread) and
// are joined by Finish and the destructor. At most two blocks per worker are
// in flight, so memory stays bounded whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec {

class BlockDeflate {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;

  // level 0 (stored) to 9; threads below 1 mean 1.
  static Result<std::unique_ptr<BlockDeflate>> New(int level, int threads, io::Writer& sink);
  ~BlockDeflate();
  BlockDeflate(const BlockDeflate&) = delete;
  BlockDeflate& operator=(const BlockDeflate&) = delete;

  // Takes p; whole blocks are compressed and written as they become ready.
  // An error (from the sink or a worker) sticks.
  Error Write(std::span<const std::byte> p);
  // Compresses the last block and writes everything still pending. Nothing
  // may follow.
  Error Finish();

  // CRC-32 and count of every byte taken so far.
  uint32_t Crc() const { return crc_; }
  uint64_t Size() const { return size_; }

  // How much memory one worker's encoder and blocks in flight take, for
  // budgets.
  static int64_t MemoryPerThread(int level);

 private:
  struct Job;
  struct Jobs;
  class Pool;

  BlockDeflate(int level, int threads, io::Writer& sink);
  Error Dispatch(bool last);
  Error Emit(const Job& job);
  Error DrainDone(size_t keep);
  std::unique_ptr<Job> TakeJob();

  int level_;
  int threads_;
  io::Writer& sink_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Jobs> jobs_;
  std::unique_ptr<Job> filling_;    // the block being gathered
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  bool finished_ = false;
  Error err_;
};

// BlockDeflate as a stream: raw DEFLATE of everything written, ended by
// Close (which does not close the sink).
Result<io::WriteCloserPtr> NewBlockDeflateWriter(int level, int threads, io::Writer& sink);

}  // namespace qv::archive::codec
