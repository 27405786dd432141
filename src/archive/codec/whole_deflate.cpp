#include "archive/codec/whole_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

#include "archive/codec/support.h"
#include "base/idle_pool.h"

namespace qv::archive::codec::whole {

namespace {

constexpr int kLevels = 10;  // 0..9, as the zlib-based coders count them

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, FreeCompressor>;
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

// Idle coders of one kind. Enough are kept for every worker of a busy run;
// beyond that they are freed when given back.
constexpr size_t kMaxIdleCoders = 32;

// Never destroyed: a writer may still compress while the process exits.
// One pool per level, since a compressor keeps the level it was made for.
struct LevelPool : IdlePool<CompressorPtr> {
  LevelPool() : IdlePool(kMaxIdleCoders) {}
};

IdlePool<CompressorPtr>& Compressors(int level) {
  static auto* pools = new std::array<LevelPool, kLevels>();
  return (*pools)[static_cast<size_t>(level)];
}

// An idle decompressor and the thread that used it last. Workers take back
// their own where they can: a decompressor's tables, rebuilt for every
// member, moving to another processor's cache with each small member cost
// more than decoding it. (A thread_local would keep it closer still, but
// the Windows build cannot run a thread_local's destructor safely.)
struct IdleDecompressor {
  std::thread::id user;
  DecompressorPtr d;
  explicit operator bool() const { return d != nullptr; }
};

IdlePool<IdleDecompressor>& Decompressors() {
  static auto* pool = new IdlePool<IdleDecompressor>(kMaxIdleCoders);
  return *pool;
}

// The calling thread's last decompressor, another idle one, or a new one
// (null when there is no memory for it).
DecompressorPtr TakeDecompressor() {
  const std::thread::id me = std::this_thread::get_id();
  IdleDecompressor idle = Decompressors().TakeIf([me](const IdleDecompressor& i) { return i.user == me; });
  if (!idle) idle = Decompressors().Take();
  if (!idle) idle.d.reset(libdeflate_alloc_decompressor());
  return std::move(idle.d);
}

void PutDecompressor(DecompressorPtr d) { Decompressors().Put({std::this_thread::get_id(), std::move(d)}); }

}  // namespace

Result<size_t> Deflate(int level, std::span<const std::byte> in, std::span<std::byte> out) {
  return NoThrow([&]() -> Result<size_t> {
    level = std::clamp(level, 0, kLevels - 1);
    IdlePool<CompressorPtr>& pool = Compressors(level);
    CompressorPtr c = pool.Take();
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    if (!c) return ErrNoMemory;
    const size_t n = libdeflate_deflate_compress(c.get(), in.data(), in.size(), out.data(), out.size());
    pool.Put(std::move(c));
    return n;
  });
}

size_t DeflateBound(size_t n) {
  // The bound does not depend on the compressor's level; libdeflate accepts
  // a null compressor for exactly this question.
  return libdeflate_deflate_compress_bound(nullptr, n);
}

Result<Inflated> Inflate(std::span<const std::byte> in, std::span<std::byte> out) {
  return NoThrow([&]() -> Result<Inflated> {
    DecompressorPtr d = TakeDecompressor();
    if (!d) return ErrNoMemory;
    size_t used = 0;
    size_t made = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress_ex(d.get(), in.data(), in.size(), out.data(), out.size(), &used, &made);
    PutDecompressor(std::move(d));
    Inflated res;
    res.ok = r == LIBDEFLATE_SUCCESS && made == out.size();
    res.used = res.ok ? used : 0;
    return res;
  });
}

uint32_t Crc32(uint32_t crc, std::span<const std::byte> p) {
  // libdeflate answers a null pointer with the initial value, whatever crc
  // was; nothing to add leaves crc as it is.
  if (p.empty()) return crc;
  return libdeflate_crc32(crc, p.data(), p.size());
}

}  // namespace qv::archive::codec::whole
