// The members a reader lists, as a copy the test may compare or edit, and
// one member read to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "base/context.h"
#include "base/idle_pool.h"

namespace qv::testutil {

inline Result<std::vector<archive::Entry>> EntriesOf(archive::Reader& r, const Context& ctx = Context::Background()) {
  Result<archive::EntryList> listed = r.Entries(ctx);
  if (!listed.ok()) return listed.error();
  return *listed.value();
}

// What reading one member to its end gave.
struct MemberRead {
  std::string data;
  Error err;  // the open error, or the first read error other than the end
};

// Read buffers kept between members: tests read thousands of members through
// 1 MiB reads, and a fresh buffer for each (allocated, zeroed and released
// under the sanitizers' allocators) cost them minutes. A pool shared by the
// threads, not a thread_local: the MinGW build runs a thread_local's
// destructor on storage its exiting thread has already freed, so the stale
// pointer it frees may be a block another thread is still using.
using ReadBuffer = std::unique_ptr<std::vector<std::byte>>;
inline IdlePool<ReadBuffer>& ReadBuffers() {
  static auto* pool = new IdlePool<ReadBuffer>(64);  // never destroyed: threads may read during exit
  return *pool;
}

// Reads r to its end in reads of chunk bytes.
inline MemberRead ReadToEnd(io::Reader& r, size_t chunk = 4096) {
  MemberRead out;
  ReadBuffer buffer = ReadBuffers().TakeIf([chunk](const ReadBuffer& b) { return b->size() >= chunk; });
  if (!buffer) buffer = std::make_unique<std::vector<std::byte>>(chunk);
  const std::span<std::byte> buf(buffer->data(), chunk);
  for (;;) {
    const io::IoResult got = r.Read(buf);
    out.data.append(reinterpret_cast<const char*>(buf.data()), got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) out.err = got.err;
      break;
    }
  }
  ReadBuffers().Put(std::move(buffer));
  return out;
}

// Opens e and reads it to its end in reads of chunk bytes; the stream must
// then close cleanly.
inline MemberRead ReadMember(archive::Reader& r, const archive::Entry& e, size_t chunk = 4096) {
  Result<io::ReadCloserPtr> s = r.Open(Context::Background(), e);
  if (!s) return {"", s.error()};
  MemberRead out = ReadToEnd(**s, chunk);
  EXPECT_FALSE((*s)->Close());
  return out;
}

}  // namespace qv::testutil
