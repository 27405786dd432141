#include "archive/format/zip/local_walk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "archive/binary.h"
#include "archive/format/zip/data_end.h"
#include "archive/format/zip/descriptor.h"
#include "archive/format/zip/descriptor_places.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/methods.h"
#include "base/format.h"

namespace qv::archive::zip {

// Where a member's data ends and what follows it, or why that is not known.
// Outside the anonymous namespace because LocalWalks::Shared keeps them.
struct Extent {
  std::string unknown;  // empty when known
  int64_t dataEnd = 0;
  int64_t next = 0;  // after its descriptor, if any
  uint32_t crc = 0;
  int64_t size = 0;
  bool cut = false;  // unknown because the end of the input cuts the data
};

namespace {

// Stored data is searched for its descriptor in pieces of this size.
constexpr int64_t kScanPiece = int64_t{1} << 20;

Extent Unknown(std::string why) {
  Extent e;
  e.unknown = std::move(why);
  return e;
}

// Data whose stored length, as the header gives it, runs past the end of
// the input: cut there, unless that length is no length at all.
Extent PastTheEnd(std::optional<int64_t> end) {
  Extent e = Unknown("데이터가 잘렸다");
  e.cut = end.has_value();
  return e;
}

// Where a header that defers its values to a descriptor says its data
// ends: its compressed size, or for plain stored data its size (a streaming
// writer may know one and not the other); 0 when it says nothing. Only a
// descriptor there that records the same length confirms it.
int64_t GivenLength(const File& f) {
  return f.compSize != 0 || f.method != kMethodStore || f.Encrypted() ? f.compSize : f.size;
}

bool StartsDirectory(uint32_t sig) { return sig == kSigCentral || sig == kSigEnd || sig == kSigZip64End; }

// Whether the fewer than 4 bytes left at `at` begin a local header, a
// directory record or the end record: one the end of the input cut.
Result<bool> CutRecordAt(io::ReaderAt& ra, int64_t size, int64_t at) {
  std::array<char, 4> left{};
  const auto n = static_cast<size_t>(size - at);
  if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(left).first(n)), at)) return err;
  const std::string_view cut(left.data(), n);
  return cut == std::string_view("PK\x03\x04", 4).substr(0, n) ||
         cut == std::string_view("PK\x01\x02", 4).substr(0, n) || cut == std::string_view("PK\x05\x06", 4).substr(0, n);
}

// Whether what lies at `at` confirms that a member's data and descriptor end
// just before it: the end of the input; the start of the directory or the
// end records, or of a local header, cut by the end of the input; or a
// local header that parses, whose own sizes, when it gives them, end at a
// record, a descriptor or the end of the input (or run past it, as the
// member a download was cut in).
Result<bool> Confirms(io::ReaderAt& ra, int64_t size, int64_t at) {
  if (at == size) return true;
  if (size - at < 4) return CutRecordAt(ra, size, at);
  std::array<char, 4> sig{};
  if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(sig)), at)) return err;
  if (StartsDirectory(LE32(sig.data()))) return true;
  if (LE32(sig.data()) != kSigLocal) return false;
  Result<LocalRead> next = readLocalHeader(ra, size, at);
  if (!next) return next.error();
  if (!next->header) return next->fault == LocalFault::kCut;
  DosClock zone;
  const std::optional<File> f = localFile(*next->header, zone);
  if (!f) return false;
  // Sizes left to a descriptor are no sizes to check.
  if (defersToDescriptor(f->flags)) return true;
  const std::optional<int64_t> end = CheckedAdd(next->header->DataStart(), f->compSize);
  if (!end || *end >= size) return true;
  if (size - *end < 4) return CutRecordAt(ra, size, *end);
  if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(sig)), *end)) return err;
  const uint32_t after = LE32(sig.data());
  return after == kSigLocal || after == kSigDescriptor || StartsDirectory(after);
}

// The first form of those at `at` whose end what follows confirms (or,
// given `ends`, that ends at one of them); nothing when none is.
Result<std::optional<DescriptorForm>> ConfirmedForm(io::ReaderAt& ra, int64_t size, int64_t at,
                                                    const std::vector<DescriptorForm>& forms, const EndAt* ends) {
  for (const DescriptorForm& form : forms) {
    Result<bool> ok = ends != nullptr ? Result<bool>((*ends)(at + form.length)) : Confirms(ra, size, at + form.length);
    if (!ok) return ok.error();
    if (*ok) return std::optional<DescriptorForm>(form);
  }
  return std::optional<DescriptorForm>();
}

// The bytes at a descriptor's place: its longest form, or up to the end.
Result<std::string> DescriptorBytes(io::ReaderAt& ra, int64_t size, int64_t at) {
  std::string b(static_cast<size_t>(std::min(kMaxDescriptor, size - at)), '\0');
  if (Error err = readAtFull(ra, b, at)) return err;
  return b;
}

// A member whose header gives the length of its data though a descriptor
// follows it (a streaming writer that knew it, or encrypted data): that
// length counts where a descriptor recording it stands there, and the
// descriptor gives the CRC-32 and size. Where none does, the header and
// what follows its data disagree, and the end is not known: the stored
// bytes may hold a descriptor of their own, which a search would take.
Result<Extent> SizedEnd(io::ReaderAt& ra, int64_t size, int64_t comp, int64_t start, const EndAt* ends) {
  const std::optional<int64_t> end = CheckedAdd(start, comp);
  if (!end || *end > size) return PastTheEnd(end);
  Result<std::string> b = DescriptorBytes(ra, size, *end);
  if (!b) return b.error();
  const std::vector<DescriptorForm> forms =
      descriptorForms(*b, DescriptorWant{std::nullopt, static_cast<uint64_t>(comp), std::nullopt});
  if (forms.empty()) {
    return Unknown(Sprintf("로컬 헤더의 크기(%d 바이트) 뒤에 같은 크기를 적은 데이터 기술자가 없다", comp));
  }
  // What follows only picks the form.
  Result<std::optional<DescriptorForm>> form = ConfirmedForm(ra, size, *end, forms, ends);
  if (!form) return form.error();
  const DescriptorForm& used = form->value_or(forms.front());
  const std::optional<int64_t> data_size = FitsInt64(used.size);
  if (!data_size) return Unknown("데이터 기술자의 크기가 범위를 벗어난다");
  return Extent{"", *end, *end + used.length, used.crc, *data_size};
}

// Data that its codec ends: the descriptor after that end must record what
// was decoded, and what follows the descriptor must confirm it.
Result<Extent> CodedExtent(const Context& ctx, io::ReaderAt& ra, int64_t size, const File& f, int64_t start,
                           DecodeBudget& budget, const EndAt* ends) {
  Result<CodedEnd> coded = codedEnd(ctx, ra, size, start, f.method, budget);
  if (!coded) return coded.error();
  if (!coded->unknown.empty()) {
    Extent e = Unknown(std::move(coded->unknown));
    e.cut = coded->cut;
    return e;
  }
  Result<std::string> b = DescriptorBytes(ra, size, coded->end);
  if (!b) return b.error();
  const DescriptorWant want{coded->crc, static_cast<uint64_t>(coded->end - start), static_cast<uint64_t>(coded->size)};
  Result<std::optional<DescriptorForm>> form = ConfirmedForm(ra, size, coded->end, descriptorForms(*b, want), ends);
  if (!form) return form.error();
  if (!*form) return Unknown(Sprintf("%s 스트림 뒤의 데이터 기술자가 맞지 않는다", methodName(f.method)));
  return Extent{"", coded->end, coded->end + (*form)->length, coded->crc, coded->size};
}

// Stored data whose size only its descriptor gives ends at the first
// descriptor that records the CRC-32 and the length of the bytes before it
// and that what follows confirms. An empty member's descriptor at the first
// byte is all zeros but for its signature, as data often begins: it counts
// only with its signature. The CRC-32 is carried forward only to the places
// whose size field fits.
Result<Extent> StoredEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start, const EndAt* ends) {
  std::vector<char> buf(static_cast<size_t>(std::min(kScanPiece + kMaxDescriptor, size - start)));
  int64_t buf_at = start, buf_end = start;
  uint32_t crc = 0;
  int64_t crc_at = start;  // crc covers [start, crc_at)
  auto carry_to = [&](int64_t p) {
    crc = crc32Of(crc, buf.data() + (crc_at - buf_at), static_cast<size_t>(p - crc_at));
    crc_at = p;
  };
  for (int64_t p = start;; ++p) {
    if (size - p < kMinDescriptor) return Unknown("데이터 기술자를 찾지 못했다");
    const int64_t view_end = std::min(size, p + kMaxDescriptor);
    if (view_end > buf_end) {
      if (Error err = ctx.Err()) return err;
      carry_to(p);
      buf_at = p;
      const int64_t n = std::min(static_cast<int64_t>(buf.size()), size - p);
      if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(buf.data(), static_cast<size_t>(n))), p)) {
        return err;
      }
      buf_end = p + n;
    }
    const char* q = buf.data() + (p - buf_at);
    const auto len32 = static_cast<uint32_t>(p - start);
    if (!(LE32(q) == kSigDescriptor && LE32(q + 8) == len32) && LE32(q + 4) != len32) continue;
    carry_to(p);
    const auto len = static_cast<uint64_t>(p - start);
    const std::vector<DescriptorForm> forms = descriptorForms(std::string_view(q, static_cast<size_t>(view_end - p)),
                                                              DescriptorWant{crc, len, len}, p == start);
    if (forms.empty()) continue;
    Result<std::optional<DescriptorForm>> form = ConfirmedForm(ra, size, p, forms, ends);
    if (!form) return form.error();
    if (*form) return Extent{"", p, p + (*form)->length, crc, p - start};
  }
}

// The same search among the places one pass found for this data (in
// order, each with the CRC-32 of the bytes before it): it tries just the
// places the byte-by-byte search would stop at.
Result<Extent> StoredEndAmong(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start,
                              const std::vector<DescriptorPlace>& places, const EndAt* ends) {
  for (size_t k = 0; k < places.size(); ++k) {
    if ((k & 1023) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    const DescriptorPlace& d = places[k];
    Result<std::string> b = DescriptorBytes(ra, size, d.at);
    if (!b) return b.error();
    const auto len = static_cast<uint64_t>(d.at - start);
    const std::vector<DescriptorForm> forms = descriptorForms(*b, DescriptorWant{d.crc, len, len}, d.at == start);
    if (forms.empty()) continue;
    Result<std::optional<DescriptorForm>> form = ConfirmedForm(ra, size, d.at, forms, ends);
    if (!form) return form.error();
    if (*form) return Extent{"", d.at, d.at + (*form)->length, d.crc, d.at - start};
  }
  return Unknown("데이터 기술자를 찾지 못했다");
}

}  // namespace

// What the walks of one opening share.
struct LocalWalks::Shared {
  std::unordered_map<int64_t, Extent> extents;  // by local header place, as a walk without given ends found them
  std::optional<DescriptorPlaces> places;       // found on the first search that needs them
  Work work;

  // The descriptor places for the data at `start`; nothing where the search
  // goes byte by byte.
  Result<std::optional<std::vector<DescriptorPlace>>> PlacesFor(const Context& ctx, io::ReaderAt& ra, int64_t size,
                                                                int64_t start) {
    if (!places) {
      Result<DescriptorPlaces> found = DescriptorPlaces::Find(ctx, ra, size);
      if (!found) return found.error();
      places = std::move(*found);
      ++work.passes;
    }
    return places->For(start);
  }
};

namespace {

Result<Extent> ExtentOf(const Context& ctx, io::ReaderAt& ra, int64_t size, const File& f, int64_t start,
                        DecodeBudget& budget, const EndAt* ends, LocalWalks::Shared* shared) {
  if (!defersToDescriptor(f.flags)) {
    const std::optional<int64_t> end = CheckedAdd(start, f.compSize);
    if (!end || *end > size) return PastTheEnd(end);
    return Extent{"", *end, *end, f.crc32, f.size};
  }
  if (const int64_t length = GivenLength(f)) return SizedEnd(ra, size, length, start, ends);
  if (f.Encrypted()) return Unknown("크기를 데이터 기술자에만 적은 암호화 항목이다");
  if (f.method == kMethodStore) {
    if (shared == nullptr) return StoredEnd(ctx, ra, size, start, ends);
    Result<std::optional<std::vector<DescriptorPlace>>> places = shared->PlacesFor(ctx, ra, size, start);
    if (!places) return places.error();
    if (!*places) return StoredEnd(ctx, ra, size, start, ends);
    return StoredEndAmong(ctx, ra, size, start, **places, ends);
  }
  if (marksItsEnd(f.method)) return CodedExtent(ctx, ra, size, f, start, budget, ends);
  return Unknown(Sprintf("크기를 데이터 기술자에만 적은 %s 항목이다", methodName(f.method)));
}

// The member whose data the end of the input cuts, as the header gives
// it: the bytes there are its stored length, and sizes it leaves to a
// descriptor are not known. Listed as member `index`.
CutMember CutShort(File f, int64_t data_start, int64_t size, size_t index, EntryBuilder& builder) {
  const bool described = defersToDescriptor(f.flags);
  f.compSize = size - data_start;
  CutMember out;
  builder.Fill(f, static_cast<int32_t>(index), out.entry);
  if (described) {
    out.entry.Size = -1;
    out.entry.CRC32 = 0;
    out.entry.HasCRC = false;
  }
  out.member = MemberInfo::Of(f);
  out.member.cut = true;
  return out;
}

// The walk from `from`, of at most `most` members, each ending where
// `ends` says when it is given.
Result<LocalMembers> Walk(const Context& ctx, io::ReaderAt& ra, int64_t size, DecodeBudget& budget, int64_t from,
                          const EndAt* ends, size_t most, LocalWalks::Shared* shared) {
  LocalMembers out;
  DosClock zone;
  EntryBuilder builder;
  int64_t at = std::clamp<int64_t>(from, 0, size);
  for (; out.entries.size() < most;) {
    if ((out.entries.size() & 255) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    out.end = at;
    if (at == size) {
      out.stopped = "파일이 끝났다";
      break;
    }
    std::array<char, 4> sig{};
    if (size - at >= 4) {
      if (Error err = readAtFull(ra, std::as_writable_bytes(std::span(sig)), at)) return err;
      if (LE32(sig.data()) == kSigCentral) {
        out.stopped = "중앙 디렉터리가 시작되는데 끝 레코드가 없다";
        break;
      }
    }
    Result<LocalRead> local = readLocalHeader(ra, size, at);
    if (!local) return local.error();
    if (!local->header) {
      out.stopped = local->fault == LocalFault::kCut ? "로컬 헤더가 잘렸다" : "로컬 헤더 시그니처가 없다";
      break;
    }
    std::optional<File> f = localFile(*local->header, zone);
    if (!f) {
      out.stopped = "로컬 헤더의 크기가 범위를 벗어난다";
      break;
    }
    // A member's end as a walk without given ends finds it depends on its
    // bytes alone: worked out once.
    const bool remembered = shared != nullptr && ends == nullptr;
    const auto known = remembered ? shared->extents.find(at) : decltype(shared->extents)::iterator();
    Result<Extent> extent = remembered && known != shared->extents.end()
                                ? Result<Extent>(known->second)
                                : ExtentOf(ctx, ra, size, *f, local->header->DataStart(), budget, ends, shared);
    if (!extent) return extent.error();
    if (remembered && known == shared->extents.end()) {
      shared->extents.emplace(at, *extent);
      ++shared->work.ends;
    }
    if (!extent->unknown.empty()) {
      out.stopped = std::move(extent->unknown);
      if (extent->cut) out.cut = CutShort(*f, local->header->DataStart(), size, out.entries.size(), builder);
      break;
    }
    f->crc32 = extent->crc;
    f->compSize = extent->dataEnd - local->header->DataStart();
    f->size = extent->size;
    if (static_cast<int64_t>(out.entries.size()) > kMaxRef) return ErrTooManyEntries;
    out.methods.insert(f->method);
    out.members.push_back(MemberInfo::Of(*f));
    const auto index = static_cast<int32_t>(out.entries.size());
    builder.Fill(*f, index, out.entries.emplace_back());
    at = extent->next;
    out.end = at;
  }
  return out;
}

}  // namespace

Result<LocalMembers> walkLocalHeaders(const Context& ctx, io::ReaderAt& ra, int64_t size, DecodeBudget& budget,
                                      int64_t from) {
  return Walk(ctx, ra, size, budget, from, nullptr, SIZE_MAX, nullptr);
}

LocalWalks::LocalWalks(const Context& ctx, io::ReaderAt& ra, int64_t size, DecodeBudget budget)
    : ctx_(ctx), ra_(ra), size_(size), budget_(budget), shared_(std::make_unique<Shared>()) {}

LocalWalks::~LocalWalks() = default;

Result<LocalMembers> LocalWalks::From(int64_t at) {
  return Walk(ctx_, ra_, size_, budget_, at, nullptr, SIZE_MAX, shared_.get());
}

Result<std::optional<int64_t>> LocalWalks::NextAfter(int64_t at) {
  Result<LocalMembers> one = Walk(ctx_, ra_, size_, budget_, at, nullptr, 1, shared_.get());
  if (!one) return one.error();
  if (one->members.empty()) return std::optional<int64_t>();
  return std::optional<int64_t>(one->end);
}

Result<LocalMembers> LocalWalks::OneEndingAt(int64_t at, const EndAt& ends) {
  return Walk(ctx_, ra_, size_, budget_, at, &ends, 1, shared_.get());
}

LocalWalks::Work LocalWalks::Done() const { return shared_->work; }

Result<LocalMembers> LocalWalks::Kept(int64_t at) {
  auto it = kept_.find(at);
  if (it == kept_.end()) {
    Result<LocalMembers> walked = From(at);
    if (!walked) return walked.error();
    it = kept_.emplace(at, std::move(*walked)).first;
  }
  return it->second;
}

}  // namespace qv::archive::zip
