/*
 * Parses 7z header bytes into Header, StreamsInfo, Folder and FileRecord records. Every read goes
 * through a HeaderCursor, which checks the bytes left and fails with a wrapped ErrCorrupt instead
 * of reading past the end. Counts that size an allocation are checked against the unread bytes
 * first, and reservations are capped at kInitialRoom, so a large count in a short header cannot
 * make a large allocation on its own. ParseNextHeader reads what the start header points at:
 * either a plain header, or the streams info of an encoded header for the caller to decode.
 * ParseHeader then reads the decoded bytes, which must be a plain header. Sections are read in a
 * fixed order, and a header must be consumed to its last byte.
 */
#include "archive/format/sevenz/header.h"

#include <algorithm>
#include <string>

#include "archive/binary.h"
#include "archive/errors.h"
#include "base/utf.h"

namespace qv::archive::sevenz {

namespace {

// This is the upper bound for every count read through Count; sums of stream counts are checked
// against it too.
constexpr uint64_t kCountLimit = uint64_t{1} << 32;
// No real coder graph comes near these; they keep the graph small enough to
// check exhaustively.
constexpr uint64_t kMaxCoders = 64;
constexpr uint64_t kMaxCoderStreams = 64;
// This is the largest reservation made up front from a header count; vectors grow beyond it only
// as elements are actually read.
constexpr size_t kInitialRoom = 1024;

Error HeaderError(std::string_view what) { return Errorf("%w: 7z 헤더: %s", ErrCorrupt, what); }

// A read position in header bytes. Every read checks what is left.
class HeaderCursor {
 public:
  explicit HeaderCursor(std::string_view b) : b_(b) {}

  size_t Remaining() const { return b_.size() - pos_; }

  Result<uint8_t> Byte() {
    if (Remaining() < 1) return HeaderError("헤더가 중간에 끝났다");
    return static_cast<uint8_t>(b_[pos_++]);
  }

  // The variable-length number: the leading one bits of the first byte say
  // how many bytes follow.
  Result<uint64_t> Number() {
    // The following bytes fill the value from the low end, and the bits of the first byte below
    // its first zero bit become the high part: 0x05 is 5, 0x81 0x23 is 0x23 | 1 << 8 = 0x123, and
    // 0xFF takes all eight following bytes and none of its own bits.
    Result<uint8_t> first = Byte();
    if (!first) return first.error();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((*first & mask) == 0) {
        const uint64_t high = *first & (mask - 1u);
        return value | (high << (8 * i));
      }
      Result<uint8_t> next = Byte();
      if (!next) return next.error();
      value |= static_cast<uint64_t>(*next) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  Result<uint32_t> U32() {
    if (Remaining() < 4) return HeaderError("헤더가 중간에 끝났다");
    const uint32_t v = LE32(b_.data() + pos_);
    pos_ += 4;
    return v;
  }

  Result<uint64_t> U64() {
    if (Remaining() < 8) return HeaderError("헤더가 중간에 끝났다");
    const uint64_t v = LE64(b_.data() + pos_);
    pos_ += 8;
    return v;
  }

  // Returns a view into the header buffer, so it is valid only while those bytes are.
  Result<std::string_view> Bytes(uint64_t n) {
    if (n > Remaining()) return HeaderError("필드가 헤더 밖으로 나간다");
    std::string_view out = b_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }

  // A count: below 2^32, not 0 when required.
  Result<uint64_t> Count(std::string_view what, bool required) {
    Result<uint64_t> n = Number();
    if (!n) return n;
    if (*n >= kCountLimit) return HeaderError(Sprintf("%s 수가 너무 크다 (%d)", what, *n));
    if (required && *n == 0) return HeaderError(Sprintf("%s 수가 0 이다", what));
    return n;
  }

  // A count that is about to be allocated for at once must be backed by the
  // bytes still unread (8 elements per byte at the densest, a bit vector).
  Error CheckBacked(uint64_t n, std::string_view what) const {
    // With 10 bytes left, at most 80 elements are accepted.
    if (n > 8 * static_cast<uint64_t>(Remaining())) {
      return HeaderError(Sprintf("%s 수 %d 가 남은 헤더 %d 바이트에 비해 너무 크다", what, n, Remaining()));
    }
    return {};
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// Reads n bits, most significant first.
Result<std::vector<bool>> ReadBits(HeaderCursor& c, uint64_t n) {
  if (n == 0) return HeaderError("빈 비트 벡터");
  // Bits are packed eight per byte, most significant first: n = 10 reads two bytes, and bit 8 is
  // the top bit of the second byte.
  Result<std::string_view> raw = c.Bytes((n + 7) / 8);
  if (!raw) return raw.error();
  std::vector<bool> bits(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    bits[i] = ((static_cast<uint8_t>((*raw)[i / 8]) >> (7 - i % 8)) & 1) != 0;
  }
  return bits;
}

// A bit vector led by an "all set" byte.
Result<std::vector<bool>> ReadDefined(HeaderCursor& c, uint64_t n) {
  Result<uint8_t> all = c.Byte();
  if (!all) return all.error();
  // A zero lead byte means a bit vector follows. Any other value marks all n entries as set
  // without reading more, so the count is checked against what is left instead.
  if (*all == 0) return ReadBits(c, n);
  if (n == 0) return HeaderError("빈 비트 벡터");
  if (Error err = c.CheckBacked(n, "항목")) return err;
  return std::vector<bool>(static_cast<size_t>(n), true);
}

Result<std::vector<std::optional<uint32_t>>> ReadDigests(HeaderCursor& c, uint64_t n) {
  Result<std::vector<bool>> defined = ReadDefined(c, n);
  if (!defined) return defined.error();
  std::vector<std::optional<uint32_t>> out;
  // Each set entry is followed, in order, by a 4-byte little-endian value; clear entries get no
  // value.
  out.reserve(std::min<size_t>(defined->size(), kInitialRoom));
  for (bool d : *defined) {
    if (!d) {
      out.emplace_back();
      continue;
    }
    Result<uint32_t> v = c.U32();
    if (!v) return v.error();
    out.emplace_back(*v);
  }
  return out;
}

Error Expect(HeaderCursor& c, uint8_t id, std::string_view what) {
  Result<uint8_t> b = c.Byte();
  if (!b) return b.error();
  if (*b != id) return HeaderError(Sprintf("%s 자리에 0x%02x 가 있다", what, *b));
  return {};
}

// Pack info is the pack position, the pack stream count, and then properties up to kEnd: sizes,
// which are required and take one number per stream, and CRCs, which are read only to step over
// them.
Error ReadPackInfo(HeaderCursor& c, StreamsInfo& s) {
  Result<uint64_t> pos = c.Number();
  if (!pos) return pos.error();
  s.pack_pos = *pos;
  Result<uint64_t> n = c.Count("팩 스트림", true);
  if (!n) return n.error();
  if (Error err = c.CheckBacked(*n, "팩 스트림")) return err;
  bool have_sizes = false;
  for (;;) {
    Result<uint8_t> id = c.Byte();
    if (!id) return id.error();
    if (*id == nid::kEnd) break;
    if (*id == nid::kSize) {
      // A repeated size property replaces the earlier list.
      s.pack_sizes.clear();
      s.pack_sizes.reserve(std::min<size_t>(*n, kInitialRoom));
      for (uint64_t i = 0; i < *n; ++i) {
        Result<uint64_t> v = c.Number();
        if (!v) return v.error();
        s.pack_sizes.push_back(*v);
      }
      have_sizes = true;
    } else if (*id == nid::kCRC) {
      Result<std::vector<std::optional<uint32_t>>> d = ReadDigests(c, *n);  // kept by nobody: data CRCs cover it
      if (!d) return d.error();
    } else {
      return HeaderError(Sprintf("팩 정보에 모르는 속성 0x%02x", *id));
    }
  }
  if (!have_sizes) return HeaderError("팩 스트림 크기가 없다");
  return {};
}

// Each coder starts with a flags byte. The low nibble is the length of the method id, 0x10 means
// explicit in-stream and out-stream counts follow, 0x20 means a length-prefixed property block
// follows, and 0x80 is refused.
Result<Folder> ReadFolder(HeaderCursor& c) {
  Folder f;
  Result<uint64_t> n = c.Count("코더", true);
  if (!n) return n.error();
  if (*n > kMaxCoders) return HeaderError(Sprintf("블록의 코더가 너무 많다 (%d)", *n));
  for (uint64_t i = 0; i < *n; ++i) {
    Result<uint8_t> flags = c.Byte();
    if (!flags) return flags.error();
    Coder coder;
    coder.method_size = *flags & 0x0F;
    if (coder.method_size > 8) return HeaderError("메서드 id 가 8바이트를 넘는다");
    if ((*flags & 0x80) != 0) return HeaderError("대체 메서드 표시는 쓰이지 않는다");
    Result<std::string_view> id = c.Bytes(coder.method_size);
    if (!id) return id.error();
    // The id bytes are big-endian: 03 01 01 gives 0x030101.
    for (char b : *id) coder.method = coder.method << 8 | static_cast<uint8_t>(b);
    if ((*flags & 0x10) != 0) {
      Result<uint64_t> in = c.Count("코더 입력 스트림", true);
      if (!in) return in.error();
      Result<uint64_t> out = c.Count("코더 출력 스트림", true);
      if (!out) return out.error();
      if (*in > kMaxCoderStreams || *out > kMaxCoderStreams) return HeaderError("코더의 스트림이 너무 많다");
      coder.num_in = *in;
      coder.num_out = *out;
    }
    if ((*flags & 0x20) != 0) {
      Result<uint64_t> size = c.Number();
      if (!size) return size.error();
      Result<std::string_view> props = c.Bytes(*size);
      if (!props) return props.error();
      coder.props.assign(props->data(), props->size());
    }
    f.num_in_total += coder.num_in;
    f.num_out_total += coder.num_out;
    f.coders.push_back(std::move(coder));
  }
  // From here on, stream indexes are global across the folder's coders, numbered in coder order.
  if (f.num_in_total > kMaxCoderStreams || f.num_out_total > kMaxCoderStreams) return HeaderError("블록의 스트림이 너무 많다");
  // There is one bind for every out-stream but the main one; the in-streams left over are read
  // from pack streams.
  const uint64_t num_binds = f.num_out_total - 1;
  if (f.num_in_total < num_binds) return HeaderError("묶음 수가 입력 스트림보다 많다");
  std::vector<bool> in_bound(f.num_in_total), out_bound(f.num_out_total);
  for (uint64_t i = 0; i < num_binds; ++i) {
    Result<uint64_t> in = c.Count("묶음 입력 번호", false);
    if (!in) return in.error();
    Result<uint64_t> out = c.Count("묶음 출력 번호", false);
    if (!out) return out.error();
    if (*in >= f.num_in_total || *out >= f.num_out_total) return HeaderError("묶음 번호가 범위 밖이다");
    if (in_bound[*in] || out_bound[*out]) return HeaderError("같은 스트림이 두 번 묶였다");
    in_bound[*in] = out_bound[*out] = true;
    f.binds.push_back({*in, *out});
  }
  const uint64_t num_packed = f.num_in_total - num_binds;
  if (num_packed == 0) return HeaderError("블록에 팩 스트림이 없다");
  // A single pack stream is not stored, because it is the first unbound in-stream: with one coder
  // of one in-stream and one out-stream there are no binds, and in-stream 0 is packed.
  if (num_packed == 1) {
    for (uint64_t i = 0; i < f.num_in_total; ++i) {
      if (!in_bound[i]) {
        f.packed.push_back(i);
        break;
      }
    }
  } else {
    // Several pack streams are listed explicitly, and each must be an unbound in-stream used once.
    for (uint64_t i = 0; i < num_packed; ++i) {
      Result<uint64_t> idx = c.Count("팩 스트림 번호", false);
      if (!idx) return idx.error();
      if (*idx >= f.num_in_total || in_bound[*idx]) return HeaderError("팩 스트림 번호가 잘못되었다");
      in_bound[*idx] = true;
      f.packed.push_back(*idx);
    }
  }
  return f;
}

// Unpack info is kFolder, the folder count, an external flag that must be 0, and the folders. Then
// comes kCodersUnpackSize with one size per out-stream of each folder in turn, then optional
// folder CRCs before kEnd.
Error ReadUnpackInfo(HeaderCursor& c, StreamsInfo& s) {
  if (Error err = Expect(c, nid::kFolder, "블록 목록")) return err;
  Result<uint64_t> n = c.Count("블록", true);
  if (!n) return n.error();
  if (Error err = c.CheckBacked(*n, "블록")) return err;
  Result<uint8_t> external = c.Byte();
  if (!external) return external.error();
  if (*external != 0) return HeaderError("외부 블록 목록은 지원하지 않는다");
  s.folders.clear();
  s.folders.reserve(std::min<size_t>(*n, kInitialRoom));
  for (uint64_t i = 0; i < *n; ++i) {
    Result<Folder> f = ReadFolder(c);
    if (!f) return f.error();
    s.folders.push_back(std::move(*f));
  }
  if (Error err = Expect(c, nid::kCodersUnpackSize, "풀린 크기")) return err;
  for (Folder& f : s.folders) {
    for (uint64_t i = 0; i < f.num_out_total; ++i) {
      Result<uint64_t> v = c.Number();
      if (!v) return v.error();
      f.unpack_sizes.push_back(*v);
    }
  }
  for (;;) {
    Result<uint8_t> id = c.Byte();
    if (!id) return id.error();
    if (*id == nid::kEnd) break;
    if (*id != nid::kCRC) return HeaderError(Sprintf("블록 정보에 모르는 속성 0x%02x", *id));
    Result<std::vector<std::optional<uint32_t>>> d = ReadDigests(c, s.folders.size());
    if (!d) return d.error();
    // A later CRC property overwrites the folder CRCs from an earlier one.
    for (size_t i = 0; i < s.folders.size(); ++i) s.folders[i].crc = (*d)[i];
  }
  return {};
}

// Used when the streams info has no substreams section: each folder holds one stream of its whole
// unpack size and carries the folder's CRC.
void DefaultSubStreams(StreamsInfo& s) {
  s.streams_per_folder.assign(s.folders.size(), 1);
  s.stream_sizes.clear();
  s.stream_crcs.clear();
  for (const Folder& f : s.folders) {
    s.stream_sizes.push_back(f.UnpackSize());
    s.stream_crcs.push_back(f.crc);
  }
}

// Per-folder stream counts come first if present (one each by default, and possibly zero). Then
// come kSize with the sizes, then CRCs for the streams not already covered, up to kEnd.
Error ReadSubStreams(HeaderCursor& c, StreamsInfo& s) {
  s.streams_per_folder.assign(s.folders.size(), 1);
  Result<uint8_t> id = c.Byte();
  if (!id) return id.error();
  uint64_t total = s.folders.size();
  if (*id == nid::kNumUnpackStream) {
    total = 0;
    for (uint64_t& n : s.streams_per_folder) {
      Result<uint64_t> v = c.Count("블록 안 스트림", false);
      if (!v) return v.error();
      n = *v;
      total += n;
      if (total >= kCountLimit) return HeaderError("스트림 수의 합이 너무 크다");
    }
    id = c.Byte();
    if (!id) return id.error();
  }
  // Refuses a stream total that the unread bytes could not back, as with the other counts.
  if (Error err = c.CheckBacked(total, "스트림")) return err;
  s.stream_sizes.clear();
  s.stream_sizes.reserve(std::min<size_t>(total, kInitialRoom));
  const bool have_sizes = *id == nid::kSize;
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint64_t n = s.streams_per_folder[i];
    if (n == 0) continue;
    const uint64_t folder_size = s.folders[i].UnpackSize();
    uint64_t sum = 0;
    if (n > 1 && !have_sizes) return HeaderError("블록 안 스트림의 크기가 없다");
    // A folder with n streams stores n - 1 sizes, and the last stream takes the rest. Folder size
    // 100 with sizes 30 and 50 gives 30, 50, 20, while a second size of 80 exceeds 100 - 30 = 70
    // and is refused.
    for (uint64_t k = 1; k < n; ++k) {
      Result<uint64_t> v = c.Number();
      if (!v) return v.error();
      if (*v > folder_size - sum) return HeaderError("스트림 크기의 합이 블록 크기를 넘는다");
      sum += *v;
      s.stream_sizes.push_back(*v);
    }
    s.stream_sizes.push_back(folder_size - sum);
  }
  // The byte after the sizes is the next property id; without kSize, id already holds it.
  if (have_sizes) {
    id = c.Byte();
    if (!id) return id.error();
  }
  // Streams whose CRC the folder record does not already give.
  uint64_t unknown = 0;
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint64_t n = s.streams_per_folder[i];
    // A folder of exactly one stream whose folder record already has a CRC needs no stream CRC.
    // Every other stream is listed in the digest vector, and zero-stream folders add nothing.
    if (!(n == 1 && s.folders[i].crc)) unknown += n;
  }
  std::vector<std::optional<uint32_t>> digests;
  for (;;) {
    if (*id == nid::kEnd) break;
    if (*id != nid::kCRC) return HeaderError(Sprintf("스트림 정보에 모르는 속성 0x%02x", *id));
    Result<std::vector<std::optional<uint32_t>>> d = ReadDigests(c, unknown);
    if (!d) return d.error();
    digests = std::move(*d);
    id = c.Byte();
    if (!id) return id.error();
  }
  s.stream_crcs.clear();
  // next walks the digest vector in stream order; if no CRC property was read, every such stream
  // gets no CRC.
  size_t next = 0;
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const uint64_t n = s.streams_per_folder[i];
    if (n == 1 && s.folders[i].crc) {
      s.stream_crcs.push_back(s.folders[i].crc);
      continue;
    }
    for (uint64_t k = 0; k < n; ++k) {
      s.stream_crcs.push_back(next < digests.size() ? digests[next] : std::nullopt);
      ++next;
    }
  }
  return {};
}

// The sections are optional but must come in this order: pack info, unpack info, substreams, then
// kEnd.
Result<StreamsInfo> ReadStreamsInfo(HeaderCursor& c) {
  StreamsInfo s;
  Result<uint8_t> id = c.Byte();
  if (!id) return id.error();
  if (*id == nid::kPackInfo) {
    if (Error err = ReadPackInfo(c, s)) return err;
    id = c.Byte();
    if (!id) return id.error();
  }
  if (*id == nid::kUnpackInfo) {
    if (Error err = ReadUnpackInfo(c, s)) return err;
    id = c.Byte();
    if (!id) return id.error();
  }
  if (*id == nid::kSubStreamsInfo) {
    if (Error err = ReadSubStreams(c, s)) return err;
    id = c.Byte();
    if (!id) return id.error();
  } else {
    DefaultSubStreams(s);
  }
  if (*id != nid::kEnd) return HeaderError(Sprintf("스트림 정보에 모르는 속성 0x%02x", *id));
  return s;
}

// Reads the values of a time or attribute property into the files that have
// one.
template <class T, class Read, class Store>
Error ReadDefinedValues(HeaderCursor& c, uint64_t n, Read read, Store store) {
  // The layout is a defined vector, an external flag that must be 0, and then one value per
  // defined file. store receives the file's index, so values can be kept before the file records
  // exist.
  Result<std::vector<bool>> defined = ReadDefined(c, n);
  if (!defined) return defined.error();
  Result<uint8_t> external = c.Byte();
  if (!external) return external.error();
  if (*external != 0) return HeaderError("외부 데이터 참조는 지원하지 않는다");
  for (size_t i = 0; i < defined->size(); ++i) {
    if (!(*defined)[i]) continue;
    Result<T> v = read(c);
    if (!v) return v.error();
    store(i, *v);
  }
  return {};
}

// Names are NUL-terminated UTF-16LE strings placed back to back and converted with utf::FromUtf16
// one at a time. Reading stops after n names or when fewer than two bytes are left, and the result
// must have exactly n names.
Result<std::vector<std::string>> ReadNames(HeaderCursor& c, uint64_t n) {
  Result<uint8_t> external = c.Byte();
  if (!external) return external.error();
  if (*external != 0) return HeaderError("외부 이름 목록은 지원하지 않는다");
  std::vector<std::string> names;
  names.reserve(std::min<size_t>(n, kInitialRoom));
  std::u16string unit;
  while (c.Remaining() >= 2 && names.size() < n) {
    Result<std::string_view> pair = c.Bytes(2);
    if (!pair) return pair.error();
    const char16_t ch = static_cast<char16_t>(LE16(pair->data()));
    if (ch == 0) {
      names.push_back(utf::FromUtf16(unit));
      unit.clear();
    } else {
      unit.push_back(ch);
    }
  }
  if (names.size() != n) return HeaderError("이름 수가 파일 수와 다르다");
  return names;
}

// Each file property is an id, a size and a body. The body gets its own cursor, so a property
// cannot read beyond its size, and an unknown property is skipped whole.
Result<std::vector<FileRecord>> ReadFiles(HeaderCursor& c, uint64_t total_streams) {
  Result<uint64_t> n = c.Count("파일", true);
  if (!n) return n.error();
  if (Error err = c.CheckBacked(*n, "파일")) return err;
  std::vector<bool> empty_stream, empty_file, anti;
  uint64_t num_empty = 0;
  std::vector<std::string> names;
  // Per-file values, filled only as the header actually carries them.
  std::vector<std::pair<size_t, uint64_t>> ctimes, atimes, mtimes;
  std::vector<std::pair<size_t, uint32_t>> attribs;
  for (;;) {
    Result<uint8_t> type = c.Byte();
    if (!type) return type.error();
    if (*type == nid::kEnd) break;
    Result<uint64_t> size = c.Number();
    if (!size) return size.error();
    Result<std::string_view> body = c.Bytes(*size);
    if (!body) return body.error();
    HeaderCursor p(*body);
    Error err;
    switch (*type) {
      // kEmptyStream marks the files without data and resets the empty-file and anti vectors to
      // one clear bit per such file. Those two properties are sized by that count, so if they come
      // before it they fail as an empty bit vector.
      case nid::kEmptyStream: {
        Result<std::vector<bool>> bits = ReadBits(p, *n);
        if (!bits) return bits.error();
        empty_stream = std::move(*bits);
        num_empty = static_cast<uint64_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        empty_file.assign(num_empty, false);
        anti.assign(num_empty, false);
        break;
      }
      case nid::kEmptyFile:
      case nid::kAnti: {
        Result<std::vector<bool>> bits = ReadBits(p, num_empty);
        if (!bits) return bits.error();
        (*type == nid::kEmptyFile ? empty_file : anti) = std::move(*bits);
        break;
      }
      case nid::kName: {
        Result<std::vector<std::string>> v = ReadNames(p, *n);
        if (!v) return v.error();
        names = std::move(*v);
        break;
      }
      case nid::kCTime:
      case nid::kATime:
      case nid::kMTime: {
        auto& list = *type == nid::kCTime ? ctimes : *type == nid::kATime ? atimes : mtimes;
        list.clear();
        err = ReadDefinedValues<uint64_t>(
            p, *n, [](HeaderCursor& q) { return q.U64(); }, [&](size_t i, uint64_t v) { list.emplace_back(i, v); });
        break;
      }
      case nid::kWinAttributes:
        attribs.clear();
        err = ReadDefinedValues<uint32_t>(
            p, *n, [](HeaderCursor& q) { return q.U32(); }, [&](size_t i, uint32_t v) { attribs.emplace_back(i, v); });
        break;
      default:
        break;  // comments, start positions, padding: nothing a reader needs
    }
    if (err) return err;
  }
  // Files with data must match the streams one to one: 10 files of which 3 are empty need 7
  // streams.
  if (*n - num_empty != total_streams) {
    return HeaderError(Sprintf("데이터가 있는 파일 %d 개와 스트림 %d 개가 맞지 않는다", *n - num_empty, total_streams));
  }
  // The count is now backed by real records: streams or bits of the header.
  std::vector<FileRecord> files(static_cast<size_t>(*n));
  size_t empty_index = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    FileRecord& f = files[i];
    // names is either empty or exactly n long, as ReadNames requires.
    if (!names.empty()) f.name = std::move(names[i]);
    if (!empty_stream.empty() && empty_stream[i]) {
      f.has_stream = false;
      // empty_index counts the empty-stream files seen so far and indexes empty_file and anti,
      // which hold one bit per such file.
      f.empty_file = empty_file[empty_index];
      f.anti = anti[empty_index];
      ++empty_index;
    }
  }
  // The indexes stored by ReadDefinedValues are below n, the length of their defined vector.
  for (auto [i, v] : ctimes) files[i].ctime = v;
  for (auto [i, v] : atimes) files[i].atime = v;
  for (auto [i, v] : mtimes) files[i].mtime = v;
  for (auto [i, v] : attribs) files[i].attrib = v;
  return files;
}

// A header lists archive properties (skipped), additional streams (parsed and dropped), main
// streams info and files info, all optional and in this order. It ends with kEnd and nothing after
// it.
Result<Header> ReadHeaderBody(HeaderCursor& c) {
  Header h;
  Result<uint8_t> id = c.Byte();
  if (!id) return id.error();
  if (*id == nid::kArchiveProperties) {
    for (;;) {
      Result<uint8_t> type = c.Byte();
      if (!type) return type.error();
      if (*type == 0) break;
      Result<uint64_t> size = c.Number();
      if (!size) return size.error();
      if (Result<std::string_view> skip = c.Bytes(*size); !skip) return skip.error();
    }
    id = c.Byte();
    if (!id) return id.error();
  }
  if (*id == nid::kAdditionalStreamsInfo) {
    Result<StreamsInfo> extra = ReadStreamsInfo(c);  // only external data uses it, which is refused
    if (!extra) return extra.error();
    id = c.Byte();
    if (!id) return id.error();
  }
  if (*id == nid::kMainStreamsInfo) {
    Result<StreamsInfo> s = ReadStreamsInfo(c);
    if (!s) return s.error();
    h.main = std::move(*s);
    id = c.Byte();
    if (!id) return id.error();
  }
  uint64_t total_streams = 0;
  // Streams per folder were checked to sum below 2^32, or default to one per folder, so this sum
  // cannot overflow.
  for (uint64_t n : h.main.streams_per_folder) total_streams += n;
  if (*id == nid::kFilesInfo) {
    Result<std::vector<FileRecord>> files = ReadFiles(c, total_streams);
    if (!files) return files.error();
    h.files = std::move(*files);
    id = c.Byte();
    if (!id) return id.error();
  } else if (total_streams != 0) {
    return HeaderError("스트림은 있는데 파일 목록이 없다");
  }
  if (*id != nid::kEnd) return HeaderError(Sprintf("헤더에 모르는 속성 0x%02x", *id));
  if (c.Remaining() != 0) return HeaderError(Sprintf("헤더 뒤에 %d 바이트가 남았다", c.Remaining()));
  return h;
}

}  // namespace

// The main out-stream is the first one that no bind reads. With coders A and B and a single bind
// from out 1 to in 0, out 0 is main. The 0 after the loop is reached only when every output is
// bound, which CheckFolder refuses.
uint64_t Folder::MainOut() const {
  for (uint64_t i = 0; i < num_out_total; ++i) {
    const bool bound = std::any_of(binds.begin(), binds.end(), [i](const BindPair& b) { return b.out == i; });
    if (!bound) return i;
  }
  return 0;
}

// A plain header is parsed at once. An encoded one yields only the streams info of where it is
// packed, which the caller decodes and hands to ParseHeader.
Result<NextHeader> ParseNextHeader(std::string_view bytes) {
  HeaderCursor c(bytes);
  Result<uint8_t> id = c.Byte();
  if (!id) return id.error();
  NextHeader out;
  if (*id == nid::kHeader) {
    Result<Header> h = ReadHeaderBody(c);
    if (!h) return h.error();
    out.header = std::move(*h);
    return out;
  }
  if (*id != nid::kEncodedHeader) return HeaderError(Sprintf("헤더가 0x%02x 로 시작한다", *id));
  Result<StreamsInfo> s = ReadStreamsInfo(c);
  if (!s) return s.error();
  if (c.Remaining() != 0) return HeaderError(Sprintf("헤더 뒤에 %d 바이트가 남았다", c.Remaining()));
  if (s->folders.empty()) return HeaderError("인코딩된 헤더에 블록이 없다");
  out.encoded = true;
  out.encoding = std::move(*s);
  return out;
}

Result<Header> ParseHeader(std::string_view bytes) {
  HeaderCursor c(bytes);
  Result<uint8_t> id = c.Byte();
  if (!id) return id.error();
  // The decoded bytes must be a plain header, so encoding nests only one level deep.
  if (*id != nid::kHeader) return HeaderError("풀어 낸 헤더가 헤더가 아니다 (인코딩은 한 번만 허용)");
  return ReadHeaderBody(c);
}

// Prints the method_size id bytes most significant first with no separators: size 3 with 0x030101
// gives "030101", and an id of size 0 prints as "00".
std::string MethodHex(const Coder& c) {
  if (c.method_size == 0) return "00";
  std::string out;
  for (size_t i = c.method_size; i-- > 0;) out += Sprintf("%02X", (c.method >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace qv::archive::sevenz
