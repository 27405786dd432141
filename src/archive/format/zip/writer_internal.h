// The ZIP writer's decisions that need no threads: options resolved into
// settings, names into stored bytes, entries into methods. Internal to the
// zip module (the writer and its tests).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/kept.h"
#include "archive/format/zip/records.h"
#include "archive/options.h"
#include "archive/params.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

inline constexpr int64_t kDefaultMemoryBudget = 192 * 1024 * 1024;
inline constexpr int64_t kMinSlot = 256 * 1024;
inline constexpr int64_t kMaxSlot = 8 * 1024 * 1024;
// Deflated members up to this size are read whole and compressed in one
// call (codec/whole_deflate.h); larger ones stream into the block-parallel
// coder, whose threads share the work of one member. Each worker keeps a
// pair of buffers of this size, counted in its memory share. The limit is
// fixed, never taken from the slot limit, so which coder made a member, and
// with it the archive's bytes, does not depend on the thread count or the
// memory budget. 1 MiB covers the small files that make up most trees;
// a larger limit would cost every worker twice as much again for the rare
// member it would add.
inline constexpr int64_t kWholeLimit = 1024 * 1024;
// A worker's pair: the input with one byte more (telling a source that
// outgrew the limit) and the compressed output.
inline constexpr int64_t kWholeBuffersBytes = 2 * kWholeLimit + 1;

// The 62 extensions stored by default, in their documented order.
extern const std::vector<std::string_view> kDefaultStoreExtensions;

struct CodecChoice {
  std::string codecID;  // "store" or "deflate"
  uint16_t method = 0;
  Params params;        // the caller's, with "level" normalised
};
Result<CodecChoice> resolveCodec(const WriteOptions& o);
// "utf-8" or a registry identifier.
Result<std::string> resolveNameEncoding(std::string_view request);
std::set<std::string> resolveStoreExtensions(const WriteOptions& o);

// Each of the pipeline's queues holds this many slots per worker. Members
// cost very different times (a 500 KiB file takes as long as a hundred small
// ones), and the collector writes them in order, so a short window starves
// the workers behind one slow member: the window is made long enough that
// one slow member does not idle the others. Pending results stay within half
// the budget: the slots share it.
inline constexpr int kQueueFactor = 8;

struct Budget {
  int workers = 1;
  int64_t slotLimit = kMinSlot;
  // Threads that deflate the blocks of one member past the whole-member
  // limit; every worker may be on such a member at once, so together they
  // stay within half the budget.
  int blockThreads = 1;
};
// What one worker holds while it compresses with the chosen codec: the
// codec's writing memory, the read buffer and, for deflate, the whole-member
// buffers.
int64_t workerMemory(const CodecChoice& codec);
// per_worker: workerMemory; per_block_thread: what one block-deflating
// thread holds.
Budget resolveBudget(int64_t memory_budget, int threads, int64_t per_worker, int64_t per_block_thread, int processors);

// A name in the bytes it is stored with.
struct StoredName {
  std::string bytes;
  uint16_t flags = 0;  // 0 or 0x0800
  std::vector<std::string> notes;
};
StoredName encodeName(const std::string& name, const std::string& name_enc);

// Store or the codec's method for one entry.
uint16_t methodFor(const Entry& e, const std::string& path, const CodecChoice& codec,
                   const std::set<std::string>& store_ext);

// One queued entry. `counted` is how many of its source bytes progress has
// seen, so a retried pass counts only what it reads beyond them.
struct Job {
  Entry e;  // path normalised
  SourceOpener src;
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  std::vector<std::string> notes;
  int64_t counted = 0;
  // A member kept from the archive being rewritten: its stored records
  // (see write_records.h), its compressed bytes copied as they are.
  const KeptRecord* kept = nullptr;
  // A replacing input's: the old member copied instead when it fails.
  std::optional<Entry> instead;
  bool keptInstead = false;  // this kept member stands for a failed input
};

}  // namespace qv::archive::zip

namespace qv::archive::zip {

class Writer;
// NewWriter with the archive's offsets counted from start: what a sink that
// already holds start bytes would give. Lets tests reach the ZIP64 offsets
// without writing 4 GiB.
Result<std::unique_ptr<Writer>> newWriterAt(const Context& ctx, io::Writer* out, WriteOptions o, int64_t start);

}  // namespace qv::archive::zip
