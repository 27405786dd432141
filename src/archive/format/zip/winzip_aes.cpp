/*
 * Decrypts WinZip AES members. newAESReader reads the salt and two-byte verifier and derives the
 * cipher key, the HMAC key and the verifier from one PBKDF2-SHA1 output. It refuses the password
 * when the verifier differs, and otherwise builds an AesReader over the remaining data. Each Read
 * caps itself at the encrypted data length, feeds the encrypted bytes to the HMAC and then
 * decrypts them in place through WinZipCTR. Once the data is used up, finish reads the stored code
 * and fixes the verdict in final_, which every later Read and Verdict repeats.
 */
#include "archive/format/zip/winzip_aes.h"

#include <algorithm>
#include <vector>

#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

constexpr size_t kBlock = crypto::kAesBlockSize;
// Keystream blocks made with one cipher call.
constexpr size_t kBatchBlocks = 64;

void XorInto(std::span<std::byte> dst, std::span<const std::byte> ks) {
  for (size_t i = 0; i < dst.size(); ++i) dst[i] ^= ks[i];
}

}  // namespace

// Byte 0 is least significant, so the carry moves upward and stops at the first byte that does not
// wrap. For example, ff ff 00 … becomes 00 00 01 ….
void WinZipCTR::Increment() {
  for (std::byte& b : counter_) {
    b = static_cast<std::byte>(static_cast<uint8_t>(b) + 1);
    if (b != std::byte{0}) break;
  }
}

// Encrypts the next counter value into stream_ and marks all of it unused.
Error WinZipCTR::next() {
  Increment();
  if (Error err = block_.EncryptBlocks(counter_, stream_)) return err;
  used_ = 0;
  return {};
}

Error WinZipCTR::XORKeyStream(std::span<std::byte> buf) {
  while (!buf.empty()) {
    // Leftover keystream from an earlier call is used up first, so a call that ends mid-block
    // resumes there. For example, a 5-byte call leaves used_ at 5, and the next call takes 11
    // bytes from stream_.
    if (used_ < kBlock) {
      const size_t n = std::min(buf.size(), kBlock - used_);
      XorInto(buf.first(n), std::span(stream_).subspan(used_, n));
      used_ += n;
      buf = buf.subspan(n);
      continue;
    }
    // For example, 1000 bytes with no leftover give min(62, 64) = 62 blocks (992 bytes). The last
    // 8 bytes take the next() path and leave used_ at 8.
    const size_t blocks = std::min(buf.size() / kBlock, kBatchBlocks);
    if (blocks == 0) {
      if (Error err = next()) return err;
      continue;
    }
    // Whole blocks: their counters encrypted in one call.
    std::array<std::byte, kBatchBlocks * kBlock> ks;
    // counter_ ends at the last value encrypted here, so a following next() continues the
    // sequence. stream_ is untouched and used_ stays kBlock, so no stale keystream is reused.
    for (size_t i = 0; i < blocks; ++i) {
      Increment();
      std::copy(counter_.begin(), counter_.end(), ks.begin() + static_cast<std::ptrdiff_t>(i * kBlock));
    }
    const std::span<std::byte> batch(ks.data(), blocks * kBlock);
    if (Error err = block_.EncryptBlocks(batch, batch)) return err;
    XorInto(buf.first(batch.size()), batch);
    buf = buf.subspan(batch.size());
  }
  return {};
}

io::IoResult AesReader::Read(std::span<std::byte> p) {
  // After a verdict, every call returns it again with no bytes.
  if (done_) return {0, final_};
  if (remain_ == 0) return {0, finish()};
  if (p.empty()) return {0, {}};
  // Never reads past the data, so the authentication code that follows it is not taken for data.
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(remain_)) p = p.first(static_cast<size_t>(remain_));

  const io::IoResult r = src_.Read(p);
  const std::span<std::byte> got = p.first(r.n);
  // The code authenticates the encrypted bytes, so they go in first.
  (void)mac_.Update(got);  // a failure is reported again by Final
  // A cipher failure ends the stream for good, and its bytes are not returned.
  if (Error err = ctr_.XORKeyStream(got)) {
    done_ = true;
    final_ = err;
    return {0, err};
  }
  remain_ -= static_cast<int64_t>(r.n);

  // The source ending early still asks finish at once, and its read of the code decides the
  // verdict.
  if (r.err == io::ErrEOF) return {r.n, finish()};
  // The last data bytes come together with the verdict.
  if (!r.err) return {r.n, remain_ == 0 ? finish() : Error{}};
  done_ = true;
  final_ = r.err;
  return {r.n, r.err};
}

// done_ is set first, so any failure below is final as well.
Error AesReader::finish() {
  done_ = true;
  std::array<std::byte, kAesMacLen> code{};
  if (const io::IoResult r = io::ReadFull(src_, code); r.err) {
    final_ = Errorf("%w: AES 인증 코드를 읽지 못했다: %w", ErrCorrupt, r.err);
    return final_;
  }
  Result<crypto::Digest> want = mac_.Final();
  if (!want) {
    final_ = want.error();
    return final_;
  }
  // Only the first kAesMacLen bytes of the HMAC digest are stored, and the comparison takes
  // constant time.
  if (!crypto::ConstantTimeEqual(code, want->bytes().first(kAesMacLen))) {
    final_ = Errorf("%w: AES 인증 코드가 맞지 않는다 (내용이 상했거나 암호가 65,536분의 1 로 통과했다)", ErrCorrupt);
    return final_;
  }
  // A match is recorded as end of stream, so Read reports a normal end and Verdict maps it to no
  // error.
  final_ = io::ErrEOF;
  return final_;
}

// Drains the remaining data through Read, so the HMAC covers every encrypted byte before the
// verdict.
Error AesReader::Verdict() {
  std::array<std::byte, 4096> scratch;
  while (!done_) {
    const io::IoResult r = Read(scratch);
    // A source that neither moves nor fails cannot bring the code either.
    if (r.n == 0 && !r.err && !done_) {
      done_ = true;
      final_ = Errorf("%w: AES 인증 코드를 읽지 못했다: %w", ErrCorrupt, io::ErrUnexpectedEOF);
    }
  }
  return final_ == io::ErrEOF ? Error{} : final_;
}

std::string cryptoName(const MemberInfo& m) {
  if (m.hasAES) return Sprintf("AES-%d", m.AesBits());
  return "ZipCrypto";
}

Result<std::unique_ptr<AesReader>> newAESReader(const MemberInfo& m, int64_t comp_size, io::Reader& body,
                                                const Secret& password) {
  const int bits = m.AesBits();
  if (bits == 0) return Errorf("%w: AES 세기 값 %d 를 모른다 (1·2·3 이어야 한다)", ErrCorrupt, m.aesStrength);
  // For example, AES-256 gives a 32-byte key and a 16-byte salt, so overhead is 16 + 2 + 10 = 28
  // bytes.
  const size_t key_len = static_cast<size_t>(bits) / 8;
  const size_t salt_len = static_cast<size_t>(bits) / 16;
  const int64_t overhead = static_cast<int64_t>(salt_len) + kAesVerifierLen + kAesMacLen;
  if (comp_size < overhead) {
    return Errorf("%w: AES 덧붙임 %d바이트가 들어갈 자리가 없다 (압축 크기 %d)", ErrCorrupt, overhead, comp_size);
  }

  std::vector<std::byte> head(salt_len + kAesVerifierLen);
  if (const io::IoResult r = io::ReadFull(body, head); r.err) {
    return Errorf("%w: AES 소금을 읽지 못했다: %w", ErrCorrupt, r.err);
  }
  const std::span<const std::byte> salt(head.data(), salt_len);
  const std::span<const std::byte> stored(head.data() + salt_len, kAesVerifierLen);

  // With 256 bits this is 66 bytes: 0..31 are the AES key, 32..63 the HMAC key and 64..65 the
  // verifier.
  Result<Secret> derived =
      crypto::Pbkdf2(crypto::HashAlgorithm::kSha1, password.bytes(), salt, kAesIterations, 2 * key_len + kAesVerifierLen);
  if (!derived) return derived.error();
  const std::span<const std::byte> keys = derived->bytes();
  if (!crypto::ConstantTimeEqual(stored, keys.subspan(2 * key_len, kAesVerifierLen))) {
    return Errorf("%w: AES 확인값이 맞지 않는다", ErrWrongPassword);
  }

  Result<crypto::Aes> block = crypto::Aes::New(keys.first(key_len));
  if (!block) return block.error();
  Result<crypto::Hmac> mac = crypto::Hmac::New(crypto::HashAlgorithm::kSha1, keys.subspan(key_len, key_len));
  if (!mac) return mac.error();
  // The reader's data length leaves out the salt, the verifier and the trailing code.
  return std::make_unique<AesReader>(body, WinZipCTR(std::move(*block)), std::move(*mac), comp_size - overhead);
}

}  // namespace qv::archive::zip
