/*
 * Writes cabinet files byte by byte for tests. Build works in two passes. It first adds up where
 * the folder table, the file table and each folder's data blocks will fall. It then writes the
 * header, the optional reserve area, the prev/next names, the tables and the blocks, and checks
 * the writing against that layout. StoredBlocks and MszipBlocks cut data into blocks. SimpleCab
 * puts files back to back in one folder. BuildSet spreads a single stored folder over several
 * CabPlans, linked by prev/next names. It lists each file in every cabinet its bytes overlap, with
 * a continuation code.
 */
#include "archive/format/cab/cab_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace qv::archive::cab::testing {

namespace {

// The value is written little-endian: low byte first.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Reads four bytes little-endian from index i; the caller makes sure i + 4 <= s.size().
uint32_t le32(const std::string& s, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[i])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 3])) << 24;
}

// The cabinet checksum as the format document gives it: whole 32-bit words
// XORed, then the 1-3 bytes left folded most significant first.
uint32_t sum(const std::string& b, uint32_t seed) {
  // Example: for 6 bytes, the first four are XORed in as one word, and then rest = b[4] << 8 |
  // b[5].
  size_t i = 0;
  for (; i + 4 <= b.size(); i += 4) seed ^= le32(b, i);
  uint32_t rest = 0;
  for (; i < b.size(); ++i) rest = rest << 8 | static_cast<unsigned char>(b[i]);
  return seed ^ rest;
}

}  // namespace

std::string CabPlan::Build() const {
  // Flag bit 1 is set by a previous name, bit 2 by a next name, and bit 4 by the reserve fields.
  uint16_t flags = 0;
  if (prev) flags |= 1;
  if (next) flags |= 2;
  if (reserve) flags |= 4;
  // The 36 bytes of the fixed header add up as the 4-byte "MSCF", five 32-bit fields (20), two
  // version bytes, and five 16-bit fields (10).
  size_t off = 36;
  // A reserve takes 2 bytes for headerReserve, 1 byte each for folderReserve and dataReserve, and
  // then headerReserve filler bytes.
  if (reserve) off += 4 + headerReserve;
  // Each name is followed by two NULs, one ending the name and one for an empty disk label, hence
  // + 2.
  if (prev) off += prev->size() + 2;
  if (next) off += next->size() + 2;
  const size_t folderTable = off;
  // Each folder entry is 4 bytes of data offset, 2 of block count and 2 of type, plus
  // folderReserve.
  off += folders.size() * (8 + folderReserve);
  const size_t fileTable = off;
  // Each file entry has 16 fixed bytes (4+4+2+2+2+2), then the name and its NUL.
  for (const FilePlan& f : files) off += 16 + f.name.size() + 1;
  std::vector<size_t> dataStart;
  for (const FolderPlan& fo : folders) {
    dataStart.push_back(off);
    // Each data block has an 8-byte header (checksum, compressed size, uncompressed size), then
    // dataReserve and its data.
    for (const BlockPlan& b : fo.blocks) off += 8 + dataReserve + b.data.size();
  }
  const size_t total = off;

  std::string out = "MSCF";
  put32(out, 0);
  put32(out, static_cast<uint32_t>(total));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(fileTable));
  put32(out, 0);
  out.push_back(3);  // minor version
  out.push_back(1);  // major version
  put16(out, static_cast<uint16_t>(folders.size()));
  put16(out, static_cast<uint16_t>(files.size()));
  put16(out, flags);
  put16(out, setID);
  put16(out, iCabinet);
  if (reserve) {
    put16(out, headerReserve);
    out.push_back(static_cast<char>(folderReserve));
    out.push_back(static_cast<char>(dataReserve));
    out.append(headerReserve, 'h');
  }
  // The previous name is written before the next one, matching the order in which their sizes were
  // counted.
  for (const auto* name : {&prev, &next}) {
    if (!*name) continue;
    out += **name;
    out.push_back('\0');
    out.push_back('\0');  // empty disk label
  }
  // If writing and layout disagree, this throws rather than let the file point at the wrong
  // offsets.
  if (out.size() != folderTable) throw std::logic_error("cab builder: folder table misplaced");
  for (size_t i = 0; i < folders.size(); ++i) {
    put32(out, static_cast<uint32_t>(dataStart[i]));
    put16(out, static_cast<uint16_t>(folders[i].blocks.size()));
    put16(out, folders[i].type);
    out.append(folderReserve, 'f');
  }
  for (const FilePlan& f : files) {
    put32(out, f.size);
    put32(out, f.uoff);
    put16(out, f.folder);
    put16(out, f.date);
    put16(out, f.time);
    put16(out, f.attrs);
    out += f.name;
    out.push_back('\0');
  }
  for (const FolderPlan& fo : folders) {
    for (const BlockPlan& b : fo.blocks) {
      std::string sizes;
      put16(sizes, static_cast<uint16_t>(b.data.size()));
      put16(sizes, b.ucount);
      // The data is summed first, from seed 0. That result is the seed for the 4 size bytes, so
      // the order of the two sums matters. With checksum off the field is 0. A forceSum overrides
      // it even then.
      uint32_t check = b.checksum ? sum(sizes, sum(b.data, 0)) : 0;
      if (b.forceSum) check = *b.forceSum;
      put32(out, check);
      out += sizes;
      out.append(dataReserve, 'd');
      out += b.data;
    }
  }
  // The bytes written must equal the total computed in the layout pass.
  if (out.size() != total) throw std::logic_error("cab builder: size mismatch");
  return out;
}

std::vector<BlockPlan> StoredBlocks(const std::string& data, size_t blockSize) {
  std::vector<BlockPlan> out;
  // The last piece may be shorter than blockSize. Empty data gives no blocks. A stored block's
  // ucount is its own length.
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const std::string piece = data.substr(at, blockSize);
    out.push_back(BlockPlan{piece, static_cast<uint16_t>(piece.size())});
  }
  return out;
}

std::vector<BlockPlan> MszipBlocks(const std::string& data) {
  std::vector<BlockPlan> out;
  std::string hist;
  for (size_t at = 0; at < data.size(); at += 32768) {
    const std::string piece = data.substr(at, 32768);
    z_stream zs{};
    // Negative window bits make a raw DEFLATE stream with no zlib header. The "CK" prefix is added
    // in front of it below.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    // The dictionary is the last 32768 bytes of earlier pieces, so later blocks can refer back
    // across the block boundary.
    if (!hist.empty()) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(hist.data()), static_cast<uInt>(hist.size()));
    // The buffer is deflateBound plus slack, so a single Z_FINISH call can finish the stream.
    // Anything short of Z_STREAM_END throws.
    std::string comp(deflateBound(&zs, piece.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    zs.next_out = reinterpret_cast<Bytef*>(comp.data());
    zs.avail_out = static_cast<uInt>(comp.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib deflate");
    comp.resize(comp.size() - zs.avail_out);
    deflateEnd(&zs);
    out.push_back(BlockPlan{"CK" + comp, static_cast<uint16_t>(piece.size())});
    hist += piece;
    // The history is trimmed to its last 32768 bytes.
    if (hist.size() > 32768) hist.erase(0, hist.size() - 32768);
  }
  return out;
}

std::string SimpleCab(const std::vector<std::pair<std::string, std::string>>& files, uint16_t type) {
  CabPlan c;
  std::string data;
  for (const auto& [name, content] : files) {
    // uoff is the file's offset in the folder's uncompressed data; files follow each other with no
    // gap.
    c.files.push_back(FilePlan{name, static_cast<uint32_t>(content.size()), static_cast<uint32_t>(data.size())});
    data += content;
  }
  FolderPlan f;
  f.type = type;
  // Only type 1 is compressed. Any other type gets stored blocks, whatever its type field says.
  f.blocks = type == 1 ? MszipBlocks(data) : StoredBlocks(data);
  // Even with no data, the folder still holds one empty block.
  if (f.blocks.empty()) f.blocks.push_back(BlockPlan{"", 0});
  c.folders.push_back(f);
  return c.Build();
}

std::vector<CabPlan> BuildSet(const SetPlan& s) {
  std::string data;
  std::vector<std::pair<size_t, size_t>> spans;  // uoff, size
  for (const auto& [name, content] : s.files) {
    spans.emplace_back(data.size(), content.size());
    data += content;
  }
  const std::vector<BlockPlan> blocks = StoredBlocks(data, s.blockSize);
  const size_t n = s.names.size();
  // Indices past the end of splitAtEnd count as not split.
  auto split = [&](size_t i) { return i < s.splitAtEnd.size() && s.splitAtEnd[i]; };
  std::vector<CabPlan> cabs(n);
  std::vector<size_t> lo(n), hi(n);
  size_t b = 0;
  for (size_t i = 0; i < n; ++i) {
    FolderPlan fo;
    // b counts the whole blocks placed so far, so lo[i] is where this cabinet's uncompressed range
    // starts, capped at the data size.
    lo[i] = std::min(b * s.blockSize, data.size());
    // The previous cabinet wrote the first half of block b-1 with ucount 0. Here the second half
    // keeps the full ucount, and lo moves back to that block's start. Example: blockSize 1000 and
    // two blocks in cabinet 0 with a split. Cabinet 0 ends with 500 bytes and ucount 0, and
    // cabinet 1 starts with the other 500 bytes, ucount 1000 and lo 1000.
    if (i > 0 && split(i - 1)) {
      const BlockPlan& whole = blocks[b - 1];
      const size_t half = whole.data.size() / 2;
      fo.blocks.push_back(BlockPlan{whole.data.substr(half), whole.ucount});
      lo[i] = (b - 1) * s.blockSize;
    }
    for (int k = 0; k < s.blocksPerCab[i]; ++k, ++b) {
      BlockPlan blk = blocks.at(b);
      if (k == s.blocksPerCab[i] - 1 && split(i)) {
        blk.data = blk.data.substr(0, blk.data.size() / 2);
        blk.ucount = 0;
      }
      fo.blocks.push_back(blk);
    }
    // hi[i] is the end of the whole blocks counted up to here, capped at the data size.
    hi[i] = std::min(b * s.blockSize, data.size());
    cabs[i].folders.push_back(fo);
    cabs[i].setID = s.setID;
    cabs[i].iCabinet = static_cast<uint16_t>(i);
    if (i > 0) cabs[i].prev = s.names[i - 1];
    if (i + 1 < n) cabs[i].next = s.names[i + 1];
  }
  // The blocksPerCab entries must add up to exactly the number of blocks.
  if (b != blocks.size()) throw std::logic_error("cab builder: blocksPerCab does not match the data");
  for (size_t f = 0; f < spans.size(); ++f) {
    const auto [u, size] = spans[f];
    std::vector<size_t> touched;
    for (size_t i = 0; i < n; ++i) {
      // A non-empty file belongs to each cabinet whose [lo, hi) range its span overlaps. An empty
      // file goes where its offset falls, or in the last cabinet when the offset is at the very
      // end.
      const bool in = size == 0 ? (u >= lo[i] && (u < hi[i] || (i + 1 == n && u == hi[i])))
                                : (u < hi[i] && u + size > lo[i]);
      if (in) touched.push_back(i);
    }
    for (size_t i : touched) {
      const bool before = i > touched.front();
      const bool after = i < touched.back();
      // Given the list of cabinets a file touches, a file that continues both ways gets 0xFFFF,
      // one that continues only from an earlier cabinet gets 0xFFFD, and one that continues only
      // into a later cabinet gets 0xFFFE. A file in one cabinet gets folder 0.
      const uint16_t code = before && after ? 0xFFFF : before ? 0xFFFD : after ? 0xFFFE : 0;
      cabs[i].files.push_back(FilePlan{s.files[f].first, static_cast<uint32_t>(size), static_cast<uint32_t>(u), code});
    }
  }
  return cabs;
}

}  // namespace qv::archive::cab::testing
