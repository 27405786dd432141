// The list window's actions that leave the archive alone (extract, test,
// open a member) against a scripted desktop, the real runner on a fake
// progress window and the real engine over archives made here.
#include "quorvelin/list_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/create.h"
#include "archive/builtins.h"
#include "archive/detect.h"
#include "list_fakes.h"
#include "quorvelin/number_texts.h"
#include "quorvelin/list_actions_internal.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "textenc/textenc.h"
#include "vfs/path.h"

namespace qv::quorvelin {
namespace {

namespace fs = std::filesystem;
using testing::fakeDesktop;
using testing::OpenListView;
using testing::recordingListWindow;
using testing::RowOf;

fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Files = std::map<std::string, std::string>;  // name ("x/" for a folder) -> content

// An archive of the files, made by the engine: names as given, at the top.
void MakeArchive(const std::string& archive, const Files& files, const std::string& codec = "",
                 const std::string& nameEncoding = "") {
  testing::RegisterOnce();
  testutil::TempDir stage;
  for (const auto& [name, content] : files) {
    const fs::path p = stage.path() / U8(name);
    if (name.ends_with("/")) {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  app::CreateOptions o = app::DefaultCreateOptions();
  o.Inputs = {stage.Join("")};
  o.BaseDir = stage.Join("");
  o.Codec = codec;
  o.NameEncoding = nameEncoding;
  o.Test = false;
  auto [r, err] = app::Create(Context::Background(), archive, o);
  ASSERT_FALSE(err) << err.Message();
}

// The contents of every file of that name below root.
std::vector<std::string> FindAll(const fs::path& root, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() == U8(name)) out.push_back(ReadAll(e.path()));
  }
  return out;
}

// A list window over an archive, opened as the list road opens it.
struct listFixture {
  testutil::TempDir dir;
  testutil::TempDir temp;
  recordingListWindow win;
  fakeDesktop desk{temp.Join("")};
  std::unique_ptr<listView> view;

  std::string archive(const std::string& name = "a.zip") const { return dir.Join(name); }

  void open(const std::string& path) { view = OpenListView(win, path); }

  // The row showing a name in the current view.
  int row(const std::string& name) const { return RowOf(*view, name); }
  void select(const std::vector<std::string>& names) {
    win.selected.clear();
    for (const auto& n : names) win.selected.push_back(row(n));
  }
};

const Files kTree = {
    {"docs/", ""}, {"docs/a.txt", "A"}, {"docs/sub/b.txt", "BB"}, {"readme.txt", "R"}, {"docs2.txt", "D"},
};

TEST(SelectedPaths, RowsGiveEachPathOnceInRowOrder) {
  listFixture f;
  MakeArchive(f.archive(), kTree);
  f.open(f.archive());

  EXPECT_TRUE(detail::selectedPaths(*f.view).whole());

  // The folder row, and inside it (flat view) a row it already covers.
  f.view->model().SetFilter("txt");
  f.select({"docs/a.txt", "readme.txt"});
  auto s = detail::selectedPaths(*f.view);
  EXPECT_EQ(s.paths, (std::vector<std::string>{"docs/a.txt", "readme.txt"}));

  f.view->model().SetFilter("");
  f.select({"readme.txt", "docs"});
  // The rows come ascending whatever order the window lists them in.
  std::sort(f.win.selected.begin(), f.win.selected.end());
  const std::vector<int> rows = f.win.selected;
  f.win.selected = {rows[1], rows[0], rows[1]};
  s = detail::selectedPaths(*f.view);
  EXPECT_FALSE(s.whole());
  std::vector<std::string> want = {"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt"};
  // docs sorts before readme.txt (folders first).
  want.push_back("readme.txt");
  EXPECT_EQ(s.paths, want);

  // Rows that stand for nothing are not "the whole archive".
  f.win.selected = {f.view->Count() + 5};
  s = detail::selectedPaths(*f.view);
  EXPECT_FALSE(s.whole());
  EXPECT_TRUE(s.paths.empty());
}

TEST(SelectedPaths, LinearOnAHundredThousandPaths) {
  std::vector<archive::Entry> es;
  for (int i = 0; i < 100000; ++i) {
    archive::Entry e;
    e.Path = "big/f" + std::to_string(i) + ".bin";
    es.push_back(std::move(e));
  }
  recordingListWindow win;
  listView view(win, newListModel(std::make_shared<const std::vector<archive::Entry>>(std::move(es)), {}), "/x.zip",
                nullptr, Secret(), false);
  // The folder row, then every file row inside it in the flat view: 200,000
  // candidates, 100,000 paths.
  view.model().SetFilter("f");
  std::vector<int> rows;
  for (int i = 0; i < view.Count(); ++i) rows.push_back(i);
  win.selected = rows;
  const auto start = std::chrono::steady_clock::now();
  auto s = detail::selectedPaths(view);
  view.model().SetFilter("");
  win.selected = {0};
  auto folder = detail::selectedPaths(view);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.paths.size(), 100000u);
  EXPECT_EQ(folder.paths.size(), 100000u);
  // A quadratic pass over 10^5 paths takes minutes.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Extract, RecordsDestinationSelectionAndAsker) {
  listFixture f;
  MakeArchive(f.archive(), kTree);
  f.open(f.archive());
  f.select({"docs"});
  onTool(*f.view, f.desk, 0);

  ASSERT_EQ(f.desk.eng().extracts.size(), 1u);
  const app::ExtractOptions& o = f.desk.eng().extracts[0];
  EXPECT_EQ(o.Dest, f.dir.path().string());
  EXPECT_EQ(o.Layout, app::Layout::kSmart);
  EXPECT_EQ(o.SelectExact, (std::vector<std::string>{"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt"}));
  EXPECT_TRUE(o.Select.empty());
  EXPECT_EQ(o.OnConflict, app::Conflict::kAsk);
  EXPECT_TRUE(static_cast<bool>(o.AskConflict));
  EXPECT_TRUE(o.MotW);
  EXPECT_TRUE(o.NameEncoding.empty());
  EXPECT_TRUE(o.Password.empty());
  EXPECT_EQ(f.desk.log.front(), "modal a.zip 풀기");

  // Only the folder came out; being one top-level item, beside the archive.
  EXPECT_EQ(ReadAll(f.dir.path() / "docs" / "sub" / "b.txt"), "BB");
  EXPECT_FALSE(fs::exists(f.dir.path() / "readme.txt"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "a"));
  EXPECT_EQ(f.win.status, "고른 항목 4개에서 파일 2개를 " + f.dir.path().string() + " 에 풀었습니다.");

  // Again, the folder: its files exist, and the question goes to the modal
  // window.
  f.desk.ui().prepare = [](testing::WindowRecord& rec) {
    rec.answer = [](std::string_view, const conflictText&) { return std::pair{kChoiceSkip, true}; };
  };
  onTool(*f.view, f.desk, 0);
  EXPECT_TRUE(f.desk.ui().window->has("ask 같은 이름이 있습니다 · a.zip"));
  EXPECT_EQ(f.desk.last.Title, "일부만 풀었습니다 · a.zip");

  // Nothing selected: the whole archive, into a folder named after it.
  f.win.selected.clear();
  onTool(*f.view, f.desk, 0);
  ASSERT_EQ(f.desk.eng().extracts.size(), 3u);
  EXPECT_TRUE(f.desk.eng().extracts[2].SelectExact.empty());
  EXPECT_EQ(ReadAll(f.dir.path() / "a" / "readme.txt"), "R");
  EXPECT_EQ(f.win.status, "파일 4개를 " + f.dir.Join("a") + " 에 풀었습니다.");
}

TEST(Extract, DestinationOfABareName) {
  EXPECT_EQ(detail::archiveFolder("a.zip"), "");
  EXPECT_EQ(detail::archiveFolder("./a.zip"), "");
  EXPECT_EQ(detail::archiveFolder(""), "");
  EXPECT_EQ(detail::archiveFolder("x/a.zip"), "x");
}

TEST(Extract, RowsWithoutPathsRunNothing) {
  listFixture f;
  MakeArchive(f.archive(), kTree);
  f.open(f.archive());
  f.win.selected = {99};
  onTool(*f.view, f.desk, 0);
  onTool(*f.view, f.desk, 1);
  EXPECT_TRUE(f.desk.log.empty());
  onTool(*f.view, f.desk, 7);
  onTool(*f.view, f.desk, -1);
  EXPECT_TRUE(f.desk.log.empty());
}

TEST(Password, AskedOnceWhenNeededAndHandedToEveryAction) {
  listFixture f;
  MakeArchive(f.archive(), kTree);
  f.open(f.archive());
  f.desk.eng().probe = [] { return Result<bool>(true); };

  // Cancelled: nothing runs, and the next action asks again.
  onTool(*f.view, f.desk, 0);
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{
                            "password 암호 · 다온함 | 이 아카이브는 암호로 보호되어 있습니다. 암호를 입력하세요."}));
  EXPECT_TRUE(f.desk.eng().extracts.empty());

  f.desk.password = Secret("pw");
  onTool(*f.view, f.desk, 1);
  onTool(*f.view, f.desk, 0);
  EXPECT_EQ(f.desk.count("password "), 2u);
  ASSERT_EQ(f.desk.eng().verifies.size(), 1u);
  ASSERT_EQ(f.desk.eng().extracts.size(), 1u);
  EXPECT_EQ(f.desk.eng().verifies[0].Password.view(), "pw");
  EXPECT_EQ(f.desk.eng().extracts[0].Password.view(), "pw");

  // A probe that fails asks nothing.
  listFixture g;
  MakeArchive(g.archive(), kTree);
  g.open(g.archive());
  g.desk.eng().probe = [] { return Result<bool>(NewError("unreadable")); };
  EXPECT_TRUE(detail::ensurePassword(*g.view, g.desk));
  EXPECT_EQ(g.desk.count("password "), 0u);
}

// A password the engine refuses is not kept: the outcome names it, nothing
// counts as damaged, and the next action asks again with the retry text.
TEST(Password, RefusedIsForgottenAndAskedAgain) {
  const auto sevenZip = testutil::FindTool("7zz");
  if (!sevenZip) GTEST_SKIP() << "7zz is not installed";
  testing::RegisterOnce();
  listFixture f;
  const fs::path src = f.dir.path() / "src";
  fs::create_directories(src);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(src / name) << name << " content";
  ASSERT_EQ(testutil::Shell("cd '" + src.string() + "' && " + *sevenZip + " a -bd -tzip -mem=AES256 -pright '" +
                            f.archive() + "' a.txt b.txt c.txt >/dev/null")
                .exit,
            0);
  f.open(f.archive());
  ASSERT_NE(f.view, nullptr);
  const std::string first = "password 암호 · 다온함 | 이 아카이브는 암호로 보호되어 있습니다. 암호를 입력하세요.";
  const std::string retry = "password 암호 · 다온함 | 암호가 맞지 않습니다. 다시 입력하세요.";

  f.desk.password = Secret("wrong");
  onTool(*f.view, f.desk, 1);
  EXPECT_EQ(f.desk.last.Title, "암호가 맞지 않습니다 · a.zip");
  EXPECT_EQ(f.desk.last.Line1, "3개 항목 중 3개는 암호가 맞지 않아 검사하지 못했습니다.");
  EXPECT_EQ(f.win.status, "검사했습니다. 암호가 맞지 않아 검사하지 못한 항목은 3개입니다.");
  EXPECT_FALSE(f.view->hasPassword());

  // Extraction asks again; a wrong one again writes nothing and says why.
  onTool(*f.view, f.desk, 0);
  EXPECT_EQ(f.desk.log[f.desk.log.size() - 2], retry);
  EXPECT_EQ(f.desk.last.Title, "실패 · a.zip");
  EXPECT_EQ(f.desk.last.Line2, "건너뜀 0개, 실패 3개 · 암호가 맞지 않아 풀지 못한 항목 3개");

  // The right one is kept for the next actions: asked once more, then not.
  f.desk.password = Secret("right");
  onTool(*f.view, f.desk, 1);
  EXPECT_EQ(f.desk.log[f.desk.log.size() - 2], retry);
  EXPECT_EQ(f.desk.last.Title, "완료 · a.zip");
  onTool(*f.view, f.desk, 1);
  EXPECT_EQ(f.desk.count("password "), 3u);
  EXPECT_TRUE(f.view->hasPassword());
  EXPECT_EQ(f.desk.log.front(), first);
}

TEST(Test, RecordsAndCountsDamagedMembers) {
  listFixture f;
  Files files;
  for (int i = 0; i < 12; ++i) files[Sprintf("m%02d.txt", i)] = Sprintf("member %02d content that is stored", i);
  MakeArchive(f.archive(), files, "store");
  // Damage three members' stored bytes.
  std::string bytes = ReadAll(f.archive());
  for (int i : {2, 5, 9}) {
    const size_t at = bytes.find(Sprintf("member %02d content", i));
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x20;
  }
  std::ofstream(f.archive(), std::ios::binary | std::ios::trunc) << bytes;
  f.open(f.archive());

  onTool(*f.view, f.desk, 1);
  ASSERT_EQ(f.desk.eng().verifies.size(), 1u);
  const app::VerifyOptions& o = f.desk.eng().verifies[0];
  EXPECT_EQ(o.OnError, archive::ErrorAction::kSkip);
  EXPECT_TRUE(o.SelectExact.empty());
  EXPECT_FALSE(o.Quick);
  EXPECT_EQ(f.desk.log.front(), "modal a.zip 검사");
  EXPECT_EQ(f.desk.last.Title, "손상된 항목이 있습니다 · a.zip");
  EXPECT_EQ(f.desk.last.Line2, "m02.txt, m05.txt 외 1개");
  EXPECT_EQ(f.desk.last.Line3, "나머지 9개는 이상이 없습니다");
  EXPECT_EQ(f.win.status, "검사했습니다. 항목 12개 중 3개가 손상되었습니다.");

  // Only the chosen members are tested.
  f.select({"m00.txt", "m01.txt"});
  onTool(*f.view, f.desk, 1);
  EXPECT_EQ(f.desk.eng().verifies[1].SelectExact, (std::vector<std::string>{"m00.txt", "m01.txt"}));
  EXPECT_EQ(f.win.status, "검사했습니다. 항목 2개(" + humanBytes(64) + ") 모두 이상이 없습니다.");
}

// Names stored in CP949, listed automatically, shown and extracted as the
// user's choice decodes them.
TEST(Encoding, ChosenEncodingNamesWhatIsExtractedAndTested) {
  listFixture f;
  const Files files = {{"가나/다라.txt", "1"}, {"가나/마바.txt", "2"}, {"사.txt", "3"}};
  MakeArchive(f.archive(), files, "", "cp949");
  f.open(f.archive());
  const std::vector<listEncoding> encs = listEncodings();
  int gb = -1;
  for (size_t i = 0; i < encs.size(); ++i) {
    if (encs[i].ID == "gb18030") gb = static_cast<int>(i);
  }
  ASSERT_GE(gb, 0);
  f.view->OnEncoding(gb);
  auto gbName = [](const std::string& utf8) {
    return textenc::Decode(textenc::Encode(utf8, "cp949").value(), "gb18030").value();
  };
  const std::string folder = gbName("가나");
  f.view->model().SetFilter(".");  // the flat view
  f.select({gbName("가나/다라.txt"), gbName("가나/마바.txt")});
  onTool(*f.view, f.desk, 0);

  ASSERT_EQ(f.desk.eng().extracts.size(), 1u);
  const app::ExtractOptions& o = f.desk.eng().extracts[0];
  EXPECT_EQ(o.NameEncoding, "gb18030");
  std::vector<std::string> exact = o.SelectExact;
  std::sort(exact.begin(), exact.end());
  std::vector<std::string> want = {gbName("가나/다라.txt"), gbName("가나/마바.txt")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(exact, want);
  // The files carry the chosen names, whatever folder the layout picked.
  EXPECT_EQ(FindAll(f.dir.path(), gbName("다라.txt")), (std::vector<std::string>{"1"}));
  EXPECT_EQ(FindAll(f.dir.path(), gbName("마바.txt")), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(FindAll(f.dir.path(), "다라.txt").empty());
  EXPECT_TRUE(FindAll(f.dir.path(), gbName("사.txt")).empty());
  EXPECT_NE(f.win.status.find("고른 항목 2개에서 파일 2개를"), std::string::npos) << f.win.status;

  // The test names them the same way.
  onTool(*f.view, f.desk, 1);
  ASSERT_EQ(f.desk.eng().verifies.size(), 1u);
  EXPECT_EQ(f.desk.eng().verifies[0].NameEncoding, "gb18030");
  EXPECT_EQ(f.desk.eng().verifies[0].SelectExact, o.SelectExact);
  EXPECT_EQ(f.win.status, "검사했습니다. 항목 2개(2 B) 모두 이상이 없습니다.");

  // And an opened member is the file the engine wrote.
  const int row = f.row(gbName("가나/마바.txt"));
  onActivate(*f.view, f.desk, row);
  ASSERT_EQ(f.desk.opened.size(), 1u);
  EXPECT_EQ(ReadAll(U8(f.desk.opened[0])), "2");
  EXPECT_EQ(f.desk.eng().extracts.back().SelectExact, (std::vector<std::string>{gbName("가나/마바.txt")}));
  EXPECT_EQ(f.desk.log.back(), "shell " + f.desk.opened[0]);
}

TEST(OpenMember, TempFolderOptionsAndTheFileTheEngineWrote) {
  listFixture f;
  // A decomposed Hangul name is written in NFC; names Windows forbids are
  // written under other names (only a POSIX file system can stage those).
  const std::string nfd = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB.txt";  // 한 in jamo
  std::vector<std::pair<std::string, std::string>> members = {{"sub/" + nfd, "hangul"}};
#ifndef _WIN32
  members.push_back({"sub/con.txt", "device"});
  members.push_back({"a?b.txt", "question"});
#endif
  members.push_back({"plain.txt", "plain"});
  const size_t plain = members.size() - 1;
  MakeArchive(f.archive(), Files(members.begin(), members.end()));
  f.open(f.archive());
  f.desk.files_().numbers = {7, 7, 42};
  // Someone else's folder under the first number is never used.
  fs::create_directory(f.temp.path() / "quorvelin-7");

  f.view->model().SetFilter("txt");
  for (const auto& [name, content] : members) {
    SCOPED_TRACE(name);
    onActivate(*f.view, f.desk, f.row(name));
  }
  const std::string temp = f.temp.Join("quorvelin-42");
  EXPECT_EQ(f.view->temp(), temp);
  ASSERT_EQ(f.desk.opened.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(ReadAll(U8(f.desk.opened[i])), members[i].second) << f.desk.opened[i];
  }
  EXPECT_EQ(f.desk.opened[plain], vfs::JoinPath(temp, "plain.txt"));
  EXPECT_TRUE(fs::is_empty(f.temp.path() / "quorvelin-7"));
  for (const app::ExtractOptions& o : f.desk.eng().extracts) {
    EXPECT_EQ(o.Dest, temp);
    EXPECT_EQ(o.Layout, app::Layout::kHere);
    EXPECT_EQ(o.OnConflict, app::Conflict::kOverwrite);
    EXPECT_TRUE(o.MotW);
    EXPECT_EQ(o.SelectExact.size(), 1u);
  }
  EXPECT_EQ(f.desk.eng().extracts[plain].SelectExact, (std::vector<std::string>{"plain.txt"}));
  EXPECT_EQ(f.desk.log[0], "modal " + nfd + " 풀기");

  // Twice: overwritten without a question, opened again.
  std::ofstream(U8(f.desk.opened[plain]), std::ios::trunc) << "edited";
  onActivate(*f.view, f.desk, f.row("plain.txt"));
  EXPECT_EQ(f.desk.opened.back(), f.desk.opened[plain]);
  EXPECT_EQ(ReadAll(U8(f.desk.opened.back())), "plain");
  EXPECT_FALSE(f.desk.ui().window->has("ask 같은 이름이 있습니다 · plain.txt"));

  // No program for it: the box says where the file is.
  f.desk.shellFails = NewError("이 확장자에 연결된 프로그램이 없습니다");
  onActivate(*f.view, f.desk, f.row("plain.txt"));
  EXPECT_EQ(f.desk.log.back(), "box 48 다온함 | plain.txt 을(를) 열 프로그램을 찾지 못했습니다.\n\n이 확장자에 연결된 "
                               "프로그램이 없습니다\n\n푼 파일은 여기 있습니다:\n" +
                                   f.desk.opened.back());
}

TEST(OpenMember, FoldersAreEnteredAndFailuresReported) {
  listFixture f;
  MakeArchive(f.archive(), kTree);
  f.open(f.archive());
  onActivate(*f.view, f.desk, -1);
  onActivate(*f.view, f.desk, f.view->Count());
  EXPECT_TRUE(f.desk.log.empty());
  onActivate(*f.view, f.desk, f.row("docs"));
  EXPECT_TRUE(f.win.has("select docs"));
  EXPECT_EQ(f.view->model().folder(), "docs");
  EXPECT_TRUE(f.desk.log.empty());

  f.desk.files_().mkdirFails = NewError("디스크가 가득 찼다");
  onActivate(*f.view, f.desk, f.row("a.txt"));
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{"box 16 다온함 | 임시 폴더를 만들지 못했습니다.\n\n디스크가 가득 찼다"}));
  EXPECT_TRUE(f.view->temp().empty());
  EXPECT_TRUE(f.desk.eng().extracts.empty());
}


}  // namespace
}  // namespace qv::quorvelin
