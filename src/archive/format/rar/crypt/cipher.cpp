// The RAR 2.0 block cipher, the block decrypters and the decrypting reader.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/binary.h"
#include "archive/format/rar/crypt/crypt.h"
#include "crypto/crypto.h"

namespace qv::archive::rar::crypt {

namespace {

// The cipher's starting substitution table and keys (fixed by the format).
constexpr std::array<uint8_t, 256> kInitSubst = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233, 14,  88,
    219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,  216, 40,  62,  29,
    217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178, 202, 67,  44,  235, 107, 250,
    75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,
    121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245,
    63,  11,  164, 200, 31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210,
    8,   226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134,
    59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129,
    224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132,
    22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184,
    160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84,
};
constexpr std::array<uint32_t, 4> kInitKeys = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
constexpr int kRounds = 32;
// The writers kept the password in a buffer of this size.
constexpr size_t kMaxOldPassword = 127;

uint32_t Rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

uint32_t Crc(uint8_t b) { return static_cast<uint32_t>(get_crc_table()[b]); }

}  // namespace

Rar20Cipher::Rar20Cipher(std::string_view password) : key_(kInitKeys), subst_(kInitSubst) {
  const size_t n = std::min(password.size(), kMaxOldPassword);
  // Zero-padded to whole blocks, with the terminating zero that an odd
  // length reads as the pair's second byte.
  std::vector<std::byte> psw((n | 15) + 1 + 16, std::byte{0});
  // For n = 5 the buffer is (5 | 15) + 1 + 16 = 32 bytes and psw[5] is a zero; for n = 17 it is
  // 48, so the second block that the encryption loop reaches lies wholly inside it.
  std::memcpy(psw.data(), password.data(), n);
  for (uint32_t j = 0; j < 256; ++j) {
    for (size_t i = 0; i < n; i += 2) {
      // For each j, a byte pair (psw[i], psw[i + 1]) picks two table indices through the CRC
      // table: one from the first byte minus j, the other from the second byte plus j.
      uint32_t n1 = Crc(static_cast<uint8_t>((static_cast<uint32_t>(psw[i]) - j) & 0xFF)) & 0xFF;
      const uint32_t n2 = Crc(static_cast<uint8_t>((static_cast<uint32_t>(psw[i + 1]) + j) & 0xFF)) & 0xFF;
      // Walks n1 forward mod 256 until it meets n2, swapping each slot with the one i + k places
      // on; equal indices leave subst_ unchanged for this pair.
      for (uint32_t k = 1; n1 != n2; n1 = (n1 + 1) & 0xFF, ++k) {
        std::swap(subst_[n1], subst_[(n1 + i + k) & 0xFF]);
      }
    }
  }
  // Encrypting the padded password in place makes UpdateKeys mix its ciphertext into key_, so key_
  // also depends on the password; the ciphertext itself is then wiped.
  for (size_t i = 0; i < n; i += 16) Crypt(psw.data() + i, true);
  SecureWipe(psw.data(), psw.size());
}

Rar20Cipher::~Rar20Cipher() {
  SecureWipe(key_.data(), sizeof key_);
  SecureWipe(subst_.data(), subst_.size());
}

// Only whole blocks are touched: a trailing piece shorter than 16 bytes is left as it is, and
// blocks must come in stream order because each one changes key_.
void Rar20Cipher::Decrypt(std::span<std::byte> data) {
  for (size_t i = 0; i + 16 <= data.size(); i += 16) Crypt(data.data() + i, false);
}

void Rar20Cipher::Encrypt(std::span<std::byte> data) {
  for (size_t i = 0; i + 16 <= data.size(); i += 16) Crypt(data.data() + i, true);
}

// Byte k of each 4-byte group goes into key_[k], so each key word takes four CRC table entries per
// block.
void Rar20Cipher::UpdateKeys(const std::byte* block) {
  for (int i = 0; i < 16; i += 4) {
    for (int k = 0; k < 4; ++k) key_[k] ^= Crc(static_cast<uint8_t>(block[i + k]));
  }
}

// Whitens the four little-endian words with key_, runs 32 rounds, writes the halves swapped and
// whitens again; decryption runs the same rounds with the key words in reverse order.
void Rar20Cipher::Crypt(std::byte* block, bool encrypt) {
  auto subst = [&](uint32_t t) {
    return static_cast<uint32_t>(subst_[t & 0xFF]) | static_cast<uint32_t>(subst_[(t >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(subst_[(t >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(subst_[t >> 24]) << 24;
  };
  // The input is kept because block is overwritten before UpdateKeys, and when decrypting the key
  // must follow the ciphertext, which is the input.
  std::byte in[16];
  std::memcpy(in, block, 16);
  uint32_t a = LE32(block) ^ key_[0], b = LE32(block + 4) ^ key_[1];
  uint32_t c = LE32(block + 8) ^ key_[2], d = LE32(block + 12) ^ key_[3];
  for (int r = 0; r < kRounds; ++r) {
    // Encryption round r uses key_[r & 3]; decryption round r uses the word of encryption round 31
    // - r, so decryption round 0 takes key_[3].
    const uint32_t k = key_[(encrypt ? r : kRounds - 1 - r) & 3];
    const uint32_t ta = a ^ subst((c + Rol(d, 11)) ^ k);
    const uint32_t tb = b ^ subst((d ^ Rol(c, 17)) + k);
    a = c;
    b = d;
    c = ta;
    d = tb;
  }
  PutLE32(block, c ^ key_[0]);
  PutLE32(block + 4, d ^ key_[1]);
  PutLE32(block + 8, a ^ key_[2]);
  PutLE32(block + 12, b ^ key_[3]);
  // The key follows the ciphertext, whichever way the block went.
  UpdateKeys(encrypt ? block : in);
}

namespace {

// Decrypts in place, passing the same span as source and target, and returns the crypto module's
// error as it is.
class AesCbc final : public BlockDecrypter {
 public:
  explicit AesCbc(crypto::AesCbcDecrypter d) : d_(std::move(d)) {}
  Error Decrypt(std::span<std::byte> blocks) override { return d_.Decrypt(blocks, blocks); }

 private:
  crypto::AesCbcDecrypter d_;
};

// Rar20Cipher::Decrypt cannot fail, so this adapter always returns an empty error.
class Rar20 final : public BlockDecrypter {
 public:
  explicit Rar20(std::string_view password) : c_(password) {}
  Error Decrypt(std::span<std::byte> blocks) override {
    c_.Decrypt(blocks);
    return {};
  }

 private:
  Rar20Cipher c_;
};

// Reads the source into a 64 KiB buffer, decrypts only whole 16-byte blocks and hands them out;
// once the stream ends or fails, every later Read returns the error that was recorded.
class DecryptingReader final : public io::Reader {
 public:
  DecryptingReader(std::unique_ptr<io::Reader> src, BlockDecrypterPtr d, Error short_err)
      : src_(std::move(src)), d_(std::move(d)), short_err_(std::move(short_err)), buf_(64 << 10) {}

  io::IoResult Read(std::span<std::byte> p) override {
    // An empty request returns zero bytes without reading, even after the stream has ended.
    if (p.empty()) return {};
    // Loops because a Fill that ends the stream may decrypt no whole block; the next pass then
    // returns done_err_.
    while (pos_ == end_) {
      if (done_) return {0, done_err_};
      Fill();
    }
    const size_t n = std::min(p.size(), end_ - pos_);
    std::memcpy(p.data(), buf_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }

 private:
  // Reads until at least one whole block is here or the source ends, and
  // decrypts the whole blocks.
  void Fill() {
    // Keep a partial block from the last read at the front.
    const size_t carry = raw_ - end_;
    // memmove, because the carried bytes and the front of the buffer can overlap.
    std::memmove(buf_.data(), buf_.data() + end_, carry);
    pos_ = end_ = 0;
    raw_ = carry;
    // Counts reads within this Fill that gave no bytes and no error; at io::kMaxEmptyReads the
    // fill stops with ErrNoProgress.
    int empty = 0;
    // With 5 bytes carried and a read of 20, raw_ is 25, so reading goes on until it reaches 32.
    while (raw_ < 16 || raw_ % 16 != 0) {
      // A full buffer of 65536 bytes is a multiple of 16, so it always holds whole blocks.
      if (raw_ == buf_.size()) break;
      io::IoResult r = src_->Read(std::span(buf_).subspan(raw_));
      raw_ += r.n;
      if (r.n == 0 && !r.err && ++empty >= io::kMaxEmptyReads) r.err = io::ErrNoProgress;
      if (r.err) {
        done_ = true;
        done_err_ = r.err;
        // Ending on a block boundary keeps ErrEOF; ending with a partial block reports short_err_
        // instead.
        if (r.err == io::ErrEOF && raw_ % 16 != 0) done_err_ = short_err_;
        break;
      }
      if (raw_ >= 16 && raw_ % 16 == 0) break;
    }
    // For example, raw_ = 40 gives 32 bytes decrypted now and 8 carried into the next Fill.
    const size_t whole = raw_ - raw_ % 16;
    if (whole > 0) {
      // A decrypter error ends the stream: raw_ = 0 drops everything buffered, and with end_ still
      // 0 the next Read returns the error.
      if (Error err = d_->Decrypt(std::span(buf_).first(whole))) {
        done_ = true;
        done_err_ = err;
        raw_ = 0;
        return;
      }
    }
    end_ = whole;
    if (done_) raw_ = whole;  // a cut last block is dropped
  }

  std::unique_ptr<io::Reader> src_;
  BlockDecrypterPtr d_;
  Error short_err_;
  std::vector<std::byte> buf_;
  // [pos_, end_) holds decrypted bytes not yet handed out, and [end_, raw_) holds raw bytes of a
  // partial block waiting for the rest.
  size_t pos_ = 0, end_ = 0, raw_ = 0;
  bool done_ = false;
  Error done_err_;
};

}  // namespace

// Fails when the crypto module refuses the key or IV.
Result<BlockDecrypterPtr> NewAesCbc(std::span<const std::byte> key, std::span<const std::byte> iv) {
  auto d = crypto::AesCbcDecrypter::New(key, iv);
  if (!d) return d.error();
  return BlockDecrypterPtr(std::make_unique<AesCbc>(std::move(d).value()));
}

BlockDecrypterPtr NewRar20(std::string_view password) { return std::make_unique<Rar20>(password); }

// Takes ownership of both the source and the decrypter.
std::unique_ptr<io::Reader> NewDecryptingReader(std::unique_ptr<io::Reader> src, BlockDecrypterPtr d,
                                                Error short_err) {
  return std::make_unique<DecryptingReader>(std::move(src), std::move(d), std::move(short_err));
}

}  // namespace qv::archive::rar::crypt
