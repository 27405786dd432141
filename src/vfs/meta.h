// File metadata (times and the read-only, hidden and system flags) and the
// Mark of the Web.
//
// A zero `Meta` means "change nothing": every setter returns success at once
// without touching the file. A time that is unset, or that the platform's
// file time cannot hold (before 1601, or past the 64-bit tick range), is left
// unchanged while the rest of the same Meta still applies.
//
// On POSIX the flags map to permissions (read-only clears the write bits;
// hidden and system have no counterpart), times are set with nanosecond
// precision, and the zone functions do nothing: the Mark of the Web lives in
// an NTFS alternate data stream.
//
// Nothing here keeps state: the extension set is built once and only read;
// every call works on its own handle or path, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::vfs {

struct Meta {
  Time ModTime;     // unset: leave unchanged
  Time AccessTime;  // unset: leave unchanged
  Time CreateTime;  // unset: leave unchanged
  bool ReadOnly = false;
  bool Hidden = false;
  bool System = false;
  // Unix permission bits from the archive entry. It makes a Meta non-zero,
  // but nothing applies it.
  uint32_t UnixMode = 0;

  bool IsZero() const {
    return ModTime.IsZero() && AccessTime.IsZero() && CreateTime.IsZero() && !ReadOnly && !Hidden && !System &&
           UnixMode == 0;
  }
};

// The platform's 64-bit file time of t (100-ns ticks since 1601-01-01 UTC),
// truncated toward zero; 0, which the platform reads as "leave unchanged",
// for an unset time and for one outside the range.
uint64_t fileTime(const Time& t);
// The reverse: 0 gives the unset time; any other value the instant, in the
// local time zone's offset.
Time fromFiletime(uint64_t ft);

// kAttrReadOnly, kAttrHidden and kAttrSystem of the three flags.
uint32_t attrBits(const Meta& m);

// What one basic-information call carries (the Windows FILE_BASIC_INFO less
// its change time): 0 in a time leaves that time alone, 0 in the attributes
// leaves them alone, non-zero attributes replace the file's as a whole.
struct BasicInfo {
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint32_t FileAttributes = 0;
  // Nothing to set: no call is made.
  bool Empty() const { return CreationTime == 0 && LastAccessTime == 0 && LastWriteTime == 0 && FileAttributes == 0; }
};
BasicInfo basicInfoOf(const Meta& m);

// Applies m through the file's own handle.
//
// Order with the mark: write the Mark of the Web first (WriteZoneID), then
// times and flags. Writing the stream changes the file's modification time,
// and a file that already carries the read-only flag refuses the stream, so
// the other order loses the archive's time or the mark.
Error SetMeta(File& f, const Meta& m);
// Applies m to an existing file or folder by path (links followed).
Error SetMetaPath(const std::string& path, const Meta& m);
// Adds the three flags of m to the path's current attributes; never clears
// one. Times and UnixMode are ignored; no flag set means no call.
Error setAttrsPath(FileSystem& fs, const std::string& path, const Meta& m);

// A Meta from the file information of a file on disk: ModTime always; the
// creation and access times and the flags when the information carries the
// Windows attribute data. UnixMode stays 0.
Meta MetaOf(const FileInfo& info);

// Whether an extracted file of this name receives the archive's mark: the
// text after the last "." of the path, lower-cased, is one of 72 extensions
// (programs, scripts, shortcuts, office documents and add-ins, PDF, archives,
// images).
bool NeedsMotW(std::string_view path);

// The mark itself: the "Zone.Identifier" stream of a file, its bytes copied
// as they are. ReadZoneID answers no data and no error when the file has no
// such stream (or the volume has no streams); WriteZoneID with empty data
// writes nothing.
Result<std::string> ReadZoneID(const std::string& path);
// Called before SetMeta/SetMetaPath of the same file (see SetMeta).
Error WriteZoneID(const std::string& path, std::string_view data);

}  // namespace qv::vfs
