// The list window's changing actions (add, drop, delete) against a scripted
// desktop, the real runner on a fake progress window and the real engine
// over archives made here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/create.h"
#include "archive/builtins.h"
#include "archive/detect.h"
#include "list_fakes.h"
#include "quorvelin/list_actions.h"
#include "quorvelin/list_actions_internal.h"
#include "support/temp_dir.h"
#include "support/tools.h"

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

using Files = std::map<std::string, std::string>;

void Register() {
  testing::RegisterOnce();
}

void WriteFiles(const fs::path& root, const Files& files) {
  for (const auto& [name, content] : files) {
    const fs::path p = root / U8(name);
    if (name.ends_with("/")) {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
}

void MakeArchive(const std::string& archive, const Files& files) {
  Register();
  testutil::TempDir stage;
  WriteFiles(stage.path(), files);
  app::CreateOptions o = app::DefaultCreateOptions();
  o.Inputs = {stage.Join("")};
  o.BaseDir = stage.Join("");
  o.Test = false;
  auto [r, err] = app::Create(Context::Background(), archive, o);
  ASSERT_FALSE(err) << err.Message();
}

// Member paths of an archive, as the engine lists them.
std::set<std::string> Members(const std::string& archive) {
  Register();
  std::set<std::string> out;
  Result<archive::ReaderPtr> r = archive::OpenPath(Context::Background(), archive, {});
  if (!r.ok()) return {"(unreadable)"};
  Result<archive::EntryList> es = (*r)->Entries(Context::Background());
  if (es.ok()) {
    for (const archive::Entry& e : **es) out.insert(e.Path);
  }
  (void)(*r)->Close();
  return out;
}

struct updateFixture {
  testutil::TempDir dir;
  testutil::TempDir temp;
  recordingListWindow win;
  fakeDesktop desk{temp.Join("")};
  std::unique_ptr<listView> view;
  std::string path;

  void make(const Files& files, const std::string& name = "a.zip") {
    path = dir.Join(name);
    MakeArchive(path, files);
    open();
  }
  void open() {
    Register();
    view = OpenListView(win, path);
  }
  int row(const std::string& name) const { return RowOf(*view, name); }
  // Files on disk to add, in a folder of their own.
  std::vector<std::string> inputs(const Files& files) {
    const fs::path src = dir.path() / "in";
    WriteFiles(src, files);
    std::vector<std::string> out;
    for (const auto& [name, content] : files) out.push_back((src / U8(name)).string());
    return out;
  }
};

TEST(Drop, ReplacingTwoAsksOnceAndNoChangesNothing) {
  updateFixture f;
  f.make({{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "c"}});
  const std::string before = ReadAll(f.path);
  const auto paths = f.inputs({{"a.txt", "new a"}, {"b.txt", "new b"}, {"d.txt", "d"}});
  f.desk.yes = false;
  dropFiles(*f.view, f.desk, paths);
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{"confirm 덮어쓰기 · 다온함 | 아카이브에 이미 있는 항목 2개가 새 "
                                                  "것으로 바뀝니다.\n\n계속할까요?"}));
  EXPECT_EQ(f.desk.eng().calls, (std::vector<std::string>{"dry run " + f.path}));
  EXPECT_EQ(ReadAll(f.path), before);
  // The dry run ran with the list's reader open and left it open.
  EXPECT_NE(f.view->reader(), nullptr);

  f.desk.yes = true;
  dropFiles(*f.view, f.desk, paths);
  EXPECT_EQ(f.desk.count("confirm "), 2u);
  EXPECT_EQ(f.desk.log.back(), "modal a.zip 끌어다 놓은 3개를 담는 중");
  EXPECT_EQ(Members(f.path), (std::set<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(f.win.status, "항목 3개를 담았습니다(2개는 같은 이름을 바꿨습니다).");
  const app::UpdateOptions& o = f.desk.eng().updates.back();
  EXPECT_FALSE(o.DryRun);
  EXPECT_EQ(o.Inputs, paths);
  EXPECT_TRUE(o.RemoveExact.empty());
  EXPECT_TRUE(o.Overwrite);
}

TEST(Drop, NoReplacementAsksNothingAndReopens) {
  updateFixture f;
  f.make({{"docs/x.txt", "x"}, {"c.txt", "c"}});
  f.view->OnFolder("docs");
  const auto paths = f.inputs({{"p.txt", "p"}, {"q.txt", "q"}, {"r/s.txt", "s"}});
  dropFiles(*f.view, f.desk, {paths[0], paths[1], (f.dir.path() / "in" / "r").string()});
  EXPECT_EQ(f.desk.count("confirm "), 0u);
  EXPECT_EQ(f.win.status, "항목 4개를 담았습니다.");
  EXPECT_EQ(Members(f.path).count("r/s.txt"), 1u);
  // Reopened on the new archive, back at the top folder.
  ASSERT_NE(f.view->reader(), nullptr);
  EXPECT_EQ(f.view->model().entries().size(), 7u);
  EXPECT_EQ(f.view->model().folder(), "");
  EXPECT_TRUE(f.win.has("tools"));
  EXPECT_EQ(f.win.calls.back(), "status 항목 4개를 담았습니다.");
}

TEST(Add, DialogChoicesReplaceWithoutAQuestion) {
  updateFixture f;
  f.make({{"a.txt", "old"}, {"z.txt", "z"}});
  f.desk.files = {f.inputs({{"a.txt", "new"}, {"n.txt", "n"}}), true, Error()};
  onTool(*f.view, f.desk, 2);
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{"open files 아카이브에 담을 파일 고르기 · 다온함",
                                                  "modal a.zip 파일 2개를 담는 중"}));
  EXPECT_EQ(f.win.status, "항목 2개를 담았습니다(1개는 같은 이름을 바꿨습니다).");
  EXPECT_EQ(f.desk.last.Title, "완료 · a.zip");
  EXPECT_EQ(Members(f.path), (std::set<std::string>{"a.txt", "n.txt", "z.txt"}));

  // Cancelled, or a dialog that failed: nothing changes.
  const std::string before = ReadAll(f.path);
  f.desk.log.clear();
  f.desk.files = {};
  onTool(*f.view, f.desk, 2);
  f.desk.files = {{}, false, NewError("고른 파일이 너무 많습니다")};
  onTool(*f.view, f.desk, 2);
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{
                            "open files 아카이브에 담을 파일 고르기 · 다온함",
                            "open files 아카이브에 담을 파일 고르기 · 다온함",
                            "box 16 다온함 | 파일을 고르지 못했습니다.\n\n고른 파일이 너무 많습니다"}));
  EXPECT_EQ(ReadAll(f.path), before);
}

TEST(Delete, ConfirmsAndRemovesExactlyTheSelection) {
  updateFixture f;
  f.make({{"docs/", ""}, {"docs/a.txt", "a"}, {"docs/b/c.txt", "c"}, {"docs2.txt", "d"}, {" a.txt", "space"},
          {"a.txt", "plain"}, {"a.txt.bak", "bak"}});

  onTool(*f.view, f.desk, 3);
  EXPECT_EQ(f.win.status, "지울 항목을 먼저 고르세요.");
  EXPECT_TRUE(f.desk.log.empty());

  // A folder row: the first path and how many others; No keeps everything.
  const std::string before = ReadAll(f.path);
  f.win.selected = {f.row("docs")};
  f.desk.yes = false;
  onTool(*f.view, f.desk, 3);
  EXPECT_EQ(f.desk.log, (std::vector<std::string>{"confirm 삭제 · 다온함 | docs 외 3개 을(를) 아카이브에서 "
                                                  "지웁니다.\n\n되돌릴 수 없습니다. 계속할까요?"}));
  EXPECT_EQ(ReadAll(f.path), before);

  f.desk.yes = true;
  onTool(*f.view, f.desk, 3);
  EXPECT_EQ(f.desk.log.back(), "modal a.zip 항목 4개를 지우는 중");
  EXPECT_EQ(f.desk.eng().updates.back().RemoveExact,
            (std::vector<std::string>{"docs", "docs/a.txt", "docs/b", "docs/b/c.txt"}));
  EXPECT_EQ(Members(f.path), (std::set<std::string>{"docs2.txt", " a.txt", "a.txt", "a.txt.bak"}));
  EXPECT_EQ(f.win.status, "항목 4개를 지웠습니다.");

  // " a.txt" beside "a.txt": only the one chosen goes.
  f.win.selected = {f.row(" a.txt")};
  onTool(*f.view, f.desk, 3);
  EXPECT_EQ(f.desk.log[f.desk.log.size() - 2],
            "confirm 삭제 · 다온함 |  a.txt 을(를) 아카이브에서 지웁니다.\n\n되돌릴 수 없습니다. 계속할까요?");
  EXPECT_EQ(Members(f.path), (std::set<std::string>{"docs2.txt", "a.txt", "a.txt.bak"}));
}

TEST(Update, FailureCancelAndReopenFailure) {
  updateFixture f;
  f.make({{"a.txt", "a"}, {"b.txt", "b"}});
  const std::string before = ReadAll(f.path);
  const auto paths = f.inputs({{"n.txt", "n"}});

  // A refused update: kept outcome, archive untouched and reopened.
  f.desk.eng().update = [](const Context&, std::string_view, app::UpdateOptions&) {
    return std::pair{app::UpdateResult{}, Errorf("%w: 7z 는 쓸 수 없다", archive::ErrNotSupported)};
  };
  dropFiles(*f.view, f.desk, paths);
  EXPECT_EQ(f.desk.last.Title, "실패 · a.zip");
  EXPECT_EQ(f.desk.last.Line3, "아카이브는 손대지 않았습니다.");
  EXPECT_EQ(f.desk.last.Exit, 3);
  EXPECT_NE(f.view->reader(), nullptr);
  EXPECT_EQ(ReadAll(f.path), before);

  // Cancelled by the user on the modal window: the engine sees the cancel.
  f.desk.ui().prepare = [](testing::WindowRecord& rec) {
    rec.idle = [&rec] {
      {
        std::lock_guard lock(rec.mu);
        if (rec.finished) {
          rec.closed = true;  // the user closes a kept outcome
          return;
        }
      }
      if (rec.onCancel) {
        auto cancel = std::move(rec.onCancel);
        rec.onCancel = nullptr;
        cancel();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  };
  f.desk.eng().update = [](const Context& ctx, std::string_view path, app::UpdateOptions& o) {
    if (o.DryRun) return RealEngine().Update(ctx, path, o);
    // The engine's answer to a cancel in the middle of writing.
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app::UpdateResult r;
    r.Path = std::string(path);
    r.Canceled = true;
    return std::pair{r, ctx.Err()};
  };
  f.win.calls.clear();
  dropFiles(*f.view, f.desk, paths);
  EXPECT_EQ(ReadAll(f.path), before);
  EXPECT_EQ(f.desk.last.Exit, 130);
  EXPECT_FALSE(f.desk.last.Keep);
  EXPECT_EQ(f.win.status, "갱신을 취소했습니다. 아카이브는 그대로입니다.");
  EXPECT_NE(f.view->reader(), nullptr);
  EXPECT_TRUE(f.win.has("folders a.zip"));

  // Reopening fails: a box, and the window keeps its rows without a reader.
  f.desk.ui().prepare = nullptr;
  f.desk.eng().update = nullptr;
  f.desk.eng().open = [](const Context&, std::string_view, archive::ReadOptions&) {
    return Result<archive::ReaderPtr>(NewError("잠겨 있다"));
  };
  const int rows = f.view->Count();
  dropFiles(*f.view, f.desk, paths);
  EXPECT_EQ(f.desk.log.back(), "box 16 다온함 | a.zip 을(를) 다시 열지 못했습니다.\n\n잠겨 있다");
  EXPECT_EQ(f.view->reader(), nullptr);
  EXPECT_EQ(f.view->Count(), rows);
  EXPECT_EQ(Members(f.path).count("n.txt"), 1u);
}

TEST(Update, ASevenZipArchiveFailsWithTheEnginesReason) {
  const auto sevenZip = testutil::FindTool("7zz");
  if (!sevenZip) GTEST_SKIP() << "7zz is not installed";
  updateFixture f;
  WriteFiles(f.dir.path() / "src", {{"a.txt", "a"}});
  f.path = f.dir.Join("a.7z");
  ASSERT_EQ(testutil::Shell(*sevenZip + " a -bd '" + f.path + "' '" + (f.dir.path() / "src" / "a.txt").string() + "'")
                .exit,
            0);
  f.open();
  const std::string before = ReadAll(f.path);
  dropFiles(*f.view, f.desk, f.inputs({{"n.txt", "n"}}));
  EXPECT_EQ(f.desk.last.Title, "실패 · a.7z");
  EXPECT_EQ(f.desk.last.Line1, "갱신하지 못했습니다.");
  EXPECT_EQ(f.desk.last.Line3, "아카이브는 손대지 않았습니다.");
  EXPECT_EQ(ReadAll(f.path), before);
  EXPECT_NE(f.view->reader(), nullptr);
}

// The offset of the header block of a member of a tar whose headers start
// with the plain name; npos when there is none.
size_t HeaderOf(const std::string& tar, const std::string& name) {
  for (size_t at = 0; at + 512 <= tar.size(); at += 512) {
    if (tar.compare(at, name.size() + 1, name + '\0') == 0) return at;
  }
  return std::string::npos;
}

// A tar cut short inside its third header lists the two members before it. The
// status line says the listing stops short on every redraw, a warning box
// says it once with where the reader stopped, and both hold for whatever
// reader the window holds after a reopen: a refused update reopens the same
// damage, a repaired archive reopens sound.
TEST(Damage, ShownUntilTheWindowHoldsASoundListing) {
  updateFixture f;
  f.path = f.dir.Join("d.tar");
  MakeArchive(f.path, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  const std::string sound = ReadAll(f.path);
  const size_t third = HeaderOf(sound, "c.txt");
  ASSERT_NE(third, std::string::npos);
  const std::string damaged = sound.substr(0, third + 300);
  std::ofstream(f.path, std::ios::binary | std::ios::trunc) << damaged;
  f.open();

  const std::string mark = " · 손상되어 일부를 읽지 못함";
  ASSERT_EQ(f.view->model().entries().size(), 2u);
  EXPECT_EQ(f.win.status, f.view->model().Summary() + mark);
  EXPECT_TRUE(f.win.status.starts_with("2개 항목 · "));
  // A sort redraws the status line: the mark stays.
  f.view->OnColumnClick(1);
  EXPECT_TRUE(f.win.status.ends_with(mark));

  announceDamage(*f.view, f.desk);
  const std::string box = Sprintf(
      "box 48 다온함 | d.tar 은(는) 손상되어 일부를 읽지 못했습니다. 목록에는 손상된 곳 앞에서 읽어 낸 항목만 "
      "있습니다.\n\n손상된 아카이브: %d 바이트 위치의 tar 헤더를 읽을 수 없다: 데이터가 도중에 끝났습니다",
      third);
  EXPECT_EQ(f.desk.log, std::vector<std::string>{box});

  // The engine refuses to rewrite it; the reopened reader reports the same.
  dropFiles(*f.view, f.desk, f.inputs({{"n.txt", "n"}}));
  EXPECT_EQ(ReadAll(f.path), damaged);
  ASSERT_NE(f.view->reader(), nullptr);
  EXPECT_TRUE(Is(f.view->damage(), archive::ErrCorrupt));
  f.view->redraw();
  EXPECT_EQ(f.win.status, f.view->model().Summary() + mark);

  // Repaired on disk and reopened: three entries, no mark, no box.
  std::ofstream(f.path, std::ios::binary | std::ios::trunc) << sound;
  ASSERT_FALSE(detail::reopenArchive(*f.view, f.desk));
  EXPECT_EQ(f.view->model().entries().size(), 3u);
  EXPECT_FALSE(f.view->damage());
  EXPECT_EQ(f.win.status, f.view->model().Summary());
  const size_t logged = f.desk.log.size();
  announceDamage(*f.view, f.desk);
  EXPECT_EQ(f.desk.log.size(), logged);
}

// Two tars run together list as the first: the status line carries the
// reader's note of the header after its end, not the damage mark, no
// warning box comes, and adding a file is refused, the archive untouched.
TEST(Damage, HeadersAfterTheEndAreANoteNotDamage) {
  updateFixture f;
  const std::string first = f.dir.Join("1.tar");
  const std::string second = f.dir.Join("2.tar");
  MakeArchive(first, {{"a.txt", "a"}, {"b.txt", "b"}});
  MakeArchive(second, {{"c.txt", "c"}});
  f.path = f.dir.Join("joined.tar");
  const std::string joined = ReadAll(first) + ReadAll(second);
  std::ofstream(f.path, std::ios::binary) << joined;
  f.open();

  ASSERT_EQ(f.view->model().entries().size(), 2u);
  EXPECT_FALSE(f.view->damage());
  ASSERT_EQ(f.view->notes().size(), 1u);
  EXPECT_NE(f.view->notes()[0].find("끝 표시에서 tar 가 끝난다"), std::string::npos) << f.view->notes()[0];
  EXPECT_EQ(f.win.status, f.view->model().Summary() + " · 참고: " + f.view->notes()[0]);
  announceDamage(*f.view, f.desk);
  EXPECT_TRUE(f.desk.log.empty());

  dropFiles(*f.view, f.desk, f.inputs({{"n.txt", "n"}}));
  EXPECT_EQ(ReadAll(f.path), joined);
}

}  // namespace
}  // namespace qv::quorvelin
