/*
 * Reads a ZIP local header in two steps. The fixed part is read and decoded first. The name and
 * extra lengths it gives then size a second read of the rest. When no whole header is found, the
 * reason comes back as a LocalFault rather than an error, and an error is returned only when a
 * read itself fails. localFile then turns a whole header into a File record, taking ZIP64 sizes
 * from its extra field.
 */
#include "archive/format/zip/local_header.h"

#include <algorithm>

#include "archive/binary.h"
#include "archive/format/zip/end_record.h"

namespace qv::archive::zip {

std::optional<LocalFixed> parseLocalFixed(std::span<const std::byte> b) {
  if (static_cast<int64_t>(b.size()) < kLocalLen || LE32(b.data()) != kSigLocal) return std::nullopt;
  const std::byte* p = b.data();
  LocalFixed f;
  f.versionNeeded = LE16(p + 4);
  f.flags = LE16(p + 6);
  f.method = LE16(p + 8);
  f.dosTime = LE16(p + 10);
  f.dosDate = LE16(p + 12);
  f.crc32 = LE32(p + 14);
  f.compSize = LE32(p + 18);
  f.size = LE32(p + 22);
  f.nameLen = LE16(p + 26);
  f.extraLen = LE16(p + 28);
  return f;
}

Result<LocalRead> readLocalHeader(io::ReaderAt& ra, int64_t size, int64_t at) {
  LocalRead out;
  // Fewer than kLocalLen bytes remain: an offset outside the input stays kCut.
  if (!InRange(at, kLocalLen, size)) {
    // Fewer bytes than a header: a cut one when they begin as one does.
    out.fault = LocalFault::kCut;
    if (at >= 0 && at < size) {
      std::string head(static_cast<size_t>(std::min<int64_t>(4, size - at)), '\0');
      if (Error err = readAtFull(ra, head, at)) return err;
      // The bytes that are there are compared with as much of the signature as fits: two bytes
      // "PK" at the end stay kCut, any mismatch is kSignature.
      if (std::string_view("PK\x03\x04", 4).substr(0, head.size()) != head) out.fault = LocalFault::kSignature;
    }
    return out;
  }
  std::string bytes(static_cast<size_t>(kLocalLen), '\0');
  if (Error err = readAtFull(ra, bytes, at)) return err;
  const std::optional<LocalFixed> fixed = parseLocalFixed(std::as_bytes(std::span(bytes)));
  // A wrong signature leaves the default kSignature fault.
  if (!fixed) return out;
  if (!InRange(at, fixed->Length(), size)) {
    out.fault = LocalFault::kCut;
    return out;
  }
  bytes.resize(static_cast<size_t>(fixed->Length()));
  // Only the name and extra bytes are read here; the fixed part already sits at the front of
  // `bytes`.
  if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(bytes)).subspan(kLocalLen), at + kLocalLen)) {
    return err;
  }
  out.header = LocalHeader{*fixed, at, std::move(bytes)};
  return out;
}

std::optional<File> localFile(const LocalHeader& h, DosClock& zone) {
  const LocalFixed& l = h.fixed;
  File f;
  f.flags = l.flags;
  f.method = l.method;
  f.dosTimeRaw = l.dosTime;
  f.dosModTime = fromDOSTime(l.dosDate, l.dosTime, zone);
  f.crc32 = l.crc32;
  f.compSize = l.compSize;
  f.size = l.size;
  f.hdrOffset = h.at;
  f.rawName = h.Name();
  // A 32-bit size of 0xFFFFFFFF tells parseExtras that the ZIP64 field holds that size.
  f.ex = parseExtras(h.Extra(), f.rawName, l.size == 0xFFFFFFFF, l.compSize == 0xFFFFFFFF, false, false);
  const std::optional<int64_t> size64 = FitsInt64(f.ex.size), comp64 = FitsInt64(f.ex.compSize);
  // A ZIP64 size too large for int64_t rejects the whole header rather than truncating it.
  if ((f.ex.hasSize && !size64) || (f.ex.hasComp && !comp64)) return std::nullopt;
  if (f.ex.hasSize) f.size = *size64;
  if (f.ex.hasComp) f.compSize = *comp64;
  return f;
}

}  // namespace qv::archive::zip
