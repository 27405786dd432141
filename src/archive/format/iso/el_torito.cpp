/*
 * Reads El Torito boot information: bootCatalogLBA checks a boot record descriptor's identifier
 * and returns its catalogue block, and readBootImages reads up to 2048 bytes there. It checks the
 * validation entry, then turns each bootable entry into a named byte range of the image. Problems
 * are added to the damage list rather than failing the call; a catalogue that cannot be read
 * yields no images.
 */
#include "archive/format/iso/el_torito.h"

#include <algorithm>

#include "archive/binary.h"
#include "base/format.h"

namespace qv::archive::iso::detail {
namespace {

constexpr size_t kEntrySize = 32;
constexpr int64_t kCatalogBytes = 2048;
constexpr int64_t kVirtualSector = 512;
constexpr uint8_t kBootable = 0x88;
constexpr uint8_t kNotBootable = 0x00;
constexpr std::string_view kBootDir = "[BOOT]";

// A floppy emulation's catalogue entry counts only the sectors the BIOS loads
// first (usually 1); the image behind it is the whole emulated diskette.
std::optional<int64_t> floppyBytes(uint8_t media) {
  switch (media) {
    case 1: return 1228800;
    case 2: return 1474560;
    case 3: return 2949120;
    default: return std::nullopt;
  }
}

// The caller passes exactly one 32-byte entry: header ID 1 at byte 0, and key bytes 0x55 and 0xAA
// at bytes 30 and 31.
bool validationEntryOK(std::string_view e) {
  return static_cast<unsigned char>(e[0]) == 1 && static_cast<unsigned char>(e[30]) == 0x55 &&
         static_cast<unsigned char>(e[31]) == 0xAA;
}

bool allZero(std::string_view e) {
  return std::all_of(e.begin(), e.end(), [](char c) { return c == 0; });
}

}  // namespace

std::optional<uint32_t> bootCatalogLBA(std::string_view d) {
  // LE32 reads bytes 71 to 74, so 75 bytes are needed. Type byte 0 marks a boot record; trailing
  // NULs and blanks are trimmed so either padding matches.
  if (d.size() <= 74 || d[0] != 0) return std::nullopt;
  std::string_view id = d.substr(7, 32);
  while (!id.empty() && (id.back() == '\0' || id.back() == ' ')) id.remove_suffix(1);
  if (id != "EL TORITO SPECIFICATION") return std::nullopt;
  return LE32(d.data() + 71);
}

std::string mediaName(uint8_t media) {
  switch (media) {
    case 0: return "NoEmul";
    case 1: return "1.2M";
    case 2: return "1.44M";
    case 3: return "2.88M";
    case 4: return "HardDisk";
    default: return Sprintf("Media%d", static_cast<int>(media));
  }
}

BootCatalog readBootImages(io::ReaderAt& ra, int64_t size, uint32_t catalog_block, int block_size) {
  BootCatalog out;
  // The boot record points here, so a catalogue that is not here whole was
  // lost, and the images it listed with it.
  const auto lost = [&](std::string_view why) {
    out.damage.push_back(Sprintf("부트 카탈로그(블록 %d)를 읽지 못했다: %s — 부트 이미지를 잃었다", catalog_block, why));
    // Moves `out` away, so each path calls lost at most once and returns its result.
    return std::move(out);
  };
  // Widened before multiplying so a large block number cannot overflow 32 bits; block 20 at 2048
  // bytes gives offset 40960.
  const int64_t catalog = int64_t{block_size} * catalog_block;
  if (catalog < 0 || catalog > size) return lost(Sprintf("이미지(%d 바이트) 밖이다", size));
  std::string buf(static_cast<size_t>(std::min(size - catalog, kCatalogBytes)), '\0');
  // Fewer than 64 bytes cannot hold the validation entry and the default entry.
  if (buf.size() < 2 * kEntrySize) return lost(Sprintf("이미지 끝까지 %d 바이트뿐이다", buf.size()));
  const io::IoResult got = io::ReadFullAt(ra, {reinterpret_cast<std::byte*>(buf.data()), buf.size()}, catalog);
  if (got.err) return lost(got.err.Message());
  const std::string_view cat(buf);
  if (!validationEntryOK(cat.substr(0, kEntrySize))) return lost("검증 항목이 맞지 않는다");
  int entry = 0;
  for (size_t pos = kEntrySize; pos + kEntrySize <= cat.size(); pos += kEntrySize) {
    ++entry;
    const std::string_view e = cat.substr(pos, kEntrySize);
    const auto indicator = static_cast<uint8_t>(e[0]);
    // Only an all-zero entry ends the list; an indicator 0 with other bytes set is a non-bootable
    // entry and is skipped below.
    if (indicator == 0 && allZero(e)) break;
    // The entry after the validation entry is the default one, bootable or
    // not: any other indicator there was damaged.
    if (entry == 1 && indicator != kBootable && indicator != kNotBootable) {
      out.damage.push_back(Sprintf("부트 카탈로그의 기본 항목 표시가 %#02x 다 (0x88 이나 0x00 이어야 한다)", indicator));
      continue;
    }
    if (indicator != kBootable) continue;
    const auto media = static_cast<uint8_t>(e[1]);
    const int64_t sectors = LE16(e.data() + 6);
    const int64_t start = int64_t{block_size} * LE32(e.data() + 8);
    if (sectors == 0) continue;
    // Compares against the bytes left rather than computing start+length, so nothing can overflow.
    // With size 10000, start 8192 and 4 sectors, 2048 > 1808 is reported.
    if (start < 0 || start > size || sectors * kVirtualSector > size - start) {
      out.damage.push_back(Sprintf("부트 카탈로그의 %d 번째 항목이 가리키는 이미지(%d..%d)가 이미지(%d 바이트) 밖이다",
                                   entry, start, start + sectors * kVirtualSector, size));
      continue;
    }
    int64_t bytes = sectors * kVirtualSector;
    // A floppy image is the whole diskette, cut at the image's end.
    if (const std::optional<int64_t> floppy = floppyBytes(media)) bytes = std::min(*floppy, size - start);
    BootImage img;
    const std::string medium = mediaName(media);
    // The first image is "[BOOT]/Boot-1.44M.img"; later ones are numbered from 2, for example
    // "[BOOT]/2-Boot-NoEmul.img".
    img.name = out.images.empty() ? std::string(kBootDir) + "/Boot-" + medium + ".img"
                                  : Sprintf("%s/%d-Boot-%s.img", kBootDir, out.images.size() + 1, medium);
    img.off = start;
    img.size = bytes;
    img.media = media;
    out.images.push_back(std::move(img));
  }
  return out;
}

}  // namespace qv::archive::iso::detail
