// How an update finds the old member a name means where the file system
// folds case: its own spelling first, else the one member that differs only
// in case; where several do and none is spelt as given, the run is refused,
// naming them, and the archive stays as it was. Adding and deleting find
// members alike, and a dry run names what the run would drop.
#include <gtest/gtest.h>

#include "app/update_fixture.h"
#include "app/update_names.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

class UpdateCaseTest : public UpdateTest {
 protected:
  struct Outcome {
    std::vector<std::string> dropped;  // the dry run's replaced or removed paths
    Members after;
  };
  // One update, first as a dry run, over a file system that folds case or
  // compares bytes; `named` empty: it must run, else it must be refused with
  // ErrCaseTwins naming each of them and leave the archive as it was.
  void Check(bool fold, const Members& start, UpdateOptions o, const std::vector<std::string>& named,
             const Outcome& want) {
    WriteFakeArchive(P("a.qvt"), start);
    const std::string before = Bytes(P("a.qvt"));
    state->writers_made = 0;
    vfs::testing::FaultFS seam;
    if (fold) seam.FoldCase();
    o.DryRun = true;
    auto [dry, dry_err] = Upd(P("a.qvt"), o, &seam);
    o.DryRun = false;
    auto [res, err] = Upd(P("a.qvt"), o, &seam);
    if (!named.empty()) {
      for (const Error& e : {dry_err, err}) {
        EXPECT_TRUE(Is(e, detail::ErrCaseTwins)) << e.Message();
        EXPECT_TRUE(Is(e, ErrSameName)) << "refused as two inputs under one name are";
        for (const std::string& m : named)
          EXPECT_NE(e.Message().find(Sprintf("%q", m)), std::string::npos) << e.Message();
      }
      EXPECT_EQ(Bytes(P("a.qvt")), before);
      EXPECT_EQ(state->writers_made, 0);
      EXPECT_TRUE(TempFiles().empty());
      return;
    }
    ASSERT_FALSE(dry_err) << dry_err.Message();
    ASSERT_FALSE(err) << err.Message();
    const bool adding = !o.Inputs.empty();
    EXPECT_EQ(adding ? dry.ReplacedPaths : dry.RemovedPaths, want.dropped);
    EXPECT_EQ(adding ? res.ReplacedPaths : res.RemovedPaths, want.dropped);
    EXPECT_EQ(ReadFakeArchive(P("a.qvt")), want.after);
  }
};

const Members kThree = {{"Readme.txt", "1"}, {"README.TXT", "2"}, {"readme.txt", "3"}, {"keep.md", "k"}};
const Members kTwo = {{"Readme.txt", "1"}, {"README.TXT", "2"}, {"keep.md", "k"}};

TEST_F(UpdateCaseTest, AnInputTakesTheMemberItsNameFinds) {
  File("in/readme.txt", "new");
  File("in/docs/a.txt", "new a");
  struct Case {
    const char* why;
    bool fold;
    Members start;
    std::string input;
    std::vector<std::string> named;  // the refusal names these; none: it runs
    Outcome want;
  };
  const Case cases[] = {
      {"the one spelt as given among three",
       true,
       kThree,
       "in/readme.txt",
       {},
       {{"readme.txt"}, {{"Readme.txt", "1"}, {"README.TXT", "2"}, {"readme.txt", "new"}, {"keep.md", "k"}}}},
      {"the one that differs only in case",
       true,
       {{"README.TXT", "2"}, {"keep.md", "k"}},
       "in/readme.txt",
       {},
       {{"README.TXT"}, {{"readme.txt", "new"}, {"keep.md", "k"}}}},
      {"two that differ only in case and none spelt as given", true, kTwo, "in/readme.txt", {"Readme.txt", "README.TXT"}, {}},
      {"a file below folders of two spellings",
       true,
       {{"Docs/a.txt", "1"}, {"DOCS/a.txt", "2"}},
       "in/docs",
       {"Docs/a.txt", "DOCS/a.txt"},
       {}},
      {"a folder where folders of two spellings hold other members",
       true,
       {{"Docs/b.txt", "1"}, {"DOCS/c.txt", "2"}},
       "in/docs",
       {},
       {{}, {{"Docs/b.txt", "1"}, {"DOCS/c.txt", "2"}, {"docs/", ""}, {"docs/a.txt", "new a"}}}},
#ifndef _WIN32
      {"bytes: no other case is the same member",
       false,
       kTwo,
       "in/readme.txt",
       {},
       {{}, {{"Readme.txt", "1"}, {"README.TXT", "2"}, {"readme.txt", "new"}, {"keep.md", "k"}}}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Check(c.fold, c.start, UOpts({P(c.input)}), c.named, c.want);
  }
}

// Spelt exactly, a name is that member whatever kind it is: a file where the
// exact name is a folder clashes with it, though a file differs only in case.
TEST_F(UpdateCaseTest, TheExactSpellingWinsOverAMemberOfTheInputsKind) {
  File("in/readme.txt", "new");
  vfs::testing::FaultFS seam;
  seam.FoldCase();
  WriteFakeArchive(P("a.qvt"), {{"readme.txt/", ""}, {"readme.txt/x", "x"}, {"README.TXT", "2"}});
  auto [res, err] = Upd(P("a.qvt"), UOpts({P("in/readme.txt")}), &seam);
  EXPECT_TRUE(Is(err, detail::ErrKindClash)) << err.Message();
}

TEST_F(UpdateCaseTest, ADeleteTakesTheMembersItsNameFinds) {
  struct Case {
    const char* why;
    bool fold;
    Members start;
    std::vector<std::string> remove;
    std::vector<std::string> named;
    Outcome want;
  };
  const Case cases[] = {
      {"the one spelt as given among three",
       true,
       kThree,
       {"README.TXT"},
       {},
       {{"README.TXT"}, {{"Readme.txt", "1"}, {"readme.txt", "3"}, {"keep.md", "k"}}}},
      {"the one that differs only in case",
       true,
       {{"README.TXT", "2"}, {"keep.md", "k"}},
       {"readme.txt"},
       {},
       {{"README.TXT"}, {{"keep.md", "k"}}}},
      {"two that differ only in case and none spelt as given", true, kTwo, {"readme.txt"}, {"Readme.txt", "README.TXT"}, {}},
      {"a folder and what it holds by another case",
       true,
       {{"Docs/", ""}, {"Docs/a.txt", "a"}, {"keep.md", "k"}},
       {"docs"},
       {},
       {{"Docs", "Docs/a.txt"}, {{"keep.md", "k"}}}},
      {"each name on its own: one spelt as given, one found by case",
       true,
       {{"a.txt", "a"}, {"B.txt", "b"}, {"b.TXT", "b2"}, {"C.txt", "c"}},
       {"a.txt", "c.txt", "B.txt"},
       {},
       {{"B.txt", "C.txt", "a.txt"}, {{"b.TXT", "b2"}}}},
      {"a pattern that finds members only by case",
       true,
       {{"a.TXT", "a"}, {"sub/b.txt", "b"}, {"keep.md", "k"}},
       {"*.Txt"},
       {},
       {{"a.TXT", "sub/b.txt"}, {{"keep.md", "k"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    UpdateOptions o = UOpts();
    o.Remove = c.remove;
    Check(c.fold, c.start, o, c.named, c.want);
  }
}

#ifndef _WIN32
// Where names compare as bytes, another case is another member: nothing
// to delete.
TEST_F(UpdateCaseTest, ADeleteOfAnotherCaseFindsNothingWhereNamesAreBytes) {
  WriteFakeArchive(P("a.qvt"), kTwo);
  UpdateOptions o = UOpts();
  o.Remove = {"readme.txt"};
  auto [res, err] = Upd(P("a.qvt"), o);
  EXPECT_TRUE(Is(err, ErrNothingToDo)) << err.Message();
}
#endif

}  // namespace
}  // namespace qv::app::testing
