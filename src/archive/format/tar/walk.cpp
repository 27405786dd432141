#include "archive/format/tar/walk.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "archive/binary.h"
#include "archive/format/tar/fields.h"
#include "archive/format/tar/header_entry.h"
#include "base/format.h"

namespace qv::archive::tar {

void Index::dropFrom(size_t n) {
  recs.resize(n);
  entries.resize(n);
  types.resize(n);
  blocks.resize(n);
  declared.resize(n);
  ownerOf.resize(n);
  extras.erase(extras.lower_bound(static_cast<int64_t>(n)), extras.end());
  sparseData.erase(sparseData.lower_bound(static_cast<int64_t>(n)), sparseData.end());
}

namespace {

std::string headerNote(const Header& h, const Error& cause) {
  return Sprintf("%d 바이트 위치의 tar 헤더를 읽을 수 없다 (%v)", h.Start, cause);
}

// How far past the end marker the walk looks for a sound header: as far
// as the archive reaches before it, and at least this far, so that the
// look never costs more than twice the archive did.
constexpr int64_t kLookPastEnd = int64_t{1} << 20;

// Whether what a damaged block says names a member: a kind a writer gives
// for one, and a name. Anything else may be any bytes at all.
bool namesMember(const Header& h) { return knownMemberType(h.Type) && !h.Name.empty(); }

std::string skippedTo(const Header& h, int64_t found) {
  return Sprintf("%d 바이트를 건너뛰고 %d 바이트 위치의 헤더부터 다시 읽었다", found - h.Start, found);
}

std::string insideOf(int64_t at, std::string_view name, const std::string& outer) {
  return Sprintf("%d 바이트 위치의 항목 %q 는 %q 의 데이터 안에 있어 목록에서 뺐다", at, name, outer);
}

}  // namespace

std::vector<std::string> Walk::Notes() const {
  if (!afterEnd_) return {};
  return {
      Sprintf("%d 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 %d 바이트 위치에도 tar 헤더가 있지만 읽지 않았다 "
              "(이어 붙인 tar 이거나, 덮어쓰고 남은 옛 데이터이거나, 0 으로 지워진 헤더일 수 있다)",
              afterEnd_->end, afterEnd_->header)};
}

HeaderReader::PassedFn Walk::Passed::Fn() {
  return [this](int64_t at, std::string_view b) {
    const Header h = DamagedHeader(b, at);
    if (!namesMember(h)) return;
    if (texts.size() < DamageRecord::kShown) {
      texts.push_back(Sprintf("%d 바이트 위치의 헤더도 손상돼 항목 %q 를 건너뛰었다", at, h.Name));
    } else {
      ++more;
    }
  };
}

void Walk::Passed::TellTo(DamageRecord& damage) {
  for (std::string& t : texts) damage.Add(std::move(t));
  damage.AddUntold(more);
  texts.clear();
  more = 0;
}

Error Walk::Run(const Context& ctx) {
  for (;;) {
    if (Error err = ctx.Err()) return err;
    beyond_.reset();
    Result<Header> h = hr_.Next();
    if (h) {
      if (Error err = onHeader(*h)) return err;
      continue;
    }
    Result<bool> more = false;
    if (h.error() == io::ErrEOF) {
      more = onEnd(ctx);
    } else if (hr_.Damaged()) {
      more = onDamage(ctx, h.error());
    } else {
      // The source failed, or ended inside a header or a member's data. A
      // cut there is no sign that bytes moved before it: the member before
      // a cut header stays, and one cut inside is reported as cut.
      ending_ = h.error();
      openEnd_.reset();
      if (pend_) {
        if (Error err = settle(Arrival::kOther, "")) return err;
      }
    }
    if (!more) return more.error();
    if (!*more) return {};
  }
}

Error Walk::take(const Header& h, bool damaged) {
  const int64_t pos = static_cast<int64_t>(idx_.size());
  if (pos > kMaxRef) return ErrTooManyEntries;
  const int64_t size = damaged ? std::max<int64_t>(h.Size, 0) : dataSizeOf(h);
  idx_.recs.push_back(Record{hr_.Pos(), size, h.Sparse && !damaged, pos, h.Start, damaged});
  if (h.Sparse && !damaged) idx_.sparseData[pos] = h.Stored;
  if (damaged) {
    // A damaged header lists as a plain file under what its block says,
    // whose data is never read: no folder, link or device is made from it.
    Header plain = h;
    plain.Type = '0';
    plain.LinkName.clear();
    plain.Mode &= 07777;
    idx_.entries.push_back(entryFromHeader(plain, size, static_cast<int32_t>(pos)));
  } else {
    idx_.entries.push_back(entryFromHeader(h, size, static_cast<int32_t>(pos)));
  }
  idx_.declared.push_back(h.PaxPath);
  idx_.types.push_back(damaged ? '0' : h.Type);
  idx_.blocks.push_back(Blocks{h.Start, hr_.End()});
  const Owner owner = ownerOf(h);
  auto [at, fresh] = ownerIndex_.try_emplace(owner, static_cast<uint32_t>(idx_.owners.size()));
  if (fresh) idx_.owners.push_back(owner);
  idx_.ownerOf.push_back(at->second);
  StoredExtra extra;
  if (!damaged && (h.Type == '3' || h.Type == '4')) std::tie(extra.devMajor, extra.devMinor) = deviceOf(seen_.Block());
  extra.pax = carriedPax(h.Pax);
  if (extra.devMajor != 0 || extra.devMinor != 0 || !extra.pax.empty()) idx_.extras[pos] = std::move(extra);
  return {};
}

Error Walk::onHeader(const Header& h) {
  confirmEnd(h.Start, true);
  if (pend_ && h.Start >= pend_->next) {
    if (Error err =
            settle(h.Start == pend_->next ? Arrival::kWalked : Arrival::kOther, skippedTo(pend_->h, pend_->found))) {
      return err;
    }
  }
  const bool lost_extension = h.LostExtension && !failNext_;
  const bool damaged = std::exchange(failNext_, false) || h.LostExtension;
  if (lost_extension) {
    damage_.Add(
        Sprintf("%d 바이트 위치의 항목 %q 는 sparse 항목의 대리 헤더인데 앞의 확장 헤더를 잃어 풀지 않는다 "
                "(이름, 크기, sparse 지도를 알 수 없다)",
                h.Start, h.Name));
  }
  if (Error err = take(h, damaged)) return err;
  // Only bytes of data can be bytes of another's: a member without any has
  // nothing to lose.
  if (!damaged && hr_.End() > hr_.Pos()) openEnd_ = OpenEnd{idx_.size() - 1, hr_.End()};
  if (!damaged && h.Type == 'M') continuation(h);
  if (!pend_ || h.Start >= pend_->next || hr_.Pos() > pend_->next || pend_->next >= hr_.End()) return {};
  // This member's data runs over the place the pending size leads to. A
  // sound header there ends it: it lay in the pending member's data, a tar
  // stored there and cut short, and so did what the walk took before it.
  // Anything else there leaves the member whole.
  Result<bool> sound = hr_.Probe(pend_->next);
  if (!sound) return {};  // the next Next tells where the source stopped
  return settle(*sound ? Arrival::kAfter : Arrival::kOther, skippedTo(pend_->h, pend_->found));
}

void Walk::confirmEnd(int64_t at, bool confirms) {
  if (!openEnd_) return;
  if (at > openEnd_->at || (at == openEnd_->at && confirms)) {
    openEnd_.reset();
    return;
  }
  failOpenMember(Sprintf("크기가 가리키는 %d 바이트 위치에 헤더가 없다", openEnd_->at));
}

void Walk::continuation(const Header& h) {
  const size_t at = idx_.size() - 1;
  idx_.recs[at].continuedAt = h.ContinuedAt;
  damage_.Add(
      Sprintf("항목 %q 는 이전 볼륨에서 이어지는 조각이라 (파일의 %d 바이트부터) 풀지 않는다", h.Name, h.ContinuedAt));
  damagedRef_ = static_cast<int64_t>(at);
}

void Walk::failOpenMember(const std::string& why) {
  const OpenEnd o = *std::exchange(openEnd_, std::nullopt);
  idx_.recs[o.index].endUnconfirmed = true;
  damage_.Add(Sprintf("항목 %q 의 데이터는 끝을 확인할 수 없어 풀지 않는다 (%s)", idx_.entries[o.index].RawBytes(), why));
}

Result<bool> Walk::onEnd(const Context& ctx) {
  if (chain_) {
    const Chain c = std::move(*chain_);
    chain_.reset();
    Result<bool> on = endChainAtMarker(ctx, c);
    if (!on || *on) return on;
  }
  if (pend_) {
    Result<bool> on = settlePendingAtEnd(ctx);
    if (!on || *on) return on;
  }
  return atEnd(ctx, hr_.EndAt());
}

Result<HeaderReader::Beyond> Walk::beyondEnd(const Context& ctx, int64_t need) {
  if (beyond_) return *beyond_;
  beyondPassed_ = Passed{};
  const int64_t end = hr_.EndAt();
  const int64_t reach = CheckedAdd(end, std::max(end, kLookPastEnd)).value_or(INT64_MAX);
  Result<HeaderReader::Beyond> b = hr_.PastEnd(ctx, std::max(reach, need), beyondPassed_.Fn());
  if (!b) {
    if (Error err = ctx.Err()) return err;
    pastEndFailure_ = b.error();
    b = HeaderReader::Beyond{};
  }
  beyond_ = *b;
  return b;
}

Result<bool> Walk::atEnd(const Context& ctx, int64_t at) {
  confirmEnd(at, true);
  // Whatever follows is no part of this archive, only told: tars run
  // together, what a longer archive written before left, or a header
  // wiped by zeros look alike here.
  Result<HeaderReader::Beyond> b = beyondEnd(ctx, 0);
  if (!b) return b.error();
  if (b->header) afterEnd_ = AfterEnd{at, b->at};
  return false;
}

Result<bool> Walk::endChainAtMarker(const Context& ctx, const Chain& c) {
  // An end marker past what the damaged header could claim is no stored
  // tar's: what the chain took lies outside that member.
  if (hr_.EndAt() >= c.reach) return false;
  Result<HeaderReader::Beyond> after = beyondEnd(ctx, 0);
  if (!after) return after.error();
  if (!after->header || !after->direct) return false;
  if (Error err = leaveChain(c, after->at, "")) return err;
  beyondPassed_.TellTo(damage_);
  return true;
}

Result<bool> Walk::settlePendingAtEnd(const Context& ctx) {
  const int64_t at = hr_.EndAt();
  const std::string went_on = skippedTo(pend_->h, pend_->found);
  if (at == pend_->next) {
    if (Error err = settle(Arrival::kWalked, went_on)) return err;
    return false;
  }
  if (at < pend_->next) {
    // The walk's own end marker lies before the place: only a sound header
    // there, the first one after the marker, confirms the size (a tar
    // stored in the member ended here). The zeros after an archive's end
    // are no end marker of the member's.
    Result<HeaderReader::Beyond> after = beyondEnd(ctx, CheckedAdd(pend_->next, 1).value_or(INT64_MAX));
    if (!after) return after.error();
    if (after->header && after->at == pend_->next) {
      if (Error err = settle(Arrival::kAfter, went_on)) return err;
      beyondPassed_.TellTo(damage_);
      return true;
    }
  }
  if (Error err = settle(Arrival::kOther, went_on)) return err;
  return false;
}

Error Walk::leaveChain(const Chain& c, int64_t at, const std::string& also) {
  if (pend_ && at == pend_->next) {
    // The pending size leads there: what the walk took since lay in its
    // member's data.
    if (Error err = settle(Arrival::kAfter, "")) return err;
  } else {
    if (pend_) {
      if (Error err = settle(Arrival::kOther, skippedTo(pend_->h, pend_->found))) return err;
    }
    dropInside(c.from, c.h);
  }
  if (!also.empty()) damage_.Add(also);
  damage_.Add(Sprintf("%d 바이트 위치부터 %q 의 데이터에 든 tar 의 끝 표시 뒤 %d 바이트 위치의 헤더부터 다시 읽었다",
                      c.h.Start + kBlockSize, c.h.Name, at));
  return {};
}

Result<bool> Walk::onDamage(const Context& ctx, const Error& cause) {
  // Damage breaks the chain the walk was on: what follows is no longer
  // walked header by header from where a damaged member's data begins.
  const std::optional<Chain> was = std::exchange(chain_, std::nullopt);
  const std::string_view block = hr_.DamagedBlock();
  Damaged bad{DamagedHeader(block, hr_.ErrAt()), cause};
  bad.next = NextAfterDamaged(block, hr_.ErrAt()).value_or(-1);
  bad.reach = bad.next >= 0 ? bad.next : FurthestAfterDamaged(block, hr_.ErrAt()).value_or(INT64_MAX);
  bad.marked = HeaderMarks(block);
  // A header that damage hit in its own place still ends the data before
  // it; other bytes there say that data lost or gained bytes. Damage met
  // past the place, on an extension header's member, came after a sound
  // header there.
  confirmEnd(bad.h.Start, bad.marked);
  if (pend_ && bad.h.Start >= pend_->next) {
    // Damage where the pending size leads, or past it: nothing sound there.
    if (Error err = settle(Arrival::kOther, skippedTo(pend_->h, pend_->found))) return err;
  }
  // A first block that is no header at all is searched past as any other:
  // a file taken for a tar whose first header lost its magic still holds
  // the members after it, and one that holds no sound header fails later.
  Passed passed;
  Result<HeaderReader::Found> found = hr_.Resync(ctx, bad.next, passed.Fn());
  Result<Step> step = found ? afterSearch(ctx, was, bad, *found) : searchFailed(ctx, bad, found.error());
  // The damaged headers the search passed over are told after this one,
  // whichever way it went.
  passed.TellTo(damage_);
  if (!step) return step.error();
  if (*step == Step::kPastEnd) return atEnd(ctx, found->at);
  return *step == Step::kGoOn;
}

Result<Walk::Step> Walk::searchFailed(const Context& ctx, const Damaged& bad, const Error& why) {
  if (Error err = ctx.Err()) return err;
  ending_ = why;
  leftOut(bad.h, bad.cause, "");
  if (pend_) {
    if (Error err = settle(Arrival::kOther, "")) return err;
  }
  return Step::kStop;
}

Result<Walk::Step> Walk::afterSearch(const Context& ctx, const std::optional<Chain>& was, const Damaged& bad,
                                     const HeaderReader::Found& found) {
  Result<std::optional<Step>> settled = settlePendingBySearch(bad, found);
  if (!settled) return settled.error();
  if (*settled) return **settled;
  if (was) {
    Result<bool> ended = endChainByDamage(ctx, *was, bad, found);
    if (!ended) return ended.error();
    if (*ended) return Step::kGoOn;
  }
  if (Error err = judgeDamaged(bad, found)) return err;
  if (found.header) return Step::kGoOn;
  if (pend_) {
    if (Error err = settle(Arrival::kOther, "")) return err;
  }
  // The search ended at the end of the data, or at an end marker where
  // this header's size leads: what follows that marker is looked at as
  // after any other.
  return Step::kPastEnd;
}

Result<std::optional<Walk::Step>> Walk::settlePendingBySearch(const Damaged& bad, const HeaderReader::Found& found) {
  if (!pend_ || found.at < pend_->next) return std::optional<Step>();
  if (found.at > pend_->next) {
    if (Error err = settle(Arrival::kOther, skippedTo(pend_->h, pend_->found))) return err;
    return std::optional<Step>();
  }
  // The search from this damage reached the place the pending size leads
  // to, with nothing sound between: this header lay in that member's data
  // too.
  if (namesMember(bad.h)) damage_.Add(insideOf(bad.h.Start, bad.h.Name, pend_->h.Name));
  if (Error err = settle(Arrival::kAfter, "")) return err;
  return std::optional<Step>(found.header ? Step::kGoOn : Step::kPastEnd);
}

Result<bool> Walk::endChainByDamage(const Context& ctx, const Chain& c, const Damaged& bad,
                                    const HeaderReader::Found& found) {
  // Damage on a chain that may be a stored tar: its last member, say.
  // Zero blocks that may hold its end marker, then a sound header its size
  // does not lead to, end that chain as the end marker it walked to would.
  // Damage past what the chain's member could claim lies outside it.
  if (bad.h.Start >= c.reach) return false;
  std::optional<int64_t> past;
  if (found.header && found.zeros >= 2 && found.at != bad.next) {
    past = found.at;
  } else if (!found.header && bad.next >= 0 && found.at == bad.next) {
    Result<HeaderReader::Beyond> after = beyondEnd(ctx, 0);
    if (!after) return after.error();
    if (after->header && after->direct) past = after->at;
  }
  if (!past) return false;
  const std::string also =
      namesMember(bad.h) ? insideOf(bad.h.Start, bad.h.Name, c.h.Name) : headerNote(bad.h, bad.cause);
  if (Error err = leaveChain(c, *past, also)) return err;
  return true;
}

Error Walk::judgeDamaged(const Damaged& bad, const HeaderReader::Found& found) {
  if (bad.next >= 0 && found.at == bad.next) {
    // Its size leads to a sound header, or to the end the search walked to.
    if (Error err = confirmed(bad.h, bad.cause)) return err;
  } else if (found.header && found.at < bad.next && !pend_) {
    pend_ = Pending{bad.h, bad.cause, bad.next, found.at, idx_.size()};
  } else if (found.header) {
    leftOut(bad.h, bad.cause, skippedTo(bad.h, found.at));
  } else {
    leftOut(bad.h, bad.cause, Sprintf("그 뒤 %d 바이트에 온전한 헤더가 없다", found.at - bad.h.Start));
  }
  // The search met a sound header right where this member's data begins,
  // and its size, unless it reads and leads there, gives the member data
  // to hold it: a tar may be stored there, if the block was a header.
  if (found.header && bad.marked && found.at - bad.h.Start == kBlockSize && bad.next != found.at) {
    chain_ = Chain{bad.h, idx_.size(), bad.reach};
  }
  return {};
}

Error Walk::confirmed(const Header& h, const Error& cause) {
  if (extensionType(h.Type)) {
    failNext_ = true;
    damage_.Add(headerNote(h, cause) + ": 그 확장 헤더가 딸린 다음 항목은 풀지 않는다");
    return {};
  }
  if (!isMember(h.Type) || h.Name.empty()) {
    damage_.Add(headerNote(h, cause));
    return {};
  }
  // A type no writer gives may be an extension header's, hit by the
  // damage: the next member may then have lost its name, size or sparse
  // map with it, and its data is not trusted either.
  const bool unknown = !knownMemberType(h.Type);
  failNext_ = unknown;
  damage_.Add(headerNote(h, cause) + Sprintf(": 항목 %q 의 데이터는 확인할 수 없어 풀지 않는다", h.Name) +
              (unknown ? " (종류를 알 수 없는 헤더라 확장 헤더였을 수 있어 다음 항목도 풀지 않는다)" : ""));
  if (!unknown) damagedRef_ = static_cast<int64_t>(idx_.size());
  return take(h, true);
}

void Walk::leftOut(const Header& h, const Error& cause, const std::string& how) {
  std::string text = headerNote(h, cause);
  if (namesMember(h)) text += Sprintf(": 항목 %q 는 크기를 확인할 수 없어 목록에서 뺐다", h.Name);
  if (!how.empty()) text += ": " + how;
  damage_.Add(std::move(text));
}

Error Walk::settle(Arrival how, const std::string& went_on) {
  Pending p = std::move(*pend_);
  pend_.reset();
  switch (how) {
    case Arrival::kWalked:
      // The walk itself got where the size leads: what it took on the way
      // is sound whichever way the size reads, so it stays, and the member
      // that would hold it is left out.
      if (namesMember(p.h)) {
        damage_.Add(headerNote(p.h, p.cause) +
                    Sprintf(": 항목 %q 는 목록에서 뺐다 (크기가 가리키는 %d 바이트 위치까지 다른 항목들이 이어진다)",
                            p.h.Name, p.next));
      } else {
        damage_.Add(headerNote(p.h, p.cause));
      }
      return {};
    case Arrival::kAfter: dropInside(p.from, p.h); return confirmed(p.h, p.cause);
    case Arrival::kOther: leftOut(p.h, p.cause, went_on); return {};
  }
  return {};
}

void Walk::dropInside(size_t from, const Header& outer) {
  for (size_t i = from; i < idx_.size(); ++i) {
    if (!isMember(idx_.types[i])) continue;
    damage_.Add(insideOf(idx_.recs[i].hdrOff, idx_.entries[i].RawBytes(), outer.Name));
  }
  if (damagedRef_ >= static_cast<int64_t>(from)) damagedRef_ = -1;
  if (openEnd_ && openEnd_->index >= from) openEnd_.reset();
  idx_.dropFrom(from);
  chain_.reset();
}

}  // namespace qv::archive::tar
