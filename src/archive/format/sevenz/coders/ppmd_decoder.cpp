// PPMd variant H as 7z stores it: five property bytes (order, memory) and
// the model's choices coded with 7z's range coder.
#include <algorithm>
#include <cstdint>

#include "archive/codec/ppmd/model.h"
#include "archive/codec/ppmd/range_decoder_7z.h"
#include "archive/errors.h"
#include "archive/format/sevenz/coders/coders.h"

namespace qv::archive::sevenz::coders {
namespace {

using PpmdModel = codec::ppmd::Model;
using ModelPtr = std::unique_ptr<PpmdModel>;
using codec::ppmd::SevenZipRangeDecoder;

struct PpmdProps {
  unsigned order = 0;
  uint32_t memory = 0;
};

// Property byte 0 is the model order and bytes 1..4 are the model memory in little-endian order:
// 06 00 00 00 01 gives order 6 and 16 MiB. Both must lie within the Model's limits.
Result<PpmdProps> ParsePpmdProps(std::span<const std::byte> props) {
  if (props.size() != 5) return Errorf("%w: PPMd 속성은 5 바이트여야 한다 (%d 바이트)", ErrCorrupt, props.size());
  PpmdProps p;
  p.order = std::to_integer<unsigned>(props[0]);
  // Walking from byte 4 down to byte 1 shifts the earlier bytes into the lower positions.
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

// Decodes exactly out_size bytes. final_ holds the first end or failure and is returned by every
// later Read, so the stream never resumes after an error.
class PpmdReader final : public io::ReadCloser {
 public:
  PpmdReader(io::ReadCloserPtr in, ModelPtr model, unsigned order, uint64_t out_size)
      : in_(std::move(in)), rc_(*in_, 64 * 1024), model_(std::move(model)), order_(order), left_(out_size) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (closed_) return {0, io::ErrClosed};
    if (final_) return {0, final_};
    if (left_ == 0) {
      final_ = io::ErrEOF;
      return {0, final_};
    }
    // The range coder and the model start on the first Read, so building the reader reads no
    // input.
    if (!started_) {
      started_ = true;
      if (!rc_.Init()) {
        final_ = Damaged("PPMd: 범위 부호의 시작이 올바르지 않다");
        return {0, final_};
      }
      model_->Restart(order_);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(p.size(), left_));
    int stop = 0;
    const size_t n = model_->DecodeSymbols(rc_, reinterpret_cast<uint8_t*>(p.data()), want, &stop);
    // A short count is always an error, since want never exceeds what is left. A negative stop or
    // a broken range coder is damage; otherwise the data ran out before the declared size.
    if (n < want) {
      if (stop < 0 || rc_.Bad()) {
        final_ = Damaged(stop == -1 ? "PPMd: 선언된 크기 전에 끝 표시가 나왔다" : "PPMd: 손상된 데이터");
      } else {
        final_ = Damaged("PPMd: 데이터가 선언된 크기보다 일찍 끝났다");
      }
    }
    left_ -= n;
    // Reaching the declared size is a clean end only when the range coder also finished in its
    // expected state.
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
  // Prefers the error the range decoder recorded, if any, over the generic corruption message.
  Error Damaged(const char* what) const {
    if (rc_.err()) return rc_.err();
    return Errorf("%w: %s", ErrCorrupt, what);
  }

  io::ReadCloserPtr in_;
  SevenZipRangeDecoder rc_;
  ModelPtr model_;
  unsigned order_;
  uint64_t left_;
  bool started_ = false;
  bool closed_ = false;
  Error final_;
};

}  // namespace

// Reports the same figure NewPpmdDecoder compares with its ceiling: the declared model memory plus
// the Model's fixed overhead.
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
