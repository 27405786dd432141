// The extraction run's choice of output root and the numbering of taken
// names; only src/app and its tests include this header.
//
// Nothing here creates anything: a chosen root comes into existence when the
// first folder or file below it is made. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/layout.h"
#include "app/selector.h"
#include "archive/entry.h"
#include "base/result.h"
#include "vfs/fs.h"
#include "vfs/path.h"

namespace qv::app {

// The fields of the extraction options the root decision reads.
struct RootOptions {
  std::string Dest;  // empty: the working folder
  app::Layout Layout = app::Layout::kHere;
  bool Flat = false;
  bool NormalizeNFC = false;
};

// The chosen output root (absolute) and the sentence telling why (empty for
// the layout here and for an into-dir folder that got its plain name).
struct RootChoice {
  std::string Root;
  std::string Note;
};

qv::Result<RootChoice> resolveRoot(std::string_view archive_path, const std::vector<archive::Entry>& entries,
                                   const Selector& sel, const RootOptions& opts,
                                   vfs::FileSystem& fs = vfs::Default());

// A new folder named after the archive below the absolute destination.
qv::Result<RootChoice> intoDir(std::string_view abs_dest, std::string_view archive_path, const RootOptions& opts,
                               vfs::FileSystem& fs = vfs::Default());

// Here or into-dir, from the archive's top-level items.
qv::Result<RootChoice> smartRoot(std::string_view abs_dest, std::string_view archive_path,
                                 const std::vector<archive::Entry>& entries, const Selector& sel,
                                 const RootOptions& opts, vfs::FileSystem& fs = vfs::Default());

// One top-level name of an archive, kept as the place of the entry where it
// first appears: an archive can have hundreds of thousands of them, and
// eight bytes an item is what the smart layout costs in memory.
struct RootItem {
  uint32_t Entry = 0;  // the listing has fewer than 2^32 entries (readers refuse more)
  bool IsDir = false;  // something lies below it, or the entry is a folder
};

struct RootItems {
  std::vector<RootItem> Items;  // in order of first appearance, tool-made names left out
  int Matched = 0;              // entries the selector chose
};

RootItems rootItems(const std::vector<archive::Entry>& entries, const Selector& sel);

// The item's name as written at its first occurrence: a piece of that
// entry's path, valid as long as the listing is.
std::string_view rootName(const std::vector<archive::Entry>& entries, const RootItem& item);

// The first element of an entry path ("/" and "\" both separate) and
// whether anything follows it; an empty Name when there is none ("", "." or
// ".."). Name is a piece of entry_path.
struct RootOf {
  std::string_view Name;
  bool More = false;
};
RootOf rootOf(std::string_view entry_path);

// "__macosx", ".ds_store", "thumbs.db", "desktop.ini" in any case, and "".
bool isNoiseRoot(std::string_view name);

// Selected entries that are not folders.
int countFiles(const std::vector<archive::Entry>& entries, const Selector& sel);

// The folder path itself or "path (n)" for n = 2 ... 999: the first that does
// not exist or is an empty folder (reused).
qv::Result<std::string> uniqueDir(std::string_view path, vfs::FileSystem& fs = vfs::Default());

// "stem (n)ext" for n = 2, 3, ...: the first that does not exist, looked at
// without following links. A candidate that cannot be looked at counts as
// taken; a hundred such in a row end the search with the last one's error.
qv::Result<std::string> uniqueName(std::string_view path, vfs::FileSystem& fs = vfs::Default(),
                                   vfs::PathStyle style = vfs::kHostStyle);

// uniqueName's search from the number `from` on (2 at the least): the name
// found and its number.
struct NumberedPath {
  std::string Path;
  uint64_t N = 0;
};
qv::Result<NumberedPath> numberedName(std::string_view path, uint64_t from, vfs::FileSystem& fs, vfs::PathStyle style);

// The numbered names of one extraction run. Each path's search starts after
// the number it gave last, so that the thousandth member of one name costs
// one look (each candidate is still looked at: a file may have come since),
// not a thousand. Paths that the file system takes as one share their
// numbers. Safe from several threads.
class NameNumbers {
 public:
  explicit NameNumbers(vfs::FileSystem& fs);
  // A free numbered name for path, as uniqueName makes them.
  qv::Result<std::string> Next(std::string_view path);

 private:
  vfs::FileSystem& fs_;
  const bool fold_;
  std::mutex mu_;
  std::unordered_map<std::string, uint64_t> next_;
};

// Whether path is a folder with nothing in it.
qv::Result<bool> isEmptyDir(std::string_view path, vfs::FileSystem& fs = vfs::Default());

// The name without a trailing "." and three or more digits, and whether one
// was removed.
struct Stripped {
  std::string Name;
  bool Removed = false;
};
Stripped stripVolumeNumber(std::string_view name);

// ArchiveBaseName and DefaultArchivePath with the path rules of `style`, so
// that the Windows rules are tested on every platform.
std::string archiveBaseNameWith(std::string_view archive_path, vfs::PathStyle style);
qv::Result<std::string> defaultArchivePathWith(const std::vector<std::string>& inputs, std::string_view ext,
                                           vfs::FileSystem& fs, vfs::PathStyle style);

}  // namespace qv::app
