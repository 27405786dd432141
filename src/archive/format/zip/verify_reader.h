// The stream Open hands out for a file member: the decompressed bytes, cut
// at the declared size, with the size, the CRC-32 and (for WinZip AES) the
// authentication code checked when the data ends. Internal to the zip
// module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/format/zip/winzip_aes.h"
#include "base/io.h"

namespace qv::archive::zip {

// The readers behind one member stream, owned together: the stored bytes,
// the decryption (when encrypted) and the codec reading from either. A
// codec never closes its source, so they are destroyed codec first.
struct MemberChain {
  std::unique_ptr<io::Reader> body;
  std::unique_ptr<io::Reader> decrypt;
  AesReader* aes = nullptr;  // decrypt, when it is a WinZip AES reader
  io::ReadCloserPtr codec;
};

// Belongs to one thread at a time. Never asks the codec for more than the
// declared size, except one probe byte at the end.
class VerifyReader final : public io::ReadCloser {
 public:
  VerifyReader(MemberChain chain, std::string path, int64_t want_size, uint32_t want_crc, bool check_crc)
      : chain_(std::move(chain)), path_(std::move(path)), wantSize_(want_size), wantCRC_(want_crc), checkCRC_(check_crc) {}

  // End of data only after every check passed; the final result (end of
  // data or the failure) is repeated on every later call.
  io::IoResult Read(std::span<std::byte> p) override;
  // The first call closes the codec reader; later calls succeed.
  Error Close() override;

 private:
  Error finish();
  // err as an ErrEntry of this member (Op "read"), unless it already is one.
  Error ofMember(const Error& err) const;

  MemberChain chain_;
  std::string path_;
  int64_t wantSize_;
  uint32_t wantCRC_;
  bool checkCRC_;
  uint32_t crc_ = 0;
  int64_t read_ = 0;
  bool done_ = false;
  Error final_;
  bool closed_ = false;
};

}  // namespace qv::archive::zip
