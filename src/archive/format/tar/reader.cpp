#include "archive/format/tar/reader.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <tuple>

#include "archive/errors.h"
#include "archive/format/tar/fields.h"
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

// A header kind that describes no member: a pax global header or a volume
// label. They keep their place in the numbering but are not listed.
bool isMember(char type) { return type != 'g' && type != 'V'; }

// The member types tar writers give: the POSIX ones, and GNU's sparse
// files, folder listings and multi-volume continuations.
bool knownMemberType(char type) {
  return type == '\0' || (type >= '0' && type <= '7') || type == 'S' || type == 'D' || type == 'M';
}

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
                                                        std::string name, std::string codec, ReadOptions o,
                                                        const CheckedFn& checked) {
  std::unique_ptr<TarReader> r(new TarReader(std::move(in), std::move(o)));
  r->open_ = std::move(open);
  r->info_.Name = std::move(name);
  if (!codec.empty()) r->info_.Codecs = {std::move(codec)};
  r->info_.ConcurrentOpen = false;
  if (Error err = r->scan(ctx)) {
    r->in_.reset();
    return err;
  }
  if (checked) {
    const Checked c = checked();
    if (c.upTo >= 0 && c.cause) {
      r->checkedTo_ = c.upTo;
      r->uncheckedCause_ = c.cause;
    }
  }
  return r;
}

Error TarReader::unconfirmed(int64_t ref) const {
  if (checkedTo_ < 0 || ref < 0 || ref >= static_cast<int64_t>(recs_.size())) return {};
  const Record& rec = recs_[static_cast<size_t>(ref)];
  // Its own header (a hard link's too), and the data it reads: up to the
  // data's end, or a sparse member's last block.
  int64_t end = blocks_[static_cast<size_t>(ref)].end;
  if (rec.sparse) {
    end = std::max(end, blocks_[static_cast<size_t>(rec.index)].end);
  } else {
    int64_t data_end = 0;
    if (__builtin_add_overflow(rec.dataOff, rec.size, &data_end)) data_end = INT64_MAX;
    end = std::max(end, data_end);
  }
  if (end <= checkedTo_) return {};
  return Errorf("%w: 이 항목을 덮는 압축 스트림의 검사가 통과하지 못했다 (확인된 끝: %d 바이트 위치): %w", ErrCorrupt,
                checkedTo_, uncheckedCause_);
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

  std::vector<bool> declared;
  // Takes one header into the index. A damaged one lists as a plain file
  // under what its block says, whose data is never read.
  auto take = [&](const Header& h, bool damaged) -> Error {
    const int64_t pos = static_cast<int64_t>(recs_.size());
    if (pos > kMaxRef) return ErrTooManyEntries;
    const int64_t size = damaged ? std::max<int64_t>(h.Size, 0) : dataSizeOf(h);
    recs_.push_back(Record{hr->Pos(), size, h.Sparse && !damaged, pos, h.Start, damaged});
    if (h.Sparse && !damaged) sparseData_[pos] = h.Stored;
    if (damaged) {
      Header plain = h;
      plain.Type = '0';
      plain.LinkName.clear();
      plain.Mode &= 07777;
      entries_.push_back(entryFromHeader(plain, size, static_cast<int32_t>(pos)));
    } else {
      entries_.push_back(entryFromHeader(h, size, static_cast<int32_t>(pos)));
    }
    declared.push_back(h.PaxPath);
    types_.push_back(damaged ? '0' : h.Type);
    blocks_.push_back(Blocks{h.Start, hr->End()});
    const Owner owner = ownerOf(h);
    auto [at, fresh] = owner_index.try_emplace(owner, static_cast<uint32_t>(owners_.size()));
    if (fresh) owners_.push_back(owner);
    ownerOf_.push_back(at->second);
    StoredExtra extra;
    if (!damaged && (h.Type == '3' || h.Type == '4')) std::tie(extra.devMajor, extra.devMinor) = deviceOf(seen->Block());
    extra.pax = carriedPax(h.Pax);
    if (extra.devMajor != 0 || extra.devMinor != 0 || !extra.pax.empty()) extras_[pos] = std::move(extra);
    return {};
  };
  // Forgets the headers taken from index `n` on.
  auto dropFrom = [&](size_t n) {
    recs_.resize(n);
    entries_.resize(n);
    declared.resize(n);
    types_.resize(n);
    ownerOf_.resize(n);
    blocks_.resize(n);
    extras_.erase(extras_.lower_bound(static_cast<int64_t>(n)), extras_.end());
    sparseData_.erase(sparseData_.lower_bound(static_cast<int64_t>(n)), sparseData_.end());
  };

  // What was damaged or passed over, in archive order; the one damaged
  // member listed when a single one tells all of it.
  std::vector<std::string> notes;
  int64_t damaged_ref = -1;
  auto headerNote = [](const Header& h, const Error& cause) {
    return Sprintf("%d 바이트 위치의 tar 헤더를 읽을 수 없다 (%v)", h.Start, cause);
  };
  // A damaged header waiting for its size to be confirmed: the walk went on
  // from a sound header found before where that size leads, and what it
  // takes meanwhile is dropped if the size is confirmed after all (it lay
  // in the damaged member's data: a tar stored in the tar).
  struct Pending {
    Header h;
    Error cause;
    int64_t next = 0;  // where its size says the next header begins
    int64_t found = 0;  // the sound header the walk went on from
    size_t from = 0;    // the first index taken since
  };
  std::optional<Pending> pend;
  bool fail_next = false;  // the next member's own extension header was damaged
  // The damaged header's size led to a sound header (or the end marker).
  auto confirmed = [&](const Header& h, const Error& cause) -> Error {
    const bool extension = h.Type == 'x' || h.Type == 'X' || h.Type == 'L' || h.Type == 'K';
    if (extension) {
      fail_next = true;
      notes.push_back(headerNote(h, cause) + ": 그 확장 헤더가 딸린 다음 항목은 풀지 않는다");
      return {};
    }
    if (!isMember(h.Type) || h.Name.empty()) {
      notes.push_back(headerNote(h, cause));
      return {};
    }
    // A type no writer gives may be an extension header's, hit by the
    // damage: the next member may then have lost its name, size or sparse
    // map with it, and its data is not trusted either.
    const bool unknown = !knownMemberType(h.Type);
    fail_next = unknown;
    notes.push_back(headerNote(h, cause) + Sprintf(": 항목 %q 의 데이터는 확인할 수 없어 풀지 않는다", h.Name) +
                    (unknown ? " (종류를 알 수 없는 헤더라 확장 헤더였을 수 있어 다음 항목도 풀지 않는다)" : ""));
    if (!unknown) damaged_ref = static_cast<int64_t>(recs_.size());
    return take(h, true);
  };
  auto skipped = [&](const Header& h, const Error& cause, int64_t found) {
    notes.push_back(headerNote(h, cause) + Sprintf(": %d 바이트를 건너뛰고 %d 바이트 위치의 헤더부터 다시 읽었다",
                                                   found - h.Start, found));
  };
  // Settles the pending header once the walk reached or passed its `next`
  // (or ended before it): confirmed when a header begins there, or when the
  // walk passed over a sound header there.
  auto settle = [&](int64_t reached) -> Error {
    Pending p = std::move(*pend);
    pend.reset();
    const bool passed_header = reached > p.next && hr->Watched() == HeaderReader::kWatchHeader;
    if (reached != p.next && !passed_header) {
      skipped(p.h, p.cause, p.found);
      return {};
    }
    dropFrom(p.from);
    if (Error err = confirmed(p.h, p.cause)) return err;
    if (reached != p.next) {
      // The walk went past a sound header there: where it now stands is no
      // boundary anything confirms.
      notes.push_back(Sprintf("%d 바이트 위치부터 %d 바이트 위치까지 건너뛰었다", p.next, reached));
    }
    return {};
  };

  Error ending;
  bool resumed = false;  // the walk went on past an end marker inside a pending member
  for (;;) {
    if (Error err = ctx.Err()) return err;
    Result<Header> h = hr->Next();
    if (h) {
      resumed = false;
      if (pend && h->Start >= pend->next) {
        if (Error err = settle(h->Start)) return err;
      }
      if (Error err = take(*h, std::exchange(fail_next, false))) return err;
      continue;
    }
    if (h.error() == io::ErrEOF) {
      if (!pend) break;
      if (hr->EndAt() < pend->next && !resumed && !hr->ResumeAt(pend->next)) {
        // An end marker inside the pending member's data: whether its size
        // holds is seen where it leads.
        resumed = true;
        continue;
      }
      if (Error err = settle(hr->EndAt())) return err;
      break;
    }
    if (!hr->Damaged() || resumed) {
      // The source failed or ended; or, past an end marker, nothing sound
      // followed, so the marker was the end.
      if (!resumed) ending = h.error();
      if (pend) {
        if (Error err = settle(resumed ? -1 : std::max(hr->Pos(), hr->ErrAt()))) return err;
      }
      break;
    }
    // A first block that is no header at all is searched past as any other:
    // a file taken for a tar whose first header lost its magic still holds
    // the members after it, and one that holds no sound header fails below.
    const std::string_view block = hr->DamagedBlock();
    const Header bad = DamagedHeader(block, hr->ErrAt());
    // -1: the damaged header's size does not read.
    const int64_t next = NextAfterDamaged(block, hr->ErrAt()).value_or(-1);
    if (pend && hr->ErrAt() >= pend->next) {
      if (Error err = settle(hr->ErrAt())) return err;
    }
    Result<HeaderReader::Found> found = hr->Resync(ctx, next);
    if (!found) {
      if (Error err = ctx.Err()) return err;
      ending = found.error();
      notes.push_back(headerNote(bad, h.error()));
      break;
    }
    if (next >= 0 && found->at == next) {
      if (Error err = confirmed(bad, h.error())) return err;
    } else if (found->header && found->at < next && !pend) {
      pend = Pending{bad, h.error(), next, found->at, recs_.size()};
      hr->Watch(next);
    } else if (found->header) {
      skipped(bad, h.error(), found->at);
    } else {
      notes.push_back(headerNote(bad, h.error()) +
                      Sprintf(": 그 뒤 %d 바이트에 온전한 헤더가 없다", found->at - bad.Start));
    }
    if (!found->header) {
      if (pend) {
        if (Error err = settle(found->at)) return err;
      }
      break;
    }
  }
  if (recs_.empty() && !notes.empty()) {
    return Errorf("%w: tar 헤더를 읽을 수 없다: %s", ErrCorrupt, notes.front());
  }
  if (recs_.empty() && ending) return Errorf("%w: tar 헤더를 읽을 수 없다: %v", ErrCorrupt, ending);

  Error trailer;
  if (decoded && !ending) {
    // The rest of the stream, so that the codec checks its own trailer now.
    trailer = readToEnd(ctx, *decoded);
    if (Error err = ctx.Err()) return err;
  }

  std::vector<bool> is_dir(recs_.size()), is_link(recs_.size());
  std::vector<int64_t> links;
  std::map<std::string, int64_t> by_name;
  for (size_t i = 0; i < recs_.size(); ++i) {
    is_dir[i] = entries_[i].IsDir;
    is_link[i] = types_[i] == '1' || types_[i] == '2';
    if (isMember(types_[i])) by_name[linkKey(entries_[i].RawBytes())] = static_cast<int64_t>(i);
    if (types_[i] == '1') links.push_back(static_cast<int64_t>(i));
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
  if (!notes.empty()) {
    // A single damaged member tells all of it; anything more is the
    // archive's own failure.
    if (damage_.Err) notes.push_back(damage_.Err.Message());
    std::string text = notes.front();
    for (size_t i = 1; i < notes.size(); ++i) text += "; " + notes[i];
    damage_ = Damage{Errorf("%w: %s", ErrCorrupt, text), notes.size() == 1 ? damaged_ref : -1};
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
    rec.damaged = target.damaged;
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
                                  std::string codec, ReadOptions o, CheckedFn checked) {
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
