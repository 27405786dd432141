#include "archive/format/stream/first_decoding.h"

#include <vector>

#include "archive/codec/trailer.h"
#include "archive/cut.h"
#include "archive/errors.h"
#include "archive/input.h"

namespace qv::archive::stream {

namespace {

const Error ErrUnfinished = NewErrorMatching("압축 스트림을 끝까지 확인하지 못했다", &ErrCorrupt);

}  // namespace

// Passes the decoder's bytes on and tells the slot how far its checks have
// passed; closed before its end (the walk stopped at damage), it reads the
// rest first, so the verdict covers the whole stream.
class WatchedDecoder final : public io::ReadCloser {
 public:
  WatchedDecoder(io::ReadCloserPtr dec, FirstDecoding& slot)
      : dec_(std::move(dec)), ext_(dynamic_cast<const CheckedExtent*>(dec_.get())), slot_(slot) {}

  io::IoResult Read(std::span<std::byte> p) override {
    const io::IoResult got = dec_->Read(p);
    given_ += static_cast<int64_t>(got.n);
    if (got.err) {
      ended_ = true;
      slot_.Note(ext_ != nullptr ? ext_->Checked() : 0, given_, got.err);
    }
    return got;
  }

  Error Close() override {
    if (!ended_ && !closed_) drain();
    closed_ = true;
    return dec_->Close();
  }

 private:
  void drain() {
    std::vector<std::byte> buf(64 * 1024);
    int empty = 0;
    while (!ended_) {
      if (slot_.ctx_.Err()) return;
      const io::IoResult got = Read(buf);
      if (got.err) return;
      if (got.n != 0) {
        empty = 0;
      } else if (++empty >= io::kMaxEmptyReads) {
        return;
      }
    }
  }

  io::ReadCloserPtr dec_;
  const CheckedExtent* ext_;
  FirstDecoding& slot_;
  int64_t given_ = 0;  // the decoded bytes passed on
  bool ended_ = false;
  bool closed_ = false;
};

io::ReadCloserPtr FirstDecoding::Watch(io::ReadCloserPtr dec) {
  {
    std::lock_guard lock(mu_);
    if (taken_) return dec;
    taken_ = true;
  }
  return std::make_unique<WatchedDecoder>(std::move(dec), *this);
}

void FirstDecoding::Note(int64_t checked, int64_t decoded, const Error& end) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  ended_ = true;
  checked_ = checked;
  decoded_ = decoded;
  end_ = end;
}

tar::Checked FirstDecoding::Verdict() const {
  std::lock_guard lock(mu_);
  if (!taken_) return {};
  if (!ended_) return {checked_, ErrUnfinished};
  if (end_ == io::ErrEOF || Is(end_, codec::ErrTrailingBytes)) return {};
  return {checked_, end_, IsCut(end_) ? decoded_ : -1};
}

}  // namespace qv::archive::stream
