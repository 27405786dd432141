// The byte sources that archive readers are opened on, and the optional
// abilities a source or a decompressing stream may offer. Abilities are found
// with dynamic_cast (for example `dynamic_cast<Peeker*>(&input)`).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive {

// A source an archive is read from. Read, and the position it moves, belong
// to one thread at a time.
class Input : public io::ReadCloser {
 public:
  // The path the source stands for (for a set of files, the path naming the
  // set).
  virtual std::string Name() const = 0;
  // Total bytes; -1 when unknown.
  virtual int64_t Size() const = 0;
};

// An Input with random access. ReadAt is safe from several threads at once
// and never moves the position.
class SeekableInput : public Input, public io::ReaderAt, public io::Seeker {};

using InputPtr = std::shared_ptr<Input>;

// The next n bytes without consuming them. Only detection uses it.
class Peeker {
 public:
  virtual ~Peeker() = default;
  virtual Result<std::string> Peek(size_t n) = 0;
};

// Offsets of the parts of a split set inside the joined source.
class VolumeIndex {
 public:
  virtual ~VolumeIndex() = default;
  virtual int VolumeCount() const = 0;
  // Where part `disk` (from 0) begins; false when out of range.
  virtual bool VolumeStart(int disk, int64_t& offset) const = 0;
};

// The name and time that a single-stream header (gzip) records.
class StreamMeta {
 public:
  virtual ~StreamMeta() = default;
  virtual Time StreamModTime() const = 0;
  virtual std::string StreamName() const = 0;
};

// A decoder whose format carries checks over its data (a gzip member's CRC-32,
// an xz or bzip2 block's check, a zstd or LZ4 frame's checksum): how far
// from the start of the decoded data every check covering the bytes has
// passed. Bytes past it may still be wrong, however they were delivered.
// Found with dynamic_cast; called on the thread that reads the decoder.
class CheckedExtent {
 public:
  virtual ~CheckedExtent() = default;
  virtual int64_t Checked() const = 0;
};

}  // namespace qv::archive
