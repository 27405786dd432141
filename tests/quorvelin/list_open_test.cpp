// Opening an archive for the list window: the password loop against a fake
// opener and prompt, the failure boxes, the same loop on a 7z archive with
// encrypted names made by 7zz, and what the list road hands the window.
#include "quorvelin/list_open.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/registry.h"
#include "quorvelin/list_run_parts.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::quorvelin {
namespace {

using archive::Entry;

// A reader whose listing gives fixed entries or fails; it remembers Close.
class stubReader : public archive::Reader {
 public:
  // closed points at a flag the caller owns, which must outlive this reader.
  stubReader(std::vector<Entry> entries, Error listErr, bool* closed)
      : entries_(std::move(entries)), listErr_(std::move(listErr)), closed_(closed) {}
  Error Close() override {
    *closed_ = true;
    return {};
  }
  // Fails with listErr when one is set; otherwise hands out a shared copy of the fixed entries.
  Result<archive::EntryList> Entries(const Context&) override {
    if (listErr_) return listErr_;
    return archive::EntryList(std::make_shared<const std::vector<Entry>>(entries_));
  }
  archive::FormatInfo Format() const override {
    archive::FormatInfo info;
    info.Name = "stub";
    return info;
  }
  // Always fails: these tests list members but never extract one.
  Result<io::ReadCloserPtr> Open(const Context&, const Entry&) override { return NewError("no members"); }

 private:
  std::vector<Entry> entries_;
  Error listErr_;
  bool* closed_;
};

// Opens only with the right password; remembers what each try carried.
struct fakeOpener {
  std::string right;            // empty: no password needed
  Error failure;                // returned (wrapped) before any password test
  Error listErr;                // the listing's failure
  // Password of each open call in order, empty for the first try, which carries none.
  std::vector<std::string> tried;
  bool closed = false;

  // The lambda captures this, so the opener must outlive every call; it records the password
  // first, then fails in the order failure, missing password, wrong password, each wrapped with %w
  // so the loop must see through the wrapping. Example with right "pw": "" gives
  // ErrPasswordRequired, "no" gives ErrWrongPassword, "pw" gives a reader with one entry a.txt.
  archiveOpener fn() {
    return [this](const Context&, std::string_view, archive::ReadOptions o) -> Result<archive::ReaderPtr> {
      tried.emplace_back(o.Password.view());
      if (failure) return Errorf("open x.7z: %w", failure);
      if (!right.empty() && o.Password.empty()) return Errorf("7z: header: %w", archive::ErrPasswordRequired);
      if (!right.empty() && o.Password.view() != right) return Errorf("7z: header: %w", archive::ErrWrongPassword);
      Entry e;
      e.Path = "a.txt";
      return archive::ReaderPtr(std::make_unique<stubReader>(std::vector<Entry>{e}, listErr, &closed));
    };
  }
};

// Answers from a script (nothing = cancel) and records each question.
struct scriptedPrompt : listPrompt {
  // Answer i replies to question i; a nullopt answer, or a question past the end, cancels.
  std::vector<std::optional<std::string>> answers;
  std::vector<std::string> messages;
  std::optional<Secret> AskPassword(const std::string& title, const std::string& message) override {
    EXPECT_EQ(title, "암호 · 다온함");
    messages.push_back(message);
    // Example: answers {"no"} and a second question make messages.size() 2 greater than 1, so it
    // cancels.
    if (messages.size() > answers.size() || !answers[messages.size() - 1]) return std::nullopt;
    return Secret(*answers[messages.size() - 1]);
  }
};

// Expected text of the first question, shown once the archive turns out to need a password.
const std::string kFirst = "이 아카이브는 파일 이름까지 암호로 보호되어 있습니다. 암호를 입력하세요.";
// Expected text of every later question, asked after each wrong password.
const std::string kRetry = "암호가 맞지 않습니다. 다시 입력하세요.";

// Trace of "wrong, then right": "" needs a password, kFirst gets "no", wrong, kRetry gets "nope",
// wrong, kRetry gets "pw", opens; four tries and three questions.
TEST(OpenForList, AsksOnlyWhenNamesAreEncryptedAndAgainAfterEachWrongPassword) {
  struct step {
    const char* name;
    std::string right;
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> wantMessages;
    std::vector<std::string> wantTried;
    bool opens;
    bool hasPassword;
  };
  const std::vector<step> cases = {
      {"readable names: no question", "", {}, {}, {""}, true, false},
      {"right at once", "pw", {"pw"}, {kFirst}, {"", "pw"}, true, true},
      {"wrong, then right", "pw", {"no", "nope", "pw"}, {kFirst, kRetry, kRetry}, {"", "no", "nope", "pw"}, true,
       true},
      {"cancel at first", "pw", {std::nullopt}, {kFirst}, {""}, false, false},
      {"wrong, then cancel", "pw", {"no", std::nullopt}, {kFirst, kRetry}, {"", "no"}, false, false},
  };
  for (const step& c : cases) {
    SCOPED_TRACE(c.name);
    fakeOpener opener;
    opener.right = c.right;
    scriptedPrompt prompt;
    prompt.answers = c.answers;
    openedArchive got = openForList(Context::Background(), "x.7z", prompt, opener.fn());
    EXPECT_EQ(prompt.messages, c.wantMessages);
    EXPECT_EQ(opener.tried, c.wantTried);
    EXPECT_EQ(got.reader != nullptr, c.opens);
    // Cancelling is not an error: err stays empty and cancelled() is true.
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.cancelled(), !c.opens);
    EXPECT_EQ(got.hasPassword, c.hasPassword);
    // The password is handed back only when the archive opened, and then it is the right one.
    EXPECT_EQ(std::string(got.password.view()), c.opens ? c.right : "");
    if (got.reader) (void)got.reader->Close();
  }
}

// A failure other than a password error stops at the first try: no question, the error keeps
// ErrCorrupt through its wrapping, and it does not count as a cancel.
TEST(OpenForList, OtherErrorsEndTheLoopWithoutAQuestion) {
  fakeOpener opener;
  opener.right = "pw";
  opener.failure = archive::ErrCorrupt;
  scriptedPrompt prompt;
  openedArchive got = openForList(Context::Background(), "x.7z", prompt, opener.fn());
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(Is(got.err, archive::ErrCorrupt));
  EXPECT_FALSE(got.cancelled());
}

TEST(OpenAndList, ExitCodesAndBoxTexts) {
  {
    SCOPED_TRACE("opening fails");
    fakeOpener opener;
    opener.failure = NewError("unknown format");
    scriptedPrompt prompt;
    // The box names only the base name x.7z, even for a backslash path, and the exit code is 3.
    listedArchive got = openAndList(Context::Background(), "C:\\자료\\x.7z", prompt, opener.fn());
    EXPECT_EQ(got.exit, 3);
    EXPECT_EQ(got.failure, "x.7z 을(를) 열지 못했습니다.\n\nopen x.7z: unknown format");
    EXPECT_EQ(got.reader, nullptr);
  }
  {
    // A listing failure closes the already opened reader and hands back none.
    SCOPED_TRACE("listing fails: the reader is closed");
    fakeOpener opener;
    opener.listErr = NewError("bad directory");
    scriptedPrompt prompt;
    listedArchive got = openAndList(Context::Background(), "/tmp/a/y.zip", prompt, opener.fn());
    EXPECT_EQ(got.exit, 3);
    EXPECT_EQ(got.failure, "y.zip 의 목록을 읽지 못했습니다.\n\nbad directory");
    EXPECT_EQ(got.reader, nullptr);
    EXPECT_TRUE(opener.closed);
  }
  {
    // No scripted answers, so the first question cancels: exit 0, no failure text and no reader.
    SCOPED_TRACE("prompt cancelled: 0 and no box");
    fakeOpener opener;
    opener.right = "pw";
    scriptedPrompt prompt;
    listedArchive got = openAndList(Context::Background(), "x.7z", prompt, opener.fn());
    EXPECT_EQ(got.exit, 0);
    EXPECT_EQ(got.failure, "");
    EXPECT_EQ(got.reader, nullptr);
  }
  {
    // On success the reader stays open for the caller, who must close it; opener.closed stays
    // false.
    SCOPED_TRACE("opened and listed with the password entered");
    fakeOpener opener;
    opener.right = "pw";
    scriptedPrompt prompt;
    prompt.answers = {"pw"};
    listedArchive got = openAndList(Context::Background(), "x.7z", prompt, opener.fn());
    ASSERT_NE(got.reader, nullptr);
    ASSERT_NE(got.entries, nullptr);
    ASSERT_EQ(got.entries->size(), 1u);
    EXPECT_EQ(got.info.Name, "stub");
    EXPECT_TRUE(got.hasPassword);
    EXPECT_EQ(got.password.view(), "pw");
    EXPECT_FALSE(opener.closed);
    (void)got.reader->Close();
  }
  EXPECT_EQ(windowFailedText(NewError("no class")), "목록 창을 만들지 못했습니다.\n\nno class");
}

// Other tests of this binary may have filled the registry already; a second
// registration would stop the program.
void RegisterOnce() {
  // Checks the registry itself rather than a flag, so it also covers registrations made outside
  // this helper.
  if (archive::Formats().empty()) archive::RegisterBuiltins();
}

// The real registry on a 7z archive whose names are encrypted: the loop
// must see the reader's password errors through their wrapping.
TEST(OpenAndList, SevenZipWithEncryptedNames) {
  const std::optional<std::string> sevenZip = testutil::FindTool("7zz");
  if (!sevenZip) GTEST_SKIP() << "7zz not found";
  RegisterOnce();
  testutil::TempDir dir;
  std::ofstream(dir.path() / "secret.txt") << "hidden\n";
  const std::string archivePath = dir.Join("names.7z");
  // -mhe=on encrypts the headers, so even the names need the password "right" set by -pright.
  const testutil::RunResult made = testutil::Shell("cd '" + dir.path().string() + "' && '" + *sevenZip +
                                                   "' a -bd -mhe=on -pright names.7z secret.txt");
  ASSERT_EQ(made.exit, 0) << made.out;

  scriptedPrompt prompt;
  // One wrong answer and then the right one, so exactly the first question and one retry.
  prompt.answers = {"wrong", "right"};
  listedArchive got = openAndList(Context::Background(), archivePath, prompt, registryOpener());
  EXPECT_EQ(prompt.messages, (std::vector<std::string>{kFirst, kRetry}));
  ASSERT_NE(got.reader, nullptr) << got.failure;
  ASSERT_EQ(got.entries->size(), 1u);
  EXPECT_EQ((*got.entries)[0].Path, "secret.txt");
  EXPECT_TRUE(got.info.EncryptedNames);
  (void)got.reader->Close();

  // No answers: the single question cancels, giving exit 0 and no reader.
  scriptedPrompt cancel;
  listedArchive none = openAndList(Context::Background(), archivePath, cancel, registryOpener());
  EXPECT_EQ(none.exit, 0);
  EXPECT_EQ(none.reader, nullptr);
  EXPECT_EQ(cancel.messages.size(), 1u);
}

// A compressed stream keeps no record of its end but its data: the window
// must not list a cut one as whole, as `qvl l` does not.
TEST(OpenAndList, ACutStreamIsListedWithItsDamage) {
  const std::optional<std::string> gzip = testutil::FindTool("gzip");
  if (!gzip) GTEST_SKIP() << "gzip not found";
  RegisterOnce();
  testutil::TempDir dir;
  {
    std::ofstream text(dir.path() / "text.txt");
    // The test relies on gzip's output being longer than the 2000 bytes head keeps, so that the
    // cut ends inside the compressed data.
    for (int i = 0; i < 20000; ++i) text << "line " << i << " of a text that compresses\n";
  }
  const testutil::RunResult made =
      testutil::Shell("cd '" + dir.path().string() + "' && '" + *gzip +
                      "' -c text.txt > whole.txt.gz && head -c 2000 whole.txt.gz > cut.txt.gz");
  ASSERT_EQ(made.exit, 0) << made.out;
  struct {
    const char* file;
    bool damaged;
  } cases[] = {{"whole.txt.gz", false}, {"cut.txt.gz", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    scriptedPrompt prompt;
    listedArchive got = openAndList(Context::Background(), dir.Join(c.file), prompt, registryOpener());
    ASSERT_NE(got.reader, nullptr) << got.failure;
    ASSERT_EQ(got.entries->size(), 1u);
    // Both files list one entry; only listingDamage on the reader tells the cut one from the whole
    // one.
    EXPECT_EQ(static_cast<bool>(listingDamage(*got.reader)), c.damaged) << listingDamage(*got.reader).Message();
    (void)got.reader->Close();
  }
}

TEST(ListRunParts, ColumnsToolsAndTreeNodes) {
  const std::vector<winui::Column> cols = listColumns();
  // Six columns: 1 to 3 are right-aligned and only column 0 stretches.
  ASSERT_EQ(cols.size(), 6u);
  const std::vector<std::string> titles = {"이름", "크기", "압축", "압축률", "수정일", "코덱"};
  const std::vector<int32_t> widths = {320, 90, 90, 60, 130, 110};
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].Title, titles[i]);
    EXPECT_EQ(cols[i].Width, widths[i]);
    EXPECT_EQ(cols[i].Right, i >= 1 && i <= 3) << i;
    EXPECT_EQ(cols[i].Flex, i == 0) << i;
  }
  const std::vector<listTool> tools = listTools();
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[kDeleteTool].Label, "삭제");
  // kDeleteTool is the only tool that needs a selection.
  for (size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i].NeedsSelection, i == kDeleteTool) << i;

  // Children are given out of order (b before a, c before a); the nodes must keep that order, and
  // the root itself gives no node.
  folderNode root{"", "", {{"b", "b", {{"c", "b/c", {}}, {"a", "b/a", {}}}}, {"a", "a", {}}}};
  const std::vector<winui::TreeNode> nodes = treeNodes(root);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].Label, "b");
  ASSERT_EQ(nodes[0].Children.size(), 2u);
  EXPECT_EQ(nodes[0].Children[0].Path, "b/c");
  EXPECT_EQ(nodes[0].Children[1].Label, "a");
  EXPECT_EQ(nodes[1].Path, "a");
  EXPECT_TRUE(nodes[1].Children.empty());
}

// Ignores every call; SelectFolderPath reports that no folder was selected.
class nullPort : public listWindowPort {
 public:
  void SetCount(int) override {}
  void SetStatus(const std::string&) override {}
  void SetSortIndicator(int, bool) override {}
  void RedrawAll() override {}
  void SetFolders(const std::string&, const folderNode&) override {}
  bool SelectFolderPath(const std::string&) override { return false; }
  std::vector<int> SelectedRows() const override { return {}; }
  void UpdateToolState() override {}
};

TEST(ListRunParts, RowsShowNothingUntilAttached) {
  listRows rows;
  EXPECT_EQ(rows.Count(), 0);
  // Before Attach any row or column index answers empty rather than failing.
  EXPECT_EQ(rows.Text(0, 0), "");
  EXPECT_EQ(rows.IconFor(0), (std::pair<std::string, bool>{"", false}));

  Entry dir, file;
  dir.Path = "docs";
  dir.IsDir = true;
  file.Path = "z.txt";
  file.Size = 10;
  file.CompSize = 4;
  nullPort port;
  // The entries put the file before the folder, yet row 0 is docs.
  listView view(port,
                newListModel(std::make_shared<const std::vector<Entry>>(std::vector<Entry>{file, dir}), {}),
                "a.zip", nullptr, Secret(), false);
  rows.Attach(&view);
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(rows.Text(0, 0), "docs");
  // Column 3 is the ratio: CompSize 4 over Size 10 gives 40%.
  EXPECT_EQ(rows.Text(1, 3), "40%");
  // IconFor gives the row's name and whether it is a folder.
  EXPECT_EQ(rows.IconFor(0), (std::pair<std::string, bool>{"docs", true}));
  EXPECT_EQ(rows.IconFor(1), (std::pair<std::string, bool>{"z.txt", false}));
}

// Records what the controller asks of its window.
class recordingPort : public nullPort {
 public:
  // Each call is recorded as a short string in call order, so a test can count them.
  void SetCount(int rows) override { calls.push_back("count " + std::to_string(rows)); }
  void SetFolders(const std::string& label, const folderNode& tree) override {
    std::string line = "folders " + label;
    for (const folderNode& n : tree.Children) line += " " + n.Path;
    calls.push_back(line);
  }
  void UpdateToolState() override { calls.push_back("tools"); }
  void ClearSelection() override { calls.push_back("unselect"); }
  std::vector<std::string> calls;
};

// Selections are row numbers: whatever rebuilds the rows drops them, so a
// later action never takes entries the user did not choose.
TEST(ListController, TheSelectionGoesWhenTheRowsAreRebuilt) {
  std::vector<Entry> entries(3);
  entries[0].Path = "d/a.txt";
  entries[1].Path = "b.txt";
  entries[2].Path = "c.log";
  recordingPort port;
  // The view reads time from now, so typing moves only the test's clock.
  searchDelay::clock::time_point now{};
  listView view(port, newListModel(std::make_shared<const std::vector<Entry>>(entries), {}), "a.zip", nullptr,
                Secret(), false, [&now] { return now; });
  const auto unselects = [&](const std::function<void()>& step) {
    port.calls.clear();
    step();
    return std::count(port.calls.begin(), port.calls.end(), "unselect");
  };
  // Types the text, steps the clock one second and ticks, so the typed filter is applied before
  // the count is taken.
  const auto typed = [&](const std::string& text) {
    return [&, text] {
      view.OnSearch(text);
      now += std::chrono::seconds(1);
      view.tick();
    };
  };
  EXPECT_EQ(unselects([&] { view.OnColumnClick(1); }), 1);
  // Column 9 does not exist, so nothing is rebuilt and the selection stays.
  EXPECT_EQ(unselects([&] { view.OnColumnClick(9); }), 0) << "no such column";
  EXPECT_EQ(unselects([&] { view.OnFolder("d"); }), 1);
  // "d/" names the folder already shown, so it drops nothing.
  EXPECT_EQ(unselects([&] { view.OnFolder("d/"); }), 0) << "the same folder";
  EXPECT_EQ(unselects([&] { view.enterFolder(""); }), 1) << "a folder the tree does not know";
  EXPECT_EQ(unselects(typed("txt")), 1);
  // The trimmed text equals the last filter, so the rows are not rebuilt.
  EXPECT_EQ(unselects(typed(" txt ")), 0) << "the same filter once trimmed";
  EXPECT_EQ(unselects(typed("")), 1);
  EXPECT_EQ(unselects([&] { view.OnEncoding(1); }), 1);
  // As after an update reloads the archive.
  EXPECT_EQ(unselects([&] { view.buildTree(); }), 1);
  // Encoding 99 is not chosen, so the rows and the selection stay.
  EXPECT_EQ(unselects([&] { view.OnEncoding(99); }), 0);
}

// Returns the failure as an error_code instead of throwing, so the caller can skip where links are
// not allowed.
std::error_code makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
  // The runtime's filesystem library has no links on Windows; the system has.
  const DWORD unprivileged = 0x2;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | unprivileged)) {
    return {};
  }
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  return ec;
#endif
}

// A link inside the temporary folder goes, its target stays whole.
TEST(RemoveTempFolder, RemovesEverythingButFollowsNoLink) {
  testutil::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "precious.txt") << "x";
  const fs::path temp = dir.path() / "quorvelin-1";
  fs::create_directories(temp / "a" / "b" / "c");
  std::ofstream(temp / "a" / "b" / "c" / "deep.txt") << "x";
  std::ofstream(temp / "top.txt") << "x";
  // top.txt is made read-only, so removal must cope with a file it cannot write.
  fs::permissions(temp / "top.txt", fs::perms::owner_read);
  // One folder link and one file link inside temp both point outside it, at what must survive.
  std::error_code ec = makeLink(outside, temp / "a" / "link", true);
  if (!ec) ec = makeLink(outside / "keep" / "precious.txt", temp / "file-link", false);
  // Windows gives links only to some users.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  removeTempFolder(vfs::Default(), temp.string());
  // symlink_status does not follow links, so even a link left behind would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));

  // Nothing there, or nothing asked: no harm.
  removeTempFolder(vfs::Default(), temp.string());
  // An empty path must be a no-op, not a removal of the current folder.
  removeTempFolder(vfs::Default(), "");
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
}

}  // namespace
}  // namespace qv::quorvelin
