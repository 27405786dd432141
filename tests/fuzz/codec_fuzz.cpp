// The codec readers over arbitrary bytes: every decoder must end in data or
// an error, never read outside its buffers or hang. store, deflate and gzip
// also round-trip the input.
//
// The first byte picks the codec and the read size; for "lzma" with bit 0x80
// set the next 6 bytes are the property bytes and a raw size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/codec/codecs.h"
#include "base/io.h"

namespace qv::archive::codec {
namespace {

const char* const kIds[] = {"store", "deflate", "gzip", "zstd", "brotli", "bzip2", "lz4", "lzma", "xz"};

const Registry& Codecs() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    for (archive::Codec& c : AllCodecs()) {
      if (r->AddCodec(std::move(c))) std::abort();
    }
    return r;
  }();
  return *reg;
}

// Decodes everything (up to a cap, so a small bomb does not stall the run).
void DrainAll(io::Reader& r, size_t chunk) {
  std::vector<std::byte> buf(chunk);
  size_t total = 0;
  for (;;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    total += got.n;
    if (got.err || total > (64u << 20)) return;
  }
}

void RoundTrip(const char* id, std::string_view data, int level) {
  io::StringWriter packed;
  Params p = Params().Set("level", level).Set("threads", 1);
  Result<io::WriteCloserPtr> w = Codecs().NewCodecWriter(id, packed, p);
  if (!w) std::abort();
  if ((*w)->Write(io::AsBytes(data)).err || (*w)->Close()) std::abort();
  io::BytesReader src(packed.Take());
  Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, {});
  if (!r) std::abort();
  Result<std::string> back = io::ReadAll(**r);
  if (!back || *back != data) std::abort();
}

}  // namespace
}  // namespace qv::archive::codec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive::codec;
  using namespace qv;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const char* id = kIds[(pick & 0x7F) % 9];
  const size_t chunk = size_t{1} << ((pick >> 4) % 8 * 2);  // 1 byte to 16 KiB
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  archive::Params params;
  if (std::string_view(id) == "lzma" && (pick & 0x80) != 0 && rest.size() >= 6) {
    params.Set("props", std::vector<uint8_t>(rest.begin(), rest.begin() + 5));
    params.Set("raw_size", static_cast<int64_t>(static_cast<int8_t>(rest[5])) * 1000);
    rest.erase(0, 6);
  }
  {
    io::BytesReader src(rest);
    Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, params);
    if (r) {
      DrainAll(**r, chunk);
      if ((*r)->Close()) std::abort();
    }
  }
  // zstd's threaded encoder costs too much to set up on every run.
  if (rest.size() < 4096) RoundTrip(kIds[pick % 3], rest, pick % 11 - 1);
  return 0;
}
