#include "archive/format/tar/reader.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <tuple>

#include "archive/errors.h"
#include "archive/format/tar/fields.h"
#include "base/exception.h"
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

// A header kind that describes no member: a pax global header or a volume
// label. They keep their place in the numbering but are not listed.
bool isMember(char type) { return type != 'g' && type != 'V'; }

FileMode modeOf(const Header& h) {
  const int64_t m = h.Mode;
  FileMode out = static_cast<FileMode>(m & 0777);
  if (m & 04000) out |= mode::kSetuid;
  if (m & 02000) out |= mode::kSetgid;
  if (m & 01000) out |= mode::kSticky;
  switch (m & ~int64_t{07777}) {
    case 040000: out |= mode::kDir; break;
    case 010000: out |= mode::kNamedPipe; break;
    case 0120000: out |= mode::kSymlink; break;
    case 060000: out |= mode::kDevice; break;
    case 020000: out |= mode::kDevice | mode::kCharDevice; break;
    case 0140000: out |= mode::kSocket; break;
    default: break;
  }
  switch (h.Type) {
    case '2': out |= mode::kSymlink; break;
    case '3': out |= mode::kDevice | mode::kCharDevice; break;
    case '4': out |= mode::kDevice; break;
    case '5': out |= mode::kDir; break;
    case '6': out |= mode::kNamedPipe; break;
    default: break;
  }
  return out;
}

int64_t dataSizeOf(const Header& h) {
  if ((h.Type >= '1' && h.Type <= '6') || h.Type == 'g' || h.Size < 0) return 0;
  return h.Size;
}

// "LIBARCHIVE.creationtime": seconds since 1970, optionally "." and a
// fraction read to nanoseconds.
Time creationTime(const std::map<std::string, std::string>& pax) {
  auto it = pax.find("LIBARCHIVE.creationtime");
  if (it == pax.end()) return {};
  const std::string& v = it->second;
  const size_t dot = v.find('.');
  const std::string sec_text = v.substr(0, dot);
  if (sec_text.empty()) return {};
  size_t i = 0;
  bool neg = false;
  if (sec_text[0] == '-' || sec_text[0] == '+') {
    neg = sec_text[0] == '-';
    i = 1;
  }
  if (i == sec_text.size()) return {};
  int64_t sec = 0;
  for (; i < sec_text.size(); ++i) {
    const char c = sec_text[i];
    if (c < '0' || c > '9') return {};
    if (__builtin_mul_overflow(sec, 10, &sec) || __builtin_add_overflow(sec, c - '0', &sec)) return {};
  }
  if (neg) sec = -sec;
  int64_t nsec = 0;
  if (dot != std::string::npos && dot + 1 < v.size()) {
    std::string frac = v.substr(dot + 1);
    if (frac.size() < 9) frac.resize(9, '0');
    frac.resize(9);
    for (char c : frac) {
      if (c < '0' || c > '9') {
        nsec = -1;
        break;
      }
      nsec = nsec * 10 + (c - '0');
    }
    if (nsec < 0) nsec = 0;
  }
  return Time::FromUnix(sec, nsec, LocalOffsetAt(sec));
}

Entry entryFromHeader(const Header& h, int64_t size, int32_t ref) {
  static const SharedString kStore("store");
  Entry e;
  e.IsDir = h.Type == '5';
  std::string path = h.Name;
  if (e.IsDir && !path.empty() && path.back() == '/') path.pop_back();
  e.SetName(h.Name, std::move(path));
  e.Size = e.CompSize = e.IsDir ? 0 : size;
  e.Mode = modeOf(h);
  e.ModTime = h.ModTime;
  e.Codec = kStore;
  if (h.Type == '1' || h.Type == '2') e.LinkTarget = h.LinkName;
  e.Attrs.ReadOnly = h.Mode != 0 && (h.Mode & 0200) == 0;
  e.Attrs.UnixMode = e.Mode;
  e.Attrs.CreatedAt = creationTime(h.Pax);
  e.Attrs.AccessedAt = h.AccessTime;
  e.Ref = ref;
  return e;
}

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

Result<std::unique_ptr<TarReader>> TarReader::NewStream(const Context& ctx, InputPtr in, ReopenFn open,
                                                        std::string name, std::string codec, ReadOptions o) {
  std::unique_ptr<TarReader> r(new TarReader(std::move(in), std::move(o)));
  r->open_ = std::move(open);
  r->info_.Name = std::move(name);
  if (!codec.empty()) r->info_.Codecs = {std::move(codec)};
  r->info_.ConcurrentOpen = false;
  if (Error err = r->scan(ctx)) {
    r->in_.reset();
    return err;
  }
  return r;
}

Error TarReader::scan(const Context& ctx) {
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
  std::map<Owner, uint32_t> owner_index;
  struct Release {
    io::ReadCloserPtr& s;
    ~Release() {
      if (s) (void)s->Close();
    }
  } release{decoded};

  std::vector<bool> declared, is_dir, is_link;
  std::vector<int64_t> links;
  std::map<std::string, int64_t> by_name;
  Error ending;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    Result<Header> h = hr->Next();
    if (!h) {
      if (h.error() == io::ErrEOF) break;
      if (recs_.empty()) return Errorf("%w: tar 헤더를 읽을 수 없다: %v", ErrCorrupt, h.error());
      // No resynchronising: the members before the damage are the listing,
      // and the damage is reported beside it.
      ending = h.error();
      break;
    }
    const int64_t pos = static_cast<int64_t>(recs_.size());
    if (pos > kMaxRef) return ErrTooManyEntries;
    const int64_t size = dataSizeOf(*h);
    recs_.push_back(Record{hr->Pos(), size, h->Sparse, pos, h->Start});
    entries_.push_back(entryFromHeader(*h, size, static_cast<int32_t>(pos)));
    declared.push_back(h->PaxPath);
    types_.push_back(h->Type);
    blocks_.push_back(Blocks{h->Start, hr->End()});
    const Owner owner = ownerOf(*h);
    auto [at, fresh] = owner_index.try_emplace(owner, static_cast<uint32_t>(owners_.size()));
    if (fresh) owners_.push_back(owner);
    ownerOf_.push_back(at->second);
    StoredExtra extra;
    if (h->Type == '3' || h->Type == '4') std::tie(extra.devMajor, extra.devMinor) = deviceOf(seen->Block());
    extra.pax = carriedPax(h->Pax);
    if (extra.devMajor != 0 || extra.devMinor != 0 || !extra.pax.empty()) extras_[pos] = std::move(extra);
    is_dir.push_back(h->Type == '5');
    is_link.push_back(h->Type == '1' || h->Type == '2');
    if (isMember(h->Type)) by_name[linkKey(h->Name)] = pos;
    if (h->Type == '1') links.push_back(pos);
  }
  Error trailer;
  if (decoded && !ending) {
    // The rest of the stream, so that the codec checks its own trailer now.
    trailer = readToEnd(ctx, *decoded);
    if (Error err = ctx.Err()) return err;
  }

  resolveHardLinks(links, by_name, is_dir, is_link);
  decodeNames(declared);
  for (const int64_t l : links) {
    const Record& rec = recs_[static_cast<size_t>(l)];
    if (rec.index != l) extras_[l].hardLink = entries_[static_cast<size_t>(rec.index)].Path;
  }
  if (ending) {
    // A plain file's reader seeks over member data: where it stopped may lie
    // past the end of the file, which is where the data really ended.
    noteDamage(ending, ra_ != nullptr ? std::min(hr->ErrAt(), size_) : hr->ErrAt(), hr->ErrInData());
  } else if (trailer) {
    damage_ = Damage{trailerDamage(trailer), -1};
  }
  refs_.assign(recs_.size(), 0);
  for (const Record& rec : recs_) ++refs_[static_cast<size_t>(rec.index)];
  auto listed = std::make_shared<std::vector<Entry>>();
  listed->reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (isMember(types_[i])) listed->push_back(entries_[i]);
  }
  listed_ = std::move(listed);
  return {};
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

void TarReader::noteDamage(const Error& cause, int64_t at, bool in_data) {
  if (in_data && !entries_.empty()) {
    // The data of the last header read is what the damage cut short.
    const int64_t last = static_cast<int64_t>(entries_.size()) - 1;
    damage_ = Damage{Errorf("%w: %q 의 데이터를 %d 바이트 위치까지만 읽을 수 있다: %w", ErrCorrupt,
                            entries_.back().Path, at, cause),
                     last};
    return;
  }
  damage_ = Damage{Errorf("%w: %d 바이트 위치의 tar 헤더를 읽을 수 없다: %w", ErrCorrupt, at, cause), -1};
}

}  // namespace qv::archive::tar

namespace qv::archive::tar {

void TarReader::resolveHardLinks(const std::vector<int64_t>& links, const std::map<std::string, int64_t>& by_name,
                                 const std::vector<bool>& is_dir, std::vector<bool>& is_link) {
  for (const int64_t l : links) {
    const size_t li = static_cast<size_t>(l);
    Entry& link = entries_[li];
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
    for (size_t i = 0; i < entries_.size() && sample.size() < kNameSample; ++i) {
      if (!declared[i]) sample.emplace_back(entries_[i].RawBytes());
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
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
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

Result<ReaderPtr> NewStreamReader(const Context& ctx, InputPtr in, ReopenFn open, std::string name,
                                  std::string codec, ReadOptions o) {
  try {
    Result<std::unique_ptr<TarReader>> r =
        TarReader::NewStream(ctx, std::move(in), std::move(open), std::move(name), std::move(codec), std::move(o));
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
