// The 7z container reader: opens a 7z archive from a positional reader,
// lists its members and hands out readers of their decoded data. Decoding
// runs each folder's coder graph (methods.h), decrypting 7z AES-256 blocks
// with keys from a process-wide cache (aes.h).
//
// Failures are error values. One that comes from a block with an AES coder
// is an EncryptedBlockError around the real failure (except refusals that
// wrap archive::ErrNotSupported, which pass unchanged); a failure while
// reading member data is a ReadError around it; a header or pack stream
// placed past the archive's end is a CutShortError. No mark changes what
// the failure matches with Is().
//
// A member reader that is closed before its end hands its decoder back, so
// the next member of the same folder continues from there instead of
// decoding the folder again; a member before that point starts a new
// decoder. Two member readers of one folder that are open together never
// share a decoder. A folder whose decoding failed fails its later members
// at once.
//
// Thread safety: Open and the Archive's methods are safe from several
// threads; each member reader belongs to one thread at a time. The archive
// must outlive its member readers, and the ReaderAt must outlive both.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::sevenz {

// The marks on a failure (see above).
class EncryptedBlockError final : public ErrorNode {
 public:
  explicit EncryptedBlockError(Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  std::vector<Error> Causes() const override { return {Err}; }
  Error Err;
};
class ReadError final : public ErrorNode {
 public:
  explicit ReadError(Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  std::vector<Error> Causes() const override { return {Err}; }
  Error Err;
};

// The archive ends before what its start header or header places there: of
// all damage, the only kind a missing later part of a split archive makes.
class CutShortError final : public ErrorNode {
 public:
  explicit CutShortError(Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  std::vector<Error> Causes() const override { return {Err}; }
  Error Err;
};

// 1 GiB: what a folder's coders may hold at once.
inline constexpr uint64_t kDefaultMemoryCeiling = uint64_t{1} << 30;
// 256 MiB: the largest decoded header read.
inline constexpr uint64_t kDefaultHeaderCap = uint64_t{256} << 20;

struct OpenOptions {
  Secret password;  // UTF-8; empty: none
  uint64_t memory_ceiling = kDefaultMemoryCeiling;
  uint64_t header_cap = kDefaultHeaderCap;
};

// One member as the header describes it.
struct Member {
  std::string name;
  uint64_t size = 0;
  bool has_stream = false;
  bool is_dir = false;   // no stream and not marked as an empty file
  bool anti = false;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> attrib;
  std::optional<uint64_t> ctime, atime, mtime;  // FILETIME ticks
  int64_t folder = -1;   // the block holding the data; -1 without one
  bool encrypted = false;  // the block has an AES coder
};

class Archive {
 public:
  virtual ~Archive() = default;
  virtual const std::vector<Member>& Members() const = 0;
  // A reader of member i's data, which ends with ErrEOF after exactly its
  // size; data that ends early fails with io::ErrUnexpectedEOF (marked).
  virtual Result<io::ReadCloserPtr> OpenMember(size_t i) = 0;
  // Whether the header itself came out of an AES block.
  virtual bool EncryptedHeader() const = 0;
  // Whether the header came out of AES blocks and every one of them passed
  // its CRC: the password given is then known to be right.
  virtual bool HeaderVerified() const = 0;
  // How many times a folder's decoding has been started (tests).
  virtual uint64_t FolderDecodes() const = 0;
};

// Parses the signature header, the start header and the header (decoding
// one level of packed header). The reader must stay valid while the Archive
// and its member readers live.
Result<std::unique_ptr<Archive>> Open(io::ReaderAt& in, int64_t size, const OpenOptions& opts);

}  // namespace qv::archive::sevenz
