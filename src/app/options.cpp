/*
 * Defines the engine's error values, the compression ratio of a creation result and the stock
 * option records. It also holds the detail helpers the operations share. Env falls back to the
 * global registry, the default file system, the processor count and the volume lookup whenever its
 * hook is unset. readOptions turns extraction and test options into reader options, and keepError
 * caps a failure list.
 */
#include "app/options.h"

#include "app/engine_internal.h"
#include "parallel/processors.h"

namespace qv::app {

const Error ErrNoInput = NewError("압축할 항목이 없다");
const Error ErrNothingToDo = NewError("아카이브에서 바뀌는 것이 없다");
const Error ErrSameName = NewError("두 입력이 아카이브에서 같은 이름이 된다");
const Error ErrArchiveReadOnly = NewError("쓸 수 없는 아카이브");

double CreateResult::Ratio() const {
  // A size below 1 would divide by zero or give a meaningless ratio. Example: ArchiveSize 250 and
  // Bytes 1000 give 0.75; an archive larger than its input gives a negative ratio.
  if (ArchiveSize < 1 || Bytes < 1) return 0;
  return 1.0 - static_cast<double>(ArchiveSize) / static_cast<double>(Bytes);
}

CreateOptions DefaultCreateOptions() {
  CreateOptions o;
  o.Recurse = true;
  o.FollowSymlinks = true;
  o.KeepAttrs = true;
  o.Test = true;
  o.OnError = archive::ErrorAction::kSkip;
  return o;
}

UpdateOptions DefaultUpdateOptions() {
  UpdateOptions o;
  // Assigning through the base reference replaces only the CreateOptions part, so Remove and
  // RemoveExact keep their empty defaults. Overwrite is set after, because the creation defaults
  // leave it false.
  static_cast<CreateOptions&>(o) = DefaultCreateOptions();
  o.Overwrite = true;
  return o;
}

ExtractOptions DefaultExtractOptions() {
  ExtractOptions o;
  o.Layout = Layout::kSmart;
  o.OnConflict = Conflict::kAsk;
  o.OnError = archive::ErrorAction::kSkip;
  o.MotW = true;
  o.NormalizeNFC = true;
  // MaxTotalSize and MaxSingleFile stay 0, so no fixed byte bound is set here; the entry and ratio
  // limits are the stock ones.
  o.Bomb = BombLimits{.MaxTotalSize = 0, .MaxRatio = 200.0, .MaxEntries = 500000, .MaxSingleFile = 0};
  return o;
}

}  // namespace qv::app

namespace qv::app::detail {

const archive::Registry& Env::registry() const { return Formats != nullptr ? *Formats : archive::GlobalRegistry(); }

vfs::FileSystem& Env::fs() const { return FS != nullptr ? *FS : vfs::Default(); }

int Env::processors() const { return Processors ? Processors() : parallel::ProcessorCount(); }

vfs::Volume Env::volumeOf(const std::string& path) const { return VolumeOf ? VolumeOf(path) : vfs::VolumeOf(path); }

archive::ReadOptions readOptions(const ExtractOptions& o) {
  archive::ReadOptions r;
  r.Password = o.Password;
  r.NameEncoding = o.NameEncoding;
  // Learning where members end never decodes more than the run may write.
  r.MaxDecodeRatio = o.AllowBomb ? 0 : o.Bomb.MaxRatio;
  return r;
}

// A test writes nothing, so no decode ratio cap is set, unlike the extraction overload.
archive::ReadOptions readOptions(const VerifyOptions& o) {
  archive::ReadOptions r;
  r.Password = o.Password;
  r.NameEncoding = o.NameEncoding;
  return r;
}

void keepError(std::vector<archive::ErrEntry>& list, int& more, archive::ErrEntry e) {
  // With kMaxErrors at 100, the 101st failure is not stored and only raises the overflow count.
  if (list.size() < static_cast<size_t>(kMaxErrors)) {
    list.push_back(std::move(e));
  } else {
    ++more;
  }
}

}  // namespace qv::app::detail
