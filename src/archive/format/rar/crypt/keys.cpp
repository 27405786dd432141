// The RAR 3 and RAR 5 key derivations, the RAR 5 check value and MACs.
#include <algorithm>
#include <cstring>

#include "archive/format/rar/crypt/crypt.h"
#include "base/format.h"
#include "base/scope.h"
#include "base/utf.h"
#include "crypto/crypto.h"
#include "archive/format/rar/decoder/decoder.h"

namespace qv::archive::rar::crypt {

namespace {

std::u16string CutUnits(std::string_view utf8) {
  std::u16string u = utf::ToUtf16(utf8);
  if (u.size() > kMaxPasswordUnits) {
    size_t n = kMaxPasswordUnits;
    // Never keep half of a surrogate pair.
    if (u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
    SecureWipe(u.data() + n, (u.size() - n) * sizeof(char16_t));
    u.resize(n);
  }
  return u;
}

std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

uint32_t RotateLeft(uint32_t v, int n) { return v << n | v >> (32 - n); }

// The old writers' SHA-1 ran its block transform on the caller's buffer and
// left its message schedule there: the 64 bytes become the last sixteen
// expanded words (W64..W79) in little-endian order. Only the buffer changes;
// the digest is SHA-1's own.
void OverwriteWithSchedule(uint8_t* b) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<uint32_t>(b[4 * i]) << 24 | static_cast<uint32_t>(b[4 * i + 1]) << 16 |
           static_cast<uint32_t>(b[4 * i + 2]) << 8 | b[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) {
    w[i & 15] = RotateLeft(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
  }
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(w[i] >> (8 * k));
  }
}

constexpr uint32_t kRar3Rounds = 1u << 18;
constexpr uint32_t kRar3IvStep = kRar3Rounds / 16;
// Rounds are handed to the hash in batches of about this many bytes: CNG
// pays for every call.
constexpr size_t kBatchBytes = 256 << 10;

}  // namespace

std::string PasswordUtf16Le(std::string_view utf8) {
  std::u16string u = CutUnits(utf8);
  ScopeExit wipe([&] { SecureWipe(u.data(), u.size() * sizeof(char16_t)); });
  std::string out(u.size() * 2, '\0');
  for (size_t i = 0; i < u.size(); ++i) {
    out[2 * i] = static_cast<char>(u[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(u[i] >> 8);
  }
  return out;
}

std::string PasswordUtf8(std::string_view utf8) {
  std::u16string u = CutUnits(utf8);
  ScopeExit wipe([&] { SecureWipe(u.data(), u.size() * sizeof(char16_t)); });
  return utf::FromUtf16(u);
}

Result<Rar3Key> DeriveRar3(std::string_view password_utf8, std::span<const std::byte> salt) {
  std::string seed = PasswordUtf16Le(password_utf8);
  seed.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::string batch;
  ScopeExit wipe([&] {
    SecureWipe(seed.data(), seed.size());
    SecureWipe(batch.data(), batch.size());
  });
  batch.reserve(kBatchBytes + seed.size() + 3);
  auto h = crypto::Hash::New(crypto::HashAlgorithm::kSha1);
  if (!h) return h.error();
  const size_t len = seed.size();
  size_t fill = 0;  // bytes in the old SHA-1's block buffer
  Rar3Key out;
  for (uint32_t round = 0; round < kRar3Rounds; ++round) {
    batch += seed;
    const char counter[3] = {static_cast<char>(round), static_cast<char>(round >> 8), static_cast<char>(round >> 16)};
    batch.append(counter, 3);
    // Whole blocks of the seed that the old code hashed straight from it.
    if (fill + len > 63) {
      for (size_t i = 64 - fill; i + 63 < len; i += 64) OverwriteWithSchedule(reinterpret_cast<uint8_t*>(&seed[i]));
    }
    fill = (fill + len + 3) % 64;
    const bool iv_point = round % kRar3IvStep == 0;
    if (iv_point || batch.size() >= kBatchBytes || round + 1 == kRar3Rounds) {
      if (Error err = h->Update(Bytes(batch))) return err;
      SecureWipe(batch.data(), batch.size());
      batch.clear();
    }
    if (iv_point) {
      auto copy = h->Clone();
      if (!copy) return copy.error();
      auto d = copy->Final();
      if (!d) return d.error();
      out.iv[round / kRar3IvStep] = d->bytes()[19];
    }
  }
  auto d = h->Final();
  if (!d) return d.error();
  for (size_t i = 0; i < 16; ++i) out.key[i] = d->bytes()[(i & ~size_t{3}) + 3 - (i & 3)];
  return out;
}

Result<Rar5Keys> DeriveRar5(std::string_view password_utf8, std::span<const std::byte> salt, int log2_count) {
  if (log2_count < 0 || log2_count > kMaxRar5Log2Count) {
    return Errorf("%w: RAR5 키 유도 반복 2^%d 는 상한 2^%d 을 넘는다", ErrUnsupportedMethod, log2_count,
                  kMaxRar5Log2Count);
  }
  std::string pw = PasswordUtf8(password_utf8);
  ScopeExit wipe([&] { SecureWipe(pw.data(), pw.size()); });
  const uint32_t count = uint32_t{1} << log2_count;
  const auto sha = crypto::HashAlgorithm::kSha256;
  auto t = crypto::Pbkdf2(sha, Bytes(pw), salt, count, 32);
  if (!t) return t.error();
  Rar5Keys out;
  std::array<std::byte, 32> acc{}, u{};
  ScopeExit wipe_state([&] {
    SecureWipe(acc.data(), acc.size());
    SecureWipe(u.data(), u.size());
  });
  std::copy_n(t->bytes().begin(), 32, acc.begin());
  std::copy_n(t->bytes().begin(), 32, out.key.begin());
  // PBKDF2 gives the sum of the chain; its last link is the difference of
  // the sums at count and count - 1, and the chain goes on from there.
  if (count == 1) {
    u = acc;
  } else {
    auto prev = crypto::Pbkdf2(sha, Bytes(pw), salt, count - 1, 32);
    if (!prev) return prev.error();
    for (size_t i = 0; i < 32; ++i) u[i] = acc[i] ^ prev->bytes()[i];
  }
  for (int i = 1; i <= 32; ++i) {
    auto d = crypto::Hmac::Of(sha, Bytes(pw), u);
    if (!d) return d.error();
    std::copy_n(d->bytes().begin(), 32, u.begin());
    for (size_t k = 0; k < 32; ++k) acc[k] ^= u[k];
    if (i == 16) out.hash_key = acc;
  }
  for (size_t k = 0; k < 32; ++k) out.check[k % 8] ^= acc[k];
  return out;
}

bool CheckValueTrusted(std::span<const std::byte> check8, std::span<const std::byte> sum4) {
  if (check8.size() != 8 || sum4.size() != 4) return false;
  auto d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, check8);
  return d && std::equal(sum4.begin(), sum4.end(), d->bytes().begin());
}

Result<uint32_t> MacCrc32(std::span<const std::byte> hash_key, uint32_t crc) {
  const std::byte le[4] = {std::byte(crc & 0xFF), std::byte((crc >> 8) & 0xFF), std::byte((crc >> 16) & 0xFF),
                           std::byte(crc >> 24)};
  auto d = crypto::Hmac::Of(crypto::HashAlgorithm::kSha256, hash_key, le);
  if (!d) return d.error();
  uint32_t out = 0;
  for (size_t i = 0; i < d->size(); ++i) out ^= static_cast<uint32_t>(d->bytes()[i]) << (8 * (i & 3));
  return out;
}

Result<std::array<uint8_t, 32>> MacBlake2sp(std::span<const std::byte> hash_key,
                                            const std::array<uint8_t, 32>& digest) {
  auto d = crypto::Hmac::Of(crypto::HashAlgorithm::kSha256, hash_key, std::as_bytes(std::span(digest)));
  if (!d) return d.error();
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(d->bytes()[i]);
  return out;
}

}  // namespace qv::archive::rar::crypt
