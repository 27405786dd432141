/*
 * A test FileSystem that forwards to a base one and injects failures. Nearly every call first goes
 * through Check, which runs the BeforeEach hooks, counts the call and looks for a matching rule;
 * on a hit the OnFault hook runs and the call returns the rule's error without reaching the base.
 * With FoldCase, paths reach the base through Route, which swaps each element for its listed
 * spelling. Infos on the way back go through Adjust. Opened files are wrapped in FaultFile, which
 * asks Check before reads, writes, syncs, closes and SetSparse. Settings live under mu_, and
 * callbacks are copied out and run without it.
 */
#include "vfs/fault_fs.h"

#include <algorithm>
#include <cctype>

#include "vfs/meta.h"
#include "vfs/path.h"
#include "vfs/win_rules.h"

namespace qv::vfs::testing {

const Error ErrInjected = NewError("injected failure");

namespace {

// Forwards to the real file and asks the FileSystem before each write, sync
// and close. The system handle is the real file's, so metadata calls work.
class FaultFile final : public File {
 public:
  FaultFile(FaultFS& fs, FilePtr inner) : File(inner->Name()), fs_(fs), inner_(std::move(inner)) {}

  IoResult Read(std::span<std::byte> p) override {
    // On an injected fault the inner file is not touched, so its position stays where it was and
    // no bytes are reported.
    if (Error err = fs_.Check(Op::kRead, Name())) return {0, err};
    return inner_->Read(p);
  }
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (Error err = fs_.Check(Op::kRead, Name())) return {0, err};
    return inner_->ReadAt(p, off);
  }
  IoResult Write(std::span<const std::byte> p) override {
    if (Error err = fs_.Check(Op::kWrite, Name())) return {0, err};
    return inner_->Write(p);
  }
  IoResult WriteAt(std::span<const std::byte> p, int64_t off) override {
    if (Error err = fs_.Check(Op::kWrite, Name())) return {0, err};
    return inner_->WriteAt(p, off);
  }
  // Seek and Truncate have no Op, so they always reach the real file and never count as calls.
  qv::Result<int64_t> Seek(int64_t offset, io::Whence whence) override { return inner_->Seek(offset, whence); }
  qv::Result<FileInfo> Stat() override {
    qv::Result<FileInfo> st = inner_->Stat();
    // Claims, identities and the Windows form are matched against the file's Name(), not the path
    // the caller opened.
    if (st.ok()) fs_.Adjust(Name(), *st);
    return st;
  }
  Error Sync() override {
    if (Error err = fs_.Check(Op::kSync, Name())) return err;
    return inner_->Sync();
  }
  Error Truncate(int64_t size) override { return inner_->Truncate(size); }
  Error SetSparse() override {
    if (Error err = fs_.Check(Op::kSparse, Name())) return err;
    return inner_->SetSparse();
  }
  intptr_t Fd() const override { return inner_->Fd(); }
  File& Inner() { return *inner_; }
  Error Close() override {
    // The real file is closed either way: an injected close failure must not
    // leak the handle (Windows could not delete the file while it is open).
    Error injected = inner_->Fd() >= 0 ? fs_.Check(Op::kClose, Name()) : Error();
    Error err = inner_->Close();
    return injected ? injected : err;
  }

 private:
  FaultFS& fs_;
  FilePtr inner_;
};

}  // namespace

void FaultFS::FailNth(Op op, int nth, std::string match, Error err) {
  std::lock_guard lock(mu_);
  // Clamped so that 0 or a negative nth means the next matching call; without the clamp a
  // countdown of 0 would mean every call.
  rules_.push_back({op, std::move(match), nth < 1 ? 1 : nth, std::move(err)});
}

void FaultFS::FailAlways(Op op, std::string match, Error err) {
  std::lock_guard lock(mu_);
  // A countdown of 0 is never decremented or spent, so the rule fires on each matching call until
  // ClearFaults.
  rules_.push_back({op, std::move(match), 0, std::move(err)});
}

void FaultFS::ClearFaults() {
  std::lock_guard lock(mu_);
  // Only rules go; counters, hooks, claims and other settings stay.
  rules_.clear();
}

int FaultFS::Calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  // Calls are counted in Check, so ops that never pass through it, like MayReplace, always read 0.
  return it == calls_.end() ? 0 : it->second;
}

void FaultFS::SetDiskFree(std::function<qv::Result<int64_t>(const std::string&)> fn) {
  std::lock_guard lock(mu_);
  disk_free_ = std::move(fn);
}

void FaultFS::SetZone(std::function<qv::Result<std::string>(const std::string&)> fn) {
  std::lock_guard lock(mu_);
  zone_ = std::move(fn);
}

void FaultFS::SetLimits(PathLimits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

void FaultFS::OnFault(std::function<void(Op, const std::string&)> fn) {
  std::lock_guard lock(mu_);
  on_fault_ = std::move(fn);
}

void FaultFS::ClaimSize(std::string match, int64_t size) {
  std::lock_guard lock(mu_);
  claims_.emplace_back(std::move(match), size);
}

std::optional<int64_t> FaultFS::Claimed(const std::string& path) const {
  std::lock_guard lock(mu_);
  // The first claim added whose match is in the path wins over later ones.
  for (const auto& [match, size] : claims_) {
    if (path.find(match) != std::string::npos) return size;
  }
  return std::nullopt;
}

void FaultFS::SetIdentity(std::string match, FileId id) {
  std::lock_guard lock(mu_);
  ids_.emplace_back(std::move(match), id);
}

void FaultFS::ListWithoutIdentity() {
  std::lock_guard lock(mu_);
  listNoIds_ = true;
}

void FaultFS::RecordsAsWindows() {
  std::lock_guard lock(mu_);
  windows_records_ = true;
}

namespace {

// The record the Windows side would have read for a file of this info.
FileInfo asWindowsRecord(const FileInfo& info) {
  win::RawInfo raw;
  // A negative size becomes 0, and ModTime stands in for all three times.
  raw.Size = static_cast<uint64_t>(std::max<int64_t>(info.Size, 0));
  raw.LastWriteTime = fileTime(info.ModTime);
  raw.CreationTime = raw.LastAccessTime = raw.LastWriteTime;
  switch (info.Kind) {
    case FileKind::kDir:
      raw.Attributes = win::kAttributeDirectory;
      break;
    case FileKind::kSymlink:
      raw.Attributes = win::kAttributeReparsePoint;
      raw.ReparseTag = win::kTagSymlink;
      break;
    case FileKind::kRegular:
      raw.Attributes = kAttrArchive;
      break;
    default:
      // Any other kind is shown as a device.
      raw.Attributes = win::kAttributeDevice;
  }
  // Read-only follows the owner's write bit (0200) alone.
  if ((info.Perm & 0200) == 0) raw.Attributes |= win::kAttributeReadOnly;
  FileInfo out = win::infoFromRaw(raw);
  // The Id is copied from the input over whatever infoFromRaw set, so identity survives the
  // conversion.
  out.Id = info.Id;
  return out;
}

}  // namespace

void FaultFS::Adjust(const std::string& path, FileInfo& info) const {
  // Claimed takes mu_ itself and mu_ is not recursive, so the claim is applied before the lock is
  // taken here. The size is set before the Windows conversion, which carries it over; the identity
  // comes after, so that it is not overwritten.
  if (info.IsRegular()) {
    if (std::optional<int64_t> size = Claimed(path)) info.Size = *size;
  }
  std::lock_guard lock(mu_);
  if (windows_records_) info = asWindowsRecord(info);
  for (const auto& [match, id] : ids_) {
    if (path.find(match) != std::string::npos) {
      info.Id = id;
      break;
    }
  }
}

void FaultFS::BeforeEach(Op op, std::string match, std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mu_);
  before_.push_back({op, std::move(match), std::move(fn)});
}

void FaultFS::SetKeepsHoles(bool keeps) {
  std::lock_guard lock(mu_);
  holes_ = keeps;
}

bool FaultFS::KeepsHoles(const std::string& dir) {
  {
    std::lock_guard lock(mu_);
    // The lock is released before the base is asked.
    if (holes_) return *holes_;
  }
  return base_.KeepsHoles(dir);
}

PathLimits FaultFS::Limits() {
  std::lock_guard lock(mu_);
  // An override replaces the whole struct, and FoldCase still forces FoldsCase over it.
  PathLimits limits = limits_ ? *limits_ : base_.Limits();
  if (fold_case_) limits.FoldsCase = true;
  return limits;
}

Error FaultFS::Check(Op op, const std::string& path) {
  // The hooks are copied under the lock and run without it, so a hook may call back into this
  // FileSystem. They run before the call is counted or any rule is checked.
  std::vector<std::function<void(const std::string&)>> before;
  {
    std::lock_guard lock(mu_);
    for (const Hook& h : before_) {
      if (h.op == op && path.find(h.match) != std::string::npos) before.push_back(h.fn);
    }
  }
  for (const auto& fn : before) fn(path);
  Error fire;
  std::function<void(Op, const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    ++calls_[op];
    // Every matching live rule counts down, even after an earlier rule has already fired, but only
    // the first rule in order of adding supplies the error. Example: FailNth(op,2,"",A) and
    // FailNth(op,2,"",B): the first call takes both to 1; the second takes both to 0, spends both
    // and returns A.
    for (Rule& r : rules_) {
      if (r.spent || r.op != op || path.find(r.match) == std::string::npos) continue;
      if (r.countdown == 0) {
        if (!fire) fire = r.err;
      } else if (--r.countdown == 0) {
        r.spent = true;
        if (!fire) fire = r.err;
      }
    }
    if (fire) hook = on_fault_;
  }
  // OnFault runs only when a rule fired, outside the lock.
  if (hook) hook(op, path);
  return fire;
}

void FaultFS::FoldCase() {
  std::lock_guard lock(mu_);
  fold_case_ = true;
}

namespace {

std::string Folded(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void FaultFS::Alias(std::string alias, std::string name) {
  std::lock_guard lock(mu_);
  // The alias is stored folded to compare with folded elements; the name is kept as written and
  // must match a listed entry exactly.
  aliases_.emplace_back(Folded(alias), std::move(name));
}

// Without FoldCase the path passes through unchanged. Otherwise the cleaned path is rebuilt
// element by element, keeping the volume name and leading separators. An element that Lstat finds
// as written stays. Else the folder's listing is searched: "/d/README" with "readme" listed
// becomes "/d/readme". An element found in no spelling passes through as written, so new files
// keep their names.
std::string FaultFS::Route(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> aliases;
  {
    std::lock_guard lock(mu_);
    if (!fold_case_) return path;
    aliases = aliases_;
  }
  const auto folded = Folded;
  const std::string clean = Clean(path);
  std::string out = clean;
  // Each element from the top: as written when it is there, else as listed.
  std::string dir = clean.substr(0, VolumeNameLen(clean));
  size_t start = dir.size();
  while (start < clean.size() && IsSeparator(clean[start], kHostStyle)) ++start;
  dir = clean.substr(0, start);
  while (start < clean.size()) {
    size_t end = start;
    while (end < clean.size() && !IsSeparator(clean[end], kHostStyle)) ++end;
    std::string element = clean.substr(start, end - start);
    if (!base_.Lstat(JoinPath(dir, element)).ok()) {
      // A relative path with no folder yet lists the current one.
      if (auto listing = base_.ReadDir(dir.empty() ? "." : dir); listing.ok()) {
        bool found = false;
        for (const DirEntry& e : *listing) {
          if (folded(e.Name) == folded(element)) {
            // If several entries differ only in case, the last one listed wins.
            element = e.Name;
            found = true;
          }
        }
        for (const auto& [alias, name] : aliases) {
          // Aliases are tried only when no entry matched by case, and only if their target is
          // listed.
          if (found || alias != folded(element)) continue;
          for (const DirEntry& e : *listing) {
            if (e.Name == name) element = name;
          }
        }
      }
    }
    dir = JoinPath(dir, element);
    start = end + 1;
  }
  return dir;
}

qv::Result<std::string> FaultFS::ListedName(const std::string& path) {
  bool fold = false;
  {
    std::lock_guard lock(mu_);
    fold = fold_case_;
  }
  // Without folding this is pure forwarding. With folding, a routed path the base cannot Lstat
  // returns that error. No Check, so this is neither counted nor failed by rule.
  if (!fold) return base_.ListedName(path);
  const std::string found = Route(path);
  if (auto st = base_.Lstat(found); !st.ok()) return st.error();
  return base_.ListedName(found);
}

qv::Result<FilePtr> FaultFS::Open(const std::string& path, OpenMode mode, uint32_t perm) {
  // Rules match the path as the caller spelled it, before routing.
  if (Error err = Check(Op::kOpen, path)) return err;
  auto f = base_.Open(Route(path), mode, perm);
  if (!f.ok()) return f.error();
  return FilePtr(std::make_unique<FaultFile>(*this, std::move(*f)));
}

qv::Result<FileInfo> FaultFS::Stat(const std::string& path) {
  if (Error err = Check(Op::kStat, path)) return err;
  qv::Result<FileInfo> st = base_.Stat(Route(path));
  // Adjust sees the caller's path, so claims and identities match its spelling.
  if (st.ok()) Adjust(path, *st);
  return st;
}

qv::Result<FileInfo> FaultFS::Lstat(const std::string& path) {
  if (Error err = Check(Op::kLstat, path)) return err;
  qv::Result<FileInfo> st = base_.Lstat(Route(path));
  if (st.ok()) Adjust(path, *st);
  return st;
}

qv::Result<std::vector<DirEntry>> FaultFS::ReadDir(const std::string& path) {
  if (Error err = Check(Op::kReadDir, path)) return err;
  qv::Result<std::vector<DirEntry>> listing = base_.ReadDir(Route(path));
  if (!listing.ok()) return listing;
  bool no_ids = false;
  {
    std::lock_guard lock(mu_);
    no_ids = listNoIds_;
  }
  for (DirEntry& e : *listing) {
    // Entries whose info failed are passed on untouched.
    if (e.InfoErr) continue;
    Adjust(JoinPath(path, e.Name), e.Info);
    // Cleared after Adjust, so ListWithoutIdentity wins over SetIdentity.
    if (no_ids) e.Info.Id = FileId{};
  }
  return listing;
}

Error FaultFS::Mkdir(const std::string& path) {
  if (Error err = Check(Op::kMkdir, path)) return err;
  return base_.Mkdir(Route(path));
}

Error FaultFS::Remove(const std::string& path) {
  if (Error err = Check(Op::kRemove, path)) return err;
  if (Error err = base_.Remove(Route(path))) return err;
  std::lock_guard lock(mu_);
  // Zones are keyed by the path as the caller wrote it, and a mark is dropped only after the base
  // removed the file.
  zones_.erase(path);
  return {};
}

Error FaultFS::RemoveDir(const std::string& path) {
  if (Error err = Check(Op::kRemoveDir, path)) return err;
  return base_.RemoveDir(Route(path));
}

Error FaultFS::RemoveDirBelow(const std::string& root, std::span<const std::string> names) {
  std::string path = root;
  for (const std::string& name : names) {
    // back() is read, so root must not be empty. The joined path serves only for matching; the
    // base gets root and names as given.
    if (!IsSeparator(path.back(), kHostStyle)) path.push_back(Separator(kHostStyle));
    path += name;
  }
  if (Error err = Check(Op::kRemoveDir, path)) return err;
  return base_.RemoveDirBelow(root, names);
}

Error FaultFS::Rename(const std::string& from, const std::string& to) {
  // A rule matches either side, so a test can aim at the target's name.
  if (Error err = Check(Op::kRename, from + "\n" + to)) return err;
  // The mark moves only after the base move succeeded.
  if (Error err = base_.Rename(Route(from), Route(to))) return err;
  MoveZone(from, to);
  return {};
}

Error FaultFS::RenameNoReplace(const std::string& from, const std::string& to) {
  // Counted and matched as a move like Rename: a rule aimed at a move
  // catches either kind.
  if (Error err = Check(Op::kRename, from + "\n" + to)) return err;
  if (Error err = base_.RenameNoReplace(Route(from), Route(to))) return err;
  MoveZone(from, to);
  return {};
}

qv::Result<uint32_t> FaultFS::Attributes(const std::string& path) {
  if (Error err = Check(Op::kAttributes, path)) return err;
  return base_.Attributes(Route(path));
}

Error FaultFS::SetAttributes(const std::string& path, uint32_t attrs) {
  if (Error err = Check(Op::kSetAttributes, path)) return err;
  return base_.SetAttributes(Route(path), attrs);
}

Error FaultFS::SetFileMeta(File& f, const Meta& m) {
  if (Error err = Check(Op::kSetFileMeta, f.Name())) return err;
  return base_.SetFileMeta(f, m);
}

Error FaultFS::SetPathMeta(const std::string& path, const Meta& m) {
  if (Error err = Check(Op::kSetPathMeta, path)) return err;
  return base_.SetPathMeta(Route(path), m);
}

qv::Result<int64_t> FaultFS::DiskFree(const std::string& dir) {
  // Check comes first, so an injected rule wins over a replaced answer.
  if (Error err = Check(Op::kDiskFree, dir)) return err;
  std::function<qv::Result<int64_t>(const std::string&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = disk_free_;
  }
  if (fn) return fn(dir);
  return base_.DiskFree(dir);
}

qv::Result<std::string> FaultFS::ReadZone(const std::string& path) {
  if (Error err = Check(Op::kReadZone, path)) return err;
  std::function<qv::Result<std::string>(const std::string&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = zone_;
  }
  // Precedence: SetZone's function, then the in-memory model, where a file with no mark reads as
  // an empty string, then the base.
  if (fn) return fn(path);
  {
    std::lock_guard lock(mu_);
    if (model_zones_) {
      auto it = zones_.find(path);
      return it == zones_.end() ? std::string() : it->second;
    }
  }
  return base_.ReadZone(path);
}

Error FaultFS::WriteZone(const std::string& path, std::string_view data) {
  if (Error err = Check(Op::kWriteZone, path)) return err;
  {
    std::lock_guard lock(mu_);
    if (model_zones_) {
      // Empty data leaves any earlier mark in place and still succeeds.
      if (!data.empty()) zones_[path] = std::string(data);
      return {};
    }
  }
  return base_.WriteZone(path, data);
}

qv::Result<AccessLoss> FaultFS::CopyAccess(const std::string& from, File& to) {
  // Rules match the source path, not the target file's name.
  if (Error err = Check(Op::kCopyAccess, from)) return err;
  // The real file system needs the real file, not its wrapper.
  if (auto* wrapped = dynamic_cast<FaultFile*>(&to)) return base_.CopyAccess(from, wrapped->Inner());
  return base_.CopyAccess(from, to);
}

Error FaultFS::SetNewFileAccess(File& f, uint32_t perm) {
  if (Error err = Check(Op::kSetNewFileAccess, f.Name())) return err;
  if (auto* wrapped = dynamic_cast<FaultFile*>(&f)) return base_.SetNewFileAccess(wrapped->Inner(), perm);
  return base_.SetNewFileAccess(f, perm);
}

Error FaultFS::ReplaceKeeping(const std::string& from, const std::string& to) {
  if (Error err = Check(Op::kRename, from + "\n" + to)) return err;
  if (Error err = base_.ReplaceKeeping(Route(from), Route(to))) return err;
  MoveZone(from, to);
  return {};
}

void FaultFS::DenyWrite(std::string match) {
  std::lock_guard lock(mu_);
  unwritable_.push_back(std::move(match));
}

qv::Result<bool> FaultFS::MayWrite(const std::string& path) {
  if (Error err = Check(Op::kMayWrite, path)) return err;
  {
    std::lock_guard lock(mu_);
    for (const std::string& match : unwritable_) {
      // The first matching entry answers no; otherwise the base decides, on the unrouted path.
      if (path.find(match) != std::string::npos) return false;
    }
  }
  return base_.MayWrite(path);
}

void FaultFS::BlockReplace(std::string match, ReplaceBlock why) {
  std::lock_guard lock(mu_);
  unreplaceable_.emplace_back(std::move(match), why);
}

// There is no Check here, so this is never counted or failed by a rule; the first BlockReplace
// added whose match is in the path answers.
qv::Result<ReplaceBlock> FaultFS::MayReplace(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    for (const auto& [match, why] : unreplaceable_) {
      if (path.find(match) != std::string::npos) return why;
    }
  }
  return base_.MayReplace(path);
}

qv::Result<FileIdentity> FaultFS::Identity(const std::string& path) {
  if (Error err = Check(Op::kIdentity, path)) return err;
  return base_.Identity(Route(path));
}

void FaultFS::OnTryLock(std::function<void(const std::string&, bool)> fn) {
  std::lock_guard lock(mu_);
  on_try_lock_ = std::move(fn);
}

qv::Result<FileLockPtr> FaultFS::TryLock(const std::string& path) {
  if (Error err = Check(Op::kLock, path)) return err;
  // The lock is taken on the path as given, not routed.
  qv::Result<FileLockPtr> lock = base_.TryLock(path);
  std::function<void(const std::string&, bool)> hook;
  {
    std::lock_guard guard(mu_);
    hook = on_try_lock_;
  }
  // The hook runs only for calls that passed Check, with whether the lock was taken.
  if (hook) hook(path, lock.ok());
  return lock;
}

void FaultFS::ModelZones() {
  std::lock_guard lock(mu_);
  model_zones_ = true;
}

// A move into an existing name replaces it, so when from has no mark, to's old mark is erased.
// Otherwise from's mark moves to to.
void FaultFS::MoveZone(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (!model_zones_) return;
  auto it = zones_.find(from);
  if (it == zones_.end()) {
    zones_.erase(to);
    return;
  }
  std::string mark = std::move(it->second);
  zones_.erase(it);
  zones_[to] = std::move(mark);
}

qv::Result<std::string> FaultFS::Getwd() {
  // The path is empty, so only a rule or hook with an empty match can reach Getwd and Random.
  if (Error err = Check(Op::kGetwd, "")) return err;
  return base_.Getwd();
}

Error FaultFS::Random(std::span<std::byte> out) {
  if (Error err = Check(Op::kRandom, "")) return err;
  return base_.Random(out);
}

}  // namespace qv::vfs::testing
