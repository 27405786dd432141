/*
 * Builds ISO 9660 images in memory for tests, byte by byte. Free helpers encode directory records,
 * system use entries and El Torito catalogues as strings, and IsoWriter lays files and directories
 * into data_ block after block. Volume descriptors are held apart until Image() copies them into
 * sectors 16 onward after the terminator is appended. Children must be added before the
 * directories that list them, since AddDir needs their Locs, then descriptors pointing at a root
 * or catalogue, and Image() last.
 */
#include "archive/format/iso/iso_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/utf.h"

namespace qv::archive::iso::testing {
namespace {

// Byte i takes bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>(v >> (8 * i));
  return s;
}
// Little-endian then big-endian: 0x0102 becomes 02 01 01 02.
std::string Both16(uint16_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

}  // namespace

// Eight bytes: the little-endian copy, then the big-endian one.
std::string Both32(uint32_t v) { return Le32(v) + Be32(v); }

Rec FileRec(std::string name, Loc data, std::string sysUse) {
  Rec r;
  r.name = std::move(name);
  r.loc = data;
  r.sysUse = std::move(sysUse);
  return r;
}

Rec DirRec(std::string name, Loc dir, std::string sysUse) {
  Rec r = FileRec(std::move(name), dir, std::move(sysUse));
  // Flag value 2 marks the record as a directory.
  r.flags = 2;
  return r;
}

// The header is 33 bytes. The length byte is written last because the size is known only after
// padding. For example, name "F" gives 33+1=34 with no pad, and name "AB" gives 35 plus a pad
// byte, so 36.
std::string RecordBytes(const Rec& r) {
  std::string b(33, '\0');
  b[1] = static_cast<char>(r.extAttrs);
  b.replace(2, 8, Both32(r.loc.block));
  b.replace(10, 8, Both32(r.loc.length));
  for (int i = 0; i < 7; ++i) b[18 + i] = static_cast<char>(r.time[i]);
  b[25] = static_cast<char>(r.flags);
  // Volume sequence number 1, in both byte orders.
  b.replace(28, 4, Both16(1));
  b[32] = static_cast<char>(r.name.size());
  b += r.name;
  // A name of even length leaves the system use area at an odd offset, so a pad byte is added.
  if (r.name.size() % 2 == 0) b += '\0';
  b += r.sysUse;
  if (b.size() % 2 == 1) b += '\0';
  // The length is a single byte, so larger records cannot be encoded.
  if (b.size() > 255) throw std::length_error("record over 255 bytes");
  b[0] = static_cast<char>(b.size());
  return b;
}

std::string Susp(std::string_view sig, std::string_view payload) {
  std::string e(sig);
  // Four header bytes (two for the signature, one for the length, one for the version) are counted
  // before the payload.
  e += static_cast<char>(4 + payload.size());
  e += '\1';
  e += payload;
  return e;
}

std::string SP(uint8_t skip, uint8_t check0, uint8_t check1) {
  // The check bytes come before the skip length.
  return Susp("SP", std::string{static_cast<char>(check0), static_cast<char>(check1), static_cast<char>(skip)});
}
std::string NM(std::string_view name, uint8_t flags) {
  std::string payload(1, static_cast<char>(flags));
  payload += name;
  return Susp("NM", payload);
}
std::string PX(uint32_t mode) { return Susp("PX", Both32(mode) + Both32(1) + Both32(0) + Both32(0)); }
std::string CE(uint32_t block, uint32_t offset, uint32_t length) {
  return Susp("CE", Both32(block) + Both32(offset) + Both32(length));
}
std::string CL(uint32_t block) { return Susp("CL", Both32(block)); }
std::string RE() { return Susp("RE", ""); }
std::string ZF(uint32_t realSize) { return Susp("ZF", std::string("pz\x04\x0f", 4) + Both32(realSize)); }

// Flag 2 marks a modification stamp, 1 a creation stamp, and 128 long-form stamps. The creation
// stamp is zero-filled, has the modification stamp's length, and precedes it.
std::string TF(std::string_view modStamp, bool withCreation, bool longForm) {
  uint8_t flags = 2;
  if (withCreation) flags |= 1;
  if (longForm) flags |= 128;
  std::string payload(1, static_cast<char>(flags));
  if (withCreation) payload += std::string(modStamp.size(), '\0');
  payload += modStamp;
  return Susp("TF", payload);
}

std::string SL(const std::vector<SLPart>& parts) {
  // A leading zero flags byte, then flags, length and text for each component.
  std::string payload(1, '\0');
  for (const SLPart& p : parts) {
    payload += static_cast<char>(p.flags);
    payload += static_cast<char>(p.text.size());
    payload += p.text;
  }
  return Susp("SL", payload);
}

// Each UTF-16 unit is written high byte first; characters outside the BMP become two surrogate
// units.
std::string Ucs2(std::string_view utf8) {
  std::string out;
  for (char16_t u : utf::ToUtf16(utf8)) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

IsoWriter::IsoWriter(int blockSize) : blockSize_(blockSize) {
  // System area and room for 16 descriptors; data starts after that.
  data_.assign(static_cast<size_t>(32 * 2048), '\0');
}

// First rounds data_ up to a block boundary, so the returned block starts the new area, then adds
// at least one block. Example: size 65537 with 2048-byte blocks rounds to 67584 and returns block
// 33; 5000 bytes then add 3 blocks.
uint32_t IsoWriter::Reserve(uint64_t bytes) {
  const uint64_t bs = static_cast<uint64_t>(blockSize_);
  data_.resize((data_.size() + bs - 1) / bs * bs, '\0');
  const auto block = static_cast<uint32_t>(data_.size() / bs);
  data_.resize(data_.size() + std::max<uint64_t>(1, (bytes + bs - 1) / bs) * bs, '\0');
  return block;
}

void IsoWriter::Put(uint64_t offset, std::string_view bytes) {
  if (data_.size() < offset + bytes.size()) data_.resize(offset + bytes.size(), '\0');
  // memcpy and not replace: the sanitizer build's replace copies byte by
  // byte, and a test image can hold a 64 MiB directory.
  std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
}

Loc IsoWriter::AddFile(std::string_view data) {
  const uint32_t block = Reserve(data.size());
  // The Loc length is the exact data size, not rounded; empty data still owns one block.
  Put(uint64_t{block} * blockSize_, data);
  return {block, static_cast<uint32_t>(data.size())};
}

std::string IsoWriter::dirBytes(Loc self, const std::vector<Rec>& recs, const std::string& selfSysUse,
                                std::optional<Loc> dotdot) const {
  std::vector<Rec> all;
  Rec dot = DirRec(std::string(1, '\0'), self, selfSysUse);
  // ".." points at dotdot, or at the directory itself when none is given, as for a root.
  Rec up = DirRec(std::string(1, '\1'), dotdot.value_or(self));
  all.push_back(dot);
  all.push_back(up);
  all.insert(all.end(), recs.begin(), recs.end());
  std::string out;
  const size_t bs = static_cast<size_t>(blockSize_);
  for (const Rec& r : all) {
    const std::string b = RecordBytes(r);
    // A record that would cross a block boundary starts the next block instead. Example: at offset
    // 2040, a 34-byte record pads out to 2048 first.
    if (out.size() % bs + b.size() > bs) out.resize((out.size() / bs + 1) * bs, '\0');
    out += b;
  }
  out.resize((out.size() + bs - 1) / bs * bs, '\0');
  return out;
}

Loc IsoWriter::AddDir(const std::vector<Rec>& recs, std::string selfSysUse, std::optional<Loc> dotdot) {
  // The size does not depend on the block the directory lands on.
  const std::string probe = dirBytes({0, 0}, recs, selfSysUse, dotdot);
  const uint32_t block = Reserve(probe.size());
  const Loc self{block, static_cast<uint32_t>(probe.size())};
  Put(uint64_t{block} * blockSize_, dirBytes(self, recs, selfSysUse, dotdot));
  return self;
}

void IsoWriter::RewriteDir(Loc at, const std::vector<Rec>& recs, std::string selfSysUse) {
  // ".." is rewritten as the directory itself, since no dotdot is passed.
  const std::string b = dirBytes(at, recs, selfSysUse, std::nullopt);
  if (b.size() > at.length) throw std::length_error("rewritten directory grew");
  Put(uint64_t{at.block} * blockSize_, b);
}

std::string IsoWriter::DescriptorSector(uint8_t type) {
  std::string s(2048, '\0');
  s[0] = static_cast<char>(type);
  s.replace(1, 5, "CD001");
  s[6] = 1;
  return s;
}

void IsoWriter::AddPrimary(Loc root, std::string_view volumeId, int blockSizeField) {
  std::string s = DescriptorSector(1);
  std::string id(volumeId);
  id.resize(32, ' ');
  s.replace(40, 32, id);
  // A zero blockSizeField means the writer's own block size; the root record at 156 takes 34 bytes
  // because its one-byte name needs no pad.
  s.replace(128, 4, Both16(static_cast<uint16_t>(blockSizeField ? blockSizeField : blockSize_)));
  s.replace(156, 34, RecordBytes(DirRec(std::string(1, '\0'), root)));
  descriptors_.push_back(std::move(s));
}

void IsoWriter::AddSupplementary(Loc root, std::string_view escape, std::string_view volumeIdUtf8) {
  std::string s = DescriptorSector(2);
  std::string id = Ucs2(volumeIdUtf8);
  while (id.size() < 32) id += std::string("\0 ", 2);
  s.replace(40, 32, id.substr(0, 32));
  s.replace(88, escape.size(), escape);
  s.replace(128, 4, Both16(static_cast<uint16_t>(blockSize_)));
  s.replace(156, 34, RecordBytes(DirRec(std::string(1, '\0'), root)));
  descriptors_.push_back(std::move(s));
}

void IsoWriter::AddBootRecord(uint32_t catalogBlock) {
  std::string s = DescriptorSector(0);
  // Type 0 boot record; the catalogue block goes little-endian at offset 71.
  s.replace(7, 23, "EL TORITO SPECIFICATION");
  s.replace(71, 4, Le32(catalogBlock));
  descriptors_.push_back(std::move(s));
}

void IsoWriter::AddRawDescriptor(std::string sector) {
  // Pads or truncates to exactly one sector.
  sector.resize(2048, '\0');
  descriptors_.push_back(std::move(sector));
}

std::string IsoWriter::Image(uint64_t minSize) const {
  // Works on copies, so Image() can be called more than once on the same writer.
  std::string out = data_;
  std::vector<std::string> ds = descriptors_;
  // Type 255 terminates the descriptor set.
  ds.push_back(DescriptorSector(255));
  if (ds.size() > 16) throw std::length_error("too many descriptors");
  for (size_t i = 0; i < ds.size(); ++i) out.replace((16 + i) * 2048, 2048, ds[i]);
  if (out.size() < minSize) out.resize(minSize, '\0');
  return out;
}

std::string BootCatalog(const std::vector<BootEntry>& entries, uint8_t key0, uint8_t key1) {
  // The validation entry has header ID 1 and the two key bytes at 30 and 31. Each 32-byte entry
  // then carries the indicator, the media type, a little-endian sector count at 6 and a load block
  // at 8.
  std::string cat(32, '\0');
  cat[0] = 1;
  cat[30] = static_cast<char>(key0);
  cat[31] = static_cast<char>(key1);
  for (const BootEntry& e : entries) {
    std::string b(32, '\0');
    b[0] = static_cast<char>(e.indicator);
    b[1] = static_cast<char>(e.media);
    b[6] = static_cast<char>(e.sectors);
    b[7] = static_cast<char>(e.sectors >> 8);
    b.replace(8, 4, Le32(e.loadBlock));
    cat += b;
  }
  return cat;
}

std::string SharedFoldersImage(int ways, int levels) {
  IsoWriter w;
  const auto file = [&](int level) { return FileRec("F", w.AddFile("level " + std::to_string(level))); };
  // Built from the bottom up, because each folder's records need the Loc of the folder below.
  Loc below = w.AddDir({file(levels)});
  for (int level = levels - 1; level >= 0; --level) {
    std::vector<Rec> recs{file(level)};
    for (int k = 0; k < ways; ++k) recs.push_back(DirRec("S" + std::to_string(k), below));
    below = w.AddDir(recs);
  }
  w.AddPrimary(below);
  return w.Image();
}

}  // namespace qv::archive::iso::testing
