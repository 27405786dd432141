// The Windows side's rules, run natively: Wine reports no reparse tags,
// does not enforce MAX_PATH and keeps no unpaired surrogates, so a green
// Wine run alone would prove nothing here.
#include "vfs/win_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "vfs/output.h"
#include "vfs/path.h"
#include "vfs/rollback.h"
#include "vfs/safejoin.h"

namespace qv::vfs {
namespace {

using win::RawInfo;

constexpr uint32_t kDir = win::kAttributeDirectory;
constexpr uint32_t kReparse = win::kAttributeReparsePoint;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kOffline = 0x1000;

struct KindCase {
  const char* what;
  uint32_t attrs;
  uint32_t tag;
  FileKind want;
};

// Only name surrogates (links, junctions) are links; the rest of the reparse
// points are the file or folder itself.
const KindCase kKinds[] = {
    {"plain file", kArchive, 0, FileKind::kRegular},
    {"plain folder", kDir, 0, FileKind::kDir},
    {"symbolic link to a file", kArchive | kReparse, win::kTagSymlink, FileKind::kSymlink},
    {"symbolic link to a folder", kDir | kReparse, win::kTagSymlink, FileKind::kSymlink},
    {"junction", kDir | kReparse, win::kTagMountPoint, FileKind::kSymlink},
    {"cloud placeholder folder", kDir | kReparse, win::kTagCloud, FileKind::kDir},
    {"cloud placeholder folder, tag with flags", kDir | kReparse, win::kTagCloudDir, FileKind::kDir},
    {"cloud placeholder file", kArchive | kReparse | kOffline, win::kTagCloud, FileKind::kRegular},
    {"deduplicated file", kArchive | kReparse, win::kTagDedup, FileKind::kRegular},
    {"app execution alias", kArchive | kReparse, win::kTagAppExecLink, FileKind::kRegular},
    {"device", win::kAttributeDevice, 0, FileKind::kOther},
    {"tag without the reparse attribute", kArchive, win::kTagSymlink, FileKind::kRegular},
};

TEST(WinRulesTest, OnlyLinkTagsMakeLinks) {
  for (const KindCase& c : kKinds) {
    const FileInfo info = win::infoFromRaw({.Attributes = c.attrs, .ReparseTag = c.tag, .Size = 5});
    EXPECT_EQ(info.Kind, c.want) << c.what;
    EXPECT_EQ(info.WinAttributes, c.attrs) << c.what;
    EXPECT_EQ(info.Size, 5) << c.what;
    EXPECT_EQ(info.Perm, 0u) << c.what;  // no Unix bits, whatever the kind
  }
}

TEST(WinRulesTest, RecordTimesAndSize) {
  const FileInfo info = win::infoFromRaw({.Attributes = kArchive | win::kAttributeReadOnly,
                                          .Size = ~uint64_t{0},
                                          .CreationTime = 0,
                                          .LastWriteTime = 132000000000000000ull});
  EXPECT_EQ(info.Size, INT64_MAX);  // clamped, never negative
  EXPECT_TRUE(info.CreateTime.IsZero());  // 0 is "not recorded", not 1601
  EXPECT_EQ(info.ModTime, FromFileTime(132000000000000000ull));
  // The read-only flag stays an attribute: no made-up permission bits.
  EXPECT_EQ(info.Perm, 0u);
  EXPECT_EQ(info.WinAttributes & win::kAttributeReadOnly, win::kAttributeReadOnly);
  EXPECT_TRUE(info.HasWinData);
}

// A handle's record carries the volume and file index; a listing's does not,
// and its identity stays unknown rather than a made-up one.
TEST(WinRulesTest, IdentityOnlyFromAHandlesRecord) {
  const FileInfo held = win::infoFromRaw({.Attributes = kArchive, .HasId = true, .VolumeSerial = 7, .FileIndex = 42});
  EXPECT_TRUE(held.Id.Known);
  EXPECT_EQ(held.Id.Device, 7u);
  EXPECT_EQ(held.Id.Index, 42u);
  const FileInfo listed = win::infoFromRaw({.Attributes = kArchive});
  EXPECT_FALSE(listed.Id.Known);
  EXPECT_FALSE(listed.Id.SameFile(listed.Id));
}

// A file system that answers from a table of Windows records, through the
// same conversion the Windows side uses: a synced folder tree with a
// placeholder folder, a junction and a link.
class RecordFS final : public FileSystem {
 public:
  void Put(const std::string& path, RawInfo raw) {
    std::lock_guard lock(mu_);
    records_[path] = raw;
  }

  Result<FileInfo> Lstat(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return Errorf("lstat %s: %w", path, ErrNotExist);
    return win::infoFromRaw(it->second);
  }
  Result<FileInfo> Stat(const std::string& path) override { return Lstat(path); }
  Error Mkdir(const std::string& path) override {
    std::lock_guard lock(mu_);
    if (records_.contains(path)) return Errorf("mkdir %s: %w", path, ErrExist);
    records_[path] = {.Attributes = kDir};
    ++made_;
    return {};
  }
  int Made() const { return made_; }

  Result<FilePtr> Open(const std::string&, OpenMode, uint32_t) override { return ErrUnused; }
  Result<std::vector<DirEntry>> ReadDir(const std::string&) override { return ErrUnused; }
  Error Remove(const std::string&) override { return ErrUnused; }
  // Every folder of the table counts as empty.
  Error RemoveDir(const std::string& path) override {
    std::lock_guard lock(mu_);
    if (records_.erase(path) == 0) return Errorf("remove %s: %w", path, ErrNotExist);
    return {};
  }
  bool Has(const std::string& path) {
    std::lock_guard lock(mu_);
    return records_.contains(path);
  }
  Error Rename(const std::string&, const std::string&) override { return ErrUnused; }
  Error RenameNoReplace(const std::string&, const std::string&) override { return ErrUnused; }
  Result<uint32_t> Attributes(const std::string&) override { return ErrUnused; }
  Error SetAttributes(const std::string&, uint32_t) override { return ErrUnused; }
  Error SetFileMeta(File&, const Meta&) override { return ErrUnused; }
  Error SetPathMeta(const std::string&, const Meta&) override { return ErrUnused; }
  Result<int64_t> DiskFree(const std::string&) override { return ErrUnused; }
  Error Random(std::span<std::byte>) override { return ErrUnused; }
  Result<std::string> Abs(const std::string& p) override { return p; }
  Result<std::string> Realpath(const std::string& p) override { return p; }
  Result<std::string> Getwd() override { return ErrUnused; }
  std::string TempDir() override { return "/tmp"; }

 private:
  inline static const Error ErrUnused = NewError("not used by this test");
  std::mutex mu_;
  std::map<std::string, RawInfo> records_;
  int made_ = 0;
};

TEST(WinRulesTest, ExtractionIntoPlaceholderFoldersButNotThroughLinks) {
  const std::string root = Clean("/home/user/OneDrive");
  auto at = [&](const std::string& rel) { return JoinPath(root, rel); };
  RecordFS fs;
  fs.Put(root, {.Attributes = kDir | kReparse, .ReparseTag = win::kTagCloud});
  fs.Put(at("Documents"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagCloudDir});
  fs.Put(at("Documents/Archive"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagCloud});
  fs.Put(at("Deduped"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagDedup});
  fs.Put(at("Junction"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagMountPoint});
  fs.Put(at("Documents/Link"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagSymlink});
  fs.Put(at("Alias"), {.Attributes = kArchive | kReparse, .ReparseTag = win::kTagAppExecLink});

  struct Case {
    const char* folder;
    Error want;  // none: made
  } cases[] = {
      {"Documents/Archive/new/deeper", {}}, {"Deduped/x", {}},           {"Junction/x", ErrPathEscape},
      {"Documents/Link/x", ErrPathEscape},  {"Alias/x", ErrFolderTaken},  // a file, not a folder
  };
  Dirs dirs(root, fs);
  for (const auto& c : cases) {
    Error err = dirs.Ensure(at(c.folder));
    if (c.want) {
      EXPECT_TRUE(Is(err, c.want)) << c.folder << ": " << err.Message();
    } else {
      EXPECT_FALSE(err) << c.folder << ": " << err.Message();
    }
  }
  EXPECT_EQ(fs.Made(), 3);  // new, new/deeper, Deduped/x; nothing below a link
}

// Taking a folder back judges the same records on the way down: it goes
// through placeholder and deduplicated folders, but never through a junction
// or link, and never removes one.
TEST(WinRulesTest, RemovalGoesThroughPlaceholdersButNotThroughLinks) {
  const std::string root = Clean("/home/user/OneDrive");
  auto at = [&](const std::string& rel) { return JoinPath(root, rel); };
  RecordFS fs;
  fs.Put(root, {.Attributes = kDir | kReparse, .ReparseTag = win::kTagCloud});
  fs.Put(at("Documents"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagCloudDir});
  fs.Put(at("Documents/new"), {.Attributes = kDir});
  fs.Put(at("Deduped"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagDedup});
  fs.Put(at("Deduped/x"), {.Attributes = kDir});
  fs.Put(at("Junction"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagMountPoint});
  fs.Put(at("Junction/x"), {.Attributes = kDir});
  fs.Put(at("Documents/Link"), {.Attributes = kDir | kReparse, .ReparseTag = win::kTagSymlink});
  fs.Put(at("Documents/Link/x"), {.Attributes = kDir});
  fs.Put(at("Alias"), {.Attributes = kArchive | kReparse, .ReparseTag = win::kTagAppExecLink});
  fs.Put(at("Alias/x"), {.Attributes = kDir});

  struct Case {
    const char* folder;
    Error want;  // none: removed
  } cases[] = {
      {"Documents/new", {}},
      {"Deduped/x", {}},
      {"Junction/x", ErrPathEscape},
      {"Junction", ErrPathEscape},
      {"Documents/Link/x", ErrPathEscape},
      {"Alias/x", ErrNotDir},  // a file on the way
  };
  Dirs dirs(root, fs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Error err = dirs.RemoveEmpty(at(c.folder));
    if (c.want) {
      EXPECT_TRUE(Is(err, c.want)) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_EQ(fs.Has(at(c.folder)), static_cast<bool>(c.want));
  }
}

// Every kind of path that the seam hands to a wide-character call, at every
// length around the limits: the long form exactly where it is needed.
TEST(WinRulesTest, EveryPathKindGetsTheLongFormWhenItNeedsIt) {
  struct Root {
    const char* what;
    std::string path;
  } roots[] = {{"drive", "C:\\Users\\me\\Downloads"}, {"share", "\\\\server\\share\\out"}};
  for (const Root& root : roots) {
    for (size_t target_len = 200; target_len <= 400; ++target_len) {
      // An entry name that makes the joined target exactly target_len bytes.
      const size_t name_len = target_len - root.path.size() - 1;
      std::string entry;
      while (entry.size() + 1 < name_len) entry += entry.size() % 50 == 49 ? '/' : 'a';
      entry += 'z';
      const Base base(root.path, {}, PathStyle::kWindows);
      auto joined = base.Join(entry);
      ASSERT_TRUE(joined.ok()) << joined.error().Message();
      const std::string target = joined->Path;
      std::string sibling = target;
      sibling.append(kTempMarker).append("-ABCDEFGHIJKL");
      ASSERT_EQ(shortPath(target, PathStyle::kWindows).size(), target_len);

      struct Kind {
        const char* what;
        std::string path;
        win::PathUse use;
      } kinds[] = {
          {"target", target, win::PathUse::kFile},
          {"temporary sibling", sibling, win::PathUse::kFile},
          {"zone stream", target + ":Zone.Identifier", win::PathUse::kFile},
          {"folder", Dir(target, PathStyle::kWindows), win::PathUse::kFolder},
      };
      for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(root.what) + ", " + k.what + ", target of " + std::to_string(target_len));
        const std::string plain = shortPath(k.path, PathStyle::kWindows);
        const size_t limit = k.use == win::PathUse::kFolder ? win::kFolderLimit : win::kFileLimit;
        const std::string sys = win::sysPath(k.path, k.use);
        if (plain.size() >= limit) {
          const bool share = plain.starts_with("\\\\");
          std::string want = share ? "\\\\?\\UNC" : "\\\\?\\";
          want.append(plain, share ? 1 : 0);
          EXPECT_EQ(sys, want);
          EXPECT_EQ(sys.find('/'), std::string::npos);
        } else {
          EXPECT_EQ(sys, k.path);
        }
      }
    }
  }
}

TEST(WinRulesTest, LongFormTakesOnlyCleanAbsolutePaths) {
  const std::string long_tail(300, 'x');
  struct Case {
    std::string in;
    win::PathUse use;
    std::string want;
  } cases[] = {
      {"C:\\short", win::PathUse::kFile, "C:\\short"},
      {"C:/a/./b/../" + long_tail, win::PathUse::kFile, "\\\\?\\C:\\a\\" + long_tail},
      {"\\\\?\\C:\\" + long_tail, win::PathUse::kFile, "\\\\?\\C:\\" + long_tail},  // already in the form
      {"\\\\.\\PhysicalDrive0", win::PathUse::kFile, "\\\\.\\PhysicalDrive0"},
      {"rel\\" + long_tail, win::PathUse::kFile, "rel\\" + long_tail},  // made absolute by the adapter first
      {"C:\\" + std::string(246, 'd'), win::PathUse::kFolder, "\\\\?\\C:\\" + std::string(246, 'd')},  // 249 bytes
      {"C:\\" + std::string(246, 'd'), win::PathUse::kFile, "C:\\" + std::string(246, 'd')},
  };
  for (const Case& c : cases) EXPECT_EQ(win::sysPath(c.in, c.use), c.want) << c.in.substr(0, 20);
  EXPECT_TRUE(win::needsAbsolute("rel\\" + long_tail, win::PathUse::kFile));
  EXPECT_FALSE(win::needsAbsolute("C:\\" + long_tail, win::PathUse::kFile));
  EXPECT_FALSE(win::needsAbsolute("rel", win::PathUse::kFile));
}

// Names with unpaired surrogates survive the way to UTF-8 and back, and two
// of them never collide.
TEST(WinRulesTest, NamesConvertWithoutLoss) {
  struct Case {
    const char* what;
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {"ASCII", u"plain.txt", "plain.txt"},
      {"Hangul", u"\uD55C\uAE00.txt", "\xED\x95\x9C\xEA\xB8\x80.txt"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high", std::u16string{u'a', char16_t{0xD800}, u'b'}, "a\xED\xA0\x80" "b"},
      {"lone low", std::u16string{u'a', char16_t{0xDC00}}, "a\xED\xB0\x80"},
      {"high at end", std::u16string{u'x', char16_t{0xDBFF}}, "x\xED\xAF\xBF"},
      {"reversed pair", std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::nameOf(c.wide), c.utf8) << c.what;
    EXPECT_EQ(win::wideOf(c.utf8), c.wide) << c.what;
    EXPECT_EQ(win::wideLength(c.utf8), c.wide.size()) << c.what;  // what the length limits count
  }
  // Before, both names became "a\uFFFD": now they stay apart.
  EXPECT_NE(win::nameOf(std::u16string{u'a', char16_t{0xD800}}), win::nameOf(std::u16string{u'a', char16_t{0xD801}}));
  EXPECT_NE(win::nameOf(std::u16string{u'a', char16_t{0xD800}}), win::nameOf(u"a\uFFFD"));
  // Bytes that no Windows name can hold become U+FFFD, one per byte.
  EXPECT_EQ(win::wideOf("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(win::wideLength("a\xFF\xFE"), 3u);
  // A lone surrogate in a long path still gets the long form and keeps it.
  const std::string name = "C:\\" + std::string(300, 'n') + "\xED\xA0\x80";
  const std::u16string wide = win::wideOf(win::sysPath(name, win::PathUse::kFile));
  EXPECT_EQ(wide.back(), char16_t{0xD800});
  EXPECT_EQ(win::nameOf(wide), "\\\\?\\" + name);
}

}  // namespace
}  // namespace qv::vfs
