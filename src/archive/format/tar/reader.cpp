#include "archive/format/tar/reader.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <tuple>

#include "archive/errors.h"
#include "archive/format/tar/fields.h"
#include "archive/format/tar/header_entry.h"
#include "base/exception.h"
#include "base/format.h"
#include "textenc/textenc.h"

namespace qv::archive::tar {

const Error ErrNoMemory = NewError("tar: 메모리가 부족하다");
const Error ErrInternal = NewError("tar: 내부 오류");

Error trailerDamage(const Error& cause) {
  return Errorf("%w: 압축 스트림의 끝을 확인하지 못했다: %w", ErrCorrupt, cause);
}

Error readToEnd(const Context& ctx, io::Reader& r) {
  std::vector<std::byte> buf(64 * 1024);
  int empty = 0;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const io::IoResult got = r.Read(buf);
    if (got.err == io::ErrEOF) return {};
    if (got.err) return got.err;
    if (got.n == 0 && ++empty >= io::kMaxEmptyReads) return io::ErrNoProgress;
    if (got.n != 0) empty = 0;
  }
}

namespace {

// How many names the encoding detector looks at.
constexpr size_t kNameSample = 512;

// The key under which links find their targets.
std::string linkKey(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

Result<std::unique_ptr<TarReader>> TarReader::NewPlain(const Context& ctx, InputPtr in, ReadOptions o) {
  auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
  if (ra == nullptr) return ErrNeedsSeek;
  const int64_t size = in->Size();
  if (size < kBlockSize) return Errorf("%w: 파일이 tar 헤더 하나보다 작다 (%d 바이트)", ErrCorrupt, size);
  std::unique_ptr<TarReader> r(new TarReader(std::move(in), std::move(o)));
  r->ra_ = ra;
  r->size_ = size;
  r->info_.Name = "tar";
  r->info_.Codecs = {"store"};
  r->info_.ConcurrentOpen = true;
  if (Error err = r->scan(ctx)) {
    r->in_.reset();  // the input stays the caller's
    return err;
  }
  return r;
}

Result<std::unique_ptr<TarReader>> TarReader::NewStream(const Context& ctx, InputPtr in, ReopenFn open, std::string name,
                                                        std::string codec, ReadOptions o, const CheckedFn& checked) {
  std::unique_ptr<TarReader> r(new TarReader(std::move(in), std::move(o)));
  r->open_ = std::move(open);
  r->info_.Name = std::move(name);
  if (!codec.empty()) r->info_.Codecs = {std::move(codec)};
  r->info_.ConcurrentOpen = false;
  if (Error err = r->scan(ctx, checked)) {
    r->in_.reset();
    return err;
  }
  return r;
}

std::string TarReader::takeVerdict(Checked c) {
  if (c.upTo < 0 || !c.cause) return {};
  verdict_ = std::move(c);
  // The codec's checks passed over every byte of a member whose blocks end
  // right where they stop (a unit of the compressed stream ends there):
  // that confirms its end, whatever the failed unit after it holds where
  // the next header should be.
  for (Record& rec : recs_) {
    if (rec.endUnconfirmed && blocks_[static_cast<size_t>(rec.index)].end == verdict_.upTo) {
      rec.endUnconfirmed = false;
    }
  }
  if (!verdict_.Cut()) return {};
  return Sprintf(
      "압축 스트림이 %d 바이트 위치에서 잘렸다: 풀어낸 %d 바이트 위치 뒤의 항목은 스트림 자체의 검사로 "
      "확인하지 못했다",
      cutAt(), verdict_.upTo);
}

TarReader::Coverage TarReader::coverageOf(int64_t ref) const {
  if (verdict_.upTo < 0 || ref < 0 || ref >= static_cast<int64_t>(recs_.size())) return Coverage::kChecked;
  const Record& rec = recs_[static_cast<size_t>(ref)];
  const Blocks& own = blocks_[static_cast<size_t>(ref)];
  const Blocks& data = blocks_[static_cast<size_t>(rec.index)];
  // The bytes it reads: up to its data's end, or a sparse member's last
  // block.
  int64_t reads_end = data.end;
  if (!rec.sparse && __builtin_add_overflow(rec.dataOff, rec.size, &reads_end)) reads_end = INT64_MAX;
  // A check must cover its own blocks (a member's run through its data's
  // padding, a hard link's are its header alone) and the bytes it reads.
  if (std::max(own.end, reads_end) <= verdict_.upTo) return Coverage::kChecked;
  if (!verdict_.Cut()) return Coverage::kFailed;
  // A cut leaves every byte decoded before it as the stream holds it: its
  // header and the bytes it reads are whole when they came before the cut.
  const int64_t whole = std::max(ref == rec.index ? reads_end : own.end, reads_end);
  return whole <= verdict_.decodedTo ? Coverage::kUnchecked : Coverage::kCut;
}

Error TarReader::pastCodecCheck(int64_t ref) const {
  switch (coverageOf(ref)) {
    case Coverage::kChecked:
    case Coverage::kUnchecked: return {};
    case Coverage::kFailed:
      return Errorf("%w: 이 항목을 덮는 압축 스트림의 검사가 통과하지 못했다 (확인된 끝: %d 바이트 위치): %w",
                    ErrCorrupt, verdict_.upTo, verdict_.cause);
    case Coverage::kCut: break;
  }
  return Errorf("%w: 압축 스트림이 %d 바이트 위치에서 잘려 이 항목을 끝까지 풀 수 없다: %w", ErrCorrupt, cutAt(),
                verdict_.cause);
}

std::string TarReader::UncheckedWhy(const Entry& e) const {
  if (coverageOf(e.Ref) != Coverage::kUnchecked) return {};
  // One that fails anyway is told by its failure.
  const Record& rec = recs_[static_cast<size_t>(e.Ref)];
  if (rec.damaged || rec.endUnconfirmed || rec.continuedAt >= 0) return {};
  return Sprintf(
      "압축 스트림이 %d 바이트 위치에서 잘려 이 항목을 덮는 검사가 없다: 잘리기 전에 끝까지 풀었지만 내용이 "
      "맞는지는 확인하지 못했다",
      cutAt());
}

Error TarReader::scan(const Context& ctx, const CheckedFn& checked) {
  // The raw stream: a view of the whole file, or a fresh decoding.
  std::unique_ptr<io::SectionReader> section;
  io::ReadCloserPtr decoded;
  std::unique_ptr<HeaderReader> hr;
  // Header blocks are seen through it, for the fields the header reader
  // does not give (owners, device numbers); skipped data is never read.
  std::unique_ptr<LastBlock> seen;
  if (ra_ != nullptr) {
    section = std::make_unique<io::SectionReader>(*ra_, 0, size_);
    seen = std::make_unique<LastBlock>(*section);
    hr = std::make_unique<HeaderReader>(*seen, section.get(), 0);
  } else {
    Result<io::ReadCloserPtr> s = open_();
    if (!s) return s.error();
    decoded = std::move(*s);
    seen = std::make_unique<LastBlock>(*decoded);
    hr = std::make_unique<HeaderReader>(*seen, nullptr, 0);
  }
  struct Release {
    io::ReadCloserPtr& s;
    ~Release() {
      if (s) (void)s->Close();
    }
  } release{decoded};

  Index idx;
  Walk walk(*hr, *seen, idx);
  if (Error err = walk.Run(ctx)) return err;
  Error ending = walk.Ending();
  // A plain file that fails past the end marker fails as anywhere else; a
  // decoded stream that does fails its codec's end check, told below.
  if (!ending && !decoded) ending = walk.PastEndFailure();
  DamageRecord record = walk.Damage();
  notes_ = walk.Notes();
  if (const std::optional<Walk::AfterEnd>& after = walk.HeaderAfterEnd()) {
    outside_ = Sprintf("%d 바이트 위치의 끝 표시 뒤 %d 바이트 위치에 tar 헤더가 있다", after->end, after->header);
  }
  if (idx.size() == 0 && !record.Empty()) {
    return Errorf("%w: tar 헤더를 읽을 수 없다: %s", ErrCorrupt, record.First());
  }
  if (idx.size() == 0 && ending) return Errorf("%w: tar 헤더를 읽을 수 없다: %v", ErrCorrupt, ending);
  recs_ = std::move(idx.recs);
  *entries_ = std::move(idx.entries);
  types_ = std::move(idx.types);
  blocks_ = std::move(idx.blocks);
  ownerOf_ = std::move(idx.ownerOf);
  owners_ = std::move(idx.owners);
  extras_ = std::move(idx.extras);
  sparseData_ = std::move(idx.sparseData);
  const std::vector<bool> declared = std::move(idx.declared);

  Error trailer;
  if (decoded && !ending) {
    // The rest of the stream, so that the codec checks its own trailer now,
    // unless the look past the end marker failed on the way.
    trailer = walk.PastEndFailure() ? walk.PastEndFailure() : readToEnd(ctx, *decoded);
    if (Error err = ctx.Err()) return err;
  }
  std::string cut;
  if (decoded) {
    // What the codec's checks confirmed is known once the decoding is
    // closed.
    (void)decoded->Close();
    decoded.reset();
    if (checked) cut = takeVerdict(checked());
  }

  std::vector<bool> is_dir(recs_.size()), is_link(recs_.size());
  std::vector<int64_t> links;
  std::map<std::string, int64_t> by_name;
  for (size_t i = 0; i < recs_.size(); ++i) {
    is_dir[i] = (*entries_)[i].IsDir;
    is_link[i] = types_[i] == '1' || types_[i] == '2';
    if (isMember(types_[i])) by_name[linkKey((*entries_)[i].RawBytes())] = static_cast<int64_t>(i);
    if (types_[i] == '1') links.push_back(static_cast<int64_t>(i));
  }
  resolveHardLinks(links, by_name, is_dir, is_link);
  decodeNames(declared);
  for (const int64_t l : links) {
    const Record& rec = recs_[static_cast<size_t>(l)];
    if (rec.index != l) extras_[l].hardLink = (*entries_)[static_cast<size_t>(rec.index)].Path;
  }
  // What stopped the walk short or the stream's end showed, alone; told
  // with the rest when the walk met more.
  Damage alone;
  std::string place;
  if (ending) {
    // A plain file's reader seeks over member data: where it stopped may lie
    // past the end of the file, which is where the data really ended.
    alone = endingDamage(ending, ra_ != nullptr ? std::min(hr->ErrAt(), size_) : hr->ErrAt(), hr->ErrInData(), place);
  } else if (trailer) {
    alone = Damage{trailerDamage(trailer), -1};
    place = "압축 스트림의 끝을 확인하지 못했다: " + trailer.Message();
  }
  if (record.Empty() && cut.empty()) {
    damage_ = alone;
  } else if (record.Empty()) {
    // The cut is told after where it ended the walk, and as the archive's
    // damage, not only with the member it cut: the members before it came
    // out unchecked by the stream's own check.
    damage_ = Damage{alone.Err ? Errorf("%w; %s", alone.Err, cut) : Errorf("%w: %s", ErrCorrupt, cut), -1};
  } else {
    // A single damaged member tells all of it; anything more is the
    // archive's own failure.
    const bool single = record.Count() == 1 && !alone.Err && cut.empty();
    if (alone.Err) record.Add(std::move(place));
    if (!cut.empty()) record.Add(std::move(cut));
    damage_ = Damage{record.Err(), single ? walk.DamagedRef() : -1};
  }
  refs_.assign(recs_.size(), 0);
  for (const Record& rec : recs_) ++refs_[static_cast<size_t>(rec.index)];
  // Where every header is a member, the listing is the headers' own table:
  // a copy would hold each entry twice.
  if (std::all_of(types_.begin(), types_.end(), isMember)) {
    listed_ = entries_;
    return {};
  }
  auto listed = std::make_shared<std::vector<Entry>>();
  listed->reserve(entries_->size());
  for (size_t i = 0; i < entries_->size(); ++i) {
    if (isMember(types_[i])) listed->push_back((*entries_)[i]);
  }
  listed_ = std::move(listed);
  return {};
}

SizeBounds::Bounds TarReader::BoundsOf(const Entry& e) const {
  if (e.IsDir || e.Ref < 0 || e.Ref >= static_cast<int64_t>(recs_.size())) return {};
  const Record& rec = recs_[static_cast<size_t>(e.Ref)];
  if (!rec.sparse) return {};
  const auto it = sparseData_.find(rec.index);
  return it == sparseData_.end() ? Bounds{} : Bounds{.Stored = it->second};
}

TarReader::Stored TarReader::StoredOf(int32_t ref) const {
  Stored s;
  if (ref < 0 || static_cast<size_t>(ref) >= types_.size()) return s;
  s.type = types_[static_cast<size_t>(ref)];
  s.owner = &owners_[ownerOf_[static_cast<size_t>(ref)]];
  if (auto it = extras_.find(ref); it != extras_.end()) s.extra = &it->second;
  return s;
}

Blocks TarReader::BlocksOf(int32_t ref) const {
  if (ref < 0 || static_cast<size_t>(ref) >= blocks_.size()) return {};
  return blocks_[static_cast<size_t>(ref)];
}

DamageReport::Damage TarReader::endingDamage(const Error& cause, int64_t at, bool in_data, std::string& place) const {
  if (in_data && !entries_->empty()) {
    // The data of the last header read is what the damage cut short.
    const std::string where = Sprintf("%q 의 데이터를 %d 바이트 위치까지만 읽을 수 있다", entries_->back().Path, at);
    place = where + ": " + cause.Message();
    return Damage{Errorf("%w: %s: %w", ErrCorrupt, where, cause), static_cast<int64_t>(entries_->size()) - 1};
  }
  const std::string where = Sprintf("%d 바이트 위치의 tar 헤더를 읽을 수 없다", at);
  place = where + ": " + cause.Message();
  return Damage{Errorf("%w: %s: %w", ErrCorrupt, where, cause), -1};
}

}  // namespace qv::archive::tar

namespace qv::archive::tar {

void TarReader::resolveHardLinks(const std::vector<int64_t>& links, const std::map<std::string, int64_t>& by_name,
                                 const std::vector<bool>& is_dir, std::vector<bool>& is_link) {
  for (const int64_t l : links) {
    const size_t li = static_cast<size_t>(l);
    Entry& link = (*entries_)[li];
    auto it = by_name.find(linkKey(link.LinkTarget.str()));
    if (it == by_name.end() || it->second == l) continue;
    const size_t ti = static_cast<size_t>(it->second);
    if (is_dir[ti] || is_link[ti]) continue;
    const Record& target = recs_[ti];
    Record& rec = recs_[li];
    rec.dataOff = target.dataOff;
    rec.size = target.size;
    rec.sparse = target.sparse;
    rec.index = target.index;
    rec.hdrOff = target.hdrOff;
    rec.damaged = target.damaged;
    rec.endUnconfirmed = target.endUnconfirmed;
    rec.continuedAt = target.continuedAt;
    link.Size = link.CompSize = target.size;
    link.Comment = "하드 링크 → " + link.LinkTarget;
    link.LinkTarget.clear();
    link.Mode &= ~mode::kSymlink;
    link.Attrs.UnixMode = link.Mode;
    is_link[li] = false;
  }
}

void TarReader::decodeNames(const std::vector<bool>& declared) {
  const bool forced = !opts_.NameEncoding.empty();
  if (forced) {
    nameEnc_ = opts_.NameEncoding;
  } else {
    std::vector<std::string> sample;
    for (size_t i = 0; i < entries_->size() && sample.size() < kNameSample; ++i) {
      if (!declared[i]) sample.emplace_back((*entries_)[i].RawBytes());
    }
    if (sample.empty()) {
      nameEnc_ = "utf-8";
    } else {
      textenc::Hint hint;
      hint.PreferredLocale = textenc::LocaleEncoding();
      nameEnc_ = textenc::DetectMany(sample, hint).Encoding;
    }
  }
  const SharedString utf8("utf-8");
  const SharedString chosen = nameEnc_ == utf8 ? utf8 : SharedString(nameEnc_);
  for (size_t i = 0; i < entries_->size(); ++i) {
    Entry& e = (*entries_)[i];
    if (declared[i] && !forced) {
      e.NameEnc = utf8;
      continue;
    }
    e.NameEnc = chosen;
    if (nameEnc_ == "utf-8") continue;
    qv::Result<std::string> name = textenc::Decode(e.RawBytes(), nameEnc_);
    if (!name) continue;
    if (e.IsDir && !name->empty() && name->back() == '/') name->pop_back();
    e.SetPath(std::move(*name));
    if (!e.LinkTarget.empty()) {
      qv::Result<std::string> target = textenc::Decode(e.LinkTarget.str(), nameEnc_);
      if (target) e.LinkTarget = std::move(*target);
    }
  }
}

Result<EntryList> TarReader::Entries(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  return listed_;
}

Error TarReader::Close() {
  if (closed_) return {};
  closed_ = true;
  invalidate();
  if (cur_) {
    closeShared();
  }
  return in_ ? in_->Close() : Error{};
}

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o) {
  try {
    Result<std::unique_ptr<TarReader>> r = TarReader::NewPlain(ctx, std::move(in), std::move(o));
    if (!r) return r.error();
    return ReaderPtr(std::move(*r));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

Result<ReaderPtr> NewStreamReader(const Context& ctx, InputPtr in, ReopenFn open, std::string name, std::string codec,
                                  ReadOptions o, CheckedFn checked) {
  try {
    Result<std::unique_ptr<TarReader>> r = TarReader::NewStream(ctx, std::move(in), std::move(open), std::move(name),
                                                                std::move(codec), std::move(o), checked);
    if (!r) return r.error();
    return ReaderPtr(std::move(*r));
  } catch (...) {
    return CurrentExceptionError(ErrNoMemory, ErrInternal);
  }
}

bool LooksLike(std::string_view head) {
  if (head.size() < static_cast<size_t>(kBlockSize)) return false;
  const std::string_view first = head.substr(0, kBlockSize);
  if (first.find_first_not_of('\0') != std::string_view::npos) return validChecksum(first);
  return head.size() >= 1024 && head.substr(0, 1024).find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace qv::archive::tar
