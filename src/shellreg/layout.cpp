/*
 * Builds the texts of the Explorer registration: the default extension list, normalised
 * extensions, the AppliesTo query, ProgID and type names, command lines, icon references and
 * verbs. It also compares program paths. None of these functions touch the registry. Every
 * extension a user gives passes through normalizeExt before it is looked up in kArchiveExts or
 * turned into a ProgID; callers skip the empty result.
 */
#include <unordered_set>

#include "base/format.h"
#include "base/utf.h"
#include "shellreg/archive_kinds.h"
#include "shellreg/layout_internal.h"
#include "vfs/path.h"

namespace qv::shellreg {

// Built once during static initialisation, in table order, so the default registration follows
// kArchiveExts exactly.
const std::vector<std::string> DefaultExts = [] {
  std::vector<std::string> exts;
  for (const ArchiveExt& x : kArchiveExts) exts.emplace_back(x.Ext);
  return exts;
}();

uint16_t FormatIconID(std::string_view ext) {
  // FindKind cannot return null here, because the static_assert in archive_kinds.h checks that
  // every extension row names a listed kind. Example: " .TGZ" normalises to ".tgz", whose kind
  // "tar" has icon 4.
  const ArchiveExt* row = FindExt(detail::normalizeExt(ext));
  return row != nullptr ? FindKind(row->Kind)->Icon : kProgramIcon;
}

namespace detail {

namespace {
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  // Text that is all blanks yields an empty view, which normalizeExt then rejects.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}
}  // namespace

std::string normalizeExt(std::string_view ext) {
  const std::string_view t = TrimSpace(ext);
  // A path such as "a\\b" or "x/.zip" becomes "", so it never reaches a key name.
  if (t.empty() || t.find_first_of("\\/") != std::string_view::npos) return "";
  std::string e = utf::ToLower(t);
  // "tgz" becomes ".tgz"; ".TGZ" already has its dot after lowering.
  if (e[0] != '.') e = "." + e;
  return e;
}

std::string appliesToExts(const std::vector<std::string>& exts) {
  std::unordered_set<std::string> seen;
  std::string query;
  for (const std::string& raw : exts) {
    const std::string x = normalizeExt(raw);
    // Duplicates are detected after normalisation, so "ZIP" and ".zip" give one term. {".zip",
    // ".7z"} gives System.FileName:"*.zip" OR System.FileName:"*.7z".
    if (x.empty() || !seen.insert(x).second) continue;
    if (!query.empty()) query += " OR ";
    query += "System.FileName:\"*" + x + "\"";
  }
  return query;
}

// ".zip" becomes "quorvelin.zip". Unregistering recognises ProgIDs by this prefix, so the two must
// stay in step.
std::string progidFor(const std::string& normalized_ext) { return "quorvelin" + normalized_ext; }

std::string typeName(const std::string& x) {
  const ArchiveExt* row = FindExt(x);
  return row != nullptr ? std::string(row->TypeName) : "다온함 압축 파일";
}

// The path is quoted so a folder with blanks stays one argument: "C:\a b\q.exe" -- "%1".
std::string commandLine(const std::string& exe, const std::string& args) { return Sprintf("\"%s\" %s", exe, args); }

// A negative number is the Windows form for an icon resource ID rather than an index:
// "C:\q.exe,-2".
std::string iconRef(const std::string& exe, int number) { return Sprintf("%s,-%d", exe, number); }

Verb compressVerb() { return {"quorvelin.compress", "다온함으로 압축", "--shell-compress -- \"%1\"", "", true}; }

std::vector<Verb> extractVerbs(const std::string& applies) {
  // Without an extension query the extract verbs would show on every file, so none are made.
  if (applies.empty()) return {};
  return {{"quorvelin.extract", "다온함으로 풀기", "-- \"%1\"", applies, false},
          {"quorvelin.extracthere", "여기에 풀기", "--here -- \"%1\"", applies, false}};
}

Verb progidVerb() { return {"open", "다온함으로 열기", "-l -- \"%1\"", "", false}; }

std::string programName(const std::string& exe) {
  std::string_view p = exe;
  while (!p.empty() && vfs::IsSeparator(p.back(), vfs::PathStyle::kWindows)) p.remove_suffix(1);
  const size_t cut = p.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

bool sameDir(const std::string& exe, const std::string& dir) {
  if (exe.empty() || dir.empty()) return false;
  // Compares the cleaned directory of exe with the cleaned dir, both lowered, so "C:\Tools\q.exe"
  // lies in "c:\tools\". An empty argument is never a match.
  const std::string a = vfs::Clean(vfs::Dir(exe, vfs::PathStyle::kWindows), vfs::PathStyle::kWindows);
  const std::string b = vfs::Clean(dir, vfs::PathStyle::kWindows);
  return utf::ToLower(a) == utf::ToLower(b);
}

}  // namespace detail
}  // namespace qv::shellreg
