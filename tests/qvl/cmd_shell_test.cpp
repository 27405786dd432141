// `qvl shell` over the in-memory registry: every branch's standard output,
// standard error and exit code, frozen in golden/shell.golden (paths under
// the test's folder shown as <tmp>, separators as "/").
#include "qvl/cmd_shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shellreg/fake_registry.h"
#include "support/temp_dir.h"
#include "vfs/fs.h"
#include "winui/shell_open.h"

namespace qv::qvl {
namespace {

// Collects everything written to an OutStream in text_ so Run can copy it into the report.
class Capture final : public OutStream {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  std::string text_;
};

// One qvl shell call within a scenario.
struct Step {
  std::vector<std::string> args;
  const char* self = "A";       // folder of the console program; nullptr: its path is unknown
  // Above 32 counts as success; anything else becomes winui::shellExecError of that code.
  int open_code = 42;           // what the shell answers when the page is opened
  // Copied to reg.fail_mutation before each step, with the mutation count reset to 0.
  int fail_mutation = 0;        // a registry write that fails
};

// All steps share one FakeRegistry, so later steps see what earlier ones wrote.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// The search resumes after the inserted text, so a replacement containing from is not rescanned;
// an empty from returns s unchanged. "a\\b" with "\\" to "/" gives "a/b".
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); !from.empty() && at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class CmdShell : public ::testing::Test {
 protected:
  // Folders A and B each get a quorvelin.exe holding "MZ". The working folder moves into the temp
  // folder so relative -exe paths such as A/quorvelin.exe resolve there; TearDown restores it.
  void SetUp() override {
    for (const char* d : {"A", "B"}) {
      std::filesystem::create_directories(tmp_.path() / d);
      std::ofstream(tmp_.path() / d / "quorvelin.exe") << "MZ";
    }
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  // A fresh registry seeded with "Software" per scenario. Each step gets its own console and an
  // env whose own-path answer fails when self is null. The open answer records that the page was
  // opened.
  std::string Run(const Scenario& sc) {
    shellreg::testing::FakeRegistry reg;
    reg.Seed("Software");
    std::string report = std::string("== ") + sc.name + "\n";
    for (const Step& st : sc.steps) {
      reg.fail_mutation = st.fail_mutation;
      reg.mutations = 0;
      Capture out, err;
      Console c;
      c.out = &out;
      c.err = &err;
      std::string opened;
      const std::string self = st.self ? (tmp_.path() / st.self / "qvl.exe").string() : "";
      ShellEnv env{reg, vfs::Default(),
                   [&]() -> Result<std::string> {
                     if (self.empty()) return NewError("own path unknown");
                     return self;
                   },
                   [&]() -> Error {
                     opened = "page opened";
                     return st.open_code > 32 ? Error() : winui::shellExecError(st.open_code);
                   }};
      const int code = runShell(st.args, c, env);
      std::string line = "$ qvl shell";
      for (const std::string& a : st.args) line += " " + a;
      report += line + "\nexit " + std::to_string(code) + (opened.empty() ? "" : " (" + opened + ")") +
                "\n-- out\n" + out.text_ + "-- err\n" + err.text_;
    }
    // Separators are turned to "/" first, so the temp path is normalised the same way before being
    // swapped for <tmp>.
    report = ReplaceAll(report, "\\", "/");
    return ReplaceAll(report, ReplaceAll(tmp_.path().string(), "\\", "/"), "<tmp>");
  }

  testutil::TempDir tmp_;
  std::filesystem::path old_cwd_;
};

TEST_F(CmdShell, EveryBranch) {
  const Step reg_a{{"register", "-exe", "A/quorvelin.exe"}};
  const Step reg_b{{"register", "-exe", "B/quorvelin.exe"}};
  // "-ext" with an empty string registers no extensions.
  const Step reg_none{{"register", "-exe", "A/quorvelin.exe", "-ext", ""}};
  const Scenario scenarios[] = {
      {"usage", {{{}}}},
      {"help as a sub-command", {{{"-h"}}}},
      {"unknown sub-command", {{{"bogus"}}}},
      {"unknown sub-command with a bad option", {{{"bogus", "-x"}}}},
      {"help after register", {{{"register", "-h"}}}},
      {"register, status, defaults, unregister", {reg_a, {{"status"}}, {{"defaults"}}, {{"unregister"}}}},
      {"register without extensions", {reg_none, {{"status"}}, {{"defaults"}}}},
      {"register fails", {{{"register", "-exe", "A/quorvelin.exe"}, "A", 42, 3}, {{"status"}}}},
      {"unregister when nothing is registered", {{{"unregister"}}}},
      {"another folder's registration", {reg_b, {{"unregister"}}, {{"status"}}, {{"unregister", "-any"}}}},
      {"own path unknown", {reg_b, {{"unregister"}, nullptr}}},
      {"defaults the shell cannot open", {reg_a, {{"defaults"}, "A", 31}, {{"defaults"}, "A", 27}}},
  };
  std::string report;
  for (const Scenario& sc : scenarios) report += Run(sc);

  const std::string path = std::string(QVL_GOLDEN_DIR) + "/shell.golden";
  // Setting QVL_UPDATE_GOLDEN rewrites the golden file from this run before it is read back.
  // Binary mode keeps "\n" endings identical on every platform.
  if (std::getenv("QVL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << report;
  std::ifstream in(path, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(report, want.str());
}

// The system's own text for a missing file differs between platforms, so
// this one is checked around it.
TEST_F(CmdShell, MissingProgram) {
  // Unseeded registry and an own path that fails; only the message's start and end are checked,
  // since the system text in between varies.
  shellreg::testing::FakeRegistry reg;
  Capture out, err;
  Console c;
  c.out = &out;
  c.err = &err;
  ShellEnv env{reg, vfs::Default(), [] { return Result<std::string>(NewError("unknown")); }, [] { return Error(); }};
  EXPECT_EQ(runShell({"register"}, c, env), 7);  // the bare name, against a folder without it
  // rfind from position 0 returning 0 means the text starts with this prefix.
  EXPECT_EQ(err.text_.rfind("등록하지 못했습니다: quorvelin.exe 가 그 자리에 없다: ", 0), 0u) << err.text_;
  EXPECT_NE(err.text_.find(" — 등록할 실행 파일의 전체 경로를 `-exe` 로 준다\n"), std::string::npos);
  EXPECT_EQ(out.text_, "");
  // An empty dump shows the failed register wrote nothing.
  EXPECT_TRUE(reg.Dump().empty());
}

TEST_F(CmdShell, VersionErrorIsAFailure) {
  shellreg::testing::FakeRegistry reg;
  // Seeds a backup Version that the expected message reports as 2, against the tool's own 1.
  reg.SeedValue("Software\\quorvelin\\Backup", "Version", shellreg::testing::kDword, std::string("\x02\0\0\0", 4));
  Capture out, err;
  Console c;
  c.out = &out;
  c.err = &err;
  ShellEnv env{reg, vfs::Default(), [] { return Result<std::string>(std::string("C:\\A\\qvl.exe")); },
               [] { return Error(); }};
  // The version mismatch fails unregister with the same exit 7 as a failed register.
  EXPECT_EQ(runShell({"unregister"}, c, env), 7);
  EXPECT_EQ(err.text_,
            "제거하지 못했습니다: 등록 기록의 판이 다르다 (2, 우리는 1) — 그 판의 프로그램으로 제거한 뒤 다시 "
            "등록한다\n");
}

}  // namespace
}  // namespace qv::qvl
