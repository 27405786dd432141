// The Windows side's rules as portable functions, so that the behaviours
// Wine does not model (reparse tags, MAX_PATH, unpaired surrogates in names)
// are compiled and tested on every platform. Only the *_win32.cpp adapters,
// the length rules of the safe join and of temporary names, and the tests
// use this header; the adapters pass every path and every file record
// through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::vfs::win {

// Attribute bits and reparse tags as the system reports them.
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeDevice = 0x40;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

inline constexpr uint32_t kTagMountPoint = 0xA0000003;  // a junction
inline constexpr uint32_t kTagSymlink = 0xA000000C;
inline constexpr uint32_t kTagDedup = 0x80000013;
inline constexpr uint32_t kTagAppExecLink = 0x8000001B;
inline constexpr uint32_t kTagCloud = 0x9000001A;      // a cloud-file placeholder
inline constexpr uint32_t kTagCloudDir = 0x9000B01A;   // the same, with flags in the tag

// A reparse point that stands for another name (a symbolic link, a
// junction): the tag's name-surrogate bit. Placeholders, deduplicated files
// and the like are the file itself, read through a filter.
bool isLinkTag(uint32_t tag);

// What one query of the system says of a file: attributes, the reparse tag
// (meaningful only with kAttributeReparsePoint), size, the three times in
// 100-ns ticks since 1601 (0: not recorded) and, from an open handle, the
// volume serial number and file index.
struct RawInfo {
  uint32_t Attributes = 0;
  uint32_t ReparseTag = 0;
  uint64_t Size = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  bool HasId = false;
  uint32_t VolumeSerial = 0;
  uint64_t FileIndex = 0;
};

// The FileInfo of a record: only link tags make a link; any other reparse
// point is a file or folder like any other. Perm stays 0: Windows has no
// Unix permission bits, and the read-only flag is in WinAttributes.
FileInfo infoFromRaw(const RawInfo& raw);

// The wide-character calls cut ordinary paths at MAX_PATH (260 including
// the NUL); CreateDirectoryW leaves room for an 8.3 name (248).
enum class PathUse { kFile, kFolder };
inline constexpr size_t kFileLimit = 260;
inline constexpr size_t kFolderLimit = 248;

// The path to hand to a wide-character call: an absolute path that reaches
// the limit of its use, cleaned and in the "\\?\" form; anything else as it
// is. A relative path cannot take the form: callers make a long one absolute
// first (needsAbsolute).
std::string sysPath(std::string_view p, PathUse use);
bool needsAbsolute(std::string_view p, PathUse use);

// What the wide-character calls take in the long form: 32,767 UTF-16 units
// for the whole path, "\\?\" included, and 255 for one name; names are
// found without regard to case.
inline constexpr PathLimits kPathLimits{.Path = 32767, .Name = 255, .Utf16 = true, .FoldsCase = true};

// Names between UTF-8 and UTF-16 without loss: an unpaired surrogate, which
// Windows allows in names, travels as its 3-byte form (ED A0 80..ED BF BF)
// and comes back as the same unit, so a listed name can be opened again and
// two such names never collide. Bytes that are not UTF-8 at all become
// U+FFFD, as no Windows name can hold them.
std::u16string wideOf(std::string_view path);
std::string nameOf(std::u16string_view wide);
// wideOf(s).size(), without making the string.
size_t wideLength(std::string_view s);

}  // namespace qv::vfs::win
