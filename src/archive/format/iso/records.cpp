#include "archive/format/iso/records.h"

#include "archive/binary.h"
#include "archive/errors.h"
#include "base/format.h"
#include "base/utf.h"

namespace qv::archive::iso::detail {

Result<ParsedRecord> parseDirRecord(std::string_view b) {
  ParsedRecord out;
  if (b.empty() || static_cast<unsigned char>(b[0]) == 0) return out;
  const size_t len = static_cast<unsigned char>(b[0]);
  if (len < kRecordHead || len > b.size()) {
    return Errorf("%w: 디렉터리 레코드 길이가 어긋난다 (%d, 남은 %d)", ErrCorrupt, len, b.size());
  }
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  out.consumed = len;
  const size_t name_len = p[32];
  if (name_len == 0 || kRecordHead + name_len > len) {
    out.damaged = Sprintf("이름 길이가 레코드를 넘는다 (%d, 레코드 %d)", name_len, len);
    return out;
  }
  // Set before the checks below: the identifier of a record damaged
  // elsewhere still tells which file the damage took.
  out.rec.rawName = b.substr(kRecordHead, name_len);
  // Where the data lies and how long it is are recorded in both byte
  // orders: a copy that disagrees is the only sign that either was damaged.
  // Some writers leave the big-endian copies zero, and a copy not written
  // cannot disagree.
  const auto differ = [](uint32_t le, uint32_t be) { return be != 0 && le != be; };
  if (differ(LE32(p + 2), BE32(p + 6)) || differ(LE32(p + 10), BE32(p + 14))) {
    out.damaged = Sprintf("위치나 크기의 두 바이트 순서 값이 다르다 (위치 %d/%d, 크기 %d/%d)", LE32(p + 2), BE32(p + 6),
                          LE32(p + 10), BE32(p + 14));
    return out;
  }
  if (p[25] & kFlagsReserved) {
    out.damaged = Sprintf("예약된 플래그 비트가 켜져 있다 (%#02x)", p[25]);
    return out;
  }
  DirRecord& r = out.rec;
  r.extAttrs = p[1];
  r.extent = LE32(p + 2);
  r.dataLen = LE32(p + 10);
  r.modTime = parseDirTime(p + 18);
  r.flags = p[25];
  // An even identifier length leaves a pad byte so the system use area
  // starts on an even offset.
  const size_t sys_start = kRecordHead + name_len + (name_len % 2 == 0 ? 1 : 0);
  if (sys_start < len) r.sysUse = b.substr(sys_start, len - sys_start);
  return out;
}

bool opensWithSelf(std::string_view first_block, uint32_t block) {
  Result<ParsedRecord> self = parseDirRecord(first_block);
  if (!self || self->consumed == 0 || !self->damaged.empty()) return false;
  const DirRecord& r = self->rec;
  return (r.flags & kFlagDir) && r.rawName.size() == 1 && r.rawName[0] == 0 && r.extent == block;
}

int64_t utcSeconds(int64_t year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 to the first of the month (proleptic Gregorian),
  // then the day and time added as plain counts, so day 31 of a 30-day month
  // lands on the next month's first.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468 + (day - 1);
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<int64_t> parseDirTime(const unsigned char* p) {
  const int month = p[1], day = p[2], hour = p[3], minute = p[4], second = p[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto offset = static_cast<int8_t>(p[6]);
  return utcSeconds(1900 + p[0], month, day, hour, minute, second) - int64_t{offset} * 900;
}

std::string decodeUCS2(std::string_view b) {
  std::string out;
  out.reserve(b.size() / 2);  // the length of a name in ASCII, the common case
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1]);
    if (u == 0) break;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const char32_t lo = static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = utf::kReplacement;
    utf::AppendRune(out, u);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string cleanISOName(std::string_view name) {
  std::string out(name);
  const size_t semi = out.rfind(';');
  if (semi != std::string::npos && semi + 1 < out.size()) {
    bool digits = true;
    for (size_t i = semi + 1; i < out.size(); ++i) digits = digits && out[i] >= '0' && out[i] <= '9';
    if (digits) out.resize(semi);
  }
  // "NAME." is a name without an extension; "." and ".." are names of
  // their own, kept so that they are seen for what they are.
  if (!out.empty() && out.back() == '.' && out.find_first_not_of('.') != std::string::npos) out.pop_back();
  return out;
}

}  // namespace qv::archive::iso::detail
