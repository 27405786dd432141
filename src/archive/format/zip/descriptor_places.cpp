#include "archive/format/zip/descriptor_places.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <unordered_map>

#include "archive/binary.h"
#include "archive/format/zip/descriptor.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

namespace {

constexpr int64_t kPiece = int64_t{1} << 20;

// A CRC-32 carried on through n zero bytes: what crc(A) adds to crc(A||B)
// for a B of n bytes, so that crc(B) is crc(A||B) with it taken back out.
uint32_t ShiftedThrough(uint32_t crc, int64_t n) {
  // zlib's lengths may be 32 bits wide.
  constexpr int64_t kStep = int64_t{1} << 30;
  for (; n > kStep; n -= kStep) crc = static_cast<uint32_t>(crc32_combine(crc, 0, static_cast<z_off_t>(kStep)));
  return static_cast<uint32_t>(crc32_combine(crc, 0, static_cast<z_off_t>(n)));
}

// Whether a start was seen, by its low bits, before the exact lookup: most
// bytes name no start at all.
class StartFilter {
 public:
  void Add(int64_t at) { bits_[Slot(at) / 64] |= uint64_t{1} << (Slot(at) % 64); }
  bool May(int64_t at) const { return (bits_[Slot(at) / 64] >> (Slot(at) % 64) & 1) != 0; }

 private:
  static size_t Slot(int64_t at) { return static_cast<size_t>(at) & (kSlots - 1); }
  static constexpr size_t kSlots = size_t{1} << 20;
  std::vector<uint64_t> bits_ = std::vector<uint64_t>(kSlots / 64, 0);
};

}  // namespace

Result<DescriptorPlaces> DescriptorPlaces::Find(const Context& ctx, io::ReaderAt& ra, int64_t size) {
  DescriptorPlaces out;
  std::set<int64_t> pending;  // data starts of the headers seen, not yet reached
  std::unordered_map<int64_t, uint32_t> reached;
  StartFilter filter;
  std::vector<char> buf(static_cast<size_t>(std::min(kPiece + kLocalLen, size)));
  uint32_t crc = 0;
  int64_t crc_at = 0;  // crc covers [0, crc_at)
  for (int64_t piece = 0; piece < size; piece += kPiece) {
    if (Error err = ctx.Err()) return err;
    const int64_t n = std::min(static_cast<int64_t>(buf.size()), size - piece);
    if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(buf.data(), static_cast<size_t>(n))), piece)) {
      return err;
    }
    auto carry_to = [&](int64_t p) {
      crc = crc32Of(crc, buf.data() + (crc_at - piece), static_cast<size_t>(p - crc_at));
      crc_at = p;
    };
    // A place at p ends the data from start s where the length field there
    // holds p - s, modulo 2^32 as the field is.
    auto take = [&](int64_t p, uint32_t length) {
      for (int64_t s = p - length; s >= 0; s -= int64_t{1} << 32) {
        if (!filter.May(s) || !reached.contains(s)) continue;
        carry_to(p);
        out.places_.push_back({s, p, crc});
      }
    };
    const int64_t piece_end = std::min(piece + kPiece, size);
    for (int64_t p = piece; p < piece_end; ++p) {
      const char* q = buf.data() + (p - piece);
      const int64_t left = size - p;
      if (!pending.empty() && *pending.begin() == p) {
        pending.erase(pending.begin());
        carry_to(p);
        reached.emplace(p, crc);
        out.starts_.push_back({p, crc});
        filter.Add(p);
      }
      if (left >= kLocalLen && LE32(q) == kSigLocal) {
        const int64_t s = p + kLocalLen + LE16(q + 26) + LE16(q + 28);
        if (s <= size) pending.insert(s);
      }
      if (left < kMinDescriptor) continue;
      const uint32_t plain = LE32(q + 4);
      take(p, plain);
      if (LE32(q) == kSigDescriptor && LE32(q + 8) != plain) take(p, LE32(q + 8));
    }
    carry_to(piece_end);
  }
  // Data that starts at the input's end: no place ends it.
  for (const int64_t s : pending) out.starts_.push_back({s, crc});
  std::stable_sort(out.places_.begin(), out.places_.end(),
                   [](const Place& a, const Place& b) { return a.start < b.start; });
  return out;
}

std::optional<std::vector<DescriptorPlace>> DescriptorPlaces::For(int64_t start) const {
  const auto s =
      std::lower_bound(starts_.begin(), starts_.end(), start, [](const Start& a, int64_t at) { return a.at < at; });
  if (s == starts_.end() || s->at != start) return std::nullopt;
  const auto from =
      std::lower_bound(places_.begin(), places_.end(), start, [](const Place& p, int64_t at) { return p.start < at; });
  std::vector<DescriptorPlace> out;
  for (auto p = from; p != places_.end() && p->start == start; ++p) {
    out.push_back({p->at, p->crc ^ ShiftedThrough(s->crc, p->at - start)});
  }
  return out;
}

}  // namespace qv::archive::zip
