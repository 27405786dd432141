/*
 * Writes the program's Explorer registration for the current user and takes it back. The
 * registration covers context-menu verbs, a ProgID per extension, an Applications entry, a
 * capabilities key and a RegisteredApplications value. Register first removes any earlier
 * registration. It then writes the layout, noting every key it had to create and each value it
 * added, and stores those lists as a backup record. Unregister reads the record and removes only
 * what it lists, deleting whole subtrees only for the registration's own keys. Status and
 * DefaultsRegistered only read. All access goes through the Registry interface.
 */
#include "shellreg/shellreg.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/utf.h"
#include "shellreg/archive_kinds.h"
#include "shellreg/layout_internal.h"
#include "vfs/path.h"

namespace qv::shellreg {

using namespace detail;

std::string ForeignError::Message() const {
  return Sprintf(
      "지금 등록되어 있는 것은 %s 가 만든 것이라 되돌리지 않았다 (이 자리는 %s 다) — 그 판으로 제거하거나, 그래도 "
      "되돌리려면 `qvl shell unregister -any` 를 쓴다",
      Registered, Scope);
}

namespace {

// readBackup refuses a record whose readable Version differs from this number.
constexpr uint32_t kBackupVersion = 1;
const std::string kOwnRoot = "Software\\quorvelin";
const std::string kValueName = "quorvelin";

std::string Child(const std::string& key, const std::string& name) { return key + "\\" + name; }
// Key names are compared with both sides lowered, so "Software\Classes" and "software\classes" are
// the same key.
bool SameKey(const std::string& a, const std::string& b) { return utf::ToLower(a) == utf::ToLower(b); }
bool SameOrBeneath(const std::string& key, const std::string& top) {
  const std::string k = utf::ToLower(key), t = utf::ToLower(top);
  // The next character must be a backslash: "A\B" lies beneath "a", but "AB" does not.
  return k == t || (k.size() > t.size() && k.compare(0, t.size(), t) == 0 && k[t.size()] == '\\');
}

std::string AppIcon(const std::string& exe) { return iconRef(exe, kProgramIcon); }
// For example ".tgz" gives "exe,-4"; an extension no kind lists gets the program's own icon.
std::string ExtIcon(const std::string& exe, const std::string& x) { return iconRef(exe, FormatIconID(x)); }

// Creates key with every missing parent; appends the keys that were missing
// to made, parents first. They are appended also when the creation fails,
// since the system may have made some of them before failing; undoing a key
// that is not there does nothing.
Error createKey(Registry& reg, const std::string& key, std::vector<std::string>& made) {
  // Each prefix is probed in turn: "A\B\C" probes "A", "A\B", then "A\B\C". Probe returns an error
  // when the key cannot be opened for reading, and such a prefix is counted as one this call
  // makes.
  for (size_t pos = 0;;) {
    const size_t next = key.find('\\', pos);
    const std::string prefix = key.substr(0, next);
    if (reg.Probe(prefix, Access::kRead)) made.push_back(prefix);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  // One CreateKey call makes every missing parent; the probing above only records which ones were
  // missing.
  if (Error err = reg.CreateKey(key)) {
    return Errorf("레지스트리 키 %q 를 만들지 못했다: %w — 다른 프로그램이 그 자리를 잠갔거나 정책이 막고 있다", key,
                  err);
  }
  return {};
}

// Depth-first removal. A failure to list the key returns before anything is deleted. Failures on
// children are ignored, and the key's own DeleteKey then reports whether the subtree is gone.
Error deleteTree(Registry& reg, const std::string& key) {
  Result<std::vector<std::string>> subs = reg.SubKeys(key);
  if (!subs.ok()) return subs.error();
  for (const std::string& s : subs.value()) (void)deleteTree(reg, Child(key, s));
  return reg.DeleteKey(key);
}

Error writeVerb(Registry& reg, const std::string& key, const std::string& exe, const std::string& icon,
                const Verb& verb, std::vector<std::string>& made) {
  // Writes the verb key, its label as the default value, Icon, MultiSelectModel and AppliesTo when
  // needed, then the command subkey. The first failure returns, and made already lists every key
  // created up to that point.
  if (Error err = createKey(reg, key, made)) return err;
  if (Error err = reg.SetString(key, "", verb.label)) return err;
  if (Error err = reg.SetString(key, "Icon", icon)) return err;
  if (verb.multi) {
    if (Error err = reg.SetString(key, "MultiSelectModel", "Player")) return err;
  }
  if (!verb.applies.empty()) {
    if (Error err = reg.SetString(key, "AppliesTo", verb.applies)) return err;
  }
  const std::string command = Child(key, "command");
  if (Error err = createKey(reg, command, made)) return err;
  return reg.SetString(command, "", commandLine(exe, verb.args));
}

Error writeProgid(Registry& reg, const Options& opts, const std::string& exe, const std::string& x,
                  std::vector<std::string>& made) {
  // A ProgID key such as "<root>\quorvelin.zip" holds the type name, a DefaultIcon subkey with the
  // kind's icon, and an open verb.
  const std::string key = Child(opts.root(), progidFor(x));
  if (Error err = createKey(reg, key, made)) return err;
  if (Error err = reg.SetString(key, "", typeName(x))) return err;
  const std::string icon_key = Child(key, "DefaultIcon");
  if (Error err = createKey(reg, icon_key, made)) return err;
  if (Error err = reg.SetString(icon_key, "", ExtIcon(exe, x))) return err;
  return writeVerb(reg, Child(key, "shell\\open"), exe, ExtIcon(exe, x), progidVerb(), made);
}

Error writeApplication(Registry& reg, const Options& opts, const std::string& exe, std::vector<std::string>& made) {
  const std::string key = Child(opts.root(), "Applications\\" + programName(exe));
  (void)deleteTree(reg, key);  // an earlier entry for this file name goes, whoever wrote it
  if (Error err = createKey(reg, key, made)) return err;
  const std::string command = Child(key, "shell\\open\\command");
  if (Error err = createKey(reg, command, made)) return err;
  if (Error err = reg.SetString(command, "", commandLine(exe, progidVerb().args))) return err;
  const std::string types = Child(key, "SupportedTypes");
  if (Error err = createKey(reg, types, made)) return err;
  // SupportedTypes lists each normalised extension as a value name with empty data; extensions
  // that normalise to "" are skipped.
  for (const std::string& raw : opts.Exts) {
    const std::string x = normalizeExt(raw);
    if (x.empty()) continue;
    if (Error err = reg.SetString(types, x, "")) return err;
  }
  return {};
}

// What the capabilities step changed besides the keys it made.
struct CapabilityChanges {
  // Values that existed only because of this registration, as "key|value", so that undo may delete
  // them.
  std::vector<std::string> added;       // "key|value" entries for the record
  std::optional<std::string> replaced;  // another program's text it overwrote
};

Error writeCapabilities(Registry& reg, const Options& opts, const std::string& exe, std::vector<std::string>& made,
                        CapabilityChanges& changes) {
  const std::string caps = opts.capabilitiesRoot();
  (void)deleteTree(reg, caps);
  if (Error err = createKey(reg, caps, made)) return err;
  if (Error err = reg.SetString(caps, "ApplicationName", "다온함")) return err;
  if (Error err = reg.SetString(caps, "ApplicationDescription",
                                "광고 없는 압축 프로그램입니다. 아카이브를 열고, 풀고, 만듭니다.")) {
    return err;
  }
  if (Error err = reg.SetString(caps, "ApplicationIcon", AppIcon(exe))) return err;
  const std::string assoc = Child(caps, "FileAssociations");
  if (Error err = createKey(reg, assoc, made)) return err;
  for (const std::string& raw : opts.Exts) {
    const std::string x = normalizeExt(raw);
    if (x.empty()) continue;
    if (Error err = reg.SetString(assoc, x, progidFor(x))) return err;
  }
  const std::string apps = opts.registeredAppsRoot();
  if (Error err = createKey(reg, apps, made)) return err;
  Result<std::string> old = reg.ReadString(apps, kValueName);
  // When the value was missing, unreadable or already pointing at our capabilities key, it counts
  // as ours and undo deletes it later. Otherwise the other program's text is kept in replaced. It
  // is not put into added, so Unregister leaves the value, and only a failed Register writes that
  // text back.
  if (!old.ok() || SameKey(old.value(), caps)) {
    changes.added.push_back(apps + "|" + kValueName);
  } else {
    changes.replaced = old.value();
  }
  return reg.SetString(apps, kValueName, caps);
}

Error writeBackup(Registry& reg, const Options& opts, const std::string& exe, const std::vector<std::string>& created,
                  const std::vector<std::string>& added, std::vector<std::string>& made) {
  // The record's own keys go into a separate list, because created is already complete and is what
  // the record stores.
  const std::string key = opts.backupRoot();
  if (Error err = createKey(reg, key, made)) return err;
  if (Error err = reg.SetDword(key, "Version", kBackupVersion)) return err;
  if (Error err = reg.SetString(key, "ExePath", exe)) return err;
  if (Error err = reg.SetMultiString(key, "CreatedKeys", created)) return err;
  return reg.SetMultiString(key, "AddedValues", added);
}

struct Record {
  std::string exe;
  std::vector<std::string> created, added;
};

Result<Record> readBackup(Registry& reg, const Options& opts) {
  const std::string key = opts.backupRoot();
  // A missing record key fails with ErrNotExist, which Unregister reads as nothing registered. A
  // missing or unreadable Version is accepted, and any other value that cannot be read leaves its
  // field empty.
  if (Error err = reg.Probe(key, Access::kRead)) return err;
  Result<uint32_t> version = reg.ReadDword(key, "Version");
  if (version.ok() && version.value() != kBackupVersion) {
    return Errorf("등록 기록의 판이 다르다 (%d, 우리는 %d) — 그 판의 프로그램으로 제거한 뒤 다시 등록한다",
                  version.value(), kBackupVersion);
  }
  Record rec;
  if (auto v = reg.ReadMultiString(key, "CreatedKeys"); v.ok()) rec.created = std::move(v).value();
  if (auto v = reg.ReadMultiString(key, "AddedValues"); v.ok()) rec.added = std::move(v).value();
  if (auto v = reg.ReadString(key, "ExePath"); v.ok()) rec.exe = std::move(v).value();
  return rec;
}

// The registration's own keys are deleted whole; any other key it created
// is a parent that other programs may have used since.
bool IsOwnKey(const Options& opts, const std::string& exe, const std::string& key) {
  const std::string root = opts.root();
  // These subtrees belong to the registration alone, so undo deletes them with everything beneath
  // them.
  const std::string own[] = {
      Child(root, "*\\shell\\quorvelin.compress"),
      Child(root, "Directory\\shell\\quorvelin.compress"),
      Child(root, "*\\shell\\quorvelin.extract"),
      Child(root, "*\\shell\\quorvelin.extracthere"),
      Child(root, "Applications\\" + programName(exe)),
      opts.capabilitiesRoot(),
      kOwnRoot,
  };
  for (const std::string& top : own) {
    if (SameOrBeneath(key, top)) return true;
  }
  // A ProgID: a child of the classes root named quorvelin..., or beneath one.
  const std::string k = utf::ToLower(key), prefix = utf::ToLower(root) + "\\quorvelin";
  return k.compare(0, prefix.size(), prefix) == 0;
}

void undo(Registry& reg, const Options& opts, const std::string& exe, std::vector<std::string> created,
          const std::vector<std::string>& added) {
  // Deepest keys first, counted by backslashes, so children are handled before parents: "A\B\C"
  // (2) comes before "A\B" (1). The stable sort keeps record order among keys of equal depth.
  std::stable_sort(created.begin(), created.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '\\') > std::count(b.begin(), b.end(), '\\');
  });
  for (const std::string& key : created) {
    if (IsOwnKey(opts, exe, key)) {
      (void)deleteTree(reg, key);
      continue;
    }
    // A shared parent is deleted only when it has no subkeys and every value it holds is listed in
    // added for that key. If either listing fails, the key is left.
    Result<std::vector<std::string>> subs = reg.SubKeys(key);
    Result<std::vector<std::string>> values = reg.ValueNames(key);
    if (!subs.ok() || !values.ok() || !subs.value().empty()) continue;
    const bool only_ours = std::all_of(values.value().begin(), values.value().end(), [&](const std::string& v) {
      return std::any_of(added.begin(), added.end(), [&](const std::string& a) {
        const size_t bar = a.find('|');
        return bar != std::string::npos && SameKey(a.substr(0, bar), key) && SameKey(a.substr(bar + 1), v);
      });
    });
    if (only_ours) (void)reg.DeleteKey(key);
  }
  // Values are removed after keys. When the key can no longer be opened for setting, for instance
  // because it was deleted above, the value is skipped.
  for (const std::string& a : added) {
    const size_t bar = a.find('|');
    if (bar == std::string::npos) continue;
    const std::string key = a.substr(0, bar);
    if (reg.Probe(key, Access::kSetValue)) continue;
    (void)reg.DeleteValue(key, a.substr(bar + 1));
  }
}

// The key that holds the Backup record is ours too when it is named like us;
// the record's own keys are not listed in it, so it goes here once empty.
void RemoveEmptyRecordParent(Registry& reg, const Options& opts) {
  const std::string backup = opts.backupRoot();
  const size_t cut = backup.rfind('\\');
  if (cut == std::string::npos) return;
  const std::string parent = backup.substr(0, cut);
  // Only a parent whose last element is "quorvelin", in any case, is taken as ours.
  if (!SameKey(detail::programName(parent), "quorvelin")) return;
  Result<std::vector<std::string>> subs = reg.SubKeys(parent);
  Result<std::vector<std::string>> values = reg.ValueNames(parent);
  // Deleted only when fully empty, so anything another program put there keeps it.
  if (subs.ok() && values.ok() && subs.value().empty() && values.value().empty()) (void)reg.DeleteKey(parent);
}

Result<std::string> resolveExe(Registry& reg, vfs::FileSystem& fs, const std::string& given) {
  std::string path = given;
  // No path given means the running program registers itself.
  if (path.empty()) {
    Result<std::string> self = reg.ProgramPath();
    if (!self.ok()) return Errorf("실행 파일 경로를 알 수 없다: %w", self.error());
    path = self.value();
  }
  Result<std::string> abs = fs.Abs(path);
  if (!abs.ok()) return abs.error();
  // The absolute path must name something that exists, since every command line will point at it.
  if (Result<vfs::FileInfo> st = fs.Lstat(abs.value()); !st.ok()) {
    return Errorf("%s 가 그 자리에 없다: %w — 등록할 실행 파일의 전체 경로를 `-exe` 로 준다",
                  programName(abs.value()), st.error());
  }
  return abs.value();
}

}  // namespace

Error Register(Registry& reg, vfs::FileSystem& fs, const Options& opts) {
  Result<std::string> resolved = resolveExe(reg, fs, opts.ExePath);
  if (!resolved.ok()) return resolved.error();
  const std::string exe = resolved.value();

  // Clearing OnlyFrom means this Unregister never refuses with ForeignError, so an earlier
  // registration goes whoever made it; its outcome is ignored.
  Options takeover = opts;
  takeover.OnlyFrom.clear();
  (void)Unregister(reg, takeover);

  std::vector<std::string> created;
  CapabilityChanges changes;
  auto write_layout = [&]() -> Error {
    // The compress verb goes on all files ("*") and on folders, with the program icon.
    for (const std::string& cls : compressClasses) {
      const std::string key = Child(opts.root(), cls + "\\shell\\" + compressVerb().name);
      if (Error err = writeVerb(reg, key, exe, AppIcon(exe), compressVerb(), created)) return err;
    }
    // The extract verbs exist only when some extension survives normalisation, and their AppliesTo
    // query limits them to those extensions.
    for (const Verb& v : extractVerbs(appliesToExts(opts.Exts))) {
      if (Error err = writeVerb(reg, Child(opts.root(), "*\\shell\\" + v.name), exe, AppIcon(exe), v, created)) {
        return err;
      }
    }
    for (const std::string& raw : opts.Exts) {
      const std::string x = normalizeExt(raw);
      if (x.empty()) continue;
      if (Error err = writeProgid(reg, opts, exe, x, created)) return err;
    }
    // The Applications entry and the capabilities are written only for a non-empty extension list,
    // so a menu-only registration leaves RegisteredApplications untouched.
    if (!opts.Exts.empty()) {
      if (Error err = writeApplication(reg, opts, exe, created)) return err;
      if (Error err = writeCapabilities(reg, opts, exe, created, changes)) return err;
    }
    return {};
  };
  // All or nothing: a failure takes back every key and value written here,
  // the record's own keys too, and puts back another program's value.
  auto take_back = [&](const std::vector<std::string>& added, const std::vector<std::string>& record_keys) {
    // First the layout's keys and values are undone, then the partial record is deleted, and then
    // the record's parent keys are undone. Since nothing is listed as added for those parents, any
    // that are not the registration's own go only when empty. Last, another program's
    // RegisteredApplications text is put back.
    undo(reg, opts, exe, created, added);
    (void)deleteTree(reg, opts.backupRoot());
    undo(reg, opts, exe, record_keys, {});
    if (changes.replaced) (void)reg.SetString(opts.registeredAppsRoot(), kValueName, *changes.replaced);
  };
  if (Error err = write_layout()) {
    take_back({}, {});
    return err;
  }
  std::vector<std::string> record_keys;
  // The record is written last, so its CreatedKeys lists every key the layout made.
  if (Error err = writeBackup(reg, opts, exe, created, changes.added, record_keys)) {
    take_back(changes.added, record_keys);
    return err;
  }
  // Explorer is told only after a complete registration.
  reg.NotifyShell();
  return {};
}

Error Unregister(Registry& reg, const Options& opts) {
  Result<Record> rec = readBackup(reg, opts);
  // No record means nothing to take back, which counts as success; any other read failure is
  // returned.
  if (!rec.ok()) return Is(rec.error(), ErrNotExist) ? Error() : rec.error();
  // With a scope given, a record made by a program outside that folder is left alone and reported
  // with both paths.
  if (!opts.OnlyFrom.empty() && !sameDir(rec.value().exe, opts.OnlyFrom)) {
    return MakeError<ForeignError>(rec.value().exe, opts.OnlyFrom);
  }
  undo(reg, opts, rec.value().exe, rec.value().created, rec.value().added);
  (void)deleteTree(reg, opts.backupRoot());
  // The record key is deleted before its parent is checked, so the parent can be found empty.
  RemoveEmptyRecordParent(reg, opts);
  reg.NotifyShell();
  return {};
}

Result<StatusInfo> Status(Registry& reg, const Options& opts) {
  const std::string key = opts.backupRoot();
  // A missing record means not registered; any other probe failure is returned as an error.
  if (Error err = reg.Probe(key, Access::kRead)) {
    if (Is(err, ErrNotExist)) return StatusInfo{};
    return err;
  }
  StatusInfo info;
  info.registered = true;
  if (auto v = reg.ReadString(key, "ExePath"); v.ok()) info.exe_path = std::move(v).value();
  // The path and the key count are filled only when readable; otherwise they keep StatusInfo's
  // defaults.
  if (auto v = reg.ReadMultiString(key, "CreatedKeys"); v.ok()) info.created_keys = v.value().size();
  return info;
}

Result<bool> DefaultsRegistered(Registry& reg, const Options& opts) {
  const std::string apps = opts.registeredAppsRoot();
  if (Error err = reg.Probe(apps, Access::kRead)) {
    if (Is(err, ErrNotExist)) return false;
    return err;
  }
  Result<std::string> caps = reg.ReadString(apps, kValueName);
  if (!caps.ok()) {
    if (Is(caps.error(), ErrNotExist)) return false;
    return caps.error();
  }
  // True needs RegisteredApplications to name our own capabilities key, with case ignored.
  if (!SameKey(caps.value(), opts.capabilitiesRoot())) return false;
  const std::string assoc = Child(caps.value(), "FileAssociations");
  // A FileAssociations key that cannot be opened counts as not registered rather than as an error.
  if (reg.Probe(assoc, Access::kRead)) return false;
  Result<std::vector<std::string>> names = reg.ValueNames(assoc);
  if (!names.ok()) return names.error();
  // At least one associated extension must be listed.
  return !names.value().empty();
}

}  // namespace qv::shellreg
