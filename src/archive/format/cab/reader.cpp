/*
 * Opens a cabinet set as one archive and serves its files' bytes, one file at a time or in one
 * pass. New builds the chain of parts from the input, merges it, settles the block counts, decodes
 * names, builds the entries and works out the damage report, in that order. Open and Stream read
 * through a folderStream wrapped in entryReader, which caps reads at the file's recorded size and
 * turns an early end of the folder into an error. Stream sorts the requested files by folder and
 * offset so that one stream serves consecutive files, and reopens a stream only to go back. A
 * folder's first failure is handed to its later files through errReader, which gives a fixed error
 * in place of bytes.
 */
#include "archive/format/cab/reader.h"

#include <algorithm>
#include <map>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/cab/cab.h"
#include "archive/format/cab/count.h"
#include "archive/format/cab/cut.h"
#include "archive/format/cab/layout.h"
#include "archive/name_encoding.h"
#include "base/exception.h"
#include "base/format.h"

namespace qv::archive::cab {

namespace {

const Error ErrNoMemory = NewError("cab: 메모리가 부족하다");
const Error ErrInternal = NewError("cab: 내부 오류");

// The fixed part of the output that streams opened again to go back within
// a folder may produce in one Stream pass.
constexpr int64_t kRewindBudgetBase = 64 << 20;

// One file's bytes over its folder's stream. A folder that ends before the
// file's recorded size is a failure, never a short file.
class entryReader final : public io::ReadCloser {
 public:
  // src_ is the stream read from, and owned_ keeps it alive when it is not shared. f_ refers into
  // the cabReader's files, so this reader must not outlive the cabReader. left_ counts down from
  // the file's recorded size.
  entryReader(folderStream& src, std::unique_ptr<folderStream> owned, const file& f)
      : src_(src), owned_(std::move(owned)), f_(f), left_(f.size) {}

  io::IoResult Read(std::span<std::byte> p) override {
    return CatchToError(ErrNoMemory, ErrInternal, [&]() -> io::IoResult {
      // A failure is sticky: every later Read returns the same error and never touches the stream
      // again.
      if (err_) return {0, err_};
      // At zero, EOF is reported even though the folder may go on, because the bytes after this
      // point belong to the next file.
      if (left_ == 0) return {0, io::ErrEOF};
      if (p.empty()) return {0, {}};
      // This never asks for more than the file still owes. For example, with 10 bytes left and a
      // 4096-byte buffer, only 10 bytes are read.
      const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(p.size())));
      io::IoResult got = src_.Read(p.first(want));
      left_ -= static_cast<int64_t>(got.n);
      // An EOF while bytes are still owed means the folder is short. For example, a file recorded
      // as 100 bytes whose folder ends after 60 leaves left_ at 40, which is reported as
      // truncation.
      if (got.err == io::ErrEOF && left_ > 0) got.err = truncated();
      if (got.err) err_ = got.err;
      // Bytes that arrive together with an error are returned without the error. The error is kept
      // in err_ and reported on the next call.
      if (got.n > 0) return {got.n, {}};
      return got;
    });
  }
  Error Close() override { return {}; }

 private:
  // held is the folder position where the data stopped. With no cutBack the folder itself is
  // corrupt; otherwise a part is missing, and the part's name appears in the message only when
  // safePartName accepts it.
  Error truncated() const {
    const int64_t held = src_.pos();
    const std::optional<std::string>& cut = src_.info().cutBack;
    if (!cut) {
      return Errorf("%w: %s 는 %d 바이트라고 적혀 있는데 폴더가 %d 바이트에서 끝난다", ErrCorrupt, f_.name, f_.size,
                    held);
    }
    if (safePartName(*cut)) {
      return Errorf(
          "%w: %s 는 %d 바이트라고 적혀 있는데 폴더가 %d 바이트에서 끝난다 — 이어지는 조각(%s)을 열지 못했다. 묶음의 "
          "조각을 모두 같은 폴더에 두고 다시 연다",
          ErrMissingVolume, f_.name, f_.size, held, *cut);
    }
    return Errorf(
        "%w: %s 는 %d 바이트라고 적혀 있는데 폴더가 %d 바이트에서 끝난다 — 이어지는 조각을 찾지 못했다. 묶음의 조각을 "
        "모두 같은 폴더에 두고 다시 연다",
        ErrMissingVolume, f_.name, f_.size, held);
  }

  folderStream& src_;
  std::unique_ptr<folderStream> owned_;  // for Open; a Stream pass keeps its own
  const file& f_;
  int64_t left_;
  Error err_;
};

// Why the file fails whatever its folder gives: its record, or its place
// in the folder; nothing when neither is wrong.
Error refusal(const file& f) {
  // The unreadable reason is checked first, so it wins when both reasons are set.
  if (!f.unreadable.empty()) return Errorf("%w: %s", ErrCorrupt, f.unreadable);
  if (!f.untrusted.empty()) return Errorf("%w: %s", ErrCorrupt, f.untrusted);
  return {};
}

// Every Read returns no bytes and the same error, so a callback receives a failure through the
// same interface as data.
class errReader final : public io::ReadCloser {
 public:
  explicit errReader(Error err) : err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, err_}; }
  Error Close() override { return {}; }

 private:
  Error err_;
};

}  // namespace

Result<std::unique_ptr<cabReader>> cabReader::New(const Context& ctx, InputPtr in, ReadOptions o,
                                                  vfs::FileSystem& fs) {
  // The reader needs positional reads and a known size; any other input gets ErrNeedsSeek.
  auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
  if (ra == nullptr || in->Size() < 0) return ErrNeedsSeek;
  if (Error err = CheckNameEncoding(o.NameEncoding)) return err;
  const std::string input_name = in->Name();
  Result<partPtr> first = newPart(ctx, *ra, in->Size(), baseName(input_name), nullptr);
  if (!first) return first.error();

  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<cabReader> r(new cabReader());
  r->opts_ = std::move(o);
  // Further parts of the set are looked for next to the input, through fs.
  r->chain_ = buildChain(ctx, fs, std::move(*first), siblingDir(fs, input_name));
  Result<merged> m = merge(r->chain_);
  if (!m) {
    (void)r->closeParts();
    return m.error();
  }
  r->m_ = std::move(*m);
  // Before anything reads the blocks: the cut, the layout and the streams
  // all walk the counts this settles.
  recount(r->chain_, r->m_);
  // Names are decoded before the entries are built, because buildEntries takes the chosen
  // encoding.
  r->nameEnc_ = decodeNames(r->m_.files, r->opts_.NameEncoding);
  r->entries_ = std::make_shared<const std::vector<Entry>>(buildEntries(r->m_.files, r->m_.folders, r->nameEnc_));
  // The cut's damage is kept whenever it carries an error; the layout's damage replaces it only
  // when the cut reported none.
  r->damage_ = cutDamage(r->chain_, r->m_, *r->entries_);
  // Files whose place is not confirmed are failed even when the cut is what
  // the report names.
  if (DamageReport::Damage laid = layoutDamage(r->chain_, r->m_, *r->entries_); !r->damage_.Err) r->damage_ = laid;
  // Only now does the reader own the input: on failure it stays the caller's.
  r->in_ = std::move(in);
  return r;
}

cabReader::~cabReader() { (void)closeParts(); }

// Every part is closed even after one fails, and only the first error is returned.
Error cabReader::closeParts() {
  Error first;
  for (partPtr& p : chain_.parts) {
    if (Error err = p->close(); err && !first) first = err;
  }
  return first;
}

Error cabReader::Close() {
  // A second Close closes nothing and reports no error.
  if (closed_) return {};
  closed_ = true;
  Error first = closeParts();
  if (in_) {
    if (Error err = in_->Close(); err && !first) first = err;
  }
  return first;
}

// Every call shares the same entry list; only a cancelled context fails.
Result<EntryList> cabReader::Entries(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  return entries_;
}

FormatInfo cabReader::Format() const {
  FormatInfo info;
  info.Name = "cab";
  info.Solid = m_.solid;
  info.Volumes = static_cast<int>(chain_.parts.size());
  info.Codecs = m_.codecs;
  info.ConcurrentOpen = false;
  return info;
}

Result<const file*> cabReader::fileFor(const Entry& e) const {
  const int64_t n = static_cast<int64_t>(m_.files.size());
  // For example, with 3 files, Ref 3 fails and the message gives the range 0..3.
  if (e.Ref < 0 || e.Ref >= n) return Errorf("%w: 항목 참조 %d 가 범위(0..%d) 밖이다", ErrCorrupt, e.Ref, n);
  return &m_.files[static_cast<size_t>(e.Ref)];
}

// budget goes to the stream. It is null for Open and for the first stream of a folder in Stream,
// and set only when Stream goes back within a folder.
Result<std::unique_ptr<folderStream>> cabReader::openFolder(const Context& ctx, int index, int64_t* budget) const {
  if (index < 0 || static_cast<size_t>(index) >= m_.folders.size()) {
    return Errorf("%w: 폴더 번호 %d 가 범위 밖이다", ErrCorrupt, index);
  }
  const folder& f = m_.folders[static_cast<size_t>(index)];
  if (!f.codec.supported()) {
    return Errorf("%w: 폴더 %d 의 압축 방식 %s 를 풀지 못한다", ErrNotSupported, index, f.codec.codecName());
  }
  return std::make_unique<folderStream>(ctx, f, budget);
}

Result<io::ReadCloserPtr> cabReader::Open(const Context& ctx, const Entry& entry) {
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Result<io::ReadCloserPtr> {
    Result<const file*> found = fileFor(entry);
    if (!found) return found.error();
    const file& f = **found;
    if (Error refused = refusal(f)) return refused;
    // Folder -1 (its data lies in a missing cabinet) and undecodable codecs are reported by
    // openError before any stream is opened.
    if (f.folder < 0 || !m_.folders[static_cast<size_t>(f.folder)].codec.supported()) return openError(f, m_.folders);
    Result<std::unique_ptr<folderStream>> s = openFolder(ctx, f.folder, nullptr);
    if (!s) return s.error();
    // skipTo decodes forward to the file's offset in the folder's output, and any error is
    // prefixed with the file's name.
    if (Error err = (*s)->skipTo(f.uoff)) return Errorf("%s: %w", f.name, err);
    // The reference is taken before the unique_ptr moves into the reader; the stream object itself
    // stays where it is.
    folderStream& src = **s;
    return io::ReadCloserPtr(std::make_unique<entryReader>(src, std::move(*s), f));
  });
}

Error cabReader::Stream(const Context& ctx, const std::vector<Entry>& entries, const StreamFn& fn) {
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Error {
    struct item {
      const Entry* e;
      const file* f;
    };
    std::vector<item> items;
    items.reserve(entries.size());
    // The base plus every requested file's size, saturating at INT64_MAX. For example, two 10 MiB
    // files give 84 MiB, shared by all the reopenings of the pass.
    int64_t budget = kRewindBudgetBase;
    for (const Entry& e : entries) {
      Result<const file*> f = fileFor(e);
      if (!f) return f.error();
      items.push_back({&e, *f});
      budget = CheckedAdd(budget, (*f)->size).value_or(INT64_MAX);
    }
    // stable_sort keeps the request order of files at the same folder and offset. Files in folder
    // -1 sort first and never open a stream.
    std::stable_sort(items.begin(), items.end(), [](const item& a, const item& b) {
      if (a.f->folder != b.f->folder) return a.f->folder < b.f->folder;
      return a.f->uoff < b.f->uoff;
    });

    std::unique_ptr<folderStream> cur;
    int cur_folder = -1;
    std::map<int, Error> failed;  // the first failure of each folder, handed to its later entries
    for (const item& it : items) {
      // Once cancelled, the pass returns at once and no further callbacks run.
      if (Error err = ctx.Err()) return err;
      const file& f = *it.f;
      Error cb_err;
      // Unless the pass is cancelled or a callback fails, each item reaches fn once, either with
      // its data or with an errReader.
      if (Error refused = refusal(f)) {
        errReader r(refused);
        cb_err = fn(*it.e, r);
      } else if (f.folder < 0 || !m_.folders[static_cast<size_t>(f.folder)].codec.supported()) {
        errReader r(openError(f, m_.folders));
        cb_err = fn(*it.e, r);
      } else if (auto known = failed.find(f.folder); known != failed.end()) {
        errReader r(known->second);
        cb_err = fn(*it.e, r);
      } else {
        Error open_err;
        // A stream is reopened for a new folder, or when the file starts before the stream's
        // position. For example, after file A (offset 0, size 100) the stream is at 100, so file B
        // at offset 50 needs a new stream.
        if (!cur || cur_folder != f.folder || f.uoff < cur->pos()) {
          // Only going back within the same folder counts against the budget.
          const bool rewind = cur && cur_folder == f.folder;
          // If this open fails, cur keeps the previous stream, and the failure recorded below
          // stops later files of this folder from reaching it.
          Result<std::unique_ptr<folderStream>> s = openFolder(ctx, f.folder, rewind ? &budget : nullptr);
          if (s) {
            cur = std::move(*s);
            cur_folder = f.folder;
          } else {
            open_err = s.error();
          }
        }
        if (!open_err) {
          // Forward from wherever the last callback stopped reading, which may be short of the
          // previous file's end.
          if (Error err = cur->skipTo(f.uoff)) open_err = Errorf("%s: %w", f.name, err);
        }
        if (open_err) {
          failed[f.folder] = open_err;
          errReader r(open_err);
          cb_err = fn(*it.e, r);
        } else {
          // The reader does not own cur: the stream survives for the next item, and the position
          // this read leaves is what the check above compares.
          entryReader r(*cur, nullptr, f);
          cb_err = fn(*it.e, r);
        }
      }
      // The first callback error ends the pass and is returned as it is.
      if (cb_err) return cb_err;
    }
    return Error{};
  });
}

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o, vfs::FileSystem& fs) {
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Result<ReaderPtr> {
    Result<std::unique_ptr<cabReader>> r = cabReader::New(ctx, std::move(in), std::move(o), fs);
    if (!r) return r.error();
    return ReaderPtr(std::move(*r));
  });
}

// Further parts are looked for on the default file system.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o) {
  return NewReader(ctx, std::move(in), std::move(o), vfs::Default());
}

}  // namespace qv::archive::cab
