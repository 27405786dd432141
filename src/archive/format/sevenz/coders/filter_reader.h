// A stream that runs a BlockConverter over its input: it fills a buffer,
// converts it, hands out the final part and keeps the few unconverted bytes
// at its end for the next round; at the end of the input they pass through
// unchanged. Internal to the coders.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/sevenz/coders/branch_convert.h"
#include "base/io.h"

namespace qv::archive::sevenz::coders::detail {

class FilterReader final : public io::ReadCloser {
 public:
  FilterReader(io::ReadCloserPtr in, std::unique_ptr<BlockConverter> conv);
  io::IoResult Read(std::span<std::byte> p) override;
  Error Close() override;

 private:
  void Fill();

  static constexpr size_t kBufferSize = 64 * 1024;
  io::ReadCloserPtr in_;
  std::unique_ptr<BlockConverter> conv_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t out_ = 0;     // next byte to hand out
  size_t ready_ = 0;   // end of the converted bytes
  size_t filled_ = 0;  // end of the bytes read
  bool in_ended_ = false;
  Error final_;  // the input's failure once it has ended, or ErrEOF
  bool closed_ = false;
};

}  // namespace qv::archive::sevenz::coders::detail
