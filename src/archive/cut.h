// What every reader means by a cut: data whose input ran out before the
// data did, as a download or a copy stopped short leaves it. A cut changes
// none of the bytes before it, so what was read or decoded up to it is
// the archive's own; any other failure (a check, a decoding error) may
// stand for any byte it covers. One test, so that the readers cannot
// drift apart on what they keep of a cut member.
#pragma once

#include "base/error.h"
#include "base/io.h"

namespace qv::archive {

// Whether `err`, what a read ended with while its data had more to give,
// says the input ran out: the input's own end (io::ErrEOF), or a decoder's
// io::ErrUnexpectedEOF, which every decoder says for input that ended
// inside its stream (its data, a header or trailer, the next stream's
// signature), and only for that.
inline bool IsCut(const Error& err) { return err == io::ErrEOF || Is(err, io::ErrUnexpectedEOF); }

}  // namespace qv::archive
