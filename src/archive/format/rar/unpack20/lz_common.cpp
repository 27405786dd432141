/*
 * Defines the short-input error and the writing side of MemberOutput. Every write is clamped to
 * the member's remaining size, and window bytes are streamed out in contiguous runs.
 */
#include "archive/format/rar/unpack20/lz_common.h"

#include <span>
#include <string>

#include "archive/errors.h"

namespace qv::archive::rar::unpack20 {

const Error ErrShortInput = NewErrorMatching("rar: 압축 데이터가 너무 일찍 끝났다", &archive::ErrCorrupt);

namespace detail {

Error MemberOutput::Write(const uint8_t* p, size_t n) {
  // Bytes beyond the member's size are dropped without error. For example, with 3 bytes left, a
  // 10-byte write sends 3 and succeeds.
  const size_t take = n < left_ ? n : static_cast<size_t>(left_);
  if (take == 0) return {};
  left_ -= take;
  const io::IoResult r = out_.Write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(p), take));
  if (r.err) return r.err;
  if (r.n != take) return io::ErrShortWrite;
  return {};
}

Error MemberOutput::WriteWindow(const Window& w, uint64_t* from, uint64_t upto) {
  // Span stops at the buffer's end, so a range that wraps around the window takes two rounds.
  while (*from < upto) {
    size_t got = 0;
    const uint8_t* p = w.Span(*from, static_cast<size_t>(upto - *from), &got);
    if (Error err = Write(p, got)) return err;
    *from += got;
  }
  return {};
}

}  // namespace detail
}  // namespace qv::archive::rar::unpack20
