// The shell's small icon for an archive member, by its name alone: one
// system image list for the process and a cache from extension to icon
// index, so painting a list of any length asks the shell once per distinct
// extension and once for the folder icon.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::winui::detail {

// The lower-cased extension of a member's name with its dot, from the last
// "/" or "\" on; empty when the name has no dot, or only a leading one.
std::string extOf(std::string_view name);

inline constexpr uint32_t kAttrNormal = 0x80;     // FILE_ATTRIBUTE_NORMAL
inline constexpr uint32_t kAttrDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY

// What the cache asks of the shell. querySysIcon answers from the name's
// extension and the attributes only (no file is looked at); -1 when the
// shell gave nothing.
class ShellIconPort {
 public:
  virtual ~ShellIconPort() = default;
  virtual uintptr_t smallImageList() = 0;  // 0 when the shell has none
  virtual int querySysIcon(std::string_view name, uint32_t attributes) = 0;
};

// Thread-safe; the port is asked under the cache's mutex.
class IconCache {
 public:
  explicit IconCache(ShellIconPort& port) : port_(port) {}

  // The system list of small icons, asked once.
  uintptr_t imageList();
  // The icon index for a member; -1 for none. A folder's failed question is
  // asked again next time; a file's answer, -1 too, is kept for its key.
  int iconIndex(std::string_view name, bool is_folder);

 private:
  ShellIconPort& port_;
  std::once_flag listOnce_;
  uintptr_t list_ = 0;
  std::mutex mu_;
  int folder_ = -1;
  std::unordered_map<std::string, int> byExt_;
};

#ifdef _WIN32
// The process's cache over the real shell. Both make sure COM is initialised
// on the calling thread first, as the shell's icon handlers need it.
uintptr_t shellSmallImageList();
int shellIconIndex(std::string_view name, bool is_folder);
#endif

}  // namespace qv::winui::detail
