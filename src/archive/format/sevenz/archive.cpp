/*
 * Opens a 7z archive read through a random-access reader. Load checks the 32-byte signature
 * header, reads and verifies the next header, runs it through folder decoders when it is encoded,
 * lays out the pack streams, and gives each file record a folder, size and offset. Members are
 * read through MemberReader, which draws decoders from the shared Blocks. A reader may reuse an
 * idle decoder that has not yet passed its start, and hands the decoder back on Close, so the next
 * member of the same folder continues without decoding from zero. Failures are kept per folder
 * with their offset. Open runs Load before the archive is handed out.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/sevenz/container.h"
#include "archive/format/sevenz/folder.h"
#include "archive/format/sevenz/header.h"
#include "archive/format/sevenz/methods.h"
#include "archive/format/sevenz/streams.h"

namespace qv::archive::sevenz {

namespace {

// Pack positions and the next-header offset both count from the end of this header, so each is
// shifted by 32.
constexpr size_t kSignatureHeaderSize = 32;
constexpr std::array<uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

Error ArchiveError(std::string_view what) { return Errorf("%w: 7z: %s", ErrCorrupt, what); }
// CutShort wraps the ErrCorrupt error once more as a CutShortError, for data said to lie past the
// end of the file.
Error CutShort(std::string_view what) { return MakeError<CutShortError>(ArchiveError(what)); }

uint32_t Crc32(std::string_view b) {
  // zlib's crc32 takes a uInt length, so the view goes in pieces of at most 1 GiB; a 3 GiB view
  // takes three calls.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!b.empty()) {
    const uInt n = static_cast<uInt>(std::min<size_t>(b.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(b.data()), n);
    b.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

bool HasAes(const Folder& f) { return std::any_of(f.coders.begin(), f.coders.end(), IsAes); }

// Failures of an AES block carry the mark; refusals of what is not built
// in or too large do not, as no password would change them.
Error Mark(Error err, bool encrypted) {
  // An error that already carries the mark is returned as it is, not wrapped a second time.
  if (!encrypted || !err || Is(err, ErrNotSupported) || As<EncryptedBlockError>(err)) return err;
  return MakeError<EncryptedBlockError>(std::move(err));
}

// The pack streams of every folder, checked to lie inside the archive.
Result<std::vector<std::vector<PackRange>>> Layout(const StreamsInfo& s, int64_t archive_size) {
  std::vector<std::vector<PackRange>> out;
  const std::optional<int64_t> base = FitsInt64(s.pack_pos);
  if (!base) return ArchiveError("팩 위치가 범위 밖이다");
  // An overflow here or in any later CheckedAdd leaves off empty, and the loop then fails as cut
  // short.
  std::optional<int64_t> off = CheckedAdd(*base, kSignatureHeaderSize);
  size_t next = 0;
  std::vector<PackRange> all;
  all.reserve(s.pack_sizes.size());
  for (uint64_t size : s.pack_sizes) {
    const std::optional<int64_t> n = FitsInt64(size);
    // Pack streams lie back to back from pack_pos; with pack_pos 0 and sizes {100, 50}, the ranges
    // are {32, 100} and {132, 50}.
    if (!off || !n || !InRange(*off, *n, archive_size)) return CutShort("팩 스트림이 파일 밖으로 나간다");
    all.push_back({*off, *n});
    off = CheckedAdd(*off, *n);
  }
  out.reserve(s.folders.size());
  for (const Folder& f : s.folders) {
    // Folders take consecutive pack streams in order. Comparing against all.size() - next cannot
    // overflow, since next never exceeds all.size().
    if (f.packed.size() > all.size() - next) return ArchiveError("블록이 가리키는 팩 스트림이 없다");
    out.emplace_back(all.begin() + static_cast<ptrdiff_t>(next),
                     all.begin() + static_cast<ptrdiff_t>(next + f.packed.size()));
    next += f.packed.size();
    if (Error err = CheckFolder(f)) return err;
  }
  return out;
}

// A folder's decoder partway through its data.
struct BlockCursor {
  io::ReadCloserPtr stream;
  uint64_t pos = 0;
};

// What member readers share with the archive: the idle decoder and the
// failure of each folder.
class Blocks {
 public:
  explicit Blocks(size_t folders) : slots_(folders) {}

  struct Take {
    std::unique_ptr<BlockCursor> cursor;  // null: start a new decoder
    Error failed;
  };

  // Hands out the folder's idle decoder, a recorded failure that covers the member, or neither, in
  // which case the caller starts a new decoder.
  Take Acquire(size_t folder, uint64_t start, uint64_t size) {
    std::lock_guard lock(mu_);
    Slot& s = slots_[folder];
    // A failure at offset 1000 lets the member [900, 1000) go ahead, but refuses [950, 1050) and
    // [1000, 1100).
    if (s.failed && (start + size > s.failed_at || start >= s.failed_at)) return {nullptr, s.failed};
    // A decoder cannot go backward, so it is reused only if it has not passed start. Taking it
    // leaves the slot empty, so no two readers share one decoder.
    if (s.idle && s.idle->pos <= start) return {std::move(s.idle), {}};
    return {};
  }

  void Release(size_t folder, std::unique_ptr<BlockCursor> c) {
    std::lock_guard lock(mu_);
    // Each folder keeps one idle decoder; one already held is replaced and destroyed.
    slots_[folder].idle = std::move(c);
  }

  void Fail(size_t folder, uint64_t at, Error err) {
    std::lock_guard lock(mu_);
    Slot& s = slots_[folder];
    // Only the earliest failure offset is kept, so the widest range of members fails fast.
    if (!s.failed || at < s.failed_at) {
      s.failed = std::move(err);
      s.failed_at = at;
    }
  }

 private:
  struct Slot {
    std::unique_ptr<BlockCursor> idle;
    Error failed;
    uint64_t failed_at = 0;
  };
  std::mutex mu_;
  std::vector<Slot> slots_;
};

class MemberReader final : public io::ReadCloser {
 public:
  MemberReader(std::shared_ptr<Blocks> blocks, size_t folder, std::unique_ptr<BlockCursor> c, uint64_t start,
               uint64_t size, bool encrypted)
      : blocks_(std::move(blocks)), folder_(folder), c_(std::move(c)), start_(start), left_(size),
        encrypted_(encrypted) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (err_) return {0, err_};
    if (!c_) return {0, io::ErrClosed};
    // A decoder that is new or reused from an earlier member stands before start and must read up
    // to it first.
    if (c_->pos < start_) {
      if (Error err = Skip()) return {0, Fail(err)};
    }
    if (left_ == 0) return {0, io::ErrEOF};
    if (p.size() > left_) p = p.first(static_cast<size_t>(left_));
    io::IoResult r = c_->stream->Read(p);
    c_->pos += r.n;
    left_ -= r.n;
    // The source ending before left_ reaches zero is an unexpected EOF. Ending exactly at the
    // member's end is cleared here, and then reported by the check below.
    if (r.err == io::ErrEOF) r.err = left_ > 0 ? io::ErrUnexpectedEOF : Error();
    if (r.err) return {r.n, Fail(r.err)};
    // EOF comes back together with the last bytes, so callers need no further call to see the end.
    if (left_ == 0) r.err = io::ErrEOF;
    return r;
  }

  Error Close() override {
    // After a failure Fail has already dropped c_, so only a decoder in good state goes back to
    // Blocks, at whatever position it reached.
    if (c_ && !err_) blocks_->Release(folder_, std::move(c_));
    c_.reset();
    return {};
  }

  ~MemberReader() override { Close(); }

 private:
  Error Skip() {
    // Decoded bytes are discarded in 64 KiB pieces. Skipping to 150000 from 0 reads 65536, 65536,
    // then 18928.
    std::vector<std::byte> scratch(64 * 1024);
    int empty = 0;
    while (c_->pos < start_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(scratch.size(), start_ - c_->pos));
      io::IoResult r = c_->stream->Read(std::span(scratch).first(want));
      c_->pos += r.n;
      if (r.err == io::ErrEOF && c_->pos < start_) return io::ErrUnexpectedEOF;
      if (r.err && r.err != io::ErrEOF) return r.err;
      // Empty reads are counted over the whole skip, not only in a row.
      if (r.n == 0 && ++empty >= io::kMaxEmptyReads) return io::ErrNoProgress;
    }
    return {};
  }

  Error Fail(Error err) {
    // The failure is recorded at the decoder's current position, so later opens of members
    // reaching past it fail at once.
    err_ = Mark(MakeError<ReadError>(std::move(err)), encrypted_);
    blocks_->Fail(folder_, c_->pos, err_);
    c_.reset();
    return err_;
  }

  std::shared_ptr<Blocks> blocks_;
  size_t folder_;
  std::unique_ptr<BlockCursor> c_;
  uint64_t start_;
  uint64_t left_;
  bool encrypted_;
  Error err_;
};

class ArchiveImpl final : public Archive {
 public:
  ArchiveImpl(io::ReaderAt& in, OpenOptions opts) : in_(in), opts_(std::move(opts)) {}

  Error Load(int64_t size);

  const std::vector<Member>& Members() const override { return members_; }
  bool EncryptedHeader() const override { return encrypted_header_; }
  // True only when the header was encrypted and every AES block of it had a CRC that matched.
  bool HeaderVerified() const override { return encrypted_header_ && aes_blocks_checked_; }
  uint64_t FolderDecodes() const override { return decodes_.load(); }

  Result<io::ReadCloserPtr> OpenMember(size_t i) override {
    if (i >= members_.size()) return ArchiveError("항목 번호가 범위 밖이다");
    const Member& m = members_[i];
    // Directories, empty files and anti-items have no data and read as empty.
    if (!m.has_stream || m.folder < 0) return NewEmptyReader();
    const auto f = static_cast<size_t>(m.folder);
    const uint64_t start = starts_[i];
    Blocks::Take t = blocks_->Acquire(f, start, m.size);
    if (t.failed) return t.failed;
    if (!t.cursor) {
      Result<io::ReadCloserPtr> s = NewFolder(f);
      if (!s) {
        const Error err = Mark(s.error(), m.encrypted);
        return err;
      }
      // A new decoder starts at position 0 of the folder's unpacked data.
      t.cursor = std::make_unique<BlockCursor>(BlockCursor{std::move(*s), 0});
    }
    return io::ReadCloserPtr(
        std::make_unique<MemberReader>(blocks_, f, std::move(t.cursor), start, m.size, m.encrypted));
  }

 private:
  Result<io::ReadCloserPtr> NewFolder(size_t f) {
    // Counts every folder decoder started for members, as reported by FolderDecodes.
    ++decodes_;
    return NewFolderReader(in_, header_.main.folders[f], packs_[f], opts_.password, opts_.memory_ceiling);
  }

  Result<std::string> DecodeHeader(const StreamsInfo& s, int64_t size);
  Error BuildMembers();

  io::ReaderAt& in_;
  OpenOptions opts_;
  Header header_;
  std::vector<std::vector<PackRange>> packs_;
  std::vector<Member> members_;
  std::vector<uint64_t> starts_;  // each member's offset inside its folder's data
  std::shared_ptr<Blocks> blocks_;
  bool encrypted_header_ = false;
  bool aes_blocks_checked_ = true;  // every AES block of the header had a CRC, which passed
  std::atomic<uint64_t> decodes_{0};
};

Result<std::string> ArchiveImpl::DecodeHeader(const StreamsInfo& s, int64_t size) {
  Result<std::vector<std::vector<PackRange>>> packs = Layout(s, size);
  if (!packs) return packs.error();
  std::string out;
  for (size_t i = 0; i < s.folders.size(); ++i) {
    const Folder& f = s.folders[i];
    const bool aes = HasAes(f);
    // The header counts as encrypted if any of its folders uses AES.
    encrypted_header_ = encrypted_header_ || aes;
    const uint64_t want = f.UnpackSize();
    // The cap covers all folders together. With a 64 MiB cap and 60 MiB already decoded, a folder
    // that declares 8 MiB is refused before decoding.
    if (want > opts_.header_cap - std::min<uint64_t>(out.size(), opts_.header_cap)) {
      return Errorf("%w: 7z: 풀린 헤더가 %d MiB 를 넘는다", ErrNotSupported, opts_.header_cap >> 20);
    }
    Result<io::ReadCloserPtr> r = NewFolderReader(in_, f, (*packs)[i], opts_.password, opts_.memory_ceiling);
    if (!r) return Mark(r.error(), aes);
    // The buffer grows with the data actually decoded, never by the
    // declared size alone.
    const size_t begin = out.size();
    std::array<std::byte, 64 * 1024> buf;
    for (;;) {
      io::IoResult got = (*r)->Read(buf);
      out.append(reinterpret_cast<const char*>(buf.data()), got.n);
      if (got.err == io::ErrEOF) break;
      if (got.err) return Mark(got.err, aes);
      // The check follows the append, so out can exceed the declared size by at most one 64 KiB
      // read before this fails.
      if (out.size() - begin > want) return Mark(ArchiveError("헤더 블록이 기록보다 길다"), aes);
    }
    (*r)->Close();
    // The CRC covers only this folder's part of out, from begin onward.
    if (f.crc && Crc32(std::string_view(out).substr(begin)) != *f.crc) {
      return Mark(ArchiveError("풀린 헤더의 CRC 가 맞지 않다"), aes);
    }
    if (aes && !f.crc) aes_blocks_checked_ = false;
  }
  return out;
}

Error ArchiveImpl::Load(int64_t size) {
  if (size < static_cast<int64_t>(kSignatureHeaderSize)) return ArchiveError("시그니처 헤더보다 짧다");
  std::array<char, kSignatureHeaderSize> sh{};
  io::IoResult r = io::ReadFullAt(in_, std::as_writable_bytes(std::span(sh)), 0);
  // A file shorter than its reported size shows up as an unexpected EOF.
  if (r.err) return r.err == io::ErrEOF ? io::ErrUnexpectedEOF : r.err;
  if (std::memcmp(sh.data(), kSignature.data(), kSignature.size()) != 0) return ArchiveError("7z 시그니처가 아니다");
  // Only the major version byte must be zero; the minor version byte sh[7] is accepted whatever
  // its value.
  if (sh[6] != 0) {
    return Errorf("%w: 7z: 모르는 판 %d.%d", ErrCorrupt, static_cast<uint8_t>(sh[6]), static_cast<uint8_t>(sh[7]));
  }
  const std::string_view start(sh.data() + 12, 20);
  // The start-header CRC at offset 8 covers the 20 bytes from offset 12: the next header's offset,
  // size and CRC.
  if (Crc32(start) != LE32(sh.data() + 8)) return ArchiveError("시작 헤더의 CRC 가 맞지 않다");
  const uint64_t next_off = LE64(sh.data() + 12);
  const uint64_t next_size = LE64(sh.data() + 20);
  const uint32_t next_crc = LE32(sh.data() + 28);
  if (next_size == 0) {
    // Blocks still exists, with no folders and no members.
    blocks_ = std::make_shared<Blocks>(0);
    return {};  // an archive with nothing in it
  }
  const std::optional<int64_t> off = FitsInt64(next_off);
  const std::optional<int64_t> n = FitsInt64(next_size);
  const std::optional<int64_t> at = off ? CheckedAdd(*off, kSignatureHeaderSize) : std::nullopt;
  if (!at || !n || !InRange(*at, *n, size)) return CutShort("헤더가 파일 밖을 가리킨다");
  // The size is checked against the cap before raw is allocated.
  if (next_size > opts_.header_cap) return Errorf("%w: 7z: 헤더가 %d MiB 를 넘는다", ErrNotSupported, opts_.header_cap >> 20);
  std::string raw(static_cast<size_t>(*n), '\0');
  r = io::ReadFullAt(in_, std::as_writable_bytes(std::span(raw)), *at);
  if (r.err) return r.err == io::ErrEOF ? io::ErrUnexpectedEOF : r.err;
  if (Crc32(raw) != next_crc) return ArchiveError("헤더의 CRC 가 맞지 않다");
  Result<NextHeader> next = ParseNextHeader(raw);
  if (!next) return next.error();
  if (next->encoded) {
    Result<std::string> decoded = DecodeHeader(next->encoding, size);
    if (!decoded) return decoded.error();
    raw.clear();
    Result<Header> h = ParseHeader(*decoded);
    // When the header was encrypted, parse failures carry the encrypted-block mark as well.
    if (!h) return Mark(h.error(), encrypted_header_);
    header_ = std::move(*h);
  } else {
    header_ = std::move(next->header);
  }
  Result<std::vector<std::vector<PackRange>>> packs = Layout(header_.main, size);
  if (!packs) return packs.error();
  packs_ = std::move(*packs);
  // Blocks is sized by the folder count that members index into, before BuildMembers runs.
  blocks_ = std::make_shared<Blocks>(header_.main.folders.size());
  return BuildMembers();
}

Error ArchiveImpl::BuildMembers() {
  const StreamsInfo& s = header_.main;
  members_.reserve(header_.files.size());
  starts_.reserve(header_.files.size());
  size_t folder = 0, in_folder = 0, stream = 0;
  uint64_t offset = 0;
  for (FileRecord& fr : header_.files) {
    Member m;
    m.name = std::move(fr.name);
    m.has_stream = fr.has_stream;
    m.anti = fr.anti;
    m.attrib = fr.attrib;
    m.ctime = fr.ctime;
    m.atime = fr.atime;
    m.mtime = fr.mtime;
    uint64_t start = 0;
    if (fr.has_stream) {
      // Moves on when the current folder's streams are used up, passing over folders with none.
      // With streams_per_folder {2, 1} and sizes {10, 20, 5}, streamed files get folder 0 at 0,
      // folder 0 at 10, and folder 1 at 0.
      while (folder < s.folders.size() && in_folder >= s.streams_per_folder[folder]) {
        ++folder;
        in_folder = 0;
        offset = 0;
      }
      // More streamed files than streams or folders is corrupt.
      if (folder >= s.folders.size() || stream >= s.stream_sizes.size()) return ArchiveError("파일에 맞는 스트림이 없다");
      m.folder = static_cast<int64_t>(folder);
      m.size = s.stream_sizes[stream];
      m.crc = s.stream_crcs[stream];
      m.encrypted = HasAes(s.folders[folder]);
      start = offset;
      offset += m.size;
      ++in_folder;
      ++stream;
    } else {
      // A record without a stream is a directory unless it is marked as an empty file.
      m.is_dir = !fr.empty_file;
    }
    members_.push_back(std::move(m));
    // starts_ stays parallel to members_; members without a stream get 0.
    starts_.push_back(start);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Archive>> Open(io::ReaderAt& in, int64_t size, const OpenOptions& opts) {
  auto a = std::make_unique<ArchiveImpl>(in, opts);
  // ArchiveImpl keeps a reference to in, so the reader must outlive the returned archive.
  if (Error err = a->Load(size)) return err;
  return std::unique_ptr<Archive>(std::move(a));
}

}  // namespace qv::archive::sevenz
