/*
 * Checks how Volume turns a drive's kind into a count of parallel writers, how VolumeOf fills one
 * for a path that does not exist yet, and, on POSIX, how RotationalFromSysfs reads a device's
 * rotational flag from a tree of major:minor links.
 */
#include "vfs/volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace qv::vfs {
namespace {

TEST(VolumeTest, WriteWorkers) {
  struct Case {
    // The cases fill Root, SeekPenalty and Known in that order.
    Volume v;
    int max;
    int want;
    const char* why;
  } cases[] = {
      {{"C:\\", false, true}, 8, 8, "solid state: one writer per processor"},
      {{"C:\\", true, true}, 8, 1, "spinning disk: one writer"},
      {{"\\\\srv\\share\\", false, false}, 8, 2, "undetermined: at most two"},
      {{"", true, false}, 8, 2, "a penalty means nothing when not known"},
      {{"", false, false}, 1, 1, "never more than asked"},
      {{"C:\\", false, true}, 1, 1, "one is one whatever the drive"},
      {{"C:\\", false, true}, 0, 1, "below one counts as one"},
      {{"C:\\", true, true}, -3, 1, "negative too"},
  };
  // The cases show: max below one counts as one; a known drive without seek penalty gets max, a
  // known one with it gets 1, and an unknown one at most 2, so max 8 gives 8, 1 and 2.
  for (const Case& c : cases) EXPECT_EQ(c.v.WriteWorkers(c.max), c.want) << c.why;
}

TEST(VolumeTest, VolumeOfAnExistingFolder) {
  testutil::TempDir dir;
  const Volume v = VolumeOf(dir.Join("not/yet"));
  EXPECT_FALSE(v.Root.empty());
  const int workers = v.WriteWorkers(8);
  // The drive depends on the machine, so the expectation restates the rule for whichever answer
  // VolumeOf gave.
  EXPECT_EQ(workers, !v.Known ? 2 : v.SeekPenalty ? 1 : 8);
}

#ifdef _WIN32
TEST(VolumeTest, NetworkShareIsNotKnown) {
  const Volume v = VolumeOf("\\\\no-such-server\\share\\out");
  EXPECT_FALSE(v.Known);
  EXPECT_EQ(v.WriteWorkers(8), 2);
}
#else
TEST(VolumeTest, RotationalFlagFromSysfs) {
  // A fake sysfs: 8:0 is a disk, 8:1 a partition inside it, 253:0 a device
  // without a queue.
  testutil::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path devices = dir.path() / "devices";
  fs::create_directories(devices / "sda" / "queue");
  fs::create_directories(devices / "sda" / "sda1");
  fs::create_directories(devices / "nvme0n1" / "queue");
  fs::create_directories(devices / "odd");
  std::ofstream(devices / "sda" / "queue" / "rotational") << "1\n";
  std::ofstream(devices / "nvme0n1" / "queue" / "rotational") << "0\n";
  fs::create_directories(dir.path() / "block");
  // Each block entry is named major:minor and links to its device folder, as the lookups below
  // use.
  fs::create_directory_symlink("../devices/sda", dir.path() / "block" / "8:0");
  fs::create_directory_symlink("../devices/sda/sda1", dir.path() / "block" / "8:1");
  fs::create_directory_symlink("../devices/nvme0n1", dir.path() / "block" / "259:0");
  fs::create_directory_symlink("../devices/odd", dir.path() / "block" / "253:0");

  const std::string block = dir.Join("block");
  EXPECT_EQ(RotationalFromSysfs(block, 8, 0), true);
  EXPECT_EQ(RotationalFromSysfs(block, 8, 1), true);  // the partition answers through its disk
  EXPECT_EQ(RotationalFromSysfs(block, 259, 0), false);
  // odd has no queue/rotational file, and the result is nullopt rather than a guess.
  EXPECT_EQ(RotationalFromSysfs(block, 253, 0), std::nullopt);
  EXPECT_EQ(RotationalFromSysfs(block, 0, 42), std::nullopt);  // no such device
}
#endif

}  // namespace
}  // namespace qv::vfs
