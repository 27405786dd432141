// The index scan's walk over the headers of one tar stream. Each sound
// header is taken into the index; a header that fails its check is settled
// against what the walk finds where its own size leads.
//
// A member's data ends where its size says only when the walk finds there
// a sound header, the end marker, or a header that damage hit in its own
// place (it still carries a header's marks). Anything else there means
// bytes were lost or gained before that place: the member is listed but
// fails, named, and the walk searches on.
//
// A damaged header's size is confirmed only by a sound header at the place
// it leads to, or by an end marker the walk reached there by walking
// (member by member, or block by block over the damaged member's data); a
// marker met after a jump over what lay between confirms nothing. A
// confirmed member is listed but fails (tar keeps no checksum of data).
// When the walk went on from a sound header found before that place, what
// it took meanwhile stays, unless it lay inside the confirmed member's
// data: a tar stored in the tar, which ended (or broke off) before the
// place and was followed there by a sound header. An unconfirmed member is
// left out. Every member left out or dropped is named in the damage.
//
// A search past a damaged header whose size was not confirmed may land on
// a tar stored in that member's data: its headers pass every check. When
// the walk from there began right where the member's data begins, went on
// header by header, and ended in an end marker that only zero blocks and
// then a sound header follow, that marker is no end of the archive but the
// stored tar's, padded out to its member's end: what the walk took since
// the search is dropped, named, and the walk goes on at the sound header.
// So too when damage on that chain is followed, past zero blocks that may
// hold such an end marker, by a sound header. Only a block that carries a
// header's marks holds such a tar, and only as far as its size field, read
// at its largest, could reach.
//
// The end marker (two zero blocks, or one that no sound header follows)
// ends the archive and confirms the member before it. Nothing after it is
// a member. The walk looks on past it for a sound header, as far as the
// archive reached before it and at least 1 MiB, and tells the first one
// it finds in a note, which is no damage: tars run together, what a longer
// archive written before left behind, and a header that zeros wiped look
// alike there.
//
// A GNU continuation ('M') is listed but fails, named: its data is the
// rest of a file begun in the volume before.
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
  int64_t index = 0;     // the header whose data this is (a hard-link copy names its target)
  int64_t hdrOff = 0;    // where that header's blocks begin
  bool damaged = false;  // its header failed its check: listed, never read
  // Nothing at the place its size leads to confirmed that its data ends
  // there: listed, never read.
  bool endUnconfirmed = false;
  // A GNU continuation: the part of a file from this offset on, the rest
  // being in the volume before; -1 for any other member.
  int64_t continuedAt = -1;
};

// What the walk takes from each header, in archive order (index = Ref).
struct Index {
  std::vector<Record> recs;
  std::vector<Entry> entries;
  std::vector<char> types;                // each header's type flag
  std::vector<Blocks> blocks;             // each header's blocks as stored
  std::vector<bool> declared;             // whether its name came from a pax record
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
  // After Run: why the look past an end marker failed (the source failed
  // there, past every member); empty when it did not.
  const Error& PastEndFailure() const { return pastEndFailure_; }
  // What was damaged, left out or dropped, in archive order.
  const DamageRecord& Damage() const { return damage_; }
  // The one damaged member listed, when it is all the damage there is.
  int64_t DamagedRef() const { return damage_.Count() == 1 ? damagedRef_ : -1; }
  // Where the archive ended and the first sound header after that end
  // stands, when the look past the end found one.
  struct AfterEnd {
    int64_t end = 0;
    int64_t header = 0;
  };
  const std::optional<AfterEnd>& HeaderAfterEnd() const { return afterEnd_; }
  // What is no damage: the sound header after the end, told once.
  std::vector<std::string> Notes() const;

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
    Header h;           // the damaged header
    size_t from = 0;    // the first index taken since
    int64_t reach = 0;  // the furthest its data could end, by its size field
  };
  // The member taken last whose data the walk has yet to see end: the next
  // block read tells whether it ends where its size says.
  struct OpenEnd {
    size_t index = 0;
    int64_t at = 0;  // where its blocks end
  };
  // The block that failed its check, as the search after it sees it.
  struct Damaged {
    Header h;
    Error cause;
    int64_t next = -1;    // where its size leads; -1 when the size does not read
    int64_t reach = 0;    // the furthest its size field could lead
    bool marked = false;  // it carries a header's marks (HeaderMarks)
  };
  // What the walk found where a pending size leads.
  enum class Arrival {
    kWalked,  // it walked there itself: a header or the end marker, member by member
    kAfter,   // a sound header, after the walk stopped short (its end marker, or more damage)
    kOther,   // nothing sound, or the walk passed the place or never got there
  };
  // How the walk goes on after a search.
  enum class Step { kGoOn, kStop, kPastEnd };
  // The damaged headers a search passed over, told after what started it.
  struct Passed {
    std::vector<std::string> texts;  // the first few
    int64_t more = 0;                // the rest, only counted
    HeaderReader::PassedFn Fn();
    void TellTo(DamageRecord& damage);
  };

  Error take(const Header& h, bool damaged);
  Error onHeader(const Header& h);
  // False when the walk ends here.
  Result<bool> onEnd(const Context& ctx);
  Result<bool> onDamage(const Context& ctx, const Error& cause);

  // Settles the open member's end by what the walk met at `at`: it ends
  // where its size says when what stands there `confirms` it (a sound
  // header, the end marker, a header that damage hit in its own place),
  // or when the walk met it past that place (it passed sound extension
  // headers there); else it is listed but fails, named.
  void confirmEnd(int64_t at, bool confirms);
  // Marks the member just taken as a GNU continuation, named.
  void continuation(const Header& h);
  // Lists the open member as failing, and says `why` its end is in doubt.
  void failOpenMember(const std::string& why);
  // What lies past the end marker just met (HeaderReader::PastEnd), looked
  // at once however many steps ask, at least up to `need` (a place a
  // damaged size leads to): a read that fails there shows nothing and is
  // kept as PastEndFailure; only cancelling is an error.
  Result<HeaderReader::Beyond> beyondEnd(const Context& ctx, int64_t need);
  // Ends the archive at the end marker at `at` (false: the walk stops).
  Result<bool> atEnd(const Context& ctx, int64_t at);

  // The steps after a search past damage: the pending size settled by
  // what the search found; the chain that may be a stored tar ended by the
  // damage; this header judged by where its size leads.
  Result<Step> afterSearch(const Context& ctx, const std::optional<Chain>& was, const Damaged& bad,
                           const HeaderReader::Found& found);
  // The source failed (or the token was cancelled) during the search.
  Result<Step> searchFailed(const Context& ctx, const Damaged& bad, const Error& why);
  Result<std::optional<Step>> settlePendingBySearch(const Damaged& bad, const HeaderReader::Found& found);
  Result<bool> endChainByDamage(const Context& ctx, const Chain& c, const Damaged& bad, const HeaderReader::Found& found);
  Error judgeDamaged(const Damaged& bad, const HeaderReader::Found& found);

  // At an end marker the chain walked to: true when it was a stored tar
  // (a sound header follows right after, inside the member's reach), the
  // chain dropped and the walk to go on there.
  Result<bool> endChainAtMarker(const Context& ctx, const Chain& c);
  // At an end marker while a size is pending: true when a sound header at
  // the place it leads to confirms it, the walk to go on there.
  Result<bool> settlePendingAtEnd(const Context& ctx);
  // Drops what the chain took, which lay in its damaged member's data, and
  // settles a pending size by the sound header at `at`, where the walk goes
  // on. `also` (may be empty) is told before where the walk went on.
  Error leaveChain(const Chain& c, int64_t at, const std::string& also);
  // Lists a damaged header whose size was confirmed.
  Error confirmed(const Header& h, const Error& cause);
  // Names a damaged header whose size was not, and where the walk went on.
  void leftOut(const Header& h, const Error& cause, const std::string& how);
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
  std::optional<OpenEnd> openEnd_;
  std::optional<HeaderReader::Beyond> beyond_;  // past the current end marker, once looked at
  Passed beyondPassed_;                         // what that look passed over
  bool failNext_ = false;                       // the next member's own extension header was damaged
  Error ending_;
  Error pastEndFailure_;
  DamageRecord damage_;
  int64_t damagedRef_ = -1;
  std::optional<AfterEnd> afterEnd_;
};

}  // namespace qv::archive::tar
