// The RAR 5 layout: every header is a CRC-32, a vint size and that many
// bytes (type, flags, optional extra-area and data sizes, the type's fields,
// then the extra records), followed by its data area.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/decoder/header_search.h"
#include "archive/format/rar/decoder/layout.h"
#include "base/format.h"
#include "crypto/crypto.h"
#include "base/utf.h"

namespace qv::archive::rar {

namespace {

enum : uint64_t { kMainHeader = 1, kFileHeader = 2, kServiceHeader = 3, kCryptHeader = 4, kEndHeader = 5 };

// Flags of every header.
constexpr uint64_t kHasExtra = 0x0001;
constexpr uint64_t kHasData = 0x0002;
constexpr uint64_t kFromPrevious = 0x0008;
constexpr uint64_t kToNext = 0x0010;
// Main header.
constexpr uint64_t kArchVolume = 0x0001;
constexpr uint64_t kArchVolumeNumber = 0x0002;
constexpr uint64_t kArchSolid = 0x0004;
// File header.
constexpr uint64_t kFileDir = 0x0001;
constexpr uint64_t kFileTime = 0x0002;
constexpr uint64_t kFileCrc = 0x0004;
constexpr uint64_t kFileSizeUnknown = 0x0008;
// End of archive.
constexpr uint64_t kEndMoreVolumes = 0x0001;
// File extra records.
enum : uint64_t { kExtraCrypt = 1, kExtraHash = 2, kExtraTime = 3, kExtraVersion = 4, kExtraRedirect = 5 };

constexpr int kMaxVintBytes = 10;


Error Corrupt(std::string_view what, int64_t at) {
  return Errorf("%w: RAR5 헤더 (오프셋 %d): %s", archive::ErrCorrupt, at, what);
}

// A cursor over header bytes that also reads vints.
class Fields {
 public:
  explicit Fields(std::string_view b) : c_(b) {}
  std::optional<uint64_t> Vint() {
    uint64_t v = 0;
    for (int i = 0; i < kMaxVintBytes; ++i) {
      const auto b = c_.U8();
      if (!b) return std::nullopt;
      if (i == 9 && (*b & 0x7E)) return std::nullopt;  // beyond 64 bits
      v |= static_cast<uint64_t>(*b & 0x7F) << (7 * i);
      if (!(*b & 0x80)) return v;
    }
    return std::nullopt;
  }
  LECursor& raw() { return c_; }

 private:
  LECursor c_;
};

bool ReadTimes(Fields& f, MemberHeader& h) {
  const auto flags = f.Vint();
  if (!flags) return false;
  const bool unix_time = *flags & 0x1;
  Time* slots[3] = {&h.mtime, &h.ctime, &h.atime};
  bool present[3] = {(*flags & 0x2) != 0, (*flags & 0x4) != 0, (*flags & 0x8) != 0};
  for (int i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    if (unix_time) {
      const auto v = f.raw().U32();
      if (!v) return false;
      *slots[i] = Time::FromUnix(*v);
    } else {
      const auto v = f.raw().U64();
      if (!v) return false;
      *slots[i] = FromFileTime(*v);
    }
  }
  if (unix_time && (*flags & 0x10)) {
    for (int i = 0; i < 3; ++i) {
      if (!present[i]) continue;
      const auto ns = f.raw().U32();
      if (!ns) return false;
      if (*ns < 1000000000u) *slots[i] = Time::FromUnix(slots[i]->Unix(), *ns);
    }
  }
  return true;
}

// The encryption fields shared by the archive encryption header and a
// file's encryption record (the file's adds its IV).
constexpr uint64_t kCryptCheck = 0x0001;
constexpr uint64_t kCryptMac = 0x0002;

bool ReadCryptCommon(Fields& f, CryptParams& c, bool with_iv) {
  const auto version = f.Vint();
  const auto flags = f.Vint();
  const auto count = f.raw().U8();
  const auto salt = f.raw().Bytes(crypt::kRar5SaltSize);
  if (!version || !flags || !count || !salt) return false;
  c.kind = *version == 0 ? CryptKind::kRar5Aes : CryptKind::kUnknown;
  c.log2_count = *count;
  std::memcpy(c.salt.data(), salt->data(), crypt::kRar5SaltSize);
  c.salt_size = crypt::kRar5SaltSize;
  if (with_iv) {
    const auto iv = f.raw().Bytes(16);
    if (!iv) return false;
    std::memcpy(c.iv.data(), iv->data(), 16);
  }
  if (*flags & kCryptCheck) {
    const auto check = f.raw().Bytes(8);
    const auto sum = f.raw().Bytes(4);
    if (!check || !sum) return false;
    std::memcpy(c.check.data(), check->data(), 8);
    c.check_trusted = crypt::CheckValueTrusted(std::as_bytes(std::span(check->data(), 8)),
                                               std::as_bytes(std::span(sum->data(), 4)));
  }
  c.mac_checksums = (*flags & kCryptMac) != 0;
  return true;
}

bool ReadCrypt(Fields& f, CryptParams& c) { return ReadCryptCommon(f, c, true); }

Error ReadFileExtras(std::string_view area, MemberHeader& h, int64_t at) {
  Fields f(area);
  while (f.raw().Remaining() > 0) {
    const auto size = f.Vint();
    if (!size || *size == 0 || *size > f.raw().Remaining()) return Corrupt("추가 레코드 크기가 틀렸다", at);
    Fields rec(*f.raw().Bytes(static_cast<size_t>(*size)));
    const auto type = rec.Vint();
    if (!type) return Corrupt("추가 레코드 형식이 없다", at);
    switch (*type) {
      case kExtraCrypt:
        h.encrypted = true;
        if (!ReadCrypt(rec, h.crypt)) return Corrupt("암호 레코드가 잘렸다", at);
        break;
      case kExtraHash: {
        const auto kind = rec.Vint();
        if (kind && *kind == 0) {
          const auto d = rec.raw().Bytes(32);
          if (!d) return Corrupt("BLAKE2sp 값이 잘렸다", at);
          std::copy(d->begin(), d->end(), reinterpret_cast<char*>(h.blake2sp.data()));
          h.hash = HashKind::kBlake2sp;
        }
        break;
      }
      case kExtraTime:
        if (!ReadTimes(rec, h)) return Corrupt("시각 레코드가 잘렸다", at);
        break;
      case kExtraVersion: {
        const auto flags = rec.Vint();
        const auto number = rec.Vint();
        if (!flags || !number) return Corrupt("버전 레코드가 잘렸다", at);
        h.name.push_back(';');
        h.name += Sprintf("%d", *number);
        break;
      }
      case kExtraRedirect: {
        const auto kind = rec.Vint();
        const auto flags = rec.Vint();
        const auto len = rec.Vint();
        if (!kind || !flags || !len || *len > rec.raw().Remaining()) return Corrupt("링크 레코드가 잘렸다", at);
        if (*kind >= 1 && *kind <= 5) h.link_type = static_cast<LinkType>(*kind);
        h.link_target = utf::ToValid(*rec.raw().Bytes(static_cast<size_t>(*len)));
        break;
      }
      default:
        break;  // owner, service data and records of later versions
    }
  }
  return {};
}

Result<FileBlock> ParseFile(Fields& f, std::string_view extra, uint64_t hflags, int64_t at) {
  FileBlock fb;
  MemberHeader& h = fb.h;
  h.generation = 5;
  const auto flags = f.Vint();
  const auto unp = f.Vint();
  const auto attrs = f.Vint();
  if (!flags || !unp || !attrs) return Corrupt("파일 헤더가 잘렸다", at);
  if (*flags & kFileTime) {
    const auto t = f.raw().U32();
    if (!t) return Corrupt("파일 헤더가 잘렸다", at);
    h.mtime = Time::FromUnix(*t);
  }
  if (*flags & kFileCrc) {
    const auto crc = f.raw().U32();
    if (!crc) return Corrupt("파일 헤더가 잘렸다", at);
    h.crc32 = *crc;
    h.hash = HashKind::kCrc32;
  }
  const auto comp = f.Vint();
  const auto host = f.Vint();
  const auto name_len = f.Vint();
  if (!comp || !host || !name_len || *name_len > f.raw().Remaining()) return Corrupt("파일 헤더가 잘렸다", at);
  h.name = std::string(*f.raw().Bytes(static_cast<size_t>(*name_len)));
  h.name_unicode = true;
  if (!utf::Valid(h.name)) h.name = utf::ToValid(h.name);
  h.is_dir = *flags & kFileDir;
  h.size_unknown = (*flags & kFileSizeUnknown) != 0;
  h.unpacked_size = h.size_unknown ? -1 : FitsInt64(*unp).value_or(-1);
  if (h.unpacked_size < 0) h.size_unknown = true;
  h.attributes = *attrs;
  h.host = *host == 0 ? HostOS::kWindows : *host == 1 ? HostOS::kUnix : HostOS::kNone;
  h.version = static_cast<int>(*comp & 0x3F);
  h.solid = (*comp & 0x40) != 0;
  h.method = static_cast<int>((*comp >> 7) & 7);
  const unsigned dict_bits = static_cast<unsigned>((*comp >> 10) & 0x1F);
  h.dictionary = uint64_t{128 << 10} << dict_bits;
  if (h.version == 1) h.dictionary += h.dictionary / 32 * ((*comp >> 15) & 0x1F);
  if (Error err = ReadFileExtras(extra, h, at)) return err;
  if (h.is_dir) {
    h.unpacked_size = 0;
    h.size_unknown = false;
  }
  h.mode = ModeWord(h);
  fb.from_previous = (hflags & kFromPrevious) != 0;
  fb.to_next = (hflags & kToNext) != 0;
  return fb;
}

// The keys of an archive whose headers are encrypted, derived once the
// archive encryption header has been read.
struct HeaderKeys {
  bool on = false;
  bool check_trusted = false;  // the password was confirmed by a check value
  std::array<std::byte, 32> key{};
  ~HeaderKeys() { SecureWipe(key.data(), key.size()); }
};

Result<int64_t> VintLength(std::string_view b, uint64_t& value) {
  Fields sf(b);
  const auto v = sf.Vint();
  if (!v) return Errorf("vint");
  value = *v;
  return static_cast<int64_t>(b.size() - sf.raw().Remaining());
}

// Reads one header at pos into hdr (CRC, size, body). Returns the bytes it
// takes in the file: with encrypted headers a 16-byte IV and the header
// padded to whole blocks.
Result<int64_t> ReadHeader5(VolumeFile& f, int64_t pos, int64_t size, const HeaderKeys& keys, std::string& hdr) {
  if (!keys.on) {
    std::string head(static_cast<size_t>(std::min<int64_t>(4 + kMaxVintBytes, size - pos)), '\0');
    if (io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(head)), pos); r.err) return r.err;
    if (head.size() < 5) return Corrupt("헤더가 잘렸다", pos);
    uint64_t hsize = 0;
    Result<int64_t> vlen = VintLength(std::string_view(head).substr(4), hsize);
    if (!vlen) return Corrupt("헤더 크기를 읽을 수 없다", pos);
    if (hsize == 0 || hsize > static_cast<uint64_t>(kMaxHeaderSize)) return Corrupt("헤더 크기가 틀렸다", pos);
    const int64_t total = 4 + vlen.value() + static_cast<int64_t>(hsize);
    if (total > size - pos) return Corrupt("헤더가 잘렸다", pos);
    hdr.resize(static_cast<size_t>(total));
    if (io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(hdr)), pos); r.err) return r.err;
    return total;
  }
  if (size - pos < 32) return Corrupt("암호화된 헤더가 잘렸다", pos);
  std::array<std::byte, 16> iv{}, first{};
  if (io::IoResult r = io::ReadFullAt(f, iv, pos); r.err) return r.err;
  if (io::IoResult r = io::ReadFullAt(f, first, pos + 16); r.err) return r.err;
  Result<crypt::BlockDecrypterPtr> d = crypt::NewAesCbc(keys.key, iv);
  if (!d) return d.error();
  if (Error err = d.value()->Decrypt(first)) return err;
  uint64_t hsize = 0;
  Result<int64_t> vlen = VintLength(std::string_view(reinterpret_cast<const char*>(first.data()) + 4, 12), hsize);
  if (!vlen) return Corrupt("헤더 크기를 읽을 수 없다", pos);
  if (hsize == 0 || hsize > static_cast<uint64_t>(kMaxHeaderSize)) return Corrupt("헤더 크기가 틀렸다", pos);
  const int64_t total = 4 + vlen.value() + static_cast<int64_t>(hsize);
  const int64_t padded = (total + 15) / 16 * 16;
  if (padded > size - pos - 16) return Corrupt("헤더가 잘렸다", pos);
  hdr.resize(static_cast<size_t>(padded));
  std::memcpy(hdr.data(), first.data(), 16);
  auto rest = std::as_writable_bytes(std::span(hdr)).subspan(16);
  if (io::IoResult r = io::ReadFullAt(f, rest, pos + 32); r.err) return r.err;
  if (Error err = d.value()->Decrypt(rest)) return err;
  hdr.resize(static_cast<size_t>(total));
  return 16 + padded;
}

// The archive encryption header: derives the header key and checks the
// password against the check value when one can be trusted.
Error StartHeaderEncryption(Fields& ff, const Secret& password, HeaderKeys& keys, int64_t at) {
  if (password.empty()) return Errorf("%w", ErrArchiveEncrypted);
  CryptParams c;
  if (!ReadCryptCommon(ff, c, false)) return Corrupt("암호 헤더가 잘렸다", at);
  if (c.kind != CryptKind::kRar5Aes) return Errorf("%w: RAR5 헤더 암호 방식을 모른다", ErrUnknownMethod);
  Result<crypt::Rar5Keys> k = crypt::GlobalKeyCache().Rar5(password.view(), std::span(c.salt).first(16), c.log2_count);
  if (!k) return k.error();
  if (c.check_trusted) {
    if (!crypto::ConstantTimeEqual(k->check, c.check)) return Errorf("%w", ErrBadPassword);
    keys.check_trusted = true;
  }
  keys.key = k->key;
  keys.on = true;
  return {};
}

// The fields every header begins with, and the areas they mark out.
struct Base5 {
  uint64_t type = 0;
  uint64_t flags = 0;
  int64_t data_size = 0;
  std::string_view extra;   // the extra records
  std::string_view fields;  // the type's own fields
};

// Parses the common fields of a header whose bytes (CRC, size, body) are hdr.
Result<Base5> ParseBase5(std::string_view hdr, int64_t pos) {
  uint64_t hsize_unused = 0;
  Result<int64_t> vlen = VintLength(hdr.substr(4), hsize_unused);
  if (!vlen) return Corrupt("헤더 크기를 읽을 수 없다", pos);
  const std::string_view body = hdr.substr(static_cast<size_t>(4 + vlen.value()));
  Fields f5(body);
  const auto type = f5.Vint();
  const auto hflags = f5.Vint();
  if (!type || !hflags) return Corrupt("헤더 형식이 없다", pos);
  uint64_t extra_size = 0, data_size = 0;
  if (*hflags & kHasExtra) {
    const auto v = f5.Vint();
    if (!v) return Corrupt("추가 영역 크기가 없다", pos);
    extra_size = *v;
  }
  if (*hflags & kHasData) {
    const auto v = f5.Vint();
    if (!v) return Corrupt("데이터 크기가 없다", pos);
    data_size = *v;
  }
  if (extra_size > f5.raw().Remaining()) return Corrupt("추가 영역이 헤더 밖으로 나간다", pos);
  const auto data_len = FitsInt64(data_size);
  if (!data_len) return Corrupt("데이터 크기가 너무 크다", pos);
  Base5 b;
  b.type = *type;
  b.flags = *hflags;
  b.data_size = *data_len;
  b.extra = body.substr(body.size() - static_cast<size_t>(extra_size));
  b.fields = body.substr(body.size() - f5.raw().Remaining(), f5.raw().Remaining() - static_cast<size_t>(extra_size));
  return b;
}

bool CrcMatches5(std::string_view hdr) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(hdr.data()) + 4, static_cast<uInt>(hdr.size() - 4));
  return static_cast<uint32_t>(crc) == LE32(hdr.data());
}

// Where the block of a plain header at pos ends, when the header passes its
// check; nothing when it does not or cannot be read.
Result<std::optional<int64_t>> CheckedEnd5(VolumeFile& f, int64_t pos, int64_t size, uint64_t* type = nullptr) {
  std::string hdr;
  const HeaderKeys none;
  Result<int64_t> got = ReadHeader5(f, pos, size, none, hdr);
  if (!got) {
    if (Is(got.error(), archive::ErrCorrupt)) return std::optional<int64_t>();
    return got.error();
  }
  if (!CrcMatches5(hdr)) return std::optional<int64_t>();
  Result<Base5> b = ParseBase5(hdr, pos);
  if (!b) return std::optional<int64_t>();
  const auto end = CheckedAdd(pos + got.value(), b.value().data_size);
  if (!end) return std::optional<int64_t>();
  if (type) *type = b.value().type;
  return end;
}

// Headers the search looks for are no longer than this: file, service and
// end headers are far shorter, and the search's memory is a small multiple
// of it.
constexpr int64_t kLongestSearched = 64 << 10;

// Could a header begin here? A size that fits, then a type that follows a
// main header (file, service or end).
std::optional<CheckSpan> Candidate5(std::string_view at) {
  if (at.size() < 7) return std::nullopt;
  uint64_t hsize = 0;
  Result<int64_t> vlen = VintLength(at.substr(4, std::min<size_t>(at.size() - 4, 4)), hsize);
  if (!vlen || hsize < 2 || hsize > static_cast<uint64_t>(kLongestSearched)) return std::nullopt;
  const int64_t total = 4 + vlen.value() + static_cast<int64_t>(hsize);
  if (total > static_cast<int64_t>(at.size())) return std::nullopt;
  Fields body(at.substr(static_cast<size_t>(4 + vlen.value()), static_cast<size_t>(hsize)));
  const auto type = body.Vint();
  if (!type || (*type != kFileHeader && *type != kServiceHeader && *type != kEndHeader)) return std::nullopt;
  return CheckSpan{4, total, LE32(at.data()), 0xFFFFFFFF};
}

// One step of a chain of plain headers.
Result<ChainStep> Step5(VolumeFile& f, int64_t pos, int64_t size) {
  uint64_t type = 0;
  Result<std::optional<int64_t>> end = CheckedEnd5(f, pos, size, &type);
  if (!end) return end.error();
  if (!end.value()) return ChainStep{};
  return ChainStep{true, type == kEndHeader, *end.value()};
}

HeaderShape Shape5(VolumeFile& f, int64_t size) {
  HeaderShape shape;
  shape.longest = kLongestSearched;
  shape.candidate = Candidate5;
  shape.step = [&f, size](int64_t p) { return Step5(f, p, size); };
  return shape;
}

// The headers from `start` into vs, until the end header or the failure
// returned.
Error ReadHeaders5(VolumeFile& f, int64_t start, const Secret& password, VolumeScan& vs) {
  const int64_t size = f.Size();
  HeaderSearch search(f, Shape5(f, size));  // one for the scan, however much damage it steps past
  int64_t pos = start + static_cast<int64_t>(kMagic5.size());
  std::string hdr;
  HeaderKeys keys;
  bool proven = false;  // an encrypted header decrypted well
  bool gap = false;     // bytes were passed over since the last file header
  while (pos < size) {
    // Zero padding may follow the last encrypted header.
    if (keys.on && size - pos < 32) break;
    Result<int64_t> got = ReadHeader5(f, pos, size, keys, hdr);
    bool crc_ok = false;
    Error bad;
    if (!got) {
      if (keys.on && !proven && !keys.check_trusted) {
        return Errorf("%w: 준 암호로 헤더를 풀 수 없다 (%v)", ErrArchiveEncrypted, got.error());
      }
      if (keys.on || !Is(got.error(), archive::ErrCorrupt)) return got.error();
      bad = got.error();
    } else {
      crc_ok = CrcMatches5(hdr);
      if (!crc_ok) {
        if (keys.on && !proven && !keys.check_trusted) {
          return Errorf("%w: 준 암호로 푼 헤더의 CRC 가 맞지 않는다", ErrArchiveEncrypted);
        }
        bad = Corrupt("헤더 CRC 가 맞지 않는다", pos);
        if (keys.on) return bad;
      }
    }
    Result<Base5> base = got ? ParseBase5(hdr, pos) : Result<Base5>(bad);
    bool damaged = false;  // read on its own sizes, confirmed by the header after it
    if (!crc_ok) {
      std::optional<int64_t> own;
      if (base) own = CheckedAdd(pos + got.value(), base.value().data_size);
      Result<Resume> go = search.AfterDamage(pos, own, bad, vs.read_past);
      if (!go) return go.error();
      if (go.value().kind == Resume::kStop) return bad;
      if (go.value().kind == Resume::kSkip) {
        gap = true;
        pos = go.value().pos;
        continue;
      }
      damaged = true;
    }
    if (keys.on) proven = true;
    if (!base) return base.error();
    const int64_t span = got.value();
    const Base5& b = base.value();
    Fields ff(b.fields);
    const auto next = CheckedAdd(pos + span, b.data_size);
    if (!next) return Corrupt("데이터 크기가 너무 크다", pos);

    bool understood = !damaged;  // a damaged header read as what it says it is
    switch (b.type) {
      case kMainHeader: {
        // Only the header after the signature is the main one.
        if (damaged && pos != start + static_cast<int64_t>(kMagic5.size())) break;
        const auto aflags = ff.Vint();
        if (!aflags) {
          if (damaged) break;
          return Corrupt("주 헤더가 잘렸다", pos);
        }
        vs.is_volume = *aflags & kArchVolume;
        vs.solid = *aflags & kArchSolid;
        vs.volume_number = 0;
        if (*aflags & kArchVolumeNumber) {
          const auto n = ff.Vint();
          if (!n) return Corrupt("볼륨 번호가 잘렸다", pos);
          vs.volume_number = static_cast<int64_t>(std::min<uint64_t>(*n, INT32_MAX));
        }
        vs.first_volume = vs.volume_number == 0;
        understood = true;
        break;
      }
      case kFileHeader: {
        Result<FileBlock> fb = ParseFile(ff, b.extra, b.flags, pos);
        if (!fb) {
          // A damaged header whose fields do not parse: its member is lost,
          // and with it whatever a solid stream carried.
          if (damaged && Is(fb.error(), archive::ErrCorrupt)) {
            gap = true;
            break;
          }
          return fb.error();
        }
        fb.value().h.packed_size = b.data_size;
        fb.value().h.header_encrypted = keys.on;
        fb.value().data_offset = pos + span;
        fb.value().header_damaged = damaged;
        fb.value().after_gap = gap;
        gap = false;
        vs.files.push_back(std::move(fb.value()));
        understood = true;
        break;
      }
      case kCryptHeader:
        if (damaged) return bad;
        if (keys.on) return Corrupt("암호 헤더가 두 번 나온다", pos);
        if (Error err = StartHeaderEncryption(ff, password, keys, pos)) return err;
        break;
      case kEndHeader: {
        if (damaged) break;  // a confirmed header follows: this was no end
        const auto eflags = ff.Vint();
        vs.has_end = true;
        vs.more_volumes = eflags && (*eflags & kEndMoreVolumes);
        vs.tail_gap = gap;
        return {};
      }
      default:
        break;  // service headers (comments, quick open, recovery) are no members
    }
    // A damaged header not read as a member or the main header may have
    // been a member: a solid stream cannot go on through it.
    if (!understood) gap = true;
    if (*next > size) {
      vs.data_cut = b.type == kFileHeader;
      return Corrupt(vs.data_cut ? "항목 데이터가 파일 끝에서 잘렸다" : "헤더의 데이터가 파일 끝에서 잘렸다", pos);
    }
    pos = *next;
  }
  // Every RAR 5 volume closes with an end header.
  return Corrupt("끝 헤더 없이 파일이 끝났다", pos);
}

}  // namespace

Result<VolumeScan> ScanRar5(VolumeFile& f, int64_t start, const Secret& password) {
  VolumeScan vs;
  vs.generation = 5;
  vs.new_naming = true;
  Error err = ReadHeaders5(f, start, password, vs);
  return KeepBeforeDamage(std::move(vs), std::move(err));
}

}  // namespace qv::archive::rar
