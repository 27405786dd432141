/*
 * Runs a subclass's Decode in a loop: Read refills the input when it is empty or the last step
 * stalled, makes one Decode call, consumes what it used, and on a stream end asks NextStream
 * whether to continue. The first error, ErrEOF included, is kept and returned by each later Read.
 */
#include "archive/codec/stream_decoder.h"

#include "archive/codec/support.h"

namespace qv::archive::codec {

StreamDecoder::StreamDecoder(io::Reader& source, size_t input_capacity) : in_(input_capacity) { in_.Attach(source); }

io::IoResult StreamDecoder::Read(std::span<std::byte> p) {
  return NoThrowIo([&] { return ReadSome(p); });
}

io::IoResult StreamDecoder::ReadSome(std::span<std::byte> p) {
  if (p.empty()) return {};
  if (closed_) return {0, io::ErrClosed};
  if (err_) return {0, err_};
  bool stalled = false;
  for (;;) {
    // A decoder that took nothing from what it holds is given more, in case
    // it needs a longer run of input than is buffered.
    if ((in_.Empty() || stalled) && !in_.SourceEnded()) {
      if (Error err = in_.Fill(); err && err != io::ErrEOF) {
        err_ = err;
        return {0, err_};
      }
    }
    const Step s = Decode(in_.Data(), p, in_.SourceEnded());
    in_.Consume(s.used);
    // Applied before made_ grows, since it confirms only earlier bytes; end and checked also cover
    // this step's bytes.
    if (s.checked_before) checked_ = made_;
    made_ += static_cast<int64_t>(s.made);
    if (s.end || s.checked) checked_ = made_;
    if (s.err) {
      err_ = s.err;
      return {s.made, err_};
    }
    bool next_stream = false;
    if (s.end) {
      Result<bool> more = NextStream();
      if (!more) {
        err_ = more.error();
      } else if (*more) {
        next_stream = true;
      } else {
        err_ = io::ErrEOF;
      }
    }
    // Output goes out alone; an error stored just above reaches the caller on the next Read.
    if (s.made > 0) return {s.made, {}};
    if (err_) return {0, err_};
    stalled = s.used == 0 && !next_stream;
    if (stalled && in_.SourceEnded()) {
      err_ = io::ErrUnexpectedEOF;
      return {0, err_};
    }
  }
}

Error StreamDecoder::Close() {
  if (closed_) return {};
  closed_ = true;
  Release();
  in_.Detach();
  return {};
}

}  // namespace qv::archive::codec
