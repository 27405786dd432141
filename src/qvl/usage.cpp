/*
 * Builds the console program's help texts: the full usage, with every command and the options of
 * create, extract, list and test, and the shorter usages of create, extract, delete and add. Row
 * lays out two columns by padding the left part to a fixed column counted in code points rather
 * than display columns. Command and Option only add an indent to the left part and pick the
 * column.
 */
#include "qvl/usage.h"

#include <initializer_list>
#include <string_view>

#include "base/utf.h"
#include "base/version.h"

namespace qv::qvl {

namespace {

// Command descriptions start at column 17 and option descriptions at column 27, counted from the
// start of the line.
constexpr size_t kCommandColumn = 17;
constexpr size_t kOptionColumn = 27;

// One line of a two-column table: left padded to the column (at least one
// blank after it), then each description line, the later ones indented to
// the column.
std::string Row(std::string_view left, size_t column, std::initializer_list<std::string_view> desc) {
  std::string out(left);
  // Width counts code points, not bytes, so a left part of 10 code points gets 7 blanks before
  // column 17.
  const size_t width = utf::RuneCount(left);
  // A left part at or past the column still gets one blank, so a long option never runs into its
  // description.
  out.append(width < column ? column - width : 1, ' ');
  bool first = true;
  for (std::string_view d : desc) {
    // Every description line ends with a newline, so an empty list gives the left part and its
    // padding with no newline.
    if (!first) out.append(column, ' ');
    out.append(d);
    out.push_back('\n');
    first = false;
  }
  return out;
}

std::string Command(std::string_view word, std::initializer_list<std::string_view> desc) {
  // Commands are indented by two blanks: "c, create" becomes a left part of 11 code points, which
  // is padded with 6 blanks.
  return Row("  " + std::string(word), kCommandColumn, desc);
}

// opt is "-f, --format=<fmt>" or "--base-dir=<path>"; the second kind is
// indented under the long names of the first.
std::string Option(std::string_view opt, std::initializer_list<std::string_view> desc) {
  // A long-only option gets six blanks, so "      --base-dir" and "  -f, --format" both put "--"
  // at column 6.
  const std::string left = (opt.substr(0, 2) == "--" ? "      " : "  ") + std::string(opt);
  return Row(left, kOptionColumn, desc);
}

}  // namespace

std::string usageText() {
  std::string s;
  // The heading joins the product name, the program name in parentheses and the version.
  s += std::string(kProductName) + " (" + kProgramName + ") " + kVersion + " — 빠르고 가볍고 안정적인 압축 도구\n";
  s += "\n사용법:\n  qvl <명령> [옵션] [--] [경로...]\n\n명령:\n";
  s += Command("c, create", {"압축"});
  s += Command("x, extract", {"해제"});
  s += Command("l, list", {"목록"});
  s += Command("t, test", {"무결성 검사"});
  s += Command("a, add", {"기존 아카이브에 추가·갱신"});
  s += Command("d, delete", {"아카이브에서 삭제"});
  s += Command("info", {"아카이브 정보", "(미구현)"});
  s += Command("shell", {"우클릭 메뉴와 파일 연결 등록/해제"});
  // A blank line separates the archive commands from the informational ones.
  s += "\n";
  s += Command("formats", {"지원 포맷과 코덱 목록"});
  s += Command("encodings", {"파일명 인코딩 목록"});
  s += Command("version", {"버전 정보"});
  s += Command("help", {"이 도움말"});

  // Each following section lists one command's options in the same layout; an option used by
  // several commands, such as --dry-run, is written out in each section.
  s += "\n압축 (qvl c):\n  qvl c <출력.zip> -- <입력...>\n";
  s += Option("-f, --format=<fmt>", {"zip | tar | tar.gz | tar.zst | gzip | zstd", "(기본: 출력 확장자에서 추론)"});
  s += Option("-m, --method=<codec>", {"store | deflate — ZIP 전용 (기본: deflate)"});
  s += Option("-l, --level=<0-9|이름>", {"0(저장) 1(빠름) 5(보통) 7(강함) 9(최대)"});
  s += Option("-x, --exclude=<glob>", {"제외 패턴 (반복 가능)"});
  s += Option("-i, --include=<glob>", {"포함 패턴 (반복 가능)"});
  s += Option("--base-dir=<path>", {"아카이브 내 경로의 기준 디렉터리"});
  s += Option("--store-ext=<list>", {"재압축하지 않을 확장자 (기본: jpg,mp4,zip,...)"});
  s += Option("--name-encoding=<e>", {"utf-8 (기본) | cp949 — 구형 도구 호환"});
  s += Option("--no-test", {"압축 후 무결성 검사를 생략한다 (기본은 검사함)"});
  s += Option("--dry-run", {"무엇을 담을지만 출력한다"});
  s += Option("--yes", {"출력 파일이 이미 있으면 덮어쓴다"});

  s += "\n해제 (qvl x):\n";
  s += Option("-o, --output=<dir>", {"출력 디렉터리 (기본: 현재 디렉터리)"});
  s += Option("--smart", {"알아서 풀기 (기본) — 아카이브 모양을 보고 정한다"});
  s += Option("--into-dir", {"항상 아카이브 이름 폴더를 만든다"});
  s += Option("--here", {"지정한 디렉터리에 그대로 푼다 (--no-smart 와 같다)"});
  s += Option("--flat", {"디렉터리 구조를 무시하고 파일만 푼다"});
  s += Option("--on-conflict=<a>", {"ask | skip | overwrite | rename | newer", "(TTY 면 ask, 아니면 skip. --yes 는 overwrite)"});
  s += Option("--on-error=<a>", {"skip (기본) | abort"});
  s += Option("--name-encoding=<e>", {"파일명 인코딩 강제 (qvl encodings 참조)"});
  s += Option("--keep-broken", {"CRC 실패 파일도 남긴다 (기본: 삭제)"});
  s += Option("--allow-bomb", {"압축 폭탄 상한을 무시한다 (위험)"});
  s += Option("--no-motw", {"Mark of the Web 을 전파하지 않는다"});
  s += Option("--dry-run", {"무엇을 어디에 풀지만 출력한다"});
  s += Option("--threads=<n>", {"워커 수 (0 = 자동)"});

  s += "\n목록 (qvl l) / 검사 (qvl t):\n";
  s += Option("--json", {"JSON Lines 출력"});
  s += Option("--sort=<field>", {"name | size | ratio | time"});
  s += Option("--technical", {"코덱·CRC·인코딩 상세"});
  s += Option("--quick", {"(t) 구조만 검사"});

  s += "\n취소하면(Ctrl+C) 그 실행에서 만든 파일과 폴더를 정리합니다.\n";
  s += "이미 있던 파일은 건드리지 않습니다.\n";
  return s;
}

// Create's own usage repeats the full text's create options and adds those only it lists, such as
// --no-store-ext, --no-recurse, --from-file and --threads.
std::string createUsage() {
  std::string s = "사용법: qvl c [옵션] <출력.zip> -- <입력...>\n\n";
  s += Option("-f, --format=<fmt>",
              {"zip | tar | tar.gz | tar.zst | gzip | zstd", "(기본: 출력 확장자에서 추론. .tgz/.tzst 도 받는다)"});
  s += Option("-m, --method=<codec>",
              {"store | deflate — ZIP 전용 (기본: deflate)", "tar 계열은 확장자가 코덱을 정한다 (.tar.gz → gzip)"});
  s += Option("-l, --level=<0-9|이름>", {"0(저장) 1(빠름) 5(보통) 7(강함) 9(최대)"});
  s += Option("-x, --exclude=<glob>", {"제외 패턴 (반복 가능)"});
  s += Option("-i, --include=<glob>", {"포함 패턴 (반복 가능)"});
  s += Option("--base-dir=<path>", {"아카이브 내 경로의 기준 디렉터리"});
  s += Option("--store-ext=<list>", {"재압축하지 않을 확장자 (기본: jpg,mp4,zip,...)"});
  s += Option("--no-store-ext", {"위 최적화 끄기"});
  s += Option("--name-encoding=<e>", {"utf-8 (기본) | cp949 — 구형 도구 호환"});
  s += Option("--no-recurse", {"디렉터리를 재귀하지 않는다"});
  s += Option("--no-follow-symlinks", {"심볼릭 링크를 건너뛴다"});
  s += Option("--no-keep-attrs", {"읽기전용/숨김 속성을 담지 않는다"});
  s += Option("--no-test", {"압축 후 무결성 검사를 생략한다 (기본은 검사함)"});
  s += Option("--from-file=<f>", {"입력 경로 목록을 파일에서 읽는다 (한 줄에 하나)"});
  s += Option("--dry-run", {"무엇을 담을지만 출력한다"});
  s += Option("--yes", {"출력 파일이 이미 있으면 덮어쓴다"});
  s += Option("--threads=<n>", {"압축 워커 수 (0 = 자동)"});
  return s;
}

// Only the single usage line, with no trailing newline, unlike the other usages.
std::string extractUsageLine() { return "사용법: qvl x [옵션] <아카이브...> [-- <내부경로...>]"; }

// The delete and add usages are fixed text aligned by hand rather than built with Option.
std::string deleteUsage() {
  return "사용법: qvl d [옵션] <아카이브> -- <내부경로...>\n"
         "\n"
         "  아카이브에서 항목을 지운다. 경로는 **아카이브 안의** 경로이고 패턴을 받는다.\n"
         "\n"
         "    qvl d 자료.zip -- '문서/*.log'\n"
         "    qvl d 자료.zip -- 문서/메모.txt\n"
         "\n"
         "  폴더를 주면 그 아래가 전부 지워진다.\n"
         "  **아카이브를 통째로 다시 쓴다.** 실패하면 원본이 그대로 남는다.\n"
         "\n"
         "옵션:\n"
         "      --dry-run    무엇이 지워지는지만 보여준다\n"
         "      --no-test    지운 뒤 다시 읽어 검사하지 않는다\n"
         "\n"
         "  하나도 맞지 않으면 아무것도 하지 않고 알린다.\n";
}

std::string addUsage() {
  return "사용법: qvl a [옵션] <아카이브> -- <입력...>\n"
         "\n"
         "  기존 아카이브에 파일을 담거나 같은 경로를 새 것으로 바꾼다.\n"
         "\n"
         "  **아카이브를 통째로 다시 쓴다.** 실패하면 원본이 그대로 남는다.\n"
         "  남는 항목은 저장된 그대로 옮긴다 (ZIP 은 압축된 그대로, 암호가 걸린 항목도).\n"
         "\n"
         "옵션 (qvl c 와 같다):\n"
         "  -m, --method     코덱 (store, deflate)\n"
         "  -l, --level      압축 레벨 1~9\n"
         "  -i, --include    담을 것을 고르는 패턴\n"
         "  -x, --exclude    제외 패턴\n"
         "      --base-dir   아카이브 내 경로의 기준 디렉터리\n"
         "      --no-test    담은 뒤 다시 읽어 검사하지 않는다\n"
         "      --dry-run    무엇이 바뀌는지만 보여준다\n"
         "\n"
         "  만들 수 없는 포맷(7z, tar.xz 등)은 갱신하지 않는다.\n";
}

}  // namespace qv::qvl
