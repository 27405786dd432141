#include "archive/format/zip/local_walk.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/binary.h"
#include "archive/codec/zlib_coder.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

constexpr uint32_t kSigDescriptor = 0x08074b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
// A data descriptor: an optional signature, the CRC-32, then the two sizes
// in 4 bytes each or (ZIP64) 8.
constexpr int64_t kMinDescriptor = 12;
constexpr int64_t kMaxDescriptor = 24;
// What is read at a descriptor's place: the longest form and the signature
// of the record after it.
constexpr int64_t kDescriptorView = kMaxDescriptor + 4;
// Stored data is searched for its descriptor in pieces of this size.
constexpr int64_t kScanPiece = int64_t{1} << 20;
constexpr size_t kInflateInput = 64 * 1024;
constexpr size_t kInflateOutput = 64 * 1024;

// Where a member's data ends and what follows it, or why that is not known.
struct Extent {
  std::string unknown;  // empty when known
  int64_t dataEnd = 0;
  int64_t next = 0;  // after its descriptor, if any
  uint32_t crc = 0;
  int64_t size = 0;
};

Extent Unknown(std::string why) {
  Extent e;
  e.unknown = std::move(why);
  return e;
}

bool StartsRecord(uint32_t sig) {
  return sig == kSigLocal || sig == kSigCentral || sig == kSigEnd || sig == kSigZip64End;
}

// The length of a data descriptor at the start of b that records crc, comp
// and size; 0 for none. b runs to kDescriptorView bytes or to the end of the
// input (`ends`). Of the forms that match, the first that a record or the
// end of the input follows wins (an empty member's ZIP64 descriptor also
// reads as a 32-bit one), else the first.
int64_t DescriptorLength(std::string_view b, bool ends, uint32_t crc, uint64_t comp, uint64_t size) {
  int64_t first = 0;
  for (const bool signed_form : {true, false}) {
    for (const bool wide : {true, false}) {
      const int64_t len = (signed_form ? 4 : 0) + 4 + (wide ? 16 : 8);
      if (static_cast<int64_t>(b.size()) < len) continue;
      const char* p = b.data();
      if (signed_form) {
        if (LE32(p) != kSigDescriptor) continue;
        p += 4;
      }
      const bool match = LE32(p) == crc && (wide ? LE64(p + 4) == comp && LE64(p + 12) == size
                                                 : LE32(p + 4) == comp && LE32(p + 8) == size);
      if (!match) continue;
      const auto left = static_cast<int64_t>(b.size()) - len;
      if ((ends && left == 0) || (left >= 4 && StartsRecord(LE32(b.data() + len)))) return len;
      if (first == 0) first = len;
    }
  }
  return first;
}

// Reads the bytes at a descriptor's place and measures the descriptor.
Result<int64_t> DescriptorAt(io::ReaderAt& ra, int64_t size, int64_t at, uint32_t crc, int64_t comp, int64_t data_size) {
  std::string b(static_cast<size_t>(std::min(kDescriptorView, size - at)), '\0');
  if (Error err = readAtFull(ra, b, at)) return err;
  return DescriptorLength(b, at + static_cast<int64_t>(b.size()) == size, crc, static_cast<uint64_t>(comp),
                          static_cast<uint64_t>(data_size));
}

// A deflate member ends where its stream ends, checked by the descriptor
// after it. The stream is decoded once, into a scratch buffer.
Result<Extent> DeflateEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start) {
  io::SectionReader section(ra, start, size - start);
  Result<std::unique_ptr<codec::Inflate>> inflate = codec::Inflate::New(kInflateInput);
  if (!inflate) return inflate.error();
  (*inflate)->Input().Attach(section, start);
  std::vector<std::byte> out(kInflateOutput);
  uint32_t crc = 0;
  int64_t decoded = 0;
  for (uint64_t round = 0;; ++round) {
    if ((round & 63) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    const codec::Inflate::Step s = (*inflate)->Run(out);
    crc = crc32Of(crc, out.data(), s.n);
    const std::optional<int64_t> sum = CheckedAdd(decoded, static_cast<int64_t>(s.n));
    if (!sum) return Unknown("deflate 스트림이 너무 길다");
    decoded = *sum;
    if (s.err) return Unknown(Sprintf("deflate 스트림을 끝까지 읽지 못했다: %v", s.err));
    if (s.end) break;
  }
  const int64_t end = (*inflate)->Input().Consumed();
  Result<int64_t> length = DescriptorAt(ra, size, end, crc, end - start, decoded);
  if (!length) return length.error();
  if (*length == 0) return Unknown("deflate 스트림 뒤의 데이터 기술자가 맞지 않는다");
  return Extent{"", end, end + *length, crc, decoded};
}

// Stored data whose size only its descriptor gives ends at the first
// descriptor that records the CRC-32 and the length of the bytes before it.
// The CRC-32 is carried forward only to the places whose size field fits.
Result<Extent> StoredEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start) {
  std::vector<char> buf(static_cast<size_t>(std::min(kScanPiece + kDescriptorView, size - start)));
  int64_t buf_at = start, buf_end = start;
  uint32_t crc = 0;
  int64_t crc_at = start;  // crc covers [start, crc_at)
  auto carry_to = [&](int64_t p) {
    crc = crc32Of(crc, buf.data() + (crc_at - buf_at), static_cast<size_t>(p - crc_at));
    crc_at = p;
  };
  for (int64_t p = start;; ++p) {
    if (size - p < kMinDescriptor) return Unknown("데이터 기술자를 찾지 못했다");
    const int64_t view_end = std::min(size, p + kDescriptorView);
    if (view_end > buf_end) {
      if (Error err = ctx.Err()) return err;
      carry_to(p);
      buf_at = p;
      const int64_t n = std::min(static_cast<int64_t>(buf.size()), size - p);
      if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(buf.data(), static_cast<size_t>(n))), p)) {
        return err;
      }
      buf_end = p + n;
    }
    const char* q = buf.data() + (p - buf_at);
    const auto len32 = static_cast<uint32_t>(p - start);
    if (!(LE32(q) == kSigDescriptor && LE32(q + 8) == len32) && LE32(q + 4) != len32) continue;
    carry_to(p);
    const std::string_view view(q, static_cast<size_t>(view_end - p));
    const uint64_t len = static_cast<uint64_t>(p - start);
    if (const int64_t n = DescriptorLength(view, view_end == size, crc, len, len)) {
      return Extent{"", p, p + n, crc, p - start};
    }
  }
}

// One local header, its bytes kept for the views of f.
struct Header {
  std::string bytes;
  File f;
  int64_t dataStart = 0;
};

// The local header at `at` (its signature already seen); nothing, with
// `why`, when it is not whole or not usable.
Result<std::optional<Header>> ReadHeader(io::ReaderAt& ra, int64_t size, int64_t at, LocalTimeConverter& zone,
                                         std::string& why) {
  const auto cut = [&why] {
    why = "로컬 헤더가 잘렸다";
    return std::optional<Header>();
  };
  if (!InRange(at, kLocalLen, size)) return cut();
  std::optional<Header> h(std::in_place);
  h->bytes.resize(static_cast<size_t>(kLocalLen));
  if (Error err = readAtFull(ra, h->bytes, at)) return err;
  const int64_t n = LE16(h->bytes.data() + 26), m = LE16(h->bytes.data() + 28);
  if (!InRange(at, kLocalLen + n + m, size)) return cut();
  h->bytes.resize(static_cast<size_t>(kLocalLen + n + m));
  if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(h->bytes)).subspan(kLocalLen), at + kLocalLen)) {
    return err;
  }
  const std::string_view b = h->bytes;
  const char* p = b.data();
  File& f = h->f;
  f.flags = LE16(p + 6);
  f.method = LE16(p + 8);
  f.dosTimeRaw = LE16(p + 10);
  f.dosModTime = fromDOSTime(LE16(p + 12), f.dosTimeRaw, zone);
  f.crc32 = LE32(p + 14);
  const uint32_t comp32 = LE32(p + 18), size32 = LE32(p + 22);
  f.compSize = comp32;
  f.size = size32;
  f.hdrOffset = at;
  f.rawName = b.substr(static_cast<size_t>(kLocalLen), static_cast<size_t>(n));
  f.ex = parseExtras(b.substr(static_cast<size_t>(kLocalLen + n), static_cast<size_t>(m)), f.rawName,
                     size32 == 0xFFFFFFFF, comp32 == 0xFFFFFFFF, false, false);
  const std::optional<int64_t> size64 = FitsInt64(f.ex.size), comp64 = FitsInt64(f.ex.compSize);
  if ((f.ex.hasSize && !size64) || (f.ex.hasComp && !comp64)) {
    why = "로컬 헤더의 크기가 범위를 벗어난다";
    return std::optional<Header>();
  }
  if (f.ex.hasSize) f.size = *size64;
  if (f.ex.hasComp) f.compSize = *comp64;
  h->dataStart = at + kLocalLen + n + m;
  return h;
}

Result<Extent> ExtentOf(const Context& ctx, io::ReaderAt& ra, int64_t size, const Header& h) {
  const File& f = h.f;
  if ((f.flags & kFlagDescriptor) == 0) {
    const std::optional<int64_t> end = CheckedAdd(h.dataStart, f.compSize);
    if (!end || *end > size) return Unknown("데이터가 잘렸다");
    return Extent{"", *end, *end, f.crc32, f.size};
  }
  if (f.Encrypted()) return Unknown("크기를 데이터 기술자에만 적은 암호화 항목이다");
  if (f.method == kMethodDeflate) return DeflateEnd(ctx, ra, size, h.dataStart);
  if (f.method == kMethodStore) return StoredEnd(ctx, ra, size, h.dataStart);
  return Unknown(Sprintf("크기를 데이터 기술자에만 적은 %s 항목이다", methodName(f.method)));
}

}  // namespace

Result<LocalMembers> walkLocalHeaders(const Context& ctx, io::ReaderAt& ra, int64_t size) {
  LocalMembers out;
  LocalTimeConverter zone;
  EntryBuilder builder;
  int64_t at = 0;
  for (;;) {
    if ((out.entries.size() & 255) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    out.end = at;
    if (at == size) {
      out.stopped = "파일이 끝났다";
      break;
    }
    std::array<char, 4> sig{};
    if (size - at < 4) {
      out.stopped = "로컬 헤더가 잘렸다";
      break;
    }
    if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(sig)), at)) return err;
    if (LE32(sig.data()) == kSigCentral) {
      out.stopped = "중앙 디렉터리가 시작되는데 끝 레코드가 없다";
      break;
    }
    if (LE32(sig.data()) != kSigLocal) {
      out.stopped = "로컬 헤더 시그니처가 없다";
      break;
    }
    Result<std::optional<Header>> header = ReadHeader(ra, size, at, zone, out.stopped);
    if (!header) return header.error();
    if (!*header) break;
    Result<Extent> extent = ExtentOf(ctx, ra, size, **header);
    if (!extent) return extent.error();
    if (!extent->unknown.empty()) {
      out.stopped = std::move(extent->unknown);
      break;
    }
    File& f = (*header)->f;
    f.crc32 = extent->crc;
    f.compSize = extent->dataEnd - (*header)->dataStart;
    f.size = extent->size;
    if (static_cast<int64_t>(out.entries.size()) > kMaxRef) return ErrTooManyEntries;
    out.methods.insert(f.method);
    out.members.push_back(MemberInfo::Of(f));
    const auto index = static_cast<int32_t>(out.entries.size());
    builder.Fill(f, index, out.entries.emplace_back());
    at = extent->next;
  }
  return out;
}

}  // namespace qv::archive::zip
