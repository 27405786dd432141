/*
 * Helpers shared by the RAR layouts. FindSignature scans the first megabyte for a signature and
 * reports its offset and generation. KeepBeforeDamage turns a corruption error into a partial
 * scan. ModeWord maps host attributes to a mode word, and DecodeRar4Unicode expands the compact
 * RAR 4 Unicode name encoding.
 */
#include <algorithm>

#include "archive/dos_attrs.h"
#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/format/rar/decoder/layout.h"
#include "base/utf.h"

namespace qv::archive::rar {

namespace {
constexpr int64_t kSignatureSearch = 1 << 20;
}

Result<Signature> FindSignature(VolumeFile& f) {
  const int64_t n = std::min(f.Size(), kSignatureSearch);
  if (n <= 0) return Errorf("%w: 빈 파일", ErrNoSignature);
  std::string buf(static_cast<size_t>(n), '\0');
  io::IoResult r = io::ReadFullAt(f, std::as_writable_bytes(std::span(buf)), 0);
  // Short reads at end of file are accepted, and buf is trimmed to the bytes actually read, so
  // files under a megabyte still get searched.
  if (r.err && r.err != io::ErrUnexpectedEOF && r.err != io::ErrEOF) return r.err;
  buf.resize(r.n);
  // Matches the first six bytes of kMagic4, then the seventh byte decides the generation: zero
  // gives 4, and 0x01 followed by a zero gives 5. A miss resumes one byte past the hit, so
  // overlapping candidates are still tried.
  for (size_t at = 0; at + kMagic4.size() <= buf.size();) {
    const size_t hit = buf.find(kMagic4.substr(0, 6), at);
    if (hit == std::string::npos || hit + 7 > buf.size()) break;
    if (buf[hit + 6] == '\0') return Signature{static_cast<int64_t>(hit), 4};
    if (buf[hit + 6] == '\x01' && hit + 8 <= buf.size() && buf[hit + 7] == '\0') {
      return Signature{static_cast<int64_t>(hit), 5};
    }
    at = hit + 1;
  }
  return Errorf("%w", ErrNoSignature);
}

// Only corruption is kept, as vs.damage, so members read before the damage survive. Any other
// error replaces the scan.
Result<VolumeScan> KeepBeforeDamage(VolumeScan vs, Error err) {
  if (!err) return vs;
  if (!Is(err, archive::ErrCorrupt)) return err;
  vs.damage = std::move(err);
  return vs;
}

uint32_t ModeWord(const MemberHeader& h) {
  using namespace archive::mode;
  const bool dos_attrs = h.host == HostOS::kWindows || h.host == HostOS::kMsDos || h.host == HostOS::kOs2;
  const bool link = h.link_type == LinkType::kUnixSymlink || h.link_type == LinkType::kWindowsSymlink;
  uint32_t m = 0;
  // DOS-style hosts give directories 0777 and other entries DosMode with base 0666. Unix hosts
  // take permission bits, 0x200/0x400/0x800 as sticky/setgid/setuid, and type 0xA000 as symlink.
  if (dos_attrs) {
    if (h.is_dir) return kDir | 0777;
    m = DosMode(h.attributes, 0666);
    if (link) m |= kSymlink;
    return m;
  }
  if (h.is_dir) m |= kDir;
  m |= static_cast<uint32_t>(h.attributes & 0777);
  if (h.host == HostOS::kUnix) {
    if (h.attributes & 0x200) m |= kSticky;
    if (h.attributes & 0x400) m |= kSetgid;
    if (h.attributes & 0x800) m |= kSetuid;
    if ((h.attributes & 0xF000) == 0xA000) m |= kSymlink;
  }
  if (link) m |= kSymlink;
  return m;
}

// The stream opens with a high byte, then a flag byte before every four ops, each 2 bits read from
// the top. Op 0 emits one byte, op 1 a byte under the high byte, and op 2 a little-endian pair. Op
// 3 copies a run from ascii at the current length: a=0x03 copies 5 characters, and a=0x81 copies
// 3, each plus b.
std::string DecodeRar4Unicode(std::string_view ascii, std::string_view enc) {
  std::u16string out;
  size_t pos = 0;  // index into enc
  auto next = [&](uint8_t& b) {
    if (pos >= enc.size()) return false;
    b = static_cast<uint8_t>(enc[pos++]);
    return true;
  };
  uint8_t high = 0;
  if (!next(high)) return std::string(ascii);
  uint8_t flags = 0;
  int flag_bits = 0;
  // Bounded by the stored name: no name is longer than its ASCII twin's
  // field allows, so a hostile stream cannot grow the output without end.
  const size_t limit = std::max<size_t>(ascii.size(), enc.size()) + 256;
  // Running out of encoded bytes breaks the loop and returns what was decoded so far.
  while (out.size() < limit) {
    if (flag_bits == 0) {
      if (!next(flags)) break;
      flag_bits = 8;
    }
    flag_bits -= 2;
    const int op = (flags >> flag_bits) & 3;
    uint8_t a = 0, b = 0;
    if (op == 0) {
      if (!next(a)) break;
      out.push_back(a);
    } else if (op == 1) {
      if (!next(a)) break;
      out.push_back(static_cast<char16_t>(a | high << 8));
    } else if (op == 2) {
      if (!next(a) || !next(b)) break;
      out.push_back(static_cast<char16_t>(a | b << 8));
    } else {
      if (!next(a)) break;
      if (a & 0x80) {
        if (!next(b)) break;
        for (int i = 0; i < (a & 0x7F) + 2 && out.size() < ascii.size(); ++i) {
          const uint8_t c = static_cast<uint8_t>(ascii[out.size()]);
          out.push_back(static_cast<char16_t>(((c + b) & 0xFF) | high << 8));
        }
      } else {
        for (int i = 0; i < a + 2 && out.size() < ascii.size(); ++i) {
          out.push_back(static_cast<uint8_t>(ascii[out.size()]));
        }
      }
    }
  }
  return utf::FromUtf16(out);
}

}  // namespace qv::archive::rar
