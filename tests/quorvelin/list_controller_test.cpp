/*
 * Drives listView through a window that records every call and a clock the test sets by hand, so
 * each user action can be checked against the exact sequence of window calls it causes. In the
 * search-delay tests a keystroke only schedules its text, and tick() applies the text once the
 * delay has passed. The controller test covers column clicks toggling the sort direction, entering
 * folders with and without the tree's help, and re-decoding names by encoding choice. Other tests
 * cover how the password is held and the file-dialog filter built from a format registry.
 */
#include "quorvelin/list_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "archive/registry.h"
#include "quorvelin/archive_filter.h"

namespace qv::quorvelin {
namespace {

using archive::Entry;
using namespace std::chrono_literals;

// Records every call the controller makes on its window.
class recordingWindow : public listWindowPort {
 public:
  // Each override appends one line of text to calls, so a test can compare the whole sequence of
  // window calls in one assertion.
  void SetCount(int rows) override { calls.push_back("count " + std::to_string(rows)); }
  void SetStatus(const std::string& text) override { calls.push_back("status " + text); }
  void SetSortIndicator(int col, bool desc) override {
    calls.push_back("sort " + std::to_string(col) + (desc ? " down" : " up"));
  }
  void RedrawAll() override { calls.push_back("redraw"); }
  void SetFolders(const std::string& rootLabel, const folderNode& tree) override {
    std::string line = "folders " + rootLabel;
    for (const folderNode& n : tree.Children) line += " " + n.Path;
    calls.push_back(line);
  }
  // The answer is knowsPaths, so a test decides whether the tree accepted the path; the
  // controller's next step depends on it.
  bool SelectFolderPath(const std::string& path) override {
    calls.push_back("select " + path);
    return knowsPaths;
  }
  std::vector<int> SelectedRows() const override { return selected; }
  void UpdateToolState() override { calls.push_back("tools"); }

  std::vector<std::string> calls;
  bool knowsPaths = false;
  std::vector<int> selected;
};

// A clock the test moves by hand.
struct manualClock {
  searchDelay::clock::time_point now{};
  // The lambda captures this, so the manualClock must outlive any view given this function; each
  // call returns whatever now holds at that moment.
  listView::clockFn fn() {
    return [this] { return now; };
  }
};

// Size and CompSize are both 1, so each entry adds 1 B to both sums and the status line shows a
// 100% ratio.
Entry E(std::string path, std::string raw = "") {
  Entry e;
  e.Path = std::move(path);
  e.Size = 1;
  e.CompSize = 1;
  e.RawName = std::move(raw);
  return e;
}

listModel Model(std::vector<Entry> es) {
  archive::FormatInfo info;
  info.Name = "zip";
  return newListModel(std::make_shared<const std::vector<Entry>>(std::move(es)), info);
}

TEST(SearchDelay, ThreeQuickKeysApplyTheFilterOnceAfterTheLast) {
  recordingWindow win;
  manualClock clock;
  listView v(win, Model({E("a.txt"), E("b.bin"), E("abc.txt")}), "/x/arc.zip", nullptr, Secret(), false, clock.fn());
  // Keys at 0, 60 and 120 ms; the window's timer fires every 150 ms from 0.
  v.OnSearch("a");
  clock.now += 60ms;
  v.OnSearch("ab");
  clock.now += 60ms;
  v.OnSearch("abc");
  const auto lastKey = clock.now;
  std::vector<std::chrono::milliseconds> applied;
  // Ticks start one period after zero and stop a second past the last key. The "a" and "ab" keys
  // were replaced before they fell due. With the last key at 120 ms and a 150 ms delay, "abc" is
  // due at 270 ms, so the 300 ms tick applies it, 180 ms after the key.
  for (auto tickAt = searchDelay::clock::time_point{} + searchDelay::kTickPeriod;
       tickAt < lastKey + 1s; tickAt += searchDelay::kTickPeriod) {
    clock.now = tickAt;
    // A tick counts as applying the filter only if it made window calls, so idle ticks must leave
    // calls untouched.
    const size_t before = win.calls.size();
    v.tick();
    if (win.calls.size() != before) {
      applied.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(tickAt - lastKey));
    }
  }
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_GE(applied[0], 150ms);
  EXPECT_LE(applied[0], 300ms);
  EXPECT_EQ(v.model().filter(), "abc");
  // Applying the filter calls count, status, sort indicator and redraw, in that order; of the
  // three names only abc.txt contains "abc", so the status reports 1 of 3.
  EXPECT_EQ(win.calls, (std::vector<std::string>{"count 1", "status 1개 항목 (전체 3개 중) · 1 B → 1 B (100%) · zip",
                                                 "sort 0 up", "redraw"}));
}

TEST(SearchDelay, DueOnlyOnceAndOnlyAfterTheDelay) {
  searchDelay d;
  const searchDelay::clock::time_point t0{};
  // Nothing is scheduled yet, so Due returns no value.
  EXPECT_FALSE(d.Due(t0));
  d.Schedule("x", t0);
  EXPECT_FALSE(d.Due(t0 + 149ms));
  // Due returns the text only after the full delay, then forgets it, so a later check returns
  // nothing.
  EXPECT_EQ(d.Due(t0 + 150ms), "x");
  EXPECT_FALSE(d.Due(t0 + 400ms));
  // Clearing the box is a text like any other.
  d.Schedule("", t0);
  // An empty text is still a scheduled value, which is not the same as nothing pending.
  EXPECT_EQ(d.Due(t0 + 1s), "");
}

TEST(ListController, ColumnClickFolderAndEncoding) {
  recordingWindow win;
  manualClock clock;
  // "한" in CP949 under a folder; the reader's guess was wrong.
  listView v(win, Model({E("?/a.txt", "\xc7\xd1/a.txt"), E("b/c.txt")}), "C:\\in\\arc.zip", nullptr, Secret(), false,
             clock.fn());
  // The first call is folders: the root label is the archive's base name, followed by each top
  // folder's path.
  v.buildTree();
  v.redraw();
  EXPECT_EQ(win.calls.front(), "folders arc.zip ? b");

  win.calls.clear();
  // Each click makes four window calls, so the indicators sit at indices 2 and 6: the first click
  // sorts ascending and the second click on the same column reverses it.
  v.OnColumnClick(1);
  v.OnColumnClick(1);
  EXPECT_EQ(win.calls[2], "sort 1 up");
  EXPECT_EQ(win.calls[6], "sort 1 down");

  // Entering b leaves its only file as row 0.
  v.OnFolder("b");
  EXPECT_EQ(v.Text(0, 0), "c.txt");

  // Into a folder the tree does not know: the model moves by itself.
  win.calls.clear();
  // SelectFolderPath returns false here, so the controller sets the model's folder itself.
  v.enterFolder("?");
  EXPECT_EQ(win.calls.front(), "select ?");
  EXPECT_EQ(v.model().folder(), "?");
  // One the tree knows: the tree's selection change does the rest.
  win.knowsPaths = true;
  win.calls.clear();
  // When the tree accepts the path, the controller leaves the model alone, and no selection-change
  // handler runs here, so the folder stays "?".
  v.enterFolder("b");
  EXPECT_EQ(win.calls, (std::vector<std::string>{"select b"}));
  EXPECT_EQ(v.model().folder(), "?");

  const std::vector<listEncoding> choices = listEncodings();
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices[0].ID, "");
  EXPECT_EQ(choices[0].Label, "자동 (아카이브가 준 대로)");
  EXPECT_EQ(choices[2].ID, "cp949");
  EXPECT_EQ(choices[2].Label, "한국어 (CP949 / EUC-KR)");
  win.calls.clear();
  // Indexes 7 and -1 are outside the seven choices and make no window call.
  v.OnEncoding(7);
  v.OnEncoding(-1);
  EXPECT_TRUE(win.calls.empty());
  // Choice 2 re-decodes the raw names: the tree is rebuilt with the decoded folder name, the
  // folder goes back to the root, and the sort column and its direction are kept.
  v.OnEncoding(2);
  EXPECT_EQ(win.calls.front(), "folders arc.zip b 한");
  EXPECT_EQ(v.model().folder(), "");
  EXPECT_EQ(v.model().sortCol(), 1);
  // Still by size, descending: folders by name, reversed.
  EXPECT_EQ(v.Text(0, 0), "한");
  EXPECT_EQ(v.Text(1, 0), "b");
}

TEST(ListController, PasswordIsHeldAsASecretAndWiped) {
  recordingWindow win;
  {
    // The view is built in an inner scope, so it is destroyed before the test ends.
    listView v(win, Model({}), "a.7z", nullptr, Secret(std::string_view("hunter2")), true);
    EXPECT_TRUE(v.hasPassword());
    EXPECT_EQ(v.password().view(), "hunter2");
    v.SetPassword(Secret(std::string_view("other")));
    EXPECT_EQ(v.password().view(), "other");
    v.ClearPassword();
    EXPECT_FALSE(v.hasPassword());
    EXPECT_TRUE(v.password().empty());
  }
}

// The reader always fails; archiveFilter reads only the name and the extensions.
archive::Format Fake(std::string name, std::vector<std::string> exts) {
  archive::Format f;
  f.Name = std::move(name);
  f.Extensions = std::move(exts);
  f.OpenReader = [](const Context&, archive::InputPtr, archive::ReadOptions) -> Result<archive::ReaderPtr> {
    return NewError("fake");
  };
  return f;
}

TEST(ArchiveFilter, SinglePartExtensionsOnceEachInByteOrder) {
  archive::Registry reg;
  // An empty Error tests false, so each ASSERT_FALSE checks that the format was added.
  ASSERT_FALSE(reg.AddFormat(Fake("zip", {"zip", "jar"})));
  ASSERT_FALSE(reg.AddFormat(Fake("tar.gz", {"tar.gz", "tgz"})));
  ASSERT_FALSE(reg.AddFormat(Fake("7z", {"7z"})));
  ASSERT_FALSE(reg.AddFormat(Fake("cab", {"cab", "CAB2"})));
  // Extensions that contain a dot, such as tar.gz, are left out; the rest are sorted by byte
  // value, so uppercase CAB2 comes before cab.
  EXPECT_EQ(archiveFilter(reg), (std::vector<std::string>{"아카이브 파일 (*.zip, *.7z, *.tar.gz 등)",
                                                          "*.7z;*.CAB2;*.cab;*.jar;*.tgz;*.zip", "모든 파일 (*.*)",
                                                          "*.*"}));

  archive::Registry onlyMultiPart;
  ASSERT_FALSE(onlyMultiPart.AddFormat(Fake("tar.xz", {"tar.xz"})));
  // With no single-part extension the pattern does not disappear but becomes "*."; an empty
  // registry gives the same.
  EXPECT_EQ(archiveFilter(onlyMultiPart)[1], "*.");
  EXPECT_EQ(archiveFilter(archive::Registry())[1], "*.");
}

}  // namespace
}  // namespace qv::quorvelin
