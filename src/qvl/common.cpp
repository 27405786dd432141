/*
 * Holds the option handling that the archive commands share. Problems are written straight to
 * standard error with a small exit code, and a flag left unset yields the engine's default.
 * Password and list files go through readWholeFile, which wipes each buffer it gives up so that no
 * secret bytes stay behind in freed memory.
 */
#include "qvl/common.h"

#include <algorithm>

#include "base/format.h"
#include "base/scope.h"
#include "base/utf.h"
#include "qvl/text.h"
#include "textenc/textenc.h"
#include "vfs/file.h"

namespace qv::qvl {

// Each command calls this after its own flags, so these are accepted in every command's argument
// list.
void addGlobalFlags(flagSet& f) {
  f.Int("threads");
  f.Size("memory");
  f.Bool("quiet", "q");
  f.Bool("verbose");
  f.Bool("json");
  f.Bool("no-color");
}

// Missing, 0 or negative gives 0; 8 gives 8; 1000 is lowered to 256.
int resolveThreads(const flagSet& f) {
  const int64_t n = f.Num("threads", 0);
  if (n < 1) return 0;
  return static_cast<int>(std::min<int64_t>(n, kMaxThreads));
}

void writeErr(Console& c, std::string_view text) { c.err->Write(text); }

// The comparison ignores ASCII case but returns the table's own spelling, so the engine only ever
// sees a listed ID.
std::pair<std::string, int> resolveEncoding(const flagSet& f, Console& c) {
  const std::string want(TrimBlanks(f.Str("name-encoding")));
  if (want.empty()) return {"", 0};
  const std::string lowered = utf::AsciiLower(want);
  for (const textenc::Info& e : textenc::Encodings()) {
    if (utf::AsciiLower(e.ID) == lowered) return {e.ID, 0};
  }
  writeErr(c, Sprintf("알 수 없는 인코딩 %q\n  `qvl encodings` 로 목록을 볼 수 있습니다.\n", want));
  return {"", 2};
}

void wipe(std::string& buffer) { SecureWipe(buffer.data(), buffer.size()); }

std::ptrdiff_t indexAny(std::string_view b, std::string_view chars) {
  const size_t i = b.find_first_of(chars);
  return i == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(i);
}

// Both the read buffer and the result are wiped on every path that drops them, because the
// contents may be a password.
Result<std::string> readWholeFile(const std::string& path) {
  Result<vfs::FilePtr> file = vfs::OpenFile(path, vfs::OpenMode::kRead);
  if (!file) return file.error();
  vfs::File& fh = *file.value();
  std::string data;
  // Sized from the file first, so a password is not left behind in buffers
  // that growing would abandon.
  if (Result<vfs::FileInfo> st = fh.Stat(); st && st->Size > 0 && st->Size < (int64_t{1} << 30)) {
    data.reserve(static_cast<size_t>(st->Size) + 1);
  }
  char chunk[4096];
  ScopeExit wipe_chunk([&] { SecureWipe(chunk, sizeof chunk); });
  for (;;) {
    const io::IoResult r = fh.Read(std::as_writable_bytes(std::span(chunk)));
    // The buffer grows by hand rather than by append: the bytes are copied into a fresh buffer of
    // twice the needed size and the old one is wiped. For example, 4096 bytes read into an empty
    // string reserve 8192.
    if (data.size() + r.n > data.capacity()) {
      std::string bigger;
      bigger.reserve((data.size() + r.n) * 2);
      bigger = data;
      wipe(data);
      data.swap(bigger);
    }
    // The bytes are appended before the EOF check, so a final read that carries data and EOF
    // together is kept.
    data.append(chunk, r.n);
    if (r.err == io::ErrEOF) break;
    if (r.err) {
      wipe(data);
      fh.Close();
      return r.err;
    }
  }
  fh.Close();
  return data;
}

// The first matching source is used: the file, then a -p value, then a bare -p that requires the
// environment variable, then the variable without any flag.
std::pair<Secret, int> resolvePassword(const flagSet& f, Console& c) {
  if (const std::string file = f.Str("password-file"); !file.empty()) {
    Result<std::string> data = readWholeFile(file);
    if (!data) {
      writeErr(c, Sprintf("암호 파일을 읽을 수 없다: %v\n", EscapeControls(data.error().Message())));
      return {Secret(), 3};
    }
    std::string& bytes = data.value();
    // Only the first line counts: a file holding "pw\r\n" gives "pw", and a file with no newline
    // is used whole.
    const std::ptrdiff_t end = indexAny(bytes, "\r\n");
    Secret pw(std::string_view(bytes).substr(0, end < 0 ? bytes.size() : static_cast<size_t>(end)));
    wipe(bytes);
    return {std::move(pw), 0};
  }
  if (std::string value = f.Str("password"); !value.empty()) {
    Secret pw{std::string_view(value)};
    wipe(value);
    return {std::move(pw), 0};
  }
  // A bare -p asks for a prompt; without the environment value there is nothing to read, so this
  // returns exit code 4.
  if (f.Seen("password")) {
    Secret env = c.passwordFromEnv ? c.passwordFromEnv() : Secret();
    if (env.empty()) {
      writeErr(c,
               "터미널 암호 입력은 아직 구현되지 않았습니다 (암호 아카이브 지원은 M2).\n"
               "  지금은 --password-file=<파일> 또는 QUORVELIN_PASSWORD 환경 변수를 쓰십시오.\n");
      return {Secret(), 4};
    }
    return {std::move(env), 0};
  }
  return {c.passwordFromEnv ? c.passwordFromEnv() : Secret(), 0};
}

// Names are matched after trimming and lowering, so " Max " gives 9.
std::pair<int, int> resolveLevel(const flagSet& f, Console& c) {
  const std::string text = utf::AsciiLower(TrimBlanks(f.Str("level")));
  if (text.empty()) return {0, 0};
  static const std::pair<std::string_view, int> kNames[] = {
      {"store", 0}, {"저장", 0}, {"fast", 1},   {"빠름", 1},   {"normal", 5}, {"보통", 5},
      {"균형", 5},  {"strong", 7}, {"강함", 7}, {"max", 9},    {"최대", 9},
  };
  for (const auto& [name, level] : kNames) {
    if (text == name) return {level, 0};
  }
  // A leading decimal number, the rest ignored ("5x" is 5).
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t digits = 0;
  int64_t value = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
    // The value stops growing at 1000 while the digits keep being counted, so long inputs cannot
    // overflow and "12345" is still rejected.
    if (value < 1000) value = value * 10 + (s[digits] - '0');
    ++digits;
  }
  // "+7" gives 7 and "5x" gives 5, but "-3" and "10" fall through to the error.
  if (digits > 0 && !negative && value <= 9) return {static_cast<int>(value), 0};
  // "-0" is the one signed negative form accepted.
  if (digits > 0 && negative && value == 0) return {0, 0};
  writeErr(c, Sprintf("--level: %q 는 0~9 또는 이름(저장/빠름/보통/강함/최대)이어야 한다\n", text));
  return {0, 2};
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Each piece is trimmed and empty pieces are dropped, so "a, ,b," gives {"a", "b"}.
    const std::string_view piece = TrimBlanks(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Lines ending in CRLF work because trailing '\r' is stripped. A file with only blanks and
// comments is an error, not an empty list.
Result<std::vector<std::string>> readPathList(const std::string& path) {
  Result<std::string> data = readWholeFile(path);
  if (!data) return data.error();
  std::vector<std::string> paths;
  std::string_view rest = data.value();
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    paths.emplace_back(line);
  }
  if (paths.empty()) return Errorf("%s 에 경로가 하나도 없다", path);
  return paths;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace qv::qvl
