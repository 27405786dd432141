#include <string>
#include <string_view>

#include "archive/binary.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

namespace {

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNTFS = 0x000A;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kExtraAES = 0x9901;

void zip64Field(LECursor c, bool need_size, bool need_comp, bool need_offset, bool need_disk, Extras& ex) {
  // Only the values whose 32-bit field overflowed are present, in this order.
  if (need_size) {
    if (auto v = c.U64()) ex.size = *v, ex.hasSize = true;
  }
  if (need_comp) {
    if (auto v = c.U64()) ex.compSize = *v, ex.hasComp = true;
  }
  if (need_offset) {
    if (auto v = c.U64()) ex.offset = *v, ex.hasOffset = true;
  }
  if (need_disk) {
    if (auto v = c.U32()) ex.diskNumber = *v, ex.hasDisk = true;
  }
}

void ntfsField(LECursor c, Extras& ex) {
  if (!c.Skip(4)) return;  // reserved
  while (c.Has(4)) {
    const uint16_t tag = *c.U16();
    const uint16_t size = *c.U16();
    std::optional<std::string_view> data = c.Bytes(size);
    if (!data) return;
    if (tag != 1 || size < 24) continue;
    LECursor t(*data);
    ex.modTime = fromFiletime(*t.U64());
    ex.accessTime = fromFiletime(*t.U64());
    ex.createTime = fromFiletime(*t.U64());
  }
}

void timestampField(LECursor c, Extras& ex) {
  const std::optional<uint8_t> flags = c.U8();
  if (!flags) return;
  Time* slots[] = {&ex.modTime, &ex.accessTime, &ex.createTime};
  for (int bit = 0; bit < 3; ++bit) {
    if ((*flags & (1 << bit)) == 0) continue;
    const std::optional<uint32_t> v = c.U32();
    if (!v) return;
    // Unsigned, as Info-ZIP's unzip and 7-Zip read it: read as signed, every
    // time from 2038 on would fall before 1970.
    *slots[bit] = Time::FromUnix(int64_t{*v});
  }
}

void unicodePathField(std::string_view data, std::string_view raw_name, Extras& ex) {
  if (data.size() < 5 || data[0] != 1) return;
  ex.unicodePathCRC = LE32(data.data() + 1);
  ex.unicodePath = data.substr(5);
  // A name changed after the field was written no longer matches it; the
  // field is then treated as absent everywhere.
  ex.hasUnicodePath = ex.unicodePathCRC == crc32Of(0, raw_name.data(), raw_name.size());
}

void aesField(std::string_view data, Extras& ex) {
  if (data.size() < 7 || data[2] != 'A' || data[3] != 'E') return;
  ex.aes.vendorVersion = LE16(data.data());
  ex.aes.strength = static_cast<uint8_t>(data[4]);
  ex.aes.actualMethod = LE16(data.data() + 5);
  ex.hasAES = true;
}

}  // namespace

Extras parseExtras(std::string_view b, std::string_view raw_name, bool need_size, bool need_comp, bool need_offset,
                   bool need_disk) {
  Extras ex;
  LECursor c(b);
  while (c.Has(4)) {
    const uint16_t id = *c.U16();
    const uint16_t size = *c.U16();
    // A field that claims more than is left ends the walk: what follows
    // cannot be framed.
    const std::optional<std::string_view> data = c.Bytes(size);
    if (!data) break;
    switch (id) {
      case kExtraZip64: zip64Field(LECursor(*data), need_size, need_comp, need_offset, need_disk, ex); break;
      case kExtraNTFS: ntfsField(LECursor(*data), ex); break;
      case kExtraTimestamp: timestampField(LECursor(*data), ex); break;
      case kExtraUnicodePath: unicodePathField(*data, raw_name, ex); break;
      case kExtraAES: aesField(*data, ex); break;
      default: break;
    }
  }
  return ex;
}

}  // namespace qv::archive::zip
