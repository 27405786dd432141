/*
 * Sets each entry's path and name encoding. Unicode names are taken as stored; legacy names start
 * as their raw bytes and are then decoded with a forced encoding, or with one detected from up to
 * kNameSamples legacy names that are not valid UTF-8. A legacy name left undecoded is made valid
 * UTF-8 by keep_valid.
 */
#include "archive/format/rar/names.h"

#include <algorithm>

#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::archive::rar {

namespace {

// Separators are looked for only in decoded text: in Shift_JIS and Big5 the
// byte 0x5C is also the second byte of a character (表 is 95 5C).
std::string PathOf(std::string text) {
  // Example: "a\\b\\" becomes "a/b"; only one trailing slash is dropped.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void DecodeWith(Entry& e, const SharedString& id) {
  Result<std::string> text = textenc::Decode(e.RawBytes(), id.str());
  if (!text) return;  // an unknown identifier leaves the name as it was
  e.SetPath(PathOf(std::move(text.value())));
  e.NameEnc = id;
}

}  // namespace

void ResolveNames(std::vector<Entry>& entries, const std::vector<MemberHeader>& members, const std::string& forced) {
  const SharedString utf8("utf-8");
  std::vector<size_t> legacy;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    // Every entry starts as UTF-8; DecodeWith replaces the encoding only when its decode succeeds.
    e.NameEnc = utf8;
    if (members[i].name_unicode) {
      e.SetPath(PathOf(members[i].name));
    } else {
      e.SetPath(PathOf(std::string(e.RawBytes())));
      legacy.push_back(i);
    }
  }
  const auto keep_valid = [&] {
    for (size_t i : legacy) entries[i].SetPath(utf::ToValid(entries[i].Path));
  };
  if (!forced.empty()) {
    // A forced "utf-8" keeps the raw bytes and only makes them valid.
    if (forced != "utf-8") {
      const SharedString id(forced);
      for (size_t i : legacy) DecodeWith(entries[i], id);
    }
    keep_valid();
    return;
  }
  std::vector<std::string> samples;
  for (size_t i : legacy) {
    if (samples.size() >= kNameSamples) break;
    if (!utf::Valid(entries[i].RawBytes())) samples.emplace_back(entries[i].RawBytes());
  }
  // No invalid legacy name means every legacy name is already valid UTF-8, so keep_valid has
  // nothing to do.
  if (samples.empty()) return;
  textenc::Hint hint;
  hint.PreferredLocale = textenc::LocaleEncoding();
  const textenc::Detection found = textenc::DetectMany(samples, hint);
  if (found.Encoding.empty() || found.Encoding == "utf-8") {
    keep_valid();
    return;
  }
  const SharedString id(found.Encoding);
  for (size_t i : legacy) {
    // Legacy names that are valid UTF-8 stay UTF-8 even when another encoding was detected.
    if (!utf::Valid(entries[i].RawBytes())) DecodeWith(entries[i], id);
  }
  keep_valid();
}

}  // namespace qv::archive::rar
