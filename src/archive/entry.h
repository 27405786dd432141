// The archive member model shared by every format, the engine and the
// programs: plain values, copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/shared_string.h"
#include "base/time.h"

namespace qv::archive {

// The 32-bit mode word of Entry::Mode and Attrs::UnixMode: Unix permission
// bits in 0..8, kind and special bits above. A word with no kind bit set
// describes a regular file.
using FileMode = uint32_t;
namespace mode {
inline constexpr FileMode kDir = 1u << 31;
inline constexpr FileMode kSymlink = 1u << 27;
inline constexpr FileMode kDevice = 1u << 26;
inline constexpr FileMode kNamedPipe = 1u << 25;
inline constexpr FileMode kSocket = 1u << 24;
inline constexpr FileMode kSetuid = 1u << 23;
inline constexpr FileMode kSetgid = 1u << 22;
inline constexpr FileMode kCharDevice = 1u << 21;
inline constexpr FileMode kSticky = 1u << 20;
inline constexpr FileMode kIrregular = 1u << 19;
inline constexpr FileMode kType = kDir | kSymlink | kDevice | kNamedPipe | kSocket | kCharDevice | kIrregular;
inline constexpr FileMode kPerm = 0777;
}  // namespace mode

inline bool IsRegular(FileMode m) { return (m & mode::kType) == 0; }

struct Attrs {
  bool ReadOnly = false;
  bool Hidden = false;
  bool System = false;
  bool Archive = false;
  FileMode UnixMode = 0;
  Time CreatedAt;   // unset: not stored
  Time AccessedAt;  // unset: not stored
};

// Ref numbers the entries of one listing from 0; a reader refuses an
// archive with more members than that with ErrTooManyEntries.
inline constexpr int64_t kMaxRef = INT32_MAX;
// "archive: 항목이 너무 많다 (2147483648개까지 읽는다)"
extern const Error ErrTooManyEntries;

// Fields are ordered so that no padding falls between them: a listing of
// half a million entries holds one of these per member. Texts that are
// rare (comments, link targets), or one of a handful per archive (codec
// labels and name encodings, which readers share through a
// SharedStringPool), cost a pointer each.
struct Entry {
  std::string Path;        // "/"-separated, decoded to Unicode
  int64_t Size = 0;        // -1: not recorded by the container
  int64_t CompSize = -1;   // negative: not recorded
  FileMode Mode = 0;
  uint32_t CRC32 = 0;
  Time ModTime;            // unset: none stored
  SharedString Codec;      // a registry codec id, or the format's own method name
  // The stored name bytes, before decoding; empty while RawIsPath, when they
  // are the bytes of Path. Read them through RawBytes().
  SharedString RawName;
  SharedString NameEnc;    // the encoding that decoded the stored name into Path
  SharedString Comment;
  SharedString LinkTarget;  // symbolic links only
  archive::Attrs Attrs;
  int32_t Ref = 0;         // private to the reader that listed the entry
  bool HasCRC = false;
  bool Encrypted = false;
  bool IsDir = false;
  bool RawIsPath = false;  // see RawName

  // The stored name bytes, before decoding.
  std::string_view RawBytes() const noexcept {
    return RawIsPath ? std::string_view(Path) : std::string_view(RawName.str());
  }
  // Sets the stored name bytes and Path at once; the bytes are kept apart
  // only when they differ from Path. `raw` may view this entry's own texts.
  void SetName(std::string_view raw, std::string path);
  // Sets Path and leaves RawBytes() as it was. Once an entry's name is set,
  // Path changes only through here.
  void SetPath(std::string path) { SetName(RawBytes(), std::move(path)); }
};
static_assert(sizeof(Entry) <= 160, "one per member: keep it small");

// What a reader says of an open archive.
struct FormatInfo {
  std::string Name;
  bool Solid = false;
  int Volumes = 1;
  std::string Comment;
  bool EncryptedNames = false;
  std::vector<std::string> Codecs;
  bool ConcurrentOpen = false;  // Open may be called from several threads at once
};

}  // namespace qv::archive
