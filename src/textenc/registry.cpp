/*
 * Maps encoding identifiers to their display labels and codecs through one fixed table, searched
 * in table order. Decode and Encode run inside CatchToError with ErrNoMemory and ErrInternal. They
 * treat the empty identifier and the table's utf-8 entry (null codec) alike: decoding goes through
 * utf::ToValid and encoding copies the text unchanged. Every other entry hands the work to its
 * codec. CanEncode builds on both by encoding and decoding the text again, then comparing the
 * result with the input.
 */
#include <array>
#include "base/exception.h"

#include "base/utf.h"
#include "textenc/codec.h"
#include "textenc/internal.h"

namespace qv::textenc {

const Error ErrUnknownEncoding = NewError("textenc: 알 수 없는 인코딩");

namespace {

struct Entry {
  std::string_view id;
  std::string_view label;
  const detail::Codec& (*codec)();  // null for utf-8
};

// Each function that walks the table follows this order, so lookup, Encodings and RegistryIDs all
// see the entries as listed.
constexpr Entry kRegistry[] = {
    {"utf-8", "UTF-8", nullptr},
    {"cp949", "한국어 (CP949 / EUC-KR)", detail::Cp949Codec},
    {"shift_jis", "일본어 (Shift_JIS)", detail::ShiftJisCodec},
    {"gb18030", "중국어 간체 (GB18030)", detail::Gb18030Codec},
    {"big5", "중국어 번체 (Big5)", detail::Big5Codec},
    {"cp1252", "서유럽 (CP1252)", detail::Cp1252Codec},
};

// Filled at compile time by the immediately invoked lambda, so RegistryIDs can hand out a span
// over static storage without allocating.
constexpr std::array<std::string_view, std::size(kRegistry)> kIDs = [] {
  std::array<std::string_view, std::size(kRegistry)> ids{};
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = kRegistry[i].id;
  return ids;
}();

// A byte-for-byte match, with no case folding or trimming; an identifier not in the table gives
// null.
const Entry* lookup(std::string_view id) {
  for (const Entry& e : kRegistry) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

Error UnknownEncoding(std::string_view id) { return Errorf("%w: %q", ErrUnknownEncoding, id); }

const Error ErrNoMemory = NewError("textenc: 메모리가 부족함");
const Error ErrInternal = NewError("textenc: 내부 오류");

}  // namespace

std::span<const std::string_view> detail::RegistryIDs() { return kIDs; }

std::vector<Info> Encodings() {
  std::vector<Info> out;
  out.reserve(std::size(kRegistry));
  for (const Entry& e : kRegistry) out.push_back(Info{std::string(e.id), std::string(e.label)});
  return out;
}

std::string Label(std::string_view id) {
  const Entry* e = lookup(id);
  // An unknown identifier comes back unchanged: Label("UTF-8") returns "UTF-8", because only
  // "utf-8" is an identifier.
  return std::string(e ? e->label : id);
}

qv::Result<std::string> Decode(std::string_view raw, std::string_view id) {
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> qv::Result<std::string> {
    // The empty identifier is checked before lookup, since it is no table entry and lookup would
    // report it as unknown.
    if (id.empty()) return utf::ToValid(raw);
    const Entry* e = lookup(id);
    if (!e) return UnknownEncoding(id);
    if (!e->codec) return utf::ToValid(raw);
    return e->codec().Decode(raw);
  });
}

qv::Result<std::string> Encode(std::string_view text, std::string_view id) {
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> qv::Result<std::string> {
    if (id.empty()) return std::string(text);
    const Entry* e = lookup(id);
    if (!e) return UnknownEncoding(id);
    if (!e->codec) return std::string(text);
    qv::Result<std::string> bytes = e->codec().Encode(text);
    // The codec's error is wrapped, naming both the text and the identifier.
    if (!bytes) return Errorf("textenc: %q 를 %s 로 인코딩할 수 없음: %w", text, id, bytes.error());
    return bytes;
  });
}

bool CanEncode(std::string_view text, std::string_view id) {
  // Any failure of Encode, an unknown identifier included, makes the answer false.
  const qv::Result<std::string> bytes = Encode(text, id);
  if (!bytes) return false;
  const qv::Result<std::string> back = Decode(bytes.value(), id);
  return back && back.value() == text;
}

}  // namespace qv::textenc
