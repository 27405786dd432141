// Whether the password given to an encrypted 7z is known to be right. 7z AES
// carries no check value: a block that fails after decryption may have been
// opened with a wrong password or be damaged, and only something else the
// same password opened, and that passed its CRC, tells the two apart.
// Safe from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "archive/format/sevenz/container.h"

namespace qv::archive::sevenz {

// A member read to prove the password is at most this large.
inline constexpr uint64_t kMaxProofMember = uint64_t{64} << 20;
// At most this many folders are tried.
inline constexpr int kMaxProofFolders = 4;

class PasswordProof {
 public:
  // `z` must outlive this object.
  explicit PasswordProof(Archive& z) : z_(z), known_(z.HeaderVerified()) {}

  // An encrypted member came out whole and passed its CRC.
  void Verified() { known_.store(true); }

  // Whether the password is right. When nothing has shown it yet, reads once
  // the first member of up to kMaxProofFolders other encrypted folders
  // (smallest first, each with a CRC and at most kMaxProofMember bytes);
  // `failed` is the folder that just failed, which is not tried.
  bool Known(int64_t failed);

 private:
  bool TryMember(size_t i);

  Archive& z_;
  std::atomic<bool> known_;
  std::mutex mu_;
  bool tried_ = false;
};

}  // namespace qv::archive::sevenz
