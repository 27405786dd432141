/*
 * Produces the texts of the informational commands. These are the version banner with platform and
 * build details, the registered formats and codecs with whether each can be written, and the
 * filename encodings accepted by --name-encoding.
 */
#include "qvl/listings.h"

#include <string_view>
#include <vector>

#include "archive/registry.h"
#include "base/format.h"
#include "base/version.h"
#include "textenc/textenc.h"

namespace qv::qvl {

namespace {

// Chosen at compile time; any system that is neither Windows nor Apple is reported as linux.
constexpr const char* kOS =
#ifdef _WIN32
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

// Processors other than these three give "unknown".
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#else
    "unknown";
#endif

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string versionText(const BuildInfo& info) {
  std::string s = Sprintf("%s (%s) %s\n", kProductName, kProgramName, kVersion);
  s += Sprintf("  %s/%s, %s\n", kOS, kArch, info.toolchain);
  // The commit line appears only when a revision is known. It is cut to 12 characters and marked
  // modified only when info.modified is exactly "true".
  if (!info.revision.empty()) {
    s += Sprintf("  커밋 %s%s\n", info.revision.substr(0, 12), info.modified == "true" ? " (수정됨)" : "");
  }
  return s;
}

std::string formatsText() {
  std::string s = "포맷:\n";
  const std::vector<std::string> names = archive::Formats();
  const std::vector<std::string> writable = archive::WritableFormats();
  if (names.empty()) s += "  (등록된 포맷이 없습니다 — 포맷 구현은 M1 부터입니다)\n";
  for (const std::string& name : names) {
    const std::optional<archive::Format> f = archive::LookupFormat(name);
    // A listed name whose lookup fails is skipped without a line.
    if (!f) continue;
    bool can_write = false;
    // A format counts as writable when its name also appears in WritableFormats.
    for (const std::string& w : writable) can_write = can_write || w == name;
    std::vector<std::string> attrs;
    if (f->Solid) attrs.push_back("솔리드");
    if (f->NeedsSeek) attrs.push_back("시크 필요");
    const std::string suffix = attrs.empty() ? std::string() : "  [" + Join(attrs, ", ") + "]";
    s += Sprintf("  %-10s %-10s .%s%s\n", name, can_write ? "읽기/쓰기" : "읽기", Join(f->Extensions, " ."), suffix);
  }
  s += "\n코덱:\n";
  const std::vector<std::string> codecs = archive::Codecs();
  if (codecs.empty()) s += "  (등록된 코덱이 없습니다 — 코덱 구현은 M1 부터입니다)\n";
  for (const std::string& id : codecs) {
    const std::optional<archive::Codec> c = archive::LookupCodec(id);
    // A codec is listed as writable only when it has a NewWriter; an id whose lookup fails is
    // listed as read-only.
    s += Sprintf("  %-10s %s\n", id, c && c->NewWriter ? "읽기/쓰기" : "읽기");
  }
  return s;
}

std::string encodingsText() {
  std::string s = "파일명 인코딩 (--name-encoding 값):\n";
  // Each encoding's ID is padded to 12 columns, followed by its label.
  for (const textenc::Info& e : textenc::Encodings()) s += Sprintf("  %-12s %s\n", e.ID, e.Label);
  s += "\n지정하지 않으면 자동 감지합니다.\n";
  s += "감지 순서: Unicode Path 확장 필드 → EFS 플래그 → ASCII → UTF-8 → 점수 기반 추정\n";
  return s;
}

}  // namespace qv::qvl
