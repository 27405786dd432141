// The list model over archives that other programs made: every name another
// lister sees must show exactly once, in its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/detect.h"
#include "quorvelin/list_model.h"
#include "quorvelin/list_model_internal.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::quorvelin {
namespace {

namespace fs = std::filesystem;

// Registers the built-in formats at most once per process however many times Open runs; call_once
// also keeps concurrent first calls from registering twice.
void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { archive::RegisterBuiltins(); });
}

// The path is built from the UTF-8 bytes through u8string, so the Korean names are not read
// through the narrow locale encoding.
fs::path U8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A small tree with nested, empty, Korean-named and mixed-case folders.
void MakeTree(const fs::path& root) {
  const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/deep/c.dat", "한글/문서.txt", "Mixed/UPPER.TXT",
                                          "Mixed/lower.txt"};
  for (const std::string& f : files) {
    const fs::path p = root / U8Path(f);
    // create_directories makes every missing parent in one call, for example both sub and sub/deep
    // before c.dat is written.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "content of " << f << "\n";
  }
  // This folder gets no file, so a tool can only put it in an archive as a folder entry of its
  // own.
  fs::create_directories(root / "empty");
}

// Empty lines are dropped, so a trailing newline or blank line in a tool's output adds no name.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Reads the whole entry list and the format through the registry, closes the reader, then builds
// the model from the list alone; an open or listing failure becomes the returned error.
Result<listModel> Open(const std::string& path) {
  RegisterOnce();
  Result<archive::ReaderPtr> r = archive::OpenPath(Context::Background(), path, {});
  if (!r.ok()) return r.error();
  Result<archive::EntryList> es = (*r)->Entries(Context::Background());
  const archive::FormatInfo info = (*r)->Format();
  (void)(*r)->Close();
  if (!es.ok()) return es.error();
  return newListModel(*es, info);
}

// Collects paths depth first, each parent before its children, starting with the root's own path.
void CollectFolders(const folderNode& n, std::vector<std::string>& out) {
  out.push_back(n.Path);
  for (const folderNode& c : n.Children) CollectFolders(c, out);
}

// Walks every folder of the tree and checks that each expected name shows
// exactly once over all folder views, as a row of its own folder.
void ExpectEachNameOnceInItsFolder(listModel& m, const std::vector<std::string>& names, const std::string& what) {
  std::vector<std::string> folders;
  CollectFolders(m.FolderTree(), folders);
  std::map<std::string, int> seen;
  // Shows each folder in turn; seen counts how many views, over all folders, list each row path,
  // so a name shown in two folders counts 2.
  for (const std::string& f : folders) {
    m.SetFolder(f);
    for (const listRow& row : m.view()) {
      ++seen[row.path];
      EXPECT_TRUE(detail::underFolder(row.path, f)) << what << ": " << row.path << " in " << f;
    }
  }
  // Puts the model back on the root view after the walk.
  m.SetFolder("");
  size_t checked = 0;
  for (const std::string& raw : names) {
    // Names from the other lister go through the model's own cleanName so they compare with row
    // paths; a name that cleans to empty is not counted.
    const std::string n = detail::cleanName(raw);
    if (n.empty()) continue;
    EXPECT_EQ(seen[n], 1) << what << ": " << raw;
    ++checked;
  }
  // At least six names, the number of files MakeTree writes, so a listing that yields nothing
  // cannot pass.
  EXPECT_GE(checked, 6u) << what;
}

// One archiving tool run: name labels failures, tool must be installed, and archive is the file
// name inside the temporary folder.
struct maker {
  const char* name;
  const char* tool;
  const char* archive;
  const char* command;  // run inside the tree's folder; %s is the archive's path
};

TEST(ListModelTools, EveryListedNameShowsOnceInItsFolder) {
  const maker makers[] = {
      {"zip", "zip", "z.zip", "zip -qr %s ."},
      {"7zz", "7zz", "s.7z", "7zz a -bd -bb0 %s . >/dev/null"},
      {"GNU tar of .", "tar", "g.tar", "tar -cf %s ."},
      {"GNU tar of names", "tar", "n.tar", "tar -cf %s a.txt sub 한글 Mixed empty"},
      {"bsdtar of .", "bsdtar", "b.tar", "bsdtar -cf %s ."},
      {"bsdtar zip of .", "bsdtar", "b.zip", "bsdtar --format zip -cf %s ."},
  };
  testutil::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  MakeTree(tree);
  for (const maker& mk : makers) {
    // bsdtar lists every archive as the reference, so it is needed for each maker; GTEST_SKIP here
    // ends the whole test, not just this maker.
    if (!testutil::FindTool(mk.tool) || !testutil::FindTool("bsdtar")) {
      GTEST_SKIP() << mk.tool << " or bsdtar is not installed";
    }
    const std::string archive = dir.Join(mk.archive);
    std::string command = mk.command;
    // Replaces the first %s with the archive path, single-quoted for the shell.
    command.replace(command.find("%s"), 2, "'" + archive + "'");
    // LC_ALL=C.UTF-8 makes the tools read the Korean names from disk as UTF-8.
    const testutil::RunResult made = testutil::Shell("cd '" + tree.string() + "' && LC_ALL=C.UTF-8 " + command);
    ASSERT_EQ(made.exit, 0) << mk.name << ": " << made.out;
    const testutil::RunResult listed = testutil::Shell("LC_ALL=C.UTF-8 bsdtar -tf '" + archive + "'");
    ASSERT_EQ(listed.exit, 0) << listed.out;
    Result<listModel> m = Open(archive);
    ASSERT_TRUE(m.ok()) << mk.name << ": " << m.error().Message();
    ExpectEachNameOnceInItsFolder(*m, Lines(listed.out), mk.name);
  }
}

TEST(ListModelTools, Cp949NamesDecodeLikePython) {
  for (const char* tool : {"bsdtar", "python3"}) {
    if (!testutil::FindTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testutil::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  MakeTree(tree);
  const std::string archive = dir.Join("k.zip");
  // hdrcharset=CP949 makes bsdtar store the names in CP949, so the model has to re-decode them.
  const testutil::RunResult made = testutil::Shell("cd '" + tree.string() +
                                                   "' && LC_ALL=C.UTF-8 bsdtar --format zip --options "
                                                   "zip:hdrcharset=CP949 -cf '" + archive + "' .");
  ASSERT_EQ(made.exit, 0) << made.out;
  // Python reads names without the UTF-8 flag as CP437, which gives the raw
  // bytes back exactly.
  const testutil::RunResult py = testutil::Shell(
      "python3 -c \"import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    n = i.filename if i.flag_bits & 0x800 else i.filename.encode('cp437').decode('cp949')\n"
      "    sys.stdout.buffer.write(n.encode('utf-8') + b'\\\\n')\" '" + archive + "'");
  ASSERT_EQ(py.exit, 0) << py.out;
  const std::vector<std::string> want = Lines(py.out);
  // The Korean file must be among Python's names, so the CP949 decoding is really exercised.
  ASSERT_TRUE(std::find(want.begin(), want.end(), "./한글/문서.txt") != want.end()) << py.out;

  Result<listModel> m = Open(archive);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // After the encoding change names() must equal Python's list in the same order, not just the
  // same set.
  m->SetEncoding("cp949");
  std::vector<std::string> got = m->names();
  // Readers strip a folder's trailing "/" from Path only; the decoded raw
  // name keeps it, as Python's does.
  EXPECT_EQ(got, want);
  ExpectEachNameOnceInItsFolder(*m, want, "cp949 zip");
}

}  // namespace
}  // namespace qv::quorvelin
