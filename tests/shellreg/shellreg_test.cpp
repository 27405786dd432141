/*
 * Tests registration of the program's shell integration against an in-memory FakeRegistry.
 * Register writes verbs, ProgIDs, capabilities and a backup record under
 * Software\quorvelin\Backup. Unregister reads that record back and deletes what it lists, while
 * Status and DefaultsRegistered only read. The fixture puts an executable file in each of two
 * folders, A and B, so that ownership between two copies can be checked. Several tests replay each
 * seeded start state and compare whole dumps before and after, or fail each write in turn, to show
 * that a removal or a failed registration leaves the registry as it began.
 */
#include "shellreg/shellreg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "shellreg/fake_registry.h"
#include "shellreg/layout_internal.h"
#include "support/temp_dir.h"
#include "vfs/fs.h"

namespace qv::shellreg {
namespace {

using testing::FakeRegistry;

// Each path is relative to the fake's root. Dump lines for keys are the bare path, and value lines
// are "path|name=type:data".
const std::string kClasses = "Software\\Classes";
// Capabilities key; the program's RegisteredApplications value points at this path.
const std::string kCaps = "Software\\quorvelin\\Capabilities";
const std::string kApps = "Software\\RegisteredApplications";
// Record of the registration: Version, ExePath, AddedValues and CreatedKeys are all kept here.
const std::string kBackup = "Software\\quorvelin\\Backup";

// Two copies of the program in two folders.
class ShellReg : public ::testing::Test {
 protected:
  // Register refuses a missing executable, so each folder gets a file under the name the options
  // point at; the two bytes only need to exist.
  void SetUp() override {
    for (const char* d : {"A", "B"}) {
      std::filesystem::create_directories(tmp_.path() / d);
      std::ofstream(tmp_.path() / d / "quorvelin.exe") << "MZ";
    }
  }
  std::string Exe(const char* dir) const { return (tmp_.path() / dir / "quorvelin.exe").string(); }
  std::string Dir(const char* dir) const { return (tmp_.path() / dir).string(); }
  // Builds options for the copy in folder dir with the given extension list; every other field
  // keeps its default.
  Options Opts(const char* dir, std::vector<std::string> exts) const {
    Options o;
    o.ExePath = Exe(dir);
    o.Exts = std::move(exts);
    return o;
  }
  // Passes the default file system so the existence check for ExePath sees the real temporary
  // folders.
  Error Register(FakeRegistry& reg, const Options& o) { return shellreg::Register(reg, vfs::Default(), o); }

  testutil::TempDir tmp_;
};

// Keeps only key lines: a line containing '|' is a value, e.g. "Software\Classes\X|=1:..." is
// dropped and "Software\Classes\X" is kept.
std::set<std::string> Keys(const FakeRegistry& reg) {
  std::set<std::string> keys;
  for (const std::string& line : reg.Dump()) {
    if (line.find('|') == std::string::npos) keys.insert(line);
  }
  return keys;
}

// An unreadable or absent CreatedKeys value yields an empty list, so a registry with no record
// compares as "nothing created".
std::vector<std::string> Created(FakeRegistry& reg) {
  auto v = reg.ReadMultiString(kBackup, "CreatedKeys");
  return v.ok() ? v.value() : std::vector<std::string>{};
}

// Pins the exact tree Register writes into a registry that starts with nothing.
TEST_F(ShellReg, DefaultLayoutFromAnEmptyUser) {
  FakeRegistry reg;
  // An Error is true only when set, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(Register(reg, Opts("A", DefaultExts)));
  const std::string e = Exe("A");
  // AppliesTo filter for the extract verbs: one System.FileName clause per default extension,
  // joined by OR in DefaultExts order.
  const std::string q = "System.FileName:\"*.zip\" OR System.FileName:\"*.7z\" OR System.FileName:\"*.rar\" OR "
                        "System.FileName:\"*.tar\" OR System.FileName:\"*.gz\" OR System.FileName:\"*.tgz\" OR "
                        "System.FileName:\"*.zst\" OR System.FileName:\"*.tzst\"";
  // Type 1 is a string, 4 a DWORD and 7 a multi-string, and an empty name is the default value.
  // The RegisteredApplications value appears in AddedValues because it is written into a key the
  // registration did not create.
  std::set<std::string> want = {
      "Software",
      "Software\\Classes",
      "Software\\Classes\\*",
      "Software\\Classes\\*\\shell",
      "Software\\Classes\\Directory",
      "Software\\Classes\\Directory\\shell",
      "Software\\Classes\\Applications",
      "Software\\Classes\\Applications\\quorvelin.exe",
      "Software\\Classes\\Applications\\quorvelin.exe\\shell",
      "Software\\Classes\\Applications\\quorvelin.exe\\shell\\open",
      "Software\\Classes\\Applications\\quorvelin.exe\\shell\\open\\command",
      "Software\\Classes\\Applications\\quorvelin.exe\\shell\\open\\command|=1:\"" + e + "\" -l -- \"%1\"",
      "Software\\Classes\\Applications\\quorvelin.exe\\SupportedTypes",
      "Software\\quorvelin",
      kCaps,
      kCaps + "|ApplicationName=1:다온함",
      kCaps + "|ApplicationDescription=1:광고 없는 압축 프로그램입니다. 아카이브를 열고, 풀고, 만듭니다.",
      kCaps + "|ApplicationIcon=1:" + e + ",-1",
      kCaps + "\\FileAssociations",
      kApps,
      kApps + "|quorvelin=1:" + kCaps,
      kBackup,
      kBackup + "|Version=4:1",
      kBackup + "|ExePath=1:" + e,
      kBackup + "|AddedValues=7:[" + kApps + "|quorvelin]",
  };
  // The compress verb goes on both all files and folders, with the Player multi-select model.
  for (const char* cls : {"*", "Directory"}) {
    const std::string k = kClasses + "\\" + cls + "\\shell\\quorvelin.compress";
    want.insert({k, k + "|=1:다온함으로 압축", k + "|Icon=1:" + e + ",-1", k + "|MultiSelectModel=1:Player",
                 k + "\\command", k + "\\command|=1:\"" + e + "\" --shell-compress -- \"%1\""});
  }
  // Extract verbs go only on all files and are narrowed by the AppliesTo filter; each tuple is
  // verb name, label and the arguments after the executable.
  const std::tuple<const char*, const char*, const char*> extract[] = {
      {"quorvelin.extract", "다온함으로 풀기", "-- \"%1\""},
      {"quorvelin.extracthere", "여기에 풀기", "--here -- \"%1\""}};
  for (const auto& [name, label, args] : extract) {
    const std::string k = kClasses + "\\*\\shell\\" + name;
    want.insert({k, k + "|=1:" + label, k + "|Icon=1:" + e + ",-1", k + "|AppliesTo=1:" + q, k + "\\command",
                 k + "\\command|=1:\"" + e + "\" " + args});
  }
  // Each extension gets its own ProgID. The number is the negative icon index, so ".zip" with 2
  // yields DefaultIcon "exe,-2".
  const std::tuple<const char*, const char*, int> progids[] = {
      {".zip", "ZIP 압축 파일", 2},        {".7z", "7Z 압축 파일", 3},       {".rar", "RAR 압축 파일", 6},
      {".tar", "TAR 묶음 파일", 4},        {".gz", "GZIP 압축 파일", 5},     {".tgz", "TAR.GZ 압축 파일", 4},
      {".zst", "Zstandard 압축 파일", 5}, {".tzst", "TAR.ZST 압축 파일", 4},
  };
  for (const auto& [x, type, icon] : progids) {
    const std::string p = kClasses + "\\quorvelin" + x;
    const std::string ref = e + ",-" + std::to_string(icon);
    want.insert({p, p + "|=1:" + type, p + "\\DefaultIcon", p + "\\DefaultIcon|=1:" + ref, p + "\\shell",
                 p + "\\shell\\open", p + "\\shell\\open|=1:다온함으로 열기", p + "\\shell\\open|Icon=1:" + ref,
                 p + "\\shell\\open\\command", p + "\\shell\\open\\command|=1:\"" + e + "\" -l -- \"%1\"",
                 kClasses + "\\Applications\\quorvelin.exe\\SupportedTypes|" + x + "=1:",
                 kCaps + "\\FileAssociations|" + x + "=1:quorvelin" + x});
  }
  // CreatedKeys is left out here; its contents and order are checked against the key diff in the
  // round-trip test.
  std::set<std::string> got;
  for (const std::string& line : reg.Dump()) {
    if (line.rfind(kBackup + "|CreatedKeys=", 0) != 0) got.insert(line);
  }
  EXPECT_EQ(got, want);
  // Exactly one shell change notification per successful registration.
  EXPECT_EQ(reg.notifications, 1);
  // Every mutating call stays under the three roots.
  for (const std::string& call : reg.log) {
    // Log entries read "Op path"; read-only operations and the notification are skipped, so only
    // writes and deletes are checked.
    if (call.rfind("Probe", 0) == 0 || call == "NotifyShell" || call.rfind("Read", 0) == 0 ||
        call.rfind("SubKeys", 0) == 0 || call.rfind("ValueNames", 0) == 0) {
      continue;
    }
    const std::string path = call.substr(call.find(' ') + 1);
    EXPECT_TRUE(path.rfind(kClasses + "\\", 0) == 0 || path.rfind("Software\\quorvelin", 0) == 0 ||
                path.rfind(kApps, 0) == 0)
        << call;
  }
}

// The start states of the table, as an Explorer user's registry may be.
struct Start {
  const char* name;
  // The seed receives both executable paths; the seeds shown here ignore them.
  void (*seed)(FakeRegistry&, const std::string& exe_a, const std::string& exe_b);
};

// A user's registry always has Software; a fresh one has no Software\Classes.
void SeedFresh(FakeRegistry& r, const std::string&, const std::string&) { r.Seed("Software"); }

// Keys of other programs that a registration must leave untouched: a foreign verb, an
// OpenWithProgids entry for .zip and another RegisteredApplications value.
void SeedOthers(FakeRegistry& r, const std::string&, const std::string&) {
  r.SeedString(kClasses + "\\*\\shell\\other.verb", "", "Other");
  r.SeedString(kClasses + "\\*\\shell\\other.verb\\command", "", "other.exe \"%1\"");
  r.SeedString(kClasses + "\\.zip\\OpenWithProgids", "Other.zip", "");
  r.SeedString(kApps, "Other", "Software\\Other\\Capabilities");
}

// The third start already holds a value under the program's own RegisteredApplications name,
// pointing elsewhere.
const Start kStarts[] = {
    {"fresh user", SeedFresh},
    {"other programs' keys", SeedOthers},
    {"foreign registered value",
     [](FakeRegistry& r, const std::string& a, const std::string& b) {
       SeedOthers(r, a, b);
       r.SeedString(kApps, "quorvelin", "Software\\Elsewhere\\Capabilities");
     }},
};

TEST_F(ShellReg, RegisterThenUnregisterRestoresTheStart) {
  // Lists: the defaults, none, one extension spelled three ways, names with path separators, and
  // an extension outside the defaults.
  const std::vector<std::vector<std::string>> lists = {
      DefaultExts, {}, {"ZIP", " .zip ", ".zip"}, {"a/b", "c\\d"}, {".xyz"}};
  for (const Start& start : kStarts) {
    for (const auto& exts : lists) {
      SCOPED_TRACE(std::string(start.name) + " / " + std::to_string(exts.size()) + " exts");
      FakeRegistry reg;
      start.seed(reg, Exe("A"), Exe("B"));
      const std::vector<std::string> before = reg.Dump();
      const std::set<std::string> keys_before = Keys(reg);
      ASSERT_FALSE(Register(reg, Opts("A", exts)));

      // The record lists exactly the keys that are new, parents first; the
      // record's own keys are not among them.
      std::set<std::string> fresh;
      for (const std::string& k : Keys(reg)) {
        // The record's own key is never listed. With an empty list no Capabilities key is written,
        // so Software\quorvelin then exists only to hold the record and is not counted as new.
        if (!keys_before.count(k) && k != kBackup && !(exts.empty() && k == "Software\\quorvelin")) fresh.insert(k);
      }
      const std::vector<std::string> created = Created(reg);
      EXPECT_EQ(std::set<std::string>(created.begin(), created.end()), fresh);
      // Equal sets but a longer list would mean an entry appears twice.
      EXPECT_EQ(created.size(), fresh.size()) << "listed twice";
      // If an entry's parent is also listed, the parent must come earlier. For example,
      // "Software\Classes\*" precedes "Software\Classes\*\shell", so deleting the list in reverse
      // removes children first.
      for (size_t i = 0; i < created.size(); ++i) {
        const size_t cut = created[i].rfind('\\');
        if (cut == std::string::npos) continue;
        const std::string parent = created[i].substr(0, cut);
        const auto at = std::find(created.begin(), created.end(), parent);
        EXPECT_TRUE(at == created.end() || at < created.begin() + static_cast<long>(i)) << created[i];
      }
      const bool extract_verbs = reg.Has(kClasses + "\\*\\shell\\quorvelin.extract");
      // The extract verbs exist exactly when detail::appliesToExts leaves something to filter on.
      EXPECT_EQ(extract_verbs, !detail::appliesToExts(exts).empty());
      EXPECT_EQ(reg.Has(kCaps), !exts.empty());
      Result<bool> defaults = DefaultsRegistered(reg, Options{});
      ASSERT_TRUE(defaults.ok());
      // Defaults count as registered only when both the capabilities and the filtered extensions
      // are present.
      EXPECT_EQ(defaults.value(), !exts.empty() && !detail::appliesToExts(exts).empty());
      Result<StatusInfo> st = Status(reg, Options{});
      ASSERT_TRUE(st.ok());
      EXPECT_TRUE(st.value().registered);
      EXPECT_EQ(st.value().exe_path, Exe("A"));
      EXPECT_EQ(st.value().created_keys, created.size());

      ASSERT_FALSE(Unregister(reg, Options{}));
      std::vector<std::string> want = before;
      // When the start already held the program's value name and extensions were given, the
      // registration overwrites it and the removal leaves the new data, so the expected dump is
      // patched to match.
      if (std::string(start.name) == "foreign registered value" && !exts.empty()) {
        // Overwritten by the registration and left by its removal.
        for (std::string& line : want) {
          if (line == kApps + "|quorvelin=1:Software\\Elsewhere\\Capabilities") line = kApps + "|quorvelin=1:" + kCaps;
        }
      }
      // Apart from that one value, removal restores the starting dump line for line.
      EXPECT_EQ(reg.Dump(), want);
      EXPECT_FALSE(Status(reg, Options{}).value().registered);
    }
  }
}

// Covers re-registering from the same folder, refusal by another folder, and takeover by a second
// copy.
TEST_F(ShellReg, TakeoverAndForeignFolders) {
  FakeRegistry reg;
  SeedOthers(reg, "", "");
  const std::vector<std::string> start = reg.Dump();
  ASSERT_FALSE(Register(reg, Opts("A", DefaultExts)));
  const std::vector<std::string> first = reg.Dump();
  const std::vector<std::string> first_created = Created(reg);

  // Again from the same folder: the same registration.
  ASSERT_FALSE(Register(reg, Opts("A", DefaultExts)));
  EXPECT_EQ(reg.Dump(), first);
  EXPECT_EQ(Created(reg), first_created);

  // Only B's copy may undo: refused, nothing deleted.
  Options only_b;
  only_b.OnlyFrom = Dir("B");
  // OnlyFrom names folder B while A registered, so Unregister returns a ForeignError carrying A's
  // executable and deletes nothing.
  Error err = Unregister(reg, only_b);
  const ForeignError* foreign = As<ForeignError>(err);
  ASSERT_NE(foreign, nullptr) << err.Message();
  EXPECT_EQ(foreign->Registered, Exe("A"));
  EXPECT_EQ(err.Message(), "지금 등록되어 있는 것은 " + Exe("A") + " 가 만든 것이라 되돌리지 않았다 (이 자리는 " +
                               Dir("B") + " 다) — 그 판으로 제거하거나, 그래도 되돌리려면 `qvl shell unregister "
                               "-any` 를 쓴다");
  EXPECT_EQ(reg.Dump(), first);
  Options only_a;
  only_a.OnlyFrom = Dir("A");

  // B registers: A's registration is taken over.
  ASSERT_FALSE(Register(reg, Opts("B", {".zip"})));
  EXPECT_EQ(Status(reg, Options{}).value().exe_path, Exe("B"));
  EXPECT_FALSE(reg.Has(kClasses + "\\quorvelin.7z"));
  // The record now names B, so a removal restricted to A's folder is refused.
  EXPECT_NE(As<ForeignError>(Unregister(reg, only_a)), nullptr);
  ASSERT_FALSE(Unregister(reg, Options{}));
  // Without OnlyFrom the removal succeeds and returns to the seeded start, with no keys of A or B
  // left.
  EXPECT_EQ(reg.Dump(), start);
}

// With an empty list Register still creates "*" and "*\shell" in a fresh registry. Unregister
// deletes those keys only while they are empty, so a verb added later keeps them alive.
TEST_F(ShellReg, OtherVerbsOutliveTheParentsWeCreated) {
  FakeRegistry reg;
  ASSERT_FALSE(Register(reg, Opts("A", {})));
  const auto created = Created(reg);
  EXPECT_NE(std::find(created.begin(), created.end(), kClasses + "\\*"), created.end());
  EXPECT_NE(std::find(created.begin(), created.end(), kClasses + "\\*\\shell"), created.end());
  reg.SeedString(kClasses + "\\*\\shell\\later.verb", "", "Later");
  ASSERT_FALSE(Unregister(reg, Options{}));
  EXPECT_TRUE(reg.Has(kClasses + "\\*\\shell\\later.verb"));
  EXPECT_FALSE(reg.Has(kClasses + "\\*\\shell\\quorvelin.compress"));
  EXPECT_FALSE(reg.Has(kClasses + "\\Directory"));
  // The program's own Software key goes too, because no record or capabilities remain under it.
  EXPECT_FALSE(reg.Has("Software\\quorvelin"));
}

TEST_F(ShellReg, RecordVersions) {
  FakeRegistry reg;
  ASSERT_FALSE(Register(reg, Opts("A", {".zip"})));
  // A record without Version reads as version 1.
  FakeRegistry unversioned;
  ASSERT_FALSE(Register(unversioned, Opts("A", {".zip"})));
  // Deleting Version leaves a record that Unregister still accepts. Because this registry began
  // empty, even "Software" is removed.
  ASSERT_FALSE(unversioned.DeleteValue(kBackup, "Version"));
  ASSERT_FALSE(Unregister(unversioned, Options{}));
  EXPECT_EQ(unversioned.Dump(), std::vector<std::string>{});

  // Another version: Unregister refuses, Status still reports it.
  ASSERT_FALSE(reg.SetDword(kBackup, "Version", 2));
  const auto dump = reg.Dump();
  Error err = Unregister(reg, Options{});
  EXPECT_EQ(err.Message(), "등록 기록의 판이 다르다 (2, 우리는 1) — 그 판의 프로그램으로 제거한 뒤 다시 등록한다");
  EXPECT_EQ(reg.Dump(), dump);
  EXPECT_TRUE(Status(reg, Options{}).value().registered);
  // Register overwrites it.
  ASSERT_FALSE(Register(reg, Opts("A", {".zip"})));
  EXPECT_EQ(reg.ReadDword(kBackup, "Version").value(), 1u);
}

// A hand-made record lists another program's keys. Unregister deletes a listed key only when it
// has no values or subkeys: Empty goes, while Data and its parent Other stay. An AddedValues entry
// without '|' is skipped without error.
TEST_F(ShellReg, RecordNamingOtherProgramsKeysDeletesOnlyEmptyOnes) {
  FakeRegistry reg;
  reg.Seed("Software");
  reg.SeedString("Software\\Other\\Data", "keep", "me");
  reg.Seed("Software\\Other\\Empty");
  reg.SeedValue(kBackup, "CreatedKeys", testing::kMultiSz,
                EncodeMultiString({"Software\\Other", "Software\\Other\\Data", "Software\\Other\\Empty"}));
  reg.SeedValue(kBackup, "AddedValues", testing::kMultiSz, EncodeMultiString({"no bar here"}));
  ASSERT_FALSE(Unregister(reg, Options{}));
  EXPECT_EQ(reg.Dump(), (std::vector<std::string>{"Software", "Software\\Other", "Software\\Other\\Data",
                                                  "Software\\Other\\Data|keep=1:me"}));
}

// A missing executable is rejected before any registry call: the log stays empty.
TEST_F(ShellReg, ExecutableMustExist) {
  FakeRegistry reg;
  Options o = Opts("A", DefaultExts);
  o.ExePath = (tmp_.path() / "A" / "missing.exe").string();
  Error err = Register(reg, o);
  EXPECT_NE(err.Message().find("missing.exe 가 그 자리에 없다: "), std::string::npos) << err.Message();
  EXPECT_TRUE(reg.Dump().empty());
  EXPECT_TRUE(reg.log.empty());
}

// The probe run counts write operations; more than 50 are expected. Each later run fails exactly
// the k-th write, and Register must report an error, leave the seeded dump intact and send no
// notification.
TEST_F(ShellReg, EveryFailedWriteLeavesTheStart) {
  for (const Start& start : kStarts) {
    FakeRegistry probe;
    start.seed(probe, Exe("A"), Exe("B"));
    ASSERT_FALSE(Register(probe, Opts("A", DefaultExts)));
    const int n = probe.mutations;
    ASSERT_GT(n, 50);
    for (int k = 1; k <= n; ++k) {
      FakeRegistry reg;
      start.seed(reg, Exe("A"), Exe("B"));
      const auto before = reg.Dump();
      reg.fail_mutation = k;
      Error err = Register(reg, Opts("A", DefaultExts));
      ASSERT_TRUE(err) << start.name << " call " << k;
      EXPECT_EQ(reg.Dump(), before) << start.name << " call " << k << ": " << err.Message();
      EXPECT_EQ(reg.notifications, 0);
    }
  }
}

// Each call of "with" replaces the fault list, so one operation on one path fails at a time; the
// path is lowered with utf::ToLower before it goes into the list.
TEST_F(ShellReg, FailedOpensOfTheReaders) {
  const Error denied = Errorf("%w: denied", ErrPermission);
  const Error missing = Errorf("%w: gone", ErrNotExist);
  FakeRegistry reg;
  ASSERT_FALSE(Register(reg, Opts("A", DefaultExts)));
  const auto registered = reg.Dump();
  auto with = [&](const std::string& path, const std::string& op, const Error& e) {
    reg.faults = {FakeRegistry::Fault{utf::ToLower(path), op, e}};
  };
  // Status.
  with(kBackup, "Probe", missing);
  // A missing record reads as not registered, while a permission error is passed back to the
  // caller.
  EXPECT_FALSE(Status(reg, Options{}).value().registered);
  with(kBackup, "Probe", denied);
  EXPECT_TRUE(Is(Status(reg, Options{}).error(), ErrPermission));
  // DefaultsRegistered: each open.
  with(kApps, "Probe", missing);
  EXPECT_FALSE(DefaultsRegistered(reg, Options{}).value());
  with(kApps, "Probe", denied);
  EXPECT_TRUE(Is(DefaultsRegistered(reg, Options{}).error(), ErrPermission));
  with(kApps, "ReadString", missing);
  EXPECT_FALSE(DefaultsRegistered(reg, Options{}).value());
  with(kApps, "ReadString", denied);
  EXPECT_TRUE(Is(DefaultsRegistered(reg, Options{}).error(), ErrPermission));
  // A denied Probe of FileAssociations yields false, but a denied ValueNames read on it is an
  // error.
  with(kCaps + "\\FileAssociations", "Probe", denied);
  EXPECT_FALSE(DefaultsRegistered(reg, Options{}).value());
  with(kCaps + "\\FileAssociations", "ValueNames", denied);
  EXPECT_TRUE(Is(DefaultsRegistered(reg, Options{}).error(), ErrPermission));
  // Unregister: a record that cannot be read deletes nothing.
  with(kBackup, "Probe", denied);
  EXPECT_TRUE(Is(Unregister(reg, Options{}), ErrPermission));
  with(kBackup, "Probe", missing);
  EXPECT_FALSE(Unregister(reg, Options{}));
  EXPECT_EQ(reg.Dump(), registered);
  EXPECT_EQ(reg.notifications, 1);
}

}  // namespace
}  // namespace qv::shellreg
