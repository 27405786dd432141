/*
 * Carries out the four `qvl shell` subcommands over the ShellEnv seam. runShell takes the first
 * argument as the subcommand, parses the rest as dash flags into a shellreg::Options, and
 * dispatches to register, unregister, status or defaults. Each of these calls shellreg against
 * env.reg and writes its result text to c.out or its error to c.err. The program's own path from
 * env.selfPath sets the default executable to register, quorvelin.exe in the same folder. For
 * unregister without -any, the same path also sets OnlyFrom. Exit codes are kExitOK, kExitUsage or
 * kExitFailure.
 */
#include "qvl/cmd_shell.h"

#include "base/format.h"
#include "qvl/dash_flags.h"
#include "qvl/exit_codes.h"
#include "shellreg/shellreg.h"
#include "vfs/path.h"

namespace qv::qvl {

namespace {

// Paths are split and joined in Windows style whatever the host.
constexpr auto kWin = vfs::PathStyle::kWindows;

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Returns an empty string when selfPath fails.
std::string selfDir(ShellEnv& env) {
  Result<std::string> self = env.selfPath();
  return self.ok() ? vfs::Dir(self.value(), kWin) : std::string();
}

// The window program beside this one, or its bare name when our own path is
// unknown (it then resolves against the current folder).
std::string guiBeside(ShellEnv& env) {
  Result<std::string> self = env.selfPath();
  if (!self.ok()) return "quorvelin.exe";
  return vfs::JoinPath(vfs::Dir(self.value(), kWin), "quorvelin.exe", kWin);
}

// Splits on commas, trims whitespace from each piece and drops pieces that are empty after
// trimming. For example, " zip, ,7z ," gives {"zip", "7z"}, and an empty value gives no
// extensions.
std::vector<std::string> splitExts(const std::string& value) {
  std::vector<std::string> exts;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = piece.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos) {
      exts.push_back(piece.substr(first, piece.find_last_not_of(" \t\r\n\v\f") - first + 1));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return exts;
}

// The guessed path is used only when -exe left ExePath empty.
int shellRegister(shellreg::Options o, Console& c, ShellEnv& env) {
  if (o.ExePath.empty()) o.ExePath = guiBeside(env);
  if (Error err = shellreg::Register(env.reg, env.fs, o)) {
    c.err->Write(Sprintf("등록하지 못했습니다: %v\n", err.Message()));
    return kExitFailure;
  }
  std::string text = "우클릭 메뉴와 파일 연결을 등록했습니다.\n";
  text += Sprintf("  실행 파일: %s\n", o.ExePath);
  if (!o.Exts.empty()) text += Sprintf("  연결 프로그램 목록에 올린 확장자: %s\n", Join(o.Exts, " "));
  text += "\n되돌리려면:  qvl shell unregister\n";
  text += "**기본 프로그램은 바꾸지 않았습니다.** 더블클릭했을 때 무엇이 열릴지는\n";
  text += "Windows 설정에서 사용자가 정합니다.\n";
  if (!o.Exts.empty()) text += "고르는 화면을 열려면:  qvl shell defaults\n";
  c.out->Write(text);
  return kExitOK;
}

// Status is read first, so when nothing is registered Unregister is never called and the exit is
// kExitOK.
int shellUnregister(const shellreg::Options& o, Console& c, ShellEnv& env) {
  Result<shellreg::StatusInfo> st = shellreg::Status(env.reg, o);
  if (!st.ok()) {
    c.err->Write(Sprintf("상태를 읽지 못했습니다: %v\n", st.error().Message()));
    return kExitFailure;
  }
  if (!st.value().registered) {
    c.out->Write("등록되어 있지 않습니다. 아무것도 지우지 않았습니다.\n");
    return kExitOK;
  }
  const Error err = shellreg::Unregister(env.reg, o);
  if (!err) {
    c.out->Write("등록을 되돌렸습니다. 우리가 만든 것만 지웠습니다.\n");
    return kExitOK;
  }
  // A ForeignError means nothing was removed; the exit is still kExitOK, and the message names the
  // registered program and the scope and offers -any.
  if (const auto* foreign = As<shellreg::ForeignError>(err)) {
    c.out->Write(Sprintf("아무것도 지우지 않았습니다.\n  지금 등록된 것: %s\n  이 프로그램의 자리: %s\n"
                         "  그 판으로 제거하거나, 그래도 되돌리려면:  qvl shell unregister -any\n",
                         foreign->Registered, foreign->Scope));
    return kExitOK;
  }
  c.err->Write(Sprintf("제거하지 못했습니다: %v\n", err.Message()));
  return kExitFailure;
}

int shellStatus(const shellreg::Options& o, Console& c, ShellEnv& env) {
  Result<shellreg::StatusInfo> st = shellreg::Status(env.reg, o);
  if (!st.ok()) {
    c.err->Write(Sprintf("상태를 읽지 못했습니다: %v\n", st.error().Message()));
    return kExitFailure;
  }
  if (!st.value().registered) {
    c.out->Write("등록되어 있지 않습니다.\n  등록하려면:  qvl shell register\n");
    return kExitOK;
  }
  std::string text = "등록되어 있습니다.\n";
  text += Sprintf("  실행 파일: %s\n", st.value().exe_path);
  text += Sprintf("  만든 레지스트리 키: %d개\n", st.value().created_keys);
  // The defaults line appears only when the read succeeds and returns true; a failed read just
  // omits the line.
  if (Result<bool> defaults = shellreg::DefaultsRegistered(env.reg, o); defaults.ok() && defaults.value()) {
    text += "  '기본 앱' 목록에 올릴 것도 등록되어 있습니다.\n  고르는 화면을 열려면:  qvl shell defaults\n";
  }
  text += "  되돌리려면:  qvl shell unregister\n";
  c.out->Write(text);
  return kExitOK;
}

// The default-apps page is opened only after DefaultsRegistered confirms registration. A failed
// read or a missing registration both exit kExitFailure.
int shellDefaults(const shellreg::Options& o, Console& c, ShellEnv& env) {
  Result<bool> defaults = shellreg::DefaultsRegistered(env.reg, o);
  if (!defaults.ok()) {
    c.err->Write(Sprintf("상태를 읽지 못했습니다: %v\n", defaults.error().Message()));
    return kExitFailure;
  }
  if (!defaults.value()) {
    c.err->Write("'기본 앱' 목록에 아직 올라가 있지 않습니다.\n  먼저 등록하십시오:  qvl shell register\n");
    return kExitFailure;
  }
  if (Error err = env.openDefaultApps()) {
    c.err->Write(Sprintf("'기본 앱' 화면을 열지 못했습니다: %v\n  설정 앱에서 직접 여실 수 있습니다: 앱 > 기본 앱 > 다온함\n",
                         err.Message()));
    return kExitFailure;
  }
  c.out->Write(
      "Windows 의 '기본 앱' 화면을 열었습니다.\n"
      "  1. '다온함' 항목 아래에 확장자가 하나씩 놓여 있습니다.\n"
      "  2. 확장자를 누르고 다온함을 고르면 그 확장자가 다온함으로 열립니다.\n"
      "\n"
      "고르시기 전까지는 아무것도 바뀌지 않습니다. **프로그램이 연결을 대신 바꿀 수는\n"
      "없습니다** — Windows 8 부터 셸이 그것을 막고, 억지로 쓰면 되돌려 버립니다.\n"
      "되돌리시려면 같은 화면에서 다른 프로그램을 고르시면 됩니다.\n");
  return kExitOK;
}

}  // namespace

void shellUsage(OutStream& w) {
  w.Write(
      "qvl shell — 우클릭 메뉴와 파일 연결\n"
      "\n"
      "  qvl shell register      등록한다 (HKCU. 관리자 권한이 필요 없다)\n"
      "  qvl shell unregister    되돌린다 (우리가 만든 것만 지운다)\n"
      "  qvl shell status        지금 등록되어 있는지 본다\n"
      "  qvl shell defaults      Windows 의 '기본 앱' 화면을 연다 (고르는 것은 사용자다)\n"
      "\n"
      "  -exe <경로>   등록할 실행 파일 (기본: 옆에 있는 quorvelin.exe)\n"
      "  -ext <목록>   '연결 프로그램' 목록에 올릴 확장자 (쉼표로 나눈다)\n"
      "                기본: " +
      Join(shellreg::DefaultExts, ",") +
      "\n"
      "  -any          다른 폴더의 판이 등록한 것도 되돌린다 (unregister 전용)\n"
      "\n"
      "등록하면 **파일과 폴더** 우클릭 메뉴에 '다온함으로 압축' 이 붙습니다.\n"
      "Windows 11 은 그 항목을 '추가 옵션 표시'(Shift+F10) 뒤에 둡니다.\n"
      "\n"
      "**기존 파일 연결을 빼앗지 않습니다.** '연결 프로그램' 목록에 우리를\n"
      "더할 뿐이고, 더블클릭했을 때 무엇이 열릴지는 사용자가 정한 그대로입니다.\n");
}

// With no arguments, usage goes to stdout and the exit is kExitUsage.
int runShell(const Args& args, Console& c, ShellEnv& env) {
  if (args.empty()) {
    shellUsage(*c.out);
    return kExitUsage;
  }
  const std::string& sub = args.front();
  // The same three flags are declared for every subcommand; -any is read only by unregister, and
  // -exe and -ext matter only to register.
  dashFlags fs("qvl shell " + sub, *c.err);
  fs.String("exe", "", "등록할 실행 파일 (기본: 옆에 있는 quorvelin.exe)");
  fs.String("ext", Join(shellreg::DefaultExts, ","),
            "'연결 프로그램' 목록에 올릴 확장자 (쉼표로 나눈다. 빈 값이면 연결하지 않는다)");
  fs.Bool("any", false, "다른 폴더의 판이 등록한 것도 되돌린다 (unregister 전용)");
  // A true result from Parse ends the command with kExitUsage.
  if (fs.Parse(Args(args.begin() + 1, args.end()))) return kExitUsage;

  shellreg::Options o;
  o.ExePath = fs.StringValue("exe");
  o.Exts = splitExts(fs.StringValue("ext"));
  if (sub == "register") return shellRegister(o, c, env);
  if (sub == "unregister") {
    // Without -any, unregister is limited to the folder this program runs from.
    if (!fs.BoolValue("any")) o.OnlyFrom = selfDir(env);
    return shellUnregister(o, c, env);
  }
  if (sub == "status") return shellStatus(o, c, env);
  if (sub == "defaults") return shellDefaults(o, c, env);
  // An unknown subcommand prints usage to stderr rather than stdout.
  c.err->Write(Sprintf("알 수 없는 하위 명령: %q\n\n", sub));
  shellUsage(*c.err);
  return kExitUsage;
}

}  // namespace qv::qvl
