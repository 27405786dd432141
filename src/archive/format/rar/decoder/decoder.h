// The RAR decoder as the archive reader sees it: listing the members of a RAR
// archive (the 1.5 to 4 block layout and RAR 5), reading one member, and
// reading every member in one sequential pass, with further volumes reached
// by bare name through a caller's VolumeOpener.
//
// Failures carry one of the kinds below (tested with Is through any
// wrapping); a volume that cannot be found carries the opener's not-found
// error unchanged. Damage to the blocks (a cut or invalid header, data
// running past a volume's end) does not fail a listing that found members
// before it: the listing keeps them and says where it stopped
// (Archive::Damaged). A header that fails its check is read past when the
// blocks after it pass theirs; a volume missing from the middle of a set is
// passed over, and a volume damaged from some place on is read up to the
// damage, when the volumes after them are found; the members whose data lay
// in the damage fail when read. Nothing here throws on bad input; the
// caller still guards header parsing against faults, because this code
// reads hostile bytes.
//
// Thread safety: an Archive's Members and OpenMember may be used from several
// threads at once when the opener is thread-safe; a MemberReader and a
// SequentialReader belong to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/damage.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"

namespace qv::archive::rar {

// Failure kinds.
extern const Error ErrArchiveEncrypted;    // headers need a password
extern const Error ErrMemberEncrypted;     // data needs a password
extern const Error ErrBadPassword;         // the password's check value does not match
extern const Error ErrNoSignature;         // no RAR signature
extern const Error ErrDictionaryTooLarge;  // a member needs more than the dictionary cap
extern const Error ErrUnsupportedMethod;   // a method this decoder refuses (RAR 1.5)
extern const Error ErrUnknownMethod;       // a method this decoder does not know
extern const Error ErrChecksum;            // data does not match its checksum
extern const Error ErrShortData;           // data ends before its recorded size

// One volume file, read positionally.
class VolumeFile : public io::ReaderAt {
 public:
  virtual int64_t Size() const = 0;
  virtual Error Close() = 0;
};
using VolumeFilePtr = std::unique_ptr<VolumeFile>;

// Opens volumes by bare name ("x.part2.rar"). A missing one fails with an
// error that Is(ErrNotExist).
class VolumeOpener {
 public:
  virtual ~VolumeOpener() = default;
  virtual Result<VolumeFilePtr> OpenVolume(const std::string& name) = 0;
};

struct Options {
  VolumeOpener* fs = nullptr;  // not owned; outlives the Archive
  uint64_t max_dictionary = 256u << 20;
  size_t read_buffer = 64 << 10;
  Secret password;  // empty: none
};

enum class HostOS { kNone, kMsDos, kOs2, kWindows, kUnix, kMacOs, kBeOs };
enum class LinkType { kNone = 0, kUnixSymlink = 1, kWindowsSymlink = 2, kJunction = 3, kHardLink = 4, kFileCopy = 5 };
enum class HashKind { kNone, kCrc32, kBlake2sp };
// How a member's data (and, for RAR 5, its checksum) is encrypted.
enum class CryptKind { kNone, kRar20, kRar3Aes, kRar5Aes, kUnknown };

struct CryptParams {
  CryptKind kind = CryptKind::kNone;
  std::array<std::byte, 16> salt{};  // RAR 3: 8 bytes, when salt_size is 8
  size_t salt_size = 0;
  std::array<std::byte, 16> iv{};    // RAR 5
  int log2_count = 0;                // RAR 5: PBKDF2 rounds are 2^log2_count
  bool check_trusted = false;        // RAR 5: `check` is present and its checksum held
  std::array<std::byte, 8> check{};
  bool mac_checksums = false;        // RAR 5: checksums are stored as MACs
};

// What a member's header says, joined over every volume the member spans.
struct MemberHeader {
  // RAR 5 names and RAR 1.5-4 Unicode names: UTF-8 with "/" separators.
  // Other RAR 1.5-4 names: the stored bytes as they are ("\" kept), so that a
  // legacy code page is decoded before separators are looked for.
  std::string name;
  bool name_unicode = false;
  bool is_dir = false;
  bool solid = false;
  bool encrypted = false;         // data encrypted
  bool header_encrypted = false;  // headers encrypted
  HostOS host = HostOS::kNone;
  uint64_t attributes = 0;
  int64_t packed_size = 0;        // summed over volumes
  int64_t unpacked_size = 0;
  bool size_unknown = false;
  Time mtime, ctime, atime;
  LinkType link_type = LinkType::kNone;
  std::string link_target;  // UTF-8
  uint32_t mode = 0;        // the shared mode word (archive/entry.h)

  int generation = 5;  // 4: the 1.5-4 layout; 5: RAR 5
  int version = 0;     // RAR 1.5-4: the unpack version (15, 20, 29, ...); RAR 5: the algorithm (0, 1)
  int method = 0;      // RAR 1.5-4: 0x30..0x35; RAR 5: 0..5
  uint64_t dictionary = 0;
  HashKind hash = HashKind::kNone;
  uint32_t crc32 = 0;
  std::array<uint8_t, 32> blake2sp{};
  CryptParams crypt;  // kind is kNone unless `encrypted`
  // Hard links and file copies: the index of the earlier member whose data
  // they stand for, or -1.
  int64_t link_source = -1;
  // The header failed its check, so nothing it says (name, sizes, kind) is
  // confirmed: the member fails when read. Inside a solid stream its data
  // is still decoded, so that the members after it stay in step.
  bool header_unconfirmed = false;
};

// Streams of member data may also write themselves into a writer.
class WriterTo {
 public:
  virtual ~WriterTo() = default;
  virtual io::CopyResult WriteTo(io::Writer& w) = 0;
};

class MemberReader : public io::ReadCloser, public WriterTo {};
using MemberReaderPtr = std::unique_ptr<MemberReader>;

// One pass over every member in archive order.
class SequentialReader : public io::Reader, public WriterTo {
 public:
  // The next member's header; ErrEOF after the last. Data of the previous
  // member that was not read is decoded or skipped as the method needs.
  virtual Result<const MemberHeader*> Next(const Context& ctx) = 0;
  virtual Error Close() = 0;
};
using SequentialReaderPtr = std::unique_ptr<SequentialReader>;

// Where the listing stopped short of the archive's end, or what it read
// past: the members it found are listed; what lay in the damage is lost.
struct ListDamage {
  // Where the set is damaged, each place told without archive::ErrCorrupt's
  // own text, in the order a report tells them: headers read past, then
  // where volumes stop short. Only the first DamageRecord::kShown are kept
  // and `untold` counts the rest, so that a set damaged all over holds no
  // more than a report shows.
  std::vector<std::string> places;
  int64_t untold = 0;
  int64_t member = -1;        // the member whose data it cut short (its read fails too), or -1
  int64_t member_place = -1;  // which of `places` cut it short; -1 when none kept did
  // Volumes of the set that were not found, in order; the listing went on
  // with the volumes found after them, and the members whose data lay in
  // them fail when read.
  std::vector<std::string> missing;
  size_t read_before_missing = 0;  // how many of VolumesRead came before the first of them

  // Adds `places` to `record`, `note` (which names the member) after the
  // place that cut `member` short.
  void TellInto(DamageRecord& record, const std::string& note = {}) const;
};

class Archive {
 public:
  virtual ~Archive() = default;
  // The damage that ended the listing; none when it read to the end.
  virtual ListDamage Damaged() const = 0;
  // Every member in archive order; service headers are not members.
  virtual const std::vector<MemberHeader>& Members() const = 0;
  // The distinct volumes read while listing, in order.
  virtual std::vector<std::string> VolumesRead() const = 0;
  // One member's data, checked against its checksum at its end.
  virtual Result<MemberReaderPtr> OpenMember(const Context& ctx, size_t index) = 0;
  virtual Result<SequentialReaderPtr> OpenSequential(const Context& ctx) = 0;
};
using ArchivePtr = std::unique_ptr<Archive>;

// The decoder's entry point; an interface so that tests can stand in for it.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Lists the archive whose first (or any) volume is `first`.
  virtual Result<ArchivePtr> List(const Context& ctx, const std::string& first, const Options& opt) = 0;
  // "name version", for messages.
  virtual std::string Name() const = 0;
};

// The decoder written here.
Decoder& BuiltinDecoder();

}  // namespace qv::archive::rar
