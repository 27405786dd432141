// PPMd variant H as 7z stores it: five property bytes (order, memory) and
// the model's choices coded with 7z's range coder.
#include <algorithm>

#include "archive/codec/ppmd/model.h"
#include "archive/errors.h"
#include "archive/format/sevenz/coders/byte_input.h"
#include "archive/format/sevenz/coders/coders.h"

namespace qv::archive::sevenz::coders {
namespace {

using PpmdModel = codec::ppmd::Model;
using ModelPtr = std::unique_ptr<PpmdModel>;

struct PpmdProps {
  unsigned order = 0;
  uint32_t memory = 0;
};

Result<PpmdProps> ParsePpmdProps(std::span<const std::byte> props) {
  if (props.size() != 5) return Errorf("%w: PPMd 속성은 5 바이트여야 한다 (%d 바이트)", ErrCorrupt, props.size());
  PpmdProps p;
  p.order = std::to_integer<unsigned>(props[0]);
  for (int i = 4; i >= 1; i--) p.memory = p.memory << 8 | std::to_integer<uint32_t>(props[i]);
  if (p.order < PpmdModel::kMinOrder || p.order > PpmdModel::kMaxOrder) {
    return Errorf("%w: PPMd 차수 %d 는 %d..%d 밖이다", ErrCorrupt, p.order, PpmdModel::kMinOrder, PpmdModel::kMaxOrder);
  }
  if (p.memory < PpmdModel::kMinMemory || p.memory > PpmdModel::kMaxMemory) {
    return Errorf("%w: PPMd 메모리 %d 바이트는 %d..%d 밖이다", ErrCorrupt, p.memory, PpmdModel::kMinMemory,
                  PpmdModel::kMaxMemory);
  }
  return p;
}

// 7z's range decoder for PPMd: a 32-bit range and code, refilled a byte at a
// time whenever the range falls below 2^24.
class SevenZipRangeDecoder final : public codec::ppmd::RangeDecoder {
 public:
  explicit SevenZipRangeDecoder(detail::ByteInput& in) : in_(in) {}

  // The first byte is always 0; the next four start the code.
  bool Init() {
    uint8_t first = NextByte();
    for (int i = 0; i < 4; i++) code_ = code_ << 8 | NextByte();
    return first == 0 && code_ != 0xFFFFFFFF && !ran_dry_;
  }
  uint32_t Threshold(uint32_t total) override {
    range_ /= total;
    if (range_ == 0) {
      // Only damaged data narrows the range this far; report a count past
      // the total so the model gives up.
      bad_ = true;
      range_ = 1;
      return total;
    }
    return code_ / range_;
  }
  void Decode(uint32_t start, uint32_t size) override {
    code_ -= start * range_;
    range_ *= size;
    Normalize();
  }
  uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) override {
    const uint32_t bound = (range_ >> total_bits) * size0;
    uint32_t bit;
    if (code_ < bound) {
      bit = 0;
      range_ = bound;
    } else {
      bit = 1;
      code_ -= bound;
      range_ -= bound;
    }
    Normalize();
    return bit;
  }
  // The encoder's flush leaves the code at zero.
  bool FinishedCleanly() const { return code_ == 0 && !ran_dry_ && !bad_; }
  bool RanDry() const { return ran_dry_; }
  bool Bad() const { return bad_; }

 private:
  uint8_t NextByte() {
    uint8_t b;
    if (in_.Next(b)) return b;
    ran_dry_ = true;
    return 0;
  }
  void Normalize() {
    if (range_ < kTop) {
      code_ = code_ << 8 | NextByte();
      range_ <<= 8;
      if (range_ < kTop) {
        code_ = code_ << 8 | NextByte();
        range_ <<= 8;
      }
    }
  }

  static constexpr uint32_t kTop = 1u << 24;
  detail::ByteInput& in_;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  bool ran_dry_ = false;
  bool bad_ = false;
};

class PpmdReader final : public io::ReadCloser {
 public:
  PpmdReader(io::ReadCloserPtr in, ModelPtr model, unsigned order, uint64_t out_size)
      : in_(std::move(in)),
        bytes_(*in_, 64 * 1024),
        rc_(bytes_),
        model_(std::move(model)),
        order_(order),
        left_(out_size) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (closed_) return {0, io::ErrClosed};
    if (final_) return {0, final_};
    if (left_ == 0) {
      final_ = io::ErrEOF;
      return {0, final_};
    }
    if (!started_) {
      started_ = true;
      if (!rc_.Init()) {
        final_ = Damaged("PPMd: 범위 부호의 시작이 올바르지 않다");
        return {0, final_};
      }
      model_->Restart(order_);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(p.size(), left_));
    size_t n = 0;
    for (; n < want; n++) {
      const int sym = model_->DecodeSymbol(rc_);
      if (sym < 0 || rc_.Bad()) {
        final_ = Damaged(sym == -1 ? "PPMd: 선언된 크기 전에 끝 표시가 나왔다" : "PPMd: 손상된 데이터");
        break;
      }
      if (rc_.RanDry()) {
        final_ = Damaged("PPMd: 데이터가 선언된 크기보다 일찍 끝났다");
        break;
      }
      p[n] = static_cast<std::byte>(sym);
    }
    left_ -= n;
    if (!final_ && left_ == 0) {
      final_ = rc_.FinishedCleanly() ? io::ErrEOF : Damaged("PPMd: 데이터 끝에서 범위 부호가 깨끗이 끝나지 않았다");
    }
    return {n, final_};
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    model_.reset();
    return in_->Close();
  }

 private:
  Error Damaged(const char* what) const {
    if (bytes_.err()) return bytes_.err();
    return Errorf("%w: %s", ErrCorrupt, what);
  }

  io::ReadCloserPtr in_;
  detail::ByteInput bytes_;
  SevenZipRangeDecoder rc_;
  ModelPtr model_;
  unsigned order_;
  uint64_t left_;
  bool started_ = false;
  bool closed_ = false;
  Error final_;
};

}  // namespace

Result<uint64_t> PpmdMemory(std::span<const std::byte> props) {
  Result<PpmdProps> p = ParsePpmdProps(props);
  if (!p) return p.error();
  return uint64_t{p->memory} + PpmdModel::Overhead();
}

Result<io::ReadCloserPtr> NewPpmdDecoder(std::span<const std::byte> props, io::ReadCloserPtr in, uint64_t out_size,
                                         uint64_t memory_ceiling) {
  Result<PpmdProps> p = ParsePpmdProps(props);
  if (!p) return p.error();
  const uint64_t need = uint64_t{p->memory} + PpmdModel::Overhead();
  if (need > memory_ceiling) {
    return Errorf("%w: PPMd 모델에 %d 바이트가 필요한데 한도는 %d 바이트다", ErrNotSupported, need, memory_ceiling);
  }
  Result<ModelPtr> model = PpmdModel::New(p->memory);
  if (!model) return model.error();
  return io::ReadCloserPtr(std::make_unique<PpmdReader>(std::move(in), std::move(*model), p->order, out_size));
}

}  // namespace qv::archive::sevenz::coders
