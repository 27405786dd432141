// The archive lock as the real file system takes it, and the permission
// bits a replacement keeps when it cannot keep the owner.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "vfs/fs.h"

namespace qv::vfs {
namespace {

#ifndef _WIN32
// Another program's flock on the file, through a descriptor of its own.
class ForeignFlock {
 public:
  ForeignFlock(const std::string& path, int open_flags) : fd_(::open(path.c_str(), open_flags | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~ForeignFlock() { ::close(fd_); }
  ForeignFlock(const ForeignFlock&) = delete;
  ForeignFlock& operator=(const ForeignFlock&) = delete;

 private:
  int fd_;
};

// Any program that may open the file may hold its lock, a mere reader too:
// the lock is refused as taken, not waited for here.
TEST(FileLock, AnotherHoldersLockIsRefusedWhoeverHoldsIt) {
  testutil::TempDir dir;
  const std::string path = dir.Join("a.zip");
  std::ofstream(path) << "zip";
  const struct {
    const char* who;
    int flags;
  } holders[] = {{"a reader", O_RDONLY}, {"a writer", O_WRONLY}};
  for (const auto& h : holders) {
    SCOPED_TRACE(h.who);
    {
      ForeignFlock other(path, h.flags);
      auto lock = Default().TryLock(path);
      ASSERT_FALSE(lock.ok());
      EXPECT_TRUE(Is(lock.error(), ErrLocked)) << lock.error().Message();
    }
    auto free = Default().TryLock(path);
    EXPECT_TRUE(free.ok()) << free.error().Message();
  }
}
#endif

#ifdef __linux__
// The access mode of the one descriptor of this process open on `path`, as
// /proc tells it; -1 when there is none, or more than one.
int OpenAccessMode(const std::string& path) {
  namespace fs = std::filesystem;
  int mode = -1;
  int found = 0;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != fs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key != "flags:") continue;
      std::string octal;
      info >> octal;
      mode = static_cast<int>(std::stoul(octal, nullptr, 8)) & O_ACCMODE;
      ++found;
    }
  }
  return found == 1 ? mode : -1;
}

// Where flock is emulated with record locks (NFS), an exclusive lock needs
// a descriptor open for writing: the lock is held through one.
TEST(FileLock, IsHeldThroughADescriptorOpenForWriting) {
  testutil::TempDir dir;
  const std::string path = dir.Join("a.zip");
  std::ofstream(path) << "zip";
  auto lock = Default().TryLock(path);
  ASSERT_TRUE(lock.ok()) << lock.error().Message();
  EXPECT_EQ(OpenAccessMode(path), O_WRONLY);
  lock->reset();
  EXPECT_EQ(OpenAccessMode(path), -1);
}
#endif

// B's file, owner read-only and group read-write, replaced by A who could
// not keep B as its owner: B, now under the group's or everyone's bits,
// and A, now under the owner's, gain nothing they did not have.
TEST(ModeWithoutGain, NoAccountGainsThroughTheOwnerThatChanged) {
  const struct {
    const char* why;
    uint32_t mode;
    uint32_t had;  // what A could do with B's file
    uint32_t want;
  } cases[] = {
      {"B r, group rw: B in the group may not write", 0460, 06, 0440},
      {"A had only what the group gives", 0640, 04, 0440},
      {"others had more than B", 0407, 04, 0404},
      {"the usual shared file stays as it is", 0664, 06, 0664},
      {"A could read and write but not run it", 0750, 06, 0650},
      {"the sticky bit stays, set-id bits go with the owner", 07660, 06, 01660},
      {"nothing for B, nothing for anyone", 0077, 07, 0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModeWithoutGain(c.mode, c.had), c.want) << c.why << std::oct << " got 0" << ModeWithoutGain(c.mode, c.had);
  }
}

}  // namespace
}  // namespace qv::vfs
