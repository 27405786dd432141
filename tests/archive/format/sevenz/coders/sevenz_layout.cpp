/*
 * Reads just enough of a 7z archive with a plain header to list each folder's coders, bind pairs
 * and output sizes, then cuts each folder's packed streams out of the archive bytes. ParseLayout
 * walks the header with a Cursor, which turns reads past the end into zeros and a cleared ok flag.
 * Folder::Size and Layout::BySize choose a folder by its unbound output size. Folder::StreamFor
 * follows bind pairs through Copy coders back to a packed stream.
 */
#include "archive/format/sevenz/coders/sevenz_layout.h"

namespace qv::archive::sevenz::coders::testing {
namespace {

// Reading past the end gives 0 and clears ok, so loops can stop on ok and ParseLayout checks it
// once before slicing.
struct Cursor {
  const std::string& s;
  size_t pos;
  bool ok = true;

  uint8_t Byte() {
    if (pos >= s.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint8_t>(s[pos++]);
  }
  // Each leading 1 bit of the first byte adds one little-endian byte, and the bits below the first
  // 0 become the top byte. For example, 0x85 0x34 reads 0x34, stops at mask 0x40 and returns 0x34
  // | 0x05 << 8 = 0x534. A first byte of 0xFF takes eight whole bytes.
  uint64_t Number() {
    const uint8_t first = Byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; i++) {
      if ((first & mask) == 0) return value | (uint64_t{first & (mask - 1u)} << (8 * i));
      value |= uint64_t{Byte()} << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  uint64_t Fixed(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v |= uint64_t{Byte()} << (8 * i);
    return v;
  }
};

}  // namespace

std::optional<Layout> ParseLayout(const std::string& archive) {
  // Only the next-header offset, in bytes 12 to 19, is read from the 32-byte start header; the
  // header lies that far past byte 32.
  if (archive.size() < 32 || archive.compare(0, 6, "7z\xBC\xAF\x27\x1C") != 0) return std::nullopt;
  Cursor start{archive, 12};
  const uint64_t next_offset = start.Fixed(8);
  Cursor c{archive, static_cast<size_t>(32 + next_offset)};
  // Any other opening IDs end the parse, so only headers in exactly this order are understood.
  if (c.Byte() != 0x01 || c.Byte() != 0x04 || c.Byte() != 0x06) return std::nullopt;  // header, streams, pack info
  Layout out;
  const uint64_t pack_pos = c.Number();
  const uint64_t num_pack = c.Number();
  std::vector<uint64_t> sizes;
  // Only the sizes property is accepted; any other property ends the parse.
  for (uint8_t id = c.Byte(); id != 0 && c.ok; id = c.Byte()) {
    if (id == 0x09) {
      for (uint64_t i = 0; i < num_pack; i++) sizes.push_back(c.Number());
    } else {
      return std::nullopt;
    }
  }
  if (c.Byte() != 0x07 || c.Byte() != 0x0B) return std::nullopt;  // unpack info, folders
  const uint64_t num_folders = c.Number();
  // The byte after the count must be 0, meaning the folders are stored inline; 4096 caps the loop
  // on a damaged count.
  if (c.Byte() != 0 || num_folders > 4096) return std::nullopt;  // inline
  for (uint64_t fi = 0; fi < num_folders && c.ok; fi++) {
    Folder& f = out.folders.emplace_back();
    const uint64_t num_coders = c.Number();
    uint64_t total_in = 0, total_out = 0;
    for (uint64_t i = 0; i < num_coders && c.ok; i++) {
      Coder coder;
      const uint8_t flags = c.Byte();
      // The low four bits give the ID length and the ID is read big-endian, so Copy is 0. Flag
      // 0x10 brings explicit stream counts, otherwise each count stays 1; flag 0x20 brings
      // properties.
      for (int k = 0; k < (flags & 0x0F); k++) coder.id = coder.id << 8 | c.Byte();
      if (flags & 0x10) {
        coder.num_in = c.Number();
        coder.num_out = c.Number();
      }
      if (flags & 0x20) {
        const uint64_t n = c.Number();
        for (uint64_t k = 0; k < n && c.ok; k++) coder.props.push_back(static_cast<char>(c.Byte()));
      }
      total_in += coder.num_in;
      total_out += coder.num_out;
      f.coders.push_back(coder);
    }
    for (uint64_t i = 0; i + 1 < total_out && c.ok; i++) {
      const uint64_t in = c.Number();
      const uint64_t outi = c.Number();
      f.bind_pairs.emplace_back(in, outi);
    }
    // With a single packed stream, its input index is left implicit: it is the one input no pair
    // binds. For example, BCJ2 with three LZMA coders has 7 inputs and 3 pairs, so 4 indices are
    // listed.
    const uint64_t num_packed = total_in - f.bind_pairs.size();
    if (num_packed == 1) {
      for (uint64_t i = 0; i < total_in; i++) {
        bool bound = false;
        for (auto& bp : f.bind_pairs) bound = bound || bp.first == i;
        if (!bound) f.packed.push_back(i);
      }
    } else {
      for (uint64_t i = 0; i < num_packed && c.ok; i++) f.packed.push_back(c.Number());
    }
    f.unpack_sizes.resize(total_out);
  }
  // Sizes follow all the folders, one per output stream in folder order; nothing after them is
  // read.
  if (c.Byte() != 0x0C) return std::nullopt;
  for (Folder& f : out.folders) {
    for (uint64_t& size : f.unpack_sizes) size = c.Number();
  }
  if (!c.ok) return std::nullopt;
  // The packed streams follow each other in folder order.
  size_t at = static_cast<size_t>(32 + pack_pos);
  size_t next = 0;
  for (Folder& f : out.folders) {
    for (size_t i = 0; i < f.packed.size(); i++) {
      // Fails when fewer sizes are listed than packed streams, or when a stream runs past the end
      // of the archive.
      if (next >= sizes.size() || at + sizes[next] > archive.size()) return std::nullopt;
      f.pack_streams.push_back(archive.substr(at, static_cast<size_t>(sizes[next])));
      at += static_cast<size_t>(sizes[next++]);
    }
  }
  return out;
}

const Folder* Layout::BySize(uint64_t size) const {
  for (const Folder& f : folders) {
    if (f.Size() == size) return &f;
  }
  return nullptr;
}

// The output index no pair targets is the folder's final output; 0 when every output is bound.
uint64_t Folder::Size() const {
  for (size_t i = 0; i < unpack_sizes.size(); i++) {
    bool bound = false;
    for (auto& bp : bind_pairs) bound = bound || bp.second == i;
    if (!bound) return unpack_sizes[i];
  }
  return 0;
}

std::optional<std::string> Folder::StreamFor(uint64_t in_index) const {
  // At most 8 hops, so a loop of Copy coders ends in nullopt.
  for (int hops = 0; hops < 8; hops++) {
    for (size_t i = 0; i < packed.size(); i++) {
      if (packed[i] == in_index) {
        if (i >= pack_streams.size()) return std::nullopt;
        return pack_streams[i];
      }
    }
    // Bound to some coder's output: pass through it when it is Copy.
    std::optional<uint64_t> out_index;
    for (auto& bp : bind_pairs) {
      if (bp.first == in_index) out_index = bp.second;
    }
    if (!out_index) return std::nullopt;
    // Stream indices run on across coders, so the owner of out_index is found by summing earlier
    // coders' counts. Only a Copy coder with one input passes the walk on to that input.
    uint64_t in_base = 0, out_base = 0;
    bool found = false;
    for (const Coder& coder : coders) {
      if (*out_index >= out_base && *out_index < out_base + coder.num_out) {
        if (coder.id != 0 || coder.num_in != 1) return std::nullopt;
        in_index = in_base;
        found = true;
        break;
      }
      in_base += coder.num_in;
      out_base += coder.num_out;
    }
    if (!found) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv::archive::sevenz::coders::testing
