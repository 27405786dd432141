#include <string>
#include <vector>

#include "archive/format/zip/entries.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

std::string decodeNames(const std::vector<File>& files, const std::string& forced) {
  if (!forced.empty()) return forced;
  std::vector<std::string> sample;
  for (const File& f : files) {
    if ((f.flags & kFlagUTF8) != 0 || f.ex.hasUnicodePath) continue;
    sample.push_back(f.rawName);
    if (sample.size() == kNameSample) break;
  }
  if (sample.empty()) return "utf-8";
  textenc::Hint hint;
  hint.PreferredLocale = textenc::LocaleEncoding();
  return textenc::DetectMany(sample, hint).Encoding;
}

}  // namespace qv::archive::zip
