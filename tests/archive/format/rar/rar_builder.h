// Small RAR archives made in memory for the tests: stored members only, with
// every header field under the test's control, so that one fixture shows one
// fault. Both layouts; checksums computed unless a test spoils them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::archive::rar::testing {

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
inline void PutVint(std::string& s, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v);
}
inline uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// ---- RAR 1.5-4 ----

struct R4File {
  std::string name;        // the stored name field
  std::string data;        // stored content
  uint8_t host = 2;        // Windows
  uint32_t attr = 0x20;
  uint16_t flags = 0;      // extra file-header flags (0x200 Unicode, 0x10 solid, 0x04 encrypted, ...)
  uint32_t dos_time = (45u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 5u;  // 2025-06-15 12:30:10
  uint8_t version = 29;
  uint8_t method = 0x30;   // stored
  bool dir = false;
  std::optional<uint32_t> crc;      // default: the data's CRC-32
  std::optional<uint32_t> unp_size; // default: the data's size
  std::string ext_time;             // the extended-time field, flag 0x1000 set when not empty
  std::string salt;                 // 8 bytes, flag 0x400 set when not empty
  bool spoil_header_crc = false;
};

inline std::string Rar4Block(uint8_t type, uint16_t flags, const std::string& body, bool spoil = false) {
  std::string h;
  h.push_back(static_cast<char>(type));
  Put16(h, flags);
  Put16(h, static_cast<uint32_t>(7 + body.size()));
  h += body;
  uint32_t crc = Crc(h) & 0xFFFF;
  if (spoil) crc ^= 1;
  std::string out;
  Put16(out, crc);
  return out + h;
}

inline std::string Rar4FileBlock(const R4File& f, uint8_t type = 0x74) {
  std::string body;
  Put32(body, static_cast<uint32_t>(f.data.size()));
  Put32(body, f.unp_size.value_or(static_cast<uint32_t>(f.data.size())));
  body.push_back(static_cast<char>(f.host));
  Put32(body, f.crc.value_or(Crc(f.data)));
  Put32(body, f.dos_time);
  body.push_back(static_cast<char>(f.version));
  body.push_back(static_cast<char>(f.method));
  Put16(body, static_cast<uint32_t>(f.name.size()));
  Put32(body, f.attr);
  body += f.name;
  uint16_t flags = 0x8000 | f.flags;
  if (f.dir) flags |= 0xE0;
  if (!f.salt.empty()) {
    flags |= 0x400;
    body += f.salt;
  }
  if (!f.ext_time.empty()) {
    flags |= 0x1000;
    body += f.ext_time;
  }
  return Rar4Block(type, flags, body, f.spoil_header_crc) + f.data;
}

struct R4Archive {
  uint16_t main_flags = 0;
  std::vector<R4File> files;
  bool end = true;
  uint16_t end_flags = 0;
};

inline std::string BuildRar4(const R4Archive& a) {
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main_body(6, '\0');
  out += Rar4Block(0x73, a.main_flags, main_body);
  for (const R4File& f : a.files) out += Rar4FileBlock(f);
  if (a.end) out += Rar4Block(0x7B, a.end_flags, "");
  return out;
}

// ---- RAR 5 ----

struct R5File {
  std::string name;
  std::string data;
  uint64_t host = 1;  // Unix
  uint64_t attr = 0100644;
  bool dir = false;
  std::optional<uint32_t> mtime = 1750000000u;
  bool crc = true;
  std::optional<uint32_t> crc_value;  // default: the data's CRC-32
  uint64_t comp_info = 0;             // stored, version 0
  std::optional<uint64_t> unp_size;   // default: the data's size
  bool size_unknown = false;
  std::vector<std::string> extras;    // each a record's type and fields (its size is added)
  uint64_t header_flags = 0;          // 0x08 from previous volume, 0x10 to next
  uint64_t type = 2;                  // 3: a service header
  bool spoil_header_crc = false;
};

inline std::string Rar5Header(uint64_t type, uint64_t flags, const std::string& fields, const std::string& extra,
                              uint64_t data_size, bool spoil = false) {
  std::string body;
  PutVint(body, type);
  if (!extra.empty()) flags |= 0x1;
  if (data_size) flags |= 0x2;
  PutVint(body, flags);
  if (!extra.empty()) PutVint(body, extra.size());
  if (data_size) PutVint(body, data_size);
  body += fields;
  body += extra;
  std::string sized;
  PutVint(sized, body.size());
  sized += body;
  uint32_t crc = Crc(sized);
  if (spoil) crc ^= 1;
  std::string out;
  Put32(out, crc);
  return out + sized;
}

// An extra record's type and fields; the builder adds its size.
inline std::string Rar5Record(uint64_t type, const std::string& fields) {
  std::string rec;
  PutVint(rec, type);
  return rec + fields;
}

inline std::string Rar5FileHeader(const R5File& f) {
  std::string fields;
  uint64_t ff = 0;
  if (f.dir) ff |= 0x1;
  if (f.mtime) ff |= 0x2;
  if (f.crc) ff |= 0x4;
  if (f.size_unknown) ff |= 0x8;
  PutVint(fields, ff);
  PutVint(fields, f.unp_size.value_or(f.data.size()));
  PutVint(fields, f.attr);
  if (f.mtime) Put32(fields, *f.mtime);
  if (f.crc) Put32(fields, f.crc_value.value_or(Crc(f.data)));
  PutVint(fields, f.comp_info);
  PutVint(fields, f.host);
  PutVint(fields, f.name.size());
  fields += f.name;
  std::string extra;
  for (const std::string& e : f.extras) {
    PutVint(extra, e.size());
    extra += e;
  }
  return Rar5Header(f.type, f.header_flags, fields, extra, f.data.size(), f.spoil_header_crc) + f.data;
}

struct R5Archive {
  uint64_t archive_flags = 0;
  std::optional<uint64_t> volume_number;
  std::vector<R5File> files;
  bool end = true;
  uint64_t end_flags = 0;
};

inline std::string BuildRar5(const R5Archive& a) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  std::string main_fields;
  uint64_t af = a.archive_flags;
  if (a.volume_number) af |= 0x2;
  PutVint(main_fields, af);
  if (a.volume_number) PutVint(main_fields, *a.volume_number);
  out += Rar5Header(1, 0, main_fields, "", 0);
  for (const R5File& f : a.files) out += Rar5FileHeader(f);
  if (a.end) {
    std::string ef;
    PutVint(ef, a.end_flags);
    out += Rar5Header(5, 0, ef, "", 0);
  }
  return out;
}

}  // namespace qv::archive::rar::testing
