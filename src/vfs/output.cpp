#include "vfs/output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "base/base64.h"
#include "vfs/path.h"
#include "vfs/safejoin.h"
#include "vfs/win_rules.h"

namespace qv::vfs {

const Error ErrTargetChanged = NewError("다른 프로그램이 그사이에 바꿨다");

namespace {

// A temporary sibling is its owner's alone until it takes its final access.
constexpr uint32_t kPrivatePerm = 0600;

const Error ErrEmptyDest = NewError("vfs: 빈 대상 경로");

FileSystem& FsOf(const CreateOptions& opts) { return opts.FS != nullptr ? *opts.FS : Default(); }

uint32_t PermOf(const CreateOptions& opts) { return opts.Mode != 0 ? opts.Mode : 0666; }

Error MakeFolder(FileSystem& fs, const std::string& dir, const CreateOptions& opts) {
  if (opts.Dirs != nullptr) return opts.Dirs->Ensure(dir);
  return MkdirAll(fs, dir);
}

}  // namespace

size_t tempBaseBytes(std::string_view name, size_t suffix_len, size_t folder_len, const PathLimits& limits) {
  auto length = [&](std::string_view s) { return limits.Utf16 ? win::wideLength(s) : s.size(); };
  size_t room = SIZE_MAX;
  if (limits.Name > 0) room = limits.Name > suffix_len ? limits.Name - suffix_len : 0;
  if (limits.Path > 0) {
    const size_t used = folder_len + suffix_len;
    room = std::min(room, limits.Path > used ? limits.Path - used : 0);
  }
  if (length(name) <= room) return name.size();
  // Cut where a character begins, so the kept part stays whole characters
  // (a surrogate pair on Windows is one of them).
  size_t keep = 0;
  size_t used = 0;
  for (size_t at = 1; at <= name.size(); ++at) {
    if (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) continue;
    used += length(name.substr(keep, at - keep));
    if (used > room) break;
    keep = at;
  }
  return keep;
}

qv::Result<std::string> uniqueTemp(FileSystem& fs, const std::string& dest) {
  std::array<std::byte, 9> raw;
  if (Error err = fs.Random(raw)) return err;
  std::string suffix(kTempMarker);
  suffix += '-';
  suffix += EncodeBase64URL(raw);
  // The target's own name may already be as long as its folder takes: the
  // sibling then keeps only as much of it as leaves room for the suffix.
  size_t name_at = dest.size();
  while (name_at > 0 && !IsSeparator(dest[name_at - 1], kHostStyle)) --name_at;
  const std::string_view folder = std::string_view(dest).substr(0, name_at);
  const std::string_view name = std::string_view(dest).substr(name_at);
  const PathLimits limits = fs.Limits();
  const size_t folder_len = limits.Utf16 ? win::wideLength(folder) : folder.size();
  std::string tmp(folder);
  tmp += name.substr(0, tempBaseBytes(name, suffix.size(), folder_len, limits));
  tmp += suffix;
  if (tmp.size() >= kMaxPathBytes) return Errorf("%w: 임시 파일 경로 %d자", ErrTooLong, tmp.size());
  return tmp;
}

AtomicWriter::AtomicWriter(FileSystem& fs, FilePtr f, std::string tmp, std::string dest, const CreateOptions& opts,
                           bool direct)
    : fs_(fs), f_(std::move(f)), tmp_(std::move(tmp)), dest_(std::move(dest)), opts_(opts), direct_(direct) {}

AtomicWriter::~AtomicWriter() { (void)Abort(); }

qv::Result<AtomicWriterPtr> AtomicWriter::ThroughTemp(FileSystem& fs, const std::string& dest,
                                                      const CreateOptions& opts) {
  auto tmp = uniqueTemp(fs, dest);
  if (!tmp.ok()) return tmp.error();
  // The target's mark is read before anything is written: the commit
  // writes it again only if the move dropped it, and then it must be the
  // mark the file had, not one that came later.
  std::string zone;
  bool zone_unread = false;
  if (opts.KeepAccess) {
    auto z = fs.ReadZone(dest);
    if (z.ok()) {
      zone = std::move(*z);
    } else {
      zone_unread = !Is(z.error(), ErrNotExist);
    }
  }
  auto f = fs.Open(*tmp, OpenMode::kCreateNew, kPrivatePerm);
  if (!f.ok()) return f.error();
  if (opts.Tracker != nullptr) opts.Tracker->AddFile(*tmp, opts.Dirs);
  AtomicWriterPtr w(new AtomicWriter(fs, std::move(*f), std::move(*tmp), dest, opts, false));
  w->zone_ = std::move(zone);
  w->lost_.Zone = zone_unread;
  return w;
}

qv::Result<AtomicWriterPtr> AtomicWriter::InPlace(FileSystem& fs, const std::string& dest, const CreateOptions& opts) {
  std::shared_lock<Tracker::Gate> no_replacement_midway;
  if (opts.Tracker != nullptr) no_replacement_midway = std::shared_lock(opts.Tracker->commit_mu_);
  auto f = fs.Open(dest, OpenMode::kCreateNew, PermOf(opts));
  if (!f.ok()) return f.error();
  if (opts.Tracker != nullptr) opts.Tracker->AddFile(dest, opts.Dirs);
  return AtomicWriterPtr(new AtomicWriter(fs, std::move(*f), dest, dest, opts, true));
}

qv::Result<AtomicWriterPtr> CreateAtomic(const std::string& dest, const CreateOptions& opts) {
  if (dest.empty()) return ErrEmptyDest;
  FileSystem& fs = FsOf(opts);
  if (Error err = MakeFolder(fs, Dir(dest), opts)) return err;
  if (!opts.Overwrite) {
    auto st = fs.Lstat(dest);
    if (st.ok()) return Errorf("%w: %s", ErrExist, dest);
    if (!Is(st.error(), ErrNotExist)) return st.error();
  }
  return AtomicWriter::ThroughTemp(fs, dest, opts);
}

qv::Result<AtomicWriterPtr> CreateExtract(const std::string& dest, const CreateOptions& opts) {
  if (dest.empty()) return ErrEmptyDest;
  FileSystem& fs = FsOf(opts);
  if (Error err = MakeFolder(fs, Dir(dest), opts)) return err;
  auto direct = AtomicWriter::InPlace(fs, dest, opts);
  if (direct.ok()) return direct;
  if (!Is(direct.error(), ErrExist)) return direct.error();
  if (!opts.Overwrite) return Errorf("%w: %s", ErrExist, dest);
  return AtomicWriter::ThroughTemp(fs, dest, opts);
}

io::IoResult AtomicWriter::Write(std::span<const std::byte> p) {
  if (closed_) return {0, ErrFileClosed};
  if (!p.empty()) holeEnd_ = -1;
  return f_->Write(p);
}

Error AtomicWriter::Hole(int64_t n) {
  if (closed_) return ErrFileClosed;
  if (n <= 0) return {};
  if (!sparse_) {
    if (Error err = f_->SetSparse()) return err;
    sparse_ = true;
  }
  auto pos = f_->Seek(n, io::Whence::kCurrent);
  if (!pos.ok()) return pos.error();
  holeEnd_ = *pos;
  return {};
}

io::CopyResult AtomicWriter::ReadFrom(io::Reader& r) {
  if (closed_) return {0, ErrFileClosed};
  io::CopyResult got = io::Copy(*f_, r);
  if (got.n > 0) holeEnd_ = -1;
  return got;
}

qv::Result<int64_t> AtomicWriter::Tell() {
  if (closed_) return ErrFileClosed;
  return f_->Seek(0, io::Whence::kCurrent);
}

Error AtomicWriter::Rewind(int64_t at) {
  if (closed_) return ErrFileClosed;
  if (at < 0) return io::ErrInvalidSeek;
  if (Error err = f_->Truncate(at)) return err;
  auto pos = f_->Seek(at, io::Whence::kStart);
  if (!pos.ok()) return pos.error();
  // A hole that ended the file past `at` went with the bytes cut.
  if (holeEnd_ > at) holeEnd_ = -1;
  return {};
}

Error AtomicWriter::SettleEndHole() {
  if (holeEnd_ < 0) return {};
  if (Error err = f_->Truncate(holeEnd_)) return err;
  holeEnd_ = -1;
  return {};
}

Error AtomicWriter::SetMeta(const Meta& m) {
  if (m.IsZero()) return {};
  if (closed_) return ErrFileClosed;
  // Setting the size counts as a write, which would move the times set here.
  if (Error err = SettleEndHole()) return err;
  if (direct_) {
    meta_ = {};
    return fs_.SetFileMeta(*f_, m);
  }
  Meta times = m;
  times.ReadOnly = times.Hidden = times.System = false;
  times.UnixMode = 0;
  if (!times.IsZero()) {
    if (Error err = fs_.SetFileMeta(*f_, times)) return err;
  }
  meta_ = {};
  meta_.ReadOnly = m.ReadOnly;
  meta_.Hidden = m.Hidden;
  meta_.System = m.System;
  meta_.UnixMode = m.UnixMode;
  return {};
}

void AtomicWriter::DropTemp() {
  if (removed_) return;
  Error err = fs_.Remove(tmp_);
  removed_ = !err || Is(err, ErrNotExist);
}

Error AtomicWriter::MoveAside(std::string& backup) {
  // Only a file (or a link) is kept aside; anything else is left to the plain
  // move, which refuses it as it always did.
  auto st = fs_.Lstat(dest_);
  if (!st.ok() || st->IsDir()) return {};
  auto name = uniqueTemp(fs_, dest_);
  if (!name.ok()) return name.error();
  if (Error err = fs_.Rename(dest_, *name)) {
    if (Is(err, ErrNotExist)) return {};  // gone meanwhile: nothing to keep
    return err;
  }
  backup = std::move(*name);
  return {};
}

Error AtomicWriter::PlainMove() {
  // Without Overwrite the target was free when the writer was made; a file
  // that appeared there since belongs to someone else and must survive.
  if (!opts_.Overwrite) return fs_.RenameNoReplace(tmp_, dest_);
  // The target keeps its identity as far as the system can keep it; it is
  // never made writable for that: a target that turned read-only refuses.
  if (opts_.KeepAccess) return fs_.ReplaceKeeping(tmp_, dest_);
  return ReplaceFile(fs_, tmp_, dest_);
}

void AtomicWriter::GuardTarget(const FileIdentity& expected, FileLockPtr lock) {
  expected_ = expected;
  lock_ = std::move(lock);
}

Error AtomicWriter::GiveAccess() {
  if (opts_.KeepAccess) {
    auto lost = fs_.CopyAccess(dest_, *f_);
    if (lost.ok()) {
      const bool zone = lost_.Zone;
      lost_ = *lost;
      lost_.Zone = lost_.Zone || zone;
      return {};
    }
    // A target that is gone leaves a new file.
    if (!Is(lost.error(), ErrNotExist)) return lost.error();
  }
  return fs_.SetNewFileAccess(*f_, PermOf(opts_));
}

Error AtomicWriter::CheckTarget() {
  if (!expected_) return {};
  auto now = fs_.Identity(dest_);
  if (!now.ok()) {
    if (Is(now.error(), ErrNotExist)) return Errorf("%w: %s 가 없어졌다", ErrTargetChanged, dest_);
    return now.error();
  }
  if (*now != *expected_) return Errorf("%w: %s", ErrTargetChanged, dest_);
  return {};
}

void AtomicWriter::KeepZone() {
  if (zone_.empty()) return;
  auto now = fs_.ReadZone(dest_);
  if (now.ok() && !now->empty()) return;
  if (fs_.WriteZone(dest_, zone_)) lost_.Zone = true;
}

Error AtomicWriter::Commit() {
  if (committed_) return {};
  if (closed_) return ErrFileClosed;
  auto fail_open = [this](Error err) {
    (void)f_->Close();
    closed_ = true;
    DropTemp();
    lock_.reset();
    return err;
  };
  if (Error err = SettleEndHole()) return fail_open(err);
  // Only now may others read what was written; a file made in place is the
  // target itself and was created with its access.
  if (!direct_) {
    if (Error err = GiveAccess()) return fail_open(err);
  }
  if (opts_.Sync) {
    if (Error err = f_->Sync()) return fail_open(err);
  }
  Error close_err = f_->Close();
  closed_ = true;
  if (close_err) {
    DropTemp();
    lock_.reset();
    return close_err;
  }
  if (direct_) {
    committed_ = true;
    return {};
  }
  // As late as can be: between this look and the move, only a program
  // that ignores the lock can still change the target unseen.
  if (Error err = CheckTarget()) {
    DropTemp();
    lock_.reset();
    return err;
  }
  if (lock_ && !lock_->HeldAcrossReplace()) lock_.reset();
  std::string backup;
  std::unique_lock<Tracker::Gate> serial;
  if (opts_.Tracker != nullptr) serial = std::unique_lock(opts_.Tracker->commit_mu_);
  if (opts_.Tracker != nullptr && opts_.Overwrite) {
    if (Error err = MoveAside(backup)) {
      DropTemp();
      lock_.reset();
      return err;
    }
  }
  if (Error err = PlainMove()) {
    // Put the former file back. Should even that fail, its content stays
    // in the kept sibling, deliberately unrecorded: a later Release must
    // never delete it. Nor does it replace what another program may have
    // put at the target meanwhile.
    if (!backup.empty()) (void)fs_.RenameNoReplace(backup, dest_);
    DropTemp();
    lock_.reset();
    return err;
  }
  committed_ = true;
  lock_.reset();
  if (opts_.Tracker != nullptr) opts_.Tracker->Committed(tmp_, dest_, std::move(backup), opts_.Dirs);
  if (opts_.KeepAccess) KeepZone();
  if (!meta_.IsZero()) return setAttrsPath(fs_, dest_, meta_);
  return {};
}

Error AtomicWriter::Abort() {
  lock_.reset();
  if (committed_ || removed_) return {};
  if (!closed_) {
    (void)f_->Close();
    closed_ = true;
  }
  Error err = fs_.Remove(tmp_);
  if (err && !Is(err, ErrNotExist)) return err;
  removed_ = true;
  return {};
}

Error Mkdir(const std::string& path, const CreateOptions& opts) {
  FileSystem& fs = FsOf(opts);
  const std::string parent = Dir(path);
  if (parent != path) {
    if (Error err = MakeFolder(fs, parent, opts)) return err;
  }
  Error err = fs.Mkdir(path);
  const bool created = !err;
  if (err && !Is(err, ErrExist)) return err;
  // Recorded before the checks below: what this call made is taken back even
  // when a check refuses it.
  if (created && opts.Tracker != nullptr) opts.Tracker->AddDir(path, opts.Dirs);
  if (opts.Dirs != nullptr) return opts.Dirs->Ensure(path);
  if (!created) {
    auto st = fs.Stat(path);
    if (!st.ok()) return st.error();
    if (!st->IsDir()) return Errorf("mkdir %s: %w", path, ErrNotDir);
  }
  return {};
}

}  // namespace qv::vfs
