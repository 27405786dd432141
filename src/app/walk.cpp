/*
 * Names each input as its archive member and walks folders, passing files, folders and followed
 * links to the writer or, when planning an update, to a list of names. relPath, lastElement and
 * inArchiveName derive a member name from the input and the optional base folder, and
 * listedSpelling respells it as the folders list it. scan resets the name table and records the
 * identity of the file at the output before any input is walked, so addFile can refuse the archive
 * under any name. Every item passes through names_.Take, which merges repeats and fails on
 * clashing names; planWalk runs the same walk as a dry run that only records names.
 */
#include "app/walk.h"

#include <utf8proc.h>

#include <algorithm>

#include "app/creator_internal.h"
#include "app/update_internal.h"
#include "archive/write_path.h"
#include "base/utf.h"
#include "vfs/meta.h"
#include "vfs/output.h"

namespace qv::app::detail {

namespace {

using vfs::PathStyle;

const Error errNoName = NewError("아카이브에 넣을 이름을 정할 수 없다");
const Error errLinkNotFollowed =
    NewError("심볼릭 링크 (--follow-symlinks 로 대상을 저장한다. 링크 자체를 항목으로 저장하는 것은 아직 구현되지 않았다)");
const Error errLinkToDir = NewError("디렉터리를 가리키는 심볼릭 링크는 따라가지 않는다 (순환 위험)");
// Reading a pipe or a device would block or never end.
const Error errNotRegular = NewError("일반 파일이나 폴더가 아니라서 넣지 않는다");
const Error errIsOutput = NewError("지금 만드는 아카이브 자신은 넣지 않는다");

// Decodes one UTF-8 character at a time and appends utf8proc's simple upper case of it, one code
// point for one; this is the key for Windows name comparison and for nameKey.
std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    utf::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.rune))));
    s.remove_prefix(d.size);
  }
  return out;
}

bool isSep(char c, PathStyle style) { return vfs::IsSeparator(c, style); }

// Why no writer would store this name (a control character in it), or
// nothing. Such an input is skipped with its reason like any other unusable
// one, instead of ending the run when the writer refuses it.
Error unstorable(const std::string& name) {
  // Only the refusal is used; the normalized name is discarded, so callers keep the name as
  // walked.
  qv::Result<std::string> stored = archive::NormalizeWritePath(name);
  return stored ? Error() : stored.error();
}

std::string toSlash(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b, PathStyle style) {
  // Byte equality settles the common case without decoding; other styles never fold, so "A" and
  // "a" are different names there.
  if (a == b) return true;
  if (style != PathStyle::kWindows) return false;
  return upper(a) == upper(b);
}

std::string nameKey(std::string_view name, bool fold_case) { return fold_case ? upper(name) : std::string(name); }

qv::Result<std::string> relPath(std::string_view base_path, std::string_view target_path, PathStyle style) {
  // The volume names (drive or share prefix) are taken from the raw paths and compared apart at
  // the rooted check; the element walk below runs on what follows them.
  const size_t base_vol_len = vfs::VolumeNameLen(base_path, style);
  const size_t targ_vol_len = vfs::VolumeNameLen(target_path, style);
  const std::string base_vol(base_path.substr(0, base_vol_len));
  const std::string targ_vol(target_path.substr(0, targ_vol_len));
  std::string base = vfs::Clean(base_path, style);
  std::string targ = vfs::Clean(target_path, style);
  // Compared on the whole cleaned paths, volume included, so in Windows style C:\a against c:\A
  // gives ".".
  if (sameName(targ, base, style)) return std::string(".");
  base = base.substr(std::min(base_vol_len, base.size()));
  targ = targ.substr(std::min(targ_vol_len, targ.size()));
  const char sep = vfs::Separator(style);
  // A cleaned base of "." has no elements to climb; a volume longer than a drive's two characters
  // with nothing after it is a share root, given a separator so it counts as rooted.
  if (base == ".") {
    base.clear();
  } else if (base.empty() && base_vol_len > 2) {
    base = std::string(1, sep);  // a share root
  }
  const bool base_rooted = !base.empty() && isSep(base[0], style);
  const bool targ_rooted = !targ.empty() && isSep(targ[0], style);
  // Both paths must be rooted or both relative, on one volume: base C:\x with target D:\y fails
  // here, as does /a against b.
  if (base_rooted != targ_rooted || !sameName(base_vol, targ_vol, style)) {
    return Errorf("%q 는 %q 에 대한 상대 경로로 나타낼 수 없다", std::string(target_path), std::string(base_path));
  }
  // Step over the leading elements the two share.
  const size_t bl = base.size(), tl = targ.size();
  // b0..bi and t0..ti bound the current element of each path; the loop steps over elements while
  // they compare as one name. Example: base /a/b, target /a/c/d; the empty element before the root
  // separator and "a" match, "b" and "c" do not, leaving b0 at "b" and t0 at "c". Identical paths
  // never get here, having returned "." above.
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && !isSep(base[bi], style)) ++bi;
    while (ti < tl && !isSep(targ[ti], style)) ++ti;
    if (!sameName(std::string_view(targ).substr(t0, ti - t0), std::string_view(base).substr(b0, bi - b0), style)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A base element ".." left to climb stands for a folder whose name is unknown, so no way back
  // down from it can be written.
  if (base.compare(b0, bi - b0, "..") == 0) {
    return Errorf("%q 는 %q 에 대한 상대 경로로 나타낼 수 없다", std::string(target_path), std::string(base_path));
  }
  // Base used up: the target's rest is the answer. Base /a with target /a/b/c stops with t0 at "b"
  // and returns b/c.
  if (b0 == bl) return targ.substr(t0);
  // Elements of the base remain: go up past each of them, then down.
  std::string out = "..";
  for (size_t i = b0; i < bl; ++i) {
    if (isSep(base[i], style)) {
      out += sep;
      out += "..";
    }
  }
  if (t0 != tl) {
    out += sep;
    out += targ.substr(t0);
  }
  return out;
}

std::string lastElement(std::string_view abs, PathStyle style) {
  const std::string clean = vfs::Clean(abs, style);
  if (vfs::Dir(clean, style) == clean) return {};  // a root is its own parent
  const size_t vol = vfs::VolumeNameLen(clean, style);
  // The scan back for the last separator stops at the volume's end, so a drive or share prefix is
  // never part of the element.
  size_t cut = clean.size();
  while (cut > vol && !isSep(clean[cut - 1], style)) --cut;
  return clean.substr(cut);
}

qv::Result<std::string> inArchiveName(std::string_view input, std::string_view abs_input, std::string_view base_dir,
                                      std::string_view abs_base, PathStyle style) {
  if (!base_dir.empty()) {
    auto rel = relPath(abs_base, abs_input, style);
    if (!rel.ok()) {
      return Errorf("--base-dir %q 기준으로 %q 의 경로를 만들 수 없다: %w", std::string(base_dir), std::string(input),
                    rel.error());
    }
    const std::string name = toSlash(std::move(*rel));
    // relPath relates a target outside the base as ../x, which would climb out of the archive
    // root; checking after toSlash lets one form cover both styles.
    if (name == ".." || name.starts_with("../")) {
      return Errorf("%q 는 --base-dir %q 바깥에 있다", std::string(input), std::string(base_dir));
    }
    if (name == ".") return std::string();
    return name;
  }
  // Without a base folder only the last element is kept: sub/dir/f.txt becomes f.txt. It comes
  // from the absolute path, so an input of ".." gets its folder's real name, while "." or a root
  // gives the empty name.
  const std::string clean = vfs::Clean(input, style);
  if (clean == "." || clean == std::string(1, vfs::Separator(style))) return std::string();
  return lastElement(abs_input, style);
}

std::string listedSpelling(vfs::FileSystem& fs, std::string_view abs_input, std::string_view name, PathStyle style) {
  if (name.empty()) return {};
  std::vector<std::string> elements;
  for (size_t start = 0;;) {
    const size_t end = name.find('/', start);
    elements.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string path = vfs::Clean(abs_input, style);
  // Walks the elements from last to first while climbing abs_input one folder per element, pairing
  // each element with the path level it was made from.
  for (size_t i = elements.size(); i-- > 0;) {
    const std::string parent = vfs::Dir(path, style);
    if (parent == path) break;  // a root has no element to answer for
    // Only an element the path really ends in is respelled: the name was
    // made from it, as the file system compares names.
    if (sameName(lastElement(path, style), elements[i], style)) {
      auto listed = fs.ListedName(vfs::longPath(path, style));
      // A listed name is used only when IsSingleName accepts it, so respelling cannot change how
      // many elements the name has.
      if (listed.ok() && vfs::IsSingleName(*listed, style)) {
        elements[i] = std::move(*listed);
      }
    }
    path = parent;
  }
  std::string out = std::move(elements.front());
  for (size_t i = 1; i < elements.size(); ++i) out += "/" + elements[i];
  return out;
}

bool isOutputPath(std::string_view path, std::string_view out, PathStyle style) {
  // Any path holding the temporary marker counts, not only this run's own; the final output is
  // compared with sameName, so on Windows a case-only difference does not hide it.
  return path.find(vfs::kTempMarker) != std::string_view::npos || sameName(path, out, style);
}

// --- the walk ---------------------------------------------------------------

qv::Result<std::string> creator::prefixFor(const std::string& input, const std::string& abs_input) {
  std::string abs_base;
  if (!opts.BaseDir.empty()) {
    auto base = env.fs().Abs(opts.BaseDir);
    if (!base.ok()) return base.error();
    abs_base = std::move(*base);
  }
  return inArchiveName(input, abs_input, opts.BaseDir, abs_base);
}

bool creator::isOutput(const std::string& path) const { return isOutputPath(path, out); }

Error creator::scan(const Context& ctx) {
  // Names fold case exactly when this file system does, so there A.txt and a.txt are one member.
  names_.Reset(env.fs().Limits().FoldsCase);
  // An update writes beside the archive and an overwrite replaces it: until
  // then the file at `out` is the archive, whatever name reaches it.
  auto archive_now = env.fs().Lstat(vfs::longPath(out));
  // A missing or non-regular file at out leaves the id unknown, and isArchive then refuses nothing
  // by identity.
  outId_ = archive_now.ok() && archive_now->IsRegular() ? archive_now->Id : vfs::FileId{};
  for (const std::string& input : opts.Inputs) {
    if (Error err = ctx.Err()) return err;
    if (Error err = scanInput(ctx, input)) return err;
  }
  // The run ends with ErrNoInput when nothing was taken; the totals, raised item by item during
  // the walk, are marked final only now.
  if (totalItems == 0) return ErrNoInput;
  archive::SetTotalsFinal(rep, true);
  archive::SetTotals(rep, totalBytes, totalItems);
  return {};
}

Error creator::scanInput(const Context& ctx, const std::string& input) {
  vfs::FileSystem& fs = env.fs();
  auto abs = fs.Abs(input);
  if (!abs.ok()) {
    skip(input, abs.error());
    return {};
  }
  auto st = fs.Lstat(vfs::longPath(*abs));
  if (!st.ok()) {
    skip(input, st.error());
    return {};
  }
  auto name = prefixFor(input, *abs);
  // A naming failure (outside the base folder, unrelated volume) ends the whole scan rather than
  // skipping this input.
  if (!name.ok()) return name.error();
  // The name as the folders list it, not as typed: where the file system
  // folds case, "UPD.TXT" given for upd.txt is that file's member.
  *name = listedSpelling(fs, *abs, *name);
  // A folder is walked before the empty-name check: an empty name is valid for it and puts its
  // contents at the archive root.
  if (st->IsDir()) return walk(ctx, *abs, *name);
  if (name->empty()) {
    skip(input, errNoName);
    return {};
  }
  if (isOutput(*abs)) {
    skip(input, errIsOutput);
    return {};
  }
  if (Error bad = unstorable(*name)) {
    skip(input, bad);
    return {};
  }
  if (st->IsSymlink()) return addLink(ctx, *abs, *name);
  if (!st->IsRegular()) {
    skip(input, errNotRegular);
    return {};
  }
  return addFile(ctx, *abs, *name, *st);
}

Error creator::walk(const Context& ctx, const std::string& folder, const std::string& name) {
  if (Error err = ctx.Err()) return err;
  vfs::FileSystem& fs = env.fs();
  if (!name.empty()) {
    if (excluded(name)) return {};
    if (Error bad = unstorable(name)) {
      skip(name, bad);
      return {};
    }
    auto st = fs.Lstat(vfs::longPath(folder));
    if (st.ok()) {
      if (Error err = addDir(ctx, folder, name, *st)) return err;
    }
  }
  auto listing = fs.ReadDir(vfs::longPath(folder));
  if (!listing.ok()) {
    skip(name.empty() ? folder : name, listing.error());
    return {};
  }
  std::vector<vfs::DirEntry>& children = *listing;
  // Byte order of the UTF-8 names, whatever order the file system lists in.
  std::stable_sort(children.begin(), children.end(),
                   [](const vfs::DirEntry& a, const vfs::DirEntry& b) { return a.Name < b.Name; });
  for (const vfs::DirEntry& child : children) {
    if (Error err = ctx.Err()) return err;
    const std::string child_path = vfs::JoinPath(folder, child.Name);
    const std::string child_name = name.empty() ? child.Name : name + "/" + child.Name;
    if (isOutput(child_path)) continue;
    if (child.InfoErr) {
      skip(child_name, child.InfoErr);
      continue;
    }
    const vfs::FileInfo& st = child.Info;
    // A folder with an unstorable name falls through: its own walk reports it after its exclusion
    // check. A link or file with such a name is reported only when it would have been taken: links
    // always, files when included and not excluded.
    if (Error bad = unstorable(child_name); bad && !st.IsDir()) {
      if (st.IsSymlink() || (!excluded(child_name) && inc.Match(child_name))) skip(child_name, bad);
      continue;
    }
    if (st.IsSymlink()) {
      if (Error err = addLink(ctx, child_path, child_name)) return err;
    } else if (st.IsDir()) {
      if (!opts.Recurse) continue;
      if (Error err = walk(ctx, child_path, child_name)) return err;
    } else {
      // Include patterns filter files only; folders are always entered so files deeper down can
      // match.
      if (excluded(child_name) || !inc.Match(child_name)) continue;
      if (!st.IsRegular()) {
        skip(child_name, errNotRegular);
        continue;
      }
      if (Error err = addFile(ctx, child_path, child_name, st)) return err;
    }
  }
  return {};
}

Error creator::addLink(const Context& ctx, const std::string& path, const std::string& name) {
  if (!opts.FollowSymlinks) {
    skip(name, errLinkNotFollowed);
    return {};
  }
  auto target = env.fs().Stat(vfs::longPath(path));
  if (!target.ok()) {
    skip(name, Errorf("심볼릭 링크 대상을 읽을 수 없다: %w", target.error()));
    return {};
  }
  // Directory links are never followed, so a link to an ancestor cannot make the walk loop.
  if (target->IsDir()) {
    skip(name, errLinkToDir);
    return {};
  }
  if (excluded(name) || !inc.Match(name)) return {};
  if (!target->IsRegular()) {
    skip(name, errNotRegular);
    return {};
  }
  return addFile(ctx, path, name, *target);
}

Error creator::addDir(const Context& ctx, const std::string& path, const std::string& name,
                      const vfs::FileInfo& st) {
  // With any include pattern, folder entries are left out and only matched files are added.
  if (!inc.Empty()) return {};
  // A folder met again under its name gives no second entry; what lies in
  // it is taken name by name as the walk goes on.
  auto fresh = names_.Take(name, {path, st.Id, true});
  if (!fresh.ok()) return fresh.error();
  if (!*fresh) return {};
  archive::Entry e;
  e.Path = name;
  e.IsDir = true;
  applyMeta(e, st);
  if (planning_ != nullptr) {
    planning_->Add(normalizeUpdatePath(name), true, path);
    return {};
  }
  ++totalItems;
  archive::SetTotals(rep, totalBytes, totalItems);
  if (opts.DryRun) {
    {
      std::lock_guard lock(mu);
      ++res.Items;
      ++res.Dirs;
    }
    EntryEvent ev;
    ev.Path = name;
    ev.Status = kStatusOK;
    emit(ev);
    return {};
  }
  return w->Add(ctx, e, nullptr);
}

Error creator::addFile(const Context& ctx, const std::string& path, const std::string& name,
                       const vfs::FileInfo& st) {
  // Compared by file identity, so the archive is refused also under another spelling or through a
  // hard link.
  if (isArchive(path, st)) {
    skip(name, errIsOutput);
    return {};
  }
  // The same file given again under its name is taken once.
  auto fresh = names_.Take(name, {path, st.Id, false});
  if (!fresh.ok()) return fresh.error();
  if (!*fresh) return {};
  if (planning_ != nullptr) {
    // With planOpens_, a file that cannot be opened now is left out of the plan's names; otherwise
    // every file taken is listed.
    if (!planOpens_ || readable(path)) planning_->Add(normalizeUpdatePath(name), false, path);
    return {};
  }
  archive::Entry e;
  e.Path = name;
  e.Size = st.Size;
  applyMeta(e, st);
  ++totalItems;
  totalBytes += st.Size;
  archive::SetTotals(rep, totalBytes, totalItems);
  if (opts.DryRun) {
    {
      std::lock_guard lock(mu);
      ++res.Items;
      ++res.Files;
      res.Bytes += st.Size;
    }
    EntryEvent ev;
    ev.Path = name;
    ev.Status = kStatusOK;
    ev.Size = st.Size;
    emit(ev);
    return {};
  }
  vfs::FileSystem* fs = &env.fs();
  // The opener keeps only the file system pointer and long path, so the file is opened when the
  // writer asks for its data; the file system must outlive that call.
  archive::SourceOpener open = [fs, long_path = vfs::longPath(path)]() -> qv::Result<io::ReadCloserPtr> {
    auto f = fs->Open(long_path, vfs::OpenMode::kRead, 0);
    if (!f.ok()) return f.error();
    return io::ReadCloserPtr(std::move(*f));
  };
  return w->Add(ctx, e, std::move(open));
}

void creator::applyMeta(archive::Entry& e, const vfs::FileInfo& st) const {
  const vfs::Meta m = vfs::MetaOf(st);
  e.ModTime = m.ModTime;
  // A file system without permission bits (Windows) leaves them empty, so
  // each writer gives its own defaults rather than bits nobody set.
  e.Mode = (st.Perm & archive::mode::kPerm) | (st.IsDir() ? archive::mode::kDir : 0);
  if (!opts.KeepAttrs) return;
  e.Attrs.ReadOnly = m.ReadOnly;
  e.Attrs.Hidden = m.Hidden;
  e.Attrs.System = m.System;
  e.Attrs.UnixMode = m.UnixMode;
  e.Attrs.CreatedAt = m.CreateTime;
  e.Attrs.AccessedAt = m.AccessTime;
}

vfs::FileId creator::identify(const std::string& path) {
  auto st = env.fs().Stat(vfs::longPath(path));
  return st.ok() ? st->Id : vfs::FileId{};
}

bool creator::isArchive(const std::string& path, const vfs::FileInfo& st) {
  if (!outId_.Known) return false;
  // A record without an id, as a Windows listing gives, is looked up by path just for this
  // comparison.
  return (st.Id.Known ? st.Id : identify(path)).SameFile(outId_);
}

// --- what the walk will write, for update's replacement list ---------------

bool creator::readable(const std::string& path) {
  auto f = env.fs().Open(vfs::longPath(path), vfs::OpenMode::kRead, 0);
  if (!f.ok()) return false;
  (void)(*f)->Close();
  return true;
}

creator::WalkPlan creator::planWalk(const Context& ctx, bool open_each) {
  // A second creator with the same options, filters and output runs as a dry run with events and
  // progress removed, so planning neither reports nor writes; planning_ sends each taken name to
  // plan.names.
  creator p(opts, out, res.Format, env);
  p.opts.DryRun = true;
  p.opts.OnEntry = nullptr;
  p.opts.Progress = nullptr;
  p.inc = inc;
  p.exc = exc;
  WalkPlan plan;
  plan.names = NewNames(env.fs().Limits().FoldsCase);
  p.planning_ = &plan.names;
  p.planOpens_ = open_each;
  // An input the walk refuses names nothing; the real walk reports it.
  if (Error err = p.scan(ctx); Is(err, ErrSameName)) plan.err = err;
  return plan;
}

}  // namespace qv::app::detail
