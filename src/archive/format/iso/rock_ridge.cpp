/*
 * Reads Rock Ridge facts from the system use areas of directory records. detectRockRidge finds the
 * SP entry in the root's "." record and returns its skip count. parseRockRidge strips that count
 * from each area, and a SuspWalker then hands every entry to a FactGatherer. The walker follows CE
 * entries into continuation areas read from the image. Depth and a byte budget kept in the walker
 * bound those reads, so the budget is spent across all records walked with one walker.
 */
#include "archive/format/iso/rock_ridge.h"

#include <vector>

#include "archive/binary.h"
#include "archive/format/iso/records.h"

namespace qv::archive::iso::detail {
namespace {

// Nested CE areas past this depth are ignored, so a chain that leads back to itself still ends.
constexpr int kMaxAreaDepth = 8;
// One continuation area may hold at most 1 MiB, and this is also the floor of the walker's budget.
constexpr int64_t kMaxAreaBytes = int64_t{1} << 20;
// NM pieces are appended only while the name is shorter than this, so the name can overrun it by
// one piece.
constexpr size_t kNameGather = 1024;
constexpr size_t kMaxLinkComponents = 256;

struct SLComp {
  std::string text;
  bool continued = false;
  bool root = false;
};

// payload[0] is the SL entry's own flags and is skipped. Each component is a flags byte, a length
// byte and its text, and a component that runs past the payload ends the list.
void parseSLComps(std::string_view payload, std::vector<SLComp>& comps) {
  if (payload.empty()) return;
  size_t pos = 1;
  while (payload.size() - pos >= 2 && comps.size() < kMaxLinkComponents) {
    const auto flags = static_cast<uint8_t>(payload[pos]);
    const size_t len = static_cast<uint8_t>(payload[pos + 1]);
    if (len > payload.size() - pos - 2) break;
    SLComp c;
    if (flags & 8) {
      c.root = true;
    } else if (flags & 2) {
      c.text = ".";
    } else if (flags & 4) {
      c.text = "..";
    } else {
      c.text = std::string(payload.substr(pos + 2, len));
    }
    c.continued = flags & 1;
    comps.push_back(std::move(c));
    pos += 2 + len;
  }
}

// Components are joined with "/" unless the earlier one continues into the
// next or is itself a root. A root after other components stands for an
// empty component between two slashes ("a//b" is stored as a, root, b), so
// it adds its "/" after the separator: dropping that slash would change the
// target.
std::string buildSymlink(const std::vector<SLComp>& comps) {
  std::string out;
  for (size_t i = 0; i < comps.size(); ++i) {
    const SLComp& c = comps[i];
    // For a, root, b: "a", then "/" and the root's own "/" give "a//", and no separator follows a
    // root, so the result is "a//b"; root, usr gives "/usr".
    if (i > 0 && !comps[i - 1].continued && !comps[i - 1].root) out += '/';
    out += c.root ? "/" : c.text;
  }
  return out;
}

// Flag 2 means a modification stamp is present, flag 1 means a creation stamp comes before it and
// is skipped, and flag 128 means 17-byte stamps. For flags 3, bytes 8..14 are read, so 15 bytes
// are needed.
std::optional<int64_t> parseTF(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  const auto flags = static_cast<uint8_t>(payload[0]);
  if ((flags & 2) == 0) return std::nullopt;
  const size_t width = (flags & 128) ? 17 : 7;
  const size_t skip = (flags & 1) ? width : 0;
  if (payload.size() < 1 + skip + width) return std::nullopt;
  const std::string_view stamp = payload.substr(1 + skip, width);
  if (width == 17) return parseLongTime(stamp);
  return parseDirTime(reinterpret_cast<const unsigned char*>(stamp.data()));
}

// Gathers the facts of one record as the area walk hands over its entries.
struct FactGatherer {
  void operator()(std::string_view sig, std::string_view payload) {
    if (sig == "NM") {
      // The first NM without flag 1 ends the name. Flag 2 or 4 ends it empty, and later NM entries
      // are ignored.
      if (nameDone || payload.empty()) return;
      const auto flags = static_cast<uint8_t>(payload[0]);
      if (flags & 6) {
        nameDone = true;
        name.clear();
        return;
      }
      if (name.size() < kNameGather) name.append(payload.substr(1));
      if ((flags & 1) == 0) nameDone = true;
    } else if (sig == "PX") {
      // Eight bytes are required, and the mode is read little-endian from the first four.
      if (payload.size() >= 8) facts.mode = LE32(payload.data());
    } else if (sig == "TF") {
      if (const std::optional<int64_t> t = parseTF(payload)) facts.modTime = t;
    } else if (sig == "SL") {
      if (comps.size() < kMaxLinkComponents) parseSLComps(payload, comps);
    } else if (sig == "CL") {
      if (payload.size() >= 4) facts.childLink = LE32(payload.data());
    } else if (sig == "RE") {
      facts.relocated = true;
    } else if (sig == "ZF") {
      // "pz", header size, block size, then the real size (both byte orders).
      if (payload.size() >= 8 && payload.substr(0, 2) == "pz") facts.zisofsSize = LE32(payload.data() + 4);
    }
  }

  RREntry facts;
  std::string name;
  bool nameDone = false;
  std::vector<SLComp> comps;
};

}  // namespace

// The budget is a quarter of the image plus 1 MiB, or 1 MiB when the size is unknown; a 100 MiB
// image allows 26 MiB of continuation reads.
SuspWalker::SuspWalker(io::ReaderAt& ra, int64_t size, int block_size)
    : ra_(ra), size_(size), blockSize_(block_size), budget_(size < 0 ? kMaxAreaBytes : size / 4 + kMaxAreaBytes) {}

template <class Handler>
void SuspWalker::Walk(std::string_view area, int depth, Handler& handle) {
  if (depth > kMaxAreaDepth) return;
  size_t pos = 0;
  // Each entry is a two-byte signature, then a length byte that counts the four header bytes, then
  // the payload. A bad length abandons the rest of this area. ST stops only this area, and after a
  // CE area the walk resumes here.
  while (area.size() - pos >= 4) {
    const std::string_view sig = area.substr(pos, 2);
    const size_t len = static_cast<uint8_t>(area[pos + 2]);
    if (len < 4 || len > area.size() - pos) return;
    const std::string_view payload = area.substr(pos + 4, len - 4);
    if (sig == "CE") {
      if (std::optional<std::string> next = readCE(payload)) Walk(*next, depth + 1, handle);
    } else if (sig == "ST") {
      return;
    } else {
      handle(sig, payload);
    }
    pos += len;
  }
}

std::optional<std::string> SuspWalker::readCE(std::string_view payload) {
  // Block, offset and length come from the little-endian halves at 0, 8 and 16, and the offset
  // must fall inside one block.
  if (payload.size() < 24 || budget_ <= 0) return std::nullopt;
  const int64_t block = LE32(payload.data());
  const int64_t offset = LE32(payload.data() + 8);
  const int64_t length = LE32(payload.data() + 16);
  if (length < 1 || length > kMaxAreaBytes || offset >= blockSize_ || length > budget_) return std::nullopt;
  const int64_t start = block * blockSize_ + offset;
  if (!InRange(start, length, size_)) return std::nullopt;
  // The budget is spent before the read, so a failed read still uses it up.
  budget_ -= length;
  std::string buf(static_cast<size_t>(length), '\0');
  if (io::ReadFullAt(ra_, {reinterpret_cast<std::byte*>(buf.data()), buf.size()}, start).err) return std::nullopt;
  return buf;
}

// Only the entries before SP in the root's own area are scanned, and no CE is followed. The byte
// returned is the skip that parseRockRidge later strips from every area.
std::optional<int> detectRockRidge(io::ReaderAt& ra, int64_t size, const VolumeDescriptor& d) {
  // The root's own "." record, first in the root directory's first block.
  Result<ParsedRecord> root = parseDirRecord(d.rootRecord);
  if (!root || root->consumed == 0 || !root->damaged.empty() || d.blockSize <= 0) return std::nullopt;
  const int64_t start = int64_t{root->rec.extent} * d.blockSize;
  if (!InRange(start, d.blockSize, size)) return std::nullopt;
  std::string block(static_cast<size_t>(d.blockSize), '\0');
  if (io::ReadFullAt(ra, {reinterpret_cast<std::byte*>(block.data()), block.size()}, start).err) return std::nullopt;
  Result<ParsedRecord> self = parseDirRecord(block);
  if (!self || self->consumed == 0 || !self->damaged.empty()) return std::nullopt;
  const std::string_view area = self->rec.sysUse;
  size_t pos = 0;
  while (area.size() - pos >= 4) {
    const size_t len = static_cast<uint8_t>(area[pos + 2]);
    if (len < 4 || len > area.size() - pos) return std::nullopt;
    if (area.substr(pos, 2) == "SP" && len >= 7) {
      if (static_cast<uint8_t>(area[pos + 4]) != 0xBE || static_cast<uint8_t>(area[pos + 5]) != 0xEF) {
        return std::nullopt;
      }
      return static_cast<uint8_t>(area[pos + 6]);
    }
    pos += len;
  }
  return std::nullopt;
}

RREntry parseRockRidge(std::string_view area, int skip, SuspWalker& cont) {
  if (skip > 0) {
    if (static_cast<size_t>(skip) >= area.size()) return {};
    area.remove_prefix(static_cast<size_t>(skip));
  }
  FactGatherer g;
  cont.Walk(area, 0, g);
  // A name holding a NUL byte is dropped, which leaves the entry's name at its default.
  if (g.name.find('\0') == std::string::npos) g.facts.name = std::move(g.name);
  g.facts.linkTarget = buildSymlink(g.comps);
  return std::move(g.facts);
}

std::optional<int64_t> parseLongTime(std::string_view p) {
  if (p.size() < 17) return std::nullopt;
  // Year, month, day, hour, minute, second; the hundredths are not read.
  int64_t fields[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t pos = 0;
  for (int f = 0; f < 6; ++f) {
    int64_t v = 0;
    for (int i = 0; i < widths[f]; ++i, ++pos) {
      const char c = p[pos];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    fields[f] = v;
  }
  const int64_t year = fields[0], month = fields[1], day = fields[2], hour = fields[3], minute = fields[4],
                second = fields[5];
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // The last byte is the zone offset in 15-minute steps; an offset of 36 subtracts 32400 seconds.
  const auto offset = static_cast<int8_t>(p[16]);
  return utcSeconds(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                    static_cast<int>(minute), static_cast<int>(second)) -
         int64_t{offset} * 900;
}

}  // namespace qv::archive::iso::detail
