#include <algorithm>

#include "archive/binary.h"
#include "archive/codec/xz_end.h"
#include "archive/errors.h"
#include "archive/format/stream/frame_walk.h"
#include "archive/format/stream/kinds.h"
#include "base/utf.h"

namespace qv::archive::stream {

namespace {

// The last element of a path with either separator; "." for an empty name,
// "/" for a name of separators only.
std::string lastElement(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty()) return ".";
  const size_t end = s.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  s.resize(end + 1);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string sanitizeStored(std::string_view name) {
  if (name.empty()) return "";
  const std::string el = lastElement(name);
  if (el == "." || el == "/" || el == "..") return "";
  for (char c : el) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "";
  }
  return el;
}

std::string innerName(std::string_view stored, std::string_view archive_name, const Kind& k) {
  std::string s = sanitizeStored(stored);
  if (!s.empty()) return s;
  const std::string el = lastElement(archive_name);
  const std::string low = utf::AsciiLower(el);
  for (const std::string& ext : k.tarExts) {
    const std::string suffix = "." + ext;
    if (low.size() >= suffix.size() && low.ends_with(suffix)) return el.substr(0, el.size() - suffix.size()) + ".tar";
  }
  for (const std::string& ext : k.exts) {
    const std::string suffix = "." + ext;
    if (low.size() > suffix.size() && low.ends_with(suffix)) return el.substr(0, el.size() - suffix.size());
  }
  if (el == "." || el == "/") return "data";
  return el;
}

bool namesTar(std::string_view stored, std::string_view archive_name, const Kind& k) {
  const auto ends_in_tar = [](const std::string& name) { return utf::AsciiLower(name).ends_with(".tar"); };
  return ends_in_tar(sanitizeStored(stored)) || ends_in_tar(innerName("", archive_name, k));
}

namespace {
// The most bytes deflate gives for one byte of its data.
constexpr int64_t kDeflateMaxRatio = 1032;
}  // namespace

int64_t gzipISize(SeekableInput& in) {
  const int64_t size = in.Size();
  if (size < 18) return -1;
  std::byte tail[8];
  if (io::ReadFullAt(in, tail, size - 8).err) return -1;
  // Above this size ISIZE (the size modulo 2^32) may already have wrapped
  // even at deflate's best ratio.
  if (size >= 4161791) return -1;
  return static_cast<int64_t>(LE32(tail + 4));
}

int64_t zstdFrameSize(SeekableInput& in) {
  std::byte head[18];
  const io::IoResult got = in.ReadAt(head, 0);
  const size_t n = got.n;
  if (n < 6) return -1;
  const auto* b = reinterpret_cast<const uint8_t*>(head);
  if (b[0] != 0x28 || b[1] != 0xB5 || b[2] != 0x2F || b[3] != 0xFD) return -1;
  const ZstdDescriptor d = zstdDescriptor(b[4]);
  const size_t at = 5 + d.window + d.dict;
  if (at + d.content_size > n) return -1;
  return zstdContentSize(d, std::span(b + at, d.content_size));
}

int64_t decodedSize(const Kind& k, SeekableInput& in) {
  if (k.codec == "gzip") return gzipISize(in);
  if (k.codec == "zstd") return zstdFrameSize(in);
  return -1;
}

StreamEnd streamEnd(const Kind& k, SeekableInput& in) {
  StreamEnd out;
  const int64_t file_size = in.Size();
  auto take = [&out](const Error& damage, bool cut, int64_t size) {
    out.size = size;
    if (damage) out.damage = {damage, cut ? 0 : -1};
  };
  if (k.codec == "gzip") {
    out.decode = true;
    out.size = gzipISize(in);
    // Deflate gives at most 1,032 bytes for a byte: a larger ISIZE was not
    // written by the stream's own end (a cut file's tail, or bytes after
    // it); decoding tells which.
    if (out.size > 0 && out.size / kDeflateMaxRatio > file_size) out.size = -1;
  } else if (k.codec == "zstd") {
    const FrameWalk w = walkZstd(in, file_size);
    take(w.damage, w.cut, w.size);
  } else if (k.codec == "lz4") {
    const FrameWalk w = walkLz4(in, file_size);
    take(w.damage, w.cut, w.size);
  } else if (k.codec == "xz") {
    const codec::xz::End w = codec::xz::WalkEnd(in, file_size);
    if (w.cut) {
      // No footer at the end: cut, or bytes after the last stream; only
      // decoding tells which.
      out.decode = true;
    } else {
      take(w.damage, false, w.size);
    }
  } else {
    out.decode = true;
  }
  return out;
}

}  // namespace qv::archive::stream
