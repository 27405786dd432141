// Every member of an archive ends as a file of its own: the later copy of a
// name is the one that comes out, and members whose different names the
// platform makes one file each get a file, on both roads and under every
// conflict policy. The platform's case folding and short names are played by
// the fault-injecting file system over the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/extract_internal.h"
#include "app/extract_into.h"
#include "app/fake_reader.h"
#include "base/context.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testing::ExtractInto;
using testing::FakeArchive;
using testing::Outcome;
using vfs::testing::FaultFS;
using Files = std::map<std::string, std::string>;

// Extracts a into dest, four workers on the worker road.
Outcome Unpack(FakeArchive& a, const fs::path& dest, vfs::FileSystem& fsys, bool solid, Conflict policy,
               bool flat = false) {
  return ExtractInto(a, dest, fsys, solid, archive::ErrorAction::kSkip, policy, [&](ExtractOptions& o) {
    o.Threads = 4;
    o.Flat = flat;
  });
}

// The files below root, by their names on disk, with their contents.
Files FilesUnder(const fs::path& root) {
  Files out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    out[fs::relative(item.path(), root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

constexpr Conflict kEveryPolicy[] = {Conflict::kSkip, Conflict::kOverwrite, Conflict::kRename, Conflict::kAsk,
                                     Conflict::kNewer};

const char* PolicyName(Conflict c) {
  switch (c) {
    case Conflict::kSkip: return "skip";
    case Conflict::kOverwrite: return "overwrite";
    case Conflict::kRename: return "rename";
    case Conflict::kAsk: return "ask";
    case Conflict::kNewer: return "newer";
  }
  return "?";
}

struct Case {
  const char* why;
  std::vector<std::pair<std::string, std::string>> members;  // path, data, in archive order; "x/": a folder
  Files want;                                                // under every policy but rename
  Files want_renaming;                                       // under rename, when it differs
  bool fold = false;                                         // the file system folds case
  std::vector<std::pair<std::string, std::string>> aliases;  // short name, long name
  Files before;                                              // the user's files before the run
};

// What the run writes for each member, on both roads and under each policy,
// and that nothing is skipped where only the archive's own members meet.
TEST(ExtractNamesTest, EveryMemberGetsItsOwnFile) {
  const Case cases[] = {
      {"the later copy of a name is the one that comes out",
       {{"f.txt", "old"}, {"f.txt", "new"}},
       {{"f.txt", "new"}},
       {{"f.txt", "old"}, {"f (2).txt", "new"}}},
      {"copies spelled with a leading ./ and a backslash are still one name",
       {{"d/f.txt", "old"}, {"./d\\f.txt", "new"}},
       {{"d/f.txt", "new"}},
       {{"d/f.txt", "old"}, {"d/f (2).txt", "new"}}},
      {"a name the rules rewrite, then the real one",
       {{"a*1.txt", "star"}, {"a_1.txt", "real"}},
       {{"a_1.txt", "star"}, {"a_1 (2).txt", "real"}}},
      {"the real name, then one the rules rewrite",
       {{"a_1.txt", "real"}, {"a*1.txt", "star"}},
       {{"a_1.txt", "real"}, {"a_1 (2).txt", "star"}}},
      {"a trailing dot beside its rewriting", {{"dot.", "dot"}, {"dot_", "real"}}, {{"dot_", "dot"}, {"dot_ (2)", "real"}}},
      {"three copies: the last one stays where the first went",
       {{"a*1.txt", "star"}, {"a_1.txt", "real 1"}, {"a_1.txt", "real 2"}},
       {{"a_1.txt", "star"}, {"a_1 (2).txt", "real 2"}},
       {{"a_1.txt", "star"}, {"a_1 (2).txt", "real 1"}, {"a_1 (3).txt", "real 2"}}},
      {"case twins where case folds",
       {{"Readme.txt", "one"}, {"README.TXT", "two"}},
       {{"Readme.txt", "one"}, {"README (2).TXT", "two"}},
       {},
       true},
      {"case twins and a later copy of the first",
       {{"f.txt", "1"}, {"F.TXT", "2"}, {"f.txt", "3"}},
       {{"f.txt", "3"}, {"F (2).TXT", "2"}},
       {{"f.txt", "1"}, {"F (2).TXT", "2"}, {"f (3).txt", "3"}},
       true},
      {"case twins in a folder spelled alike",
       {{"doc/Read.md", "one"}, {"doc/READ.md", "two"}},
       {{"doc/Read.md", "one"}, {"doc/READ (2).md", "two"}},
       {},
       true},
      {"a short alias of an earlier member's name",
       {{"longfilename.txt", "long"}, {"LONGFI~1.TXT", "short"}},
       {{"longfilename.txt", "long"}, {"LONGFI~1 (2).TXT", "short"}},
       {},
       true,
       {{"LONGFI~1.TXT", "longfilename.txt"}}},
      {"a folder reached through a short alias of another member's folder",
       {{"Program Files Long/a.txt", "long"}, {"PROG~MPG/a.txt", "alias"}, {"PROG~MPG/sub/c.txt", "c"}},
       {{"Program Files Long/a.txt", "long"}, {"PROG~MPG (2)/a.txt", "alias"}, {"PROG~MPG (2)/sub/c.txt", "c"}},
       {},
       true,
       {{"PROG~MPG", "Program Files Long"}}},
      {"a folder entry reached through a short alias of another folder entry",
       {{"Program Files Long/", ""}, {"PROG~MPG/", ""}, {"prog~mpg/b.txt", "b"}},
       {{"PROG~MPG (2)/b.txt", "b"}},
       {},
       true,
       {{"PROG~MPG", "Program Files Long"}}},
      {"a folder spelled like a short alias before the folder it could be one of",
       {{"PROG~MPG/b.txt", "b"}, {"Program Files Long/a.txt", "a"}},
       {{"PROG~MPG/b.txt", "b"}, {"Program Files Long/a.txt", "a"}},
       {},
       true,
       {{"PROG~MPG", "Program Files Long"}}},
      // Windows makes them one folder, and archives made there spell one
      // folder in several cases.
      {"folders whose names differ only in case are one folder",
       {{"Docs/a.txt", "a"}, {"DOCS/b.txt", "b"}, {"docs/", ""}},
       {{"docs/a.txt", "a"}, {"docs/b.txt", "b"}},  // the folder pass comes first
       {},
       true},
      {"the user's file under the case twins' name",
       {{"Readme.txt", "one"}, {"README.TXT", "two"}},
       {},  // per policy below
       {{"readme.txt", "mine"}, {"Readme (2).txt", "one"}, {"README (3).TXT", "two"}},
       true,
       {},
       {{"readme.txt", "mine"}}},
      {"the user's file under a name with two copies",
       {{"f.txt", "old"}, {"f.txt", "new"}},
       {},  // per policy below
       {{"f.txt", "mine"}, {"f (2).txt", "old"}, {"f (3).txt", "new"}},
       false,
       {},
       {{"f.txt", "mine"}}},
#ifndef _WIN32
      // Windows itself finds names without regard to case.
      {"case twins where case is kept",
       {{"Readme.txt", "one"}, {"README.TXT", "two"}},
       {{"Readme.txt", "one"}, {"README.TXT", "two"}}},
#endif
  };
  for (const Case& c : cases) {
    for (Conflict policy : kEveryPolicy) {
      for (bool solid : {false, true}) {
        SCOPED_TRACE(std::string(c.why) + ", " + PolicyName(policy) + (solid ? " (one pass)" : " (workers)"));
        testutil::TempDir tmp;
        for (const auto& [name, data] : c.before) std::ofstream(tmp.path() / name) << data;
        FakeArchive a;
        for (const auto& [path, data] : c.members) {
          if (path.ends_with('/')) {
            a.Dir(path);
          } else {
            a.File(path, data);
          }
        }
        FaultFS fsys;
        if (c.fold) fsys.FoldCase();
        for (const auto& [alias, name] : c.aliases) fsys.Alias(alias, name);
        const Outcome out = Unpack(a, tmp.path(), fsys, solid, policy);
        ASSERT_FALSE(out.err) << out.err.Message();

        Files want = policy == Conflict::kRename && !c.want_renaming.empty() ? c.want_renaming : c.want;
        int skipped = 0;
        if (!c.before.empty() && policy != Conflict::kRename) {
          // The user's file is the policy's; the members' own meeting is not.
          const bool replaces = policy == Conflict::kOverwrite;
          if (c.fold) {
            // The replacement takes the member's spelling, as on Windows.
            want = replaces ? Files{{"Readme.txt", "one"}, {"README (2).TXT", "two"}} : c.before;
          } else {
            want = replaces ? Files{{"f.txt", "new"}} : c.before;
          }
          // Newer: the members carry no time, so the user's file stays.
          skipped = replaces ? 0 : 2;
        }
        EXPECT_EQ(FilesUnder(tmp.path()), want);
        EXPECT_EQ(out.res.Skipped, skipped);
        EXPECT_EQ(out.res.Failed, 0);
      }
    }
  }
}

// The event of a member written elsewhere than its name says names the file
// it went to and tells why; the event of a later copy tells that it replaced
// the earlier one.
TEST(ExtractNamesTest, EventsNameTheFileWrittenAndWhy) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one pass" : "workers");
    testutil::TempDir tmp;
    FakeArchive a;
    a.File("d/Readme.txt", "one");
    a.File("d/README.TXT", "two");
    a.File("d/a*1.txt", "star");
    a.File("d/a_1.txt", "real");
    a.File("d/Readme.txt", "three");
    FaultFS fsys;
    fsys.FoldCase();
    const Outcome out = Unpack(a, tmp.path(), fsys, solid, Conflict::kSkip);
    ASSERT_FALSE(out.err) << out.err.Message();
    std::map<std::string, std::vector<const EntryEvent*>> by_path;
    for (const EntryEvent& ev : out.events) by_path[ev.Path].push_back(&ev);
    ASSERT_EQ(by_path["d/README.TXT"].size(), 1u);
    const EntryEvent& twin = *by_path["d/README.TXT"][0];
    EXPECT_EQ(twin.Status, kStatusOK);
    EXPECT_EQ(twin.Dest, "d/README (2).TXT");
    ASSERT_EQ(twin.Notes.size(), 1u);
    EXPECT_EQ(twin.Notes[0],
              std::string(detail::kMemberClash) + ": \"d/Readme.txt\" 와 \"d/README.TXT\" — `README (2).TXT` 로 풉니다");

    ASSERT_EQ(by_path["d/a_1.txt"].size(), 1u);
    const EntryEvent& real = *by_path["d/a_1.txt"][0];
    EXPECT_EQ(real.Dest, "d/a_1 (2).txt");
    ASSERT_EQ(real.Notes.size(), 1u);
    EXPECT_EQ(real.Notes[0],
              std::string(detail::kMemberAlias) + ": \"d/a*1.txt\" 와 \"d/a_1.txt\" — `a_1 (2).txt` 로 풉니다");

    ASSERT_EQ(by_path["d/Readme.txt"].size(), 2u);
    const EntryEvent* later =
        by_path["d/Readme.txt"][0]->Notes.empty() ? by_path["d/Readme.txt"][1] : by_path["d/Readme.txt"][0];
    EXPECT_EQ(later->Dest, "d/Readme.txt");
    EXPECT_EQ(later->Notes, std::vector<std::string>{std::string(detail::kReplacedCopy)});
    EXPECT_EQ(
        FilesUnder(tmp.path()),
        (Files{{"d/Readme.txt", "three"}, {"d/README (2).TXT", "two"}, {"d/a_1.txt", "star"}, {"d/a_1 (2).txt", "real"}}));
  }
}

// A member moved into a folder of its own names the folder it went to; the
// note that tells why goes with the member that got the folder.
TEST(ExtractNamesTest, EventsNameTheFolderGivenAndWhy) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "one pass" : "workers");
    testutil::TempDir tmp;
    FakeArchive a;
    a.File("Program Files Long/a.txt", "long");
    a.File("PROG~MPG/a.txt", "alias");
    a.File("PROG~MPG/b.txt", "b");
    FaultFS fsys;
    fsys.FoldCase();
    fsys.Alias("PROG~MPG", "Program Files Long");
    const Outcome out = Unpack(a, tmp.path(), fsys, solid, Conflict::kSkip);
    ASSERT_FALSE(out.err) << out.err.Message();
    std::map<std::string, const EntryEvent*> by_path;
    for (const EntryEvent& ev : out.events) by_path[ev.Path] = &ev;
    ASSERT_EQ(by_path.size(), 3u);
    EXPECT_EQ(by_path["PROG~MPG/a.txt"]->Dest, "PROG~MPG (2)/a.txt");
    EXPECT_EQ(by_path["PROG~MPG/a.txt"]->Notes,
              std::vector<std::string>{std::string(detail::kMemberAlias) +
                                       ": \"Program Files Long\" 와 \"PROG~MPG\" — `PROG~MPG (2)` 로 풉니다"});
    EXPECT_EQ(by_path["PROG~MPG/b.txt"]->Dest, "PROG~MPG (2)/b.txt");
    EXPECT_TRUE(by_path["PROG~MPG/b.txt"]->Notes.empty());
    EXPECT_EQ(by_path["Program Files Long/a.txt"]->Dest, "Program Files Long/a.txt");
  }
}

// On the worker road an earlier copy that takes long to write still comes
// before the later one, run after run; with --flat, members of one last
// name from different folders are different members.
TEST(ExtractNamesTest, LaterCopyWinsOnWorkersWhateverTheirSpeed) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    testutil::TempDir tmp;
    FakeArchive a;
    a.chunk = 4 << 10;
    a.read_delay = std::chrono::microseconds(200);
    a.File("x.txt", std::string(64 << 10, 'o'));  // sixteen slow reads
    a.File("y.txt", "y");
    a.File("x.txt", "new");
    a.File("sub/x.txt", "sub");
    FaultFS fsys;
    const Outcome out = Unpack(a, tmp.path(), fsys, false, Conflict::kSkip, /*flat=*/true);
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_GT(out.res.Workers, 1);
    EXPECT_EQ(FilesUnder(tmp.path()), (Files{{"x.txt", "new"}, {"y.txt", "y"}, {"x (2).txt", "sub"}}));
  }
}

}  // namespace
}  // namespace qv::app
