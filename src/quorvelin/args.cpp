/*
 * Turns the window program's arguments into jobs in two passes: the loop records options in flags
 * and gathers paths, then the flags decide the job kind, compress before list before extract. Help
 * and unknown options stop the loop at once, so later arguments are never looked at. compressJob
 * is reached only with compress set, and it rejects an added list.
 */
#include "quorvelin/args.h"


#include "app/layout.h"
#include "base/format.h"
#include "base/version.h"

namespace qv::quorvelin {
namespace {

// After the version line; the spaces inside the examples are part of the
// text.
constexpr const char* kUsageBody =
    "\n"
    "  quorvelin 사진모음.zip                  풀기 (알아서 풀기)\n"
    "  quorvelin 1월.zip 2월.zip 3월.zip       여러 개를 창 하나에서 차례로 풀기\n"
    "  quorvelin --here 사진모음.zip           아카이브가 있는 폴더에 그대로 풀기\n"
    "  quorvelin -o D:\\받은파일 사진모음.zip    지정한 폴더에 풀기\n"
    "  quorvelin -c 사진모음.zip 사진\\ 문서\\    압축하기\n"
    "  quorvelin -l 사진모음.zip               내용 보기 (목록 창)\n"
    "\n"
    "목록 창에서 고른 항목을 풀거나 검사할 수 있고, 두 번 누르면 연결 프로그램으로\n"
    "열립니다.";

// What the options asked for, before the paths are checked against them.
struct flags {
  bool compress = false;
  bool list = false;
  bool here = false;
  bool shellName = false;
  std::string dest;
};

// Appends a blank line and the whole usage text to the message, for errors caused by how the
// options were combined.
Error withUsage(std::string_view message) { return NewError(std::string(message) + "\n\n" + usageText()); }

Result<std::vector<job>> compressJob(const flags& f, const std::vector<std::string>& paths, const archiveNamer& name) {
  if (f.list) return withUsage("-c 와 -l 을 같이 줄 수 없습니다. 만들기와 목록 보기는 다른 일입니다.");
  job j;
  j.compress = true;
  j.shellName = f.shellName;
  j.here = f.here;
  j.dest = f.dest;
  // --shell-compress names the archive itself from every path with a .zip extension; plain -c
  // takes the first path as the archive, so "-c a.zip x y" gives archive a.zip and inputs x and y.
  if (f.shellName) {
    auto path = name(paths, ".zip");
    if (!path.ok()) return path.error();
    j.archivePath = std::move(path).value();
    j.inputs = paths;
  } else {
    if (paths.size() < 2) return withUsage("압축하려면 만들 아카이브와 넣을 파일이 모두 필요합니다.");
    j.archivePath = paths.front();
    j.inputs.assign(paths.begin() + 1, paths.end());
  }
  return std::vector<job>{std::move(j)};
}

}  // namespace

std::string usageText() { return std::string(kVersionLine) + "\n" + kUsageBody; }

Error usageError() { return NewError(usageText()); }

Result<std::vector<job>> parseArgs(const std::vector<std::string>& args) {
  return parseArgs(args, [](const std::vector<std::string>& inputs, std::string_view ext) {
    return app::DefaultArchivePath(inputs, ext);
  });
}

Result<std::vector<job>> parseArgs(const std::vector<std::string>& args, const archiveNamer& name) {
  // No arguments at all means the user picks an archive in the dialog.
  if (args.empty()) {
    job j;
    j.pick = true;
    return std::vector<job>{std::move(j)};
  }
  flags f;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is a path, even text starting with '-'.
    if (a == "--") {
      paths.insert(paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "-c" || a == "--compress") {
      f.compress = true;
    } else if (a == "-l" || a == "--list") {
      f.list = true;
    } else if (a == "--here") {
      f.here = true;
    } else if (a == "--shell-compress") {
      f.compress = true;
      f.shellName = true;
    } else if (a == "-o" || a == "--output") {
      // The next argument is taken as the folder whatever it looks like, so "-o -c" sets the
      // folder to "-c"; a later -o replaces an earlier one.
      if (i + 1 == args.size()) return NewError(Sprintf("%s 다음에 폴더를 적어야 합니다.", a));
      f.dest = args[++i];
    } else if (a == "-h" || a == "--help") {
      return usageError();
    } else if (!a.empty() && a.front() == '-') {
      return NewError(Sprintf("모르는 옵션입니다: %s\n\n%s", a, usageText()));
    } else {
      paths.push_back(a);
    }
  }

  if (paths.empty()) return usageError();
  if (f.compress) return compressJob(f, paths, name);
  if (f.list) {
    if (paths.size() > 1) return NewError(Sprintf("목록 창은 아카이브 하나만 엽니다. %d개를 받았습니다.", paths.size()));
    job j;
    j.list = true;
    j.here = f.here;
    j.dest = f.dest;
    j.archivePath = paths.front();
    return std::vector<job>{std::move(j)};
  }
  std::vector<job> jobs;
  jobs.reserve(paths.size());
  for (const auto& p : paths) {
    job j;
    j.here = f.here;
    j.dest = f.dest;
    j.archivePath = p;
    jobs.push_back(std::move(j));
  }
  return jobs;
}

}  // namespace qv::quorvelin
