/*
 * Finds the end records at the tail of a ZIP input. readAtFull underlies every read and counts
 * only a fully filled buffer as success. findEndRecords scans the tail backward for end-record
 * signatures and orders the candidates. hasZIP64Locator and readZIP64 then look behind a chosen
 * end record for the locator and the ZIP64 end record, trying the locator's recorded position
 * before the spot just ahead of the locator.
 */
#include "archive/format/zip/end_record.h"

#include <algorithm>
#include <optional>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

namespace {

// A 56-byte ZIP64 end record without extensible data sits directly before
// the 20-byte locator.
constexpr int64_t kZip64EndBeforeLocator = kZip64EndLen + kLocatorLen;

// Lets the string overload of readAtFull share the span reader.
std::span<std::byte> Span(std::string& s) { return {reinterpret_cast<std::byte*>(s.data()), s.size()}; }

// Fewer than four bytes never match.
bool HasSig(std::string_view b, uint32_t sig) { return b.size() >= 4 && LE32(b.data()) == sig; }

// The candidates for the ZIP64 end record: the recorded position, then the
// one right before the locator.
std::vector<int64_t> Zip64Candidates(std::optional<int64_t> recorded, int64_t eocd_off) {
  // The recorded position comes first, so a record carrying extensible data is still found there.
  // The fallback assumes none: with the end record at 1000, it is 1000 - 76 = 924.
  std::vector<int64_t> out;
  if (recorded) out.push_back(*recorded);
  out.push_back(eocd_off - kZip64EndBeforeLocator);
  return out;
}

}  // namespace

Error readAtFull(io::ReaderAt& ra, std::span<std::byte> buf, int64_t off) {
  if (off < 0) return Errorf("%w: 음수 오프셋 %d", ErrCorrupt, off);
  const io::IoResult r = ra.ReadAt(buf, off);
  // A full count wins even when the input reported an error with it.
  if (r.n >= buf.size()) return {};
  // A bare end of data leaves the buffer unfilled, so it falls through to ErrUnexpectedEOF.
  if (r.err && r.err != io::ErrEOF) return r.err;
  return io::ErrUnexpectedEOF;
}

Error readAtFull(io::ReaderAt& ra, std::string& buf, int64_t off) { return readAtFull(ra, Span(buf), off); }

Result<std::vector<EndRecord>> findEndRecords(io::ReaderAt& ra, int64_t size, size_t most) {
  const int64_t window = std::min(size, kEndSearch);
  const int64_t start = size - window;
  std::string tail(static_cast<size_t>(window), '\0');
  if (Error err = readAtFull(ra, tail, start)) return Errorf("%w: 파일 끝을 읽을 수 없다: %v", ErrCorrupt, err);

  std::vector<int64_t> found;  // from the highest down
  std::optional<size_t> exact;
  // Starting at window - kEndLen keeps each candidate's 22 fixed bytes inside the tail, and the
  // walk visits the highest first.
  for (int64_t i = window - kEndLen; i >= 0; --i) {
    const char* p = tail.data() + i;
    if (LE32(p) != kSigEnd) continue;
    // The comment length lies at byte 20 of the end record.
    const int64_t comment_len = LE16(p + 20);
    // Only the highest record whose comment ends exactly at the input's end is marked, by its
    // index in found.
    if (!exact && i + kEndLen + comment_len == window) exact = found.size();
    found.push_back(i);
  }
  if (found.empty()) return Errorf("%w: EOCD 를 찾을 수 없다 (ZIP 이 아니거나 손상됨)", ErrCorrupt);
  // Moves that one to the front and keeps the rest descending: found [900, 500, 100] with exact =
  // 1 becomes [500, 900, 100].
  if (exact) std::rotate(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(*exact),
                         found.begin() + static_cast<std::ptrdiff_t>(*exact) + 1);
  // Truncating after the rotation keeps the exact record.
  if (found.size() > most) found.resize(most);
  std::vector<EndRecord> out;
  for (const int64_t i : found) out.push_back(EndRecord{start + i, tail.substr(static_cast<size_t>(i), kEndLen)});
  return out;
}

bool hasZIP64Locator(io::ReaderAt& ra, int64_t size, int64_t eocd_off) {
  if (eocd_off < kLocatorLen) return false;
  std::string loc(kLocatorLen, '\0');
  if (readAtFull(ra, loc, eocd_off - kLocatorLen) || !HasSig(loc, kSigZip64Locator)) return false;
  // An offset that does not fit int64 leaves only the fallback position.
  for (const int64_t at : Zip64Candidates(FitsInt64(LE64(loc.data() + 8)), eocd_off)) {
    if (!InRange(at, 4, size)) continue;
    std::string sig(4, '\0');
    if (!readAtFull(ra, sig, at) && HasSig(sig, kSigZip64End)) return true;
  }
  return false;
}

Result<Eocd64> readZIP64(io::ReaderAt& ra, int64_t size, int64_t eocd_off, const VolumeIndex* disks) {
  if (eocd_off < kLocatorLen) return Errorf("%w: ZIP64 locator 자리가 없다", ErrCorrupt);
  std::string loc(kLocatorLen, '\0');
  if (Error err = readAtFull(ra, loc, eocd_off - kLocatorLen)) {
    return Errorf("%w: ZIP64 locator 를 읽을 수 없다: %v", ErrCorrupt, err);
  }
  if (!HasSig(loc, kSigZip64Locator)) return Errorf("%w: ZIP64 locator 시그니처가 없다", ErrCorrupt);

  const uint32_t loc_disk = LE32(loc.data() + 4);
  const uint64_t recorded_raw = LE64(loc.data() + 8);
  std::optional<int64_t> recorded = FitsInt64(recorded_raw);
  // In a split set, the recorded offset counts from the start of the locator's piece, so that
  // start is added. A disk number past INT32_MAX or one VolumeStart rejects leaves the offset as
  // it is.
  if (recorded && disks != nullptr) {
    int64_t piece_start = 0;
    if (loc_disk <= static_cast<uint32_t>(INT32_MAX) && disks->VolumeStart(static_cast<int>(loc_disk), piece_start)) {
      recorded = CheckedAdd(*recorded, piece_start);
    }
  }

  for (const int64_t at : Zip64Candidates(recorded, eocd_off)) {
    if (!InRange(at, kZip64EndLen, size)) continue;
    std::string rec(kZip64EndLen, '\0');
    if (readAtFull(ra, rec, at) || !HasSig(rec, kSigZip64End)) continue;
    Eocd64 e;
    e.diskNum = LE32(rec.data() + 16);
    e.cdDisk = LE32(rec.data() + 20);
    e.diskEntries = LE64(rec.data() + 24);
    e.entries = LE64(rec.data() + 32);
    e.cdSize = LE64(rec.data() + 40);
    e.cdOffset = LE64(rec.data() + 48);
    // A recorded offset beyond the found position means no prefix at all;
    // the caller turns a negative base into 0.
    const std::optional<int64_t> recorded_plain = FitsInt64(recorded_raw);
    // The base uses the offset as recorded, not the piece-adjusted one. A record found at 1100
    // with a recorded offset of 1000 gives a base of 100.
    e.base = recorded_plain ? *CheckedSub(at, *recorded_plain) : -1;
    e.at = at;
    return e;
  }
  return Errorf("%w: ZIP64 EOCD 레코드를 찾을 수 없다", ErrCorrupt);
}

}  // namespace qv::archive::zip
