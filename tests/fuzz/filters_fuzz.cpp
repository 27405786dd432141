// The branch-call filters and Delta over arbitrary bytes: each must give
// back exactly as many bytes as it was given, whatever the read sizes.
//
// Input: 1 byte filter (x86, PowerPC, ARM, ARM64, SPARC, Delta), 1 byte
// property (Delta's distance; ARM64's start address in pages of 4 bytes),
// 1 byte read size, then the data.
#include "archive/format/sevenz/coders/coders.h"
#include "coders_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive::sevenz::coders;
  if (size < 3) return 0;
  static const uint64_t kIds[] = {kMethodX86, kMethodPowerPc, kMethodArm, kMethodArm64, kMethodSparc, kMethodDelta};
  const uint64_t id = kIds[data[0] % 6];
  const std::byte prop[4] = {std::byte{static_cast<uint8_t>(data[1] << 2)}, std::byte{0}, std::byte{0}, std::byte{0}};
  const size_t chunk = data[2] == 0 ? 65536 : data[2];
  auto in = fuzz::Bytes(data + 3, size - 3);
  const auto* delta_prop = reinterpret_cast<const std::byte*>(data + 1);
  qv::Result<qv::io::ReadCloserPtr> r = qv::Errorf("unset");
  if (id == kMethodDelta) {
    r = NewDeltaDecoder({delta_prop, 1}, std::move(in));
  } else if (id == kMethodArm64 && (data[0] & 0x80) != 0) {
    r = NewBranchDecoder(id, {prop, 4}, std::move(in));
  } else {
    r = NewBranchDecoder(id, {}, std::move(in));
  }
  if (!r) std::abort();
  const std::string out = fuzz::DrainCoder(**r, chunk);
  if (out.size() != size - 3) std::abort();
  (*r)->Close();
  return 0;
}
