// qvl shell's option parser against Go's flag package: the cases in
// dash_flags_cases.txt give golden/dash_flags.golden, which Go itself wrote
// (dash_flags_oracle.go). Natively, when Go is installed, the golden file is
// written again by Go and compared, so it cannot drift from the reference.
#include "qvl/dash_flags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::qvl {
namespace {

// Collects everything the flag set writes, so the report can include its printed text.
class Capture final : public OutStream {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  std::string text_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the report that is compared with the golden file. Each input line is a JSON array of
// arguments, parsed into a fresh flag set with the same three options. The report records the
// line, any error, the printed output, the three values and, on success, the remaining arguments.
// Option names, defaults, help texts and this format all shape the compared bytes.
std::string RunCases(const std::string& cases) {
  std::string report;
  std::istringstream lines(cases);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> args = nlohmann::json::parse(line).get<std::vector<std::string>>();
    Capture out;
    dashFlags fs("qvl shell register", out);
    fs.String("exe", "", "등록할 실행 파일 (기본: 옆에 있는 quorvelin.exe)");
    fs.String("ext", ".zip,.7z,.rar,.tar,.gz,.tgz,.zst,.tzst",
              "'연결 프로그램' 목록에 올릴 확장자 (쉼표로 나눈다. 빈 값이면 연결하지 않는다)");
    fs.Bool("any", false, "다른 폴더의 판이 등록한 것도 되돌린다 (unregister 전용)");
    const Error err = fs.Parse(args);
    report += "== " + line + "\n";
    if (err) report += "error: " + err.Message() + "\n";
    report += "output:\n" + out.text_;
    // %t and %q are Go-style verbs, so values are printed the way the Go oracle prints them.
    report += Sprintf("values: any=%t exe=%q ext=%q\n", fs.BoolValue("any"), fs.StringValue("exe"),
                      fs.StringValue("ext"));
    if (!err) {
      std::string rest;
      for (const std::string& a : fs.Args()) {
        if (!rest.empty()) rest += ' ';
        rest += Sprintf("%q", a);
      }
      report += "rest: [" + rest + "]\n";
    }
  }
  return report;
}

// QVL_TEST_DIR is a compile-time macro naming the directory that holds the cases, the golden file
// and the Go oracle.
const std::string kDir = QVL_TEST_DIR;

TEST(DashFlags, BehavesLikeGosFlagPackage) {
  const std::string cases = ReadFile(kDir + "/dash_flags_cases.txt");
  ASSERT_FALSE(cases.empty());
  EXPECT_EQ(RunCases(cases), ReadFile(kDir + "/golden/dash_flags.golden"));
}

TEST(DashFlags, GoldenFileIsGosOwnOutput) {
  if (!testutil::FindTool("go")) GTEST_SKIP() << "go not installed";
  testutil::TempDir tmp;
  const std::string out = (tmp.path() / "golden").string();
  // HOME and GOCACHE point into the temporary directory, so go run keeps its cache there. Its
  // output goes to a file that is compared byte for byte with the checked-in golden file.
  const testutil::RunResult r =
      testutil::Shell("cd '" + kDir + "' && HOME='" + tmp.path().string() + "' GOCACHE='" + tmp.path().string() +
                      "/cache' go run dash_flags_oracle.go dash_flags_cases.txt > '" + out + "'");
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(ReadFile(out), ReadFile(kDir + "/golden/dash_flags.golden"));
}

}  // namespace
}  // namespace qv::qvl
