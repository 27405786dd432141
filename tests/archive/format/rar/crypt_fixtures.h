// Hand-made encrypted RAR members for the tests: stored content encrypted
// as the writers encrypt it, with keys from our own derivations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/rar_builder.h"
#include "crypto/crypto.h"
#include "base/io.h"

namespace qv::archive::rar::testing {

inline std::string Padded(std::string s) {
  s.resize((s.size() + 15) / 16 * 16, '\0');
  return s;
}

// AES-CBC encryption from the crypto module's block encryption.
inline std::string CbcEncrypt(std::span<const std::byte> key, std::span<const std::byte> iv, std::string plain) {
  plain = Padded(std::move(plain));
  Result<crypto::Aes> aes = crypto::Aes::New(key);
  EXPECT_TRUE(aes);
  std::array<std::byte, 16> prev{};
  std::copy(iv.begin(), iv.end(), prev.begin());
  for (size_t i = 0; i < plain.size(); i += 16) {
    std::array<std::byte, 16> block{};
    for (size_t k = 0; k < 16; ++k) block[k] = static_cast<std::byte>(plain[i + k]) ^ prev[k];
    EXPECT_FALSE(aes->EncryptBlocks(block, block));
    std::memcpy(plain.data() + i, block.data(), 16);
    prev = block;
  }
  return plain;
}

inline std::string Text(std::span<const std::byte> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// A stored RAR 1.5-4 member encrypted with AES-128 (version 29) or the RAR
// 2.0 cipher (version 20), the way the writers pad it.
inline R4File EncryptedRar4(const std::string& name, const std::string& content, const std::string& pw, int version) {
  R4File f;
  f.name = name;
  f.version = static_cast<uint8_t>(version);
  f.flags = 0x04;
  f.crc = Crc(content);
  f.unp_size = static_cast<uint32_t>(content.size());
  if (version >= 29) {
    f.salt = "\x11\x22\x33\x44\x55\x66\x77\x88";
    Result<crypt::Rar3Key> k = crypt::DeriveRar3(pw, io::AsBytes(f.salt));
    EXPECT_TRUE(k);
    f.data = CbcEncrypt(k->key, k->iv, content);
  } else {
    std::string data = Padded(content);
    crypt::Rar20Cipher c(pw);
    c.Encrypt(std::as_writable_bytes(std::span(data.data(), data.size())));
    f.data = data;
  }
  return f;
}

}  // namespace qv::archive::rar::testing
