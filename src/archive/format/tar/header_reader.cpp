#include "archive/format/tar/header_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "archive/binary.h"
#include "archive/format/tar/fields.h"
#include "archive/format/tar/pax.h"

namespace qv::archive::tar {

bool extensionType(char type) { return type == 'x' || type == 'X' || type == 'L' || type == 'K' || type == 'A'; }

bool headerOnlyType(char type) { return type >= '1' && type <= '6'; }

namespace {

// What an extended header, a long name or a sparse map may hold before the
// reader refuses it: far above anything real, far below what a forged size
// could make it allocate.
constexpr int64_t kMaxExtension = 8 << 20;

const Error ErrChecksum = NewError("tar: 헤더 체크섬이 맞지 않다");
const Error ErrField = NewError("tar: 헤더의 숫자 칸을 읽을 수 없다");
const Error ErrExtensionTooLarge = NewError("tar: 확장 헤더가 너무 크다");
const Error ErrSparseMap = NewError("tar: sparse 지도가 올바르지 않다");
const Error ErrNegativeSize = NewError("tar: 음수 크기");
const Error ErrSizeRange = NewError("tar: 데이터 크기가 64비트 오프셋 범위를 벗어난다");
const Error ErrLoneZero = NewError("tar: 0 블록이 하나뿐이다 (끝 표시는 0 블록 두 개)");
const Error ErrLongName = NewError("tar: 긴 이름 레코드에 크기만큼의 이름이 없다");

int64_t padOf(int64_t n) { return (kBlockSize - n % kBlockSize) % kBlockSize; }

// Whether `size` bytes of data and their padding, starting at stream offset
// `at`, end at an offset a signed 64-bit number holds. A size that does not
// belongs to no stream, and passing over it would overflow the position.
bool fitsAt(int64_t at, int64_t size) {
  const std::optional<int64_t> end = CheckedAdd(at, size);
  return end && CheckedAdd(*end, padOf(size));
}

// A GNU long name or link name record exists only to carry a name, and its
// writers size it to the name and one terminating zero. A name that does
// not fill it (zeros where the size promised more of it) lost its end, or
// all of it, to damage: the member's name or link target is unknown.
std::optional<std::string> longName(std::string_view data) {
  const std::string_view name = cString(data);
  if (name.empty() || name.size() + 1 < data.size()) return std::nullopt;
  return std::string(name);
}

// Whether a name has the form a pax sparse member's stand-in header is
// given, "<dir>/GNUSparseFile.<n>/<name>": its extension header holds the
// member's real name, size and map, and its data begins with the packed
// map when the map is stored there.
bool standInName(std::string_view name) {
  const size_t last = name.rfind('/');
  if (last == std::string_view::npos || last + 1 == name.size()) return false;
  std::string_view dir = name.substr(0, last);
  if (const size_t up = dir.rfind('/'); up != std::string_view::npos) dir.remove_prefix(up + 1);
  constexpr std::string_view kStem = "GNUSparseFile.";
  if (dir.size() <= kStem.size() || dir.substr(0, kStem.size()) != kStem) return false;
  dir.remove_prefix(kStem.size());
  return std::all_of(dir.begin(), dir.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "seconds[.fraction]", possibly negative, as a time.
std::optional<Time> paxTime(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  const std::optional<int64_t> sec = decimal(s.substr(0, dot));
  if (!sec) return std::nullopt;
  int64_t nsec = 0;
  if (dot != std::string_view::npos) {
    std::string frac(s.substr(dot + 1));
    for (char c : frac) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    frac.resize(9, '0');
    nsec = *decimal(frac);
  }
  return neg ? Time::FromUnix(-*sec, -nsec) : Time::FromUnix(*sec, nsec);
}

Time unixTime(int64_t sec) { return Time::FromUnix(sec, 0, LocalOffsetAt(sec)); }
Time localTime(const Time& t) { return t.In(LocalOffsetAt(t.Unix())); }

// Sparse spans must lie inside the logical size, in order and apart.
Error checkMap(const std::vector<SparseSpan>& map, int64_t logical, int64_t physical) {
  int64_t end = 0, stored = 0;
  for (const SparseSpan& s : map) {
    if (s.Offset < end || s.Length < 0) return ErrSparseMap;
    const std::optional<int64_t> e = CheckedAdd(s.Offset, s.Length);
    if (!e || *e > logical) return ErrSparseMap;
    end = *e;
    const std::optional<int64_t> st = CheckedAdd(stored, s.Length);
    if (!st) return ErrSparseMap;
    stored = *st;
  }
  if (stored > physical) return ErrSparseMap;
  return {};
}

std::optional<std::vector<SparseSpan>> pairsToMap(const std::vector<int64_t>& nums) {
  if (nums.size() % 2 != 0) return std::nullopt;
  std::vector<SparseSpan> map;
  map.reserve(nums.size() / 2);
  for (size_t i = 0; i < nums.size(); i += 2) map.push_back({nums[i], nums[i + 1]});
  return map;
}

// Format 0.1: the map's numbers in one record, "offset,length,...".
std::optional<std::vector<SparseSpan>> mapFromList(std::string_view s) {
  std::vector<int64_t> nums;
  while (!s.empty()) {
    const size_t comma = s.find(',');
    const std::optional<int64_t> v = decimal(s.substr(0, comma));
    if (!v) return std::nullopt;
    nums.push_back(*v);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return pairsToMap(nums);
}

// Format 0.0: the pairs repeat the same two keys, in order.
std::optional<std::vector<SparseSpan>> mapFromPairs(const std::vector<std::pair<std::string, std::string>>& recs) {
  std::vector<int64_t> nums;
  for (const auto& kv : recs) {
    if (kv.first != "GNU.sparse.offset" && kv.first != "GNU.sparse.numbytes") continue;
    const bool want_offset = nums.size() % 2 == 0;
    if ((kv.first == "GNU.sparse.offset") != want_offset) return std::nullopt;
    const std::optional<int64_t> v = decimal(kv.second);
    if (!v) return std::nullopt;
    nums.push_back(*v);
  }
  return pairsToMap(nums);
}

// Old GNU sparse entries: 12-byte offset and length pairs; an entry whose
// offset starts with a zero byte ends the list.
Error oldGnuEntries(std::string_view area, size_t count, std::vector<SparseSpan>& map) {
  for (size_t i = 0; i < count; ++i) {
    const std::string_view off = area.substr(i * 24, field::kSparseFieldLen);
    if (off[0] == '\0') break;
    const std::optional<int64_t> o = parseNumber(off);
    const std::optional<int64_t> n = parseNumber(area.substr(i * 24 + 12, field::kSparseFieldLen));
    if (!o || !n) return ErrSparseMap;
    map.push_back({*o, *n});
  }
  return {};
}

}  // namespace

io::IoResult HeaderReader::readRaw(std::span<std::byte> p) {
  io::IoResult got = r_.Read(p);
  pos_ += static_cast<int64_t>(got.n);
  return got;
}

Error HeaderReader::readFull(std::span<std::byte> p) {
  size_t done = 0;
  int empty = 0;
  while (done < p.size()) {
    const io::IoResult got = readRaw(p.subspan(done));
    done += got.n;
    if (done == p.size()) break;
    if (got.err) {
      if (got.err == io::ErrEOF) return done == 0 ? io::ErrEOF : io::ErrUnexpectedEOF;
      return got.err;
    }
    if (got.n == 0 && ++empty >= io::kMaxEmptyReads) return io::ErrNoProgress;
    if (got.n != 0) empty = 0;
  }
  return {};
}

Error HeaderReader::skip(int64_t n) {
  if (n <= 0) return {};
  // The last block passed over is read in any case: a truncated source
  // shows here.
  const int64_t last = std::min<int64_t>(n, kBlockSize);
  if (seek_ != nullptr && n > last) {
    Result<int64_t> at = seek_->Seek(n - last, io::Whence::kCurrent);
    if (!at) return at.error();
    pos_ += n - last;
    n = last;
  }
  if (scratch_.empty()) scratch_.resize(32 * 1024);
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(scratch_.size())));
    const Error err = readFull(std::span(scratch_).first(want));
    if (err) return err == io::ErrEOF ? io::ErrUnexpectedEOF : err;
    n -= static_cast<int64_t>(want);
  }
  return {};
}

Result<std::string> HeaderReader::readExtension(int64_t size) {
  if (size < 0) return ErrNegativeSize;
  if (size > kMaxExtension) return ErrExtensionTooLarge;
  // Grow with the data actually there, not with the declared size alone.
  std::string out;
  while (static_cast<int64_t>(out.size()) < size) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(size - static_cast<int64_t>(out.size()), 65536));
    const size_t at = out.size();
    out.resize(at + chunk);
    const Error err = readFull(std::as_writable_bytes(std::span(out).subspan(at)));
    if (err) return err == io::ErrEOF ? io::ErrUnexpectedEOF : err;
  }
  if (Error err = skip(padOf(size))) return err;
  return out;
}

Error HeaderReader::readSparse1Map(Header& h, std::vector<SparseSpan>& map) {
  // Decimal numbers, one per line: the count, then offset and length pairs;
  // the map fills whole blocks at the start of the data area.
  std::string buf;
  size_t at = 0;
  int64_t taken = 0;
  auto next_number = [&]() -> std::optional<int64_t> {
    for (;;) {
      const size_t nl = buf.find('\n', at);
      if (nl != std::string::npos) {
        const std::optional<int64_t> v = decimal(std::string_view(buf).substr(at, nl - at));
        at = nl + 1;
        return v;
      }
      if (taken + kBlockSize > kMaxExtension || taken + kBlockSize > remain_) return std::nullopt;
      const size_t old = buf.size();
      buf.resize(old + kBlockSize);
      if (readFull(std::as_writable_bytes(std::span(buf).subspan(old)))) return std::nullopt;
      taken += kBlockSize;
      remain_ -= kBlockSize;
    }
  };
  const std::optional<int64_t> count = next_number();
  // Every number takes at least two bytes of the capped map area.
  if (!count || *count < 0 || *count > kMaxExtension / 4) return ErrSparseMap;
  std::vector<int64_t> nums;
  for (int64_t i = 0; i < *count * 2; ++i) {
    const std::optional<int64_t> v = next_number();
    if (!v) return ErrSparseMap;
    nums.push_back(*v);
  }
  std::optional<std::vector<SparseSpan>> m = pairsToMap(nums);
  if (!m) return ErrSparseMap;
  map = std::move(*m);
  (void)h;
  return {};
}

Error HeaderReader::startMember(Header& h, int64_t physical, std::vector<SparseSpan> map, int64_t map_bytes) {
  remain_ = physical - map_bytes;
  pad_ = padOf(physical);
  sparse_ = h.Sparse;
  if (sparse_) {
    if (Error err = checkMap(map, h.Size, remain_)) return err;
    h.Stored = 0;
    for (const SparseSpan& s : map) h.Stored += s.Length;  // checkMap kept the sum in range
    map_ = std::move(map);
    frag_ = 0;
    lpos_ = 0;
    lsize_ = h.Size;
  }
  return {};
}

Error HeaderReader::endMarker() {
  // The second block may be cut short or missing, or hold what a writer
  // left in its last record buffer: only a sound header there makes the
  // zero block a header that was wiped rather than the end.
  std::string second(kBlockSize, '\0');
  const Error err = readFull(std::as_writable_bytes(std::span(second)));
  if (err && err != io::ErrEOF && err != io::ErrUnexpectedEOF) return err;
  if (err || !SoundHeader(second)) return {};
  // A search after this damage looks at that block first.
  held_ = true;
  heldAt_ = pos_ - kBlockSize;
  heldBlock_ = std::move(second);
  return ErrLoneZero;
}

Error HeaderReader::fail(Error e, int64_t at) {
  err_ = e;
  errAt_ = at;
  return e;
}

Error HeaderReader::broken(Error e, int64_t at, std::string_view block) {
  damaged_ = true;
  damagedBlock_ = std::string(block);
  return fail(std::move(e), at);
}

Error HeaderReader::passMember() {
  const Error skipped = skip(remain_ + pad_);
  if (skipped) {
    err_ = skipped;
    errAt_ = pos_;
    errInData_ = true;
    return skipped;
  }
  remain_ = pad_ = 0;
  sparse_ = false;
  return {};
}

Error HeaderReader::takeBlock(std::string& block, int64_t at, bool first) {
  if (held_) {
    block = std::move(heldBlock_);
    held_ = false;
    return {};
  }
  const Error err = readFull(std::as_writable_bytes(std::span(block)));
  if (!err) return {};
  // The data ending after an extension header, before the member it
  // describes, is a cut archive, not its end.
  if (err == io::ErrEOF && first) return endAt(at);
  return fail(err == io::ErrEOF ? io::ErrUnexpectedEOF : err, at);
}

Error HeaderReader::endAt(int64_t at) {
  ended_ = true;
  endAt_ = at;
  return io::ErrEOF;
}

Result<int64_t> HeaderReader::checkedSize(std::string_view block, int64_t at) {
  if (!validChecksum(block)) return broken(ErrChecksum, at, block);
  const std::optional<int64_t> size = parseNumber(block.substr(field::kSize, field::kSizeLen));
  if (!size) return broken(ErrField, at, block);
  if (*size < 0) return broken(ErrNegativeSize, at, block);
  if (!fitsAt(pos_, *size)) return broken(ErrSizeRange, at, block);
  return *size;
}

Error HeaderReader::takeExtension(std::string_view block, int64_t at, int64_t size, Carried& c) {
  Result<std::string> data = readExtension(size);
  if (!data) {
    // An extension's own sizes are its header's; reading its data may fail
    // either way.
    const Error& e = data.error();
    return e == ErrNegativeSize || e == ErrExtensionTooLarge ? broken(e, at, block) : fail(e, at);
  }
  const char type = block[field::kType];
  if (type == 'L' || type == 'K') {
    std::optional<std::string> name = longName(*data);
    if (!name) return broken(ErrLongName, at, block);
    (type == 'L' ? c.longName : c.longLink) = std::move(*name);
    return {};
  }
  // A Solaris ACL is in that system's own form, and nothing here applies
  // it: the member keeps its mode alone.
  if (type == 'A') return {};
  Result<std::vector<std::pair<std::string, std::string>>> recs = parsePaxRecords(*data);
  if (!recs) return broken(recs.error(), at, block);
  for (auto& kv : *recs) {
    c.pax[kv.first] = kv.second;
    c.paxOrdered.push_back(std::move(kv));
  }
  return {};
}

Result<Header> HeaderReader::Next() {
  if (err_) return err_;
  if (ended_) return io::ErrEOF;
  if (Error err = passMember()) return err;
  const int64_t start = held_ ? heldAt_ : pos_;
  // A first block a search found after damage has nothing before it that
  // the walk accounted for: an extension header may have stood there.
  const bool searched = held_ && std::exchange(heldSearched_, false);
  Carried carried;
  std::string block(kBlockSize, '\0');
  for (;;) {
    const int64_t at = held_ ? heldAt_ : pos_;
    if (Error err = takeBlock(block, at, at == start)) return err;
    if (allZero(block)) {
      if (Error err = endMarker()) return err == ErrLoneZero ? broken(err, at, block) : fail(err, at);
      return endAt(at);
    }
    Result<int64_t> size = checkedSize(block, at);
    if (!size) return size.error();
    if (!extensionType(block[field::kType])) return member(block, at, start, searched, *size, carried);
    if (Error err = takeExtension(block, at, *size, carried)) return err;
  }
}

Result<Header> HeaderReader::member(std::string_view b, int64_t at, int64_t start, bool searched, int64_t size,
                                    Carried& c) {
  Header h;
  h.Type = b[field::kType];
  h.Start = start;
  h.Size = size;
  if (Error err = blockFields(h, b, c)) return broken(err, at, b);
  if (h.Type == 'g') {
    Result<std::string> data = readExtension(size);
    if (!data) {
      const Error& e = data.error();
      return e == ErrNegativeSize || e == ErrExtensionTooLarge ? broken(e, at, b) : fail(e, at);
    }
    Result<std::vector<std::pair<std::string, std::string>>> recs = parsePaxRecords(*data);
    if (!recs) return broken(recs.error(), at, b);
    for (auto& kv : *recs) h.Pax[kv.first] = kv.second;
    return h;
  }
  int64_t physical = size;
  if (Error err = applyPax(h, c.pax, b, physical)) return broken(err, at, b);
  // A v7 directory is a regular file whose name ends in "/".
  if ((h.Type == '0' || h.Type == '\0') && !h.Name.empty() && h.Name.back() == '/') h.Type = '5';
  if (headerOnlyType(h.Type)) physical = 0;
  std::vector<SparseSpan> map;
  int64_t map_bytes = 0;
  if (h.Type == 'S') {
    if (Error err = oldGnuSparse(h, b, at, map)) return err;
  } else if (Error err = paxSparse(h, c, physical, map, map_bytes)) {
    return broken(err, at, b);
  }
  // Only a header the walk reached member by member is known to have
  // had nothing before it: found by a search with no extension header of
  // its own, a stand-in's name says that its header, with the member's
  // real name, size and map, was lost.
  h.LostExtension = searched && at == start && standInName(h.Name);
  h.Pax = std::move(c.pax);
  if (Error err = startMember(h, physical, std::move(map), map_bytes)) return broken(err, at, b);
  return h;
}

Error HeaderReader::blockFields(Header& h, std::string_view b, const Carried& c) {
  const std::string_view magic = b.substr(field::kMagic, 6);
  const bool posix = magic == std::string_view("ustar\0", 6);
  const bool gnu = magic == "ustar ";
  h.Name = std::string(cString(b.substr(field::kName, field::kNameLen)));
  if (posix) {
    const std::string_view prefix = cString(b.substr(field::kPrefix, field::kPrefixLen));
    if (!prefix.empty()) h.Name = std::string(prefix) + "/" + h.Name;
  }
  h.LinkName = std::string(cString(b.substr(field::kLink, field::kLinkLen)));
  if (c.longName) h.Name = *c.longName;
  if (c.longLink) h.LinkName = *c.longLink;
  const std::optional<int64_t> mode = parseNumber(b.substr(field::kMode, field::kModeLen));
  const std::optional<int64_t> mtime = parseNumber(b.substr(field::kMtime, field::kMtimeLen));
  if (!mode || !mtime) return ErrField;
  h.Mode = *mode;
  h.ModTime = unixTime(*mtime);
  h.Uid = parseNumber(b.substr(field::kUid, field::kIdLen)).value_or(0);
  h.Gid = parseNumber(b.substr(field::kGid, field::kIdLen)).value_or(0);
  if (posix || gnu) {
    h.Uname = std::string(cString(b.substr(field::kUname, field::kOwnerNameLen)));
    h.Gname = std::string(cString(b.substr(field::kGname, field::kOwnerNameLen)));
  }
  if (gnu) {
    const std::optional<int64_t> atime = parseNumber(b.substr(field::kGnuAtime, field::kGnuTimeLen));
    if (atime && *atime != 0) h.AccessTime = unixTime(*atime);
  }
  // GNU tar writes a continuation's header without a magic, its offset in
  // the old GNU place.
  if (h.Type == 'M') h.ContinuedAt = parseNumber(b.substr(field::kGnuOffset, field::kSizeLen)).value_or(0);
  return {};
}

Error HeaderReader::applyPax(Header& h, const std::map<std::string, std::string>& pax, std::string_view b,
                             int64_t& physical) {
  // The member's own pax records win over the block's fields.
  if (auto it = pax.find("path"); it != pax.end() && !it->second.empty()) {
    h.Name = it->second;
    h.PaxPath = true;
  }
  if (auto it = pax.find("linkpath"); it != pax.end() && !it->second.empty()) h.LinkName = it->second;
  if (auto it = pax.find("size"); it != pax.end()) {
    const std::optional<int64_t> v = decimal(it->second);
    if (!v) return ErrField;
    if (!fitsAt(pos_, *v)) return ErrSizeRange;
    // A writer gives the block a plain number only where the size fits
    // there, for the same data: two sizes that differ say that one is
    // wrong, and neither can be trusted to lead to the next header.
    const bool plain = (static_cast<unsigned char>(b[field::kSize]) & 0x80) == 0 && h.Size != 0;
    if (plain && !headerOnlyType(h.Type) && *v != h.Size) {
      return Errorf("tar: pax 레코드의 크기 %d 와 헤더의 크기 %d 가 다르다", *v, h.Size);
    }
    physical = h.Size = *v;
  }
  if (auto it = pax.find("mtime"); it != pax.end()) {
    if (std::optional<Time> t = paxTime(it->second)) h.ModTime = localTime(*t);
  }
  if (auto it = pax.find("atime"); it != pax.end()) {
    if (std::optional<Time> t = paxTime(it->second)) h.AccessTime = localTime(*t);
  }
  return {};
}

Error HeaderReader::oldGnuSparse(Header& h, std::string_view b, int64_t at, std::vector<SparseSpan>& map) {
  h.Sparse = true;
  if (Error err = oldGnuEntries(b.substr(field::kGnuSparse, 4 * 24), 4, map)) return broken(err, at, b);
  bool extended = b[field::kGnuIsExtended] != '\0';
  std::string ext(kBlockSize, '\0');
  while (extended) {
    if (Error err = readFull(std::as_writable_bytes(std::span(ext)))) {
      return fail(err == io::ErrEOF ? io::ErrUnexpectedEOF : err, at);
    }
    if (Error err = oldGnuEntries(ext, 21, map)) return broken(err, at, b);
    extended = ext[504] != '\0';
  }
  const std::optional<int64_t> real = parseNumber(b.substr(field::kGnuRealSize, field::kSizeLen));
  if (!real || *real < 0) return broken(ErrField, at, b);
  h.Size = *real;
  return {};
}

Error HeaderReader::paxSparse(Header& h, const Carried& c, int64_t physical, std::vector<SparseSpan>& map,
                              int64_t& map_bytes) {
  const bool any = std::any_of(c.pax.begin(), c.pax.end(),
                               [](const auto& kv) { return kv.first.compare(0, 11, "GNU.sparse.") == 0; });
  if (!any) return {};
  if (auto it = c.pax.find("GNU.sparse.name"); it != c.pax.end()) {
    h.Name = it->second;
    h.PaxPath = true;
  }
  std::optional<int64_t> real;
  if (auto it = c.pax.find("GNU.sparse.realsize"); it != c.pax.end()) {
    real = decimal(it->second);
  } else if (auto it2 = c.pax.find("GNU.sparse.size"); it2 != c.pax.end()) {
    real = decimal(it2->second);
  }
  const auto major = c.pax.find("GNU.sparse.major");
  if (major != c.pax.end() && major->second == "1") {
    remain_ = physical;  // the map is read from the data area
    if (Error err = readSparse1Map(h, map)) return err;
    map_bytes = physical - remain_;
  } else if (auto it = c.pax.find("GNU.sparse.map"); it != c.pax.end()) {
    std::optional<std::vector<SparseSpan>> m = mapFromList(it->second);
    if (!m) return ErrSparseMap;
    map = std::move(*m);
  } else if (c.pax.count("GNU.sparse.offset") != 0) {
    std::optional<std::vector<SparseSpan>> m = mapFromPairs(c.paxOrdered);
    if (!m) return ErrSparseMap;
    map = std::move(*m);
  } else {
    // Only a sparse name: an ordinary member.
    return {};
  }
  if (!real || *real < 0) return ErrSparseMap;
  h.Sparse = true;
  h.Size = *real;
  return {};
}

int64_t HeaderReader::holeEnd() {
  while (frag_ < map_.size() && map_[frag_].Offset + map_[frag_].Length <= lpos_) ++frag_;
  if (frag_ < map_.size() && lpos_ >= map_[frag_].Offset) return lpos_;  // inside stored data
  return frag_ < map_.size() ? map_[frag_].Offset : lsize_;
}

int64_t HeaderReader::SkipHole(int64_t max) {
  if (err_ || !sparse_ || max <= 0 || lpos_ >= lsize_) return 0;
  const int64_t n = std::min(max, holeEnd() - lpos_);
  lpos_ += n;
  return n;
}

io::IoResult HeaderReader::readSparse(std::span<std::byte> p) {
  if (lpos_ >= lsize_) return {0, io::ErrEOF};
  const int64_t left = lsize_ - lpos_;
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), left));
  if (const int64_t hole = holeEnd(); hole > lpos_) {
    // A hole up to the next fragment or the end.
    want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), hole - lpos_));
    std::memset(p.data(), 0, want);
    lpos_ += static_cast<int64_t>(want);
    return {want, {}};
  }
  const int64_t frag_end = map_[frag_].Offset + map_[frag_].Length;
  want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), frag_end - lpos_));
  if (remain_ <= 0) return {0, io::ErrUnexpectedEOF};
  want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), remain_));
  io::IoResult got = readRaw(p.first(want));
  remain_ -= static_cast<int64_t>(got.n);
  lpos_ += static_cast<int64_t>(got.n);
  if (got.err == io::ErrEOF) got.err = io::ErrUnexpectedEOF;
  return got;
}

io::IoResult HeaderReader::Read(std::span<std::byte> p) {
  if (err_) return {0, err_};
  if (p.empty()) return {0, {}};
  if (sparse_) return readSparse(p);
  if (remain_ <= 0) return {0, io::ErrEOF};
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), remain_));
  io::IoResult got = readRaw(p.first(want));
  remain_ -= static_cast<int64_t>(got.n);
  if (got.err == io::ErrEOF && remain_ > 0) got.err = io::ErrUnexpectedEOF;
  return got;
}

}  // namespace qv::archive::tar

namespace qv::archive::tar {

bool SoundHeader(std::string_view block) {
  if (block.size() != static_cast<size_t>(kBlockSize) || !validChecksum(block)) return false;
  const char type = block[field::kType];
  const std::string_view magic = block.substr(field::kMagic, 8);
  const bool ustar = magic == std::string_view(
                                  "ustar\0"
                                  "00",
                                  8) ||
                     magic == std::string_view("ustar  \0", 8);
  if (ustar) {
    if (type != '\0' && !std::isalnum(static_cast<unsigned char>(type))) return false;
  } else {
    // A v7 header has nothing where the magic would be, and only its own kinds.
    if (!allZero(block.substr(field::kMagic, 8))) return false;
    if (type != '\0' && (type < '0' || type > '7')) return false;
  }
  if (block[field::kName] == '\0') return false;
  const std::optional<int64_t> size = parseNumber(block.substr(field::kSize, field::kSizeLen));
  return size && *size >= 0 && parseNumber(block.substr(field::kMode, field::kModeLen)) &&
         parseNumber(block.substr(field::kMtime, field::kMtimeLen));
}

bool HeaderMarks(std::string_view block) {
  if (block.size() != static_cast<size_t>(kBlockSize)) return false;
  if (block.compare(field::kMagic, 5, "ustar") == 0) return true;
  const std::optional<int64_t> stored = parseOctal(block.substr(field::kChksum, field::kChksumLen));
  if (!stored) return false;
  const int64_t off = *stored - unsignedSum(block);
  return off >= -255 && off <= 255;
}

Header DamagedHeader(std::string_view b, int64_t at) {
  Header h;
  h.Type = b[field::kType];
  h.Start = at;
  h.Name = std::string(cString(b.substr(field::kName, field::kNameLen)));
  if (b.substr(field::kMagic, 6) == std::string_view("ustar\0", 6)) {
    const std::string_view prefix = cString(b.substr(field::kPrefix, field::kPrefixLen));
    if (!prefix.empty()) h.Name = std::string(prefix) + "/" + h.Name;
  }
  h.Mode = parseNumber(b.substr(field::kMode, field::kModeLen)).value_or(0) & 07777;
  if (std::optional<int64_t> t = parseNumber(b.substr(field::kMtime, field::kMtimeLen))) h.ModTime = unixTime(*t);
  h.Size = std::max<int64_t>(0, parseNumber(b.substr(field::kSize, field::kSizeLen)).value_or(0));
  return h;
}

std::optional<int64_t> NextAfterDamaged(std::string_view b, int64_t at) {
  std::optional<int64_t> size = parseNumber(b.substr(field::kSize, field::kSizeLen));
  if (!size || *size < 0) return std::nullopt;
  if (headerOnlyType(b[field::kType])) size = 0;
  const std::optional<int64_t> data = CheckedAdd(at, kBlockSize);
  if (!data || !fitsAt(*data, *size)) return std::nullopt;
  return *data + *size + padOf(*size);
}

std::optional<int64_t> FurthestAfterDamaged(std::string_view b, int64_t at) {
  const std::string_view f = b.substr(field::kSize, field::kSizeLen);
  if ((static_cast<unsigned char>(f[0]) & 0x80) != 0) return std::nullopt;
  // Eleven digits and a terminator, as writers give it: whatever the damage
  // made of a digit, a leading blank or the terminator, no digit there was
  // larger than 7, and a field written shorter reads no smaller this way.
  int64_t size = 0;
  for (const char c : f.substr(0, field::kSizeLen - 1)) size = size * 8 + (c >= '0' && c <= '7' ? c - '0' : 7);
  const std::optional<int64_t> data = CheckedAdd(at, kBlockSize);
  if (!data || !fitsAt(*data, size)) return std::nullopt;
  return *data + size + padOf(size);
}

}  // namespace qv::archive::tar
