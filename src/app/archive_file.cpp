#include "app/archive_file.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/results.h"
#include "base/format.h"
#include "vfs/output.h"

namespace qv::app::detail {

namespace {

// Every update of the file that this one found done while it waited costs
// one more try; past this many the path is changing faster than any lock
// can follow.
constexpr int kRelockTries = 100;

// Sleeps for d, or until ctx is cancelled; false once it is.
bool pause(const Context& ctx, std::chrono::milliseconds d) {
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wake = std::make_shared<Wake>();
  const uint64_t hook = ctx.AfterDone([wake] {
    {
      std::lock_guard lock(wake->mu);
      wake->done = true;
    }
    wake->cv.notify_all();
  });
  {
    std::unique_lock lock(wake->mu);
    wake->cv.wait_for(lock, d, [&] { return wake->done; });
  }
  (void)ctx.StopAfterDone(hook);
  return !ctx.Done();
}

// A wait as the user reads it: whole seconds, or minutes when it is that.
std::string waitText(std::chrono::milliseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs >= 60 && secs % 60 == 0) return Sprintf("%d분을", secs / 60);
  if (secs >= 1) return Sprintf("%d초를", secs);
  return "잠시";
}

}  // namespace

Error refuseUnwritable(vfs::FileSystem& fs, const std::string& path) {
  auto may = fs.MayWrite(path);
  if (!may.ok()) return may.error();
  if (!*may) {
    return Errorf("%w: %s — 읽기 전용이거나 이 사용자에게 쓰기 권한이 없어 갱신하지 않았다", ErrArchiveReadOnly, path);
  }
  auto block = fs.MayReplace(path);
  if (!block.ok()) return block.error();
  switch (*block) {
    case vfs::ReplaceBlock::kNone: return {};
    case vfs::ReplaceBlock::kFolderUnwritable:
      return Errorf(
          "%w: %s — 이 사용자가 쓸 수 없는 폴더에 있어, 새로 쓴 아카이브로 바꿔 놓을 수 없으므로 갱신하지 "
          "않았다",
          ErrArchiveReadOnly, path);
    case vfs::ReplaceBlock::kStickyFolder:
      return Errorf(
          "%w: %s — 다른 사용자의 파일을 바꿔 놓을 수 없는 폴더(스티키 비트)에 있는 남의 파일이라 "
          "갱신하지 않았다",
          ErrArchiveReadOnly, path);
  }
  return {};
}

Result<ArchiveLock> lockArchive(const Context& ctx, vfs::FileSystem& fs, const std::string& path,
                                std::chrono::milliseconds limit, const std::function<void()>& onWait) {
  using Clock = std::chrono::steady_clock;
  const bool endless = limit < std::chrono::milliseconds::zero();
  const Clock::time_point give_up = Clock::now() + (endless ? std::chrono::milliseconds::zero() : limit);
  bool waiting = false;
  for (int relocks = 0;;) {
    if (Error err = ctx.Err()) return err;
    auto lock = fs.TryLock(path);
    if (!lock.ok()) {
      if (!Is(lock.error(), vfs::ErrLocked)) return lock.error();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      if (!endless && left <= std::chrono::milliseconds::zero()) {
        return Errorf("%w: %s — %s 기다려도 풀리지 않아 그만두었다", vfs::ErrLocked, path, waitText(limit));
      }
      if (!waiting && onWait) onWait();
      waiting = true;
      if (!pause(ctx, endless ? kLockRetry : std::min(kLockRetry, left))) return ctx.Err();
      continue;
    }
    auto held = (*lock)->Identity();
    if (!held.ok()) return held.error();
    auto named = fs.Identity(path);
    if (!named.ok()) return named.error();
    // The other update committed while this one waited: the lock is on the
    // file it replaced, and the archive is now its new file.
    if (held->Device == named->Device && held->Index == named->Index) {
      return ArchiveLock{std::move(*lock), *held};
    }
    if (++relocks >= kRelockTries) {
      return Errorf("%w: %s — 다른 프로그램이 계속 바꾸고 있어 잠그지 못했다", vfs::ErrTargetChanged, path);
    }
  }
}

Error toldAsChange(vfs::FileSystem& fs, const std::string& path, const vfs::FileIdentity& read, Error err) {
  auto now = fs.Identity(path);
  if (now.ok() && *now == read) return err;
  if (!now.ok() && !Is(now.error(), ErrNotExist)) return err;
  return changedMeanwhile(Errorf("%w: %s", vfs::ErrTargetChanged, path));
}

std::string accessNote(const vfs::AccessLoss& lost) {
  if (!lost.Any()) return "";
  std::vector<std::string> parts;
  if (lost.Owner) parts.push_back("소유자");
  if (lost.Group) parts.push_back("그룹");
  if (lost.Acl) parts.push_back("ACL");
  if (lost.Attrs) parts.push_back("확장 속성");
  if (lost.Zone) parts.push_back("인터넷에서 받은 파일 표시");
  std::string list;
  for (const std::string& p : parts) list += (list.empty() ? "" : ", ") + p;
  std::string note = "옛 아카이브 파일의 " + list + "을(를) 새 파일에 옮기지 못했다";
  // Once, however many of these cost access: the old owner now falls under
  // the group's or everyone's bits, and the new owner had less than its own.
  const std::string narrowed = "누구도 전보다 더 읽거나 쓰지 못하도록 권한 일부를 없앴다";
  if ((lost.Group || lost.Acl) && lost.Narrowed) {
    note += " (그 대신 그룹 권한을 없애고, " + narrowed + ")";
  } else if (lost.Group || lost.Acl) {
    note += " (그 대신 그룹 권한을 없앴다)";
  } else if (lost.Narrowed) {
    note += " (그 대신 " + narrowed + ")";
  }
  return note;
}

Error changedMeanwhile(const Error& err) {
  return Errorf("%w — 새로 쓴 것은 버리고 그쪽이 바꾼 아카이브를 그대로 두었다", err);
}

}  // namespace qv::app::detail
