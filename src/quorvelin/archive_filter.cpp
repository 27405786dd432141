/*
 * Builds the open-file dialog's filter from the archive registry: the extensions of every known
 * format are gathered, single-part ones are kept, sorted and deduplicated, then joined into one
 * pattern. With no such extension the pattern stays "*.".
 */
#include "quorvelin/archive_filter.h"

#include <algorithm>

namespace qv::quorvelin {

namespace {

std::vector<std::string> archiveExtensions(const archive::Registry& registry) {
  std::vector<std::string> exts;
  for (const std::string& name : registry.Formats()) {
    const std::optional<archive::Format> f = registry.LookupFormat(name);
    if (!f) continue;
    for (const std::string& ext : f->Extensions) {
      if (!ext.empty() && ext.find('.') == std::string::npos) exts.push_back(ext);
    }
  }
  std::sort(exts.begin(), exts.end());
  // unique drops only adjacent repeats, so the sort must come first; two formats that share zip
  // yield it once.
  exts.erase(std::unique(exts.begin(), exts.end()), exts.end());
  return exts;
}

}  // namespace

std::vector<std::string> archiveFilter(const archive::Registry& registry) {
  std::string pattern = "*.";
  bool first = true;
  for (const std::string& ext : archiveExtensions(registry)) {
    if (!first) pattern += ";*.";
    pattern += ext;
    first = false;
  }
  return {"아카이브 파일 (*.zip, *.7z, *.tar.gz 등)", pattern, "모든 파일 (*.*)", "*.*"};
}

std::vector<std::string> archiveFilter() { return archiveFilter(archive::GlobalRegistry()); }

}  // namespace qv::quorvelin
