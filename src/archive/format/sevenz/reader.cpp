// The 7z reader: the shared reader contract over the container reader, with
// a fault guard around every call into it, Korean translations of its
// failures, and a size and CRC-32 check on every member's data.
#include <algorithm>
#include <exception>
#include <mutex>

#include "archive/codec/zlib_coder.h"
#include "archive/errors.h"
#include "archive/format/sevenz/container.h"
#include "archive/format/sevenz/entries.h"
#include "archive/format/sevenz/password_proof.h"
#include "archive/format/sevenz/split_parts.h"
#include "archive/format/sevenz/sevenz.h"
#include "archive/nameless_member.h"

namespace qv::archive::sevenz {

namespace {

Error FaultError(std::string_view what) {
  return Errorf("%w: 7z 헤더가 7z 파서를 무너뜨렸다 (%v) — 이 파일을 첨부해서 알려 주면 고칠 수 있다", ErrCorrupt, what);
}

// Runs a call into the container reader; a C++ exception it lets out
// (running out of memory included) becomes a corrupt-archive error.
template <class F>
auto Guard(F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  Error err;
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    try {
      err = FaultError(e.what());
    } catch (...) {
      err = ErrCorrupt;
    }
  } catch (...) {
    try {
      err = FaultError("알 수 없는 예외");
    } catch (...) {
      err = ErrCorrupt;
    }
  }
  if constexpr (std::is_same_v<R, io::IoResult>) {
    return io::IoResult{0, err};
  } else {
    return R(err);
  }
}

bool MarkedEncrypted(const Error& err) { return As<EncryptedBlockError>(err) != nullptr; }

// Whether the archive ends before what its headers place there. In a split
// archive only that tells of a missing later part: every part there may be
// and a header still fail its check, which is damage like any other.
bool CutShortOf(const Error& err) { return As<CutShortError>(err) != nullptr || Is(err, io::ErrUnexpectedEOF); }

// A failure to open the archive.
Error Translate(const Error& err, const std::string& name, bool has_password) {
  if (Is(err, ErrNotSupported)) return err;  // a refusal, not damage: no password or part changes it
  if (MarkedEncrypted(err)) {
    if (has_password) {
      return Errorf("%w: 준 암호로 7z 헤더를 풀지 못했다 (틀린 암호이거나 손상) — 암호를 확인한다", ErrWrongPassword);
    }
    return Errorf(
        "%w: 이 7z 는 파일명까지 암호화되어 있다 (7z AES-256) — `-p=<암호>` 또는 `--password-file` 로 암호를 준다",
        ErrPasswordRequired);
  }
  if (LooksLikeSplitPart(name) && CutShortOf(err)) {
    if (const std::optional<ShortPart> part = FindShortPart(name, vfs::Default())) {
      return Errorf("%w: 분할 7z 의 조각 %s 가 세트에 필요한 것보다 짧다 (%d 바이트) — 이 조각이 잘렸다", ErrCorrupt,
                    part->name, part->size);
    }
    return Errorf("%w: 분할 7z (%s) 를 이어 붙였는데도 헤더를 읽지 못했다 — 뒤 조각이 다 있는지 본다 (`.002`, `.003` …)",
                  ErrMissingVolume, name);
  }
  return Errorf("%w: 7z 헤더를 읽을 수 없다: %v", ErrCorrupt, err);
}

Error WrongPassword() {
  return Errorf("%w: 준 암호로 이 항목을 풀지 못했다 (7z AES-256; 틀린 암호이거나 손상) — 암호를 확인한다",
                ErrWrongPassword);
}

// An AES block that failed although the password given opened something
// else that passed its check.
Error DamagedBlock(const Error& err) {
  const Error inner = As<ReadError>(err) ? As<ReadError>(err)->Err : err;
  return Errorf("%w: 7z AES-256 블록이 손상되었다 (같은 암호로 푼 다른 데이터는 검사를 통과했다): %v", ErrCorrupt, inner);
}

// What a member needs to tell a wrong password from damage: the proof
// shared by the archive's members and the folder the member lies in.
struct PasswordCheck {
  PasswordProof* proof = nullptr;  // null without a password
  int64_t folder = -1;

  bool Right() const { return proof != nullptr && proof->Known(folder); }
};

// A failure to open or read one member.
Error OpenError(const Error& err, bool has_password, const PasswordCheck& check) {
  if (MarkedEncrypted(err)) {
    if (has_password) return check.Right() ? DamagedBlock(err) : WrongPassword();
    return Errorf("%w: 이 항목은 암호로 보호되어 있다 (7z AES-256) — `-p=<암호>` 로 암호를 준다", ErrPasswordRequired);
  }
  if (const auto* re = As<ReadError>(err)) return Errorf("%w: %v", ErrCorrupt, re->Err);
  return err;
}

class VerifyReader final : public io::ReadCloser {
 public:
  VerifyReader(io::ReadCloserPtr rc, Context ctx, const Entry& e, int64_t want_size, uint32_t want_crc,
               bool has_password, PasswordCheck check)
      : rc_(std::move(rc)),
        ctx_(std::move(ctx)),
        path_(e.Path),
        want_size_(want_size),
        want_crc_(want_crc),
        check_crc_(e.HasCRC),
        encrypted_(e.Encrypted && has_password),
        has_password_(has_password),
        check_(check) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (done_) return {0, final_};
    if (Error err = ctx_.Err()) {
      done_ = true;
      final_ = err;
      return {0, err};
    }
    if (want_size_ >= 0) {
      if (read_ >= want_size_) return {0, Finish()};
      const auto left = static_cast<uint64_t>(want_size_ - read_);
      if (p.size() > left) p = p.first(static_cast<size_t>(left));
    }
    if (p.empty()) return {};
    io::IoResult r = Guard([&] { return rc_->Read(p); });
    Add(p.first(r.n));
    if (r.err == io::ErrEOF) return {r.n, Finish()};
    if (r.err) {
      done_ = true;
      final_ = NewEntryError(path_, "read", OpenError(r.err, has_password_, check_));
      return {r.n, final_};
    }
    return r;
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    return Guard([&] { return rc_->Close(); });
  }

 private:
  void Add(std::span<const std::byte> b) {
    crc_ = codec::Crc32(crc_, b);
    read_ += static_cast<int64_t>(b.size());
  }

  Error Finish() {
    done_ = true;
    if (want_size_ < 0 || want_size_ == read_) {
      if (check_crc_ && crc_ != want_crc_) {
        final_ = NewEntryError(path_, "crc",
                               Mismatch(Errorf("%w: CRC 불일치 (기록 %08x, 실제 %08x)", ErrCorrupt, want_crc_, crc_)));
        return final_;
      }
    } else {
      final_ = NewEntryError(path_, "read",
                             Mismatch(Errorf("%w: 크기 불일치 (기록 %d, 실제 %d)", ErrCorrupt, want_size_, read_)));
      return final_;
    }
    if (encrypted_ && check_crc_ && check_.proof != nullptr) check_.proof->Verified();
    final_ = io::ErrEOF;
    return final_;
  }

  // Content that does not match its record: in an AES block opened with a
  // password, damage only once the password is known to be right.
  Error Mismatch(Error damage) const {
    if (!encrypted_) return damage;
    return check_.Right() ? DamagedBlock(damage) : WrongPassword();
  }

  io::ReadCloserPtr rc_;
  Context ctx_;
  std::string path_;
  int64_t want_size_;
  uint32_t want_crc_;
  bool check_crc_;
  bool encrypted_;  // an AES block opened with a password
  bool has_password_;
  PasswordCheck check_;
  uint32_t crc_ = 0;
  int64_t read_ = 0;
  bool done_ = false;
  Error final_;
  bool closed_ = false;
};

class ErrReader final : public io::ReadCloser {
 public:
  explicit ErrReader(Error err) : err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte>) override { return {0, err_}; }
  Error Close() override { return {}; }

 private:
  Error err_;
};

class EmptyEntry final : public io::ReadCloser {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  Error Close() override { return {}; }
};

class Reader final : public SolidReader {
 public:
  Reader(InputPtr in, std::unique_ptr<Archive> z, bool has_password)
      : in_(std::move(in)), z_(std::move(z)), has_password_(has_password), proof_(*z_) {
    const std::vector<Member>& members = z_->Members();
    const std::string nameless = NamelessMemberName(in_->Name(), ".7z");
    auto entries = std::make_shared<std::vector<Entry>>();
    entries->reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      // An anti-item marks a file or folder an update deleted: there is
      // nothing to list or write, and writing one would make what it deletes.
      if (members[i].anti) continue;
      entries->push_back(EntryOf(members[i], static_cast<int32_t>(i), nameless));
    }
    entries_ = std::move(entries);
    info_.Name = "7z";
    info_.Volumes = 1;
    info_.ConcurrentOpen = false;
    info_.EncryptedNames = z_->EncryptedHeader();
    info_.Solid = SolidRule();
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    z_.reset();
    return in_->Close();
  }

  Result<EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    return entries_;
  }

  FormatInfo Format() const override { return info_; }

  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& entry) override {
    if (Error err = ctx.Err()) return err;
    std::lock_guard lock(mu_);
    return OpenLocked(ctx, entry);
  }

  Error Stream(const Context& ctx, const std::vector<Entry>& want, const StreamFn& fn) override {
    std::lock_guard lock(mu_);
    std::vector<Entry> order = want;
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.Ref < b.Ref; });
    for (const Entry& e : order) {
      if (Error err = ctx.Err()) return err;
      Result<io::ReadCloserPtr> r = OpenLocked(ctx, e);
      if (!r) {
        ErrReader failed(r.error());
        if (Error err = fn(e, failed)) return err;
        continue;
      }
      Error err = fn(e, **r);
      Error closed = (*r)->Close();
      if (err) return err;
      if (closed) return closed;
    }
    return {};
  }

  uint64_t Decodes() const { return z_ ? z_->FolderDecodes() : 0; }

 private:
  bool SolidRule() const {
    std::vector<int> per_folder;
    const std::vector<Member>& members = z_->Members();
    for (const Entry& e : *entries_) {
      const Member& m = members[static_cast<size_t>(e.Ref)];
      if (e.IsDir || e.Size <= 0 || m.folder < 0) continue;
      const auto f = static_cast<size_t>(m.folder);
      if (per_folder.size() <= f) per_folder.resize(f + 1);
      if (++per_folder[f] > 1) return true;
    }
    return false;
  }

  Result<io::ReadCloserPtr> OpenLocked(const Context& ctx, const Entry& entry) {
    const std::vector<Member>& members = z_->Members();
    if (entry.Ref < 0 || entry.Ref >= static_cast<int64_t>(members.size()) ||
        members[static_cast<size_t>(entry.Ref)].anti) {
      return NewEntryError(entry.Path, "open", NewError("이 아카이브의 항목이 아니다"));
    }
    if (entry.IsDir) return io::ReadCloserPtr(std::make_unique<EmptyEntry>());
    const auto i = static_cast<size_t>(entry.Ref);
    const Member& m = z_->Members()[i];
    const PasswordCheck check{has_password_ ? &proof_ : nullptr, m.folder};
    Result<io::ReadCloserPtr> rc = Guard([&] { return z_->OpenMember(i); });
    if (!rc) return NewEntryError(entry.Path, "open", OpenError(rc.error(), has_password_, check));
    return io::ReadCloserPtr(std::make_unique<VerifyReader>(std::move(*rc), ctx, entry, static_cast<int64_t>(m.size),
                                                            m.crc.value_or(0), has_password_, check));
  }

  InputPtr in_;
  std::unique_ptr<Archive> z_;
  bool has_password_;
  PasswordProof proof_;
  FormatInfo info_;
  EntryList entries_;
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace

uint64_t BlockDecodes(const archive::Reader& r) {
  const auto* z = dynamic_cast<const Reader*>(&r);
  return z == nullptr ? 0 : z->Decodes();
}

Result<ReaderPtr> NewReaderWithLimits(const Context& ctx, InputPtr in, const ReadOptions& opts, Limits limits) {
  auto* at = dynamic_cast<io::ReaderAt*>(in.get());
  if (at == nullptr) return ErrNeedsSeek;
  const int64_t size = in->Size();
  if (size < 32) return Errorf("%w: 파일이 7z 시그니처 헤더보다 작다 (%d 바이트)", ErrCorrupt, size);
  if (Error err = ctx.Err()) return err;
  OpenOptions o;
  o.password = opts.Password;
  o.memory_ceiling = limits.memory_ceiling;
  o.header_cap = limits.header_cap;
  Result<std::unique_ptr<Archive>> z = Guard([&] { return Open(*at, size, o); });
  if (!z) return Translate(z.error(), in->Name(), !opts.Password.empty());
  if (static_cast<int64_t>((*z)->Members().size()) > kMaxRef + 1) return ErrTooManyEntries;
  return Guard([&]() -> Result<ReaderPtr> {
    return ReaderPtr(std::make_unique<Reader>(std::move(in), std::move(*z), !opts.Password.empty()));
  });
}

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, const ReadOptions& opts) {
  return NewReaderWithLimits(ctx, std::move(in), opts, Limits{kDefaultMemoryCeiling, kDefaultHeaderCap});
}

}  // namespace qv::archive::sevenz
