/*
 * Turns the caller's write options into the settings the ZIP writer runs with: the codec with its
 * ZIP method number and a normalised level, the name encoding, the set of extensions left
 * uncompressed, and the worker, slot and block-thread counts drawn from half the memory budget. It
 * also turns each name into stored bytes with its UTF-8 flag, and picks store or the codec's
 * method for each entry. The functions share no state: resolveCodec's result feeds workerMemory,
 * whose figure feeds resolveBudget, and the extension set feeds methodFor.
 */
#include <algorithm>

#include "archive/format/zip/member_buffer.h"
#include "archive/format/zip/writer_internal.h"
#include "archive/registry.h"
#include "base/format.h"
#include "base/utf.h"
#include "parallel/pipeline.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

// Used only when the options carry no list; these go through the same trimming and lowering as a
// caller's list.
const std::vector<std::string_view> kDefaultStoreExtensions = {
    "jpg",  "jpeg", "png",  "gif",  "webp", "heic", "heif", "avif", "jxl",  "mp4",  "m4v",  "mkv",  "webm",
    "avi",  "mov",  "wmv",  "flv",  "mp3",  "m4a",  "aac",  "ogg",  "opus", "flac", "wma",  "zip",  "zipx",
    "7z",   "rar",  "gz",   "tgz",  "bz2",  "xz",   "zst",  "lz4",  "br",   "cab",  "alz",  "egg",  "jar",
    "apk",  "aab",  "ipa",  "whl",  "deb",  "rpm",  "docx", "xlsx", "pptx", "odt",  "ods",  "odp",  "epub",
    "crx",  "xpi",  "woff", "woff2", "dmg", "msi",  "appx", "msix", "wim",  "iso",
};

namespace {

// The ZIP method numbers of the codec identifiers ZIP can hold.
struct ZipMethod {
  std::string_view id;
  uint16_t method;
  // Only store and deflate are writable; the other ids here are known to ZIP and get their own
  // refusal rather than the unknown-codec one.
  bool writable;
};
constexpr ZipMethod kZipMethods[] = {
    {"store", 0, true}, {"deflate", 8, true}, {"bzip2", 12, false}, {"lzma", 14, false},
    {"zstd", 93, false}, {"xz", 95, false},   {"ppmd", 98, false},
};

// Strips the six ASCII whitespace characters from both ends; an all-space string becomes empty.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<CodecChoice> resolveCodec(const WriteOptions& o) {
  // An empty codec means deflate.
  const std::string id = o.Codec.empty() ? std::string("deflate") : o.Codec;
  const auto* known = std::find_if(std::begin(kZipMethods), std::end(kZipMethods),
                                   [&](const ZipMethod& m) { return m.id == id; });
  if (known == std::end(kZipMethods)) {
    return Errorf("%w: ZIP 은 %q 코덱을 담을 수 없다 (store, deflate)", ErrNotSupported, id);
  }
  if (!known->writable) {
    return Errorf(
        "%w: ZIP 에 %s 를 담는 것은 아직 하지 않는다 (store, deflate 만). tar.gz / tar.zst 로 만들거나 ZIPX "
        "지원(M3)을 기다린다",
        ErrNotSupported, id);
  }
  const std::optional<Codec> c = LookupCodec(id);
  // A writable id must still be registered with a writer.
  if (!c || !c->NewWriter) return MakeError<ErrUnsupportedCodec>("zip", id);
  CodecChoice out{.codecID = id, .method = known->method, .params = o.CodecParams};
  // A level of 0 or below becomes 7, and one above 9 becomes 9 (12 gives 9, 3 stays 3); it
  // overwrites any level in CodecParams.
  const int level = o.Level <= 0 ? 7 : std::min(o.Level, 9);
  out.params.Set("level", level);
  return out;
}

Result<std::string> resolveNameEncoding(std::string_view request) {
  // " UTF-8 " becomes "utf-8"; the error quotes the request as given, but a match returns the
  // lowered id.
  const std::string want = utf::AsciiLower(TrimSpace(request));
  if (want.empty() || want == "utf-8") return std::string("utf-8");
  for (const textenc::Info& info : textenc::Encodings()) {
    if (info.ID == want) return want;
  }
  return Errorf("%w: %q", textenc::ErrUnknownEncoding, request);
}

std::set<std::string> resolveStoreExtensions(const WriteOptions& o) {
  std::vector<std::string> items;
  // A present but empty list gives an empty set, so no entry is stored for its extension.
  if (o.StoreExtensions) {
    items = *o.StoreExtensions;
  } else {
    items.assign(kDefaultStoreExtensions.begin(), kDefaultStoreExtensions.end());
  }
  std::set<std::string> out;
  for (const std::string& item : items) {
    std::string_view s = TrimSpace(item);
    // Only one leading dot goes: ".JPG" gives "jpg", while "..jpg" gives ".jpg", which methodFor
    // never matches since it takes the text after the last dot.
    if (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (!s.empty()) out.insert(utf::AsciiLower(s));
  }
  return out;
}

int64_t workerMemory(const CodecChoice& codec) {
  int64_t bytes = static_cast<int64_t>(kReadBufferSize);
  if (const std::optional<Codec> c = LookupCodec(codec.codecID); c && c->MemoryFor) {
    bytes += c->MemoryFor(codec.params, true);
  }
  if (codec.method == kMethodDeflate) bytes += kWholeBuffersBytes;
  return bytes;
}

Budget resolveBudget(int64_t memory_budget, int threads, int64_t per_worker, int64_t per_block_thread, int processors) {
  const int64_t budget = memory_budget > 0 ? memory_budget : kDefaultMemoryBudget;
  const int64_t half = budget / 2;
  Budget b;
  b.workers = threads > 0 ? threads : parallel::WorkerCount(half, per_worker, processors);
  // With the default 192 MiB budget and 4 workers, 96 MiB / (8 × 4) is 3 MiB; with 64 workers it
  // would be 192 KiB, raised to 256 KiB.
  b.slotLimit = std::clamp<int64_t>(half / (int64_t{kQueueFactor} * b.workers), kMinSlot, kMaxSlot);
  // The max guards the division when per_block_thread is 0; the result is then held to between 1
  // and the worker count.
  const int64_t block_threads = half / (int64_t{b.workers} * std::max<int64_t>(per_block_thread, 1));
  b.blockThreads = static_cast<int>(std::clamp<int64_t>(block_threads, 1, b.workers));
  return b;
}

StoredName encodeName(const std::string& name, const std::string& name_enc) {
  StoredName out;
  // Bytes that are not UTF-8 (a name from a file system that does not
  // check) are stored as they are and never marked as UTF-8: a marked name
  // that does not decode is refused by other readers.
  const bool valid = utf::Valid(name);
  // An invalid name is never re-encoded. The 0x0800 flag is set only for a valid name with a
  // non-ASCII byte.
  if (name_enc == "utf-8" || !valid) {
    out.bytes = name;
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    out.flags = ascii || !valid ? 0 : 0x0800;
    return out;
  }
  // A name the chosen encoding can hold is stored unflagged; otherwise it falls through to UTF-8
  // with the flag and a note.
  if (textenc::CanEncode(name, name_enc)) {
    Result<std::string> enc = textenc::Encode(name, name_enc);
    if (enc) {
      out.bytes = std::move(*enc);
      return out;
    }
  }
  out.bytes = name;
  out.flags = 0x0800;
  out.notes.push_back(Sprintf("%s 로 표현할 수 없어 이 항목만 UTF-8 로 기록", name_enc));
  return out;
}

uint16_t methodFor(const Entry& e, const std::string& path, const CodecChoice& codec,
                   const std::set<std::string>& store_ext) {
  // Directories, empty files and the store codec are always stored.
  if (e.IsDir || e.Size == 0 || codec.method == kMethodStore) return kMethodStore;
  const size_t slash = path.rfind('/');
  // Only the last path component counts: "a.d/file" has no extension, while "a/b.tar.GZ" gives
  // "gz" and is stored; "file." gives an empty extension and takes the codec.
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = utf::AsciiLower(last.substr(dot + 1));
    if (!ext.empty() && store_ext.contains(ext)) return kMethodStore;
  }
  return codec.method;
}

}  // namespace qv::archive::zip
