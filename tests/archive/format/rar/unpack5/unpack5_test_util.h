// Helpers for the RAR 5 decoder's tests: a minimal walk over RAR 5 headers
// that cuts out each member's packed bytes (joining volumes), uudecoding for
// the sample archives, checksums, and a small encoder that writes decoder
// input symbol by symbol with fixed code lengths.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/io.h"
#include "crypto/crypto.h"

namespace qv::archive::rar::unpack5::testing {

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The payload of a uuencoded file ("begin ... end").
inline std::string UuDecode(const std::string& text) {
  std::istringstream lines(text);
  std::string line, out;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line.rfind("begin ", 0) == 0;
      continue;
    }
    if (line == "end" || line.empty()) continue;
    const int n = (line[0] - 32) & 63;
    auto six = [&](size_t i) { return i < line.size() ? ((line[i] - 32) & 63) : 0; };
    std::string chunk;
    for (size_t i = 1; chunk.size() < static_cast<size_t>(n); i += 4) {
      const uint32_t v = (six(i) << 18) | (six(i + 1) << 12) | (six(i + 2) << 6) | six(i + 3);
      chunk += static_cast<char>(v >> 16);
      chunk += static_cast<char>(v >> 8);
      chunk += static_cast<char>(v);
    }
    chunk.resize(n);
    out += chunk;
  }
  return out;
}

inline uint32_t Crc32(std::string_view data) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::string Sha256Hex(const std::string& data) {
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, io::AsBytes(data));
  if (!d) return "";
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::byte x : d->bytes()) {
    s += digits[static_cast<int>(x) >> 4];
    s += digits[static_cast<int>(x) & 15];
  }
  return s;
}

// One file member of a RAR 5 archive, its data joined over the volumes.
struct Member {
  std::string name;
  uint64_t size = 0;
  bool dir = false;
  bool has_crc = false;
  uint32_t crc = 0;
  std::string blake2sp;  // 32 bytes when recorded
  uint64_t comp_info = 0;
  std::string packed;
};

struct Walk {
  std::vector<Member> members;
  std::string error;  // empty when every header was read
};

namespace detail {
struct Cursor {
  const std::string& s;
  size_t at;
  size_t end;
  bool ok = true;
  uint64_t Vint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at >= end) break;
      const uint8_t b = static_cast<uint8_t>(s[at++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
  }
  uint32_t U32() {
    if (end - at < 4 || at > end) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    at += 4;
    return v;
  }
  std::string Bytes(uint64_t n) {
    if (n > end - at) {
      ok = false;
      return {};
    }
    std::string out = s.substr(at, n);
    at += n;
    return out;
  }
};
}  // namespace detail

// Walks the volumes in order; a file continued from the previous volume gets
// its data appended to the member begun there.
inline Walk WalkRar5(const std::vector<std::string>& volumes, bool lenient = false) {
  static const std::string kMagic("Rar!\x1A\x07\x01\x00", 8);
  Walk w;
  for (const std::string& v : volumes) {
    size_t at = v.find(kMagic);
    if (at == std::string::npos) {
      w.error = "no signature";
      return w;
    }
    at += kMagic.size();
    while (at < v.size()) {
      detail::Cursor c{v, at + 4, v.size()};
      const uint64_t header_size = c.Vint();
      if (!c.ok || header_size > v.size() - c.at) {
        w.error = "bad header size";
        return w;
      }
      const size_t header_end = c.at + header_size;
      // Damaged samples declare headers shorter than their fields; reading the
      // fields on regardless lets their packed data reach the decoder.
      c.end = lenient ? v.size() : header_end;
      const uint64_t type = c.Vint();
      const uint64_t flags = c.Vint();
      const uint64_t extra_size = (flags & 1) ? c.Vint() : 0;
      const uint64_t data_size = (flags & 2) ? c.Vint() : 0;
      if (!c.ok) {
        w.error = "bad header";
        return w;
      }
      // Data cut short is kept as it is: damaged samples reach the decoder.
      if (data_size > v.size() - header_end) w.error = "data cut short";
      const std::string data = v.substr(header_end, data_size);
      at = header_end + data.size();
      if (type == 5) break;
      if (type == 4) {
        w.error = "encrypted headers";
        return w;
      }
      if (type != 2) continue;
      Member m;
      const uint64_t file_flags = c.Vint();
      m.size = c.Vint();
      c.Vint();  // attributes
      if (file_flags & 2) c.U32();
      if (file_flags & 4) {
        m.has_crc = true;
        m.crc = c.U32();
      }
      m.comp_info = c.Vint();
      c.Vint();  // host system
      m.name = c.Bytes(c.Vint());
      m.dir = (file_flags & 1) != 0;
      if (extra_size > 0 && header_end >= c.at && extra_size <= header_end - c.at) {
        detail::Cursor x{v, header_end - extra_size, header_end};
        while (x.ok && x.at < x.end) {
          const uint64_t rec_size = x.Vint();
          const size_t rec_end = x.at + rec_size;
          if (!x.ok || rec_size > x.end - x.at) break;
          const uint64_t rec_type = x.Vint();
          if (rec_type == 2 && x.Vint() == 0) m.blake2sp = x.Bytes(32);
          x.at = rec_end;
        }
      }
      if (!c.ok) {
        w.error = "bad file header";
        return w;
      }
      if ((flags & 8) && !w.members.empty()) {  // continued from the previous volume
        Member& prev = w.members.back();
        prev.packed += data;
        if (m.has_crc) {
          prev.has_crc = true;
          prev.crc = m.crc;
        }
        if (!m.blake2sp.empty()) prev.blake2sp = m.blake2sp;
        continue;
      }
      m.packed = data;
      w.members.push_back(std::move(m));
    }
  }
  return w;
}

// Hands out its bytes in pieces of a fixed size.
class ChunkReader final : public io::Reader {
 public:
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (at_ >= data_.size()) return {0, io::ErrEOF};
    const size_t n = std::min({p.size(), chunk_, data_.size() - at_});
    std::memcpy(p.data(), data_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t at_ = 0;
};

// Writes decoder input with every code of one table the same length, so a
// symbol's code is its number. It also keeps what the decoder must produce.
class StreamBuilder {
 public:
  static constexpr int kLiteralBits = 9, kDistanceBits = 7, kLowBits = 4, kRepeatBits = 6;

  explicit StreamBuilder(int algorithm = 0) : distance_alphabet_(algorithm == 0 ? 64 : 80) {}

  void Literal(uint8_t b) {
    Bits(b, kLiteralBits);
    expect_ += static_cast<char>(b);
  }
  void Literals(std::string_view s) {
    for (char ch : s) Literal(static_cast<uint8_t>(ch));
  }
  // `length` is the copied length, the distance bonus included. A distance
  // before the start of the data is written as asked, with zeros expected.
  void Match(uint32_t length, uint64_t distance) {
    const uint32_t coded = length - Bonus(distance);
    const auto [lslot, lbits, lextra] = LengthSlot(coded);
    Bits(262 + lslot, kLiteralBits);
    Bits(lextra, lbits);
    DistanceCode(distance);
    Copy(length, distance);
    PushDistance(distance);
    last_length_ = length;
  }
  // Distance number `which` (0..3) of the last four again.
  void Repeat(int which, uint32_t length) {
    const uint64_t d = dist_[which];
    for (int i = which; i > 0; --i) dist_[i] = dist_[i - 1];
    dist_[0] = d;
    Bits(258 + which, kLiteralBits);
    const auto [lslot, lbits, lextra] = LengthSlot(length);
    Bits(lslot, kRepeatBits);
    Bits(lextra, lbits);
    Copy(length, d);
    last_length_ = length;
  }
  void LastAgain() {
    Bits(257, kLiteralBits);
    Copy(last_length_, dist_[0]);
  }
  // A filter record; the expected output is the caller's to fix up.
  void FilterRecord(uint32_t type, uint32_t offset, uint32_t length, uint32_t channels = 1) {
    Bits(256, kLiteralBits);
    FilterNumber(offset);
    FilterNumber(length);
    Bits(type, 3);
    if (type == 0) Bits(channels - 1, 5);
  }
  // Ends the current block; later symbols go into a new one, with or without
  // fresh tables.
  void EndBlock(bool tables_next = false) {
    blocks_.push_back({std::move(bits_), nbits_, tables_});
    bits_.clear();
    nbits_ = 0;
    tables_ = tables_next;
  }
  // The packed member: every block with its header, the last one flagged.
  std::string Finish() {
    if (nbits_ > 0 || blocks_.empty()) EndBlock();
    std::string out;
    for (size_t i = 0; i < blocks_.size(); ++i) out += BlockBytes(blocks_[i], i + 1 == blocks_.size());
    blocks_.clear();
    tables_ = false;
    return out;
  }
  // Starts the next member of a solid run: the window and distances stay.
  void NextMember(bool tables) {
    tables_ = tables;
    expect_start_ = expect_.size();
  }

  const std::string& Expected() const { return expect_; }
  std::string MemberExpected() const { return expect_.substr(expect_start_); }
  std::string& MutableExpected() { return expect_; }
  uint64_t Produced() const { return expect_.size(); }

 private:
  struct Block {
    std::vector<bool> bits;
    size_t nbits;
    bool tables;
  };
  struct Slot {
    uint32_t slot, bits;
    uint64_t extra;
  };

  static uint32_t Bonus(uint64_t d) { return (d > 0x100) + (d > 0x2000) + (d > 0x40000); }
  static int Log2(uint64_t v) { return static_cast<int>(std::bit_width(v)) - 1; }
  static Slot LengthSlot(uint32_t length) {
    const uint32_t v = length - 2;
    if (v < 8) return {v, 0, 0};
    const uint32_t bits = static_cast<uint32_t>(Log2(v)) - 2;
    return {4 * (bits + 1) + ((v >> bits) & 3), bits, v & ((1u << bits) - 1)};
  }
  void DistanceCode(uint64_t distance) {
    const uint64_t v = distance - 1;
    if (v < 4) {
      Bits(v, kDistanceBits);
      return;
    }
    const uint32_t bits = static_cast<uint32_t>(Log2(v)) - 1;
    Bits(2 * (bits + 1) + ((v >> bits) & 1), kDistanceBits);
    const uint64_t extra = v & ((uint64_t{1} << bits) - 1);
    if (bits >= 4) {
      Bits(extra >> 4, bits - 4);
      Bits(extra & 15, kLowBits);
    } else {
      Bits(extra, bits);
    }
  }
  void FilterNumber(uint32_t v) {
    const uint32_t bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
    Bits(bytes - 1, 2);
    for (uint32_t i = 0; i < bytes; ++i) Bits((v >> (8 * i)) & 0xFF, 8);
  }
  void Copy(uint32_t length, uint64_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
      expect_ += (distance == 0 || distance > expect_.size()) ? '\0' : expect_[expect_.size() - distance];
    }
  }
  void PushDistance(uint64_t d) {
    dist_[3] = dist_[2];
    dist_[2] = dist_[1];
    dist_[1] = dist_[0];
    dist_[0] = d;
  }
  void Bits(uint64_t v, uint32_t n) {
    for (uint32_t i = n; i > 0; --i) bits_.push_back(((v >> (i - 1)) & 1) != 0);
    nbits_ += n;
  }
  std::vector<bool> TableBits() const {
    std::vector<bool> t;
    auto put = [&t](uint32_t v, int n) {
      for (int i = n; i > 0; --i) t.push_back(((v >> (i - 1)) & 1) != 0);
    };
    for (int i = 0; i < 20; ++i) put(5, 4);  // every level code 5 bits: code = length value
    auto lengths = [&](int count, int bits) {
      for (int i = 0; i < count; ++i) put(static_cast<uint32_t>(bits), 5);
    };
    lengths(306, kLiteralBits);
    lengths(static_cast<int>(distance_alphabet_), kDistanceBits);
    lengths(16, kLowBits);
    lengths(44, kRepeatBits);
    return t;
  }
  std::string BlockBytes(const Block& b, bool last) const {
    std::vector<bool> all = b.tables ? TableBits() : std::vector<bool>{};
    all.insert(all.end(), b.bits.begin(), b.bits.end());
    std::string body((all.size() + 7) / 8, '\0');
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]) body[i / 8] = static_cast<char>(body[i / 8] | (0x80 >> (i % 8)));
    }
    const uint32_t last_bits = all.empty() ? 8 : static_cast<uint32_t>((all.size() - 1) % 8 + 1);
    const uint64_t size = body.size();
    const uint32_t size_bytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    uint8_t flags = static_cast<uint8_t>(((size_bytes - 1) << 3) | (last_bits - 1));
    if (b.tables) flags |= 0x80;
    if (last) flags |= 0x40;
    uint8_t check = 0x5A ^ flags;
    std::string head;
    for (uint32_t i = 0; i < size_bytes; ++i) {
      head += static_cast<char>((size >> (8 * i)) & 0xFF);
      check ^= static_cast<uint8_t>(size >> (8 * i));
    }
    return std::string(1, static_cast<char>(flags)) + static_cast<char>(check) + head + body;
  }

  size_t distance_alphabet_;
  std::vector<bool> bits_;
  size_t nbits_ = 0;
  bool tables_ = true;
  std::vector<Block> blocks_;
  std::string expect_;
  size_t expect_start_ = 0;
  uint64_t dist_[4] = {};
  uint32_t last_length_ = 0;
};

}  // namespace qv::archive::rar::unpack5::testing
