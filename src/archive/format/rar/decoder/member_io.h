// Reading one member's bytes: its packed data joined over the volumes it
// spans, the checksum check at its end, and the readers that hand out its
// content. Internal to the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/format/rar/decoder/blake2sp.h"
#include "archive/format/rar/decoder/decoder.h"
#include "archive/format/rar/decoder/method.h"
#include "archive/format/rar/decoder/sync_pipe.h"

namespace qv::archive::rar {

// A range of packed bytes in one volume.
struct Part {
  size_t volume = 0;  // index into the archive's volume names
  int64_t offset = 0;
  int64_t size = 0;
};

// What member readers need of the listing; shared by the archive and every
// reader it hands out, so that readers stay valid on their own.
struct ArchiveData {
  Options opt;
  std::vector<std::string> volumes;
  std::vector<MemberHeader> members;
  std::vector<std::vector<Part>> parts;
  // Per member: why its data cannot come out whole (a volume of it is
  // missing; its header failed its check and nothing else vouches for it),
  // or empty. Such a member fails when read.
  std::vector<Error> lost;
  // Per member: a solid stream broke in front of it (bytes were passed over
  // or a volume is missing), so a solid member from here on cannot be
  // decoded until a member starts a new stream.
  std::vector<bool> break_before;
};
using ArchiveDataPtr = std::shared_ptr<const ArchiveData>;

// The packed bytes of one member, volume after volume. Bytes missing from a
// volume end the stream with ErrShortData.
class PackedReader final : public io::Reader {
 public:
  PackedReader(ArchiveDataPtr a, size_t member);
  ~PackedReader() override;
  io::IoResult Read(std::span<std::byte> p) override;

 private:
  ArchiveDataPtr a_;
  const std::vector<Part>& parts_;
  size_t part_ = 0;
  int64_t done_ = 0;  // within the current part
  VolumeFilePtr file_;
  size_t file_volume_ = SIZE_MAX;
};

// What decrypting a member's data learned about its password and checksum.
struct MemberKeys {
  bool password_checked = false;  // a RAR 5 check value confirmed the password
  bool mac = false;               // the stored checksum is a MAC under hash_key
  std::array<std::byte, 32> hash_key{};
  ~MemberKeys();
};

// The member's packed bytes as its method reads them: decrypted when the
// member is encrypted. Without a password that fails with
// ErrMemberEncrypted; with a RAR 5 check value that does not match, with
// ErrBadPassword.
Result<std::unique_ptr<io::Reader>> OpenPacked(const ArchiveDataPtr& a, size_t member, MemberKeys& keys);

// With a password that no check value confirmed, damage found in an
// encrypted member's content is what a wrong password gives.
Error BlameWrongPassword(const MemberHeader& h, const MemberKeys& keys, Error err);

// Counts and hashes content as it passes and compares at the end.
class Checker {
 public:
  explicit Checker(const MemberHeader& h) : h_(h) {}
  void Update(std::span<const std::byte> p);
  int64_t Count() const { return count_; }
  // Compares through the MAC when the member stores one.
  void UseKeys(const MemberKeys& keys) { keys_ = &keys; }
  Error Verify();

 private:
  const MemberHeader& h_;
  const MemberKeys* keys_ = nullptr;
  int64_t count_ = 0;
  uint32_t crc_ = 0;
  Blake2sp blake_;
};

// A writer that passes content on through a Checker.
class CheckingWriter final : public io::Writer {
 public:
  CheckingWriter(io::Writer& out, Checker& c) : out_(out), c_(c) {}
  io::IoResult Write(std::span<const std::byte> p) override;

 private:
  io::Writer& out_;
  Checker& c_;
};

// The readers for one member. `state` is the solid stream's unpacking state
// (owned by the caller and outliving the reader), or null for a member read
// alone.
MemberReaderPtr NewMemberReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* state);
MemberReaderPtr NewFailingReader(Error err);
// A solid member whose header is unconfirmed: its data is decoded into
// nothing, to keep `state` in step, and it then fails with its `lost` error.
MemberReaderPtr NewStepOverReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* state);

}  // namespace qv::archive::rar
