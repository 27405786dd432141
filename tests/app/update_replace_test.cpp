// An update whose replacement input fails as it is opened or read, in the
// formats that write: the old member stays in the archive under the skip
// policy, in the same writing wherever the writer can take back what it
// wrote of the input, and the abort policy leaves the whole archive as it
// was. A source that ends before the size it had when opened (it shrank)
// counts as failed too.
#include <gtest/gtest.h>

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
    // not where the input's bytes already went into a compressed stream.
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
      {"tar", "read fails", "big.txt", Op::kRead, 2, vfs::testing::ErrInjected, true},
      {"tar", "source shrank", "big.txt", Op::kRead, 2, io::ErrEOF, true},
      {"tar", "open fails", "big.txt", Op::kOpen, 2, vfs::testing::ErrInjected, true},
      {"tar.gz", "read fails", "big.txt", Op::kRead, 2, vfs::testing::ErrInjected, false},
      {"tar.gz", "open fails", "big.txt", Op::kOpen, 2, vfs::testing::ErrInjected, true},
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
          EXPECT_GT(faults.Calls(Op::kOpen), clean_opens) << "a compressed stream cannot take bytes back";
        }
      }
      EXPECT_FALSE(HasTemp(tmp.path()));
    }
  }
}

}  // namespace
}  // namespace qv::app::testing
