// One cabinet file as it lies on disk: its header, folder table and file
// table, parsed once when the archive is opened and read-only afterwards.
// The data blocks are read later by the folder streams through readAt or
// readInto, both through one window over the file (window.h).
//
// Only this folder includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/cab/window.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"
#include "vfs/file.h"

namespace qv::archive::cab {

// Flags of the cabinet header.
inline constexpr uint16_t kFlagPrev = 0x0001;
inline constexpr uint16_t kFlagNext = 0x0002;
inline constexpr uint16_t kFlagReserve = 0x0004;

// Folder indexes of file entries whose data crosses a cabinet boundary.
inline constexpr uint16_t kContFromPrev = 0xFFFD;
inline constexpr uint16_t kContToNext = 0xFFFE;
inline constexpr uint16_t kContBoth = 0xFFFF;

// The attribute bit for a name in UTF-8; the others are DOS's (dos_attrs.h).
inline constexpr uint16_t kAttrUTF8 = 0x80;

// Compression methods (the low four bits of a folder's type field).
inline constexpr int kMethodStore = 0;
inline constexpr int kMethodMSZIP = 1;
inline constexpr int kMethodQuantum = 2;
inline constexpr int kMethodLZX = 3;

inline constexpr int64_t kMinCabinetSize = 60;
inline constexpr int kHeaderSize = 36;
inline constexpr int kFolderEntrySize = 8;
inline constexpr int kFileEntrySize = 16;
inline constexpr int kBlockHeaderSize = 8;
// What is read of a name with its record: the format's own limit, which
// most writers keep.
inline constexpr int kMaxNameRead = 256;
// The longest name read as written. Some writers go past the format's limit
// (gcab writes a file's whole path); none near this, which is more than any
// file system takes for a whole path in any encoding. A file whose name runs
// on past it is listed and fails alone.
inline constexpr int64_t kMaxNameLength = 128 * 1024;

struct codecInfo {
  int comp = 0;          // the method
  int lzxWindow = 0;     // window parameter, for Quantum and LZX only
  uint16_t rawType = 0;  // the whole type field

  bool operator==(const codecInfo&) const = default;
  // "store", "mszip", "quantum", "lzx:21", "unknown:0x4".
  std::string codecName() const;
  // Whether a folder stream can decode it: stored, MSZIP, LZX with 15..21
  // window bits.
  bool supported() const;
};

struct rawFolder {
  codecInfo codec;
  int64_t dataStart = 0;
  int blocks = 0;
};

struct rawFile {
  std::string rawName;
  int64_t size = 0;
  int64_t uoff = 0;
  uint16_t cont = 0;  // folder index or continuation code
  uint16_t attrs = 0;
  Time modTime;
  // Why the file cannot be read, whatever its data (its name runs past
  // kMaxNameLength); empty when it can.
  std::string unreadable;
};

class part {
 public:
  std::string name;
  io::ReaderAt* ra = nullptr;
  int64_t size = 0;
  int64_t declared = 0;  // the cabinet's size as its header gives it
  vfs::FilePtr closer;  // a sibling's own open file; none for the input
  int folderReserve = 0;
  int dataReserve = 0;
  uint16_t flags = 0;
  uint16_t setID = 0;
  uint16_t iCabinet = 0;
  std::string prevName;
  std::string nextName;
  std::vector<rawFolder> folders;
  std::vector<rawFile> files;
  bool hasFromPrev = false;
  bool hasToNext = false;
  // The first fault of its tables that costs only the files it touches (a
  // folder whose blocks cannot lie where it says); empty when none.
  std::string damaged;

  // Set by newPart; every read of the cabinet goes through it.
  std::unique_ptr<readWindow> window;

  bool hasPrev() const { return (flags & kFlagPrev) != 0; }
  // Shorter than its header says (a download cut short): the tables before
  // the cut are read, and data blocks past it are missing.
  bool cut() const { return declared > size; }
  bool hasNext() const { return (flags & kFlagNext) != 0; }

  // Exactly len bytes at off, or an error wrapping ErrCorrupt (the cut
  // itself when the bytes lay before the size the header gives).
  Result<std::string> readAt(int64_t off, int64_t len) const;
  // The same into dst (dst.size() bytes), for callers that keep a buffer.
  Error readInto(int64_t off, std::span<std::byte> dst) const;
  Error cutError() const;
  Error outsideError(int64_t off, int64_t len) const;
  struct sz {
    std::string name;  // the first kMaxNameRead bytes of a name longer than kMaxNameLength
    int64_t next = 0;  // the offset after the NUL
    int64_t length = 0;
  };
  Result<sz> readSZ(int64_t off) const;
  // The name at off, found in `bytes` (the cabinet's bytes from off on, up
  // to kMaxNameRead of them or the end of the file), read on past them when
  // it does not end there.
  Result<sz> nameIn(std::string_view bytes, int64_t off) const;
  Result<sz> longName(std::string_view head, int64_t off) const;
  Error readFolders(int64_t off, int count);
  Error readFiles(const Context& ctx, int64_t off, int count);
  // The header, the optional fields and the folder table; tells where the
  // file table lies and how many entries it holds.
  Error readHeader(int64_t& files_off, int& n_files);
  // Closes the sibling's file, when it has one; idempotent.
  Error close();
};

using partPtr = std::unique_ptr<part>;

// Parses one cabinet read through ra (size bytes). closer, when given, is the
// file behind ra and is owned by the part from then on.
Result<partPtr> newPart(const Context& ctx, io::ReaderAt& ra, int64_t size, std::string name, vfs::FilePtr closer);

Time dosTime(uint16_t date, uint16_t time, LocalTimeConverter& zone);

// Whether a previous or next cabinet name may be opened beside the input.
bool safePartName(std::string_view name);

// The last element of the input's name, or "archive.cab".
std::string baseName(std::string_view input_name);

}  // namespace qv::archive::cab
