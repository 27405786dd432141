// A stream over byte ranges of the image, read one after another. Internal
// to the iso module.
#pragma once

#include "archive/format/iso/tree.h"
#include "archive/input.h"
#include "base/io.h"

namespace qv::archive::iso::detail {

class ExtentReader final : public io::ReadCloser {
 public:
  // Keeps `in` alive while the stream exists; reads through ra (part of in).
  // The image ending inside the ranges fails the stream with `cut`, or with
  // io::ErrUnexpectedEOF without one.
  ExtentReader(InputPtr in, io::ReaderAt& ra, ExtentList extents, Error cut = {})
      : in_(std::move(in)), ra_(ra), extents_(std::move(extents)), cut_(std::move(cut)) {}
  io::IoResult Read(std::span<std::byte> p) override;
  // Releases nothing of the image: the reader keeps it open.
  Error Close() override { return {}; }

 private:
  InputPtr in_;
  io::ReaderAt& ra_;
  ExtentList extents_;
  Error cut_;
  size_t index_ = 0;
  int64_t pos_ = 0;  // within extents_[index_]
};

}  // namespace qv::archive::iso::detail
