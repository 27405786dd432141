// The RAR 1.5-4 block layout: a 7-byte base header (CRC-16, type, flags,
// size), an optional 4-byte size of data that follows the header, then the
// type's own fields.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/decoder/header_search.h"
#include "archive/format/rar/decoder/layout.h"
#include "base/utf.h"

namespace qv::archive::rar {

namespace {

enum : uint8_t {
  kMarkBlock = 0x72,
  kMainBlock = 0x73,
  kFileBlock = 0x74,
  kNewSubBlock = 0x7A,
  kEndBlock = 0x7B,
};

// Flags of the base header.
constexpr uint16_t kLongBlock = 0x8000;  // a data size follows the base header
// Main header.
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNaming = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainFirstVolume = 0x0100;
constexpr int64_t kMainFixedSize = 13;
// File header.
constexpr uint16_t kFileFromPrevious = 0x0001;
constexpr uint16_t kFileToNext = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDictMask = 0x00E0;
constexpr uint16_t kFileLarge = 0x0100;
constexpr uint16_t kFileUnicode = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileExtTime = 0x1000;
constexpr int64_t kFileFixedSize = 32;
// End of archive.
constexpr uint16_t kEndNextVolume = 0x0001;

Error Corrupt(std::string_view what, int64_t at) {
  return Errorf("%w: RAR 블록 (오프셋 %d): %s", archive::ErrCorrupt, at, what);
}

HostOS HostOf(uint8_t v) {
  switch (v) {
    case 0: return HostOS::kMsDos;
    case 1: return HostOS::kOs2;
    case 2: return HostOS::kWindows;
    case 3: return HostOS::kUnix;
    case 4: return HostOS::kMacOs;
    case 5: return HostOS::kBeOs;
    default: return HostOS::kNone;
  }
}

Time DosLocal(uint32_t v) {
  const std::optional<CivilTime> c = FromDos(DosDateTime{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)});
  if (!c) return {};
  return FromLocalCivil(*c).value_or(Time{});
}

Time AddTicks(const Time& t, bool plus_second, uint32_t ticks) {
  if (t.IsZero()) return t;
  const int64_t ns = static_cast<int64_t>(t.Nanosecond()) + static_cast<int64_t>(ticks) * 100;
  return Time::FromUnix(t.Unix() + (plus_second ? 1 : 0), ns, t.Offset());
}

// The extended times: a flag word with four bits per time (modification,
// creation, access, archiving), each time but the first carrying its own DOS
// value, then up to three bytes of 100 ns precision.
bool ReadExtTime(LECursor& c, MemberHeader& h) {
  const auto flags = c.U16();
  if (!flags) return false;
  Time* slots[4] = {&h.mtime, &h.ctime, &h.atime, nullptr};
  for (int i = 0; i < 4; ++i) {
    const unsigned bits = (*flags >> ((3 - i) * 4)) & 0xF;
    if (!(bits & 8)) continue;
    Time base = h.mtime;
    if (i != 0) {
      const auto dos = c.U32();
      if (!dos) return false;
      base = DosLocal(*dos);
    }
    const unsigned count = bits & 3;
    uint32_t rem = 0;
    for (unsigned j = 0; j < count; ++j) {
      const auto b = c.U8();
      if (!b) return false;
      rem |= static_cast<uint32_t>(*b) << ((j + 3 - count) * 8);
    }
    if (slots[i]) *slots[i] = AddTicks(base, bits & 4, rem);
  }
  return true;
}

std::string ToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

Result<FileBlock> ParseFile(std::string_view hdr, uint16_t flags, int64_t at) {
  FileBlock fb;
  MemberHeader& h = fb.h;
  h.generation = 4;
  LECursor c(hdr.substr(7));
  const uint32_t pack_lo = *c.U32();
  const uint32_t unp_lo = *c.U32();
  h.host = HostOf(*c.U8());
  h.crc32 = *c.U32();
  h.hash = HashKind::kCrc32;
  const uint32_t ftime = *c.U32();
  h.version = *c.U8();
  h.method = *c.U8();
  const uint16_t name_size = *c.U16();
  h.attributes = *c.U32();
  uint64_t pack = pack_lo, unp = unp_lo;
  if (flags & kFileLarge) {
    const auto pack_hi = c.U32();
    const auto unp_hi = c.U32();
    if (!pack_hi || !unp_hi) return Corrupt("파일 헤더가 짧다", at);
    pack |= static_cast<uint64_t>(*pack_hi) << 32;
    unp |= static_cast<uint64_t>(*unp_hi) << 32;
    h.size_unknown = *unp_hi == 0x7FFFFFFF && unp_lo == 0xFFFFFFFF;
  }
  const auto name = c.Bytes(name_size);
  if (!name) return Corrupt("이름이 헤더 밖으로 나간다", at);
  if (flags & kFileSalt) {
    const auto salt = c.Bytes(8);
    if (!salt) return Corrupt("솔트가 헤더 밖으로 나간다", at);
    std::memcpy(h.crypt.salt.data(), salt->data(), 8);
    h.crypt.salt_size = 8;
  }
  h.mtime = DosLocal(ftime);
  if ((flags & kFileExtTime) && !ReadExtTime(c, h)) return Corrupt("시각 필드가 헤더 밖으로 나간다", at);

  if (flags & kFileUnicode) {
    const size_t zero = name->find('\0');
    h.name = zero == std::string_view::npos ? utf::ToValid(*name)
                                            : DecodeRar4Unicode(name->substr(0, zero), name->substr(zero + 1));
    h.name = ToSlashes(std::move(h.name));
    h.name_unicode = true;
  } else {
    h.name = std::string(*name);
  }
  const auto packed = FitsInt64(pack);
  if (!packed) return Corrupt("압축 크기가 너무 크다", at);
  h.packed_size = *packed;
  h.unpacked_size = h.size_unknown ? -1 : FitsInt64(unp).value_or(-1);
  if (h.unpacked_size < 0) h.size_unknown = true;
  const bool dos_attrs = h.host == HostOS::kMsDos || h.host == HostOS::kWindows || h.host == HostOS::kOs2;
  // Attributes that name a folder make one only of a member without data:
  // the type a mode gives never costs a member its bytes.
  const bool attrs_folder =
      (dos_attrs && (h.attributes & 0x10)) || (h.host == HostOS::kUnix && (h.attributes & 0xF000) == 0x4000);
  const bool holds_data = h.size_unknown || h.unpacked_size > 0 || h.packed_size > 0;
  h.is_dir = (flags & kFileDictMask) == kFileDictMask || (attrs_folder && !holds_data);
  if (!h.is_dir) h.dictionary = uint64_t{64 << 10} << ((flags & kFileDictMask) >> 5);
  h.solid = (flags & kFileSolid) != 0;
  h.encrypted = (flags & kFileEncrypted) != 0;
  if (h.encrypted) {
    // 2.9 and later: AES-128; 2.0 to 2.8: the RAR 2.0 cipher; older ciphers
    // belong to the RAR 1.5 method, which is refused as a whole.
    h.crypt.kind = h.version >= 29 ? CryptKind::kRar3Aes : h.version >= 20 ? CryptKind::kRar20 : CryptKind::kUnknown;
  }
  if (h.is_dir) {
    h.unpacked_size = 0;
    h.size_unknown = false;
  }
  h.mode = ModeWord(h);
  fb.from_previous = (flags & kFileFromPrevious) != 0;
  fb.to_next = (flags & kFileToNext) != 0;
  return fb;
}

// Old archives keep comments inside the main and file headers and leave
// them out of the header checksum.
bool HeaderCrcMatches(std::string_view hdr, uint8_t type, uint16_t flags, uint16_t want) {
  auto crc16 = [&](size_t n) {
    const uLong c = crc32(0, reinterpret_cast<const Bytef*>(hdr.data()) + 2, static_cast<uInt>(n - 2));
    return static_cast<uint16_t>(c & 0xFFFF);
  };
  if (crc16(hdr.size()) == want) return true;
  if (type == kMainBlock && (flags & kMainComment) && hdr.size() > kMainFixedSize) {
    return crc16(kMainFixedSize) == want;
  }
  if (type == kFileBlock && (flags & kFileComment) && hdr.size() > kFileFixedSize) {
    size_t end = kFileFixedSize + LE16(hdr.data() + 26) + ((flags & kFileLarge) ? 8 : 0);
    if (flags & kFileSalt) end += 8;
    if (end < hdr.size()) return crc16(end) == want;
  }
  return false;
}

// One encrypted block header: an 8-byte salt, then the header encrypted with
// AES-128 under the key of that salt, padded to whole blocks. Leaves the
// header's own bytes in `hdr`; returns how many bytes the block's header
// takes in the file.
Result<int64_t> ReadEncryptedRar4(VolumeFile& f, int64_t pos, int64_t size, const Secret& password, std::string& hdr) {
  std::array<std::byte, crypt::kRar3SaltSize> salt{};
  if (io::IoResult r = io::ReadFullAt(f, salt, pos); r.err) return r.err;
  Result<crypt::Rar3Key> key = crypt::GlobalKeyCache().Rar3(password.view(), salt);
  if (!key) return key.error();
  const int64_t at = pos + static_cast<int64_t>(salt.size());
  std::array<std::byte, 16> first{};
  if (io::IoResult r = io::ReadFullAt(f, first, at); r.err) return r.err;
  Result<crypt::BlockDecrypterPtr> d = crypt::NewAesCbc(key->key, key->iv);
  if (!d) return d.error();
  if (Error err = d.value()->Decrypt(first)) return err;
  const uint16_t head_size = LE16(first.data() + 5);
  if (head_size < 7) return Corrupt("블록 크기가 7보다 작다", pos);
  const int64_t padded = (int64_t{head_size} + 15) / 16 * 16;
  if (padded > size - at) return Corrupt("블록 헤더가 잘렸다", pos);
  hdr.resize(static_cast<size_t>(padded));
  std::memcpy(hdr.data(), first.data(), first.size());
  auto rest = std::as_writable_bytes(std::span(hdr)).subspan(16);
  if (io::IoResult r = io::ReadFullAt(f, rest, at + 16); r.err) return r.err;
  if (Error err = d.value()->Decrypt(rest)) return err;
  hdr.resize(head_size);
  return static_cast<int64_t>(salt.size()) + padded;
}

// What the base header of a block says about where the block ends.
struct Block4 {
  uint8_t type = 0;
  uint16_t flags = 0;
  int64_t next = 0;  // where the next block begins; may lie past the file
  bool crc_ok = false;
};

// The data size that follows a block's header, when the header says.
std::optional<uint64_t> DataSize4(std::string_view hdr, uint8_t type, uint16_t flags) {
  if (!(flags & kLongBlock) && type != kFileBlock && type != kNewSubBlock) return uint64_t{0};
  if (hdr.size() < 11) return std::nullopt;
  uint64_t n = LE32(hdr.data() + 7);
  if ((type == kFileBlock || type == kNewSubBlock) && (flags & kFileLarge) && hdr.size() >= 36) {
    n |= static_cast<uint64_t>(LE32(hdr.data() + 32)) << 32;
  }
  return n;
}

// Reads the plain header at pos into hdr. Fails (archive::ErrCorrupt) when
// no header can be read there at all: cut, or a size that cannot be.
Result<Block4> ReadPlain4(VolumeFile& f, int64_t pos, int64_t size, std::string& hdr) {
  if (size - pos < 7) return Corrupt("블록 헤더가 잘렸다", pos);
  hdr.resize(7);
  if (io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(hdr)), pos); r.err) return r.err;
  const uint16_t head_size = LE16(hdr.data() + 5);
  if (head_size < 7) return Corrupt("블록 크기가 7보다 작다", pos);
  if (head_size > size - pos) return Corrupt("블록 헤더가 잘렸다", pos);
  hdr.resize(head_size);
  if (io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(hdr)).subspan(7), pos + 7); r.err) {
    return r.err;
  }
  Block4 b;
  b.type = static_cast<uint8_t>(hdr[2]);
  b.flags = LE16(hdr.data() + 3);
  b.crc_ok = HeaderCrcMatches(hdr, b.type, b.flags, LE16(hdr.data()));
  const std::optional<uint64_t> data = DataSize4(hdr, b.type, b.flags);
  if (!data) return Corrupt("데이터 크기 필드가 없다", pos);
  const auto data_len = FitsInt64(*data);
  const auto next = data_len ? CheckedAdd(pos + head_size, *data_len) : std::nullopt;
  if (!next) return Corrupt("데이터 크기가 너무 크다", pos);
  b.next = *next;
  return b;
}

// One step of a chain of plain headers.
Result<ChainStep> Step4(VolumeFile& f, int64_t pos, int64_t size) {
  std::string hdr;
  Result<Block4> b = ReadPlain4(f, pos, size, hdr);
  if (!b) return Is(b.error(), archive::ErrCorrupt) ? Result<ChainStep>(ChainStep{}) : Result<ChainStep>(b.error());
  return ChainStep{b.value().crc_ok, b.value().type == kEndBlock, b.value().next};
}

// Could a block header begin here? Its type, and a size that fits what the
// type holds: an end block is short, a file header holds its name.
std::optional<CheckSpan> Candidate4(std::string_view at) {
  if (at.size() < 7) return std::nullopt;
  const uint8_t type = static_cast<uint8_t>(at[2]);
  const uint16_t flags = LE16(at.data() + 3);
  const int64_t head_size = LE16(at.data() + 5);
  if (type < kMainBlock + 1 || type > kEndBlock || head_size < 7 || head_size > static_cast<int64_t>(at.size())) {
    return std::nullopt;
  }
  if (type == kEndBlock && head_size > 32) return std::nullopt;
  if (type == kFileBlock || type == kNewSubBlock) {
    // The name's length lies inside the fixed part, which must be there.
    if (head_size < kFileFixedSize) return std::nullopt;
    const int64_t least = kFileFixedSize + LE16(at.data() + 26) + ((flags & kFileLarge) ? 8 : 0);
    if (head_size < least || head_size > least + 64) return std::nullopt;
  }
  return CheckSpan{2, head_size, LE16(at.data()), 0xFFFF};
}

HeaderShape Shape4(VolumeFile& f, int64_t size) {
  HeaderShape shape;
  shape.longest = 0xFFFF;
  shape.candidate = Candidate4;
  shape.step = [&f, size](int64_t p) { return Step4(f, p, size); };
  return shape;
}

// The main header's flags into vs.
void TakeMainFlags(uint16_t flags, VolumeScan& vs) {
  vs.is_volume = flags & kMainVolume;
  vs.first_volume = flags & kMainFirstVolume;
  vs.new_naming = flags & kMainNewNaming;
  vs.solid = flags & kMainSolid;
}

// The blocks from `start` into vs, until the end block, the end of the file
// or the failure returned.
Error ReadBlocks4(VolumeFile& f, int64_t start, const Secret& password, VolumeScan& vs) {
  const int64_t size = f.Size();
  HeaderSearch search(f, Shape4(f, size));  // one for the scan, however much damage it steps past
  int64_t pos = start + static_cast<int64_t>(kMagic4.size());
  std::string hdr;
  bool encrypted = false;  // every block after the main one is encrypted
  bool proven = false;     // an encrypted header decrypted well: the password is right
  bool gap = false;        // bytes were passed over since the last file block
  while (pos < size) {
    int64_t span = 0;  // bytes the header takes in the file
    std::optional<Block4> plain;
    Error unreadable;  // a plain header that cannot be read at all
    if (encrypted) {
      if (size - pos < static_cast<int64_t>(crypt::kRar3SaltSize) + 16) return Corrupt("블록 헤더가 잘렸다", pos);
      Result<int64_t> n = ReadEncryptedRar4(f, pos, size, password, hdr);
      if (!n) {
        if (!proven) return Errorf("%w: 준 암호로 헤더를 풀 수 없다 (%v)", ErrArchiveEncrypted, n.error());
        return n.error();
      }
      span = n.value();
    } else {
      if (size - pos < 7) return Corrupt("블록 헤더가 잘렸다", pos);
      Result<Block4> b = ReadPlain4(f, pos, size, hdr);
      if (!b && !Is(b.error(), archive::ErrCorrupt)) return b.error();
      if (b) {
        plain = b.value();
        span = static_cast<int64_t>(hdr.size());
      } else {
        unreadable = b.error();
      }
    }
    const bool crc_ok = plain ? plain->crc_ok
                              : !unreadable && HeaderCrcMatches(hdr, static_cast<uint8_t>(hdr[2]), LE16(hdr.data() + 3),
                                                                LE16(hdr.data()));
    // The marker block repeats in front of some self-extracting archives.
    if (plain && crc_ok && plain->type == kMarkBlock && hdr.size() == 7) {
      pos += 7;
      continue;
    }
    bool damaged = false;  // read on its own sizes, confirmed by the block after it
    if (!crc_ok) {
      // Garbage after decryption is what a wrong password gives.
      if (encrypted && !proven) return Errorf("%w: 준 암호로 푼 헤더의 CRC 가 맞지 않는다", ErrArchiveEncrypted);
      const Error bad = unreadable ? unreadable : Corrupt("헤더 CRC 가 맞지 않는다", pos);
      if (encrypted) return bad;
      Result<Resume> go =
          search.AfterDamage(pos, plain ? std::optional<int64_t>(plain->next) : std::nullopt, bad, vs.read_past);
      if (!go) return go.error();
      if (go.value().kind == Resume::kStop) return bad;
      if (go.value().kind == Resume::kSkip) {
        gap = true;
        pos = go.value().pos;
        continue;
      }
      damaged = true;
    }
    if (encrypted) proven = true;
    const uint8_t type = static_cast<uint8_t>(hdr[2]);
    const uint16_t flags = LE16(hdr.data() + 3);
    const int64_t head_size = static_cast<int64_t>(hdr.size());

    int64_t next = 0;
    if (plain) {
      next = plain->next;
    } else {
      const std::optional<uint64_t> data_size = DataSize4(hdr, type, flags);
      if (!data_size) return Corrupt("데이터 크기 필드가 없다", pos);
      const auto data_len = FitsInt64(*data_size);
      const auto n = data_len ? CheckedAdd(pos + span, *data_len) : std::nullopt;
      if (!n) return Corrupt("데이터 크기가 너무 크다", pos);
      next = *n;
    }

    bool understood = !damaged;  // a damaged block read as what it says it is
    switch (type) {
      case kMainBlock:
        // Only the block after the signature is the main one.
        if (damaged && pos != start + static_cast<int64_t>(kMagic4.size())) break;
        TakeMainFlags(flags, vs);
        understood = true;
        // A damaged main header cannot have encrypted the headers that
        // passed their plain checks after it.
        if ((flags & kMainEncryptedHeaders) && !damaged) {
          if (password.empty()) return Errorf("%w", ErrArchiveEncrypted);
          encrypted = true;
        }
        break;
      case kFileBlock: {
        if (head_size < kFileFixedSize) {
          if (damaged) break;
          return Corrupt("파일 헤더가 짧다", pos);
        }
        Result<FileBlock> fb = ParseFile(hdr, flags, pos);
        if (!fb) {
          // A damaged header whose fields do not parse: its member is lost,
          // and with it whatever a solid stream carried.
          if (damaged && Is(fb.error(), archive::ErrCorrupt)) {
            gap = true;
            break;
          }
          return fb.error();
        }
        fb.value().h.header_encrypted = encrypted;
        fb.value().data_offset = pos + span;
        fb.value().header_damaged = damaged;
        fb.value().after_gap = gap;
        gap = false;
        vs.files.push_back(std::move(fb.value()));
        understood = true;
        break;
      }
      case kEndBlock:
        if (damaged) break;  // a confirmed header follows: this was no end
        vs.has_end = true;
        vs.more_volumes = flags & kEndNextVolume;
        vs.tail_gap = gap;
        return {};
      default: break;  // comments, recovery records, authenticity and service blocks
    }
    // A damaged block not read as a member or the main header may have been
    // a member: a solid stream cannot go on through it.
    if (!understood) gap = true;
    if (next > size) {
      vs.data_cut = type == kFileBlock;
      return Corrupt(vs.data_cut ? "항목 데이터가 파일 끝에서 잘렸다" : "블록 데이터가 파일 끝에서 잘렸다", pos);
    }
    pos = next;
  }
  // Old writers may leave out the end block, but not every block.
  if (vs.files.empty()) return Corrupt("항목 블록도 끝 블록도 없이 끝났다", pos);
  vs.tail_gap = gap;
  return {};
}

}  // namespace

Result<VolumeScan> ScanRar4(VolumeFile& f, int64_t start, const Secret& password) {
  VolumeScan vs;
  vs.generation = 4;
  Error err = ReadBlocks4(f, start, password, vs);
  return KeepBeforeDamage(std::move(vs), std::move(err));
}

}  // namespace qv::archive::rar
