// From central-directory records to the shared entry model: the entries,
// their labels and, once every raw name is known, the archive's name
// encoding and the decoded paths. Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/reader.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

// At most this many unmarked names are handed to the encoding detection.
inline constexpr size_t kNameSample = 512;

// Fills entries from records as the directory is walked. Archives use one
// or two methods, so each label is made once per kind, not per record, and
// every entry of a kind shares it.
class EntryBuilder {
 public:
  // Everything but the decoded path and NameEnc, which nameEntries fills:
  // until then Path holds the stored name bytes, unless a Unicode Path
  // field named the entry. Ref = index.
  void Fill(const File& f, int32_t index, Entry& e);

 private:
  struct LabelKey {
    uint16_t method = 0;
    bool encrypted = false, hasAES = false;
    uint8_t strength = 0;
    uint16_t actualMethod = 0;
    bool operator==(const LabelKey&) const = default;
  };
  LabelKey key_;
  SharedStringPool labels_;
  const SharedString* label_ = nullptr;
};

// The encoding for names without UTF-8 marking: the forced one when
// `forced` is not empty, else the detected one ("utf-8" when every name is
// marked). The caller has checked that a forced identifier is known.
// members[i] belongs to entries[i].
std::string decodeNames(const std::vector<Entry>& entries, const std::vector<MemberInfo>& members,
                        const std::string& forced);

// Decodes each entry's stored name into Path (unless a Unicode Path field
// named it), with "/" separators and no trailing slash, and sets NameEnc. A
// file stored without a name takes `nameless` (nameless_member.h).
void nameEntries(std::vector<Entry>& entries, const std::vector<MemberInfo>& members, const std::string& name_enc,
                 std::string_view nameless);

// "aes256+deflate", "zipcrypto+store", "deflate", "method-19", ...
std::string codecLabel(const File& f);

// The most bytes a file member's data can give (mostDecoded of its method
// and stored size) when its listed size is more than that; nullopt when the
// size is possible or its method's bound is not certain.
std::optional<int64_t> impossibleSize(const Entry& e, const MemberInfo& m);
// Why such a member cannot be read (matches ErrCorrupt): its listed size
// and what its stored bytes can give.
Error impossibleSizeError(const Entry& e, const MemberInfo& m, int64_t most);
// The damage of a listing whose members declare sizes their data cannot
// give: the first of them named (with its Ref), and how many more there
// are. No error when there are none. members[i] belongs to entries[i].
DamageReport::Damage impossibleSizes(const std::vector<Entry>& entries, const std::vector<MemberInfo>& members);

}  // namespace qv::archive::zip
