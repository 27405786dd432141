// Extraction and test end to end, on ZIP archives made by zip and 7zz: the
// extracted tree must equal what unzip and 7zz produce, names, contents and
// times included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/extract.h"
#include "app/numbered.h"
#include "app/registered.h"
#include "app/verify.h"
#include "archive/builtins.h"
#include "support/temp_dir.h"
#include "vfs/fs.h"
#include "support/tools.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using testutil::FindTool;
using testutil::Shell;
using testutil::TempDir;

void EnsureRegistered() { testing::EnsureBuiltins(); }

// The parts joined; built by appending, since GCC 12 at -O3 warns wrongly on
// a literal added to a temporary string.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Wraps a path in single quotes so that names with spaces, like the Korean file's, reach the shell
// as one word.
std::string Q(const fs::path& p) { return Cat({"'", p.string(), "'"}); }

// Joins the parts and runs them as one shell command. Callers check the result's exit code and
// print its output when a check fails.
testutil::RunResult Sh(std::initializer_list<std::string_view> parts) { return Shell(Cat(parts)); }

// Makes the parent folders first, so nested paths such as docs/sub/deep.bin need no separate
// mkdir. Binary mode keeps the bytes exactly as given.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 when Stat fails. A file missing on the other side then compares as -1 against a real
// time, and the check fails instead of throwing.
int64_t MTime(const fs::path& p) {
  auto st = vfs::Default().Stat(p.string());
  return st.ok() ? st->ModTime.Unix() : -1;
}

// A small tree with nested folders, an empty folder, a larger file and
// fixed times.
void MakeTree(const fs::path& root) {
  WriteFile(root / "docs" / "readme.txt", "hello\n");
  std::string big(300000, '\0');
  uint32_t seed = 7;
  for (char& c : big) {
    // A linear congruential step with a fixed seed, so the 300000-byte file has the same varied
    // bytes on every run.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  WriteFile(root / "docs" / "sub" / "deep.bin", big);
  WriteFile(root / "top.txt", std::string(5000, 't'));
  WriteFile(root / "한글 이름.txt", "korean");
  fs::create_directories(root / "empty");
  // Because find starts at '.', the root and the empty folder get the same fixed time as the
  // files; -h keeps any link from being followed. ExpectSameTree compares these times later.
  ASSERT_EQ(Sh({"cd ", Q(root), " && find . -exec touch -h -d '2021-03-04 05:06:08' {} +"}).exit, 0);
}

// The here layout writes straight into dest, so a run's Root is expected to be dest itself.
ExtractOptions Here(const fs::path& dest) {
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest.string();
  o.Layout = Layout::kHere;
  return o;
}

// Every file and folder below a, with its time, must be in b the same.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  // diff -r checks names and contents, but the time loop only walks a. The test therefore calls
  // this in both directions, so an extra item in b is caught too.
  const testutil::RunResult diff = Sh({"diff -r ", Q(a), " ", Q(b)});
  EXPECT_EQ(diff.exit, 0) << diff.out;
  for (auto& e : fs::recursive_directory_iterator(a)) {
    const fs::path rel = fs::relative(e.path(), a);
    EXPECT_EQ(MTime(e.path()), MTime(b / rel)) << rel;
  }
}

class ExtractE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRegistered();
    // The tree is built only once the tools are known to exist, so a skipped test leaves nothing
    // behind.
    if (!FindTool("zip") || !FindTool("unzip")) GTEST_SKIP() << "zip and unzip are needed";
    MakeTree(tmp_.path() / "src");
  }
  fs::path P(const std::string& name) const { return tmp_.path() / name; }
  TempDir tmp_;
};

TEST_F(ExtractE2E, SameTreeAsTheUsualTools) {
  struct Maker {
    const char* name;
    std::string make;  // run inside src, writes ../<name>.zip
    std::string ref;   // extracts <name>.zip into ref-<name>
  };
  std::vector<Maker> makers{{"zip", "zip -qr ../zip.zip .", "unzip -q ../zip.zip -d ../ref-zip"}};
  // 7zz is optional; without it only zip archives are checked.
  if (FindTool("7zz")) makers.push_back({"7zz", "7zz a -tzip -bd ../7zz.zip . >/dev/null", "7zz x -bd -o../ref-7zz ../7zz.zip >/dev/null"});
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    // Both commands run inside src, so the archive holds paths relative to src, and the reference
    // folder lands beside it through ../.
    ASSERT_EQ(Sh({"cd ", Q(P("src")), " && ", m.make}).exit, 0);
    ASSERT_EQ(Sh({"cd ", Q(P("src")), " && ", m.ref}).exit, 0);
    const fs::path out = P(std::string("out-") + m.name);
    auto [res, err] = ExtractPath(Context::Background(), P(std::string(m.name) + ".zip").string(), Here(out));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Root, out.string());
    EXPECT_EQ(res.Failed, 0);
    EXPECT_EQ(res.Skipped, 0);
    // Four files: readme.txt, deep.bin, top.txt and the Korean name. The empty folder is not
    // counted as a file.
    EXPECT_EQ(res.Files, 4);
    ExpectSameTree(P(std::string("ref-") + m.name), out);
    ExpectSameTree(out, P(std::string("ref-") + m.name));

    auto [vres, verr] = VerifyPath(Context::Background(), P(std::string(m.name) + ".zip").string(), VerifyOptions{});
    EXPECT_FALSE(verr) << verr.Message();
    EXPECT_EQ(vres.OK, 4);
    EXPECT_EQ(vres.Format.Name, "zip");
  }
}

TEST_F(ExtractE2E, Layouts) {
  // One top folder, several items, and tool-made names beside one file.
  ASSERT_EQ(Sh({"cd ", Q(P("src")), " && zip -qr ../single.zip docs && zip -qr ../multi.zip docs top.txt"}).exit,
            0);
  // The __MACOSX folder is the tool-made noise. The noise.zip case below expects the top level to
  // count as the single file a.txt.
  WriteFile(P("noise") / "__MACOSX" / "._a.txt", "mac");
  WriteFile(P("noise") / "a.txt", "a");
  ASSERT_EQ(Sh({"cd ", Q(P("noise")), " && zip -qr ../noise.zip __MACOSX a.txt"}).exit, 0);
  struct Case {
    const char* archive;
    std::string root;  // below dest
    const char* note;
  };
  for (const Case& c : {
           Case{"single.zip", "", "아카이브가 `docs` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
           Case{"multi.zip", "multi", "최상위 항목이 2개입니다 — `multi` 폴더를 만들어 풉니다"},
           Case{"noise.zip", "", "최상위가 파일 하나(`a.txt`)입니다 — 폴더를 만들지 않습니다"},
       }) {
    SCOPED_TRACE(c.archive);
    const fs::path dest = P(std::string("dest-") + c.archive);
    ExtractOptions o = Here(dest);
    o.Layout = Layout::kSmart;
    auto [res, err] = ExtractPath(Context::Background(), P(c.archive).string(), o);
    ASSERT_FALSE(err) << err.Message();
    // An empty root means the archive unpacks directly into dest with no extra folder.
    const fs::path root = c.root.empty() ? dest : dest / c.root;
    EXPECT_EQ(res.Root, root.string());
    EXPECT_EQ(res.RootNote, c.note);
    EXPECT_TRUE(fs::exists(root / (std::string(c.archive) == "noise.zip" ? "a.txt" : "docs/readme.txt")));
  }
  // Into-dir twice: the second run gets a numbered folder.
  for (const char* want : {"single", "single (2)"}) {
    // Both passes extract into the same "into" folder. The second finds "single" taken and gets
    // "single (2)".
    ExtractOptions o = Here(P("into"));
    o.Layout = Layout::kIntoDir;
    auto [res, err] = ExtractPath(Context::Background(), P("single.zip").string(), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Root, (P("into") / want).string());
    EXPECT_TRUE(fs::exists(P("into") / want / "docs" / "readme.txt"));
  }
}

TEST_F(ExtractE2E, ConflictPoliciesAgainstAnExistingTree) {
  ASSERT_EQ(Sh({"cd ", Q(P("src")), " && zip -qr ../a.zip ."}).exit, 0);
  struct Case {
    Conflict policy;
    std::string top;      // top.txt afterwards
    bool renamed;         // "top (2).txt" made
    int skipped;
  };
  // Skip keeps both of the user's files (2 skipped). Overwrite replaces both. Rename keeps top.txt
  // and adds "top (2).txt". Newer replaces only the older top.txt and skips the newer readme.txt.
  // Ask ends the same as skip here.
  for (const Case& c : {Case{Conflict::kSkip, "mine", false, 2}, Case{Conflict::kOverwrite, std::string(5000, 't'), false, 0},
                        Case{Conflict::kRename, "mine", true, 0}, Case{Conflict::kNewer, std::string(5000, 't'), false, 1},
                        Case{Conflict::kAsk, "mine", false, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    // Each policy gets its own destination, so one case's results never meet another's.
    const fs::path dest = P(Numbered("conflict-", static_cast<int>(c.policy)));
    WriteFile(dest / "top.txt", "mine");
    WriteFile(dest / "docs" / "readme.txt", "mine too");
    // top.txt is older than the entry, readme.txt newer.
    ASSERT_EQ(Sh({"touch -d '2001-01-01' ", Q(dest / "top.txt"), " && touch -d '2030-01-01' ",
                  Q(dest / "docs" / "readme.txt")}).exit,
              0);
    ExtractOptions o = Here(dest);
    o.OnConflict = c.policy;
    o.Threads = 4;
    auto [res, err] = ExtractPath(Context::Background(), P("a.zip").string(), o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFile(dest / "top.txt"), c.top);
    EXPECT_EQ(fs::exists(dest / "top (2).txt"), c.renamed);
    EXPECT_EQ(res.Skipped, c.skipped);
    // deep.bin meets no existing file, so it is written in full under every policy.
    EXPECT_EQ(ReadFile(dest / "docs" / "sub" / "deep.bin").size(), 300000u);
  }
}

TEST_F(ExtractE2E, SymbolicLinkEntryIsSkipped) {
  fs::create_symlink("top.txt", P("src") / "link");
  // -y stores the link itself rather than the file it points to.
  ASSERT_EQ(Sh({"cd ", Q(P("src")), " && zip -qry ../links.zip top.txt link"}).exit, 0);
  auto [res, err] = ExtractPath(Context::Background(), P("links.zip").string(), Here(P("out")));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(res.Files, 1);
  EXPECT_EQ(res.Skipped, 1);
  // symlink_status is used so that even a dangling link would be seen as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("out") / "link")));
}

TEST_F(ExtractE2E, TestFindsAFlippedByte) {
  WriteFile(P("plain") / "data.txt", Cat({std::string(4000, 'A'), "MARK", std::string(4000, 'B')}));
  // -0 stores data.txt uncompressed, so "MARK" appears in the archive bytes. Changing its first
  // byte alters the member's data but leaves the headers readable, so only the content check can
  // catch it.
  ASSERT_EQ(Sh({"cd ", Q(P("plain")), " && zip -q0 ../stored.zip data.txt"}).exit, 0);
  std::string bytes = ReadFile(P("stored.zip"));
  const size_t at = bytes.find("MARK");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'N';
  WriteFile(P("flipped.zip"), bytes);
  auto [res, err] = VerifyPath(Context::Background(), P("flipped.zip").string(), VerifyOptions{});
  EXPECT_TRUE(err);
  EXPECT_EQ(res.Failed, 1);
  EXPECT_EQ(res.OK, 0);
  ASSERT_EQ(res.Errors.size(), 1u);
  EXPECT_EQ(res.Errors[0].Path, "data.txt");

  // Extraction drops the damaged file.
  auto [xres, xerr] = ExtractPath(Context::Background(), P("flipped.zip").string(), Here(P("flip-out")));
  // Extraction reports no error for a damaged member. It counts the member as failed and leaves no
  // file behind.
  EXPECT_FALSE(xerr);
  EXPECT_EQ(xres.Failed, 1);
  EXPECT_FALSE(fs::exists(P("flip-out") / "data.txt"));
}

TEST_F(ExtractE2E, TotalSizeLimitWithFourWorkers) {
  // Eight files of 100000 bytes make 800000 bytes, more than the 500000 limit, so the limit trips
  // before all are written.
  for (int i = 0; i < 8; ++i) WriteFile(P("many") / (Numbered("f", i)), std::string(100000, 'a' + i));
  ASSERT_EQ(Sh({"cd ", Q(P("many")), " && zip -qr ../many.zip ."}).exit, 0);
  ExtractOptions o = Here(P("limited"));
  o.Threads = 4;
  o.Bomb.MaxTotalSize = 500000;
  auto [res, err] = ExtractPath(Context::Background(), P("many.zip").string(), o);
  const auto* bomb = As<archive::ErrBombLimit>(err);
  ASSERT_NE(bomb, nullptr) << err.Message();
  EXPECT_EQ(bomb->Limit, "total_size");
  EXPECT_EQ(res.Workers, 4);
  EXPECT_FALSE(fs::exists(P("limited")));  // the root it made is gone too
}

TEST_F(ExtractE2E, RatioLimitTripsOnlyAbove128MiB) {
  // 300 MB of zeros deflate to about 300 KB: a ratio near 1000.
  ASSERT_EQ(Sh({"head -c 300000000 /dev/zero | zip -q ", Q(P("zeros.zip")), " -"}).exit, 0);
  const auto archive_size = static_cast<double>(fs::file_size(P("zeros.zip")));
  ExtractOptions o = Here(P("bomb"));
  auto [res, err] = ExtractPath(Context::Background(), P("zeros.zip").string(), o);
  const auto* bomb = As<archive::ErrBombLimit>(err);
  ASSERT_NE(bomb, nullptr) << err.Message();
  EXPECT_EQ(bomb->Limit, "ratio");
  EXPECT_EQ(bomb->MaxRatio, 200);
  // The ratio was first tested with more than 128 MiB written.
  EXPECT_GT(bomb->Ratio * archive_size, 134217728.0);
  EXPECT_LT(bomb->Ratio * archive_size, 134217728.0 + 2 * 1048576.0);
  EXPECT_FALSE(fs::exists(P("bomb")));

  // A new Dest is needed because the failed run removed the first one. Bytes must then equal all
  // 300000000 zeros.
  o.AllowBomb = true;  // the same archive with the limits off is written whole
  o.Dest = P("allowed").string();
  auto [res2, err2] = ExtractPath(Context::Background(), P("zeros.zip").string(), o);
  EXPECT_FALSE(err2) << err2.Message();
  EXPECT_EQ(res2.Bytes, 300000000);
}

}  // namespace
}  // namespace qv::app
