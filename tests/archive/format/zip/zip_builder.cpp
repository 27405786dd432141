/*
 * Builds ZIP archive bytes by hand, field by field, so that tests can set any header value or
 * break it on purpose. Small little-endian writers feed the extra-field makers and the record
 * writers. LocalRecord and CentralRecord turn one Member into its two records, and Build, CutAtEnd
 * and BuildSplit lay those records out with their end records. ZipCryptoEncrypt, AesEncrypt and
 * Deflate make stored member bodies, and MemSource and SplitSource wrap the finished bytes as
 * inputs for the reader.
 */
#include "archive/format/zip/zip_builder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "archive/source_fixtures.h"
#include "crypto/crypto.h"

namespace qv::archive::zip::testing {

namespace {

// Views the string's own bytes without copying, so the span is valid only while the viewed string
// lives.
std::span<const std::byte> B(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

}  // namespace

// Starting from 0 over the whole input gives the CRC-32 of the data in a single call.
uint32_t Crc(std::string_view data) {
  return static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Writes the low byte first, so 0x1234 becomes the bytes 0x34, 0x12; U32 and U64 build on this by
// writing their low half first.
std::string U16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }

// The length field holds the payload size only, not the four header bytes, so a 16-byte payload
// gives a 20-byte field.
std::string Extra(uint16_t id, std::string_view data) {
  return U16(id) + U16(static_cast<uint16_t>(data.size())) + std::string(data);
}

// Writes only the values that are present, always in the order size, compressed size, offset,
// disk; giving only size and offset gives a 16-byte payload.
std::string Zip64Extra(std::optional<uint64_t> size, std::optional<uint64_t> comp, std::optional<uint64_t> offset,
                       std::optional<uint32_t> disk) {
  std::string d;
  if (size) d += U64(*size);
  if (comp) d += U64(*comp);
  if (offset) d += U64(*offset);
  if (disk) d += U32(*disk);
  return Extra(0x0001, d);
}

std::string NtfsExtra(uint64_t mod, uint64_t access, uint64_t create) {
  // Four zero bytes, then a tag 1 of length 24 that holds the three 8-byte times in the order mod,
  // access, create.
  return Extra(0x000A, U32(0) + U16(1) + U16(24) + U64(mod) + U64(access) + U64(create));
}

std::string TimestampExtra(uint8_t flags, const std::vector<uint32_t>& times) {
  // The flags byte comes first; each time then adds 4 bytes, and the caller decides how many times
  // go with which flags.
  std::string d(1, static_cast<char>(flags));
  for (uint32_t t : times) d += U32(t);
  return Extra(0x5455, d);
}

std::string UnicodePathExtra(uint32_t crc, std::string_view utf8) {
  // A leading byte 1, the 4-byte CRC, then the name bytes as given.
  return Extra(0x7075, std::string(1, '\x01') + U32(crc) + std::string(utf8));
}

std::string AesExtra(uint16_t vendor, uint8_t strength, uint16_t method) {
  // A 7-byte payload: the vendor value, the two letters, the strength byte and the real method.
  return Extra(0x9901, U16(vendor) + "AE" + std::string(1, static_cast<char>(strength)) + U16(method));
}

namespace {

// The CRC and sizes that both headers share before the local header's own overrides are applied.
struct Sizes {
  uint32_t crc;
  int64_t size, comp;
};

// For example, data = Deflate("hello") with plain = "hello" gives the CRC of "hello", size 5 and
// the deflated length as comp; without plain, all three come from data.
Sizes SizesOf(const Member& m) {
  const std::string& plain = m.plain ? *m.plain : m.data;
  return {m.crc ? *m.crc : Crc(plain), m.size ? *m.size : static_cast<int64_t>(plain.size()),
          m.compSize ? *m.compSize : static_cast<int64_t>(m.data.size())};
}

}  // namespace

// Local fields are the shared values with any local* overrides applied. With zip64 both 32-bit
// sizes are all-ones, but no ZIP64 extra is added here: a test that needs one must put it in
// localExtra.
std::string LocalRecord(const Member& m) {
  // Only 30 zero bytes are written, with no name, extra or data, so the member's body takes 30
  // bytes and the offsets of later members move up accordingly.
  if (m.noLocalHeader) return std::string(30, '\0');
  Sizes z = SizesOf(m);
  z.crc = m.localCrc.value_or(z.crc);
  z.size = m.localSize.value_or(z.size);
  z.comp = m.localCompSize.value_or(z.comp);
  const std::string& lname = m.localName ? *m.localName : m.name;
  return U32(0x04034b50) + U16(20) + U16(m.localFlags.value_or(m.flags)) + U16(m.localMethod.value_or(m.method)) +
         U16(m.dosTime) + U16(m.dosDate) + U32(z.crc) + U32(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(z.comp)) +
         U32(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(z.size)) + U16(static_cast<uint16_t>(lname.size())) +
         U16(static_cast<uint16_t>(m.localExtra.size())) + lname + m.localExtra + m.data;
}

// With zip64, a ZIP64 extra holding the size, compressed size and offset goes before centralExtra,
// and the three 32-bit fields become all-ones.
std::string CentralRecord(const Member& m, int64_t headerOffset) {
  const Sizes z = SizesOf(m);
  std::string extra = m.centralExtra;
  if (m.zip64) extra = Zip64Extra(z.size, z.comp, headerOffset, std::nullopt) + extra;
  return U32(0x02014b50) + U16(m.versionMadeBy) + U16(20) + U16(m.flags) + U16(m.method) + U16(m.dosTime) +
         U16(m.dosDate) + U32(z.crc) + U32(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(z.comp)) +
         U32(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(z.size)) + U16(static_cast<uint16_t>(m.name.size())) +
         U16(static_cast<uint16_t>(extra.size())) + U16(static_cast<uint16_t>(m.comment.size())) + U16(m.diskStart) +
         U16(0) + U32(m.externalAttrs) + U32(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(headerOffset)) + m.name +
         extra + m.comment;
}

// Output order: prefix, local records, central directory, the optional ZIP64 end record and
// locator, then the end record with its comment and the trailing bytes.
std::string Build(const Archive& a) {
  std::string body;
  std::string cd;
  // With absoluteOffsets and a 100-byte prefix, the first member's offset is 100 rather than 0.
  const int64_t shift = a.absoluteOffsets ? static_cast<int64_t>(a.prefix.size()) : 0;
  for (const Member& m : a.members) {
    // The offset is taken before the local record is appended, so it is where this member's local
    // record starts.
    cd += CentralRecord(m, static_cast<int64_t>(body.size()) + shift);
    body += LocalRecord(m);
  }

  // A declared count goes into every count field without changing which members are written, so
  // the directory and the count can disagree.
  const uint64_t entries = a.declaredEntries ? *a.declaredEntries : a.members.size();
  const int64_t cdOffset = static_cast<int64_t>(body.size()) + shift;
  std::string out = a.prefix + body + cd;
  if (a.zip64 != Zip64Mode::kNone) {
    // The ZIP64 end record would start right after the directory, in the same offset view as
    // cdOffset.
    const int64_t recOffset = static_cast<int64_t>(body.size() + cd.size()) + shift;
    if (!a.noZip64Record) {
      // 44 is the number of bytes that follow the size field: 2+2+4+4+8+8+8+8.
      out += U32(0x06064b50) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(entries) + U64(entries) +
             U64(cd.size()) + U64(static_cast<uint64_t>(cdOffset));
    }
    if (!a.noLocator) {
      // Without a record, the locator points 1000 bytes past where the record would have been
      // written; the disk count is 1.
      out += U32(0x07064b50) + U32(0) + U64(static_cast<uint64_t>(a.noZip64Record ? recOffset + 1000 : recOffset)) +
             U32(1);
    }
  }
  // Only kNeeded writes all-ones in the end record; kSpeculative writes the ZIP64 records next to
  // real 32-bit values.
  const bool allOnes = a.zip64 == Zip64Mode::kNeeded;
  out += U32(0x06054b50) + U16(a.eocdDisk.value_or(0)) + U16(0) +
         U16(allOnes ? 0xFFFF : static_cast<uint16_t>(entries)) + U16(allOnes ? 0xFFFF : static_cast<uint16_t>(entries)) +
         U32(allOnes ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size())) +
         U32(allOnes ? 0xFFFFFFFF : static_cast<uint32_t>(cdOffset)) + U16(static_cast<uint16_t>(a.comment.size())) +
         a.comment + a.trailing;
  return out;
}

// A single disk, so the count on this disk and the total count are the same value.
std::string EndRecord(uint16_t entries, uint32_t cdSize, uint32_t cdOffset, std::string_view comment) {
  return U32(0x06054b50) + U16(0) + U16(0) + U16(entries) + U16(entries) + U32(cdSize) + U32(cdOffset) +
         U16(static_cast<uint16_t>(comment.size())) + std::string(comment);
}

// Layout: one central record at 0, then the 22-byte end record, whose comment holds the local
// header plus the first keep data bytes. For example, name "a" with no extras and keep 10 gives a
// 47-byte central record, a header offset of 69 and a 41-byte comment.
std::string CutAtEnd(const Member& m, size_t keep) {
  const std::string local = LocalRecord(m);
  // The header part is the local record minus the stored data, which means name and extra
  // included.
  const size_t header = local.size() - m.data.size();
  // The record's length does not depend on the offset value, because every offset field has a
  // fixed width, so measuring it with 0 gives the real cdSize.
  const auto cdSize = static_cast<uint32_t>(CentralRecord(m, 0).size());
  return CentralRecord(m, int64_t{cdSize} + 22) + EndRecord(1, cdSize, 0, local.substr(0, header + keep));
}

// Each member's offset is counted within its own piece, and out.at throws when diskStart is not
// below pieces.
std::vector<std::string> BuildSplit(const std::vector<Member>& members, int pieces) {
  std::vector<std::string> out(static_cast<size_t>(pieces));
  std::string cd;
  for (const Member& m : members) {
    std::string& piece = out.at(m.diskStart);
    cd += CentralRecord(m, static_cast<int64_t>(piece.size()));
    piece += LocalRecord(m);
  }
  std::string& last = out.back();
  const auto lastDisk = static_cast<uint16_t>(pieces - 1);
  const auto cdOffset = static_cast<uint32_t>(last.size());
  const auto count = static_cast<uint16_t>(members.size());  // every record on the last piece
  // Both disk numbers name the last piece, and the directory offset is counted from that piece's
  // start; there is no comment.
  last += cd + U32(0x06054b50) + U16(lastDisk) + U16(lastDisk) + U16(count) + U16(count) +
          U32(static_cast<uint32_t>(cd.size())) + U32(cdOffset) + U16(0);
  return out;
}

std::string Simple(std::vector<Member> members) {
  Archive a;
  a.members = std::move(members);
  return Build(a);
}

// The three keys are mixed with the password first. Every byte of the 12-byte header (11 fixed
// bytes, then check) and of the content is then XORed with a keystream byte taken from k2. The
// keys are updated with the plain byte, after that byte has been encrypted.
std::string ZipCryptoEncrypt(std::string_view password, std::string_view plain, uint8_t check) {
  const z_crc_t* table = get_crc_table();
  // One step of the table-driven CRC-32 update, for a single byte.
  auto crcStep = [table](uint32_t c, uint8_t b) { return static_cast<uint32_t>(table[(c ^ b) & 0xFF]) ^ (c >> 8); };
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  auto update = [&](uint8_t b) {
    k0 = crcStep(k0, b);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crcStep(k2, static_cast<uint8_t>(k1 >> 24));
  };
  for (char c : password) update(static_cast<uint8_t>(c));
  std::string header = "0123456789A";
  header += static_cast<char>(check);
  std::string out;
  for (char c : header + std::string(plain)) {
    const uint32_t t = (k2 | 2) & 0xFFFF;
    const auto ks = static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    out += static_cast<char>(static_cast<uint8_t>(c) ^ ks);
    update(static_cast<uint8_t>(c));
  }
  return out;
}

std::string AesEncrypt(std::string_view password, int strength, std::string_view data, std::string_view salt) {
  // Strength 1, 2 and 3 give keys of 16, 24 and 32 bytes.
  const size_t keyLen = 8 + 8 * static_cast<size_t>(strength);
  // The derived output is split into the encryption key, the MAC key and a 2-byte verifier, so
  // strength 3 needs 66 bytes.
  Result<Secret> keys = crypto::Pbkdf2(crypto::HashAlgorithm::kSha1, B(password), B(salt), 1000, 2 * keyLen + 2);
  if (!keys) throw std::runtime_error(keys.error().Message());
  const std::string k(keys->view());
  Result<crypto::Aes> aes = crypto::Aes::New(B(std::string_view(k).substr(0, keyLen)));
  if (!aes) throw std::runtime_error(aes.error().Message());
  std::string enc(data);
  // A little-endian counter that is incremented before each use, so the first block is encrypted
  // with counter value 1.
  unsigned char counter[16] = {};
  for (size_t off = 0; off < enc.size(); off += 16) {
    for (unsigned char& c : counter) {
      if (++c != 0) break;
    }
    std::byte block[16];
    if (aes->EncryptBlocks(std::as_bytes(std::span(counter)), block)) throw std::runtime_error("aes");
    // The last block may be partial, and only as many keystream bytes as remain are used.
    for (size_t i = 0; i < 16 && off + i < enc.size(); ++i) enc[off + i] ^= static_cast<char>(block[i]);
  }
  // The MAC covers the encrypted bytes, not the plain ones, and only its first 10 bytes are kept.
  Result<crypto::Digest> mac =
      crypto::Hmac::Of(crypto::HashAlgorithm::kSha1, B(std::string_view(k).substr(keyLen, keyLen)), B(enc));
  if (!mac) throw std::runtime_error(mac.error().Message());
  const std::string code(reinterpret_cast<const char*>(mac->bytes().data()), 10);
  return std::string(salt) + k.substr(2 * keyLen, 2) + enc + code;
}

std::string Deflate(std::string_view data) {
  z_stream z{};
  // A negative windowBits gives raw DEFLATE, with no zlib header or trailer.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The buffer is sized to deflateBound plus room to spare, so a single Z_FINISH call can finish
  // the stream; any other result is thrown as an error.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // deflateEnd runs before the result check, so the stream state is freed on both paths.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

namespace {

// One in-memory byte string holds all pieces joined together; starts_ answers VolumeIndex with
// each piece's offset in that string.
class SplitInput final : public SeekableInput, public VolumeIndex, public archive::testing::MemCore {
 public:
  SplitInput(std::string name, std::string data, std::vector<int64_t> starts)
      : MemCore(std::move(name), std::move(data)), starts_(std::move(starts)) {}
  io::IoResult Read(std::span<std::byte> p) override { return ReadImpl(p); }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return ReadAtImpl(p, off); }
  Result<int64_t> Seek(int64_t off, io::Whence whence) override {
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    pos_ = base + off;
    return pos_;
  }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }
  int VolumeCount() const override { return static_cast<int>(starts_.size()); }
  // Returns false for a disk outside the list and leaves offset unchanged.
  bool VolumeStart(int disk, int64_t& offset) const override {
    if (disk < 0 || static_cast<size_t>(disk) >= starts_.size()) return false;
    offset = starts_[static_cast<size_t>(disk)];
    return true;
  }

 private:
  std::vector<int64_t> starts_;
};

}  // namespace

std::shared_ptr<SeekableInput> MemSource(std::string data, std::string name) {
  return std::make_shared<archive::testing::MemInput>(std::move(name), std::move(data));
}

// Pieces of 30, 12 and 7 bytes give starts 0, 30 and 42; an empty piece has the same start as the
// piece after it.
std::shared_ptr<SeekableInput> SplitSource(const std::vector<std::string>& pieces, std::string name) {
  std::string all;
  std::vector<int64_t> starts;
  for (const std::string& p : pieces) {
    starts.push_back(static_cast<int64_t>(all.size()));
    all += p;
  }
  return std::make_shared<SplitInput>(std::move(name), std::move(all), std::move(starts));
}

}  // namespace qv::archive::zip::testing
