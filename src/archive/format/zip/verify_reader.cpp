#include "archive/format/zip/verify_reader.h"

#include <array>

#include "archive/cut.h"
#include "archive/errors.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/zipcrypto.h"
#include "base/format.h"

namespace qv::archive::zip {

io::IoResult VerifyReader::Read(std::span<std::byte> p) {
  if (done_) return {0, final_};
  if (read_ >= wantSize_) return {0, finish()};
  if (p.empty()) return {0, {}};
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(wantSize_ - read_)) {
    p = p.first(static_cast<size_t>(wantSize_ - read_));
  }

  const io::IoResult r = chain_.codec->Read(p);
  read_ += static_cast<int64_t>(r.n);
  crc_ = crc32Of(crc_, p.data(), r.n);
  if (r.err == io::ErrEOF) return {r.n, finish()};
  if (!r.err) return {r.n, {}};
  done_ = true;
  // The codec running out of stored bytes is the data's failure too.
  const bool of_data = Is(r.err, ErrCorrupt) || Is(r.err, io::ErrUnexpectedEOF);
  final_ = ofMember(of_data ? dataError(r.err) : r.err);
  return {r.n, final_};
}

Error VerifyReader::dataError(Error err) const { return chain_.passwordUnproven ? MaybeWrongPassword(err) : err; }

Error VerifyReader::ofMember(const Error& err) const {
  // Every failure inside the data names the member, whichever layer saw it
  // (codec, decryption, authentication).
  if (const ErrEntry* e = As<ErrEntry>(err); e != nullptr && e->Path == path_) return err;
  return NewEntryError(path_, "read", err);
}

Error VerifyReader::finish() {
  done_ = true;
  Error err;
  if (read_ == wantSize_) {
    // Data beyond the declared size means the record lies about it.
    std::array<std::byte, 1> probe{};
    const io::IoResult r = io::ReadFull(*chain_.codec, probe);
    if (r.n > 0) {
      err = NewEntryError(path_, "read", Errorf("%w: 선언한 크기(%d)보다 많은 데이터가 나온다", ErrCorrupt, wantSize_));
    } else if (r.err != io::ErrEOF) {
      err = NewEntryError(path_, "read", r.err);
    }
  }
  const bool sized = read_ == want_.size || (other_ && read_ == other_->size);
  if (!err && !sized) {
    const std::string said = other_ ? Sprintf("%d 또는 %d", want_.size, other_->size) : Sprintf("%d", want_.size);
    err = NewEntryError(path_, "read", dataError(Errorf("%w: 크기 불일치 (기록 %s, 실제 %d)", ErrCorrupt, said, read_)));
  }
  if (!err && !Gives(want_) && !(other_ && Gives(*other_))) {
    const std::string said = other_ ? Sprintf("%08x 또는 %08x", want_.crc, other_->crc) : Sprintf("%08x", want_.crc);
    err = NewEntryError(path_, "crc", dataError(Errorf("%w: CRC 불일치 (기록 %s, 실제 %08x)", ErrCorrupt, said, crc_)));
  }
  // A codec may end its own stream before the last encrypted bytes were
  // read; success waits for the authentication code all the same.
  if (!err && chain_.aes != nullptr) {
    if (Error verdict = chain_.aes->Verdict()) err = ofMember(verdict);
  }
  final_ = err ? err : io::ErrEOF;
  return final_;
}

Error VerifyReader::Close() {
  if (closed_) return {};
  closed_ = true;
  return chain_.codec ? chain_.codec->Close() : Error{};
}

io::IoResult CutReader::Read(std::span<std::byte> p) {
  if (final_) return {0, final_};
  if (size_ >= 0 && read_ >= size_) {
    final_ = cutError({});
    return {0, final_};
  }
  if (p.empty()) return {0, {}};
  if (size_ >= 0 && static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(size_ - read_)) {
    p = p.first(static_cast<size_t>(size_ - read_));
  }
  const io::IoResult r = chain_.codec->Read(p);
  read_ += static_cast<int64_t>(r.n);
  if (!r.err) return r;
  // Running out of input is the cut itself; anything else the codec met
  // before it is its own failure.
  if (IsCut(r.err)) {
    final_ = cutError(r.err == io::ErrEOF ? Error() : r.err);
  } else if (const ErrEntry* e = As<ErrEntry>(r.err); e != nullptr && e->Path == path_) {
    final_ = r.err;
  } else {
    final_ = NewEntryError(path_, "read", r.err);
  }
  return {r.n, final_};
}

Error CutReader::cutError(Error cause) const {
  Error cut = Errorf("%w: 데이터가 파일 끝에서 잘렸다 (저장된 데이터 중 %d 바이트만 있다)", ErrCorrupt, stored_);
  if (cause) cut = Errorf("%w: %w", cut, cause);
  return NewEntryError(path_, "read", cut);
}

Error CutReader::Close() {
  if (closed_) return {};
  closed_ = true;
  return chain_.codec ? chain_.codec->Close() : Error{};
}

}  // namespace qv::archive::zip
