// The tar writer: one entry after another into the caller's stream, plain or
// through one whole-stream compressor.
#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <optional>
#include <map>
#include <set>
#include <vector>

#include "archive/errors.h"
#include "archive/format/tar/header_writer.h"
#include "archive/format/tar/reader.h"
#include "archive/format/tar/tar.h"
#include "archive/registry.h"
#include "archive/reporter.h"
#include "archive/write_path.h"
#include "base/exception.h"
#include "base/idle_pool.h"
#include "base/scope.h"
#include "base/utf.h"
#include "vfs/file.h"

namespace qv::archive::tar {

namespace {

// Matches ErrNotSupported without depending on the order in which the two
// values are made at start-up.
class NotStorable final : public ErrorNode {
 public:
  std::string Message() const override { return "tar 는 장치, 파이프와 소켓을 담지 않는다 — 건너뛰었다"; }
  bool Is(const Error& target) const override { return target == ErrNotSupported; }
};

// Body copying tells its caller through this value that the source gave
// another number of bytes than the header announced.
const Error errSizeChanged = NewError("원본 크기가 바뀌었다");

constexpr size_t kCopyBufferSize = 262144;

// Reusable copy buffers, shared by every tar writer of the process; a tar is
// written on one thread, so a few idle ones serve every writer at once.
constexpr size_t kMaxIdleCopyBuffers = 8;
BufferPool& copyBufPool() {
  // Never destroyed: writers may close during exit.
  static auto* pool = new BufferPool(kCopyBufferSize, kMaxIdleCopyBuffers);
  return *pool;
}

std::string trimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return utf::AsciiLower(s);
}

Error checkNameEncoding(const std::string& enc) {
  const std::string want = trimLower(enc);
  if (want.empty() || want == "utf-8") return {};
  return Errorf(
      "%w: tar 는 파일명을 UTF-8 로만 기록한다 (요청: %q). PAX 확장 헤더가 UTF-8 을 요구한다 — 레거시 인코딩이 필요하면 zip 에 "
      "--name-encoding 을 쓴다",
      ErrNotSupported, want);
}

Error checkCodec(const std::string& codec_id, const std::string& requested) {
  const std::string want = trimLower(requested);
  if (want.empty() || want == codec_id) return {};
  if (codec_id.empty()) {
    if (want == "store") return {};
    return Errorf("%w: tar 는 항목별 코덱을 쓰지 않는다 (요청: %q). 압축하려면 .tar.gz 또는 .tar.zst 로 만든다",
                  ErrNotSupported, want);
  }
  if (want == "store") {
    return Errorf("%w: 이 아카이브는 스트림 전체를 %s 로 압축한다 (요청: 무압축). 압축하지 않으려면 .tar 로 만든다",
                  ErrNotSupported, codec_id);
  }
  return Errorf(
      "%w: 이 아카이브의 코덱은 %s 이다 (요청: %q). 코덱은 출력 확장자가 정한다 — .tar.gz 또는 .tar.zst 로 만들고, 압축하지 "
      "않으려면 .tar 로 만든다",
      ErrNotSupported, codec_id, want);
}

bool hasHighByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

struct CopyResult {
  int64_t done = 0;
  Error err;
  bool source = false;  // err is the source's: a read failed, or it gave another size
};

class TarWriter final : public Writer, public KeepingWriter {
 public:
  TarWriter(const Context& ctx, io::Writer& out, std::string codec_id, WriteOptions o)
      : out_(out), codecID_(std::move(codec_id)), opts_(std::move(o)), ctx_(ctx) {}

  Error Start() {
    if (!codecID_.empty()) {
      Params p = opts_.CodecParams;
      if (opts_.Level > 0) p.Set("level", opts_.Level);
      if (opts_.Threads > 0) p.Set("threads", opts_.Threads);
      Result<io::WriteCloserPtr> enc = NewCodecWriter(codecID_, out_, p);
      if (!enc) return enc.error();
      enc_ = std::move(*enc);
    }
    tw_ = std::make_unique<HeaderWriter>(enc_ ? static_cast<io::Writer&>(*enc_) : out_);
    // What went into a compressed stream cannot be taken back.
    if (!enc_) rewinder_ = dynamic_cast<io::Rewinder*>(&out_);
    rep_ = opts_.Reporter ? opts_.Reporter : NewReporter(opts_.Progress, 0, 0);
    SetPhase(rep_, Phase::kCompressing);
    return {};
  }

  Error Add(const Context& ctx, const Entry& e, SourceOpener src) override {
    try {
      return add(ctx, e, std::move(src));
    } catch (...) {
      return NewEntryError(e.Path, "add", CurrentExceptionError(ErrNoMemory, ErrInternal));
    }
  }

  Error KeepFrom(const Context& ctx, Reader& old) override {
    if (Error err = ctx.Err()) return err;
    auto* tr = dynamic_cast<KeptSource*>(&old);
    if (tr == nullptr) return Errorf("%w: tar 가 아닌 아카이브의 항목은 그대로 옮길 수 없다", ErrNotSupported);
    old_ = tr;
    oldReader_ = &old;
    return {};
  }

  Error AddKept(const Context& ctx, const Entry& e) override {
    try {
      return addKept(ctx, e, keptSource(e));
    } catch (...) {
      return NewEntryError(e.Path, "add", CurrentExceptionError(ErrNoMemory, ErrInternal));
    }
  }

  // A tar member has its place among the others, and hard links after it
  // may name it: an old member is never copied out of its place here. The
  // update writes the archive again, with the member where it stood, when
  // the input that was to replace it fails.
  Error AddReplacing(const Context& ctx, const Entry& e, SourceOpener src, const Entry&) override {
    return Add(ctx, e, std::move(src));
  }

  Error Close() override {
    if (closed_) return closeErr_;
    closed_ = true;
    Error err = keepRemainingHeaders(ctx_);
    if (Error tw_err = tw_->Close(); !err) err = tw_err;
    if (enc_) {
      const Error enc_err = enc_->Close();
      if (!err) err = enc_err;
    }
    if (!err) err = ctx_.Err();
    closeErr_ = err;
    return err;
  }

 private:
  Error add(const Context& ctx, const Entry& e, SourceOpener src) {
    if (closed_) return NewError("tar: 닫힌 라이터에 Add");
    if (Error err = ctx.Err()) return err;
    if (Error err = keepRemainingHeaders(ctx)) return err;
    Result<std::string> name = NormalizeWritePath(e.Path);
    if (!name) return NewEntryError(e.Path, "add", name.error());

    const bool special = (e.Mode & (mode::kDevice | mode::kNamedPipe | mode::kSocket)) != 0;
    if (special && !e.IsDir) {
      // A device or a pipe has no content a tar could give back on Windows:
      // leave it out rather than write an empty file in its place.
      if (opts_.OnError) (void)opts_.OnError(NewEntryError(*name, "add", ErrNotStorable));
      return {};
    }
    if (e.IsDir || !e.LinkTarget.empty()) {
      OutHeader h = header(e, *name, 0);
      // A header that cannot be written is the archive's failure: the stream
      // is broken for every member after it.
      if (Error err = tw_->WriteHeader(h)) return OutputError(err);
      done(e, *name, 0);
      return {};
    }
    if (!src) return NewEntryError(e.Path, "add", NewError("원본이 주어지지 않음"));
    return addFile(ctx, e, *name, src);
  }

  // A kept member is copied as stored: its header blocks (extended headers,
  // long names, sparse maps) and its data with their padding, byte for byte.
  // Only a hard link whose target is not written before it is written
  // again, holding its data, as the name it links to would otherwise bring
  // no member's data, or another's.
  Error addKept(const Context& ctx, const Entry& e, SourceOpener src) {
    if (old_ == nullptr) return NewEntryError(e.Path, "add", NewError("tar: 다시 쓰는 아카이브가 주어지지 않았다"));
    if (closed_) return NewError("tar: 닫힌 라이터에 Add");
    if (Error err = ctx.Err()) return err;
    const int64_t headers = static_cast<int64_t>(old_->AllHeaders().size());
    if (e.Ref < 0 || e.Ref >= headers) {
      return NewEntryError(e.Path, "add", NewError("tar: 다시 쓰는 아카이브의 항목이 아니다"));
    }
    if (Error err = keepHeadersBefore(ctx, e.Ref)) return err;
    const std::string name = keptName(e);
    const Stored stored = old_->StoredOf(e.Ref);
    const bool linked_away = stored.extra != nullptr && !stored.extra->hardLink.empty() &&
                             !keptNames_.contains(stored.extra->hardLink);
    keptNames_.insert(e.Path);
    if (!linked_away) {
      if (Error err = copyBlocks(ctx, e.Ref, name)) return err;
      done(e, name, e.Size);
      return {};
    }
    if (!src) return NewEntryError(e.Path, "add", NewError("원본이 주어지지 않음"));
    return addFile(ctx, e, name, src, &stored);
  }

  // The headers before `ref` that describe no member (pax global headers,
  // volume labels) stay where they stood: before the next kept member, a
  // global header also when the members after it were removed, as its
  // values apply to what follows.
  Error keepHeadersBefore(const Context& ctx, int64_t ref) {
    for (; nextRef_ < ref; ++nextRef_) {
      const char type = old_->StoredOf(static_cast<int32_t>(nextRef_)).type;
      if (type != 'g' && type != 'V') continue;
      if (Error err = copyBlocks(ctx, nextRef_, old_->AllHeaders()[static_cast<size_t>(nextRef_)].Path)) return err;
    }
    nextRef_ = std::max(nextRef_, ref + 1);
    return {};
  }

  // What is left of those headers goes before the new members.
  Error keepRemainingHeaders(const Context& ctx) {
    if (old_ == nullptr) return {};
    const int64_t headers = static_cast<int64_t>(old_->AllHeaders().size());
    if (nextRef_ >= headers) return {};
    return keepHeadersBefore(ctx, headers);
  }

  // The blocks of one old header, as stored. Any failure to read them is a
  // kept member's: the rewrite must not go on without it.
  Error copyBlocks(const Context& ctx, int64_t ref, const std::string& name) {
    const Blocks b = old_->BlocksOf(static_cast<int32_t>(ref));
    auto lost = [&](Error err) {
      Error entry_err = NewEntryError(name, "read", Errorf("%w: %w", ErrKeptLost, err));
      (void)this->ask(entry_err);
      return entry_err;
    };
    Result<io::ReadCloserPtr> rc = old_->OpenBlocks(ctx, static_cast<int32_t>(ref));
    if (!rc) return ctx.Err() ? ctx.Err() : lost(rc.error());
    struct CloseSource {
      io::ReadCloser& r;
      ~CloseSource() { (void)r.Close(); }
    } closer{**rc};
    const int64_t n = b.end - b.start;
    if (Error err = tw_->BeginBlocks(n)) return OutputError(err);
    const CopyResult copied = copyBody(ctx, **rc, n);
    if (!copied.err) return {};
    if (Is(copied.err, ErrOutputFailed) || ctx.Err()) return copied.err;
    return lost(copied.err);
  }

  SourceOpener keptSource(const Entry& e) {
    if (oldReader_ == nullptr) return {};
    return [this, e]() { return oldReader_->Open(ctx_, e); };
  }

  // How much of a failed input went out: nothing, or bytes from a place
  // that can be taken back (`from`) or cannot (none).
  struct Written {
    bool any = false;
    std::optional<int64_t> from;
  };

  // Where an input's member begins, when the output can take it back; asked
  // before its header is written.
  std::optional<int64_t> retakePlace() {
    if (rewinder_ == nullptr) return std::nullopt;
    if (tw_->FinishEntry()) return std::nullopt;
    Result<int64_t> at = rewinder_->Tell();
    return at ? std::optional<int64_t>(*at) : std::nullopt;
  }

  // What an input that failed part-way leaves behind: nothing, once what
  // was written of it is taken back. Where that cannot be (its bytes went
  // into a compressed stream), the member stays, padded to the size its
  // header announced, and the failure says so (ErrNotTakenBack): the engine
  // writes the archive again without it. Then the failure goes to the
  // error policy.
  Error inputFailed(Error entry_err, const Written& written) {
    if (written.any && written.from) {
      if (Error err = rewinder_->Rewind(*written.from)) return OutputError(err);
      tw_->DropEntry();
    } else if (written.any) {
      entry_err = NotTakenBack(std::move(entry_err));
    }
    return ask(std::move(entry_err));
  }

  // The name a kept member is reported under, and written under when it
  // must go out with a new header (a hard link that now brings its data):
  // the name it was stored with, byte for byte, with no "./" or "/" taken
  // away and no "\" turned into a separator, which would move or split it.
  // Only a name read in a legacy encoding becomes the text it was decoded
  // to, as this writer's names are UTF-8. A member copied as stored keeps
  // its own header blocks, name included, whatever this gives.
  static std::string keptName(const Entry& e) {
    if (e.NameEnc.str() == "utf-8") return std::string(e.RawBytes());
    const bool slashed = e.IsDir && e.RawBytes().ends_with('/');
    return slashed ? e.Path + "/" : std::string(e.Path);
  }

  Error addFile(const Context& ctx, const Entry& e, const std::string& name, const SourceOpener& src,
                const Stored* kept = nullptr) {
    // A kept member that cannot be copied ends the writing, whatever the
    // answer: the rewrite must not go on without it.
    auto ask = [&](Error entry_err, const Written& written) {
      if (kept == nullptr) return inputFailed(std::move(entry_err), written);
      entry_err = NewEntryError(name, "read", Errorf("%w: %w", ErrKeptLost, entry_err));
      (void)this->ask(entry_err);
      return entry_err;
    };
    Result<io::ReadCloserPtr> rc = src();
    if (!rc) return ask(NewEntryError(name, "open", rc.error()), {});
    struct CloseSource {
      io::ReadCloser& r;
      ~CloseSource() { (void)r.Close(); }
    } closer{**rc};

    int64_t size = e.Size;
    if (auto* f = dynamic_cast<vfs::File*>(rc->get())) {
      Result<vfs::FileInfo> info = f->Stat();
      if (info && !info->IsDir()) size = info->Size;
    }
    if (size < 0) return ask(NewEntryError(name, "add", NewError("크기를 알 수 없는 원본은 tar 에 담을 수 없다")), {});
    const std::optional<int64_t> begun = kept == nullptr ? retakePlace() : std::nullopt;
    if (Error err = tw_->WriteHeader(header(e, name, size, kept))) return OutputError(err);

    const CopyResult copied = copyBody(ctx, **rc, size);
    if (!copied.err) {
      done(e, name, size);
      return {};
    }
    if (Is(copied.err, ErrOutputFailed)) return copied.err;
    if (!copied.source) return NewEntryError(name, "write", copied.err);
    // A read that failed is told as itself; only a source that gave another
    // number of bytes than it had changed while it was read.
    Error why = copied.err;
    if (Is(copied.err, errSizeChanged)) {
      why = Errorf("파일이 읽는 중에 바뀌었다 (헤더 %d 바이트, 실제 %d 바이트)", size, copied.done);
    }
    if (begun) why = Errorf("%w — 써 둔 것을 되돌려 이 항목은 넣지 않았다", why);
    return ask(NewEntryError(name, "read", why), Written{.any = true, .from = begun});
  }

  // The header fields of an entry, and whether it may go out as plain ustar.
  // A kept member takes its owner, special mode bits, other programs' pax
  // records and the fraction of its time from the old header.
  OutHeader header(const Entry& e, const std::string& name, int64_t size, const Stored* kept = nullptr) const {
    OutHeader h;
    h.Name = e.IsDir && kept == nullptr ? name + "/" : name;
    if (e.IsDir) {
      h.Type = '5';
    } else if (!e.LinkTarget.empty()) {
      // A link without the symbolic-link bit is a hard link whose target
      // is not in the archive being read; an entry that says nothing of
      // its kind is taken as symbolic.
      const bool symbolic = (e.Mode & mode::kSymlink) != 0 || e.Mode == 0;
      h.Type = symbolic ? '2' : '1';
      h.LinkName = e.LinkTarget;
    } else {
      h.Type = '0';
      h.Size = size;
    }
    uint32_t perm = e.Attrs.UnixMode & 0777;
    if (perm == 0) perm = e.Mode & 0777;
    if (perm == 0) perm = e.IsDir ? 0755 : e.Attrs.ReadOnly ? 0444 : 0644;
    h.Mode = perm;
    const bool plain = h.Name.size() <= 100 && h.LinkName.size() <= 100 && h.Size < kUstarMaxSize &&
                       !hasHighByte(h.Name) && !hasHighByte(h.LinkName);
    h.PaxWish = !plain;
    h.ModTime = e.ModTime;
    if (plain && !e.ModTime.IsZero()) h.ModTime = Time::FromUnix(e.ModTime.Unix(), 0, e.ModTime.Offset());
    if (kept != nullptr) {
      h.ModTime = e.ModTime;
      h.PaxWish = true;
      if ((e.Mode & mode::kSetuid) != 0) h.Mode |= 04000;
      if ((e.Mode & mode::kSetgid) != 0) h.Mode |= 02000;
      if ((e.Mode & mode::kSticky) != 0) h.Mode |= 01000;
      if (kept->owner != nullptr) {
        h.Uid = kept->owner->uid;
        h.Gid = kept->owner->gid;
        h.Uname = kept->owner->uname;
        h.Gname = kept->owner->gname;
      }
      if (kept->extra != nullptr) {
        h.DevMajor = kept->extra->devMajor;
        h.DevMinor = kept->extra->devMinor;
        h.Pax = kept->extra->pax;
      }
    }
    return h;
  }

  CopyResult copyBody(const Context& ctx, io::Reader& r, int64_t size) {
    PooledBuffer buf(copyBufPool());
    CopyResult res;
    int empty = 0;
    while (res.done < size) {
      if (Error err = ctx.Err()) return {res.done, err};
      const size_t want = static_cast<size_t>(std::min<int64_t>(size - res.done, kCopyBufferSize));
      io::IoResult got = r.Read(buf.Span().first(want));
      if (got.n > 0) {
        if (Error err = tw_->Write(buf.Span().first(got.n))) return {res.done, OutputError(err)};
        AddBytes(rep_, static_cast<int64_t>(got.n));
        res.done += static_cast<int64_t>(got.n);
        empty = 0;
      } else if (!got.err && ++empty >= io::kMaxEmptyReads) {
        got.err = io::ErrNoProgress;
      }
      if (got.err == io::ErrEOF) break;
      if (got.err) {
        if (Error err = pad(size - res.done)) return {res.done, err};
        return {res.done, got.err, true};
      }
    }
    if (res.done < size) {
      if (Error err = pad(size - res.done)) return {res.done, err};
      return {res.done, errSizeChanged, true};
    }
    std::byte extra[1];
    const io::IoResult more = r.Read(extra);
    if (more.n > 0) return {size + 1, errSizeChanged, true};
    return res;
  }

  Error pad(int64_t n) {
    if (n <= 0) return {};
    PooledBuffer buf(copyBufPool());
    std::fill(buf.Span().begin(), buf.Span().end(), std::byte{0});
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(n, kCopyBufferSize));
      if (Error err = tw_->Write(buf.Span().first(k))) return OutputError(err);
      n -= static_cast<int64_t>(k);
    }
    return {};
  }

  Error ask(Error entry_err) {
    if (opts_.OnError && opts_.OnError(entry_err) == ErrorAction::kSkip) return {};
    return entry_err;
  }

  void done(const Entry& e, const std::string& name, int64_t size) {
    SetPath(rep_, name);
    AddItems(rep_, 1);
    if (!opts_.OnAdded) return;
    Entry w = e;
    w.Path = name;
    w.Size = w.CompSize = size;
    w.Codec = "store";
    w.NameEnc = "utf-8";
    opts_.OnAdded(w, size, {});
  }

  io::Writer& out_;
  std::string codecID_;
  WriteOptions opts_;
  Context ctx_;
  io::WriteCloserPtr enc_;
  io::Rewinder* rewinder_ = nullptr;  // the plain output, when it can take bytes back
  std::unique_ptr<HeaderWriter> tw_;
  ReporterPtr rep_;
  bool closed_ = false;
  Error closeErr_;
  // The archive being rewritten, once KeepFrom took it: what its headers
  // stored, and the reader that gives its members' data.
  KeptSource* old_ = nullptr;
  Reader* oldReader_ = nullptr;
  // The listed paths of the kept members written so far: the targets a
  // kept hard link may name.
  std::set<std::string> keptNames_;
  // The first old header that neither a kept member nor the headers kept
  // before one has passed.
  int64_t nextRef_ = 0;
};

}  // namespace

const Error ErrNotStorable = MakeError<NotStorable>();

Result<WriterPtr> NewWriter(const Context& ctx, io::Writer& out, std::string codec_id, WriteOptions o) {
  if (o.VolumeSize > 0) return Errorf("%w: 분할 압축(--volume)은 아직 구현되지 않았다", ErrNotSupported);
  if (!o.Password.empty()) {
    return Errorf("%w: tar 는 암호를 담지 못한다 (암호가 필요하면 zip 이나 7z 를 쓴다)", ErrNotSupported);
  }
  if (Error err = checkNameEncoding(o.NameEncoding)) return err;
  if (Error err = checkCodec(codec_id, o.Codec)) return err;
  try {
    auto w = std::make_unique<TarWriter>(ctx, out, std::move(codec_id), std::move(o));
    if (Error err = w->Start()) return err;
    return WriterPtr(std::move(w));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

}  // namespace qv::archive::tar
