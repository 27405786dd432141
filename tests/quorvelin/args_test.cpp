/*
 * Checks how the command line becomes a list of jobs: a table of argument lists maps each one to
 * either a one-line description of its jobs or the exact error text, and most refusals end in the
 * usage text. A fake namer keeps archive names predictable and can fail on demand, while one test
 * uses the default namer against real files in a temporary folder. The usage text itself is
 * compared with a frozen file.
 */
#include "quorvelin/args.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace qv::quorvelin {
namespace {

// One line per job, so a case shows every field that matters at a glance.
std::string describe(const std::vector<job>& jobs) {
  std::string out;
  for (const auto& j : jobs) {
    // Jobs are joined by "; ", so a table entry like "extract b.zip; extract a.zip" also checks
    // their order.
    if (!out.empty()) out += "; ";
    // Flags are tested in this order, so a job with several set is described by the first one.
    if (j.pick) {
      out += "pick";
      continue;
    }
    if (j.list) {
      out += "list " + j.archivePath;
      continue;
    }
    if (j.compress) {
      out += std::string(j.shellName ? "shell " : "") + "compress " + j.archivePath + " <-";
      for (const auto& in : j.inputs) out += " " + in;
      continue;
    }
    out += "extract " + j.archivePath;
    if (j.here) out += " here";
    // An empty dest adds nothing, which is why "-o" with an empty folder describes as a plain
    // extract.
    if (!j.dest.empty()) out += " -> " + j.dest;
  }
  return out;
}

// Names the archive after its inputs, or fails the way a folder with no free
// name left does.
Result<std::string> fakeName(const std::vector<std::string>& inputs, std::string_view ext) {
  // Builds e.g. "named(x,).zip" for the inputs {"x"} and ".zip"; any input spelled "full" fails
  // instead.
  std::string name = "named(";
  for (const auto& in : inputs) {
    if (in == "full") return NewError("빈 이름이 없습니다");
    name += in + ",";
  }
  return name + ")" + std::string(ext);
}

struct parseCase {
  const char* why;
  std::vector<std::string> args;
  std::string jobs;   // describe() of the jobs, when the parse succeeds
  std::string error;  // the error's exact text otherwise
};

TEST(ParseArgs, Table) {
  const std::string u = usageText();
  const std::string unknown = "모르는 옵션입니다: ";
  const std::string twoPaths = "압축하려면 만들 아카이브와 넣을 파일이 모두 필요합니다.\n\n" + u;
  const std::string cAndL = "-c 와 -l 을 같이 줄 수 없습니다. 만들기와 목록 보기는 다른 일입니다.\n\n" + u;
  const std::vector<parseCase> cases = {
      {"no arguments asks for an archive", {}, "pick", ""},
      {"one archive", {"a.zip"}, "extract a.zip", ""},
      {"archives in the order given", {"b.zip", "a.zip", "c.zip"}, "extract b.zip; extract a.zip; extract c.zip", ""},
      {"the same archive twice stays twice", {"a.zip", "a.zip"}, "extract a.zip; extract a.zip", ""},
      {"here and dest reach every job", {"--here", "a.zip", "-o", "out", "b.zip"},
       "extract a.zip here -> out; extract b.zip here -> out", ""},
      {"long forms", {"--output", "out", "--list", "a.zip"}, "list a.zip", ""},
      {"a later -o replaces an earlier one", {"-o", "one", "--output", "two", "a.zip"}, "extract a.zip -> two", ""},
      {"-o takes -- as its folder", {"-o", "--", "a.zip"}, "extract a.zip -> --", ""},
      {"-o takes an option as its folder", {"-o", "-c", "a.zip"}, "extract a.zip -> -c", ""},
      {"-o takes an empty folder", {"-o", "", "a.zip"}, "extract a.zip", ""},
      {"after -- a leading dash is a path", {"--", "-a.zip"}, "extract -a.zip", ""},
      {"after -- options are paths", {"--here", "--", "--here", "-l", "--"}, "extract --here here; extract -l here; extract -- here", ""},
      {"an empty argument is a path", {""}, "extract ", ""},
      {"-c: archive first, then inputs", {"-c", "a.zip", "x", "y"}, "compress a.zip <- x y", ""},
      {"-c after the paths", {"a.zip", "x", "--compress"}, "compress a.zip <- x", ""},
      {"shell compress names the archive", {"--shell-compress", "--", "C:\\p\\x.jpg"},
       "shell compress named(C:\\p\\x.jpg,).zip <- C:\\p\\x.jpg", ""},
      {"shell compress of one path is enough", {"--shell-compress", "x"}, "shell compress named(x,).zip <- x", ""},
      {"-l with one archive", {"-l", "--", "-a.zip"}, "list -a.zip", ""},

      {"the same path without -- is an option", {"-a.zip"}, "", unknown + "-a.zip\n\n" + u},
      {"a lone dash", {"-"}, "", unknown + "-\n\n" + u},
      {"option and value never joined", {"-oout", "a.zip"}, "", unknown + "-oout\n\n" + u},
      {"no = form", {"--output=out", "a.zip"}, "", unknown + "--output=out\n\n" + u},
      {"options are case-sensitive", {"-C", "a.zip", "b"}, "", unknown + "-C\n\n" + u},
      {"short options do not combine", {"-cl", "a.zip"}, "", unknown + "-cl\n\n" + u},
      {"the first refusal wins", {"-x", "-h"}, "", unknown + "-x\n\n" + u},
      {"-o last", {"a.zip", "-o"}, "", "-o 다음에 폴더를 적어야 합니다."},
      {"--output last", {"a.zip", "--output"}, "", "--output 다음에 폴더를 적어야 합니다."},
      {"help", {"-h"}, "", u},
      {"long help", {"a.zip", "--help"}, "", u},
      {"--here alone", {"--here"}, "", u},
      {"a folder but no archive", {"-o", "out"}, "", u},
      {"-- alone", {"--"}, "", u},
      {"-c alone", {"-c"}, "", u},
      {"-c with one path", {"-c", "a.zip"}, "", twoPaths},
      {"-c with -l", {"-c", "-l", "a.zip", "x"}, "", cAndL},
      {"-l with -c", {"-l", "a.zip", "x", "--compress"}, "", cAndL},
      {"shell compress with -l", {"--shell-compress", "-l", "x"}, "", cAndL},
      {"-l with two archives", {"-l", "a.zip", "b.zip"}, "", "목록 창은 아카이브 하나만 엽니다. 2개를 받았습니다."},
      {"no free name is the parse error", {"--shell-compress", "--", "x", "full"}, "", "빈 이름이 없습니다"},
  };
  for (const auto& c : cases) {
    auto got = parseArgs(c.args, fakeName);
    // An empty error means the parse is expected to succeed and its jobs are compared instead.
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.why << ": " << got.error().Message();
      EXPECT_EQ(describe(got.value()), c.jobs) << c.why;
    } else {
      ASSERT_FALSE(got.ok()) << c.why << ": " << describe(got.value());
      EXPECT_EQ(got.error().Message(), c.error) << c.why;
    }
  }
}

// Options that have no effect on a job still travel with it: the runner is
// the one that ignores them.
TEST(ParseArgs, CompressAndListCarryHereAndDest) {
  auto c = parseArgs({"-c", "--here", "-o", "out", "a.zip", "x"}, fakeName);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.value()[0].here);
  EXPECT_EQ(c.value()[0].dest, "out");
  EXPECT_FALSE(c.value()[0].shellName);
  auto l = parseArgs({"-l", "--here", "a.zip"}, fakeName);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l.value()[0].here);
  EXPECT_FALSE(l.value()[0].compress);
}

TEST(ParseArgs, ShellCompressNamesTheArchiveBesideTheItem) {
  testutil::TempDir dir;
  const std::string item = dir.Join("photos");
  std::ofstream(dir.path() / "photos") << "x";
  std::ofstream(dir.path() / "photos.zip") << "taken";
  // No namer is passed, so parseArgs names the archive by its own default, which must pass over
  // the existing photos.zip and pick "photos (2).zip" in the item's folder.
  auto got = parseArgs({"--shell-compress", "--", item});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got.value().size(), 1u);
  const job& j = got.value()[0];
  EXPECT_TRUE(j.compress);
  EXPECT_TRUE(j.shellName);
  EXPECT_EQ(j.archivePath, dir.Join("photos (2).zip"));
  EXPECT_EQ(j.inputs, std::vector<std::string>{item});
}

std::string readFile(const std::string& path) {
  // Binary mode keeps the line feeds as stored, so the count below sees the file's own bytes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Usage, MatchesTheFrozenText) {
  const std::string frozen = readFile(std::string(QV_QUORVELIN_TESTDATA) + "/usage.txt");
  ASSERT_FALSE(frozen.empty());
  EXPECT_EQ(usageText(), frozen);
  // The usage error's message is the very same text, so a refusal prints exactly what help prints.
  EXPECT_EQ(usageError().Message(), frozen);
  // Eleven lines: ten line feeds and none after the last.
  EXPECT_EQ(std::count(frozen.begin(), frozen.end(), '\n'), 10);
  EXPECT_NE(frozen.back(), '\n');
}

}  // namespace
}  // namespace qv::quorvelin
