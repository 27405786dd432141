/*
 * Finds a path's volume on POSIX. It starts from the nearest existing folder and climbs while the
 * parent has the same st_dev, which gives the mount folder. Whether the device rotates is read
 * from sysfs, and Known stays false when sysfs does not say.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

#include "vfs/fs.h"
#include "vfs/path.h"
#include "vfs/space.h"
#include "vfs/volume.h"

namespace qv::vfs {

namespace {

// Only a first word of exactly "1" or "0" counts; an unreadable file or any other word gives
// nullopt.
std::optional<bool> ReadFlag(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  if (word == "1") return true;
  if (word == "0") return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> RotationalFromSysfs(const std::string& sys_dev_block, unsigned maj, unsigned min) {
  const std::string link = sys_dev_block + "/" + std::to_string(maj) + ":" + std::to_string(min);
  // Realpath turns the maj:min link into the device's own sysfs folder, whose parent is the whole
  // disk when the device is a partition.
  auto dev = Default().Realpath(link);
  if (!dev.ok()) return std::nullopt;
  if (auto own = ReadFlag(*dev + "/queue/rotational")) return own;
  // A partition has no queue of its own; its folder lies inside the disk's.
  return ReadFlag(Dir(*dev, PathStyle::kPosix) + "/queue/rotational");
}

Volume VolumeOf(const std::string& path) {
  FileSystem& fs = Default();
  if (path.find('\0') != std::string::npos) return {};
  auto abs = fs.Abs(path);
  if (!abs.ok()) return {};
  std::string dir = existingDir(fs, *abs);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return {};
  // The mount folder: the highest folder above on the same device.
  while (true) {
    const std::string parent = Dir(dir, PathStyle::kPosix);
    struct stat pst;
    // Climbing ends at the top, at a parent that cannot be stat'ed, or where the device changes.
    if (parent == dir || ::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    dir = parent;
  }
  Volume v;
  v.Root = dir;
  if (auto rot = RotationalFromSysfs("/sys/dev/block", major(st.st_dev), minor(st.st_dev))) {
    v.Known = true;
    v.SeekPenalty = *rot;
  }
  return v;
}

}  // namespace qv::vfs
