/*
 * Implements the trailer helpers over a decoder's InputBuffer: SkipZeros consumes padding and
 * fills as it goes, while CutMagic and StartsWith only look at the next bytes, learning through
 * Need how far the source reaches.
 */
#include "archive/codec/trailer.h"

#include <algorithm>
#include <cstring>

#include "archive/errors.h"

namespace qv::archive::codec {

const Error ErrTrailingBytes = NewErrorMatching("압축 스트림 뒤에 스트림이 아닌 바이트가 있다", &archive::ErrCorrupt);

Error TrailingBytes(std::string_view tag, int64_t stream_end) {
  return Errorf("%s: %w (스트림은 오프셋 %d 에서 끝났다)", tag, ErrTrailingBytes, stream_end);
}

Result<int64_t> SkipZeros(InputBuffer& in) {
  int64_t skipped = 0;
  for (;;) {
    if (in.Empty()) {
      const Error err = in.Fill();
      // An ended source finishes the run; the zeros counted so far are the answer.
      if (err == io::ErrEOF) return skipped;
      if (err) return err;
      continue;
    }
    const std::span<const std::byte> have = in.Data();
    const auto other = std::find_if(have.begin(), have.end(), [](std::byte b) { return b != std::byte{0}; });
    const auto zeros = static_cast<size_t>(other - have.begin());
    in.Consume(zeros);
    skipped += static_cast<int64_t>(zeros);
    // The first non-zero byte stays in the buffer for the caller's signature checks.
    if (other != have.end()) return skipped;
  }
}

Result<bool> CutMagic(InputBuffer& in, std::span<const std::byte> magic) {
  const Error err = in.Need(magic.size());
  if (err == io::ErrEOF || !err) return false;
  // A cut signature can only show when Need stops short with io::ErrUnexpectedEOF; then, for
  // example, three held bytes are compared with the first three bytes of the magic.
  if (err != io::ErrUnexpectedEOF) return err;
  const std::span<const std::byte> held = in.Data();
  return held.size() < magic.size() && std::memcmp(held.data(), magic.data(), held.size()) == 0;
}

Result<bool> StartsWith(InputBuffer& in, std::span<const std::byte> magic) {
  const Error err = in.Need(magic.size());
  if (err == io::ErrEOF || err == io::ErrUnexpectedEOF) return false;
  if (err) return err;
  return std::memcmp(in.Data().data(), magic.data(), magic.size()) == 0;
}

}  // namespace qv::archive::codec
