// StreamDecoder: the read loop shared by the decoders whose library works on
// memory buffers (zstd, brotli, bzip2, LZ4 frames, LZMA and xz). A subclass
// wraps one library handle and runs one library call per Decode; this class
// feeds it from an InputBuffer, keeps Go's read rules and makes the first
// error (or the end of data) stick.
//
// One thread at a time. The source is never closed; Close releases the
// library handle (also done by the destructor) and forgets the source.
#pragma once

#include <cstddef>
#include <span>

#include "archive/codec/input_buffer.h"
#include "archive/input.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec {

class StreamDecoder : public io::ReadCloser, public archive::CheckedExtent {
 public:
  StreamDecoder(io::Reader& source, size_t input_capacity);

  io::IoResult Read(std::span<std::byte> p) override;
  Error Close() override;
  // The decoded bytes up to the end of the last unit (stream, frame or
  // block) whose checks the library passed.
  int64_t Checked() const override { return checked_; }

 protected:
  struct Step {
    size_t used = 0;   // input bytes consumed
    size_t made = 0;   // bytes written into out
    bool end = false;  // the data is complete; no more output will come
    // A unit ended with this step and the library passed its checks: every
    // byte made so far is confirmed (implied by end).
    bool checked = false;
    // Every byte made before this step is confirmed, whatever this step
    // made: for a library that checks a unit only after giving all of its
    // output and tells the end of that output apart from the next unit's
    // start by nothing but taking more input.
    bool checked_before = false;
    Error err;
  };
  // One library call over in into out (out is never empty; in may be).
  // source_ended: in is all the input there will ever be. Called with empty
  // input only when the source has ended. A call that consumes and makes
  // nothing while the source has ended means a truncated stream.
  virtual Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) = 0;
  // Called each time Decode reports the end of a complete stream, with what
  // follows it at the front of Input(): true when another stream begins there
  // and the next Decode reads it; false when the data ends; an error for what
  // follows instead (trailer.h), given out after the last decoded byte. The
  // default ends the data at the first end, whatever follows.
  virtual Result<bool> NextStream() { return false; }
  // Frees the library handle; called once, by Close or the destructor of the
  // subclass.
  virtual void Release() = 0;

  InputBuffer& Input() { return in_; }

 private:
  io::IoResult ReadSome(std::span<std::byte> p);

  InputBuffer in_;
  int64_t made_ = 0;
  int64_t checked_ = 0;
  Error err_;
  bool closed_ = false;
};

}  // namespace qv::archive::codec
