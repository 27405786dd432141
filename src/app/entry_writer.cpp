// Writing one extracted entry: the checks that may skip it, the conflict
// policy, the copy under the bomb guard, metadata, commit and zone mark.
// Runs on pipeline workers (several at once) or inside a one-pass stream.
#include <algorithm>
#include <memory>

#include "base/scope.h"

#include "app/engine_internal.h"
#include "app/extract_internal.h"
#include "app/layout_internal.h"
#include "archive/errors.h"
#include "archive/member_path.h"
#include "vfs/output.h"
#include "vfs/space.h"

namespace qv::app::detail {

const Error errSkipped = NewError("건너뜀");

Error skipped(const Error& reason) { return Errorf("%w: %w", errSkipped, reason); }

bool fatal(const Error& err) { return As<archive::ErrBombLimit>(err) != nullptr || As<vfs::ErrNoSpace>(err) != nullptr; }

namespace {

Error bombError(std::string limit, int64_t actual, int64_t max, double ratio, double max_ratio) {
  auto node = std::make_shared<archive::ErrBombLimit>();
  node->Limit = std::move(limit);
  node->Actual = actual;
  node->Max = max;
  node->Ratio = ratio;
  node->MaxRatio = max_ratio;
  return Error(std::move(node));
}

}  // namespace

Error BombGuard::add(int64_t n) {
  if (n <= 0) return {};
  const int64_t total = written_.fetch_add(n, std::memory_order_relaxed) + n;
  if (limits_.MaxTotalSize > 0 && total > limits_.MaxTotalSize) {
    trip();
    return bombError("total_size", total, limits_.MaxTotalSize, 0, 0);
  }
  if (limits_.MaxRatio > 0 && archive_size_ > 0 && total > kRatioFloor) {
    const double ratio = static_cast<double>(total) / static_cast<double>(archive_size_);
    if (ratio > limits_.MaxRatio) {
      trip();
      return bombError("ratio", 0, 0, ratio, limits_.MaxRatio);
    }
  }
  return {};
}

Error BombGuard::checkSingle(int64_t size) const {
  if (limits_.MaxSingleFile > 0 && size > limits_.MaxSingleFile) {
    return bombError("single_file", size, limits_.MaxSingleFile, 0, 0);
  }
  return {};
}

std::string specialModeText(archive::FileMode m) {
  std::string out;
  if (m & archive::mode::kDevice) out += 'D';
  if (m & archive::mode::kNamedPipe) out += 'p';
  if (m & archive::mode::kSocket) out += 'S';
  if (m & archive::mode::kCharDevice) out += 'c';
  return out + "---------";
}

namespace {

constexpr archive::FileMode kSpecialBits =
    archive::mode::kDevice | archive::mode::kNamedPipe | archive::mode::kSocket | archive::mode::kCharDevice;

}  // namespace

std::string flatName(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  if (p.empty()) return "/";
  const size_t cut = p.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

namespace {

vfs::Meta metaOf(const archive::Entry& e) {
  vfs::Meta m;
  m.ModTime = e.ModTime;
  m.AccessTime = e.Attrs.AccessedAt;
  m.CreateTime = e.Attrs.CreatedAt;
  m.ReadOnly = e.Attrs.ReadOnly;
  m.Hidden = e.Attrs.Hidden;
  m.System = e.Attrs.System;
  m.UnixMode = e.Attrs.UnixMode;
  return m;
}

struct Decision {
  std::string path;
  bool overwrite = false;
  Error err;         // a skip (made by skipped) or a failure
  std::string note;  // why the member goes elsewhere than its own name says, if it does
};

// The conflict policy's answer for a target that holds a file the run did
// not write: the user's. exist is the exclusive create's error, which names
// the path.
Decision resolveConflict(const ExtractPlan& x, ExtractTools& t, const std::string& path, const archive::Entry& e,
                         const Error& exist) {
  Conflict policy = x.opts.OnConflict;
  // Skip never looks: the exclusive create has named the existing path.
  if (policy == Conflict::kSkip) return {path, false, skipped(exist)};
  auto st = x.fs.Lstat(path);
  if (!st.ok()) return {path, false, {}};
  if (policy == Conflict::kAsk) {
    if (!x.opts.AskConflict) return {path, false, skipped(ErrExist)};
    policy = x.opts.AskConflict(path, e, *st);
  }
  switch (policy) {
    case Conflict::kOverwrite:
      return {path, true, {}};
    case Conflict::kRename: {
      auto renamed = t.numbers.Next(path);
      if (!renamed.ok()) return {path, false, renamed.error()};
      return {*renamed, false, {}};
    }
    case Conflict::kNewer:
      if (!e.ModTime.IsZero() && e.ModTime > st->ModTime) return {path, true, {}};
      return {path, false, skipped(Errorf("대상이 더 최신이다: %s", path))};
    default:
      return {path, false, skipped(ErrExist)};
  }
}

// What to do about the file found at the member's target `path`. The
// conflict policy is about files the user had: a file this run wrote for
// another member is never the policy's. One of the same name holds the
// earlier copy, which the later one replaces (under rename, where nothing
// is replaced, the later one is numbered); one of another name that the
// platform makes the same file leaves this member a numbered name of its
// own.
Decision resolveExisting(const ExtractPlan& x, ExtractTools& t, const std::string& path, const archive::Entry& e,
                         const Error& exist) {
  const archive::Entry* owner = t.written.Owner(path);
  if (owner == nullptr) return resolveConflict(x, t, path, e, exist);
  const bool same_name = archive::CleanMemberPath(owner->Path) == archive::CleanMemberPath(e.Path);
  if (same_name && x.opts.OnConflict != Conflict::kRename) return {path, true, {}, std::string(kReplacedCopy)};
  auto renamed = t.numbers.Next(path);
  if (!renamed.ok()) return {path, false, renamed.error()};
  return {*renamed, false, {}, same_name ? std::string() : clashNote(owner->Path, e.Path, *renamed)};
}

struct Copied {
  int64_t n = 0;  // the file's bytes, holes included
  Error err;
  bool dataFailed = false;  // err is the member's own read failing, not the output, the limits or a stop
};

// Writes bytes that the drive and the bomb limits count; the count so far
// grows by them, up to a failed write.
Error putData(ExtractTools& t, io::Writer& w, std::span<const std::byte> p, Copied& c) {
  const io::IoResult wr = w.Write(p);
  if (wr.err || wr.n != p.size()) return wr.err ? wr.err : io::ErrShortWrite;
  const auto n = static_cast<int64_t>(p.size());
  archive::AddBytes(t.rep, n);
  c.n += n;
  return t.guard->add(n);
}

// A hole the output could not take after all, written as its zeros.
Error putZeros(ExtractTools& t, const Context& ctx, io::Writer& w, int64_t n, std::span<std::byte> buf, Copied& c) {
  std::fill(buf.begin(), buf.end(), std::byte{0});
  while (n > 0) {
    if (ctx.Done()) return ctx.Err();
    const auto chunk = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
    if (Error err = putData(t, w, buf.first(chunk), c)) return err;
    n -= static_cast<int64_t>(chunk);
  }
  return {};
}

// With `holes`, a stream that can pass over its holes (HoleSkipper) has them
// made as holes in the file: they cost neither the drive nor the bomb limits.
Copied copyEntry(ExtractTools& t, const Context& ctx, vfs::AtomicWriter& w, io::Reader& src, std::span<std::byte> buf,
                 bool holes) {
  Copied c;
  auto* skipper = holes ? dynamic_cast<archive::HoleSkipper*>(&src) : nullptr;
  int empty_reads = 0;
  for (;;) {
    if (ctx.Done()) {
      c.err = ctx.Err();
      return c;
    }
    if (skipper != nullptr) {
      if (const int64_t hole = skipper->SkipHole(INT64_MAX); hole > 0) {
        empty_reads = 0;
        if (!w.Hole(hole)) {
          c.n += hole;
          continue;
        }
        // This file takes no holes: the rest is written whole, as any data.
        skipper = nullptr;
        if (Error err = putZeros(t, ctx, w, hole, buf, c)) {
          c.err = err;
          return c;
        }
        continue;
      }
    }
    const io::IoResult rr = src.Read(buf);
    if (rr.n > 0) {
      empty_reads = 0;
      if (Error err = putData(t, w, buf.first(rr.n), c)) {
        c.err = err;
        return c;
      }
    }
    if (rr.err) {
      if (rr.err != io::ErrEOF) {
        c.err = rr.err;
        c.dataFailed = true;
      }
      return c;
    }
    if (rr.n == 0 && ++empty_reads >= io::kMaxEmptyReads) {
      c.err = io::ErrNoProgress;
      return c;
    }
  }
}

// Whether a failed copy leaves a file to keep under KeepBroken: the
// member's own data failed (damage, a cut, a check that did not pass,
// whatever the reader calls it) after it gave some bytes. Those bytes are
// the member's as far as they go. A file that failed for its output, a
// bomb limit or a stop is no broken member; bytes decrypted with a wrong
// key are not the member's; and where nothing came, nothing stands in for
// the member.
bool keepsBroken(const ExtractPlan& x, const Context& ctx, const Copied& c) {
  if (!x.opts.KeepBroken || !c.dataFailed || c.n == 0 || ctx.Done()) return false;
  return !Is(c.err, ErrContextCanceled) && !Is(c.err, archive::ErrWrongPassword) &&
         !Is(c.err, archive::ErrPasswordRequired);
}

// Attempts at an exclusive create. The first goes ahead without looking:
// most targets do not exist yet, and the create is itself the cheaper look.
// A name found taken is decided on the next attempt; each later attempt,
// after someone else took the name in the meantime, decides afresh.
constexpr int kCreateAttempts = 5;

// Where writeEntry put the member, and why there when its name says
// otherwise.
struct Placed {
  Error err;
  std::string target;  // the path the bytes went to; empty when none was created
  std::vector<std::string> notes;
};

// joined comes back moved into the folder of its own that one of its
// folders got, if one did.
Placed writeEntry(const ExtractPlan& x, ExtractTools& t, ExtractCounts& counts, const Context& ctx, io::Reader* data,
                  const archive::Entry& e, vfs::JoinResult& joined, size_t pos) {
  archive::SetPath(t.rep, e.Path);
  Placed out;
  if (x.ordered && !t.turns.Wait(ctx, pos)) {
    out.err = ctx.Err();
    return out;
  }
  // After the turn: the earlier members have made the folders this one's
  // may turn out to reach.
  auto separated = t.folders.Separate(joined, false, *t.dirs);
  if (!separated.ok()) {
    out.err = archive::NewEntryError(e.Path, "mkdir", separated.error());
    return out;
  }
  out.notes = std::move(*separated);

  io::ReadCloserPtr opened;
  auto close_opened = ScopeExit([&] {
    if (opened) (void)opened->Close();
  });
  vfs::AtomicWriterPtr w;
  Decision d{joined.Path, false, {}, {}};
  // A later copy of a name goes where the run put the earlier one: under a
  // numbered name, found here; under its own, found by the create. The turns
  // have let the earlier one finish.
  if (x.opts.OnConflict != Conflict::kRename) {
    if (auto earlier = t.written.NumberedCopy(e)) d = {std::move(*earlier), true, {}, std::string(kReplacedCopy)};
  }
  for (int attempt = 1;; ++attempt) {
    if (d.err) {
      out.err = d.err;
      return out;
    }
    if (data == nullptr && !opened) {
      auto o = x.r.Open(ctx, e);
      if (!o.ok()) {
        out.err = o.error();
        return out;
      }
      opened = std::move(*o);
      data = opened.get();
    }
    vfs::CreateOptions co;
    co.Overwrite = d.overwrite;
    co.Dirs = &*t.dirs;
    co.Tracker = &t.tracker;
    co.FS = &x.fs;
    auto created = vfs::CreateExtract(d.path, co);
    if (created.ok()) {
      w = std::move(*created);
      out.target = d.path;
      if (!d.note.empty()) out.notes.push_back(std::move(d.note));
      break;
    }
    const Error& cerr = created.error();
    if (!Is(cerr, ErrExist)) {
      out.err = archive::NewEntryError(e.Path, "create", cerr);
      return out;
    }
    if (attempt >= kCreateAttempts) {
      out.err = skipped(cerr);
      return out;
    }
    if (d.path == joined.Path) {
      d = resolveExisting(x, t, joined.Path, e, cerr);
    } else if (auto renamed = t.numbers.Next(joined.Path); renamed.ok()) {
      // A numbered name taken in the meantime: the next one.
      d.path = std::move(*renamed);
    } else {
      d.err = renamed.error();
    }
  }

  Copied c;
  {
    PooledBuffer buf;
    c = copyEntry(t, ctx, *w, *data, buf.Span(), x.holes);
  }
  if (opened) (void)opened->Close();
  if (c.err && !keepsBroken(x, ctx, c)) {
    (void)w->Abort();
    out.err = c.err;
    return out;
  }
  // The mark goes on before times and flags: writing the stream would
  // otherwise move the times just set, and a read-only flag would refuse it.
  if (!x.zone.empty() && vfs::NeedsMotW(out.target)) (void)x.fs.WriteZone(w->Name(), x.zone);
  (void)w->SetMeta(metaOf(e));
  // A new file is the target from the start: its handle tells its identity
  // without a look by path. A replacement is looked up once it is in place.
  vfs::FileId id;
  if (w->InPlace()) {
    if (auto st = w->Stat(); st.ok()) id = st->Id;
  }
  if (Error err = w->Commit()) {
    (void)w->Abort();
    out.err = archive::NewEntryError(e.Path, "write", err);
    return out;
  }
  t.written.Add(out.target, e, id, out.target != joined.Path);
  counts.addBytes(c.n);
  out.err = c.err;
  return out;
}

// The path below the root of a file that went to `target` in place of the
// joined `rel`: the same folder, the name it got.
std::string placedRel(std::string_view rel, const std::string& target) {
  const size_t cut = rel.rfind('/');
  const std::string name = flatName(target);
  return cut == std::string_view::npos ? name : std::string(rel.substr(0, cut + 1)) + name;
}

// The most of a link's data read to name its target: no system takes a
// longer path.
constexpr int64_t kLinkTargetMax = 4096;

// The target a link entry points at. A reader that keeps a symbolic link's
// target in the entry's data leaves LinkTarget empty; then the data says it.
Result<std::string> linkTarget(const ExtractPlan& x, const Context& ctx, const archive::Entry& e, io::Reader* data) {
  if (!e.LinkTarget.empty() || (e.Mode & archive::mode::kSymlink) == 0) return e.LinkTarget.str();
  io::ReadCloserPtr opened;
  if (data == nullptr) {
    auto o = x.r.Open(ctx, e);
    if (!o.ok()) return o.error();
    opened = std::move(*o);
    data = opened.get();
  }
  io::LimitedReader head(*data, kLinkTargetMax);
  auto target = io::ReadAll(head);
  if (opened) (void)opened->Close();
  return target;
}

}  // namespace

vfs::Meta entryMeta(const archive::Entry& e) { return metaOf(e); }

EntryEvent extractOne(const ExtractPlan& x, ExtractTools& t, ExtractCounts& counts, const Context& ctx, size_t index,
                      io::Reader* data, size_t pos) {
  const archive::Entry& e = x.entries()[index];
  EntryEvent ev;
  ev.Path = e.Path;
  ev.Size = e.Size;
  ev.Status = kStatusOK;

  auto joined = x.base.Join(x.opts.Flat ? flatName(e.Path) : e.Path);
  if (!joined.ok()) {
    ev.Status = kStatusSkip;
    ev.Err = joined.error();
    return ev;
  }
  ev.Dest = joined->Rel;
  ev.Notes = joined->Notes;

  if (!e.LinkTarget.empty() || (e.Mode & archive::mode::kSymlink) != 0) {
    const char* kind =
        (e.Mode & archive::mode::kSymlink) != 0 ? "심볼릭 링크" : "하드 링크 (대상이 아카이브 안에 없다)";
    ev.Status = kStatusSkip;
    auto target = linkTarget(x, ctx, e, data);
    ev.Err = target.ok() ? Errorf("%s 항목은 만들지 않는다 (대상 %q)", kind, *target)
                         : Errorf("%s 항목은 만들지 않는다 (대상을 읽지 못했다: %v)", kind, target.error());
    return ev;
  }
  if ((e.Mode & kSpecialBits) != 0) {
    ev.Status = kStatusSkip;
    ev.Err = Errorf("특수 파일 항목은 만들지 않는다 (%s)", specialModeText(e.Mode & kSpecialBits));
    return ev;
  }
  if (Error err = t.guard->checkSingle(x.possibleSize(e))) {
    ev.Status = kStatusError;
    ev.Err = err;
    return ev;
  }
  if (x.opts.DryRun) return ev;

  Placed placed = writeEntry(x, t, counts, ctx, data, e, *joined, pos);
  const bool elsewhere = !placed.target.empty() && placed.target != joined->Path;
  ev.Dest = elsewhere ? placedRel(joined->Rel, placed.target) : joined->Rel;
  for (std::string& note : placed.notes) ev.Notes.push_back(std::move(note));
  const Error& err = placed.err;
  if (!err) return ev;
  if (Is(err, errSkipped)) {
    ev.Status = kStatusSkip;
    // The reason alone: the marker is the first of the two causes.
    const std::vector<Error> causes = err.Causes();
    ev.Err = causes.size() == 2 && causes[0] == errSkipped ? causes[1] : err;
    return ev;
  }
  ev.Status = kStatusError;
  ev.Err = err;
  return ev;
}

}  // namespace qv::app::detail
