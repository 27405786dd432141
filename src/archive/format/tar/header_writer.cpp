/*
 * Turns entry headers into 512-byte tar blocks and counts each entry's data through to its
 * padding. WriteHeader first settles the previous entry, then writes either one ustar block or,
 * when a field does not fit, an 'x' block with its pax records and a ustar block holding what does
 * fit. Write counts data against remain_, FinishEntry writes the padding recorded in pad_, and
 * Close settles the last entry and adds two zero blocks. Every byte goes through put, which keeps
 * the first failure and returns it from then on.
 */
#include "archive/format/tar/header_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "archive/format/tar/fields.h"
#include "archive/format/tar/pax.h"

namespace qv::archive::tar {

namespace {

const Error ErrTooMuchData = NewError("tar: 헤더의 크기보다 많은 데이터");
const Error ErrTooLittleData = NewError("tar: 항목 데이터가 헤더의 크기보다 짧다");
const Error ErrWriterClosed = NewError("tar: 닫힌 헤더 라이터");

// The largest number of seconds that 11 octal digits hold.
constexpr int64_t kUstarMaxTime = 077777777777;

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Drops each byte of 0x80 or above before cutting to max, so the result is ASCII and never longer
// than max.
std::string asciiOnly(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  if (out.size() > max) out.resize(max);
  return out;
}

// A name of over 100 ASCII bytes split into a prefix of 1 to 155 bytes and
// a non-empty rest of at most 100, at the last "/" that allows it.
bool splitName(std::string_view name, std::string_view& prefix, std::string_view& rest) {
  size_t length = name.size();
  if (length <= field::kNameLen || !isASCII(name)) return false;
  // Only a slash within the first kPrefixLen+1 bytes can end a prefix that fits.
  if (length > field::kPrefixLen + 1) {
    length = field::kPrefixLen + 1;
  } else if (name[length - 1] == '/') {
    --length;
  }
  // Example: 40 bytes, "/", then an 89-byte file name (130 in all) finds i = 40, giving a 40-byte
  // prefix and an 89-byte rest.
  const size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  const size_t nlen = name.size() - i - 1;
  if (nlen == 0 || nlen > field::kNameLen || i > field::kPrefixLen) return false;
  prefix = name.substr(0, i);
  rest = name.substr(i + 1);
  return true;
}

// Writes width-1 zero-padded octal digits and a closing NUL; 0644 in a width of 8 becomes
// "0000644\0". The loop stops once v reaches 0 or the digits run out, so a value of 0 or less
// gives all zeros.
void putOctal(std::string& b, size_t off, size_t width, int64_t v) {
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i > 0 && v > 0; --i, v >>= 3) digits[i - 1] = static_cast<char>('0' + (v & 7));
  std::memcpy(b.data() + off, digits.data(), width - 1);
  b[off + width - 1] = '\0';
}

void putText(std::string& b, size_t off, size_t width, std::string_view s) {
  if (s.empty()) return;  // an empty view may hold no pointer at all
  // Copies at most width bytes with no terminator: a text of exactly width bytes fills the field,
  // and a shorter one ends in the zeros the block began with.
  std::memcpy(b.data() + off, s.data(), std::min(width, s.size()));
}

// The largest number 7 octal digits hold: owners and device numbers.
constexpr int64_t kUstarMaxId = 07777777;

bool idFits(int64_t v) { return v >= 0 && v <= kUstarMaxId; }
bool ownerNameFits(std::string_view s) { return s.size() <= field::kOwnerNameLen && isASCII(s); }

// What a header block holds beside its name, type, link and size.
struct BlockMeta {
  uint32_t mode = 0;
  int64_t mtime = 0;
  int64_t uid = 0, gid = 0;
  std::string_view uname, gname;
  int64_t devMajor = 0, devMinor = 0;
};

// Ids, owner names and device numbers that ustar cannot hold become 0 or empty; WriteHeader
// carries ids and owner names that did not fit in pax records instead.
BlockMeta metaOf(const OutHeader& h, int64_t mtime) {
  return BlockMeta{.mode = h.Mode,
                   .mtime = mtime,
                   .uid = idFits(h.Uid) ? h.Uid : 0,
                   .gid = idFits(h.Gid) ? h.Gid : 0,
                   .uname = ownerNameFits(h.Uname) ? std::string_view(h.Uname) : std::string_view(),
                   .gname = ownerNameFits(h.Gname) ? std::string_view(h.Gname) : std::string_view(),
                   .devMajor = idFits(h.DevMajor) ? h.DevMajor : 0,
                   .devMinor = idFits(h.DevMinor) ? h.DevMinor : 0};
}

std::string block(std::string_view name, char type, std::string_view link, int64_t size, const BlockMeta& meta,
                  std::string_view prefix) {
  std::string b(kBlockSize, '\0');
  putText(b, field::kName, field::kNameLen, name);
  putOctal(b, field::kMode, field::kModeLen, meta.mode);
  putOctal(b, field::kUid, field::kIdLen, meta.uid);
  putOctal(b, field::kGid, field::kIdLen, meta.gid);
  putOctal(b, field::kSize, field::kSizeLen, size);
  putOctal(b, field::kMtime, field::kMtimeLen, meta.mtime);
  b[field::kType] = type;
  putText(b, field::kLink, field::kLinkLen, link);
  // Adjacent literals keep the inner NUL: six bytes of magic, then the two-byte version.
  std::memcpy(b.data() + field::kMagic, "ustar\0" "00", 8);
  putText(b, field::kUname, field::kOwnerNameLen, meta.uname);
  putText(b, field::kGname, field::kOwnerNameLen, meta.gname);
  putOctal(b, field::kDevMajor, field::kDevLen, meta.devMajor);
  putOctal(b, field::kDevMinor, field::kDevLen, meta.devMinor);
  putText(b, field::kPrefix, field::kPrefixLen, prefix);
  // Six octal digits, a zero byte and a space.
  putOctal(b, field::kChksum, 7, unsignedSum(b));
  b[field::kChksum + 7] = ' ';
  return b;
}

// Seconds, then "." and the fraction without trailing zeros.
std::string paxTime(const Time& t) {
  int64_t secs = t.Unix();
  int64_t nsecs = t.Nanosecond();
  if (nsecs == 0) return std::to_string(secs);
  std::string sign;
  if (secs < 0) {
    sign = "-";
    // For a negative time these give the magnitude: Unix -2 with 500000000 ns becomes secs 1 and
    // nsecs 500000000, written "-1.5".
    secs = -(secs + 1);
    nsecs = 1000000000 - nsecs;
  }
  std::string frac = std::to_string(nsecs);
  // Pads to nine digits before the zeros are trimmed: 5000 ns becomes "000005000", then "000005".
  frac.insert(0, 9 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return sign + std::to_string(secs) + "." + frac;
}

// The pax header's own name: the entry's folder, "PaxHeaders.0" and the
// entry's last part.
std::string paxName(std::string_view name) {
  const size_t slash = name.rfind('/');
  std::string_view dir, file = name;
  if (slash != std::string_view::npos) {
    dir = name.substr(0, slash);
    file = name.substr(slash + 1);
  }
  std::string out;
  // "a/b/c.txt" gives "a/b/PaxHeaders.0/c.txt"; "dir/" gives "dir/PaxHeaders.0", and empty parts
  // add no slash.
  for (std::string_view part : {dir, std::string_view("PaxHeaders.0"), file}) {
    while (!part.empty() && part.back() == '/') part.remove_suffix(1);
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  out = asciiOnly(out, field::kNameLen);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

Error HeaderWriter::put(std::span<const std::byte> p) {
  if (err_) return err_;
  const io::IoResult got = w_.Write(p);
  // A write that reports no error but took fewer bytes than given still fails the writer.
  if (got.err) err_ = got.err;
  else if (got.n != p.size()) err_ = io::ErrShortWrite;
  return err_;
}

Error HeaderWriter::zeros(int64_t n) {
  static const std::byte kZero[kBlockSize] = {};
  while (n > 0) {
    // Writes in pieces of at most one block from the shared zero block; n of 0 or less writes
    // nothing.
    const size_t k = static_cast<size_t>(std::min<int64_t>(n, kBlockSize));
    if (Error err = put(std::span(kZero, k))) return err;
    n -= static_cast<int64_t>(k);
  }
  return {};
}

Error HeaderWriter::FinishEntry() {
  if (err_) return err_;
  if (remain_ > 0) {
    // Kept in err_, so the writer refuses all later output.
    err_ = ErrTooLittleData;
    return err_;
  }
  const int64_t pad = pad_;
  // Cleared before writing, so a second call does not pad twice.
  pad_ = 0;
  return zeros(pad);
}

void HeaderWriter::DropEntry() {
  remain_ = 0;
  pad_ = 0;
}

Error HeaderWriter::WriteHeader(const OutHeader& h) {
  if (closed_) return ErrWriterClosed;
  // The previous entry's padding must reach the stream before this header.
  if (Error err = FinishEntry()) return err;
  const bool time_set = !h.ModTime.IsZero();
  const int64_t secs = time_set ? h.ModTime.Unix() : 0;
  const bool time_fits = secs >= 0 && secs <= kUstarMaxTime;
  const bool fraction = time_set && h.ModTime.Nanosecond() != 0;
  const bool name_fits = h.Name.size() <= field::kNameLen && isASCII(h.Name);
  std::string_view prefix, rest;
  // Only with PaxWish set is a long name tried as prefix and name; the pax branch below does not
  // use the split.
  const bool split = !name_fits && h.PaxWish && splitName(h.Name, prefix, rest);
  const bool link_fits = h.LinkName.size() <= field::kLinkLen && isASCII(h.LinkName);
  const bool size_fits = h.Size >= 0 && h.Size < kUstarMaxSize;
  const bool owner_fits = idFits(h.Uid) && idFits(h.Gid) && ownerNameFits(h.Uname) && ownerNameFits(h.Gname);
  const bool need_pax =
      (!name_fits && !split) || !link_fits || !size_fits || !time_fits || fraction || !owner_fits || !h.Pax.empty();

  if (!need_pax) {
    const BlockMeta meta = metaOf(h, secs);
    const std::string b = split ? block(rest, h.Type, h.LinkName, h.Size, meta, prefix)
                                : block(h.Name, h.Type, h.LinkName, h.Size, meta, "");
    if (Error err = put(io::AsBytes(b))) return err;
  } else {
    // Keys set below replace the same keys in h.Pax, and a key repeated in h.Pax keeps its last
    // value.
    std::map<std::string, std::string> recs;  // in byte order of the keys
    for (const auto& [k, v] : h.Pax) recs[k] = v;
    if (!name_fits) recs["path"] = h.Name;
    if (!link_fits) recs["linkpath"] = h.LinkName;
    if (!size_fits) recs["size"] = std::to_string(h.Size);
    if (fraction || !time_fits) recs["mtime"] = paxTime(h.ModTime);
    if (!idFits(h.Uid)) recs["uid"] = std::to_string(h.Uid);
    if (!idFits(h.Gid)) recs["gid"] = std::to_string(h.Gid);
    if (!ownerNameFits(h.Uname)) recs["uname"] = h.Uname;
    if (!ownerNameFits(h.Gname)) recs["gname"] = h.Gname;
    std::string data;
    for (const auto& [k, v] : recs) data += formatPaxRecord(k, v);
    const int64_t data_len = static_cast<int64_t>(data.size());
    const std::string x = block(paxName(h.Name), 'x', "", data_len, BlockMeta{}, "");
    if (Error err = put(io::AsBytes(x))) return err;
    if (Error err = put(io::AsBytes(data))) return err;
    // Fills the records to a whole block: 30 bytes of records take 482 zeros, 512 take none.
    if (Error err = zeros((kBlockSize - data_len % kBlockSize) % kBlockSize)) return err;
    // Fields that did not fit are cut to ASCII, or written as 0, here; the pax records above hold
    // their real values.
    const std::string b = block(asciiOnly(h.Name, field::kNameLen), h.Type, asciiOnly(h.LinkName, field::kLinkLen),
                                size_fits ? h.Size : 0, metaOf(h, time_fits ? secs : 0), "");
    if (Error err = put(io::AsBytes(b))) return err;
  }
  remain_ = h.Size;
  // A 1000-byte entry owes 24 bytes of padding; a size that is a multiple of 512 owes none.
  pad_ = (kBlockSize - h.Size % kBlockSize) % kBlockSize;
  return {};
}

Error HeaderWriter::BeginBlocks(int64_t n) {
  if (closed_) return ErrWriterClosed;
  if (Error err = FinishEntry()) return err;
  // Whole blocks owe no padding, so pad_ stays at the 0 that FinishEntry left.
  if (n < 0 || n % kBlockSize != 0) return NewError("tar: 옮기는 블록의 크기가 512 바이트의 배수가 아니다");
  remain_ = n;
  return {};
}

Error HeaderWriter::Write(std::span<const std::byte> p) {
  if (closed_) return ErrWriterClosed;
  if (err_) return err_;
  // Refused before anything is written, and not kept in err_: the writer stays usable.
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(remain_)) return ErrTooMuchData;
  if (Error err = put(p)) return err;
  remain_ -= static_cast<int64_t>(p.size());
  return {};
}

Error HeaderWriter::Close() {
  if (closed_) return err_;
  // Set first, so a failed FinishEntry still leaves the writer closed and writes no end blocks; a
  // second Close returns err_.
  closed_ = true;
  if (Error err = FinishEntry()) return err;
  return zeros(2 * kBlockSize);
}

}  // namespace qv::archive::tar
