/*
 * Picks the encoding for member names that carry no UTF-8 marking. A forced encoding wins
 * outright. Otherwise up to kNameSample unmarked raw names go to the detector, with the locale's
 * encoding as the preferred hint.
 */
#include <string>
#include <vector>

#include "archive/format/zip/entries.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

std::string decodeNames(const std::vector<Entry>& entries, const std::vector<MemberInfo>& members,
                        const std::string& forced) {
  if (!forced.empty()) return forced;
  std::vector<std::string> sample;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Names flagged UTF-8 or given by a Unicode Path field say nothing about the legacy encoding.
    // members must be at least as long as entries.
    if ((members[i].flags & kFlagUTF8) != 0 || members[i].unicodeName) continue;
    sample.emplace_back(entries[i].RawBytes());
    if (sample.size() == kNameSample) break;
  }
  if (sample.empty()) return "utf-8";
  textenc::Hint hint;
  hint.PreferredLocale = textenc::LocaleEncoding();
  return textenc::DetectMany(sample, hint).Encoding;
}

}  // namespace qv::archive::zip
