// The portable front of the crypto module: argument checks, object state and
// error texts, the same for every backend, so the rules are tested natively.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/exception.h"
#include "base/scope.h"
#include "crypto/backend.h"
#include "crypto/crypto.h"

namespace qv::crypto {

// These are the module's base errors; each check below wraps one of them with %w and adds the
// lengths or the failed call.
const Error ErrKeySize = NewError("crypto: 키 길이가 맞지 않음");
const Error ErrBadArgument = NewError("crypto: 잘못된 호출");
const Error ErrBackend = NewError("crypto: 암호 라이브러리 실패");

namespace {

// Made up front: when memory ran out, formatting a message may fail too.
const Error ErrNoMemory = Errorf("%w: 메모리가 부족함", ErrBackend);

// Lengths handed to the libraries travel as int (OpenSSL) or ULONG (CNG).
constexpr size_t kMaxLength = 0x7FFFFFFF;

// Accepts only AES-128, -192 and -256 key lengths; a 20-byte key, for example, comes back as
// ErrKeySize naming 20 and never the key bytes.
Error CheckAesKey(std::span<const std::byte> key) {
  if (key.size() == 16 || key.size() == 24 || key.size() == 32) return {};
  return Errorf("%w: AES 키가 %d바이트다 (16·24·32바이트여야 한다)", ErrKeySize, key.size());
}

// True when the n-byte ranges at a and b share bytes without starting at the same address; for
// a=0x1000, b=0x1008, n=16 both tests hold, so it is true.
bool PartlyOverlap(const void* a, const void* b, size_t n) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  // An equal start is in-place use, which the block calls allow, and a zero length touches
  // nothing.
  if (n == 0 || x == y) return false;
  return x < y + n && y < x + n;
}

// Runs before any backend call, so a refused call changes neither the output nor a CBC chain's
// position.
Error CheckBlocks(std::span<const std::byte> in, std::span<std::byte> out) {
  if (in.size() != out.size()) {
    return Errorf("%w: 입력 %d바이트와 출력 %d바이트의 길이가 다르다", ErrBadArgument, in.size(), out.size());
  }
  // For example, 40 bytes leaves 8 over and is refused, while 0 bytes passes.
  if (in.size() % kAesBlockSize != 0) {
    return Errorf("%w: %d바이트는 16바이트 블록으로 나누어떨어지지 않는다", ErrBadArgument, in.size());
  }
  if (PartlyOverlap(in.data(), out.data(), in.size())) {
    return Errorf("%w: 입력과 출력이 같은 자리가 아니면서 겹친다", ErrBadArgument);
  }
  return {};
}

// Shared text for a null impl_, which both a moved-from object and one ended by Final have.
Error Spent(const char* type) {
  return Errorf("%w: %s 객체가 이미 끝났거나 다른 곳으로 옮겨졌다", ErrBadArgument, type);
}

// Rejects enum values cast from other integers, which DigestSize would otherwise size as 32 bytes.
Error CheckAlgorithm(HashAlgorithm alg) {
  if (alg == HashAlgorithm::kSha1 || alg == HashAlgorithm::kSha256) return {};
  return Errorf("%w: 모르는 해시 알고리즘 %d", ErrBadArgument, static_cast<int>(alg));
}

}  // namespace

// --- Aes ---

Result<Aes> Aes::New(std::span<const std::byte> key) {
  if (Error err = CheckAesKey(key)) return err;
  auto impl = backend::NewAes(key);
  if (!impl) return impl.error();
  return Aes(std::move(impl).value());
}

Error Aes::EncryptBlocks(std::span<const std::byte> in, std::span<std::byte> out) {
  if (!impl_) return Spent("Aes");
  if (Error err = CheckBlocks(in, out)) return err;
  // Zero bytes succeed here without reaching the library.
  if (in.empty()) return {};
  return backend::AesEncrypt(*impl_, in, out);
}

// --- AesCbcDecrypter ---

Result<AesCbcDecrypter> AesCbcDecrypter::New(std::span<const std::byte> key, std::span<const std::byte> iv) {
  if (Error err = CheckAesKey(key)) return err;
  if (iv.size() != kAesBlockSize) {
    return Errorf("%w: AES-CBC IV 가 %d바이트다 (16바이트여야 한다)", ErrKeySize, iv.size());
  }
  auto impl = backend::NewAesCbc(key, iv);
  if (!impl) return impl.error();
  return AesCbcDecrypter(std::move(impl).value());
}

Error AesCbcDecrypter::Decrypt(std::span<const std::byte> in, std::span<std::byte> out) {
  if (!impl_) return Spent("AesCbcDecrypter");
  if (Error err = CheckBlocks(in, out)) return err;
  if (in.empty()) return {};
  return backend::AesCbcDecrypt(*impl_, in, out);
}

// --- Digest ---

Digest::Digest(std::span<const std::byte> bytes) : size_(bytes.size()) {
  // More than 32 bytes would overrun bytes_, so this aborts rather than returning an error.
  if (bytes.size() > bytes_.size()) std::abort();
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Wipes the whole array, not only size_ bytes; each copy made by the defaulted copy constructor
// wipes its own.
Digest::~Digest() { SecureWipe(bytes_.data(), bytes_.size()); }

namespace {

// Finishes into a stack buffer that is wiped once the Digest holds its copy.
template <class FinalFn>
Result<Digest> FinishInto(HashAlgorithm alg, FinalFn&& final_fn) {
  // Sized for the largest digest; out takes its first DigestSize(alg) bytes, 20 for SHA-1 and 32
  // for SHA-256.
  std::array<std::byte, kMaxDigestSize> buf{};
  // Runs on every return, after Digest(out) has copied the bytes or after a failed finish.
  ScopeExit wipe([&] { SecureWipe(buf.data(), buf.size()); });
  const std::span<std::byte> out(buf.data(), DigestSize(alg));
  if (Error err = final_fn(out)) return err;
  return Digest(out);
}

}  // namespace

// --- Hash ---

Result<Hash> Hash::New(HashAlgorithm alg) {
  if (Error err = CheckAlgorithm(alg)) return err;
  auto impl = backend::NewHash(alg);
  if (!impl) return impl.error();
  return Hash(alg, std::move(impl).value());
}

// Update's error is returned directly here; Final would report it anyway.
Result<Digest> Hash::Of(HashAlgorithm alg, std::span<const std::byte> data) {
  auto h = New(alg);
  if (!h) return h.error();
  if (Error err = h->Update(data)) return err;
  return h->Final();
}

Error Hash::Update(std::span<const std::byte> data) {
  if (!impl_) return Spent("Hash");
  // A failed Update is sticky: later Updates and Final return the same error without calling the
  // backend.
  if (failed_) return failed_;
  if (data.empty()) return {};
  failed_ = backend::HashUpdate(*impl_, data);
  return failed_;
}

Result<Digest> Hash::Final() {
  if (!impl_) return Spent("Hash");
  // Moving impl_ out first ends the object whatever happens next; the backend state is freed when
  // impl leaves scope.
  const ImplPtr impl = std::move(impl_);
  if (failed_) return failed_;
  return FinishInto(alg_, [&](std::span<std::byte> out) { return backend::HashFinal(*impl, out); });
}

Result<Hash> Hash::Clone() const {
  if (!impl_) return Spent("Hash");
  if (failed_) return failed_;
  auto impl = backend::CloneHash(*impl_);
  if (!impl) return impl.error();
  return Hash(alg_, std::move(impl).value());
}

// --- Hmac ---

Result<Hmac> Hmac::New(HashAlgorithm alg, std::span<const std::byte> key) {
  if (Error err = CheckAlgorithm(alg)) return err;
  // Caps the key so that its length fits the int or ULONG the libraries take; an empty key is
  // allowed.
  if (key.size() > kMaxLength) return Errorf("%w: HMAC 키가 %d바이트로 너무 길다", ErrKeySize, key.size());
  auto impl = backend::NewHmac(alg, key);
  if (!impl) return impl.error();
  return Hmac(alg, std::move(impl).value());
}

Result<Digest> Hmac::Of(HashAlgorithm alg, std::span<const std::byte> key, std::span<const std::byte> data) {
  auto h = New(alg, key);
  if (!h) return h.error();
  if (Error err = h->Update(data)) return err;
  return h->Final();
}

Error Hmac::Update(std::span<const std::byte> data) {
  if (!impl_) return Spent("Hmac");
  if (failed_) return failed_;
  if (data.empty()) return {};
  failed_ = backend::HmacUpdate(*impl_, data);
  return failed_;
}

Result<Digest> Hmac::Final() {
  if (!impl_) return Spent("Hmac");
  const ImplPtr impl = std::move(impl_);
  if (failed_) return failed_;
  return FinishInto(alg_, [&](std::span<std::byte> out) { return backend::HmacFinal(*impl, out); });
}

// --- PBKDF2 ---

Result<Secret> Pbkdf2(HashAlgorithm prf, std::span<const std::byte> password, std::span<const std::byte> salt,
                      uint32_t iterations, size_t length) {
  if (Error err = CheckAlgorithm(prf)) return err;
  // The upper bound is 0x7FFFFFFF, so the count also fits OpenSSL's int.
  if (iterations < 1 || iterations > kMaxPbkdf2Iterations) {
    return Errorf("%w: PBKDF2 반복 횟수 %d 는 1 부터 %d 까지여야 한다", ErrBadArgument, iterations,
                  kMaxPbkdf2Iterations);
  }
  if (password.size() > kMaxLength || salt.size() > kMaxLength || length > kMaxLength) {
    return Errorf("%w: PBKDF2 암호 %d바이트, 소금 %d바이트, 출력 %d바이트 가운데 너무 긴 것이 있다", ErrBadArgument,
                  password.size(), salt.size(), length);
  }
  // There is nothing to derive, so the backend is never called.
  if (length == 0) return Secret();
  // Exceptions from allocating out or building the Secret become error values here, with
  // ErrNoMemory and ErrBackend given for them.
  return CatchToError(ErrNoMemory, ErrBackend, [&]() -> Result<Secret> {
    std::vector<std::byte> out(length);
    // Wipes the working buffer on every exit, after the Secret has been built from it or after a
    // failed derivation.
    ScopeExit wipe([&] { SecureWipe(out.data(), out.size()); });
    if (Error err = backend::Pbkdf2(prf, password, salt, iterations, out)) return err;
    return Secret(std::span<const std::byte>(out));
  });
}

// --- comparison ---

bool ConstantTimeEqual(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  // Only the lengths, not the contents, decide this early exit.
  if (a.size() != b.size()) return false;
  unsigned acc = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Any differing byte leaves a set bit in acc for good: 0x5A against 0x5B adds 0x01.
    acc |= static_cast<unsigned>(a[i] ^ b[i]);
    // An empty barrier on the running value: the optimiser cannot see that
    // the result is settled once a difference appears, so it cannot leave
    // the loop early.
    __asm__ __volatile__("" : "+r"(acc));
  }
  return acc == 0;
}

}  // namespace qv::crypto
