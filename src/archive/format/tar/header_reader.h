// The tar header reader: walks a tar byte stream header by header and
// delivers each member's data. It understands ustar and the older v7 and GNU
// layouts, pax extended ('x') and global ('g') headers, GNU long names and
// long link names ('L', 'K'), base-256 numbers, and sparse members (old GNU
// 'S' with extension blocks, pax sparse 0.0, 0.1 and 1.0).
//
// Solaris extended headers ('X') are read as pax ones, and Solaris ACLs
// ('A') are passed over: the member keeps its mode alone. A GNU
// continuation ('M') comes with the place in its file where it begins.
//
// Extended headers and long names are consumed and applied to the member
// that follows; a global header is returned as a header of its own, and its
// records do not carry over. They are taken only whole: a long name that
// does not fill its record, or pax records that do not cover their size, is
// a damaged header. Names come as stored (never checked for
// safety: that is the extraction's business).
//
// Internal to the tar module. One thread at a time; it does not own its
// source.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive::tar {

// One data fragment of a sparse member: logical offset and length.
struct SparseSpan {
  int64_t Offset = 0;
  int64_t Length = 0;
};

struct Header {
  char Type = '0';
  std::string Name;      // pax path, GNU long name or ustar prefix/name, as stored
  std::string LinkName;  // pax linkpath, GNU long link name or the link field
  int64_t Size = 0;      // the logical size (for a sparse member, its full size)
  int64_t Mode = 0;
  Time ModTime;
  Time AccessTime;  // unset when not recorded
  // This header's own pax records ('g': the global header's records).
  std::map<std::string, std::string> Pax;
  // The owner as the member's own header block stores it (not the sparse
  // extension blocks after it), before its pax records.
  int64_t Uid = 0, Gid = 0;
  std::string Uname, Gname;  // ustar and GNU headers only
  bool PaxPath = false;      // the name came from a pax record
  bool Sparse = false;
  int64_t Stored = 0;  // a sparse member's data beside its holes: the lengths of its map
  int64_t Start = 0;   // stream offset of the first block of this member's headers
  // Found by a search past damage, with no extension header before it, and
  // named as a pax sparse member's stand-in: the extension header that gave
  // its real name, size and map was lost, and its data (a packed map, then
  // the stored fragments) is no member's whole.
  bool LostExtension = false;
  // A GNU continuation ('M'): where in its file the bytes it holds begin,
  // the rest being in the volume before.
  int64_t ContinuedAt = 0;
};

// The header types that describe the member after them and are none
// themselves: pax and Solaris extended headers, GNU long names and link
// names, and Solaris ACLs.
bool extensionType(char type);

// The header types whose members have no data blocks, whatever their size
// field says: hard and symbolic links, devices, folders and pipes. Reading a
// size for them would take the next header for data.
bool headerOnlyType(char type);

class HeaderReader {
 public:
  // Reads `r` from stream offset `base`. With `seek` (the same source's seek
  // side) unread member data is skipped by seeking.
  explicit HeaderReader(io::Reader& r, io::Seeker* seek = nullptr, int64_t base = 0) : r_(r), seek_(seek), pos_(base) {}

  // The next member's header; io::ErrEOF at the end of the archive (two
  // zero blocks, or one that no sound header follows, or the end of the
  // data at a header boundary). A zero block that a sound header follows
  // is a header that was wiped: a damaged header. Errors are sticky.
  Result<Header> Next();

  // Where the error Next gave was met: the first byte of the block that
  // could not be read as a header, or, when passing over the data of the
  // member before it failed (ErrInData), the position reached.
  int64_t ErrAt() const { return errAt_; }
  bool ErrInData() const { return errInData_; }
  // Whether that error was a header that failed its check (its bytes were
  // there but are no sound header), rather than the source failing or
  // ending; then DamagedBlock is the block at ErrAt.
  bool Damaged() const { return damaged_; }
  std::string_view DamagedBlock() const { return damagedBlock_; }
  // Where io::ErrEOF from Next was met: the first zero block of the end
  // marker, or the end of the data.
  int64_t EndAt() const { return endAt_; }

  // After a damaged header: passes forward over whole blocks until one is a
  // sound header, held for the next Next, or to the end of the data. A zero
  // block is passed over too, unless it lies at `end_at` and starts an end
  // marker there. Reads each block once and keeps no more than one.
  struct Found {
    int64_t at = 0;       // the header found, or where the archive ended
    bool header = false;  // false: the end (of the data, or a marker at end_at)
    int64_t zeros = 0;    // the zero blocks passed over right before the header
  };
  // `passed` (may be empty) hears of each block passed over that carries a
  // header's magic but is no sound header: a member's header, damaged.
  using PassedFn = std::function<void(int64_t at, std::string_view block)>;
  Result<Found> Resync(const Context& ctx, int64_t end_at, const PassedFn& passed = {});
  // Looks at the block at stream offset `at`, passing forward to it over
  // what is left of the current member. When that block is a sound header
  // the member is taken to stop there: the block is held for the next Next.
  // Otherwise it counts as bytes of the member passed over and Next goes on
  // after the member as before. False, too, for a place behind the
  // position, inside header blocks, past the current member's blocks, or
  // after the end; an error when the source fails or ends before the block.
  Result<bool> Probe(int64_t at);
  // After the end marker Next reported: passes forward over what follows
  // it, zero blocks and other bytes alike, to the first sound header
  // (held for the next Next) that begins before stream offset `limit`, or
  // to the end of the data. Each block is read once and no more than one
  // is kept, so the look costs one pass over what it covers.
  struct Beyond {
    bool header = false;  // a sound header follows; false: none before the limit or the end of the data
    int64_t at = 0;       // where it begins
    // Only zero blocks lie between the end marker and it, or first a
    // header that damage hit (it carries a header's marks) and its data.
    bool direct = false;
  };
  // `passed` (may be empty) hears of the blocks passed over that carry a
  // header's magic, as Resync's does.
  Result<Beyond> PastEnd(const Context& ctx, int64_t limit, const PassedFn& passed = {});

  // The current member's data, sparse holes as zeros, up to its logical
  // size; ErrUnexpectedEOF when the stream ends inside it.
  io::IoResult Read(std::span<std::byte> p);

  // When the current member is sparse and its next bytes are a hole, passes
  // over up to max of them without producing them and gives how many; 0
  // when stored data or the end comes next.
  int64_t SkipHole(int64_t max);

  // Stream offset of the next byte taken from the source.
  int64_t Pos() const { return pos_; }
  // Right after Next: where the blocks of the member it gave end (its data
  // and their padding), so that [Header::Start, End()) holds every block of
  // that member, extended headers included.
  int64_t End() const { return pos_ + remain_ + pad_; }

 private:
  // Holds the sound header found at `at` for the next Next, leaving the
  // member or the end the reader was in.
  void holdNext(int64_t at, std::string block);
  io::IoResult readRaw(std::span<std::byte> p);
  Error readFull(std::span<std::byte> p);
  // Passes over n bytes, by seeking where it can; reads the last block of
  // them whatever it does.
  Error skip(int64_t n);
  Result<std::string> readExtension(int64_t size);
  Error readSparse1Map(Header& h, std::vector<SparseSpan>& map);
  Error startMember(Header& h, int64_t physical, std::vector<SparseSpan> map, int64_t map_bytes);
  // After a zero block: nothing when the end marker is complete (a second
  // zero block, the end of the data, or a block that is no sound header),
  // else why the block is no end.
  Error endMarker();

  // The steps of Next. Each that fails records where (`fail`: the source
  // failed or ended; `broken`: the block at `at` is no sound header).
  Error fail(Error e, int64_t at);
  Error broken(Error e, int64_t at, std::string_view block);
  Error endAt(int64_t at);
  // Passes over what is left of the current member.
  Error passMember();
  // The next block, the held one first; the end of the data before the
  // `first` block of a header is the end of the archive.
  Error takeBlock(std::string& block, int64_t at, bool first);
  // The block's data size, once its checksum and size field read.
  Result<int64_t> checkedSize(std::string_view block, int64_t at);
  // What extension headers say of the member after them.
  struct Carried {
    std::map<std::string, std::string> pax;
    std::vector<std::pair<std::string, std::string>> paxOrdered;
    std::optional<std::string> longName, longLink;
  };
  Error takeExtension(std::string_view block, int64_t at, int64_t size, Carried& c);
  // The header of a member (or a global header) in block `b` at `at`,
  // whose headers began at `start`.
  Result<Header> member(std::string_view b, int64_t at, int64_t start, bool searched, int64_t size, Carried& c);
  Error blockFields(Header& h, std::string_view b, const Carried& c);
  // `physical` becomes the data size the pax records give.
  Error applyPax(Header& h, const std::map<std::string, std::string>& pax, std::string_view b, int64_t& physical);
  Error oldGnuSparse(Header& h, std::string_view b, int64_t at, std::vector<SparseSpan>& map);
  Error paxSparse(Header& h, const Carried& c, int64_t physical, std::vector<SparseSpan>& map, int64_t& map_bytes);

  // Where the hole at the current sparse position ends; the position itself
  // when stored data comes next.
  int64_t holeEnd();
  io::IoResult readSparse(std::span<std::byte> p);

  io::Reader& r_;
  io::Seeker* seek_;
  int64_t pos_;
  int64_t remain_ = 0;  // physical data bytes of the current member not yet taken
  int64_t pad_ = 0;     // zero fill after the member's data
  bool ended_ = false;
  Error err_;
  int64_t errAt_ = 0;
  bool errInData_ = false;
  // sparse state of the current member
  bool sparse_ = false;
  std::vector<SparseSpan> map_;
  size_t frag_ = 0;
  int64_t lpos_ = 0;
  int64_t lsize_ = 0;
  std::vector<std::byte> scratch_;
  // a damaged header and the search after it
  bool damaged_ = false;
  std::string damagedBlock_;
  int64_t endAt_ = 0;
  bool held_ = false;          // heldBlock_ (at heldAt_) is the next block to take
  bool heldSearched_ = false;  // a search past damage or past the end found it
  int64_t heldAt_ = 0;
  std::string heldBlock_;
};

// Whether a block that passes its checksum is also a plausible header: a
// ustar or GNU magic (or a v7 header's empty magic with a v7 type), a name,
// and numbers that read. What a search for the next header trusts.
bool SoundHeader(std::string_view block);

// Whether a block that failed its check still carries a header's marks: a
// ustar or GNU magic, or a stored checksum that one changed byte explains.
// What tells a header that damage hit from other bytes at a header's place.
bool HeaderMarks(std::string_view block);

// What a block at stream offset `at` that failed its check still says: its
// type, name, mode, time and size as far as they read (unread numbers are
// 0), for naming the member it may have been.
Header DamagedHeader(std::string_view block, int64_t at);
// Where the next header would begin if the block's own size were right;
// nullopt when the size does not read.
std::optional<int64_t> NextAfterDamaged(std::string_view block, int64_t at);
// The furthest place its size could lead to: the size field read with
// every character that is no octal digit taken as the largest digit, which
// bounds what the damaged field said; nullopt when it is base-256.
std::optional<int64_t> FurthestAfterDamaged(std::string_view block, int64_t at);

}  // namespace qv::archive::tar
