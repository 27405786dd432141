#include "archive/format/rar/names.h"

#include <algorithm>

#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::archive::rar {

namespace {

// Separators are looked for only in decoded text: in Shift_JIS and Big5 the
// byte 0x5C is also the second byte of a character (表 is 95 5C).
std::string PathOf(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void DecodeWith(Entry& e, const std::string& id) {
  Result<std::string> text = textenc::Decode(e.RawName, id);
  if (!text) return;  // an unknown identifier leaves the name as it was
  e.Path = PathOf(std::move(text.value()));
  e.NameEnc = id;
}

}  // namespace

void ResolveNames(std::vector<Entry>& entries, const std::vector<MemberHeader>& members, const std::string& forced) {
  std::vector<size_t> legacy;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    e.NameEnc = "utf-8";
    if (members[i].name_unicode) {
      e.Path = PathOf(members[i].name);
    } else {
      e.Path = PathOf(e.RawName);
      legacy.push_back(i);
    }
  }
  const auto keep_valid = [&] {
    for (size_t i : legacy) entries[i].Path = utf::ToValid(entries[i].Path);
  };
  if (!forced.empty()) {
    if (forced != "utf-8") {
      for (size_t i : legacy) DecodeWith(entries[i], forced);
    }
    keep_valid();
    return;
  }
  std::vector<std::string> samples;
  for (size_t i : legacy) {
    if (samples.size() >= kNameSamples) break;
    if (!utf::Valid(entries[i].RawName)) samples.push_back(entries[i].RawName);
  }
  if (samples.empty()) return;
  textenc::Hint hint;
  hint.PreferredLocale = textenc::LocaleEncoding();
  const textenc::Result found = textenc::DetectMany(samples, hint);
  if (found.Encoding.empty() || found.Encoding == "utf-8") {
    keep_valid();
    return;
  }
  for (size_t i : legacy) {
    if (!utf::Valid(entries[i].RawName)) DecodeWith(entries[i], found.Encoding);
  }
  keep_valid();
}

}  // namespace qv::archive::rar
