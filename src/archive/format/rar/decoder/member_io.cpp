#include "archive/format/rar/decoder/member_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/errors.h"

namespace qv::archive::rar {

PackedReader::PackedReader(ArchiveDataPtr a, size_t member) : a_(std::move(a)), parts_(a_->parts[member]) {}

PackedReader::~PackedReader() {
  if (file_) (void)file_->Close();
}

io::IoResult PackedReader::Read(std::span<std::byte> p) {
  if (p.empty()) return {};
  while (part_ < parts_.size() && done_ >= parts_[part_].size) {
    ++part_;
    done_ = 0;
  }
  if (part_ >= parts_.size()) return {0, io::ErrEOF};
  const Part& part = parts_[part_];
  if (file_volume_ != part.volume) {
    if (file_) (void)file_->Close();
    file_.reset();
    file_volume_ = SIZE_MAX;
    Result<VolumeFilePtr> f = a_->opt.fs->OpenVolume(a_->volumes[part.volume]);
    if (!f) return {0, f.error()};
    file_ = std::move(f.value());
    file_volume_ = part.volume;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), part.size - done_));
  io::IoResult r = file_->ReadAt(p.first(want), part.offset + done_);
  done_ += static_cast<int64_t>(r.n);
  if (r.err == io::ErrEOF || r.err == io::ErrUnexpectedEOF) {
    // The volume ends inside the member's data: a cut archive.
    return {r.n, Errorf("%w: 볼륨 %q 가 항목 데이터 중간에서 끝난다", ErrShortData, a_->volumes[part.volume])};
  }
  return r;
}

void Checker::Update(std::span<const std::byte> p) {
  count_ += static_cast<int64_t>(p.size());
  if (h_.hash == HashKind::kCrc32) {
    const auto* b = reinterpret_cast<const Bytef*>(p.data());
    size_t n = p.size();
    while (n > 0) {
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
  if (!h_.size_unknown && count_ < h_.unpacked_size) {
    return Errorf("%w: %d / %d 바이트", ErrShortData, count_, h_.unpacked_size);
  }
  if (h_.hash == HashKind::kCrc32 && crc_ != h_.crc32) {
    return Errorf("%w: CRC-32 %08x, 기록은 %08x", ErrChecksum, crc_, h_.crc32);
  }
  if (h_.hash == HashKind::kBlake2sp && blake_.Final() != h_.blake2sp) {
    return Errorf("%w: BLAKE2sp", ErrChecksum);
  }
  return {};
}

io::IoResult CheckingWriter::Write(std::span<const std::byte> p) {
  c_.Update(p);
  return out_.Write(p);
}

namespace {

class EmptyReader final : public MemberReader {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  io::CopyResult WriteTo(io::Writer&) override { return {}; }
  Error Close() override { return {}; }
};

class FailingReader final : public MemberReader {
 public:
  explicit FailingReader(Error err) : err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, err_}; }
  io::CopyResult WriteTo(io::Writer&) override { return {0, err_}; }
  Error Close() override { return {}; }

 private:
  Error err_;
};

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

// Stored content: the packed bytes themselves, read on the caller's thread.
class StoredReader final : public MemberReader {
 public:
  StoredReader(ArchiveDataPtr a, size_t member)
      : h_(a->members[member]), packed_(a, member), check_(h_), left_(h_.unpacked_size) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (done_) return {0, done_err_ ? done_err_ : io::ErrEOF};
    if (p.empty()) return {};
    if (!h_.size_unknown) p = p.first(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), left_)));
    io::IoResult r{0, {}};
    if (!p.empty()) r = packed_.Read(p);
    check_.Update(p.first(r.n));
    left_ -= static_cast<int64_t>(r.n);
    const bool at_end = h_.size_unknown ? r.err == io::ErrEOF : left_ == 0;
    if (at_end) return Finish(r.n, check_.Verify());
    if (r.err == io::ErrEOF) return Finish(r.n, check_.Verify());
    if (r.err) return Finish(r.n, r.err);
    return r;
  }
  io::CopyResult WriteTo(io::Writer& w) override { return CopyLoop(*this, w); }
  Error Close() override { return {}; }

 private:
  io::IoResult Finish(size_t n, Error err) {
    done_ = true;
    done_err_ = err;
    return {n, err ? err : io::ErrEOF};
  }

  const MemberHeader& h_;
  PackedReader packed_;
  Checker check_;
  int64_t left_;
  bool done_ = false;
  Error done_err_;
};

const Error kAbandoned = NewError("rar: 항목을 끝까지 읽지 않고 닫았다");

// Compressed content: the method's decoder writes, the caller reads. Written
// straight into the caller's writer by WriteTo, else through a pipe from a
// thread that lives until the content ends or the reader is closed.
class UnpackingReader final : public MemberReader {
 public:
  UnpackingReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* shared)
      : ctx_(ctx), a_(std::move(a)), h_(a_->members[member]), member_(member), shared_(shared) {
    own_.dictionary_cap = a_->opt.max_dictionary;
  }
  ~UnpackingReader() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    if (!started_) Start();
    if (!pipe_) return {0, io::ErrClosed};
    return pipe_->Read(p);
  }

  io::CopyResult WriteTo(io::Writer& w) override {
    if (started_) return CopyLoop(*this, w);
    started_ = true;
    Checker check(h_);
    CountingWriter counted(w);
    CheckingWriter cw(counted, check);
    Error err = Run(cw, check);
    return {counted.n, err};
  }

  Error Close() override {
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
    PackedReader packed(a_, member_);
    UnpackState& state = shared_ ? *shared_ : own_;
    Error err = Unpack(ctx_, h_, packed, out, state);
    if (!err) err = check.Verify();
    return err;
  }

  void Start() {
    started_ = true;
    pipe_ = std::make_shared<SyncPipe>();
    worker_ = std::thread([this, pipe = pipe_] {
      PipeWriter pw(pipe);
      Checker check(h_);
      CheckingWriter cw(pw, check);
      Error err;
      try {
        err = Run(cw, check);
      } catch (const std::exception& e) {
        err = Errorf("%w: %s", archive::ErrCorrupt, e.what());
      }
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

MemberReaderPtr NewMemberReader(const Context& ctx, ArchiveDataPtr a, size_t member, UnpackState* state) {
  const MemberHeader& h = a->members[member];
  if (h.is_dir) return std::make_unique<EmptyReader>();
  if (h.encrypted) {
    // Decryption is not built yet: with a password given the member is one
    // we cannot read, not one whose password is wrong.
    if (!a->opt.password.empty()) return NewFailingReader(Errorf("%w: RAR 암호 해독은 아직 지원하지 않는다", ErrUnknownMethod));
    return NewFailingReader(Errorf("%w", ErrMemberEncrypted));
  }
  if (IsStored(h)) return std::make_unique<StoredReader>(std::move(a), member);
  return std::make_unique<UnpackingReader>(ctx, std::move(a), member, state);
}

}  // namespace qv::archive::rar
