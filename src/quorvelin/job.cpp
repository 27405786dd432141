/*
 * Derives the display texts and bar weights of jobs. A job's label is the last path component of
 * its archive path, or of its first input when that path is empty. The batch texts fold several
 * jobs into one label and one action word.
 */
#include "quorvelin/job.h"

#include <string_view>

#include "base/format.h"

namespace qv::quorvelin {

std::string jobLabel(const job& j) {
  // Both separators count: a path from Explorer uses backslashes, one typed in a
  // terminal may use "/".
  std::string_view p = j.archivePath.empty() && !j.inputs.empty() ? j.inputs.front() : j.archivePath;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  // For "C:\dir\a.zip\" the trailing backslash is stripped first, so the last separator found is
  // the one before "a.zip", which becomes the label. A path with no separator comes back whole.
  const size_t slash = p.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string jobAction(const job& j) { return j.compress ? "만들기" : "풀기"; }

int64_t jobWeight(const job& j, vfs::FileSystem& fs) {
  if (j.compress) return 0;
  auto info = fs.Stat(j.archivePath);
  // A failed Stat, a folder or a negative size all weigh 0, so a weight is never below zero.
  if (!info.ok() || info.value().IsDir()) return 0;
  return info.value().Size < 0 ? 0 : info.value().Size;
}

std::string batchLabel(const std::vector<job>& jobs) {
  if (jobs.size() == 1) return jobLabel(jobs.front());
  bool any_compress = false;
  for (const auto& j : jobs) any_compress = any_compress || j.compress;
  return Sprintf(any_compress ? "작업 %d개" : "아카이브 %d개", jobs.size());
}

std::string batchAction(const std::vector<job>& jobs) {
  if (jobs.empty()) return "";
  const std::string first = jobAction(jobs.front());
  for (const auto& j : jobs) {
    if (jobAction(j) != first) return "처리";
  }
  return first;
}

}  // namespace qv::quorvelin
