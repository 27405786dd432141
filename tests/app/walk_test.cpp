// The input walk: in-archive names, order, selectors, links, unreadable
// folders and the run's own output.
#include "app/walk.h"

#include <gtest/gtest.h>

#include "app/create_fixture.h"
#include "app/walk_names.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

using vfs::PathStyle;

// input and base_dir are given as typed, abs_input and abs_base as absolute paths, and an empty
// base_dir means no base folder. want is the in-archive name, or, after "!", a prefix of the
// expected error message.
struct NameCase {
  const char* why;
  PathStyle style;
  const char* input;
  const char* abs_input;
  const char* base_dir;
  const char* abs_base;
  const char* want;  // the name, or the error text when it starts with "!"
};

// With no base, the name is the input's last component, and roots, "." and ".." reaching a root
// give "", which puts the contents at the archive's root. With a base, the name is the path below
// it joined with "/". Windows compares without case, and components are compared whole, so
// C:\database is outside C:\data. Error texts quote paths with escaped backslashes.
TEST(InArchiveName, TableOfInputsAndBaseFolders) {
  const PathStyle W = PathStyle::kWindows, X = PathStyle::kPosix;
  const NameCase cases[] = {
      {"folder by its own name", W, R"(C:\data\photos)", R"(C:\data\photos)", "", "", "photos"},
      {"trailing separator", W, R"(photos\)", R"(C:\work\photos)", "", "", "photos"},
      {"dot puts contents at the root", W, ".", R"(C:\work)", "", "", ""},
      {"drive root", W, R"(D:\)", R"(D:\)", "", "", ""},
      {"root of the current drive", W, R"(\)", R"(C:\)", "", "", ""},
      {"dot-dot that reaches a root", W, "..", R"(C:\)", "", "", ""},
      {"share root", W, R"(\\host\share)", R"(\\host\share)", "", "", ""},
      {"posix root", X, "/", "/", "", "", ""},
      {"posix file", X, "a/b.txt", "/w/a/b.txt", "", "", "b.txt"},
      {"below the base", W, R"(C:\data\photos\2024)", R"(C:\data\photos\2024)", R"(C:\data)", R"(C:\data)",
       "photos/2024"},
      {"base compared without case", W, R"(c:\DATA\Photos)", R"(c:\DATA\Photos)", R"(C:\data)", R"(C:\data)",
       "Photos"},
      {"base with trailing separator", W, R"(C:\data\a)", R"(C:\data\a)", R"(C:\data\)", R"(C:\data)", "a"},
      {"the base itself", W, R"(C:\data)", R"(C:\data)", R"(C:\data)", R"(C:\data)", ""},
      {"share", W, R"(\\host\share\d\f)", R"(\\host\share\d\f)", R"(\\host\share)", R"(\\host\share)", "d/f"},
      {"outside the base", W, R"(C:\other\x)", R"(C:\other\x)", R"(C:\data)", R"(C:\data)",
       R"(!"C:\\other\\x" 는 --base-dir "C:\\data" 바깥에 있다)"},
      {"a sibling whose name starts like the base", W, R"(C:\database)", R"(C:\database)", R"(C:\data)",
       R"(C:\data)", R"(!"C:\\database" 는 --base-dir "C:\\data" 바깥에 있다)"},
      {"above the base", W, R"(C:\)", R"(C:\)", R"(C:\data)", R"(C:\data)",
       R"(!"C:\\" 는 --base-dir "C:\\data" 바깥에 있다)"},
      {"posix base is case-sensitive", X, "/Data/x", "/Data/x", "/data", "/data",
       R"(!"/Data/x" 는 --base-dir "/data" 바깥에 있다)"},
      {"another drive", W, R"(D:\x)", R"(D:\x)", R"(C:\data)", R"(C:\data)",
       R"(!--base-dir "C:\\data" 기준으로 "D:\\x" 의 경로를 만들 수 없다: )"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = detail::inArchiveName(c.input, c.abs_input, c.base_dir, c.abs_base, c.style);
    const std::string want = c.want;
    // Matching by prefix lets the "another drive" case ignore the cause appended after ": ".
    if (want.starts_with("!")) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().Message().starts_with(want.substr(1))) << got.error().Message();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, want);
    }
  }
}

// The result leads from the first path to the second: C:\a\b to C:\a\c\d is ..\c\d. Windows
// ignores case, equal paths give ".", and a different drive or share has no relative path and
// fails.
TEST(RelPath, UpwardStepsAndVolumes) {
  const PathStyle W = PathStyle::kWindows;
  EXPECT_EQ(detail::relPath(R"(C:\a\b)", R"(C:\a\c\d)", W).value(), R"(..\c\d)");
  EXPECT_EQ(detail::relPath(R"(C:\a\b\c)", R"(C:\a)", W).value(), R"(..\..)");
  EXPECT_EQ(detail::relPath(R"(C:\A\B)", R"(c:\a\b\x)", W).value(), "x");
  EXPECT_EQ(detail::relPath("/a/b", "/a/b", PathStyle::kPosix).value(), ".");
  EXPECT_FALSE(detail::relPath(R"(C:\a)", R"(D:\a)", W).ok());
  EXPECT_FALSE(detail::relPath(R"(\\h\s\a)", R"(\\h\t\a)", W).ok());
}

// The archive path matches with case folding on Windows only. Names carrying the temporary suffix,
// or a spill file's name, count as outputs whatever the archive is called, but an added ".bak"
// does not.
TEST(IsOutputPath, ArchiveAndTemporaryOutputs) {
  const PathStyle W = PathStyle::kWindows, X = PathStyle::kPosix;
  EXPECT_TRUE(detail::isOutputPath(R"(C:\w\OUT.ZIP)", R"(c:\w\out.zip)", W));
  EXPECT_FALSE(detail::isOutputPath("/w/OUT.ZIP", "/w/out.zip", X));
  EXPECT_TRUE(detail::isOutputPath("/w/x.zip.quorvelin-tmp-AbCdEf012345", "/w/out.zip", X));
  EXPECT_TRUE(detail::isOutputPath("/w/quorvelin-spill-1.quorvelin-tmp", "/w/out.zip", X));
  EXPECT_FALSE(detail::isOutputPath("/w/out.zip.bak", "/w/out.zip", X));
  // Hangul case does not fold; Latin letters beyond ASCII do.
  EXPECT_TRUE(detail::sameName("ÄRGER", "ärger", W));
  EXPECT_FALSE(detail::sameName("ärger", "arger", W));
}

// One name, one member: what a second source under a taken name does.
TEST(WalkNames, TheSameFileOnceAnythingElseUnderATakenNameRefused) {
  using Source = detail::WalkNames::Source;
  // one and other are distinct known identities. unknown is default-constructed, which makes Take
  // call the lookup given to WalkNames.
  const vfs::FileId one{1, 10, true}, other{1, 11, true}, unknown{};
  struct Step {
    const char* name;
    Source src;
    const char* want;  // "new", "again", or the refusal's text after the sentinel's
  };
  // Each case feeds its steps in order to one WalkNames. Take returns true for a new name, false
  // for the same source again, and ErrSameName naming both source paths on a clash. A file below a
  // file's name clashes in either order, while two folders under one name merge.
  const struct {
    const char* why;
    std::vector<Step> steps;
  } cases[] = {
      {"one file given twice", {{"a.txt", {"/x/a.txt", one}, "new"}, {"a.txt", {"/x/./a.txt", one}, "again"}}},
      {"names compare cleaned", {{"./d/a.txt", {"/x/d/a.txt", one}, "new"}, {"d//a.txt", {"/y", one}, "again"}}},
      {"names compare byte for byte", {{"a.txt", {"/x/a.txt", one}, "new"}, {"A.txt", {"/x/A.txt", other}, "new"}}},
      {"two files under one name",
       {{"f.txt", {"/x/f.txt", one}, "new"}, {"f.txt", {"/y/f.txt", other}, R"("f.txt" — "/x/f.txt" 와 "/y/f.txt")"}}},
      {"a file and a folder", {{"d", {"/x/d", one, true}, "new"}, {"d", {"/y/d", one}, R"("d" — "/x/d" 와 "/y/d")"}}},
      {"folders under one name merge", {{"d", {"/x/d", one, true}, "new"}, {"d", {"/y/d", other, true}, "again"}}},
      {"a member below a file's name",
       {{"d", {"/x/d", one}, "new"}, {"d/e/f", {"/y/d/e/f", other}, R"("d" — "/x/d" 와 "/y/d/e/f")"}}},
      {"a file where members lie below its name",
       {{"d/e/f", {"/y/d/e/f", other}, "new"}, {"d", {"/x/d", one}, R"("d" — "/y/d/e/f" 와 "/x/d")"}}},
      {"a name beside a file's is no clash", {{"d", {"/x/d", one}, "new"}, {"d.txt", {"/x/d.txt", other}, "new"}}},
      {"unknown identities are asked for",
       {{"a", {"/x/same", unknown}, "new"}, {"a", {"/y/same", unknown}, "again"}}},
      {"an identity that cannot be found matches nothing",
       {{"a", {"/x/gone", unknown}, "new"}, {"a", {"/y/gone", unknown}, R"("a" — "/x/gone" 와 "/y/gone")"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Paths ending in "same" are one file; "gone" ones cannot be looked at.
    detail::WalkNames names([](const std::string& path) {
      return path.ends_with("same") ? vfs::FileId{2, 20, true} : vfs::FileId{};
    });
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.name);
      qv::Result<bool> got = names.Take(step.name, step.src);
      const std::string want = step.want;
      if (want == "new" || want == "again") {
        ASSERT_TRUE(got.ok()) << got.error().Message();
        // *got is true only when the name was newly taken.
        EXPECT_EQ(*got, want == "new");
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(Is(got.error(), ErrSameName));
        EXPECT_NE(got.error().Message().find(want), std::string::npos) << got.error().Message();
      }
    }
  }
}

using WalkTest = CreateFixture;

// Children are sorted by bytes: "2024/" before letters, "Z.txt" before "a.jpg", and the Hangul
// name last. There are 8 items, of which 3 are folders (photos, 2024, empty), and 2 + 1 + 3 + 1 +
// 1 = 8 bytes.
TEST_F(WalkTest, FolderNamesChildrenInByteOrderWithEmptyFoldersAndMetadata) {
  File("photos/b.jpg", "bb");
  File("photos/a.jpg", "a");
  File("photos/2024/c.jpg", "ccc");
  File("photos/한글.txt", "k");
  File("photos/Z.txt", "z");
  Dir("photos/empty");
  // a.jpg is made read-only so its recorded mode can be checked as 0444 on POSIX.
  fs::permissions(P("photos/a.jpg"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto [res, err] = Run(P("out.qvt"), Opts({P("photos")}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"photos/", "photos/2024/", "photos/2024/c.jpg", "photos/Z.txt",
                                               "photos/a.jpg", "photos/b.jpg", "photos/empty/", "photos/한글.txt"}));
  EXPECT_EQ(res.Items, 8);
  EXPECT_EQ(res.Dirs, 3);
  EXPECT_EQ(res.Files, 5);
  EXPECT_EQ(res.Bytes, 8);
  // The fake writer's state is guarded by state->mu.
  std::lock_guard lock(state->mu);
  for (const archive::Entry& e : state->added) {
    SCOPED_TRACE(e.Path);
    EXPECT_FALSE(e.ModTime.IsZero());
    // IsDir must agree with the kDir bit in Mode.
    EXPECT_EQ(e.IsDir, (e.Mode & archive::mode::kDir) != 0);
#ifndef _WIN32
    if (e.Path == "photos/a.jpg") {
      EXPECT_EQ(e.Mode, 0444u);
    }
    if (e.Path == "photos/b.jpg") {
      EXPECT_EQ(e.Mode & 0200u, 0200u);
    }
#endif
  }
}

// An input that is itself the base folder puts its contents at the root, with no "data/" entry.
TEST_F(WalkTest, RootContentsBaseFolderAndKeepAttrs) {
  File("data/photos/2024/b.jpg");
  File("data/top.txt");
  {
    // Inputs whose contents go to the root: the base folder itself.
    CreateOptions o = Opts({P("data")});
    o.BaseDir = P("data");
    auto [res, err] = Run(P("a.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Added(), (std::vector<std::string>{"photos/", "photos/2024/", "photos/2024/b.jpg", "top.txt"}));
  }
  // The fixture keeps added entries across runs, so they are cleared before the second one.
  state->added.clear();
  {
    CreateOptions o = Opts({P("data/photos/2024")});
    o.BaseDir = P("data");
    o.KeepAttrs = false;
    auto [res, err] = Run(P("b.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    // An input below the base gets its path from the base, photos/2024/, but the parent photos/
    // gets no entry of its own.
    EXPECT_EQ(Added(), (std::vector<std::string>{"photos/2024/", "photos/2024/b.jpg"}));
    std::lock_guard lock(state->mu);
    // added[1] is b.jpg. With KeepAttrs off, its access and creation times stay zero.
    EXPECT_TRUE(state->added[1].Attrs.AccessedAt.IsZero());
    EXPECT_TRUE(state->added[1].Attrs.CreatedAt.IsZero());
  }
}

TEST_F(WalkTest, DotInputFromTheWorkingFolder) {
  File("w/a.txt");
  File("w/sub/b.txt");
  const fs::path old = fs::current_path();
  // The working folder is restored before any assertion, so a failure cannot leave the process in
  // w for later tests.
  fs::current_path(Native(P("w")));
  auto [res, err] = Run(P("out.qvt"), Opts({"."}));
  fs::current_path(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
}

// Recurse off keeps the folder entry and its direct files, and sub is not even logged.
TEST_F(WalkTest, RecurseOffKeepsOnlyDirectFiles) {
  File("in/a.txt");
  File("in/sub/b.txt");
  CreateOptions o = Opts({P("in")});
  o.Recurse = false;
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt"}));
  EXPECT_EQ(log.Find("in/sub"), nullptr);
}

// The Include run has no folder entries, yet folders are still walked, and direct.log is added
// because it was named. The Exclude run matches "build" by whole name at any depth, including the
// file in/x/build and the top input build, but not build2.
TEST_F(WalkTest, IncludeAndExcludePatterns) {
  File("in/a.txt");
  File("in/b.log");
  File("in/sub/c.txt");
  File("in/build/d.txt");
  File("in/sub/build/e.txt");
  File("in/sub/build2/f.txt");
  File("in/x/build", "a file named build");
  File("direct.log");
  File("build/g.txt");
  {
    CreateOptions o = Opts({P("in"), P("direct.log")});
    o.Include = {"*.txt"};
    auto [res, err] = Run(P("inc.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    // No folder entries; folders still walked; a file named directly always.
    EXPECT_EQ(Added(), (std::vector<std::string>{"in/a.txt", "in/build/d.txt", "in/sub/build/e.txt",
                                                 "in/sub/build2/f.txt", "in/sub/c.txt", "direct.log"}));
  }
  state->added.clear();
  // The log is cleared as well, since the checks on the second run read its lines.
  log.events.clear();
  {
    CreateOptions o = Opts({P("in"), P("build")});
    o.Exclude = {"build"};
    auto [res, err] = Run(P("exc.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt", "in/b.log", "in/sub/", "in/sub/build2/",
                                                 "in/sub/build2/f.txt", "in/sub/c.txt", "in/x/"}));
    EXPECT_EQ(res.Skipped, 0);  // left out silently
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("build/"), std::string::npos) << line;
  }
}

// The malformed pattern "[" ends the run with ErrBadPattern before the output file exists. The
// result still names the path and format.
TEST_F(WalkTest, MalformedPatternEndsTheRunBeforeAnythingIsWritten) {
  File("in/a.txt");
  CreateOptions o = Opts({P("in")});
  o.Exclude = {"["};
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrBadPattern));
  EXPECT_EQ(res.Path, P("out.qvt"));
  EXPECT_EQ(res.Format, "qvt");
  EXPECT_FALSE(fs::exists(P("out.qvt")));
}

#ifndef _WIN32
// Not followed, every link is skipped with the --follow-symlinks hint. Followed, file links are
// added under the link's name, a dangling link is skipped as unreadable, and a link to a folder is
// still skipped. Skips are counted in Skipped, listed in walk order with top-link last.
TEST_F(WalkTest, SymbolicLinks) {
  File("in/real.txt", "target data");
  File("elsewhere/t.txt", "outside");
  Dir("in/realdir");
  fs::create_symlink(P("in/real.txt"), P("in/file-link"));
  fs::create_symlink(P("elsewhere"), P("in/dir-link"));
  fs::create_symlink(P("in/missing"), P("in/dangling"));
  fs::create_symlink(P("elsewhere/t.txt"), P("top-link"));
  struct Case {
    const char* why;
    bool follow;
    std::vector<std::string> added;
    std::vector<std::string> skipped;  // "path: reason prefix"
  };
  const Case cases[] = {
      {"not followed",
       false,
       {"in/", "in/real.txt", "in/realdir/"},
       {"in/dangling: 심볼릭 링크 (--follow-symlinks", "in/dir-link: 심볼릭 링크 (--follow-symlinks",
        "in/file-link: 심볼릭 링크 (--follow-symlinks", "top-link: 심볼릭 링크 (--follow-symlinks"}},
      {"followed",
       true,
       {"in/", "in/file-link", "in/real.txt", "in/realdir/", "top-link"},
       {"in/dangling: 심볼릭 링크 대상을 읽을 수 없다: ", "in/dir-link: 디렉터리를 가리키는 심볼릭 링크는 따라가지 않는다"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    state->added.clear();
    log.events.clear();
    CreateOptions o = Opts({P("in"), P("top-link")});
    o.FollowSymlinks = c.follow;
    // Each case writes to a file named after it, so followed.qvt can be read after the loop.
    auto [res, err] = Run(P(std::string(c.why) + ".qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Added(), c.added);
    std::vector<std::string> skipped;
    for (const EntryEvent& ev : log.events) {
      if (ev.Status == kStatusSkip) skipped.push_back(ev.Path + ": " + ev.Err.Message());
    }
    ASSERT_EQ(skipped.size(), c.skipped.size());
    for (size_t i = 0; i < skipped.size(); ++i) EXPECT_TRUE(skipped[i].starts_with(c.skipped[i])) << skipped[i];
    EXPECT_EQ(res.Skipped, static_cast<int>(c.skipped.size()));
  }
  // A followed link bears the link's name and the target's size and data.
  const auto members = ReadFakeArchive(P("followed.qvt"));
  EXPECT_EQ(members.at("in/file-link"), "target data");
  EXPECT_EQ(members.at("top-link"), "outside");
}
#endif

// FaultFS fails every directory read of "locked". The folder still gets its entry and an OK event,
// then a skip event carrying ErrInjected. secret.txt is missing, z.txt follows, and the single
// skip makes the result partial.
TEST_F(WalkTest, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  File("in/a.txt");
  File("in/locked/secret.txt");
  File("in/z.txt");
  vfs::testing::FaultFS faults;
  faults.FailAlways(vfs::testing::Op::kReadDir, "locked");
  auto [res, err] = Run(P("out.qvt"), Opts({P("in")}), &faults);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt", "in/locked/", "in/z.txt"}));
  // The folder gets its entry; its listing fails.
  ASSERT_NE(log.Find("in/locked", kStatusOK), nullptr);
  const EntryEvent* ev = log.Find("in/locked", kStatusSkip);
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(Is(ev->Err, vfs::testing::ErrInjected));
  EXPECT_EQ(res.Skipped, 1);
  EXPECT_TRUE(res.Partial());
}

// The output lies inside the input folder. The old archive of that name and both temporary-output
// names are left out silently (Skipped 0), so the rewritten archive holds only in/ and in/a.txt.
TEST_F(WalkTest, ArchiveBeingWrittenAndTemporaryOutputsAreNeverArchived) {
  File("in/a.txt");
  File("in/old.qvt", "an older archive of the same name");
  File("in/stale.zip.quorvelin-tmp-AbCdEfGhIjKl", "left by an interrupted run");
  File("in/quorvelin-spill-7.quorvelin-tmp");
  CreateOptions o = Opts({P("in")});
  o.Overwrite = true;
  auto [res, err] = Run(P("in/old.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt"}));
  EXPECT_EQ(res.Skipped, 0);
  EXPECT_EQ(ReadFakeArchive(P("in/old.qvt")).size(), 2u);
}

// The archive being overwritten is left out by what it is, not by the name
// it is reached under: a hard link to it, a followed symbolic link, and a
// file the seam says is the same one (a Windows listing carries no
// identity: it is asked for), inside a folder as at the top. Each is told
// as the archive's own path is.
TEST_F(WalkTest, TheArchiveReachedUnderAnotherNameIsLeftOut) {
  File("out.qvt", "an older archive");
  File("in/a.txt");
  File("in/twin", "named as another file, and the same as the archive");
  fs::create_hard_link(Native(P("out.qvt")), Native(P("in/hard.qvt")));
  fs::create_hard_link(Native(P("out.qvt")), Native(P("top.qvt")));
#ifndef _WIN32
  fs::create_symlink(Native(P("out.qvt")), Native(P("in/soft.qvt")));
#endif
  vfs::testing::FaultFS seam;
  // Listing without identity makes the walk ask the seam, and the seam reports in/twin as having
  // the archive's identity.
  seam.ListWithoutIdentity();
  // The archive's identity comes from Lstat on out.qvt itself.
  auto archive_id = vfs::Lstat(P("out.qvt"));
  ASSERT_TRUE(archive_id.ok());
  seam.SetIdentity(NativeRel("in/twin"), archive_id->Id);
  CreateOptions o = Opts({P("in"), P("top.qvt"), P("out.qvt")});
  o.Overwrite = true;
  o.FollowSymlinks = true;
  auto [res, err] = Run(P("out.qvt"), o, &seam);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Added(), (std::vector<std::string>{"in/", "in/a.txt"}));
  std::vector<std::string> skipped;
  for (const EntryEvent& ev : log.events) {
    if (ev.Status != kStatusSkip) continue;
    EXPECT_EQ(ev.Err.Message(), "지금 만드는 아카이브 자신은 넣지 않는다") << ev.Path;
    skipped.push_back(ev.Path);
  }
  // Skips follow walk order: the members under in/, then top.qvt by its in-archive name, then
  // out.qvt under the path it was given as.
  std::vector<std::string> want = {"in/hard.qvt", "in/twin", "top.qvt", P("out.qvt")};
#ifndef _WIN32
  // in/soft.qvt sorts between in/hard.qvt and in/twin.
  want.insert(want.begin() + 1, "in/soft.qvt");
#endif
  EXPECT_EQ(skipped, want);
  EXPECT_EQ(ReadFakeArchive(P("out.qvt")).size(), 2u);
}

// One name, one member: the same file given again (twice by one path, by
// another spelling of it, a folder given twice, a file the seam says is one
// with another) is taken once; two different files under one name refuse
// the run before anything is written, naming both, and the dry run says
// the same.
TEST_F(WalkTest, OneNameOneMember) {
  // Each case runs both dry and for real. Inputs that are one file (repeated, spelled another way,
  // or tied by the seam's identity for g.txt) become one member. Two different files, or a folder
  // and a file, under one name end the run with ErrSameName.
  File("x/f.txt", "x");
  File("y/f.txt", "y");
  File("y/g.txt", "y");
  File("z/g.txt", "z, the same file as y/g.txt by the seam's word");
  File("d/in.txt", "i");
  File("e/d", "a file named as the folder");
  struct Case {
    const char* why;
    std::vector<std::string> inputs;
    std::vector<std::string> added;  // empty: refused
    std::vector<std::string> clash;  // the two paths the refusal names
  };
  const Case cases[] = {
      {"one file twice", {"x/f.txt", "x/f.txt"}, {"f.txt"}, {}},
      {"one file by two spellings", {"x/f.txt", "x/./f.txt", "y/../x/f.txt"}, {"f.txt"}, {}},
      {"one folder twice", {"d", "d/"}, {"d/", "d/in.txt"}, {}},
      {"one file by the seam's identity", {"y/g.txt", "z/g.txt"}, {"g.txt"}, {}},
      {"two files under one name", {"x/f.txt", "y/f.txt"}, {}, {"x/f.txt", "y/f.txt"}},
      {"a folder and a file", {"d", "e/d"}, {}, {"d", "e/d"}},
  };
  for (const Case& c : cases) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.why) + (dry ? ", dry run" : ""));
      state->added.clear();
      log.events.clear();
      // The writer count is reset so the refusal check sees only this run.
      state->writers_made = 0;
      vfs::testing::FaultFS seam;
      seam.ListWithoutIdentity();
      seam.SetIdentity(NativeRel("g.txt"), vfs::FileId{9, 99, true});
      std::vector<std::string> inputs;
      for (const std::string& in : c.inputs) inputs.push_back(P(in));
      CreateOptions o = Opts(inputs);
      o.DryRun = dry;
      const std::string out = P(std::string(c.why) + ".qvt");
      auto [res, err] = Run(out, o, &seam);
      if (c.clash.empty()) {
        ASSERT_FALSE(err) << err.Message();
        // Items counts the planned members even on a dry run, but only a real run records added
        // entries.
        EXPECT_EQ(res.Items, static_cast<int>(c.added.size()));
        EXPECT_EQ(res.Skipped, 0);
        if (!dry) {
          EXPECT_EQ(Added(), c.added);
        }
        continue;
      }
      ASSERT_TRUE(Is(err, ErrSameName)) << err.Message();
      for (const std::string& path : c.clash) {
        // Each clashing path must appear quoted, in its cleaned form.
        EXPECT_NE(err.Message().find(Sprintf("%q", vfs::Clean(P(path)))), std::string::npos) << err.Message();
      }
      // The refusal comes before any writer is made, so no output and no temporary file exist.
      EXPECT_EQ(state->writers_made, 0) << "written before the refusal";
      EXPECT_FALSE(fs::exists(Native(out)));
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

// data/a.txt lies under the base but other/x.txt does not, so the run ends with the exact message
// and nothing is written.
TEST_F(WalkTest, BaseFolderOutsideTheInputsEndsTheRun) {
  File("data/a.txt");
  File("other/x.txt");
  CreateOptions o = Opts({P("data/a.txt"), P("other/x.txt")});
  o.BaseDir = P("data");
  auto [res, err] = Run(P("out.qvt"), o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), Sprintf("%q 는 --base-dir %q 바깥에 있다", P("other/x.txt"), P("data")));
  EXPECT_FALSE(fs::exists(P("out.qvt")));
  EXPECT_TRUE(TempFiles().empty());
}

// Both inputs are missing: each is a skip, logged under the path as given, absolute or relative.
// With nothing planned the run fails with ErrNoInput, and keep.qvt still reads "old" despite
// Overwrite.
TEST_F(WalkTest, VanishedInputsAreSkipsAndNothingPlannedIsNoInput) {
  File("keep.qvt", "old");
  CreateOptions o = Opts({P("gone1"), "gone2"});
  o.Overwrite = true;
  auto [res, err] = Run(P("keep.qvt"), o);
  EXPECT_TRUE(Is(err, ErrNoInput)) << err.Message();
  EXPECT_EQ(res.Skipped, 2);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"skip " + P("gone1"), "skip gone2"}));
  EXPECT_EQ(Bytes(P("keep.qvt")), "old");
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
}  // namespace qv::app::testing
