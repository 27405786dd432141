/*
 * Gives the "store" codec its two adapters, which forward each Read or Write unchanged to a reader
 * or writer they hold only by reference, so that object must outlive the adapter. Close in either
 * one leaves the wrapped object open and reports success.
 */
#include "archive/codec/store.h"

#include <memory>

#include "archive/codec/support.h"

namespace qv::archive::codec::store {

namespace {

class PassReader final : public io::ReadCloser {
 public:
  explicit PassReader(io::Reader& source) : source_(source) {}
  io::IoResult Read(std::span<std::byte> p) override { return source_.Read(p); }
  Error Close() override { return {}; }

 private:
  io::Reader& source_;
};

class NopWriteCloser final : public io::WriteCloser {
 public:
  explicit NopWriteCloser(io::Writer& target) : target_(target) {}
  io::IoResult Write(std::span<const std::byte> p) override { return target_.Write(p); }
  Error Close() override { return {}; }

 private:
  io::Writer& target_;
};

}  // namespace

// NoThrow turns an exception from make_unique, such as std::bad_alloc, into an error result.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<PassReader>(source)); });
}

Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params&) {
  return NoThrow(
      [&]() -> Result<io::WriteCloserPtr> { return io::WriteCloserPtr(std::make_unique<NopWriteCloser>(target)); });
}

// The same fixed budget for reading and writing, whatever the parameters.
int64_t MemoryFor(const Params&, bool) { return 64 * kKiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "store", .NewReader = NewReader, .NewWriter = NewWriter, .MemoryFor = MemoryFor,
                        .Concurrency = 0};
}

}  // namespace qv::archive::codec::store
