/*
 * Reads the ISO 9660 volume descriptor area sector by sector. It keeps primary and supplementary
 * descriptors, and boot records that give a catalogue location, and notes why the set or a single
 * descriptor cannot be trusted. isUDF looks in the same area for UDF identifiers, so that
 * notISO9660 can tell a UDF-only image from one that is no disc image at all. isJolietEscape
 * checks a supplementary descriptor's escape field.
 */
#include "archive/format/iso/descriptors.h"

#include <array>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/iso/el_torito.h"
#include "archive/format/iso/records.h"
#include "base/format.h"

namespace qv::archive::iso::detail {
namespace {

// Whether sector n of the descriptor area lies wholly inside the image.
bool sectorInside(int64_t n, int64_t size) { return (n + 1) * kSectorSize <= size; }

// Strips any trailing characters found in chars; for example, "CDROM" followed by three spaces
// trims to "CDROM" with " \0".
std::string trimRight(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

}  // namespace

DescriptorSet readDescriptors(io::ReaderAt& ra, int64_t size) {
  DescriptorSet set;
  std::vector<VolumeDescriptor>& out = set.list;
  std::string sector(kSectorSize, '\0');
  int64_t n = kFirstDescriptor;
  std::string reserved;  // the first descriptor of a type no writer writes
  // Covers sectors 16 to 79 and stops at the first one not wholly in the image. For example, a
  // 40960-byte image holds sectors 0 to 19, so sector 20 is never read.
  for (; n < kFirstDescriptor + kDescriptorSectors && sectorInside(n, size); ++n) {
    const io::IoResult got = io::ReadFullAt(ra, {reinterpret_cast<std::byte*>(sector.data()), sector.size()},
                                            n * kSectorSize);
    // A read failure or a missing "CD001" at bytes 1 to 5 ends the loop and leads to the
    // unterminated-set report below.
    if (got.err || sector.compare(1, 5, "CD001") != 0) break;
    const auto type = static_cast<unsigned char>(sector[0]);
    // At the terminator the set is sound apart from any note about a reserved type.
    if (type == 255) {
      set.damaged = std::move(reserved);
      return set;
    }
    // Types 4 to 254 are reserved: one here is a descriptor whose type byte
    // was damaged, and what it described (a boot record, a tree) is lost.
    if (type > 3 && reserved.empty())
      reserved = Sprintf("%d 번 섹터의 볼륨 서술자 종류 %d 는 정해진 값이 아니다", n, type);
    if (type == 1 || type == 2) {
      VolumeDescriptor d;
      d.kind = type == 1 ? DescriptorKind::kPrimary : DescriptorKind::kSupplementary;
      // The block size is stored little-endian at byte 128 and big-endian at 130; for example,
      // 2048 appears as bytes 08 00 at 130, and the two values are compared.
      d.blockSize = LE16(sector.data() + 128);
      const auto* be = reinterpret_cast<const unsigned char*>(sector.data() + 130);
      // A copy left zero by its writer disagrees with nothing.
      if (const int copy = be[0] << 8 | be[1]; copy != 0 && copy != d.blockSize) {
        d.damaged = Sprintf("블록 크기의 두 바이트 순서 값이 %d 와 %d 로 다르다", d.blockSize, copy);
      }
      // The volume length is a little-endian 32-bit count at byte 80, and the root directory
      // record is the 34 bytes at 156.
      d.volumeBlocks = LE32(sector.data() + 80);
      d.rootRecord = sector.substr(156, 34);
      // Root damage is noted only when nothing else has been; a record that fails to parse marks
      // nothing here.
      if (Result<ParsedRecord> root = parseDirRecord(d.rootRecord); d.damaged.empty() && root && !root->damaged.empty()) {
        d.damaged = Sprintf("루트 디렉터리 레코드가 망가졌다: %s", root->damaged);
      }
      if (type == 1) {
        // The primary ID is trimmed of spaces and NULs. The supplementary ID is decoded as UCS-2,
        // and its escape field at byte 88 is trimmed of NULs only.
        d.volumeID = trimRight(sector.substr(40, 32), std::string_view(" \0", 2));
      } else {
        d.volumeID = decodeUCS2(std::string_view(sector).substr(40, 32));
        d.escape = trimRight(sector.substr(88, 32), std::string_view("\0", 1));
      }
      out.push_back(std::move(d));
    } else if (type == 0) {
      // A boot record is kept only when a catalogue location can be read from it.
      if (const std::optional<uint32_t> lba = bootCatalogLBA(sector)) {
        VolumeDescriptor d;
        d.kind = DescriptorKind::kBoot;
        d.bootCatalog = *lba;
        out.push_back(std::move(d));
      }
    }
  }
  // Nothing read is no set at all: the caller says the image is no ISO.
  if (!out.empty()) {
    // n is the sector where reading stopped.
    set.damaged = Sprintf("볼륨 서술자 모음이 끝 서술자 없이 %d 번 섹터에서 끊겼다", n);
    if (!reserved.empty()) set.damaged += "; " + reserved;
  }
  return set;
}

bool isUDF(io::ReaderAt& ra, int64_t size) {
  std::array<char, 8> head{};
  // Only the first 8 bytes of each sector are read, since the identifier sits at bytes 1 to 5.
  for (int64_t n = kFirstDescriptor; n < kFirstDescriptor + kDescriptorSectors && sectorInside(n, size); ++n) {
    const io::IoResult got =
        io::ReadFullAt(ra, {reinterpret_cast<std::byte*>(head.data()), head.size()}, n * kSectorSize);
    if (got.err) return false;
    const std::string_view id(head.data() + 1, 5);
    if (id == "BEA01" || id == "NSR02" || id == "NSR03") return true;
    // TEA01 closes the UDF recognition sequence, so a UDF identifier found after it does not
    // count.
    if (id == "TEA01") return false;
  }
  return false;
}

Error notISO9660(io::ReaderAt& ra, int64_t size) {
  if (isUDF(ra, size)) {
    return Errorf(
        "%w: 이 이미지는 UDF 로만 담겨 있다 — ISO9660 부분이 없어서 아직 읽지 못한다. 지금 열려면 7-Zip 을 "
        "쓰거나 탐색기에서 이미지를 마운트한다",
        ErrNotSupported);
  }
  // 32769 is sector 16 times 2048 bytes, plus 1 for the type byte that comes before the
  // identifier.
  return Errorf("%w: ISO9660 볼륨 서술자(`CD001`)가 32769 번지에 없다 — 디스크 이미지가 아니거나 앞부분이 잘렸다",
                ErrCorrupt);
}

bool isJolietEscape(const std::string& escape) { return escape == "%/@" || escape == "%/C" || escape == "%/E"; }

}  // namespace qv::archive::iso::detail
