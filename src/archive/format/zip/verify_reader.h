// The stream Open hands out for a file member: the decompressed bytes, cut
// at the declared size, with the size, the CRC-32 and (for WinZip AES) the
// authentication code checked when the data ends. Internal to the zip
// module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // The password passed no check stronger than ZipCrypto's one byte, which
  // about one wrong password in 128 passes: damage to the data may be a wrong
  // password, and says so.
  bool passwordUnproven = false;
  io::ReadCloserPtr codec;
};

// What a member's data must give: its size and CRC-32.
struct Expected {
  int64_t size = 0;
  uint32_t crc = 0;
};

// Belongs to one thread at a time. Never asks the codec for more than the
// declared size, except one probe byte at the end. A member whose directory
// record and local header disagree may give what either copy says (`other`):
// the data decides, and it must match one copy whole, size and CRC-32 alike.
class VerifyReader final : public io::ReadCloser {
 public:
  VerifyReader(MemberChain chain, std::string path, Expected want, bool check_crc, std::optional<Expected> other = {})
      : chain_(std::move(chain)),
        path_(std::move(path)),
        want_(want),
        other_(other && (other->size != want.size || other->crc != want.crc) ? other : std::nullopt),
        wantSize_(other && other->size > want.size ? other->size : want.size),
        checkCRC_(check_crc) {}

  // End of data only after every check passed; the final result (end of
  // data or the failure) is repeated on every later call.
  io::IoResult Read(std::span<std::byte> p) override;
  // The first call closes the codec reader; later calls succeed.
  Error Close() override;

 private:
  Error finish();
  // err as an ErrEntry of this member (Op "read"), unless it already is one.
  Error ofMember(const Error& err) const;
  // What the data shows wrong (matching ErrCorrupt), with a word of the
  // password when that may be what is wrong.
  Error dataError(Error err) const;
  // Whether the data read so far is what `e` says it is.
  bool Gives(const Expected& e) const { return read_ == e.size && (!checkCRC_ || crc_ == e.crc); }

  MemberChain chain_;
  std::string path_;
  Expected want_;
  std::optional<Expected> other_;
  int64_t wantSize_;  // the larger size: nothing past it is asked for
  bool checkCRC_;
  uint32_t crc_ = 0;
  int64_t read_ = 0;
  bool done_ = false;
  Error final_;
  bool closed_ = false;
};

// The stream of a member the end of the input cuts: what its data gives up
// to the cut, never past its listed size (when it has one), then its
// failure (matching ErrCorrupt), whatever the codec made of the bytes there
// are: they are not the whole member. A codec that fails on them earlier
// for damage of their own says so instead.
class CutReader final : public io::ReadCloser {
 public:
  // `stored`: the bytes of its data the input holds.
  CutReader(MemberChain chain, std::string path, int64_t size, int64_t stored)
      : chain_(std::move(chain)), path_(std::move(path)), size_(size), stored_(stored) {}

  // The failure is repeated on every call after it.
  io::IoResult Read(std::span<std::byte> p) override;
  Error Close() override;

 private:
  Error cutError(Error cause) const;

  MemberChain chain_;
  std::string path_;
  int64_t size_;  // -1: not known
  int64_t stored_;
  int64_t read_ = 0;
  Error final_;
  bool closed_ = false;
};

}  // namespace qv::archive::zip
