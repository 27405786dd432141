/*
 * Turns one archive member into a readable stream of its content. PackedReader joins the member's
 * packed ranges across volume files, and OpenPacked wraps it in a decrypter when the member is
 * encrypted, recording in MemberKeys whether the password was confirmed and whether stored
 * checksums are MACs. NewMemberReader picks the reader by member kind: failing for lost members,
 * empty for directories, header text for some links, StoredReader for uncompressed data,
 * UnpackingReader otherwise. Stored and unpacked content passes through a Checker whose Verify
 * compares size and CRC-32 or BLAKE2sp at the end. BlameWrongPassword then recasts damage in an
 * encrypted, unconfirmed member as ErrBadPassword.
 */
#include "archive/format/rar/decoder/member_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/errors.h"
#include "crypto/crypto.h"
#include "archive/format/rar/crypt/crypt.h"

namespace qv::archive::rar {

namespace {
// A volume cut inside a member's data: short data, but not the kind a wrong
// password produces.
const Error kCutVolume = NewError("rar: 볼륨이 잘렸다");
}  // namespace

// parts_ is a reference into a_'s parts vector, so it is valid only because a_ is declared before
// it and keeps that vector alive.
PackedReader::PackedReader(ArchiveDataPtr a, size_t member) : a_(std::move(a)), parts_(a_->parts[member]) {}

PackedReader::~PackedReader() {
  // A failed close has nowhere to be reported from a destructor, so its result is dropped.
  if (file_) (void)file_->Close();
}

io::IoResult PackedReader::Read(std::span<std::byte> p) {
  if (p.empty()) return {};
  // Moves past finished parts, and past any zero-size part, resetting done_ so that it always
  // counts within the current part.
  while (part_ < parts_.size() && done_ >= parts_[part_].size) {
    ++part_;
    done_ = 0;
  }
  if (part_ >= parts_.size()) return {0, io::ErrEOF};
  const Part& part = parts_[part_];
  // The volume file is reopened only when the part lies in a different volume; consecutive parts
  // in one volume share the handle. file_volume_ is cleared before the open, so a failed open
  // leaves no stale match, and the next Read tries again.
  if (file_volume_ != part.volume) {
    if (file_) (void)file_->Close();
    file_.reset();
    file_volume_ = SIZE_MAX;
    Result<VolumeFilePtr> f = a_->opt.fs->OpenVolume(a_->volumes[part.volume]);
    if (!f) return {0, f.error()};
    file_ = std::move(f.value());
    file_volume_ = part.volume;
  }
  // Clamps the read to what is left of the part, so one Read never crosses a part boundary. For
  // example, with part size 1000, done_ 900 and a 4096-byte buffer, only 100 bytes are asked for.
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), part.size - done_));
  io::IoResult r = file_->ReadAt(p.first(want), part.offset + done_);
  done_ += static_cast<int64_t>(r.n);
  // Both EOF kinds become ErrShortData wrapped with kCutVolume. This lets BlameWrongPassword tell
  // a truncated volume from damage that decryption produced.
  if (r.err == io::ErrEOF || r.err == io::ErrUnexpectedEOF) {
    // The volume ends inside the member's data: a cut archive.
    return {r.n, Errorf("%w: %w: 볼륨 %q 가 항목 데이터 중간에서 끝난다", ErrShortData, kCutVolume,
                        a_->volumes[part.volume])};
  }
  return r;
}

void Checker::Update(std::span<const std::byte> p) {
  count_ += static_cast<int64_t>(p.size());
  if (h_.hash == HashKind::kCrc32) {
    const auto* b = reinterpret_cast<const Bytef*>(p.data());
    size_t n = p.size();
    while (n > 0) {
      // zlib's crc32 takes a uInt length, so large spans go in pieces of at most 1 GiB. A 3 GiB
      // span takes three calls.
      const uInt step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      crc_ = static_cast<uint32_t>(crc32(crc_, b, step));
      b += step;
      n -= step;
    }
  } else if (h_.hash == HashKind::kBlake2sp) {
    blake_.Update(p);
  }
}

Error Checker::Verify() {
  // The byte count is checked before any hash, so content shorter than the recorded size fails as
  // ErrShortData even if its hash happens to match.
  if (!h_.size_unknown && count_ < h_.unpacked_size) {
    return Errorf("%w: %d / %d 바이트", ErrShortData, count_, h_.unpacked_size);
  }
  // A MAC applies only when UseKeys was called and OpenPacked set mac. OpenPacked sets mac only in
  // its RAR 5 branch.
  const bool mac = keys_ != nullptr && keys_->mac;
  if (h_.hash == HashKind::kCrc32) {
    uint32_t got = crc_;
    if (mac) {
      // With a MAC, the stored value is compared against the CRC passed through the hash key, not
      // against the raw CRC.
      Result<uint32_t> m = crypt::MacCrc32(keys_->hash_key, crc_);
      if (!m) return m.error();
      got = m.value();
    }
    if (got != h_.crc32) return Errorf("%w: CRC-32 %08x, 기록은 %08x", ErrChecksum, got, h_.crc32);
  }
  if (h_.hash == HashKind::kBlake2sp) {
    std::array<uint8_t, 32> got = blake_.Final();
    if (mac) {
      Result<std::array<uint8_t, 32>> m = crypt::MacBlake2sp(keys_->hash_key, got);
      if (!m) return m.error();
      got = m.value();
    }
    if (got != h_.blake2sp) return Errorf("%w: BLAKE2sp", ErrChecksum);
  }
  return {};
}

// Wipes the MAC key when the keys go out of scope.
MemberKeys::~MemberKeys() { SecureWipe(hash_key.data(), hash_key.size()); }

Result<std::unique_ptr<io::Reader>> OpenPacked(const ArchiveDataPtr& a, size_t member, MemberKeys& keys) {
  const MemberHeader& h = a->members[member];
  auto packed = std::make_unique<PackedReader>(a, member);
  if (!h.encrypted) return std::unique_ptr<io::Reader>(std::move(packed));
  const Secret& password = a->opt.password;
  // An encrypted member without a password fails here, before any key derivation.
  if (password.empty()) return Errorf("%w", ErrMemberEncrypted);
  const CryptParams& c = h.crypt;
  crypt::BlockDecrypterPtr d;
  switch (c.kind) {
    case CryptKind::kRar20: {
      // The RAR 2.0 cipher gets a UTF-8 copy of the password, which is wiped as soon as the
      // decrypter is built.
      std::string pw = crypt::PasswordUtf8(password.view());
      d = crypt::NewRar20(pw);
      SecureWipe(pw.data(), pw.size());
      break;
    }
    case CryptKind::kRar3Aes: {
      // Only the first salt_size bytes of the salt array are used. The key and IV come through
      // crypt::GlobalKeyCache.
      Result<crypt::Rar3Key> k = crypt::GlobalKeyCache().Rar3(password.view(), std::span(c.salt).first(c.salt_size));
      if (!k) return k.error();
      Result<crypt::BlockDecrypterPtr> aes = crypt::NewAesCbc(k->key, k->iv);
      if (!aes) return aes.error();
      d = std::move(aes.value());
      break;
    }
    case CryptKind::kRar5Aes: {
      Result<crypt::Rar5Keys> k =
          crypt::GlobalKeyCache().Rar5(password.view(), std::span(c.salt).first(crypt::kRar5SaltSize), c.log2_count);
      if (!k) return k.error();
      // password_checked is set only when a trusted check value matches, and that stops
      // BlameWrongPassword from blaming the password later.
      if (c.check_trusted) {
        if (!crypto::ConstantTimeEqual(k->check, c.check)) return Errorf("%w", ErrBadPassword);
        keys.password_checked = true;
      }
      // mac and hash_key land in the caller's keys; a Checker given those keys reads them through
      // a pointer, so they must outlive it.
      keys.mac = c.mac_checksums;
      keys.hash_key = k->hash_key;
      Result<crypt::BlockDecrypterPtr> aes = crypt::NewAesCbc(k->key, c.iv);
      if (!aes) return aes.error();
      d = std::move(aes.value());
      break;
    }
    default:
      return Errorf("%w: 모르는 RAR 암호 방식", ErrUnknownMethod);
  }
  // The extra error is what the decrypting reader reports when the ciphertext does not end on a
  // 16-byte block.
  return crypt::NewDecryptingReader(std::move(packed), std::move(d),
                                    Errorf("%w: 암호화된 데이터가 16바이트 블록으로 끝나지 않는다", ErrShortData));
}

// Returns err unchanged when there is no error, the member is not encrypted, or the password was
// confirmed. Otherwise a checksum mismatch, ErrCorrupt, or short data not caused by a cut volume
// becomes ErrBadPassword carrying the original message. For example, a wrong RAR 3 password
// typically surfaces as a CRC mismatch and is reported as a bad password.
Error BlameWrongPassword(const MemberHeader& h, const MemberKeys& keys, Error err) {
  if (!err || !h.encrypted || keys.password_checked) return err;
  const bool damage = Is(err, ErrChecksum) || Is(err, archive::ErrCorrupt) ||
                      (Is(err, ErrShortData) && !Is(err, kCutVolume));
  if (!damage) return err;
  return Errorf("%w: 풀어 낸 내용이 맞지 않는다 (%s)", ErrBadPassword, err.Message());
}

io::IoResult CheckingWriter::Write(std::span<const std::byte> p) {
  // The checker counts and hashes all of p before out_ sees it.
  c_.Update(p);
  return out_.Write(p);
}

namespace {

// Content of a directory: immediately at EOF.
class EmptyReader final : public MemberReader {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  io::CopyResult WriteTo(io::Writer&) override { return {}; }
  Error Close() override { return {}; }
};

// Returns the same error from every Read and WriteTo; Close succeeds.
class FailingReader final : public MemberReader {
 public:
  explicit FailingReader(Error err) : err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, err_}; }
  io::CopyResult WriteTo(io::Writer&) override { return {0, err_}; }
  Error Close() override { return {}; }

 private:
  Error err_;
};

// Copies through a 64 KiB buffer. Bytes returned together with an error or EOF are written before
// that error is looked at, so a final partial read is not lost. The count is of bytes the writer
// accepted, and a write error stops the copy at once.
io::CopyResult CopyLoop(io::Reader& r, io::Writer& w) {
  std::vector<std::byte> buf(64 << 10);
  io::CopyResult out;
  for (;;) {
    io::IoResult rr = r.Read(buf);
    if (rr.n > 0) {
      io::IoResult wr = w.Write(std::span(buf).first(rr.n));
      out.n += static_cast<int64_t>(wr.n);
      if (wr.err) return {out.n, wr.err};
    }
    if (rr.err == io::ErrEOF) return out;
    if (rr.err) return {out.n, rr.err};
  }
}

// Stored content: the packed bytes themselves (decrypted when encrypted),
// read on the caller's thread. The key is derived on the first read, so a
// pass that skips the member never pays for it.
class StoredReader final : public MemberReader {
 public:
  // h_ refers into a_'s members, which stay alive because a_ is declared and initialized first.
  // check_ and left_ are built from h_.
  StoredReader(ArchiveDataPtr a, size_t member)
      : a_(std::move(a)), member_(member), h_(a_->members[member]), check_(h_), left_(h_.unpacked_size) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // Once Finish has run, every Read repeats the latched error, or EOF.
    if (done_) return {0, done_err_ ? done_err_ : io::ErrEOF};
    if (p.empty()) return {};
    // OpenPacked runs on the first non-empty read. The checker is bound to keys_, which lives as
    // long as the reader does.
    if (!packed_) {
      Result<std::unique_ptr<io::Reader>> r = OpenPacked(a_, member_, keys_);
      if (!r) return Finish(0, r.error());
      packed_ = std::move(r.value());
      check_.UseKeys(keys_);
    }
    // With a known size, a read never goes past the recorded size. For a zero-length member p
    // becomes empty, nothing is read, left_ is already 0, and the first Read finishes with just
    // the check.
    if (!h_.size_unknown) p = p.first(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), left_)));
    io::IoResult r{0, {}};
    if (!p.empty()) r = packed_->Read(p);
    check_.Update(p.first(r.n));
    left_ -= static_cast<int64_t>(r.n);
    // The end is the recorded size when known, or the packed stream's EOF when the size is
    // unknown.
    const bool at_end = h_.size_unknown ? r.err == io::ErrEOF : left_ == 0;
    if (at_end) return Finish(r.n, check_.Verify());
    // Packed data that ends before the recorded size still goes through Verify, whose count check
    // reports ErrShortData.
    if (r.err == io::ErrEOF) return Finish(r.n, check_.Verify());
    if (r.err) return Finish(r.n, r.err);
    return r;
  }
  io::CopyResult WriteTo(io::Writer& w) override { return CopyLoop(*this, w); }
  Error Close() override { return {}; }

 private:
  // Latches the outcome, passed through BlameWrongPassword, and returns n with that error or with
  // EOF.
  io::IoResult Finish(size_t n, Error err) {
    done_ = true;
    done_err_ = BlameWrongPassword(h_, keys_, err);
    return {n, done_err_ ? done_err_ : io::ErrEOF};
  }

  ArchiveDataPtr a_;
  size_t member_;
  const MemberHeader& h_;
  MemberKeys keys_;
  std::unique_ptr<io::Reader> packed_;
  Checker check_;
  int64_t left_;
  bool done_ = false;
  Error done_err_;
};

// A symbolic link or junction whose target lives in its header: the target
// is its content.
class TextReader final : public MemberReader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // Hands out the text in order and then EOF.
    if (pos_ >= text_.size()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), text_.size() - pos_);
    std::memcpy(p.data(), text_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }
  io::CopyResult WriteTo(io::Writer& w) override { return CopyLoop(*this, w); }
  Error Close() override { return {}; }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Given to CloseRead when the reader is closed early. The worker's blocked pipe write fails with
// it, and decoding stops.
const Error kAbandoned = NewError("rar: 항목을 끝까지 읽지 않고 닫았다");

// Compressed content: the method's decoder writes, the caller reads. Written
// straight into the caller's writer by WriteTo, else through a pipe from a
// thread that lives until the content ends or the reader is closed.
class UnpackingReader final : public MemberReader {
 public:
  UnpackingReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* shared)
      : ctx_(ctx), a_(std::move(a)), h_(a_->members[member]), member_(member), shared_(shared) {
    // own_ serves a member read alone; a shared state keeps whatever cap its owner set.
    own_.dictionary_cap = a_->opt.max_dictionary;
  }
  // Joins the worker before the members its lambda uses through this are destroyed.
  ~UnpackingReader() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    // The first Read starts the worker. If WriteTo already ran, started_ is set but pipe_ is null,
    // so Read reports ErrClosed.
    if (!started_) Start();
    if (!pipe_) return {0, io::ErrClosed};
    return pipe_->Read(p);
  }

  io::CopyResult WriteTo(io::Writer& w) override {
    // If reading through the pipe has begun, the rest is copied from it. Otherwise decoding runs
    // on the caller's thread straight into w, with no thread or pipe.
    if (started_) return CopyLoop(*this, w);
    started_ = true;
    Checker check(h_);
    CountingWriter counted(w);
    CheckingWriter cw(counted, check);
    Error err = Run(cw, check);
    // n is the count of bytes w accepted, not the count decoded.
    return {counted.n, err};
  }

  Error Close() override {
    // Closing the read side first unblocks a worker waiting in Write, so the join cannot hang on
    // it. A second Close does nothing: only the first CloseRead counts, and the thread is no
    // longer joinable.
    if (pipe_) pipe_->CloseRead(kAbandoned);
    if (worker_.joinable()) worker_.join();
    return {};
  }

 private:
  struct CountingWriter final : io::Writer {
    explicit CountingWriter(io::Writer& to) : out(to) {}
    io::IoResult Write(std::span<const std::byte> p) override {
      io::IoResult r = out.Write(p);
      n += static_cast<int64_t>(r.n);
      return r;
    }
    io::Writer& out;
    int64_t n = 0;
  };

  Error Run(io::Writer& out, Checker& check) {
    // The keys are local and live through Verify, which is the last use of the checker that points
    // at them.
    MemberKeys keys;
    Result<std::unique_ptr<io::Reader>> packed = OpenPacked(a_, member_, keys);
    if (!packed) return packed.error();
    check.UseKeys(keys);
    // A shared state carries the solid stream's decoder from member to member; own_ starts fresh.
    UnpackState& state = shared_ ? *shared_ : own_;
    Error err = Unpack(ctx_, h_, *packed.value(), out, state);
    // The checksum is checked only after a clean unpack, so a decoding error is not replaced by a
    // checksum error.
    if (!err) err = check.Verify();
    return BlameWrongPassword(h_, keys, err);
  }

  void Start() {
    started_ = true;
    pipe_ = std::make_shared<SyncPipe>();
    // The lambda holds its own pipe reference, so the pipe outlives the reader side. Because it
    // also uses this, the reader must join the thread first, which Close does.
    worker_ = std::thread([this, pipe = pipe_] {
      PipeWriter pw(pipe);
      Checker check(h_);
      CheckingWriter cw(pw, check);
      Error err;
      // An exception from decoding becomes ErrCorrupt for the reading side, instead of escaping
      // the thread.
      try {
        err = Run(cw, check);
      } catch (const std::exception& e) {
        err = Errorf("%w: %s", archive::ErrCorrupt, e.what());
      }
      // A nil err means the reader sees EOF after the last byte; otherwise it sees err.
      pipe->CloseWrite(err);
    });
  }

  Context ctx_;
  ArchiveDataPtr a_;
  const MemberHeader& h_;
  size_t member_;
  UnpackState* shared_;
  UnpackState own_;
  bool started_ = false;
  std::shared_ptr<SyncPipe> pipe_;
  std::thread worker_;
};

}  // namespace

MemberReaderPtr NewFailingReader(Error err) { return std::make_unique<FailingReader>(std::move(err)); }

// Checks in order: a recorded loss (lost may be shorter than members, hence the size test), a
// directory, a RAR 5 link whose target is in its header, stored data, and otherwise compressed
// data.
MemberReaderPtr NewMemberReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* state) {
  const MemberHeader& h = a->members[member];
  if (member < a->lost.size() && a->lost[member]) return std::make_unique<FailingReader>(a->lost[member]);
  if (h.is_dir) return std::make_unique<EmptyReader>();
  const bool link = h.link_type == LinkType::kUnixSymlink || h.link_type == LinkType::kWindowsSymlink ||
                    h.link_type == LinkType::kJunction;
  if (link && h.generation == 5 && h.packed_size == 0) return std::make_unique<TextReader>(h.link_target);
  if (IsStored(h)) return std::make_unique<StoredReader>(std::move(a), member);
  return std::make_unique<UnpackingReader>(ctx, std::move(a), member, state);
}

namespace {

// The first Read or WriteTo decodes the whole member into a discard writer, which moves the shared
// unpacking state past it. That call and every later one return why_, and decoding happens only
// once.
class StepOverReader final : public MemberReader {
 public:
  StepOverReader(MemberReaderPtr inner, Error why) : inner_(std::move(inner)), why_(std::move(why)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, Drain()}; }
  io::CopyResult WriteTo(io::Writer&) override { return {0, Drain()}; }
  // Forwards to the inner reader, which joins its worker if one was started.
  Error Close() override { return inner_->Close(); }

 private:
  Error Drain() {
    if (!drained_) {
      drained_ = true;
      // Whatever the decoding meets, the member fails for its header; a
      // stream it leaves out of step fails the members after it by their
      // own checksums.
      io::DiscardWriter discard;
      (void)inner_->WriteTo(discard);
    }
    return why_;
  }

  MemberReaderPtr inner_;
  Error why_;
  bool drained_ = false;
};

}  // namespace

MemberReaderPtr NewStepOverReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* state) {
  // Indexes lost without a size test, so lost needs an entry for member. why is taken before a is
  // moved into the reader.
  Error why = a->lost[member];
  return std::make_unique<StepOverReader>(std::make_unique<UnpackingReader>(ctx, std::move(a), member, state),
                                          std::move(why));
}

}  // namespace qv::archive::rar
