// The ZIP records as the reader keeps them after parsing, and the small
// facts derived from them. Internal to the zip module.
//
// A `File` is one central-directory record; it is built once while the
// archive is opened and only read afterwards (the data start of a member is
// cached apart from it, see reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/dos_time.h"
#include "base/time.h"

namespace qv::archive::zip {

inline constexpr uint32_t kSigLocal = 0x04034b50;
inline constexpr uint32_t kSigCentral = 0x02014b50;
inline constexpr uint32_t kSigEnd = 0x06054b50;
inline constexpr uint32_t kSigZip64End = 0x06064b50;
inline constexpr uint32_t kSigZip64Locator = 0x07064b50;
// The optional signature of a data descriptor.
inline constexpr uint32_t kSigDescriptor = 0x08074b50;
// The digital signature record a signing writer closes the directory with.
inline constexpr uint32_t kSigDirSignature = 0x05054b50;

inline constexpr int64_t kEndLen = 22;
inline constexpr int64_t kCentralLen = 46;
inline constexpr int64_t kLocalLen = 30;
inline constexpr int64_t kLocatorLen = 20;
inline constexpr int64_t kZip64EndLen = 56;
// The end record's search window: the longest comment plus the record.
inline constexpr int64_t kEndSearch = 65535 + kEndLen;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
// The CRC-32 and sizes follow the data in a data descriptor; the local
// header's may be zeros.
inline constexpr uint16_t kFlagDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrong = 0x0040;
inline constexpr uint16_t kFlagUTF8 = 0x0800;

inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLZMA = 14;
inline constexpr uint16_t kMethodAES = 99;

inline constexpr uint8_t kHostUnix = 3;

// FILETIME ticks at 1970-01-01T00:00:00Z.
inline constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

// The WinZip AES extra field.
struct AesInfo {
  uint16_t vendorVersion = 0;  // 1 = AE-1, 2 = AE-2
  uint8_t strength = 0;        // 1, 2, 3
  uint16_t actualMethod = 0;

  // 128, 192 or 256 for strengths 1, 2, 3; 0 for anything else.
  static int BitsOf(uint8_t strength) { return strength >= 1 && strength <= 3 ? 64 + 64 * strength : 0; }
  int Bits() const { return BitsOf(strength); }
};

// What the extra area of one record holds. unicodePath points into the
// bytes that were parsed.
struct Extras {
  uint64_t size = 0, compSize = 0, offset = 0;
  uint32_t diskNumber = 0;
  bool hasSize = false, hasComp = false, hasOffset = false, hasDisk = false;

  std::string_view unicodePath;
  uint32_t unicodePathCRC = 0;
  bool hasUnicodePath = false;  // only when its CRC matches the raw name

  Time modTime, accessTime, createTime;  // unset: not given

  AesInfo aes;
  bool hasAES = false;
};

// One central-directory record as parsed: its name, comment and Unicode
// Path point into the directory bytes, so it lives only as long as they do.
// What outlives the walk is the record's Entry and its MemberInfo.
struct File {
  std::string_view rawName;
  std::string_view comment;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  int64_t compSize = 0;
  int64_t size = 0;
  int64_t hdrOffset = 0;  // from the start of its piece
  uint16_t versionMadeBy = 0;
  uint32_t externalAttrs = 0;
  Extras ex;
  Time dosModTime;
  uint16_t dosTimeRaw = 0;
  uint32_t diskStart = 0;

  bool Encrypted() const { return (flags & kFlagEncrypted) != 0; }
  Time ModTime() const { return ex.modTime.IsZero() ? dosModTime : ex.modTime; }
};

// What opening a member needs beside its Entry (which keeps the sizes and
// the CRC): one per record, kept for the reader's life, so it stays small.
struct MemberInfo {
  int64_t hdrOffset = 0;  // from the start of its piece
  uint32_t diskStart = 0;
  // The method that compresses the data, also behind a WinZip AES field.
  uint16_t codecMethod = 0;
  uint16_t flags = 0;
  uint16_t dosTimeRaw = 0;
  uint8_t aesStrength = 0;  // the WinZip AES field's, as stored
  bool hasAES : 1 = false;
  bool aesAE2 : 1 = false;       // AE-2: no CRC, the authentication code instead
  bool unicodeName : 1 = false;  // named by a Unicode Path field
  // The local header at its offset does not carry its name, where another
  // member claims the same bytes: the offset is wrong, the data not its own.
  bool misplaced : 1 = false;
  // Its data runs over the local header of a member found past a hole:
  // bytes inside it went missing, so what lies there is not all its own.
  bool holed : 1 = false;
  // The record's stored length runs over the next member's local header,
  // where the local header's own length ends before it: only that one can
  // be the member's, or one member's bytes would be read as another's too.
  bool lengthOverruns : 1 = false;
  // The end of the input cuts its data (found by the walk of an archive
  // without its directory): what is there of it is read, and it fails.
  bool cut : 1 = false;

  static MemberInfo Of(const File& f) {
    MemberInfo m;
    m.hdrOffset = f.hdrOffset;
    m.diskStart = f.diskStart;
    m.codecMethod = f.method == kMethodAES && f.ex.hasAES ? f.ex.aes.actualMethod : f.method;
    m.flags = f.flags;
    m.dosTimeRaw = f.dosTimeRaw;
    m.aesStrength = f.ex.aes.strength;
    m.hasAES = f.ex.hasAES;
    m.aesAE2 = f.ex.aes.vendorVersion == 2;
    m.unicodeName = f.ex.hasUnicodePath;
    return m;
  }
  bool Encrypted() const { return (flags & kFlagEncrypted) != 0; }
  int AesBits() const { return AesInfo::BitsOf(aesStrength); }
  // AE-2 members store no CRC (their field is 0); the authentication code
  // replaces it. A plain member has no authentication code, so an AES field
  // on it does not switch its CRC check off.
  bool ChecksCRC() const { return !(Encrypted() && hasAES && aesAE2); }
};
static_assert(sizeof(MemberInfo) == 24, "one per member: keep it small");

// The text name of a compression method ("deflate", "method-19", ...).
std::string methodName(uint16_t method);

// What a walk of the directory or of the local headers lists: one entry and
// one MemberInfo per member, in archive order (the entries' paths not
// decoded yet), and the methods they use.
struct Listing {
  std::vector<Entry> entries;
  std::vector<MemberInfo> members;
  std::set<uint16_t> methods;

  // The methods' names, sorted, each once: what FormatInfo::Codecs lists.
  std::vector<std::string> CodecNames() const;
};

// The most bytes `comp_size` stored bytes can decode to under `method`, for
// the methods whose bound is certain: stored data is as long as itself, and
// deflate gives at most 1,032 bytes for each byte (a 258-byte match in two
// bits). Encryption only adds stored bytes, so the bound holds behind it too.
// nullopt for any other method or a size not recorded.
std::optional<int64_t> mostDecoded(uint16_t method, int64_t comp_size);

// Parses one record's extra area; see extra_fields.cpp. raw_name is needed
// for the Unicode Path check.
Extras parseExtras(std::string_view b, std::string_view raw_name, bool need_size, bool need_comp, bool need_offset,
                   bool need_disk);

// DOS date and time words as a local time; unset when invalid or both 0.
Time fromDOSTime(uint16_t dos_date, uint16_t dos_time, DosClock& zone);
// A FILETIME as a time; unset for 0, before 1970 or beyond what fits.
Time fromFiletime(uint64_t ft);

// CRC-32 (IEEE) of a byte range, continuing from crc.
uint32_t crc32Of(uint32_t crc, const void* data, size_t n);

}  // namespace qv::archive::zip
