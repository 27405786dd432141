#include "archive/format/rar/unpack20/lz_common.h"

#include <span>
#include <string>

#include "archive/errors.h"

namespace qv::archive::rar::unpack20 {
namespace {

// Built as a node of its own: the shared values may not exist yet while the
// globals of this file are made.
class SentinelError final : public ErrorNode {
 public:
  SentinelError(std::string text, const Error* parent) : text_(std::move(text)), parent_(parent) {}
  std::string Message() const override { return text_; }
  bool Is(const Error& target) const override { return target == *parent_; }

 private:
  std::string text_;
  const Error* parent_;
};

}  // namespace

const Error ErrShortInput = MakeError<SentinelError>("rar: 압축 데이터가 너무 일찍 끝났다", &archive::ErrCorrupt);

namespace detail {

Error MemberOutput::Write(const uint8_t* p, size_t n) {
  const size_t take = n < left_ ? n : static_cast<size_t>(left_);
  if (take == 0) return {};
  left_ -= take;
  const io::IoResult r = out_.Write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(p), take));
  if (r.err) return r.err;
  if (r.n != take) return io::ErrShortWrite;
  return {};
}

}  // namespace detail
}  // namespace qv::archive::rar::unpack20
