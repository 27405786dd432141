// Cryptographic primitives for the archive readers: the AES block cipher (single
// blocks, and CBC decryption without padding), SHA-1 and SHA-256, HMAC over
// either, PBKDF2 and a constant-time comparison. The modes the formats define
// on top (the ZIP counter mode, the 7z and RAR key derivations) are built by
// their readers from these.
//
// The work is done by the platform: OpenSSL's libcrypto natively, Windows CNG
// (bcrypt.dll) in the Windows build. Nothing here implements a cipher or a
// hash itself.
//
// Errors come back as values: `ErrKeySize` for a key or IV of the wrong
// length, `ErrBadArgument` for misuse (data not in whole blocks, output of the
// wrong size, a spent object), `ErrBackend` when the library or the operating
// system refused. Key bytes never appear in an error text.
//
// Thread safety: every object (`Aes`, `AesCbcDecrypter`, `Hash`, `Hmac`)
// belongs to one thread at a time; different objects may be used on different
// threads at once. Creating objects and the free functions are safe from any
// number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::crypto {

// A key or IV of a length the algorithm does not take.
extern const Error ErrKeySize;
// A call the object cannot serve: data not in whole blocks, input and output
// of different sizes or partly overlapping, use after `Final`, a moved-from
// object, a count out of range.
extern const Error ErrBadArgument;
// The crypto library or the operating system failed; the text names the call
// and its code.
extern const Error ErrBackend;

inline constexpr size_t kAesBlockSize = 16;

// AES block encryption (ECB) under one key of 16, 24 or 32 bytes. The key
// schedule is made once by `New`; `EncryptBlocks` then encrypts any number of
// whole blocks per call, so a counter mode can hand over a batch of counter
// blocks at once. The caller's key bytes are not kept; the library's copy is
// wiped when the object goes.
// Thread safety: one object, one thread at a time; `New` from any thread.
class Aes {
 public:
  static Result<Aes> New(std::span<const std::byte> key);

  Aes(Aes&& other) noexcept = default;
  Aes& operator=(Aes&& other) noexcept = default;
  ~Aes() = default;

  // Encrypts each 16-byte block of `in` into the same place of `out`. Both
  // have the same length, a multiple of 16 (zero is allowed); they may be the
  // very same buffer but must not overlap otherwise.
  Error EncryptBlocks(std::span<const std::byte> in, std::span<std::byte> out);

  // The backend's state, defined in the *_openssl.cpp or *_win32.cpp file.
  struct Impl;
  struct ImplDelete {
    void operator()(Impl* p) const noexcept;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDelete>;

 private:
  explicit Aes(ImplPtr impl) noexcept : impl_(std::move(impl)) {}
  ImplPtr impl_;
};

// AES-CBC decryption without padding (7z, RAR). Keyed once with a 16-, 24- or
// 32-byte key and a 16-byte IV; consecutive calls to `Decrypt` continue the
// chain, so a stream may be decrypted in chunks of any number of whole blocks
// and gives the same bytes as one call over all of it.
// Thread safety: one object, one thread at a time; `New` from any thread.
class AesCbcDecrypter {
 public:
  static Result<AesCbcDecrypter> New(std::span<const std::byte> key, std::span<const std::byte> iv);

  AesCbcDecrypter(AesCbcDecrypter&& other) noexcept = default;
  AesCbcDecrypter& operator=(AesCbcDecrypter&& other) noexcept = default;
  ~AesCbcDecrypter() = default;

  // Same rules for `in` and `out` as `Aes::EncryptBlocks`. A call refused for
  // its arguments leaves the chain where it was.
  Error Decrypt(std::span<const std::byte> in, std::span<std::byte> out);

  // The backend's state, defined in the *_openssl.cpp or *_win32.cpp file.
  struct Impl;
  struct ImplDelete {
    void operator()(Impl* p) const noexcept;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDelete>;

 private:
  explicit AesCbcDecrypter(ImplPtr impl) noexcept : impl_(std::move(impl)) {}
  ImplPtr impl_;
};

enum class HashAlgorithm { kSha1, kSha256 };

constexpr size_t DigestSize(HashAlgorithm alg) { return alg == HashAlgorithm::kSha1 ? 20 : 32; }
inline constexpr size_t kMaxDigestSize = 32;

// The output of a hash or an HMAC: 20 or 32 bytes. An HMAC value may be key
// material (RAR derives keys from one), so each copy wipes its bytes when it
// goes.
// Thread safety: a plain value; copies are independent.
class Digest {
 public:
  Digest() = default;
  // Takes at most kMaxDigestSize bytes; longer input is a programming error
  // and aborts.
  explicit Digest(std::span<const std::byte> bytes);
  Digest(const Digest& other) = default;
  Digest& operator=(const Digest& other) = default;
  ~Digest();

  std::span<const std::byte> bytes() const noexcept { return {bytes_.data(), size_}; }
  size_t size() const noexcept { return size_; }

 private:
  std::array<std::byte, kMaxDigestSize> bytes_{};
  size_t size_ = 0;
};

// SHA-1 or SHA-256, fed in pieces. `Final` ends the object: later calls to
// `Update` or `Final` return ErrBadArgument. A failed `Update` is also
// reported by `Final`, so a caller may check only there.
// Thread safety: one object, one thread at a time; `New` and `Of` from any
// thread.
class Hash {
 public:
  static Result<Hash> New(HashAlgorithm alg);
  // One call over one buffer.
  static Result<Digest> Of(HashAlgorithm alg, std::span<const std::byte> data);

  Hash(Hash&& other) noexcept = default;
  Hash& operator=(Hash&& other) noexcept = default;
  ~Hash() = default;

  HashAlgorithm algorithm() const noexcept { return alg_; }
  Error Update(std::span<const std::byte> data);
  Result<Digest> Final();
  // An independent object holding the same running state: finishing the
  // copy gives the digest of everything fed so far while this one goes on.
  // A spent object or one whose `Update` failed gives that error.
  Result<Hash> Clone() const;

  // The backend's state, defined in the *_openssl.cpp or *_win32.cpp file.
  struct Impl;
  struct ImplDelete {
    void operator()(Impl* p) const noexcept;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDelete>;

 private:
  Hash(HashAlgorithm alg, ImplPtr impl) noexcept : alg_(alg), impl_(std::move(impl)) {}
  HashAlgorithm alg_;
  ImplPtr impl_;
  Error failed_;
};

// HMAC (RFC 2104) over SHA-1 or SHA-256, with a key of any length (empty
// included), fed in pieces; the same rules as `Hash`. The caller's key bytes
// are not kept.
// Thread safety: one object, one thread at a time; `New` and `Of` from any
// thread.
class Hmac {
 public:
  static Result<Hmac> New(HashAlgorithm alg, std::span<const std::byte> key);
  static Result<Digest> Of(HashAlgorithm alg, std::span<const std::byte> key, std::span<const std::byte> data);

  Hmac(Hmac&& other) noexcept = default;
  Hmac& operator=(Hmac&& other) noexcept = default;
  ~Hmac() = default;

  HashAlgorithm algorithm() const noexcept { return alg_; }
  Error Update(std::span<const std::byte> data);
  Result<Digest> Final();

  // The backend's state, defined in the *_openssl.cpp or *_win32.cpp file.
  struct Impl;
  struct ImplDelete {
    void operator()(Impl* p) const noexcept;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDelete>;

 private:
  Hmac(HashAlgorithm alg, ImplPtr impl) noexcept : alg_(alg), impl_(std::move(impl)) {}
  HashAlgorithm alg_;
  ImplPtr impl_;
  Error failed_;
};

// PBKDF2 (RFC 8018) with HMAC over `prf` as the pseudo-random function:
// `length` bytes derived from the password and the salt with `iterations`
// rounds (1 up to kMaxPbkdf2Iterations). A length of zero gives an empty
// Secret. Safe to call from any thread.
inline constexpr uint32_t kMaxPbkdf2Iterations = 0x7FFFFFFF;
Result<Secret> Pbkdf2(HashAlgorithm prf, std::span<const std::byte> password, std::span<const std::byte> salt,
                      uint32_t iterations, size_t length);

// True when both spans hold the same bytes. The time taken depends only on
// the lengths, never on where the contents differ, so an authentication code
// or a password check value can be compared without telling an attacker how
// much of it was right. Spans of different lengths are unequal.
bool ConstantTimeEqual(std::span<const std::byte> a, std::span<const std::byte> b) noexcept;

}  // namespace qv::crypto
