/*
 * Parses one cabinet's header, folder table and file table, and serves later reads of its bytes.
 * newPart sets up the part and its read window; readHeader then reads the fixed header, the
 * optional reserve sizes, the neighbour names and the folder table, and readFiles reads the file
 * table, whose folder check needs the folder count. Every read goes through readAt or readInto,
 * which check the range against the real size first and report the cut when the header's larger
 * size would have held the bytes. NUL-terminated names go through readSZ, nameIn and longName, and
 * text past kMaxNameLength is not kept. Faults that touch only some files go into damaged instead
 * of failing the cabinet.
 */
#include "archive/format/cab/part.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "archive/binary.h"
#include "archive/dos_time.h"
#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive::cab {

std::string codecInfo::codecName() const {
  switch (comp) {
    case kMethodStore:
      return "store";
    case kMethodMSZIP:
      return "mszip";
    case kMethodQuantum:
      return "quantum";
    case kMethodLZX:
      // The LZX name carries its window bits, so folders with different windows count as different
      // codecs.
      return Sprintf("lzx:%d", lzxWindow);
    default:
      return Sprintf("unknown:%#x", rawType);
  }
}

bool codecInfo::supported() const {
  if (comp == kMethodStore || comp == kMethodMSZIP) return true;
  // Quantum and unknown methods are never supported; LZX only with window bits 15 to 21.
  return comp == kMethodLZX && lzxWindow >= 15 && lzxWindow <= 21;
}

Time dosTime(uint16_t date, uint16_t time, LocalTimeConverter& zone) { return DosLocalTime(date, time, zone); }

bool safePartName(std::string_view name) {
  // Rejects anything that is not a plain name: empty, over 255 bytes, . or .., or holding a
  // control byte, slash, backslash or colon.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || c == '\\' || c == '/' || c == ':';
  });
}

std::string baseName(std::string_view input_name) {
  const size_t cut = input_name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? input_name : input_name.substr(cut + 1);
  // A name ending in a separator, like dir/, has an empty last element and gives archive.cab.
  return last.empty() ? std::string("archive.cab") : std::string(last);
}

// A cabinet cut short still lists its files when its tables lie before the
// cut; a table read that runs into the cut fails with the cut.
Error part::cutError() const {
  return Errorf("%w: 헤더가 %d 바이트라는데 파일은 %d 바이트다", ErrCorrupt, declared, size);
}

// A read of [off, off+len) that the file does not hold: the cut, when the
// header's size would hold it, else a header pointing out of the file.
Error part::outsideError(int64_t off, int64_t len) const {
  // An end past INT64_MAX saturates instead of overflowing. With declared 1000 and size 600, 10
  // bytes at 700 end at 710, within 1000, and report the cut; at 995 they end at 1005 and report a
  // header pointing outside.
  const int64_t end = CheckedAdd(off, len).value_or(INT64_MAX);
  if (cut() && off >= 0 && len >= 0 && end <= declared) return cutError();
  return Errorf("%w: 헤더가 파일 밖(%d..%d, 크기 %d)을 가리킨다", ErrCorrupt, off, end, size);
}

Error part::readInto(int64_t off, std::span<std::byte> dst) const {
  if (!InRange(off, static_cast<int64_t>(dst.size()), size)) return outsideError(off, static_cast<int64_t>(dst.size()));
  const io::IoResult got = window->readAt(dst, off);
  if (got.n < dst.size()) {
    // A short read without an error counts as an early end, and a plain EOF becomes
    // ErrUnexpectedEOF; both are wrapped in ErrCorrupt.
    const Error cause = got.err ? got.err : io::ErrUnexpectedEOF;
    return Errorf("%w: %v", ErrCorrupt, cause == io::ErrEOF ? io::ErrUnexpectedEOF : cause);
  }
  return {};
}

Result<std::string> part::readAt(int64_t off, int64_t len) const {
  // Judged before anything is allocated for it.
  if (!InRange(off, len, size)) return outsideError(off, len);
  std::string buf(static_cast<size_t>(len), '\0');
  if (Error err = readInto(off, std::as_writable_bytes(std::span<char>(buf)))) return err;
  return buf;
}

Result<part::sz> part::readSZ(int64_t off) const {
  // An offset between the real end and the declared end lies in the missing part, so the cut is
  // reported, not damage.
  if (cut() && off >= size && off < declared) return cutError();
  if (off < 0 || off >= size) return Errorf("%w: 이름을 읽을 자리가 없다", ErrCorrupt);
  // At most kMaxNameRead bytes are read at first; a name with no NUL among them goes on through
  // longName.
  const int64_t take = std::min<int64_t>(kMaxNameRead, size - off);
  Result<std::string> b = readAt(off, take);
  if (!b) return b.error();
  return nameIn(*b, off);
}

Result<part::sz> part::nameIn(std::string_view bytes, int64_t off) const {
  const size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return longName(bytes, off);
  // For the bytes a.txt NUL at off 100 this gives name a.txt, next 106 and length 5.
  return sz{std::string(bytes.substr(0, nul)), off + static_cast<int64_t>(nul) + 1, static_cast<int64_t>(nul)};
}

Result<part::sz> part::longName(std::string_view head, int64_t off) const {
  constexpr size_t kPiece = 4096;
  std::string text(head);
  std::array<char, kPiece> piece;
  // at is the next unread offset, since head already covers off up to it.
  int64_t at = off + static_cast<int64_t>(head.size());
  for (;;) {
    if (at >= size) {
      if (cut()) return cutError();
      return Errorf("%w: 이름이 파일 끝까지 끝나지 않는다", ErrCorrupt);
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(kPiece, size - at));
    if (Error err = readInto(at, std::as_writable_bytes(std::span(piece).first(take)))) return err;
    const std::string_view got(piece.data(), take);
    const size_t nul = got.find('\0');
    // length counts the name's bytes from off up to the NUL, or through this piece when it holds
    // none.
    const int64_t length = at - off + static_cast<int64_t>(nul == std::string_view::npos ? take : nul);
    // Past the bound only the end is looked for: nothing more is kept.
    if (length <= kMaxNameLength) text.append(got.substr(0, nul));
    if (nul != std::string_view::npos) {
      // A name past the bound keeps only its first bytes, at most kMaxNameRead, while length still
      // gives its full size so readFiles can flag it.
      if (length > kMaxNameLength) text.resize(std::min(head.size(), size_t{kMaxNameRead}));
      return sz{std::move(text), at + static_cast<int64_t>(nul) + 1, length};
    }
    at += static_cast<int64_t>(take);
  }
}

Error part::readFolders(int64_t off, int count) {
  folders.reserve(static_cast<size_t>(count));
  // Entries lie folderReserve bytes apart beyond their 8 fixed bytes.
  const int64_t step = kFolderEntrySize + folderReserve;
  for (int i = 0; i < count; ++i, off += step) {
    Result<std::string> b = readAt(off, kFolderEntrySize);
    if (!b) return Errorf("폴더 %d: %w", i, b.error());
    rawFolder f;
    const uint16_t type = LE16(b->data() + 6);
    f.codec.comp = type & 0xF;
    // Window bits are bits 8 to 12 of the type field, for Quantum and LZX only; other methods keep
    // 0.
    f.codec.lzxWindow = (f.codec.comp == kMethodQuantum || f.codec.comp == kMethodLZX) ? (type >> 8) & 0x1F : 0;
    f.codec.rawType = type;
    f.dataStart = LE32(b->data());
    f.blocks = LE16(b->data() + 4);
    // In a cabinet cut short these tell where its data was: the blocks past
    // the cut are missing, not the folder wrong. A folder whose blocks
    // cannot lie where it says is damage to it alone: the other folders'
    // files are still read, and its own fail where its blocks give out.
    const int64_t end = cut() ? declared : size;
    std::string wrong;
    if (f.dataStart >= end) {
      wrong = Sprintf("폴더 %d 의 자료가 파일 밖(%d)을 가리킨다", i, f.dataStart);
    } else if (int64_t{f.blocks} * (kBlockHeaderSize + dataReserve) > end - f.dataStart) {
      wrong = Sprintf("폴더 %d 가 블록 %d개라는데 남은 바이트가 %d 뿐이다", i, f.blocks, end - f.dataStart);
    }
    // Only the first such fault is kept, and the folder is listed either way.
    if (!wrong.empty() && damaged.empty()) damaged = std::move(wrong);
    folders.push_back(f);
  }
  return {};
}

Error part::readFiles(const Context& ctx, int64_t off, int count) {
  files.reserve(static_cast<size_t>(count));
  // Files of a cabinet share few distinct times: each is converted once,
  // and the zone's rules are learnt once per day, not asked per file.
  LocalTimeConverter zone;
  std::unordered_map<uint32_t, Time> times;
  std::array<char, kFileEntrySize + kMaxNameRead> record;
  for (int i = 0; i < count; ++i) {
    // The context is checked every 1024 entries, so a large file table can be cancelled.
    if (i % 1024 == 0) {
      if (Error err = ctx.Err()) return err;
    }
    // The record and as much of its name as a name may take, in one read.
    if (!InRange(off, kFileEntrySize, size)) return Errorf("파일 %d: %w", i, outsideError(off, kFileEntrySize));
    // After the check above, take is at least kFileEntrySize; it is short of the whole buffer only
    // near the end of the file.
    const auto take = static_cast<size_t>(std::min<int64_t>(kFileEntrySize + kMaxNameRead, size - off));
    if (Error err = readInto(off, std::as_writable_bytes(std::span(record).first(take)))) {
      return Errorf("파일 %d: %w", i, err);
    }
    const int64_t name_off = off + kFileEntrySize;
    // When the record ends exactly at the end of the file, no name bytes were read, and readSZ
    // reports the cut or the damage.
    Result<sz> stored = take > kFileEntrySize
                            ? nameIn(std::string_view(record.data() + kFileEntrySize, take - kFileEntrySize), name_off)
                            : readSZ(name_off);
    if (!stored) return Errorf("파일 %d 의 이름: %w", i, stored.error());
    rawFile f;
    // An overlong name is not fatal: the file is listed but marked unreadable, and the first such
    // fault goes into damaged.
    if (stored->length > kMaxNameLength) {
      f.unreadable = Sprintf("이름이 %d 바이트다 — %d 바이트까지만 읽는다", stored->length, kMaxNameLength);
      if (damaged.empty()) damaged = Sprintf("파일 %d 의 이름이 %d 바이트 안에서 끝나지 않는다", i, kMaxNameLength);
    }
    const char* p = record.data();
    f.size = LE32(p);
    f.uoff = LE32(p + 4);
    f.cont = LE16(p + 8);
    f.attrs = LE16(p + 14);
    // The key is the date and time read as one 32-bit value, so each distinct timestamp is
    // converted once.
    const auto [known, fresh] = times.try_emplace(LE32(p + 10));
    if (fresh) known->second = dosTime(LE16(p + 10), LE16(p + 12), zone);
    f.modTime = known->second;
    f.rawName = std::move(stored->name);
    if (f.cont == kContFromPrev || f.cont == kContBoth) hasFromPrev = true;
    if (f.cont == kContToNext || f.cont == kContBoth) hasToNext = true;
    // The continuation codes are the three top values; any other index must name a folder of this
    // cabinet, which readHeader has already read.
    if (f.cont < kContFromPrev && f.cont >= folders.size()) {
      return Errorf("%w: 파일 %d 가 없는 폴더 %d 를 가리킨다", ErrCorrupt, i, f.cont);
    }
    files.push_back(std::move(f));
    // Records lie back to back, each starting right after the previous name's NUL.
    off = stored->next;
  }
  return {};
}

Error part::close() {
  if (!closer) return {};
  Error err = closer->Close();
  // Resetting closer makes a second call return no error without closing again.
  closer.reset();
  return err;
}

Error part::readHeader(int64_t& files_off_out, int& n_files_out) {
  Result<std::string> h = readAt(0, kHeaderSize);
  if (!h) return h.error();
  const char* p = h->data();
  if (std::memcmp(p, "MSCF", 4) != 0) {
    // An InstallShield signature gets its own not-supported error instead of the plain damage
    // error.
    if (std::memcmp(p, "ISc(", 4) == 0) {
      return Errorf(
          "%w: InstallShield 캐비닛이다 — 이름은 .cab 이지만 Microsoft Cabinet 과 다른 포맷이고 아직 읽지 못한다. "
          "그 설치 프로그램을 실행해서 풀거나 unshield 를 쓴다",
          ErrNotSupported);
    }
    return Errorf("%w: MSCF 시그니처가 없다", ErrCorrupt);
  }
  // Header fields are little-endian: cabinet size at 8, file table offset at 16, folder and file
  // counts at 26 and 28, flags at 30, set ID at 32 and index at 34.
  declared = LE32(p + 8);
  flags = LE16(p + 30);
  setID = LE16(p + 32);
  iCabinet = LE16(p + 34);
  const int n_folders = LE16(p + 26);
  const int n_files = LE16(p + 28);
  if (n_folders == 0 || n_files == 0) return Errorf("%w: 폴더 %d개, 파일 %d개라고 적혀 있다", ErrCorrupt, n_folders, n_files);
  // A cabinet cut short is judged by the size its header gives.
  const int64_t room = std::max(size, declared);
  // Each folder needs at least its 8-byte entry, and each file its 16-byte record plus a name NUL,
  // so 100 files need at least 1700 bytes.
  if (room < int64_t{8} * n_folders || room < int64_t{17} * n_files) {
    return Errorf("%w: 파일 %d 바이트에 폴더 %d개와 파일 %d개가 들어갈 수 없다", ErrCorrupt, room, n_folders, n_files);
  }
  const int64_t files_off = LE32(p + 16);

  int64_t off = kHeaderSize;
  if ((flags & kFlagReserve) != 0) {
    Result<std::string> r = readAt(kHeaderSize, 4);
    if (!r) return r.error();
    const int64_t header_reserve = LE16(r->data());
    // The reserve field's 4 bytes are the header reserve's 16-bit size, then one byte each for the
    // folder and data reserves.
    folderReserve = static_cast<unsigned char>((*r)[2]);
    dataReserve = static_cast<unsigned char>((*r)[3]);
    if (header_reserve > size - 40) return Errorf("%w: 예약 영역이 %d 바이트라는데 파일에 그만큼 없다", ErrCorrupt, header_reserve);
    // The fixed header is 36 bytes and the reserve sizes 4 more, so the optional fields start at
    // 40 plus the header reserve.
    off = 40 + header_reserve;
  }
  // The disk labels after each name are read only to find where the next
  // field starts.
  if (hasPrev()) {
    Result<sz> n = readSZ(off);
    if (!n) return n.error();
    prevName = std::move(n->name);
    Result<sz> label = readSZ(n->next);
    if (!label) return label.error();
    off = label->next;
  }
  if (hasNext()) {
    Result<sz> n = readSZ(off);
    if (!n) return n.error();
    nextName = std::move(n->name);
    Result<sz> label = readSZ(n->next);
    if (!label) return label.error();
    off = label->next;
  }
  // The folder table follows the optional fields directly; the file table is found through the
  // header's offset.
  if (Error err = readFolders(off, n_folders)) return err;
  files_off_out = files_off;
  n_files_out = n_files;
  return {};
}

Result<partPtr> newPart(const Context& ctx, io::ReaderAt& ra, int64_t size, std::string name, vfs::FilePtr closer) {
  auto p = std::make_unique<part>();
  p->name = std::move(name);
  p->ra = &ra;
  p->size = size;
  p->closer = std::move(closer);
  p->window = std::make_unique<readWindow>(ra);
  // Each failure closes the owned sibling file and returns the parse error; any close error is
  // dropped.
  auto fail = [&](Error err) -> Result<partPtr> {
    (void)p->close();
    return err;
  };
  if (size < kMinCabinetSize) return fail(Errorf("%w: CAB 이라기에는 너무 짧다 (%d 바이트)", ErrCorrupt, size));
  int64_t files_off = 0;
  int n_files = 0;
  if (Error err = p->readHeader(files_off, n_files)) return fail(err);
  // Files are read after the header because their folder check needs the folder table.
  if (Error err = p->readFiles(ctx, files_off, n_files)) return fail(err);
  return p;
}

}  // namespace qv::archive::cab
