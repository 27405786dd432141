// An update whose replacement input fails as it is opened or read, or
// vanishes after the update planned with it, in the formats that write: the
// old member stays in the archive under the skip policy (a ZIP writer copies
// it in the same writing; a tar is written again with the member where it
// stood, as a tar member's place and the hard links to it matter), and the
// abort policy leaves the whole archive as it was. A source that ends before
// the size it had when opened (it shrank) counts as failed too.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/create.h"
#include "app/creator_internal.h"
#include "app/registered.h"
#include "app/tool_helpers.h"
#include "app/update.h"
#include "archive/detect.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

namespace fs = std::filesystem;
using vfs::testing::FaultFS;
using vfs::testing::Op;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Several reads' worth of text, different for every seed.
std::string Text(size_t n, int seed) {
  std::string s;
  while (s.size() < n) s += std::to_string(seed * 7919 + static_cast<int>(s.size()) * 31) + " ";
  return s.substr(0, n);
}

// The archive's members and their data, as our reader gives them.
std::map<std::string, std::string> Members(const fs::path& archive) {
  std::map<std::string, std::string> out;
  Result<archive::ReaderPtr> r = archive::OpenPath(Context::Background(), archive.string(), {});
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return out;
  Result<archive::EntryList> list = (*r)->Entries(Context::Background());
  for (const archive::Entry& e : **list) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    EXPECT_TRUE(s.ok()) << e.Path;
    if (!s) continue;
    Result<std::string> data = io::ReadAll(**s);
    EXPECT_TRUE(data.ok()) << e.Path;
    out[e.Path] = data ? *data : "";
    (void)(*s)->Close();
  }
  (void)(*r)->Close();
  return out;
}

// Files opened by one update of a fresh copy of `archive` in which nothing
// fails: what a failed replacement may cost at most when it is mended in
// the same writing.
int OpensOfACleanUpdate(const fs::path& archive, const UpdateOptions& uo) {
  const fs::path copy = archive.parent_path() / ("clean-" + archive.filename().string());
  fs::copy_file(archive, copy);
  FaultFS counting;
  auto [res, err] = detail::updateWith(Context::Background(), copy.string(), uo, detail::Env{.FS = &counting});
  EXPECT_FALSE(err) << err.Message();
  fs::remove(copy);
  return counting.Calls(Op::kOpen);
}

TEST(UpdateReplaceTest, AFailedReplacementLeavesTheOldMember) {
  EnsureBuiltins();
  const struct {
    const char* ext;
    const char* fault;
    const char* big;  // the replaced member
    Op op;
    int nth;    // of the calls of op on it; the first open is the walk's look
    Error err;  // what that call gives
    // Whether the old member takes the input's place in the same writing:
    // ZIP only; a tar is written again to keep the member in its place.
    bool onePass;
    // The writer's memory budget; 0 leaves the default, whose share per
    // worker grows as the machine has fewer processors.
    int64_t memoryBudget = 0;
  } cases[] = {
      {"zip", "read fails", "big.txt", Op::kRead, 2, vfs::testing::ErrInjected, true},
      {"zip", "source shrank", "big.txt", Op::kRead, 2, io::ErrEOF, true},
      {"zip", "open fails", "big.txt", Op::kOpen, 2, vfs::testing::ErrInjected, true},
      // Stored by its extension and larger than a worker's slot (a 16 MiB
      // budget gives slots of 1 MiB at most, however many workers): the
      // writer drops its bytes and opens it again when its turn comes.
      {"zip", "second open fails", "big.jpg", Op::kOpen, 3, vfs::testing::ErrInjected, true, 16 << 20},
      {"tar", "read fails", "big.txt", Op::kRead, 2, vfs::testing::ErrInjected, false},
      {"tar", "source shrank", "big.txt", Op::kRead, 2, io::ErrEOF, false},
      {"tar", "open fails", "big.txt", Op::kOpen, 2, vfs::testing::ErrInjected, false},
      {"tar.gz", "read fails", "big.txt", Op::kRead, 2, vfs::testing::ErrInjected, false},
      {"tar.gz", "open fails", "big.txt", Op::kOpen, 2, vfs::testing::ErrInjected, false},
  };
  for (const auto& c : cases) {
    for (const auto policy : {archive::ErrorAction::kSkip, archive::ErrorAction::kAbort}) {
      SCOPED_TRACE(std::string(c.ext) + ", " + c.fault + ", " + archive::ToString(policy));
      testutil::TempDir tmp;
      const fs::path src = tmp.path() / "src";
      const std::string old_big = Text(3 << 20, 1);
      WriteFile(src / "a.txt", "kept");
      WriteFile(src / c.big, old_big);
      const fs::path archive = tmp.path() / (std::string("orig.") + c.ext);
      CreateOptions co = DefaultCreateOptions();
      co.Test = false;
      co.Inputs = {(src / c.big).string(), (src / "a.txt").string()};
      auto [made, made_err] = Create(Context::Background(), archive.string(), co);
      ASSERT_FALSE(made_err) << made_err.Message();
      const std::string before = Bytes(archive);

      WriteFile(src / c.big, Text(3 << 20, 2));
      WriteFile(src / "new.txt", "added");
      UpdateOptions uo = DefaultUpdateOptions();
      uo.Test = false;
      uo.OnError = policy;
      uo.MemoryBudget = c.memoryBudget;
      uo.Inputs = {(src / c.big).string(), (src / "new.txt").string()};
      const int clean_opens = OpensOfACleanUpdate(archive, uo);
      FaultFS faults;
      faults.FailNth(c.op, c.nth, c.big, c.err);
      auto [res, err] = detail::updateWith(Context::Background(), archive.string(), uo, detail::Env{.FS = &faults});

      EXPECT_EQ(res.Failed, 1);
      ASSERT_EQ(res.Errors.size(), 1u);
      EXPECT_EQ(res.Errors[0].Path, c.big);
      if (policy == archive::ErrorAction::kAbort) {
        EXPECT_TRUE(err);
        EXPECT_EQ(Bytes(archive), before) << "the original changed";
      } else {
        EXPECT_FALSE(err) << err.Message();
        const std::map<std::string, std::string> want = {
            {"a.txt", "kept"}, {c.big, old_big}, {"new.txt", "added"}};
        EXPECT_EQ(Members(archive), want);
        EXPECT_EQ(res.Kept, 2);
        EXPECT_EQ(res.Added, 1);
        EXPECT_EQ(res.Replaced, 0);
        if (c.onePass) {
          EXPECT_LE(faults.Calls(Op::kOpen), clean_opens) << "the archive was written a second time";
        } else {
          EXPECT_GT(faults.Calls(Op::kOpen), clean_opens) << "the tar was not written again";
        }
      }
      EXPECT_FALSE(HasTemp(tmp.path()));
    }
  }
}

// The listing of an archive: each member's path, and the target of a link.
std::vector<std::pair<std::string, std::string>> Listing(const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> out;
  Result<archive::ReaderPtr> r = archive::OpenPath(Context::Background(), archive.string(), {});
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return out;
  Result<archive::EntryList> list = (*r)->Entries(Context::Background());
  for (const archive::Entry& e : **list) out.emplace_back(e.Path, e.LinkTarget.str());
  (void)(*r)->Close();
  return out;
}

// An input the update planned with is gone when the walk comes to it (its
// lstat fails then): its old member stays, untouched, under either policy,
// and nothing else is lost.
TEST(UpdateReplaceTest, AnInputThatVanishesKeepsItsOldMember) {
  EnsureBuiltins();
  for (const char* ext : {"zip", "tar", "tar.gz"}) {
    for (const auto policy : {archive::ErrorAction::kSkip, archive::ErrorAction::kAbort}) {
      SCOPED_TRACE(std::string(ext) + ", " + archive::ToString(policy));
      testutil::TempDir tmp;
      const fs::path src = tmp.path() / "src";
      WriteFile(src / "big.bin", Text(1 << 20, 3));
      WriteFile(src / "victim.txt", "old victim");
      const fs::path archive = tmp.path() / (std::string("w.") + ext);
      CreateOptions co = DefaultCreateOptions();
      co.Test = false;
      co.Inputs = {(src / "big.bin").string(), (src / "victim.txt").string()};
      auto [made, made_err] = Create(Context::Background(), archive.string(), co);
      ASSERT_FALSE(made_err) << made_err.Message();

      WriteFile(src / "victim.txt", "new victim");
      WriteFile(src / "good.txt", "good");
      UpdateOptions uo = DefaultUpdateOptions();
      uo.Test = false;
      uo.OnError = policy;
      uo.Inputs = {(src / "victim.txt").string(), (src / "good.txt").string()};
      FaultFS faults;
      // The first lstat is the plan's; the second, the walk's.
      faults.FailNth(Op::kLstat, 2, "victim.txt", ErrNotExist);
      auto [res, err] = detail::updateWith(Context::Background(), archive.string(), uo, detail::Env{.FS = &faults});
      ASSERT_FALSE(err) << err.Message();
      EXPECT_GE(faults.Calls(Op::kLstat), 2);
      const std::map<std::string, std::string> want = {
          {"big.bin", Text(1 << 20, 3)}, {"victim.txt", "old victim"}, {"good.txt", "good"}};
      EXPECT_EQ(Members(archive), want);
      EXPECT_EQ(res.Replaced, 0);
      EXPECT_TRUE(res.ReplacedPaths.empty());
      EXPECT_EQ(res.Kept, 2);
      EXPECT_EQ(res.Added, 1);
      EXPECT_EQ(res.Skipped, 1);
      // Kept members stay in their old order, before the new ones.
      const auto listed = Listing(archive);
      ASSERT_EQ(listed.size(), 3u);
      EXPECT_EQ(listed[0].first, "big.bin");
      EXPECT_EQ(listed[1].first, "victim.txt");
      EXPECT_FALSE(HasTemp(tmp.path()));
    }
  }
}

// An input that says 4,096 bytes and gives 23 (a kernel settings file).
constexpr int64_t kClaimed = 4096;
const std::string kShortContent = "23 bytes of real stuff\n";

// A failed replacement in a tar keeps the old member where it stood, and a
// hard link to it stays a link; in a plain tar as in a compressed one.
TEST(UpdateReplaceTest, AFailedReplacementKeepsTheTarMemberInPlaceAndItsLinks) {
  EnsureBuiltins();
  if (!testutil::FindTool("tar")) GTEST_SKIP() << "GNU tar is not installed";
  for (const char* ext : {"tar", "tar.gz"}) {
    SCOPED_TRACE(ext);
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    WriteFile(src / "t2", "old t2 data");
    WriteFile(src / "z", "zed");
    fs::create_hard_link(src / "t2", src / "l2");
    const fs::path archive = tmp.path() / (std::string("hl.") + ext);
    const std::string flags = std::string(ext) == "tar" ? "cf" : "czf";
    ASSERT_EQ(testutil::Shell("cd " + Q(src.string()) + " && tar --format=gnu -" + flags + " " + Q(archive.string()) +
                              " t2 l2 z")
                  .exit,
              0);
    // GNU tar's verbose listing: the kind of each member, its name, and
    // what a hard link names.
    auto verbose = [&archive] {
      std::string out;
      std::istringstream lines(testutil::Shell("tar -tvf " + Q(archive.string())).out);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, kept = line.substr(0, 1);
        for (int i = 0; words >> word; ++i) {
          if (i >= 5) kept += " " + word;
        }
        out += kept + "\n";
      }
      return out;
    };
    const std::string before = verbose();
    ASSERT_EQ(before, "- t2\nh l2 link to t2\n- z\n");

    const fs::path st = tmp.path() / "st";
    WriteFile(st / "t2", kShortContent);
    UpdateOptions uo = DefaultUpdateOptions();
    uo.Test = false;
    uo.Inputs = {(st / "t2").string()};
    FaultFS faults;
    faults.ClaimSize((fs::path("st") / "t2").string(), kClaimed);
    auto [res, err] = detail::updateWith(Context::Background(), archive.string(), uo, detail::Env{.FS = &faults});
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Failed, 1);
    EXPECT_EQ(res.Replaced, 0);
    EXPECT_EQ(res.Kept, 3);
    EXPECT_EQ(verbose(), before);
    EXPECT_EQ(Members(archive).at("t2"), "old t2 data");
    EXPECT_FALSE(HasTemp(tmp.path()));
  }
}

// An I/O error as the platform reports one.
Error IoError(const std::string& path) {
#ifdef _WIN32
  return NewSysError("read", path, 1117);  // ERROR_IO_DEVICE
#else
  return NewSysError("read", path, EIO);
#endif
}

// A new input that fails half-way never stays in the archive, in a
// creation as in an update: a plain tar takes back what it wrote of it; a
// compressed one cannot, and is written again without it. The counts say
// what the archive holds, and a read that failed is told as itself, not as
// a file that changed.
TEST(UpdateReplaceTest, ANewInputThatFailsHalfWayNeverStays) {
  EnsureBuiltins();
  const struct {
    const char* ext;
    const char* fault;
    bool rewound;       // a plain tar takes the member back in the same writing
    const char* told;   // in the failure's text
  } cases[] = {
      {"tar", "size", true, "파일이 읽는 중에 바뀌었다"},
      {"tar.gz", "size", false, "파일이 읽는 중에 바뀌었다"},
      {"tar", "eio", true, "bad.bin"},
      {"tar.gz", "eio", false, "bad.bin"},
  };
  for (const auto& c : cases) {
    for (const bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.ext) + ", " + c.fault + (update ? ", update" : ", creation"));
      testutil::TempDir tmp;
      const fs::path st = tmp.path() / "st";
      WriteFile(st / "ok.txt", "ok");
      WriteFile(st / "bad.bin", std::string(c.fault) == "size" ? kShortContent : Text(1 << 20, 4));
      const fs::path out = tmp.path() / (std::string("out.") + c.ext);
      std::map<std::string, std::string> want = {{"ok.txt", "ok"}};
      if (update) {
        WriteFile(tmp.path() / "old.txt", "old");
        CreateOptions first = DefaultCreateOptions();
        first.Test = false;
        first.Inputs = {(tmp.path() / "old.txt").string()};
        auto [made, made_err] = Create(Context::Background(), out.string(), first);
        ASSERT_FALSE(made_err) << made_err.Message();
        want["old.txt"] = "old";
      }
      FaultFS faults;
      const std::string bad = (st / "bad.bin").string();
      if (std::string(c.fault) == "size") {
        faults.ClaimSize("bad.bin", kClaimed);
      } else {
        faults.FailNth(Op::kRead, 2, "bad.bin", IoError(bad));  // after the first 256 KiB went out
      }
      const std::vector<std::string> inputs = {bad, (st / "ok.txt").string()};
      std::vector<archive::ErrEntry> errors;
      int failed = 0, added = 0;
      Error err;
      if (update) {
        UpdateOptions uo = DefaultUpdateOptions();
        uo.Test = true;
        uo.Inputs = inputs;
        auto [res, e] = detail::updateWith(Context::Background(), out.string(), uo, detail::Env{.FS = &faults});
        err = e;
        errors = res.Errors;
        failed = res.Failed;
        added = res.Added;
        EXPECT_EQ(res.Kept, 1);
      } else {
        CreateOptions co = DefaultCreateOptions();
        co.Test = true;
        co.Inputs = inputs;
        auto [res, e] = detail::createWith(Context::Background(), out.string(), co, detail::Env{.FS = &faults});
        err = e;
        errors = res.Errors;
        failed = res.Failed;
        added = res.Items;
      }
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(failed, 1);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].Path, "bad.bin");
      const std::string text = errors[0].Err.Message();
      EXPECT_NE(text.find(c.told), std::string::npos) << text;
      if (std::string(c.fault) == "eio") {
        EXPECT_NE(text.find(IoError(bad).Message()), std::string::npos) << text;
        EXPECT_EQ(text.find("바뀌었다"), std::string::npos) << "an I/O error told as a changed file: " << text;
      }
      EXPECT_EQ(text.find("써 둔 것을 되돌려") != std::string::npos, c.rewound) << text;
      EXPECT_EQ(added, 1) << "the counts must say what the archive holds";
      EXPECT_EQ(Members(out), want);
      EXPECT_FALSE(HasTemp(tmp.path()));
    }
  }
}

}  // namespace
}  // namespace qv::app::testing
