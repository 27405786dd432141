// Update and delete over the fake formats: classification, the rewrite
// through a temporary sibling, refusals, failures and the counters.
#include "app/update.h"

#include <atomic>
#include <gtest/gtest.h>

#include "app/update_fixture.h"
#include "app/update_names.h"
#include "archive/errors.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

TEST(NormalizeUpdatePath, Table) {
  EXPECT_EQ(detail::normalizeUpdatePath(R"(docs\a.txt)"), "docs/a.txt");
  EXPECT_EQ(detail::normalizeUpdatePath("./docs/"), "docs");
  EXPECT_EQ(detail::normalizeUpdatePath("././x"), "x");  // every "." segment, not only the first
  EXPECT_EQ(detail::normalizeUpdatePath("/abs//f.txt"), "abs/f.txt");
  EXPECT_EQ(detail::normalizeUpdatePath("a/./b"), "a/b");
  EXPECT_EQ(detail::normalizeUpdatePath("a/../b.txt"), "a/../b.txt");  // no segment is resolved away
  EXPECT_EQ(detail::normalizeUpdatePath("a:b.txt"), "a:b.txt");
  EXPECT_EQ(detail::normalizeUpdatePath(" a.txt "), " a.txt ");  // white space is part of a name
  EXPECT_EQ(detail::normalizeUpdatePath("//"), "");
  EXPECT_EQ(detail::normalizeUpdatePath("./"), "");
}

// Members stored with "./", "/", "//" or "\" are found by the clean name a
// person types, and by the name as the listing shows it; what stays keeps
// its stored name.
TEST_F(UpdateTest, RemovalFindsMembersByTheirCleanedPath) {
  const Members start = {{"./", ""},          {"./a.txt", "a"},    {"./docs/", ""},      {"./docs/b.txt", "b"},
                         {"/abs/f.txt", "f"}, {"dir//x.txt", "x"}, {"back\\s.txt", "s"}, {"a/../c.txt", "c"},
                         {"keep.txt", "k"}};
  struct Case {
    const char* why;
    std::vector<std::string> patterns, exact;
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"clean name", {"a.txt"}, {}, {"./a.txt"}},
      {"name as listed", {"./a.txt"}, {}, {"./a.txt"}},
      {"folder with its trailing slash", {"docs/"}, {}, {"./docs/", "./docs/b.txt"}},
      {"folder as listed", {"./docs/"}, {}, {"./docs/", "./docs/b.txt"}},
      {"exact folder with its trailing slash", {}, {"docs/"}, {"./docs/", "./docs/b.txt"}},
      {"absolute member", {"abs/f.txt"}, {}, {"/abs/f.txt"}},
      {"doubled slash", {"dir/x.txt"}, {}, {"dir//x.txt"}},
      {"backslash", {"back\\s.txt"}, {}, {"back\\s.txt"}},
      {"dot-dot kept as a name", {}, {"a/../c.txt"}, {"a/../c.txt"}},
      {"glob over cleaned paths", {"docs/*.txt"}, {}, {"./docs/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFakeArchive(P("a.qvt"), start);
    UpdateOptions o = UOpts();
    o.Remove = c.patterns;
    o.RemoveExact = c.exact;
    auto [res, err] = Upd(P("a.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Removed, static_cast<int>(c.gone.size()));
    Members want = start;
    for (const std::string& name : c.gone) want.erase(name);
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), want);
  }
}

TEST_F(UpdateTest, RemovalOfOnlySeparatorsFindsNothing) {
  WriteFakeArchive(P("a.qvt"), {{"./", ""}, {"./a.txt", "a"}});
  UpdateOptions o = UOpts();
  o.Remove = {"/", "./"};
  auto [res, err] = Upd(P("a.qvt"), o);
  EXPECT_TRUE(Is(err, ErrNothingToDo)) << err.Message();
}

TEST_F(UpdateTest, AnInputReplacesTheMemberItsNameCleansTo) {
  WriteFakeArchive(P("a.qvt"), {{"./", ""}, {"./a.txt", "old"}, {"/b.txt", "b"}, {"./docs/", ""}, {"./docs/c.txt", "c"}});
  File("work/a.txt", "new");
  File("work/docs/d.txt", "d");
  UpdateOptions o = UOpts({P("work/a.txt"), P("work/docs")});
  o.BaseDir = P("work");
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  // "./docs/c.txt" is not on the disk any more: no new entry takes its place.
  EXPECT_EQ(res.Replaced, 2);
  EXPECT_EQ(res.Kept, 3);
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"./", ""},
                                                  {"./docs/c.txt", "c"},
                                                  {"/b.txt", "b"},
                                                  {"a.txt", "new"},
                                                  {"docs/", ""},
                                                  {"docs/d.txt", "d"}}));
}

TEST_F(UpdateTest, DeleteByPatternAndExactPath) {
  const Members start = {{"docs/", ""}, {"docs/a.txt", "a"}, {"readme.txt", "r"}, {"sub/", ""},
                         {"sub/readme.txt", "s"}};
  struct Case {
    const char* why;
    std::vector<std::string> patterns, exact;
    int removed;
    Members want;
  };
  const Case cases[] = {
      {"folder pattern", {"docs"}, {}, 2, {{"readme.txt", "r"}, {"sub/", ""}, {"sub/readme.txt", "s"}}},
      {"last-segment pattern", {"readme.txt"}, {}, 2, {{"docs/", ""}, {"docs/a.txt", "a"}, {"sub/", ""}}},
      {"exact path", {}, {"readme.txt"}, 1, {{"docs/", ""}, {"docs/a.txt", "a"}, {"sub/", ""}, {"sub/readme.txt", "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFakeArchive(P("a.qvt"), start);
    UpdateOptions o = UOpts();
    o.Remove = c.patterns;
    o.RemoveExact = c.exact;
    o.Test = true;
    auto [res, err] = Upd(P("a.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Removed, c.removed);
    EXPECT_EQ(res.Kept, 5 - c.removed);
    EXPECT_EQ(res.Added, 0);
    EXPECT_EQ(res.Replaced, 0);
    EXPECT_TRUE(res.Tested);
    EXPECT_EQ(res.Path, P("a.qvt"));
    EXPECT_EQ(res.Format, "qvt");
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), c.want);
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(UpdateTest, NothingToDeleteLeavesTheFileUnchanged) {
  WriteFakeArchive(P("a.qvt"), {{"docs/", ""}, {"docs/a.txt", "a"}, {"readme.txt", "r"}});
  const std::string before = Bytes(P("a.qvt"));
  UpdateOptions o = UOpts();
  o.Remove = {"nothing"};
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_TRUE(Is(err, ErrNothingToDo));
  EXPECT_EQ(err.Message(), "아카이브에서 바뀌는 것이 없다: 지울 것을 찾지 못했다 (아카이브 항목 3개)");
  EXPECT_TRUE(res.Path.empty());
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_EQ(state->writers_made, 0);
}

TEST_F(UpdateTest, RefusalsBeforeAnythingIsWritten) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}});
  WriteFakeArchive(P("a.qro"), {{"a.txt", "a"}});
  File("new.txt");
  struct Case {
    const char* why;
    std::string path;
    std::vector<std::string> remove;
    std::vector<std::string> inputs;
    Error kind;
    std::string message;  // empty: not compared
  };
  const Case cases[] = {
      {"nothing to add or remove", P("a.qvt"), {}, {}, ErrNoInput, "압축할 항목이 없다"},
      {"malformed removal pattern", P("a.qvt"), {"[x"}, {}, ErrBadPattern, ""},
      {"read-only format", P("a.qro"), {}, {P("new.txt")}, archive::ErrNotSupported,
       "archive: 지원하지 않는 동작: qro 읽기 전용 포맷이다 — 갱신은 아카이브를 다시 쓰는 방식이라 만들 수 있는 포맷에서만 "
       "된다 (쓸 수 있는 포맷: qvt, qvt.big)"},
      {"missing archive", P("none.qvt"), {}, {P("new.txt")}, ErrNotExist, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string before = fs::exists(c.path) ? Bytes(c.path) : "";
    UpdateOptions o = UOpts(c.inputs);
    o.Remove = c.remove;
    auto [res, err] = Upd(c.path, o);
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, c.kind)) << err.Message();
    if (!c.message.empty()) {
      EXPECT_EQ(err.Message(), c.message);
    }
    EXPECT_TRUE(res.Path.empty());
    if (!before.empty()) {
      EXPECT_EQ(Bytes(c.path), before);
    }
    EXPECT_EQ(state->writers_made, 0);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A reader may name what it opened after a variant of its format; the
// registry says which format writes it again.
TEST_F(UpdateTest, AVariantIsWrittenAgainAsTheFormatThatClaimsIt) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}, {"b.txt", "b"}});
  state->reader_name = "qvt.v2";
  UpdateOptions o = UOpts();
  o.Remove = {"b.txt"};
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Format, "qvt");
  EXPECT_EQ(res.Removed, 1);
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"a.txt", "a"}}));

  state->reader_name = "qvt.v3";  // claimed by no format
  const std::string before = Bytes(P("a.qvt"));
  o.Remove = {"a.txt"};
  auto [res2, err2] = Upd(P("a.qvt"), o);
  ASSERT_TRUE(err2);
  EXPECT_TRUE(Is(err2, archive::ErrUnknownFormat)) << err2.Message();
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_EQ(state->writers_made, 1);
}

// An old member gives way only to a new entry of its name, or to a file
// that takes the name of a folder it lies in; a folder input never takes
// the old members below it that it no longer holds. The dry run, made
// first, names exactly the members the run then replaces.
TEST_F(UpdateTest, AnInputReplacesOnlyTheNamesItsWalkGives) {
  const Members folder = {{"a.txt", "a"}, {"d/", ""}, {"d/c.txt", "c"}, {"d/e/", ""}, {"d/e/f.txt", "f"}};
  const struct {
    const char* name;
    Members start;
    std::vector<std::pair<std::string, std::string>> disk;  // under st/; a name ending in "/" is a folder
    Members after;
    std::vector<std::string> replaced;  // as the old archive lists them
    std::vector<std::string> added;  // as the writer was handed them, kept members first
  } cases[] = {
      {"a folder keeps what it no longer holds",
       folder,
       {{"d/new.txt", "n"}},
       {{"a.txt", "a"}, {"d/", ""}, {"d/c.txt", "c"}, {"d/e/", ""}, {"d/e/f.txt", "f"}, {"d/new.txt", "n"}},
       {"d"},
       {"a.txt", "d/c.txt", "d/e/", "d/e/f.txt", "d/", "d/new.txt"}},
      {"a file replaces a file",
       {{"a.txt", "a"}, {"d", "was a file"}},
       {{"d", "still a file"}},
       {{"a.txt", "a"}, {"d", "still a file"}},
       {"d"},
       {"a.txt", "d"}},
      {"an empty folder replaces the folder entry alone",
       folder,
       {{"d/", ""}},
       folder,
       {"d"},
       {"a.txt", "d/c.txt", "d/e/", "d/e/f.txt", "d/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Native(P("st")));
    WriteFakeArchive(P("a.qvt"), c.start);
    for (const auto& [name, data] : c.disk) {
      if (name.ends_with('/')) {
        Dir("st/" + name);
      } else {
        File("st/" + name, data);
      }
    }
    UpdateOptions o = UOpts({P("st/d")});
    o.BaseDir = P("st");
    o.DryRun = true;
    const std::string before = Bytes(P("a.qvt"));
    auto [dry, dry_err] = Upd(P("a.qvt"), o);
    ASSERT_FALSE(dry_err) << dry_err.Message();
    EXPECT_EQ(Bytes(P("a.qvt")), before);
    EXPECT_EQ(dry.ReplacedPaths, c.replaced);
    EXPECT_EQ(dry.Replaced, static_cast<int>(c.replaced.size()));

    o.DryRun = false;
    {
      std::lock_guard lock(state->mu);
      state->added.clear();
    }
    auto [res, err] = Upd(P("a.qvt"), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), c.after);
    EXPECT_EQ(res.ReplacedPaths, c.replaced);
    EXPECT_EQ(res.Replaced, dry.Replaced);
    EXPECT_EQ(res.Kept, dry.Kept);
    EXPECT_EQ(Added(), c.added);
  }
}

TEST_F(UpdateTest, BaseFolderNamesTheReplacedEntry) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "root"}, {"docs/a.txt", "old"}});
  File("work/docs/a.txt", "new");
  UpdateOptions o = UOpts({P("work/docs/a.txt")});
  o.BaseDir = P("work");
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Replaced, 1);
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"a.txt", "root"}, {"docs/a.txt", "new"}}));
}

TEST_F(UpdateTest, RootContentsReplaceTheirOwnNamesInsteadOfDuplicatingThem) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "old"}, {"keep.txt", "k"}});
  File("work/a.txt", "new");
  UpdateOptions o = UOpts({P("work")});
  o.BaseDir = P("work");
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Replaced, 1);
  EXPECT_EQ(Added(), (std::vector<std::string>{"keep.txt", "a.txt"}));
}

// An input that will not be written must never take the place of the old
// members under its name.
TEST_F(UpdateTest, InputsThatWriteNothingReplaceNothing) {
  const Members start = {{"docs/", ""}, {"docs/a.txt", "a"}, {"notes.txt", "n"}, {"build/", ""},
                         {"build/x.o", "x"}, {"link.txt", "l"}, {"other.txt", "o"}};
  File("work/notes.txt", "unreadable now");
  File("work/build/x.o");
  File("work/other.txt", "new other");
#ifndef _WIN32
  File("target.txt");
  fs::create_symlink(P("target.txt"), P("work/link.txt"));
#endif
  WriteFakeArchive(P("a.qvt"), start);
  vfs::testing::FaultFS faults;
  faults.FailAlways(vfs::testing::Op::kOpen, NativeRel("work/notes.txt"));
  UpdateOptions o = UOpts({P("work/docs"), P("work/notes.txt"), P("work/build"), P("work/link.txt"),
                           P("work/other.txt")});
  o.Exclude = {"build"};
  o.FollowSymlinks = false;
  auto [res, err] = Upd(P("a.qvt"), o, &faults);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Replaced, 1);  // other.txt alone
  Members want = start;
  want["other.txt"] = "new other";
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), want);
  // The missing folder and the link are reported as skips; the unreadable
  // file as a failed entry: the run is partial, never a silent success.
  EXPECT_NE(log.Find(P("work/docs"), kStatusSkip), nullptr);
  EXPECT_NE(log.Find("notes.txt", kStatusError), nullptr);
  EXPECT_TRUE(res.Partial());
  EXPECT_EQ(res.Kept, 6);
  EXPECT_EQ(res.Added, 1);
}

// One name, one member, in an update as in a creation: the same file given
// twice is added or replaces once, the dry run counting as the run does;
// two different files under one name leave the archive untouched, dry run
// or not.
TEST_F(UpdateTest, OneNameOneMember) {
  File("in/new.txt", "new");
  File("in/old.txt", "newer old");
  File("other/old.txt", "another old");
  struct Case {
    const char* why;
    std::vector<std::string> inputs;
    Members after;  // empty: refused
    int replaced;
  };
  const Case cases[] = {
      {"the same files twice",
       {"in/new.txt", "in/new.txt", "in/old.txt", "in/./old.txt"},
       {{"keep.txt", "k"}, {"old.txt", "newer old"}, {"new.txt", "new"}},
       1},
      {"two files under one name", {"in/old.txt", "other/old.txt"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFakeArchive(P("a.qvt"), {{"keep.txt", "k"}, {"old.txt", "old"}});
    const std::string before = Bytes(P("a.qvt"));
    state->writers_made = 0;
    std::vector<std::string> inputs;
    for (const std::string& in : c.inputs) inputs.push_back(P(in));
    UpdateOptions o = UOpts(inputs);
    o.DryRun = true;
    auto [dry, dry_err] = Upd(P("a.qvt"), o);
    o.DryRun = false;
    auto [res, err] = Upd(P("a.qvt"), o);
    if (c.after.empty()) {
      EXPECT_TRUE(Is(dry_err, ErrSameName)) << dry_err.Message();
      EXPECT_TRUE(Is(err, ErrSameName)) << err.Message();
      EXPECT_EQ(Bytes(P("a.qvt")), before);
      EXPECT_EQ(state->writers_made, 0);
      EXPECT_TRUE(TempFiles().empty());
      continue;
    }
    ASSERT_FALSE(dry_err) << dry_err.Message();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), c.after);
    EXPECT_EQ(dry.Replaced, c.replaced);
    EXPECT_EQ(res.Replaced, c.replaced);
    EXPECT_EQ(res.Kept, 1);
    EXPECT_EQ(res.Added, 2);
  }
}

// An input that would replace kept members of the other kind is refused
// before anything is written, dry run or not, naming the input and every
// such member; members the same run removes are no clash.
TEST_F(UpdateTest, AnInputOfTheOtherKindNeverTakesKeptMembers) {
  File("x/a", "file a");
  File("y/a/in.txt", "in");
  struct Case {
    const char* why;
    Members start;
    std::string input;
    std::vector<std::string> remove;
    std::vector<std::string> named;  // the members the refusal names; none: it runs
    Members after;
  };
  const Case cases[] = {
      {"a file where a folder holds members",
       {{"a/", ""}, {"a/deeper/", ""}, {"a/deeper/w", "w"}, {"a/z", "z"}, {"other.txt", "o"}},
       "x/a",
       {},
       {"a/", "a/deeper/", "a/deeper/w", "a/z"},
       {}},
      {"a file where members lie below its name", {{"a/z", "z"}, {"other.txt", "o"}}, "x/a", {}, {"a/z"}, {}},
      {"a file where an empty folder is", {{"a/", ""}, {"other.txt", "o"}}, "x/a", {}, {"a/"}, {}},
      {"a folder where a file is", {{"a", "old a"}, {"other.txt", "o"}}, "y/a", {}, {"a"}, {}},
      {"a file where the run removes the folder",
       {{"a/", ""}, {"a/z", "z"}, {"other.txt", "o"}},
       "x/a",
       {"a"},
       {},
       {{"other.txt", "o"}, {"a", "file a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFakeArchive(P("a.qvt"), c.start);
    const std::string before = Bytes(P("a.qvt"));
    state->writers_made = 0;
    UpdateOptions o = UOpts({P(c.input)});
    o.Remove = c.remove;
    o.DryRun = true;
    auto [dry, dry_err] = Upd(P("a.qvt"), o);
    o.DryRun = false;
    auto [res, err] = Upd(P("a.qvt"), o);
    if (c.named.empty()) {
      ASSERT_FALSE(dry_err) << dry_err.Message();
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadFakeArchive(P("a.qvt")), c.after);
      continue;
    }
    for (const Error& e : {dry_err, err}) {
      EXPECT_TRUE(Is(e, detail::ErrKindClash)) << e.Message();
      EXPECT_TRUE(Is(e, ErrSameName)) << "refused as two inputs under one name are";
      const std::string text = e.Message();
      auto input = vfs::Default().Abs(P(c.input));
      ASSERT_TRUE(input.ok());
      EXPECT_NE(text.find(Sprintf("%q", *input)), std::string::npos) << text;
      for (const std::string& member : c.named) EXPECT_NE(text.find(Sprintf("%q", member)), std::string::npos) << text;
    }
    EXPECT_EQ(Bytes(P("a.qvt")), before);
    EXPECT_EQ(state->writers_made, 0);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A folder that turns into a file between the plan and the writing stands
// beside no kept member: it is left out with its reason, and the members
// that lay below the folder stay.
TEST_F(UpdateTest, AnInputThatChangedKindAfterPlanningDropsNothing) {
  const Members start = {{"st/", ""}, {"st/d/", ""}, {"st/d/c.txt", "c"}};
  WriteFakeArchive(P("a.qvt"), start);
  Dir("st/d");
  int listings = 0;
  vfs::testing::FaultFS seam;
  seam.BeforeEach(vfs::testing::Op::kReadDir, "st", [&](const std::string& path) {
    if (!path.ends_with("st") || ++listings != 2) return;
    fs::remove_all(Native(P("st/d")));
    File("st/d", "now a file");
  });
  auto [res, err] = Upd(P("a.qvt"), UOpts({P("st")}), &seam);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), start);
  const EntryEvent* ev = log.Find("st/d", kStatusSkip);
  ASSERT_NE(ev, nullptr);
  EXPECT_NE(ev->Err.Message().find("파일과 폴더가 바뀐"), std::string::npos) << ev->Err.Message();
}

// Over a file system that finds names whatever their case, an input is named
// as its folders spell it and meets the old members as that file system
// would meet them on extraction; over one that compares bytes, a name of
// another case is another file and another member.
TEST_F(UpdateTest, NamesMatchAsTheFileSystemFindsThem) {
  struct Case {
    const char* why;
    bool fold;
    Members start;
    std::vector<std::pair<std::string, std::string>> disk;
    std::vector<std::string> inputs;
    std::string base;  // --base-dir, when given
    Members after;     // empty: refused
    const Error* refusal = nullptr;
  };
  const Case cases[] = {
      {"another case replaces the member",
       true,
       {{"upd.txt", "old"}, {"keep.txt", "k"}},
       {{"in/upd.txt", "new"}},
       {"in/UPD.TXT"},
       "",
       {{"upd.txt", "new"}, {"keep.txt", "k"}}},
      {"one file typed three ways is taken once",
       true,
       {{"keep.txt", "k"}},
       {{"in/new.txt", "new"}},
       {"in/new.txt", "in/./new.txt", "in/NEW.TXT"},
       "",
       {{"keep.txt", "k"}, {"new.txt", "new"}}},
      {"every element below the base folder as its folder spells it",
       true,
       {{"DOCS/a.txt", "old"}, {"keep.txt", "k"}},
       {{"work/Docs/A.txt", "new"}},
       {"work/docs/a.TXT"},
       "work",
       {{"keep.txt", "k"}, {"Docs/A.txt", "new"}}},
      {"a file where a folder of another case holds members",
       true,
       {{"A/", ""}, {"A/z", "z"}},
       {{"x/a", "file a"}},
       {"x/a"},
       "",
       {},
       &detail::ErrKindClash},
      {"two files under one name but for case",
       true,
       {{"keep.txt", "k"}},
       {{"in/x.txt", "1"}, {"other/X.TXT", "2"}},
       {"in/x.txt", "other/X.TXT"},
       "",
       {},
       &ErrSameName},
#ifndef _WIN32
      {"bytes: another case is another member",
       false,
       {{"upd.txt", "old"}, {"keep.txt", "k"}},
       {{"in/upd.txt", "lower"}, {"in/UPD.TXT", "upper"}},
       {"in/UPD.TXT"},
       "",
       {{"upd.txt", "old"}, {"keep.txt", "k"}, {"UPD.TXT", "upper"}}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(Native(P("in")));
    fs::remove_all(Native(P("work")));
    WriteFakeArchive(P("a.qvt"), c.start);
    const std::string before = Bytes(P("a.qvt"));
    for (const auto& [name, data] : c.disk) File(name, data);
    vfs::testing::FaultFS seam;
    if (c.fold) seam.FoldCase();
    std::vector<std::string> inputs;
    for (const std::string& in : c.inputs) inputs.push_back(P(in));
    UpdateOptions o = UOpts(inputs);
    if (!c.base.empty()) o.BaseDir = P(c.base);
    auto [res, err] = Upd(P("a.qvt"), o, &seam);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(Is(err, *c.refusal)) << err.Message();
      EXPECT_EQ(Bytes(P("a.qvt")), before);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), c.after);
  }
}

// An input that is the archive under another name (a hard link, a followed
// symbolic link, in a folder or given itself) is left out with the
// archive's own message: the old archive never goes inside the new one.
TEST_F(UpdateTest, TheArchiveUnderAnotherNameIsNeverAnInput) {
  WriteFakeArchive(P("a.qvt"), {{"keep.txt", "k"}});
  File("in/x.txt", "x");
  fs::create_hard_link(Native(P("a.qvt")), Native(P("in/hard.qvt")));
  fs::create_hard_link(Native(P("a.qvt")), Native(P("top.qvt")));
  std::vector<std::string> inputs = {P("in"), P("top.qvt")};
#ifndef _WIN32
  fs::create_symlink(Native(P("a.qvt")), Native(P("soft.qvt")));
  inputs.push_back(P("soft.qvt"));
#endif
  UpdateOptions o = UOpts(inputs);
  o.FollowSymlinks = true;
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"keep.txt", "k"}, {"in/", ""}, {"in/x.txt", "x"}}));
  EXPECT_EQ(res.Skipped, static_cast<int>(inputs.size()));
  for (const char* name : {"in/hard.qvt", "top.qvt"}) {
    const EntryEvent* ev = log.Find(name, kStatusSkip);
    ASSERT_NE(ev, nullptr) << name;
    EXPECT_EQ(ev->Err.Message(), "지금 만드는 아카이브 자신은 넣지 않는다");
  }
}

// Two files that vanish and change kind, each time their folder is listed:
// the plan's walk finds both, the first writing only p (q's old member loses
// its replacement), the second p turned into a folder (p's old member loses
// its own). The update writes at most twice and then fails as for a kept
// member lost, leaving the archive as it was.
TEST_F(UpdateTest, InputsThatKeepChangingKindEndTheRewritesAfterTwoWritings) {
  WriteFakeArchive(P("a.qvt"), {{"flipping/", ""}, {"flipping/p", "pa"}, {"flipping/q", "qa"}});
  const std::string before = Bytes(P("a.qvt"));
  Dir("flipping");
  int listings = 0;
  vfs::testing::FaultFS seam;
  seam.BeforeEach(vfs::testing::Op::kReadDir, "flipping", [&](const std::string& path) {
    if (!path.ends_with("flipping")) return;
    // Past any bound worth having: let a walk that never ends settle, so
    // that the test fails on the count instead of hanging.
    if (++listings > 8) return;
    for (const char* name : {"p", "q"}) fs::remove_all(Native(P(std::string("flipping/") + name)));
    if (listings <= 2) File("flipping/p", "new p");
    if (listings == 1) File("flipping/q", "new q");
    if (listings == 3) Dir("flipping/p");
  });
  auto [res, err] = Upd(P("a.qvt"), UOpts({P("flipping")}), &seam);
  EXPECT_EQ(listings, 3) << "the plan's walk and two writings";
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, archive::ErrKeptLost)) << err.Message();
  EXPECT_EQ(res.Failed, 1);
  EXPECT_NE(log.Find("flipping/p", kStatusError), nullptr);
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpdateTest, DryRunOnlyClassifies) {
  WriteFakeArchive(P("a.qvt"), {{"docs/", ""}, {"docs/a.txt", "a"}, {"readme.txt", "r"}, {"x.txt", "x"}});
  const std::string before = Bytes(P("a.qvt"));
  File("docs/a.txt");
  UpdateOptions o = UOpts({P("docs")});
  o.Remove = {"x.txt"};
  o.DryRun = true;
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Replaced, 2);
  EXPECT_EQ(res.Removed, 1);
  EXPECT_EQ(res.Kept, 1);
  EXPECT_EQ(res.Added, 0);
  EXPECT_EQ(res.Items, 0);
  EXPECT_EQ(res.Format, "qvt");
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_EQ(state->writers_made, 0);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpdateTest, DamagedKeptEntryFailsTheUpdateUnderEitherPolicy) {
  const Members start = {{"a.txt", "a"}, {"bad.txt", "b"}, {"c.txt", "c"}};
  for (archive::ErrorAction action : {archive::ErrorAction::kSkip, archive::ErrorAction::kAbort}) {
    SCOPED_TRACE(archive::ToString(action));
    WriteFakeArchive(P("a.qvt"), start);
    state->damage = [](const archive::Entry& e) { return e.Path == "bad.txt"; };
    // Written damaged once: every later copy of it fails to read.
    UpdateOptions o = UOpts();
    o.Remove = {"c.txt"};
    auto [r1, e1] = Upd(P("a.qvt"), o);
    ASSERT_FALSE(e1) << e1.Message();
    state->damage = nullptr;
    const std::string before = Bytes(P("a.qvt"));
    File("new.txt", "n");
    UpdateOptions o2 = UOpts({P("new.txt")});
    o2.OnError = action;
    auto [res, err] = Upd(P("a.qvt"), o2);
    // Committing without the kept member would lose it: the update fails
    // under either policy and the old file stays as it was.
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
    EXPECT_EQ(Bytes(P("a.qvt")), before);
    EXPECT_EQ(res.Failed, 1);
    ASSERT_EQ(res.Errors.size(), 1u);
    EXPECT_EQ(res.Errors[0].Path, "bad.txt");
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(UpdateTest, CancelDuringTheCopyLeavesTheArchiveUntouched) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  const std::string before = Bytes(P("a.qvt"));
  File("new.txt");
  CancelScope scope(Context::Background());
  state->on_open = [&scope](const archive::Entry& e) {
    if (e.Path == "b.txt") scope.Cancel();
  };
  auto [res, err] = Upd(P("a.qvt"), UOpts({P("new.txt")}), nullptr, scope.Ctx());
  ASSERT_TRUE(err);
  EXPECT_TRUE(res.Canceled);
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpdateTest, VanishedInputsEndWithNoInputEvenWhenRemovalMatched) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}, {"b.txt", "b"}});
  const std::string before = Bytes(P("a.qvt"));
  UpdateOptions o = UOpts({P("gone.txt")});
  o.Remove = {"a.txt"};
  auto [res, err] = Upd(P("a.qvt"), o);
  EXPECT_TRUE(Is(err, ErrNoInput)) << err.Message();
  EXPECT_EQ(res.Skipped, 1);
  EXPECT_EQ(res.Removed, 1);
  EXPECT_EQ(Bytes(P("a.qvt")), before);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(UpdateTest, CancelledTestIsNoErrorAndKeepsTheNewArchive) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}});
  File("new.txt", "n");
  CancelScope scope(Context::Background());
  // The test opens members on several workers at once.
  std::atomic<int> opens{0};
  state->on_open = [&](const archive::Entry&) {
    // Opens: the password probe, the copy of the kept entry, then the test.
    if (++opens == 3) scope.Cancel();
  };
  UpdateOptions o = UOpts({P("new.txt")});
  o.Test = true;
  auto [res, err] = Upd(P("a.qvt"), o, nullptr, scope.Ctx());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(res.Tested);
  EXPECT_FALSE(res.Canceled);
  EXPECT_EQ(ReadFakeArchive(P("a.qvt")), (Members{{"a.txt", "a"}, {"new.txt", "n"}}));
}

TEST_F(UpdateTest, FailedTestKeepsTheNewArchiveAndReportsTested) {
  WriteFakeArchive(P("a.qvt"), {{"a.txt", "a"}});
  File("new.txt", "n");
  state->damage = [](const archive::Entry& e) { return e.Path == "new.txt"; };
  UpdateOptions o = UOpts({P("new.txt")});
  o.Test = true;
  auto [res, err] = Upd(P("a.qvt"), o);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, archive::ErrCorrupt));
  EXPECT_TRUE(res.Tested);
  EXPECT_GT(res.ArchiveSize, 0);
  EXPECT_EQ(res.Added, 1);
  EXPECT_EQ(res.Kept, 1);
}

}  // namespace
}  // namespace qv::app::testing
