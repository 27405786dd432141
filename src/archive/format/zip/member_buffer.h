// Member buffers of the ZIP writer. Workers compress several members at once
// but the archive takes them one after another, so each compressed member
// waits in a `SpillBuffer` of its own: in memory up to a limit, beyond it in
// a spill file (vfs/spill.h) that deletes itself when closed. A stored
// member may instead drop its bytes past the limit: they are the source's
// own, and the writer copies them again from the source.
//
// A `SpillSet` is the writer's record of the spill files alive, so that
// whatever a failed or cancelled run leaves is deleted when the writer
// closes. Internal to the zip module.
//
// Threads: a buffer is filled by one worker, then handed with its member to
// the collector, which copies and discards it; it is never used by two
// threads at once and has no lock. A SpillSet is shared by all of them and
// guards itself; files are closed outside its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/idle_pool.h"
#include "base/io.h"
#include "vfs/fs.h"
#include "vfs/spill.h"

namespace qv::archive::zip {

// "invalid argument": the cause of the internal errors below.
extern const Error ErrInvalidArgument;

class SpillSet {
 public:
  SpillSet() = default;
  SpillSet(const SpillSet&) = delete;
  SpillSet& operator=(const SpillSet&) = delete;
  ~SpillSet() { Cleanup(); }

  void Track(const std::shared_ptr<vfs::Spill>& f);
  void Untrack(const std::shared_ptr<vfs::Spill>& f);
  // Closes (and so deletes) every file still tracked, and forgets them.
  void Cleanup();
  size_t Live() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<vfs::Spill>> live_;
};

class SpillBuffer final : public io::Writer {
 public:
  // dir "" means the system's temporary folder. can_drop: the contents may be
  // thrown away past the limit instead of spilled.
  SpillBuffer(int64_t limit, std::string dir, SpillSet& owner, bool can_drop,
              vfs::FileSystem& fs = vfs::Default());
  ~SpillBuffer() override { Discard(); }
  SpillBuffer(const SpillBuffer&) = delete;
  SpillBuffer& operator=(const SpillBuffer&) = delete;

  // Keeps, spills or drops p. A failure to create or write the spill file
  // becomes the buffer's sticky error: every later write returns it.
  io::IoResult Write(std::span<const std::byte> p) override;
  // Writes the whole contents to w. Dropped contents, a sticky error or a
  // spill file of another size than counted are errors.
  Error CopyTo(io::Writer& w);
  // Frees the memory and deletes the spill file; later calls do nothing.
  void Discard();

  int64_t Len() const { return n_; }  // bytes accepted, kept or dropped
  bool Dropped() const { return dropped_; }
  const Error& Err() const { return err_; }
  bool Spilled() const { return sp_ != nullptr; }

 private:
  Error Spill();

  const int64_t limit_;
  const std::string dir_;
  SpillSet& owner_;
  const bool can_drop_;
  vfs::FileSystem& fs_;
  std::vector<std::byte> buf_;
  std::shared_ptr<vfs::Spill> sp_;
  int64_t n_ = 0;
  Error err_;
  bool done_ = false;
  bool dropped_ = false;
};

// Read buffers of kReadBufferSize bytes, shared by every writer and safe
// for concurrent use; take one for a use with a PooledBuffer.
inline constexpr size_t kReadBufferSize = 256 * 1024;
BufferPool& readBuffers();

}  // namespace qv::archive::zip
