// The index scan's walk over the headers of one tar stream. Each sound
// header is taken into the index; a header that fails its check is settled
// against what the walk finds where its own size leads.
//
// That size is confirmed only by a sound header at the place it leads to,
// or by an end marker the walk reached there by walking (member by member,
// or block by block over the damaged member's data); a marker met after a
// jump over what lay between confirms nothing. A confirmed member is listed
// but fails (tar keeps no checksum of data). When the walk went on from a
// sound header found before that place, what it took meanwhile stays,
// unless it lay inside the confirmed member's data: a tar stored in the tar,
// which ended (or broke off) before the place and was followed there by a
// sound header. An unconfirmed member is left out. Every member left out or
// dropped is named in the damage.
//
// A search past a damaged header whose size was not confirmed may land on
// a tar stored in that member's data: its headers pass every check. When
// the walk from there began right where the member's data begins, went on
// header by header, and ended in an end marker that only zero blocks and
// then a sound header follow, that marker is no end of the archive but the
// stored tar's, padded out to its member's end: what the walk took since
// the search is dropped, named, and the walk goes on at the sound header.
// So too when damage on that chain is followed, past zero blocks that may
// hold such an end marker, by a sound header.
//
// Internal to the tar module; one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/damage.h"
#include "archive/entry.h"
#include "archive/format/tar/header_reader.h"
#include "archive/format/tar/stored.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::archive::tar {

// Where one header's data lies.
struct Record {
  int64_t dataOff = 0;  // first data byte in the tar stream
  int64_t size = 0;     // data bytes; a sparse member's full logical size
  bool sparse = false;
  int64_t index = 0;    // the header whose data this is (a hard-link copy names its target)
  int64_t hdrOff = 0;   // where that header's blocks begin
  bool damaged = false;  // its header failed its check: listed, never read
};

// What the walk takes from each header, in archive order (index = Ref).
struct Index {
  std::vector<Record> recs;
  std::vector<Entry> entries;
  std::vector<char> types;    // each header's type flag
  std::vector<Blocks> blocks;  // each header's blocks as stored
  std::vector<bool> declared;  // whether its name came from a pax record
  std::vector<uint32_t> ownerOf;          // each header's index into owners
  std::vector<Owner> owners;              // the distinct owners
  std::map<int64_t, StoredExtra> extras;  // by header
  std::map<int64_t, int64_t> sparseData;  // by header: a sparse member's bytes beside its holes

  size_t size() const { return recs.size(); }
  // Forgets the headers from index `n` on.
  void dropFrom(size_t n);
};

class Walk {
 public:
  // `seen` is the reader under `hr` that keeps the last header block.
  Walk(HeaderReader& hr, const LastBlock& seen, Index& idx) : hr_(hr), seen_(seen), idx_(idx) {}

  // Walks to the end of the archive (or to where nothing sound follows);
  // fails only with the token's error or a limit of the index.
  Error Run(const Context& ctx);

  // After Run: why the source stopped short (it failed, or ended inside a
  // header or a member's data), empty when the archive ended.
  const Error& Ending() const { return ending_; }
  // What was damaged, left out or dropped, in archive order.
  const DamageRecord& Notes() const { return notes_; }
  // The one damaged member listed, when it is all the damage there is.
  int64_t DamagedRef() const { return notes_.Count() == 1 ? damagedRef_ : -1; }

 private:
  // A damaged header whose size leads past a sound header the walk went on
  // from; settled once the walk reaches, passes or stops short of `next`.
  struct Pending {
    Header h;
    Error cause;
    int64_t next = 0;   // where its size says the next header begins
    int64_t found = 0;  // the sound header the walk went on from
    size_t from = 0;    // the first index taken since
  };
  // The walk since a search that began where an unconfirmed damaged
  // member's data begins: a tar stored there, if it ends in an end marker
  // that sound headers follow.
  struct Chain {
    Header h;          // the damaged header
    size_t from = 0;   // the first index taken since
  };
  // What the walk found where a pending size leads.
  enum class Arrival {
    kWalked,  // it walked there itself: a header or the end marker, member by member
    kAfter,   // a sound header, after the walk stopped short (its end marker, or more damage)
    kOther,   // nothing sound, or the walk passed the place or never got there
  };

  Error take(const Header& h, bool damaged);
  Error onHeader(const Header& h);
  // False when the walk ends here.
  Result<bool> onEnd(const Context& ctx);
  // Past the end marker just read (HeaderReader::PastEnd): a read that
  // fails there ends the walk as damage and gives nothing; only cancelling
  // is an error.
  Result<std::optional<int64_t>> pastEnd(const Context& ctx);
  // At an end marker the chain walked to: true when sound headers follow
  // after it, the chain dropped and the walk to go on there.
  Result<bool> chainEnded(const Context& ctx, const Chain& c);
  // Drops what the chain took, which lay in its damaged member's data, and
  // settles a pending size by the sound header at `at`, where the walk goes
  // on. `also` (may be empty) is told before where the walk went on.
  Error leaveChain(const Chain& c, int64_t at, const std::string& also);
  Result<bool> onDamage(const Context& ctx, const Error& cause);
  // Lists a damaged header whose size was confirmed.
  Error confirmed(const Header& h, const Error& cause);
  // Names a damaged header whose size was not, and where the walk went on.
  void unconfirmed(const Header& h, const Error& cause, const std::string& how);
  // `went_on` says where the walk went on, for a size left unconfirmed.
  Error settle(Arrival how, const std::string& went_on);
  // Drops what was taken since `from`, naming each member.
  void dropInside(size_t from, const Header& outer);

  HeaderReader& hr_;
  const LastBlock& seen_;
  Index& idx_;
  std::map<Owner, uint32_t> ownerIndex_;
  std::optional<Pending> pend_;
  std::optional<Chain> chain_;
  bool failNext_ = false;  // the next member's own extension header was damaged
  Error ending_;
  DamageRecord notes_;
  int64_t damagedRef_ = -1;
};

}  // namespace qv::archive::tar
