// The branch-call filters and Delta as streams.
#include <string>

#include "archive/errors.h"
#include "archive/format/sevenz/coders/branch_convert.h"
#include "archive/format/sevenz/coders/coders.h"
#include "archive/format/sevenz/coders/filter_reader.h"

namespace qv::archive::sevenz::coders {
namespace {

// Renders a method id as hex bytes for the unsupported-codec error, most significant first, with
// leading zero bytes dropped and spaces between bytes: 0x030103 gives "03 01 03", and 0 gives "00"
// because the lowest byte is always printed.
std::string MethodIdText(uint64_t id) {
  std::string hex;
  bool started = false;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const unsigned b = static_cast<unsigned>(id >> shift) & 0xFF;
    if (b == 0 && !started && shift != 0) continue;
    started = true;
    if (!hex.empty()) hex += ' ';
    hex += Sprintf("%02X", b);
  }
  return hex;
}

// The branch filters take no properties, so any property bytes count as corruption; name appears
// only in the message.
Error NoPropertiesExpected(const char* name, size_t got) {
  return Errorf("%w: %s 필터에 속성이 있다 (%d 바이트)", ErrCorrupt, name, got);
}

}  // namespace

// Picks the block converter for the method id, checking its properties first, and wraps it with
// the input in a FilterReader; an unknown id is ErrUnsupportedCodec rather than corruption.
Result<io::ReadCloserPtr> NewBranchDecoder(uint64_t method_id, std::span<const std::byte> props,
                                           io::ReadCloserPtr in) {
  std::unique_ptr<detail::BlockConverter> conv;
  switch (method_id) {
    case kMethodX86:
      if (!props.empty()) return NoPropertiesExpected("BCJ", props.size());
      conv = std::make_unique<detail::X86Converter>();
      break;
    case kMethodPowerPc:
      if (!props.empty()) return NoPropertiesExpected("PPC", props.size());
      conv = std::make_unique<detail::FixedWidthConverter>(detail::Branch::kPowerPc, 0);
      break;
    case kMethodArm:
      if (!props.empty()) return NoPropertiesExpected("ARM", props.size());
      conv = std::make_unique<detail::FixedWidthConverter>(detail::Branch::kArm, 0);
      break;
    case kMethodSparc:
      if (!props.empty()) return NoPropertiesExpected("SPARC", props.size());
      conv = std::make_unique<detail::FixedWidthConverter>(detail::Branch::kSparc, 0);
      break;
    case kMethodArm64: {
      // The optional property is the address the code was loaded at.
      uint32_t start = 0;
      // The ARM64 property is a 4-byte little-endian load address. Without it the address is 0,
      // and any other length is refused: bytes 00 10 00 00 give 0x1000.
      if (props.size() == 4) {
        start = static_cast<uint32_t>(std::to_integer<uint8_t>(props[0])) |
                static_cast<uint32_t>(std::to_integer<uint8_t>(props[1])) << 8 |
                static_cast<uint32_t>(std::to_integer<uint8_t>(props[2])) << 16 |
                static_cast<uint32_t>(std::to_integer<uint8_t>(props[3])) << 24;
        // ARM64 instructions are 4 bytes wide, so a start such as 0x1002 is rejected.
        if ((start & 3) != 0) return Errorf("%w: ARM64 필터의 시작 주소 0x%x 가 4 의 배수가 아니다", ErrCorrupt, start);
      } else if (!props.empty()) {
        return Errorf("%w: ARM64 필터의 속성 길이가 %d 바이트다", ErrCorrupt, props.size());
      }
      conv = std::make_unique<detail::FixedWidthConverter>(detail::Branch::kArm64, start);
      break;
    }
    default:
      return MakeError<ErrUnsupportedCodec>("7z", MethodIdText(method_id));
  }
  return io::ReadCloserPtr(std::make_unique<detail::FilterReader>(std::move(in), std::move(conv)));
}

Result<io::ReadCloserPtr> NewDeltaDecoder(std::span<const std::byte> props, io::ReadCloserPtr in) {
  if (props.size() != 1) return Errorf("%w: Delta 속성은 1 바이트여야 한다 (%d 바이트)", ErrCorrupt, props.size());
  // The single property byte stores the distance minus one, so distances run from 1 (byte 0) to
  // 256 (byte 255).
  const unsigned distance = std::to_integer<unsigned>(props[0]) + 1;
  return io::ReadCloserPtr(
      std::make_unique<detail::FilterReader>(std::move(in), std::make_unique<detail::DeltaConverter>(distance)));
}

}  // namespace qv::archive::sevenz::coders
