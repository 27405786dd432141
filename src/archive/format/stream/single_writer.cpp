// Writing one file as one compressed stream.
#include <cctype>
#include <new>

#include "archive/errors.h"
#include "archive/format/stream/kinds.h"
#include "archive/registry.h"
#include "archive/reporter.h"
#include "archive/write_path.h"
#include "base/exception.h"
#include "base/utf.h"

namespace qv::archive::stream {

namespace {

// Trims whitespace as isspace sees it, then lowercases, so a requested " ZSTD " matches the codec
// "zstd".
std::string trimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return utf::AsciiLower(s);
}

// Reads r until the token is cancelled.
class CtxReader final : public io::Reader {
 public:
  CtxReader(const Context& ctx, io::Reader& r) : ctx_(ctx), r_(r) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // Checked before each read, so a cancelled copy stops at the next buffer instead of reading
    // the whole source.
    if (Error err = ctx_.Err()) return {0, err};
    return r_.Read(p);
  }

 private:
  const Context& ctx_;
  io::Reader& r_;
};

// True when some character of the UTF-8 text lies above U+00FF; an invalid
// byte counts as U+FFFD.
bool beyondLatin1(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences C2..C3 hold U+0080..U+00FF.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    // Reached by any other lead byte, by C2 or C3 without a continuation byte, or by a stray
    // continuation byte. For example, "é" (C3 A9) passes, while "€" (E2 82 AC) returns true at its
    // first byte.
    return true;
  }
  return false;
}

// Splits on '/' only: a name without one comes back whole, and one ending in '/' gives an empty
// string.
std::string lastElement(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Holds at most one file: the first Add creates the encoder and copies the source through it, and
// Close finishes the stream. A Close after Close returns the first result again.
class SingleWriter final : public Writer {
 public:
  SingleWriter(const Context& ctx, io::Writer& out, const Kind& k, WriteOptions o)
      : out_(out), k_(k), opts_(std::move(o)), ctx_(ctx) {
    // Without a caller's reporter, it makes one from the progress settings with zero totals.
    rep_ = opts_.Reporter ? opts_.Reporter : NewReporter(opts_.Progress, 0, 0);
    SetPhase(rep_, Phase::kCompressing);
  }

  Error Add(const Context& ctx, const Entry& e, SourceOpener src) override {
    try {
      return add(ctx, e, std::move(src));
    } catch (...) {
      return NewEntryError(e.Path, "add", CurrentExceptionError(ErrNoMemory, ErrInternal));
    }
  }

  Error Close() override {
    if (closed_) return closeErr_;
    closed_ = true;
    Error err;
    if (enc_) {
      err = enc_->Close();
      // A cancelled context fails the close even when the encoder finished cleanly.
      if (!err) err = ctx_.Err();
    } else if (added_ == 0) {
      // An empty output would stand in for an archive that holds nothing,
      // and replace a real one when its only member was deleted.
      err = Errorf("%w: .%s 는 파일 하나를 담아야 한다 — 빈 %s 스트림은 만들지 않는다", ErrNotSupported,
                   k_.exts.front(), k_.name);
    }
    closeErr_ = err;
    return err;
  }

 private:
  Error add(const Context& ctx, const Entry& e, SourceOpener src) {
    if (closed_) return NewError("stream: 닫힌 라이터에 Add");
    if (Error err = ctx.Err()) return err;
    // front() needs every kind to have at least one extension, which each row of kinds() has.
    const std::string& ext = k_.exts.front();
    if (e.IsDir) {
      return Errorf("%w: .%s 는 폴더를 담을 수 없다 (%q). 폴더를 담으려면 .tar.%s 또는 .zip 으로 만든다", ErrNotSupported,
                    ext, e.Path, ext);
    }
    // added_ becomes 1 only after the copy succeeds, so this refuses a second file, not a retry
    // after a failed copy.
    if (added_ > 0) {
      return Errorf("%w: .%s 는 파일 하나만 담는다 (%q 를 더 담으려 했다). 여러 개를 담으려면 .tar.%s 또는 .zip 으로 만든다",
                    ErrNotSupported, ext, e.Path, ext);
    }
    if (!src) return NewEntryError(e.Path, "add", NewError("원본이 주어지지 않음"));
    Result<std::string> name = NormalizeWritePath(e.Path);
    if (!name) return NewEntryError(e.Path, "add", name.error());

    // Level and thread count override CodecParams only when positive; zero leaves the codec's
    // defaults or the caller's params.
    Params p = opts_.CodecParams;
    if (opts_.Level > 0) p.Set("level", opts_.Level);
    if (opts_.Threads > 0) p.Set("threads", opts_.Threads);
    // Only the last element goes into the stream header, so no directory part is stored.
    const std::string stream_name = lastElement(*name);
    p.Set("stream_name", stream_name);
    p.Set("stream_modtime", e.ModTime);
    std::vector<std::string> notes;
    // Only gzip gets this note: its header holds only Latin-1 names, and beyondLatin1 finds a name
    // outside that range.
    if (k_.codec == "gzip" && beyondLatin1(stream_name)) {
      notes.push_back(
          "gzip 헤더는 ISO 8859-1 이름만 담는다 — 원본 이름을 헤더에 넣지 않았다 (풀 때는 아카이브 파일 이름에서 되살린다)");
    }
    if (!enc_) {
      Result<io::WriteCloserPtr> enc = NewCodecWriter(k_.codec, out_, p);
      if (!enc) return enc.error();
      enc_ = std::move(*enc);
    }
    Result<io::ReadCloserPtr> rc = src();
    if (!rc) return NewEntryError(e.Path, "open", rc.error());
    // Closes the source on every return after this point; the close result is ignored.
    struct CloseSource {
      io::ReadCloser& r;
      ~CloseSource() { (void)r.Close(); }
    } closer{**rc};

    CtxReader in(ctx, **rc);
    // Bytes go to the reporter as they reach the encoder, giving progress during a long copy.
    CountingWriter counted(*enc_, rep_);
    std::vector<std::byte> buf(32 * 1024);
    const io::CopyResult copied = io::CopyBuffer(counted, in, buf);
    if (copied.err) return NewEntryError(e.Path, "write", copied.err);
    added_ = 1;
    SetPath(rep_, *name);
    AddItems(rep_, 1);
    if (opts_.OnAdded) {
      Entry w = e;
      w.Path = *name;
      // The size is what was actually copied, which may differ from the size the entry declared.
      w.Size = copied.n;
      w.Codec = k_.codec;
      opts_.OnAdded(w, -1, notes);
    }
    return {};
  }

  io::Writer& out_;
  const Kind& k_;
  WriteOptions opts_;
  Context ctx_;
  ReporterPtr rep_;
  io::WriteCloserPtr enc_;
  int added_ = 0;
  bool closed_ = false;
  Error closeErr_;
};

}  // namespace

Result<WriterPtr> newSingleWriter(const Context& ctx, io::Writer& target, const Kind& k, WriteOptions o) {
  // Options the stream cannot hold are refused before any writer or encoder exists.
  if (o.VolumeSize > 0) return Errorf("%w: 분할 압축(--volume)은 아직 구현되지 않았다", ErrNotSupported);
  if (!o.Password.empty()) {
    return Errorf("%w: %s 는 암호를 담지 못한다 (암호가 필요하면 zip 을 쓴다)", ErrNotSupported, k.name);
  }
  // An empty codec request means the kind's own codec; any other codec is refused, even a valid
  // one.
  const std::string want = trimLower(o.Codec);
  if (!want.empty() && want != k.codec) {
    return Errorf("%w: %s 아카이브의 코덱은 %s 다 (요청: %q)", ErrNotSupported, k.name, k.codec, o.Codec);
  }
  try {
    return WriterPtr(std::make_unique<SingleWriter>(ctx, target, k, std::move(o)));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

}  // namespace qv::archive::stream
