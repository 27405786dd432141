/*
 * Parses 7z AES coder properties, derives the AES-256 key from a password and decrypts a coder's
 * stream. NewAesDecoder parses the properties and fetches the key through the process-wide
 * KeyCache, which runs DeriveKey only on a miss. It then builds a CBC decrypter and wraps the
 * input in an AesReader that yields at most out_size plaintext bytes. Key and password copies are
 * wiped once they are no longer needed.
 */
#include "archive/format/sevenz/aes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/errors.h"
#include "base/utf.h"
#include "crypto/crypto.h"

namespace qv::archive::sevenz {

const Error ErrNoPassword = NewError("7z: 암호화된 블록인데 암호를 받지 못했다");

namespace {

Error AesPropsError(std::string_view what) { return Errorf("%w: 7z AES 속성: %s", ErrCorrupt, what); }

// The password is hashed as UTF-16 code units, low byte first; e.g. 'A' becomes the bytes 0x41
// 0x00.
std::string Utf16Le(std::string_view utf8) {
  const std::u16string u = utf::ToUtf16(utf8);
  std::string out;
  out.reserve(u.size() * 2);
  for (char16_t ch : u) {
    out.push_back(static_cast<char>(ch & 0xFF));
    out.push_back(static_cast<char>(ch >> 8));
  }
  return out;
}

// Rounds per hash call: the hash backend may pay per call, so rounds go in
// batches of about a megabyte.
constexpr size_t kBatchBytes = 1 << 20;

}  // namespace

Result<AesProps> ParseAesProps(std::string_view props) {
  if (props.empty()) return AesPropsError("비어 있다");
  AesProps out;
  const auto b0 = static_cast<uint8_t>(props[0]);
  out.power = b0 & 0x3F;
  if ((b0 & 0xC0) == 0) {
    if (props.size() != 1) return AesPropsError("길이가 맞지 않다");
  } else {
    if (props.size() < 2) return AesPropsError("길이가 맞지 않다");
    const auto b1 = static_cast<uint8_t>(props[1]);
    // Example: b0 = 0xC0 and b1 = 0x21 give a 1 + 2 = 3 byte salt and a 1 + 1 = 2 byte IV, so
    // props must be exactly 7 bytes. The IV is at most 16 bytes, so the copy fits the array.
    const size_t salt = ((b0 >> 7) & 1u) + (b1 >> 4);
    const size_t iv = ((b0 >> 6) & 1u) + (b1 & 0x0Fu);
    if (props.size() != 2 + salt + iv) return AesPropsError("길이가 맞지 않다");
    out.salt.assign(props.substr(2, salt));
    std::memcpy(out.iv.data(), props.data() + 2 + salt, iv);
  }
  // Power 63 is accepted as the raw-key mode even though it is above the limit.
  if (out.power > kMaxCyclesPower && out.power != kRawKeyPower) {
    return Errorf("%w: 7z AES 키 반복 지수 %d 는 너무 크다 (최대 %d)", ErrNotSupported, out.power, kMaxCyclesPower);
  }
  return out;
}

Result<AesKey> DeriveKey(std::string_view password_utf8, int power, std::string_view salt) {
  std::string pw = Utf16Le(password_utf8);
  AesKey key{};
  if (power == kRawKeyPower) {
    // The key is the salt followed by the password, cut to 32 bytes; any bytes left over stay
    // zero.
    std::string raw = std::string(salt) + pw;
    std::memcpy(key.data(), raw.data(), std::min(raw.size(), key.size()));
    SecureWipe(raw.data(), raw.size());
    SecureWipe(pw.data(), pw.size());
    return key;
  }
  if (power < 0 || power > kMaxCyclesPower) return Errorf("%w: 7z AES 키 반복 지수 %d", ErrNotSupported, power);
  Result<crypto::Hash> h = crypto::Hash::New(crypto::HashAlgorithm::kSha256);
  if (!h) return h.error();
  // Each round is the salt, the password and an 8-byte counter, laid out back to back so one
  // Update covers about 1 MiB. Example: an 8-byte salt and a 12-byte password give 28-byte rounds
  // and 37449 rounds per batch.
  const size_t round = salt.size() + pw.size() + 8;
  const uint64_t rounds = uint64_t{1} << power;
  const size_t per_batch = std::max<size_t>(1, kBatchBytes / round);
  std::vector<std::byte> batch(std::min<uint64_t>(per_batch, rounds) * round);
  // Salt and password are written once per slot; only the counters change between batches.
  for (size_t r = 0; r * round < batch.size(); ++r) {
    std::memcpy(batch.data() + r * round, salt.data(), salt.size());
    std::memcpy(batch.data() + r * round + salt.size(), pw.data(), pw.size());
  }
  for (uint64_t done = 0; done < rounds;) {
    const uint64_t n = std::min<uint64_t>(rounds - done, batch.size() / round);
    for (uint64_t r = 0; r < n; ++r) {
      std::byte* counter = batch.data() + r * round + salt.size() + pw.size();
      const uint64_t value = done + r;
      for (int i = 0; i < 8; ++i) counter[i] = static_cast<std::byte>(value >> (8 * i));
    }
    if (Error err = h->Update(std::span(batch.data(), n * round))) return err;
    done += n;
  }
  SecureWipe(batch.data(), batch.size());
  SecureWipe(pw.data(), pw.size());
  Result<crypto::Digest> d = h->Final();
  if (!d) return d.error();
  std::memcpy(key.data(), d->bytes().data(), key.size());
  return key;
}

// Derives only on a cache miss, keyed on password, salt and power; the caller gets its own copy of
// the 32 key bytes.
Result<AesKey> KeyCache::Key(std::string_view password_utf8, int power, std::string_view salt) {
  Result<Secret> bytes = cache_.Get({0, password_utf8, salt, power}, [&]() -> Result<Secret> {
    Result<AesKey> key = DeriveKey(password_utf8, power, salt);
    if (!key) return key.error();
    Secret s{std::span<const std::byte>(*key)};
    SecureWipe(key->data(), key->size());
    return s;
  });
  if (!bytes) return bytes.error();
  AesKey key;
  std::memcpy(key.data(), bytes->bytes().data(), key.size());
  return key;
}

KeyCache& GlobalKeyCache() {
  static KeyCache cache;
  return cache;
}

namespace {

class AesReader final : public io::ReadCloser {
 public:
  AesReader(io::ReadCloserPtr in, crypto::AesCbcDecrypter dec, uint64_t out_size)
      : in_(std::move(in)), dec_(std::move(dec)), left_(out_size), buf_(64 * 1024) {}

  // Serves decrypted bytes from buf_ and refills when they run out. A Fill error sticks, so later
  // reads return it again. left_ caps the output at out_size, dropping any decrypted bytes beyond
  // it.
  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (err_) return {0, err_};
    if (left_ == 0) return {0, io::ErrEOF};
    if (pos_ == end_) {
      if (Error err = Fill()) {
        err_ = err;
        return {0, err};
      }
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>({p.size(), end_ - pos_, left_}));
    std::memcpy(p.data(), buf_.data() + pos_, n);
    pos_ += n;
    left_ -= n;
    return {n, {}};
  }

  Error Close() override { return in_ ? in_->Close() : Error(); }

 private:
  Error Fill() {
    // Whole blocks only: keep reading until the buffer holds some.
    size_t got = carry_;
    // Bytes past the last whole block (carry_) were left at end_ and move to the front before more
    // are read.
    std::memmove(buf_.data(), buf_.data() + end_, carry_);
    pos_ = end_ = 0;
    while (got < crypto::kAesBlockSize) {
      io::IoResult r = in_->Read(std::span(buf_).subspan(got));
      got += r.n;
      if (r.err == io::ErrEOF) {
        // End of input with nothing buffered is an unexpected EOF; a tail that is not a whole
        // number of blocks is corruption.
        if (got == 0) return io::ErrUnexpectedEOF;
        if (got % crypto::kAesBlockSize != 0) return Errorf("%w: 7z AES: 암호문이 블록 단위가 아니다", ErrCorrupt);
        break;
      }
      if (r.err) return r.err;
    }
    // Only whole blocks are decrypted in place; e.g. 40 bytes read decrypt 32 and carry 8 to the
    // next Fill.
    const size_t whole = got - got % crypto::kAesBlockSize;
    if (Error err = dec_.Decrypt(std::span(buf_.data(), whole), std::span(buf_.data(), whole))) return err;
    carry_ = got - whole;
    end_ = whole;
    return {};
  }

  io::ReadCloserPtr in_;
  crypto::AesCbcDecrypter dec_;
  uint64_t left_;
  std::vector<std::byte> buf_;
  // pos_..end_ is the decrypted data not yet returned; carry_ counts the encrypted bytes held
  // after end_.
  size_t pos_ = 0, end_ = 0, carry_ = 0;
  Error err_;
};

}  // namespace

Result<io::ReadCloserPtr> NewAesDecoder(std::string_view props, io::ReadCloserPtr in, const Secret& password,
                                        uint64_t out_size) {
  Result<AesProps> p = ParseAesProps(props);
  if (!p) return p.error();
  // An empty password is refused before any key derivation.
  if (password.empty()) return ErrNoPassword;
  Result<AesKey> key = GlobalKeyCache().Key(password.view(), p->power, p->salt);
  if (!key) return key.error();
  Result<crypto::AesCbcDecrypter> dec = crypto::AesCbcDecrypter::New(*key, p->iv);
  SecureWipe(key->data(), key->size());
  if (!dec) return dec.error();
  return io::ReadCloserPtr(std::make_unique<AesReader>(std::move(in), std::move(*dec), out_size));
}

}  // namespace qv::archive::sevenz
