// Detection and opening: an archive is opened by path or by source, never by
// a format the caller names. Every registered format is scored against the
// source by its signatures, by the file name's extension and by a search
// inside executables; `Open` then tries the candidates best first until one
// format's OpenReader hook accepts the source.
//
// Ownership: `Open` hands the source to the hook as a shared InputPtr. A hook
// that accepts it makes a reader that owns and closes it; a hook that refuses
// it only drops its reference (closing it would take it from the candidates
// after it). `OpenPath` closes its source when no format accepted it.
//
// Detection keeps no state: each call copies the format list under the
// registry's read lock and works on the copy, so any number of threads may
// detect at once. `Open` uses its source from the calling thread only.
//
// The overloads without a Registry use the global one; tests pass their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive {

// How sure detection is of one candidate.
inline constexpr int kConfidenceSignatureAndExtension = 100;
inline constexpr int kConfidenceSignature = 80;      // at its fixed offset
inline constexpr int kConfidenceTailSignature = 60;  // in the last kTailWindow bytes
inline constexpr int kConfidenceEmbedded = 50;       // inside an executable
inline constexpr int kConfidenceExtension = 10;      // no signature matched at all

// What detection looks at: the head it peeks, the tail that tail signatures
// are searched in, and the part of an executable searched for embedded
// archives.
inline constexpr size_t kDetectHead = 65536;
inline constexpr size_t kTailWindow = 67584;
inline constexpr size_t kSFXScanLimit = 8388608;

// One detection result. Offset is where an archive embedded in an executable
// begins, and 0 for every other candidate.
struct Candidate {
  archive::Format Format;
  int Confidence = 0;
  std::string Reason;
  int64_t Offset = 0;
};

// The candidates for `in`, best first (equal scores in the order they were
// found). No candidate is an ErrUndetected naming the source and showing its
// first bytes; an empty source is ErrUnknownFormat with "빈 파일".
Result<std::vector<Candidate>> Detect(Input& in);
Result<std::vector<Candidate>> Detect(Input& in, const Registry& registry);

// Detects and opens `in` (never empty). A password failure of a candidate ends the search
// at once; otherwise the first candidate's failure, named by its format, is
// returned when none accepts.
Result<ReaderPtr> Open(const Context& ctx, InputPtr in, ReadOptions options);
Result<ReaderPtr> Open(const Context& ctx, InputPtr in, ReadOptions options, const Registry& registry);

// Opens the archive at `path` (a numbered set or split ZIP is joined first)
// through fs. The returned reader owns the source; every failure leaves
// nothing open.
Result<ReaderPtr> OpenPath(const Context& ctx, std::string_view path, ReadOptions options);
Result<ReaderPtr> OpenPath(const Context& ctx, std::string_view path, ReadOptions options, const Registry& registry,
                           vfs::FileSystem& fs = vfs::Default());

// The search inside an executable ("MZ" at the start): every fixed-offset
// (0), unmasked signature of at least 6 bytes of a format without a tail
// signature, found after byte 0 in the first kSFXScanLimit bytes, at most 4
// hits per signature.
std::vector<Candidate> scanSFX(Input& in, const std::vector<archive::Format>& formats);

// The first min(16, size) bytes as upper-case hex pairs separated by spaces.
std::string headSnippet(std::string_view bytes);

}  // namespace qv::archive
