/*
 * Keeps the format and codec tables behind one reader/writer lock. Registration checks a record
 * and refuses any name, variant, extension or codec ID already claimed, holding the exclusive
 * lock; lookups, listings and filename detection take the shared lock and return copies. Factory
 * calls first copy the record out through a lookup, so the hook runs with no lock held. The free
 * functions forward to one process-wide instance, and a refused registration there aborts the
 * program.
 */
#include "archive/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/utf.h"

namespace qv::archive {

namespace {

// The element must be longer than "." + ext by at least one character, so a
// file named only ".zip" has no extension.
bool ElementHasExtension(std::string_view element, std::string_view ext) {
  // With ext "tar.gz" at least 8 characters are needed; "abtar.gz" passes that test but fails the
  // dot test, since 'b' stands before the extension.
  if (element.size() < ext.size() + 2) return false;
  return element.ends_with(ext) && element[element.size() - ext.size() - 1] == '.';
}

// The format goes by this name, itself or as a variant.
bool Claims(const Format& f, std::string_view name) {
  return f.Name == name || std::find(f.Variants.begin(), f.Variants.end(), name) != f.Variants.end();
}

// Flushes before aborting because abort need not flush open streams; abort also skips static
// destructors and exit handlers.
[[noreturn]] void StopAtStart(const Error& err) {
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// "a/B/" gives "b"; a name of only separators gives "".
std::string LastElementLower(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return utf::AsciiLower(name);
}

// Compares only the first Bytes.size() bytes of buf; Offset is not used here. Under a mask, a mask
// byte of 0 lets any byte match at that position.
bool Magic::Match(std::string_view buf) const {
  if (buf.size() < Bytes.size()) return false;
  if (!Mask) return buf.substr(0, Bytes.size()) == Bytes;
  if (Mask->size() != Bytes.size()) return false;
  for (size_t i = 0; i < Bytes.size(); ++i) {
    if ((buf[i] & (*Mask)[i]) != (Bytes[i] & (*Mask)[i])) return false;
  }
  return true;
}

// Any registered extension counts here, not only the longest as in FormatForFilename.
bool Format::MatchesExtension(std::string_view name) const {
  const std::string element = LastElementLower(name);
  return std::any_of(Extensions.begin(), Extensions.end(),
                     [&](const std::string& ext) { return ElementHasExtension(element, ext); });
}

// The cheap field checks run before the lock is taken: a format needs a name and at least one of
// its two hooks.
Error Registry::AddFormat(Format f) {
  if (f.Name.empty()) return NewError("archive: 이름 없는 포맷 등록");
  if (!f.OpenReader && !f.NewWriter) return NewError("archive: " + f.Name + ": OpenReader 와 NewWriter 가 모두 비어 있음");
  std::unique_lock lock(mu_);
  // Holding the exclusive lock from the checks through the push keeps two concurrent registrations
  // from both passing. A new name or variant clashes with an existing name or variant in either
  // role.
  for (const Format& have : formats_) {
    if (Claims(have, f.Name)) return NewError("archive: 포맷 중복 등록: " + f.Name);
    for (const std::string& variant : f.Variants) {
      if (Claims(have, variant)) return NewError("archive: 포맷 중복 등록: " + variant);
    }
  }
  // Extensions compare exactly; the refusal names the first format found holding one.
  for (const std::string& ext : f.Extensions) {
    for (const Format& have : formats_) {
      if (std::find(have.Extensions.begin(), have.Extensions.end(), ext) != have.Extensions.end()) {
        return NewError("archive: 확장자 중복 등록: ." + ext + " (" + have.Name + " / " + f.Name + ")");
      }
    }
  }
  formats_.push_back(std::move(f));
  return {};
}

// Only the ID is required: a codec with neither hook is accepted, and the codec factories then
// report it unsupported.
Error Registry::AddCodec(Codec c) {
  if (c.ID.empty()) return NewError("archive: ID 없는 코덱 등록");
  std::unique_lock lock(mu_);
  for (const Codec& have : codecs_) {
    if (have.ID == c.ID) return NewError("archive: 코덱 중복 등록: " + c.ID);
  }
  codecs_.push_back(std::move(c));
  return {};
}

// Matches Name only; variant names are resolved by FormatOfArchive.
std::optional<Format> Registry::LookupFormat(std::string_view name) const {
  std::shared_lock lock(mu_);
  for (const Format& f : formats_) {
    if (f.Name == name) return f;
  }
  return std::nullopt;
}

std::optional<Codec> Registry::LookupCodec(std::string_view id) const {
  std::shared_lock lock(mu_);
  for (const Codec& c : codecs_) {
    if (c.ID == id) return c;
  }
  return std::nullopt;
}

std::vector<std::string> Registry::Formats() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  for (const Format& f : formats_) names.push_back(f.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// A format marked CanWrite but without a NewWriter hook is left out, as NewWriter refuses it too.
std::vector<std::string> Registry::WritableFormats() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  for (const Format& f : formats_) {
    if (f.CanWrite && f.NewWriter) names.push_back(f.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Registry::Codecs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(codecs_.size());
  for (const Codec& c : codecs_) ids.push_back(c.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Copies the whole table, hooks included, so callers iterate it without the lock.
std::vector<Format> Registry::AllFormats() const {
  std::shared_lock lock(mu_);
  return formats_;
}

// The longest matching extension wins: with "gz" and "tar.gz" registered, "x.tar.gz" picks
// "tar.gz" (6 characters over 2). The element is lowered before the lock is taken.
std::optional<Format> Registry::FormatForFilename(std::string_view name) const {
  const std::string element = LastElementLower(name);
  std::shared_lock lock(mu_);
  const Format* best = nullptr;
  size_t best_len = 0;
  for (const Format& f : formats_) {
    for (const std::string& ext : f.Extensions) {
      if (ext.size() > best_len && ElementHasExtension(element, ext)) {
        best = &f;
        best_len = ext.size();
      }
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// "zip", ".zip" and ".ZIP" all find the same format; "" or "." finds nothing. The whole text must
// equal an extension, so "x.zip" is not found.
std::optional<Format> Registry::FormatByExtension(std::string_view ext) const {
  if (ext.starts_with('.')) ext.remove_prefix(1);
  const std::string want = utf::AsciiLower(ext);
  if (want.empty()) return std::nullopt;
  std::shared_lock lock(mu_);
  for (const Format& f : formats_) {
    if (std::find(f.Extensions.begin(), f.Extensions.end(), want) != f.Extensions.end()) return f;
  }
  return std::nullopt;
}

std::optional<Format> Registry::FormatOfArchive(std::string_view name) const {
  std::shared_lock lock(mu_);
  for (const Format& f : formats_) {
    if (Claims(f, name)) return f;
  }
  return std::nullopt;
}

// A missing codec and a codec without a reader hook both give ErrUnsupportedCodec.
Result<io::ReadCloserPtr> Registry::NewCodecReader(std::string_view id, io::Reader& source, const Params& p) const {
  const std::optional<Codec> c = LookupCodec(id);
  if (!c || !c->NewReader) return MakeError<ErrUnsupportedCodec>("", std::string(id));
  return c->NewReader(source, p);
}

Result<io::WriteCloserPtr> Registry::NewCodecWriter(std::string_view id, io::Writer& sink, const Params& p) const {
  const std::optional<Codec> c = LookupCodec(id);
  if (!c || !c->NewWriter) return MakeError<ErrUnsupportedCodec>("", std::string(id));
  return c->NewWriter(sink, p);
}

// An unknown name wraps ErrUnknownFormat; a known format that cannot be written wraps
// ErrNotSupported.
Result<WriterPtr> Registry::NewWriter(const Context& ctx, std::string_view format, io::Writer& sink,
                                      WriteOptions opts) const {
  const std::optional<Format> f = LookupFormat(format);
  if (!f) return Errorf("%w: %s", ErrUnknownFormat, format);
  if (!f->CanWrite || !f->NewWriter) return Errorf("%w: %s 쓰기", ErrNotSupported, format);
  return f->NewWriter(ctx, sink, std::move(opts));
}

// A function-local static is built on first use with thread-safe initialization, so registration
// needs no set-up order.
Registry& GlobalRegistry() {
  static Registry registry;
  return registry;
}

void RegisterFormat(Format f) {
  if (Error err = GlobalRegistry().AddFormat(std::move(f))) StopAtStart(err);
}

void RegisterCodec(Codec c) {
  if (Error err = GlobalRegistry().AddCodec(std::move(c))) StopAtStart(err);
}

std::optional<Format> LookupFormat(std::string_view name) { return GlobalRegistry().LookupFormat(name); }
std::optional<Codec> LookupCodec(std::string_view id) { return GlobalRegistry().LookupCodec(id); }
std::vector<std::string> Formats() { return GlobalRegistry().Formats(); }
std::vector<std::string> WritableFormats() { return GlobalRegistry().WritableFormats(); }
std::vector<std::string> Codecs() { return GlobalRegistry().Codecs(); }
std::optional<Format> FormatForFilename(std::string_view name) { return GlobalRegistry().FormatForFilename(name); }
std::optional<Format> FormatByExtension(std::string_view ext) { return GlobalRegistry().FormatByExtension(ext); }

Result<io::ReadCloserPtr> NewCodecReader(std::string_view id, io::Reader& source, const Params& p) {
  return GlobalRegistry().NewCodecReader(id, source, p);
}

Result<io::WriteCloserPtr> NewCodecWriter(std::string_view id, io::Writer& sink, const Params& p) {
  return GlobalRegistry().NewCodecWriter(id, sink, p);
}

Result<WriterPtr> NewWriter(const Context& ctx, std::string_view format, io::Writer& sink, WriteOptions opts) {
  return GlobalRegistry().NewWriter(ctx, format, sink, std::move(opts));
}

}  // namespace qv::archive
