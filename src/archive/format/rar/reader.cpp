/*
 * Adapts the decoder's archive to the shared reader. NewReaderWith lists the archive through an
 * InputFS over the input, then Build turns the member headers into the Entry table, resolves names
 * and records damage. A member of an archive that is not solid opens through OpenMember, with its
 * errors translated by XlateReader; a solid member opens as a thread running a one-entry Stream
 * pass into a SyncPipe, read through PipeCloser. Stream holds mu_ and walks the headers forward up
 * to the highest wanted Ref, so passes never overlap, and Close finishes live solid tasks before
 * closing the input.
 */
#include <algorithm>
#include <mutex>
#include <thread>

#include "archive/dos_attrs.h"
#include "archive/errors.h"
#include "archive/format/rar/decoder/sync_pipe.h"
#include "archive/format/rar/input_fs.h"
#include "archive/format/rar/names.h"
#include "archive/format/rar/rar.h"
#include "archive/format/rar/translate.h"

namespace qv::archive::rar {

const Error ErrStreamAbandoned = NewError("rar: 읽는 쪽이 스트림을 그만두었다");

namespace {

constexpr int64_t kMinSize = 20;
constexpr uint64_t kMaxDictionary = 256u << 20;
constexpr size_t kReadBufSize = 65536;
constexpr const char* kLinkInData = "(RAR 항목 데이터)";

// Runs a call into the decoder that parses headers; a fault it raises
// becomes a corrupt-archive error.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
  // Every exception is caught, so a decoder fault comes back as a FaultError instead of unwinding
  // through the reader; f's result type must accept an Error.
  try {
    return f();
  } catch (const std::exception& e) {
    return FaultError(e.what());
  } catch (...) {
    return FaultError("unknown fault");
  }
}

// Used for an entry whose Ref falls outside this reader's table.
Error NotOurs(const Entry& e) { return NewEntryError(e.Path, "open", NewError("이 아카이브의 항목이 아니다")); }

class EmptyStream final : public io::ReadCloser {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  Error Close() override { return {}; }
};

// The decoder's data with every failure but the end translated.
class XlateReader : public io::Reader, public WriterTo {
 public:
  XlateReader(io::Reader& r, WriterTo* wt, bool solid, std::string gen)
      : r_(r), wt_(wt), solid_(solid), gen_(std::move(gen)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult res = r_.Read(p);
    res.err = TranslateMember(res.err, solid_, gen_);
    return res;
  }
  io::CopyResult WriteTo(io::Writer& w) override {
    // Prefers the decoder's own WriteTo; without one, io::Copy pulls through this object's Read.
    io::CopyResult res = wt_ ? wt_->WriteTo(w) : io::Copy(w, *this);
    res.err = TranslateMember(res.err, solid_, gen_);
    return res;
  }

 private:
  io::Reader& r_;
  WriterTo* wt_;
  bool solid_;
  std::string gen_;
};

class XlateCloser final : public io::ReadCloser, public WriterTo {
 public:
  XlateCloser(MemberReaderPtr r, bool solid, std::string gen)
      : r_(std::move(r)), x_(*r_, r_.get(), solid, std::move(gen)) {}
  io::IoResult Read(std::span<std::byte> p) override { return x_.Read(p); }
  io::CopyResult WriteTo(io::Writer& w) override { return x_.WriteTo(w); }
  Error Close() override { return r_->Close(); }

 private:
  MemberReaderPtr r_;
  XlateReader x_;
};

// A background pass feeding one solid member into a pipe. Finish closes the
// pipe's read end and waits for the pass; the member's reader and the
// archive's Close both call it, whichever comes first.
struct SolidTask {
  std::shared_ptr<SyncPipe> pipe = std::make_shared<SyncPipe>();
  std::thread worker;
  std::once_flag joined;
  void Finish() {
    // The read end closes before the join, so a worker blocked writing into the pipe gets
    // ErrStreamAbandoned and can end; call_once lets only the first of the two callers join.
    pipe->CloseRead(ErrStreamAbandoned);
    std::call_once(joined, [this] {
      if (worker.joinable()) worker.join();
    });
  }
};

class PipeCloser final : public io::ReadCloser {
 public:
  explicit PipeCloser(std::shared_ptr<SolidTask> t) : t_(std::move(t)) {}
  // Also finishes on destruction, so a member reader dropped without Close still stops its worker.
  ~PipeCloser() override { t_->Finish(); }
  io::IoResult Read(std::span<std::byte> p) override { return t_->pipe->Read(p); }
  Error Close() override {
    t_->Finish();
    return {};
  }

 private:
  std::shared_ptr<SolidTask> t_;
};

std::string GenerationOf(io::ReaderAt& ra) {
  std::string head(8, '\0');
  io::IoResult r = ra.ReadAt(std::as_writable_bytes(std::span(head)), 0);
  // Keeps only the bytes read, so a short input matches neither signature and gives "".
  head.resize(r.n);
  if (head.starts_with(std::string_view("Rar!\x1A\x07\x01\x00", 8))) return "RAR5";
  if (head.starts_with(std::string_view("Rar!\x1A\x07\x00", 7))) return "RAR4";
  return "";
}

class RarReader final : public SolidReader, public DamageReport {
 public:
  RarReader(InputPtr in, io::ReaderAt& ra, std::unique_ptr<InputFS> fsys, Options opt, ArchivePtr archive,
            std::string gen)
      : in_(std::move(in)), ra_(ra), fsys_(std::move(fsys)), opt_(std::move(opt)), archive_(std::move(archive)),
        gen_(std::move(gen)) {}
  // After Close or Disown, closed_ makes this call do nothing.
  ~RarReader() override { (void)Close(); }

  Error Build(const std::string& forced_encoding);
  // Leaves the input to the caller when opening fails after all.
  void Disown() { closed_ = true; }

  Error Close() override;
  Result<EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    return listed_;
  }
  FormatInfo Format() const override { return info_; }
  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& entry) override;
  Error Stream(const Context& ctx, const std::vector<Entry>& want, const StreamFn& fn) override;
  Damage Damaged() const override { return damage_; }

 private:
  // Uses listed_, so Build must have finished before any call that checks an entry.
  bool Valid(const Entry& e) const { return e.Ref >= 0 && e.Ref < static_cast<int64_t>(listed_->size()); }
  Result<io::ReadCloserPtr> OpenSolid(const Context& ctx, const Entry& entry);

  InputPtr in_;
  [[maybe_unused]] io::ReaderAt& ra_;
  std::unique_ptr<InputFS> fsys_;
  Options opt_;
  ArchivePtr archive_;
  std::vector<Entry> entries_;  // by Ref, while Build runs
  EntryList listed_;            // the finished table, by Ref
  FormatInfo info_;
  std::string gen_;
  std::mutex mu_;  // held for each Stream pass
  std::mutex tasks_mu_;
  std::vector<std::weak_ptr<SolidTask>> tasks_;
  Damage damage_;
  bool closed_ = false;
};

Error RarReader::Build(const std::string& forced_encoding) {
  const std::vector<MemberHeader>& members = archive_->Members();
  info_.Name = "rar";
  // Refs are stored as int32_t, so members past kMaxRef cannot be numbered.
  if (static_cast<int64_t>(members.size()) > kMaxRef + 1) return ErrTooManyEntries;
  entries_.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const MemberHeader& h = members[i];
    Entry e;
    // Directories count as size 0; a member whose size the header leaves unknown gets -1.
    e.Size = h.is_dir ? 0 : h.size_unknown ? -1 : h.unpacked_size;
    e.CompSize = h.is_dir ? 0 : h.packed_size;
    e.Mode = h.mode;
    e.ModTime = h.mtime;
    e.Encrypted = h.encrypted;
    e.SetName(h.name, h.name);
    e.IsDir = h.is_dir;
    if ((h.mode & mode::kSymlink) || h.link_type == LinkType::kUnixSymlink ||
        h.link_type == LinkType::kWindowsSymlink) {
      // A symbolic link whose target the header does not hold gets the kLinkInData placeholder.
      e.LinkTarget = h.link_target.empty() ? std::string(kLinkInData) : h.link_target;
    }
    if (h.host == HostOS::kMsDos || h.host == HostOS::kWindows || h.host == HostOS::kOs2) {
      e.Attrs = DosAttrs(h.attributes);
    } else {
      // Only the permission bits of the mode are kept.
      e.Attrs.UnixMode = h.mode & 0777;
    }
    e.Attrs.CreatedAt = h.ctime;
    e.Attrs.AccessedAt = h.atime;
    e.Ref = static_cast<int32_t>(i);
    if (h.header_encrypted) info_.EncryptedNames = true;
    if (h.solid) info_.Solid = true;
    entries_.push_back(std::move(e));
  }
  info_.Volumes = fsys_->volumes();
  if (info_.Volumes > 1) {
    // Once more than one volume has been opened during listing, every packed size is reported as
    // unknown (-1).
    for (Entry& e : entries_) e.CompSize = -1;
  }
  // A single solid member makes the whole archive refuse concurrent opens.
  info_.ConcurrentOpen = !info_.Solid;
  ResolveNames(entries_, members, forced_encoding);
  const ListDamage d = archive_->Damaged();
  DamageRecord record;
  if (!d.missing.empty()) {
    std::vector<std::string> read = archive_->VolumesRead();
    // Keeps only the volumes read before the first missing one; e.g. 5 names read with
    // read_before_missing 2 leave the first 2.
    read.resize(std::min(read.size(), d.read_before_missing));
    TellMissingVolumes(record, d.missing, read);
  }
  std::string cut;
  // Only a member index inside the table adds the cut entry's path to the message.
  if (d.member >= 0 && d.member < static_cast<int64_t>(entries_.size())) {
    cut = Sprintf(" (끊긴 항목: %q)", entries_[static_cast<size_t>(d.member)].Path);
  }
  d.TellInto(record, cut);
  damage_ = {record.Err(), d.member};
  listed_ = std::make_shared<const std::vector<Entry>>(std::move(entries_));
  // Clears the moved-from vector so it is left in a defined empty state.
  entries_.clear();
  return {};
}

Error RarReader::Close() {
  // Setting closed_ first makes a second Close, or the destructor after Close, a no-op.
  if (closed_) return {};
  closed_ = true;
  std::vector<std::shared_ptr<SolidTask>> running;
  {
    // Live tasks are copied out under the lock and finished after it, so the joins in Finish do
    // not hold tasks_mu_ while OpenSolid waits on it.
    std::lock_guard lock(tasks_mu_);
    for (auto& w : tasks_) {
      if (auto t = w.lock()) running.push_back(std::move(t));
    }
    tasks_.clear();
  }
  for (auto& t : running) t->Finish();
  return in_->Close();
}

Result<io::ReadCloserPtr> RarReader::Open(const Context& ctx, const Entry& entry) {
  if (Error err = ctx.Err()) return err;
  if (!Valid(entry)) return NotOurs(entry);
  // Directories get an empty stream without touching the decoder.
  if (entry.IsDir) return io::ReadCloserPtr(std::make_unique<EmptyStream>());
  const size_t index = static_cast<size_t>(entry.Ref);
  if (archive_->Members()[index].solid) return OpenSolid(ctx, entry);
  Result<MemberReaderPtr> r = Guard([&] { return archive_->OpenMember(ctx, index); });
  if (!r) return NewEntryError(entry.Path, "open", TranslateMember(r.error(), info_.Solid, gen_));
  return io::ReadCloserPtr(std::make_unique<XlateCloser>(std::move(r.value()), info_.Solid, gen_));
}

Result<io::ReadCloserPtr> RarReader::OpenSolid(const Context& ctx, const Entry& entry) {
  auto task = std::make_shared<SolidTask>();
  {
    std::lock_guard lock(tasks_mu_);
    // Expired tasks are pruned on each open, so tasks_ does not grow with readers already
    // finished.
    std::erase_if(tasks_, [](const std::weak_ptr<SolidTask>& w) { return w.expired(); });
    tasks_.push_back(task);
  }
  // The worker uses `this`; Close, also run by the destructor, joins every live task before the
  // reader goes away.
  task->worker = std::thread([this, ctx, entry, pipe = task->pipe] {
    PipeWriter out(pipe);
    Error err = Stream(ctx, {entry}, [&](const Entry&, io::Reader& r) -> Error {
      // Uses the stream's WriteTo when it offers one, instead of copying through Read.
      WriterTo* wt = dynamic_cast<WriterTo*>(&r);
      return wt ? wt->WriteTo(out).err : io::Copy(out, r).err;
    });
    // Passes the pass's result to the reading side, so it sees the member end or fail with that
    // error.
    pipe->CloseWrite(err);
  });
  return io::ReadCloserPtr(std::make_unique<PipeCloser>(std::move(task)));
}

Error RarReader::Stream(const Context& ctx, const std::vector<Entry>& want, const StreamFn& fn) {
  // Solid workers take this lock too, so solid members are read one pass after another.
  std::lock_guard pass(mu_);
  std::vector<const Entry*> by_ref(listed_->size(), nullptr);
  std::vector<size_t> order;
  for (const Entry& e : want) {
    if (!Valid(e)) return NotOurs(e);
    const size_t i = static_cast<size_t>(e.Ref);
    // A Ref wanted twice is served once, for its first entry.
    if (by_ref[i]) continue;
    by_ref[i] = &e;
    order.push_back(i);
  }
  if (order.empty()) return {};
  // The sequential reader only goes forward, so wanted members are served in Ref order: e.g. want
  // {7, 2} reads headers 0 to 7 and calls fn for 2, then 7.
  std::sort(order.begin(), order.end());
  const size_t last = order.back();
  Result<SequentialReaderPtr> seq = Guard([&] { return archive_->OpenSequential(ctx); });
  if (!seq) return TranslateArchive(seq.error(), false, fsys_->volumeNames());
  SequentialReader& s = *seq.value();
  struct CloseAtEnd {
    SequentialReader& s;
    // Closes the sequential reader on every return path of the pass.
    ~CloseAtEnd() { (void)s.Close(); }
  } close_at_end{s};
  for (size_t i = 0; i <= last; ++i) {
    if (Error err = ctx.Err()) return err;
    Result<const MemberHeader*> h = Guard([&] { return s.Next(ctx); });
    if (!h) {
      // The end came before the last wanted member, so the archive holds fewer members than were
      // listed.
      if (h.error() == io::ErrEOF) {
        return Errorf("%w: 목록보다 항목이 적다 (%d번째에서 끝났다)", ErrCorrupt, i);
      }
      // A cancelled context is reported in place of whatever the decoder failed with.
      if (Error cerr = ctx.Err()) return cerr;
      return TranslateArchive(h.error(), false, fsys_->volumeNames());
    }
    const Entry* e = by_ref[i];
    if (!e) continue;
    if (e->IsDir) {
      EmptyStream empty;
      if (Error err = fn(*e, empty)) return err;
      continue;
    }
    XlateReader x(s, &s, info_.Solid, gen_);
    if (Error err = fn(*e, x)) return err;
  }
  return {};
}

}  // namespace

Result<ReaderPtr> NewReaderWith(const Context& ctx, InputPtr in, ReadOptions o, Decoder& decoder,
                                vfs::FileSystem& fs) {
  // Seeking is required, as SectionFile serves the first volume through ReaderAt.
  auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
  if (!ra) return ErrNeedsSeek;
  const int64_t size = in->Size();
  if (size < kMinSize) return Errorf("%w: 파일이 RAR 시그니처보다 작다 (%d 바이트)", ErrCorrupt, size);
  if (Error err = ctx.Err()) return err;
  auto fsys = std::make_unique<InputFS>(*ra, size, in->Name(), fs);
  Options opt;
  opt.fs = fsys.get();
  opt.max_dictionary = kMaxDictionary;
  opt.read_buffer = kReadBufSize;
  opt.password = o.Password;
  Result<ArchivePtr> listed = Guard([&] { return decoder.List(ctx, fsys->name(), opt); });
  if (!listed) {
    if (Error cerr = ctx.Err()) return cerr;
    // Whether a password was given is passed along to error translation.
    return TranslateArchive(listed.error(), !o.Password.empty(), fsys->volumeNames());
  }
  auto r = std::make_unique<RarReader>(std::move(in), *ra, std::move(fsys), std::move(opt),
                                       std::move(listed.value()), GenerationOf(*ra));
  Error built = Guard([&]() -> Error { return r->Build(o.NameEncoding); });
  if (built) {
    // Disown keeps the reader's Close from closing the input when Build fails.
    r->Disown();
    return built;
  }
  return ReaderPtr(std::move(r));
}

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o) {
  return NewReaderWith(ctx, std::move(in), std::move(o), BuiltinDecoder(), vfs::Default());
}

}  // namespace qv::archive::rar
