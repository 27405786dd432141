/*
 * Compares the method, encryption, CRC-32 and sizes that a member's directory record and its local
 * header each hold, and chooses which to read the data by. localCopy builds the header's copy,
 * taking the CRC-32 and sizes from a data descriptor where the header defers to one; readLocalCopy
 * first reads the bytes after the stored data for that. copyDifferences and copiesDisagree put a
 * disagreement into words. CopyJudge::Choose rules copies out with cheap checks (RuledOut,
 * endConfirmed) and decodes, through Gives, only to settle between two that both remain.
 */
#include "archive/format/zip/copies.h"

#include <algorithm>
#include <array>
#include <memory>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/descriptor.h"
#include "archive/format/zip/end_record.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

// The flags that change how the stored bytes are read.
constexpr uint16_t kReadingFlags = kFlagEncrypted | kFlagStrong;

// The AES field only matters behind encryption: a plain member with one is
// read as plain.
bool SameCipher(const MemberInfo& a, const MemberInfo& b) {
  // The encryption and strong-encryption bits must match, since either changes how the stored
  // bytes are read, whatever the AES field says.
  if ((a.flags & kReadingFlags) != (b.flags & kReadingFlags)) return false;
  if (!a.Encrypted()) return true;
  // AES strength and AE-2 are compared only when both copies carry an AES field.
  return a.hasAES == b.hasAES && (!a.hasAES || (a.aesStrength == b.aesStrength && a.aesAE2 == b.aesAE2));
}

std::string MethodOf(const MemberInfo& m) {
  const std::string method = methodName(m.codecMethod);
  // The cipher leads the label, so copies that differ only in cipher still get different labels.
  if (m.Encrypted() && m.hasAES) return Sprintf("aes%d+%s", m.AesBits(), method);
  if (m.Encrypted()) return "zipcrypto+" + method;
  return method;
}

}  // namespace

bool DataCopy::ReadsAs(const DataCopy& o) const {
  // Size and CRC-32 are left out: copies that read alike can be judged by a single decode whose
  // stream accepts either copy's values.
  return how.codecMethod == o.how.codecMethod && SameCipher(how, o.how) && compSize == o.compSize;
}

bool DataCopy::operator==(const DataCopy& o) const { return ReadsAs(o) && size == o.size && crc32 == o.crc32; }

DataCopy centralCopy(const Entry& e, const MemberInfo& m) { return DataCopy{m, e.CompSize, e.Size, e.CRC32}; }

DataCopy centralCopy(const File& f) { return DataCopy{MemberInfo::Of(f), f.compSize, f.size, f.crc32}; }

std::optional<DataCopy> localCopy(const LocalHeader& h, const DataCopy& central, std::string_view after) {
  const LocalFixed& l = h.fixed;
  File f;
  f.method = l.method;
  f.flags = l.flags;
  f.ex = parseExtras(h.Extra(), h.Name(), l.size == 0xFFFFFFFF, l.compSize == 0xFFFFFFFF, false, false);
  const MemberInfo local = MemberInfo::Of(f);

  // Starts from the directory's copy, so its sizes and CRC-32 stand wherever the header supplies
  // none.
  DataCopy c = central;
  c.how.codecMethod = local.codecMethod;
  c.how.flags = local.flags;
  c.how.hasAES = local.hasAES;
  c.how.aesStrength = local.aesStrength;
  c.how.aesAE2 = local.aesAE2;

  if (defersToDescriptor(l.flags)) {
    // No descriptor stands after the data: the directory's values are kept.
    if (!descriptorStands(after)) return c;
    // It stands where the directory's stored length ends: the forms that
    // record that length are the ones that may be this data's descriptor.
    const std::vector<DescriptorForm> here =
        descriptorForms(after, DescriptorWant{std::nullopt, static_cast<uint64_t>(central.compSize), std::nullopt});
    for (const DescriptorForm& d : here) {
      // A form that repeats the directory's CRC-32 and size agrees with it entirely, so the copy
      // keeps the directory's values and is not marked described.
      if (d.crc == central.crc32 && d.size == static_cast<uint64_t>(central.size)) return c;
    }
    // Selects the form likelyDescriptor reads when no form records the directory's stored length:
    // set when a directory size reaches the 32-bit all-ones value or the header carried ZIP64
    // sizes.
    const bool wide = central.compSize >= 0xFFFFFFFF || central.size >= 0xFFFFFFFF || f.ex.hasSize || f.ex.hasComp;
    const DescriptorForm d = here.empty() ? likelyDescriptor(after, wide) : here.front();
    const std::optional<int64_t> comp = FitsInt64(d.comp), size = FitsInt64(d.size);
    // A value of 2^63 or more cannot be an int64 size, so there is no copy.
    if (!comp || !size) return std::nullopt;
    c.crc32 = d.crc;
    c.compSize = *comp;
    c.size = *size;
    // Marks the values as a descriptor's, which RuledOut and the messages treat differently.
    c.described = true;
    return c;
  }
  // A field other than all-ones is the value; all-ones stands for the ZIP64 value when there is
  // one; else nothing, which keeps the directory's value. For example, 0xFFFFFFFF with no ZIP64
  // size leaves c.size unchanged.
  auto size_of = [](uint32_t v32, bool has64, uint64_t v64) -> std::optional<uint64_t> {
    if (v32 != 0xFFFFFFFF) return v32;
    if (has64) return v64;
    return std::nullopt;
  };
  const std::optional<uint64_t> size = size_of(l.size, f.ex.hasSize, f.ex.size);
  const std::optional<uint64_t> comp = size_of(l.compSize, f.ex.hasComp, f.ex.compSize);
  // Writes each value found through a pointer into c, giving nothing as soon as one does not fit
  // 63 bits.
  for (const auto& [value, field] : {std::pair{size, &c.size}, std::pair{comp, &c.compSize}}) {
    if (!value) continue;
    const std::optional<int64_t> v = FitsInt64(*value);
    if (!v) return std::nullopt;
    *field = *v;
  }
  // Without a descriptor, the CRC-32 is always the header's own.
  c.crc32 = l.crc32;
  return c;
}

Result<std::optional<DataCopy>> readLocalCopy(io::ReaderAt& ra, int64_t size, const LocalHeader& h,
                                              const DataCopy& central) {
  std::string after;
  if (defersToDescriptor(h.fixed.flags)) {
    // The descriptor is sought where the directory's stored length ends; an overflowing sum or one
    // at or past the input's end leaves `after` empty, so localCopy keeps the directory's values.
    const std::optional<int64_t> at = CheckedAdd(h.DataStart(), central.compSize);
    if (at && *at < size) {
      // At most kMaxDescriptor bytes, fewer near the end of the input.
      after.resize(static_cast<size_t>(std::min(kMaxDescriptor, size - *at)));
      if (Error err = readAtFull(ra, after, *at)) return err;
    }
  }
  return localCopy(h, central, after);
}

std::string copyDifferences(const DataCopy& central, const DataCopy& local) {
  std::string out;
  // Names where the local values come from; it switches to the descriptor before the CRC-32 and
  // sizes, while the method and flags always come from the header.
  const char* where = "로컬 헤더";
  auto note = [&out, &where](std::string_view field, const std::string& in_local, const std::string& in_central) {
    if (!out.empty()) out += "; ";
    out += Sprintf("%s: %s %s, 중앙 디렉터리 %s", field, where, in_local, in_central);
  };
  const MemberInfo& l = local.how;
  const MemberInfo& c = central.how;
  // The method's label names the cipher too; the flags are shown where it
  // does not tell them apart (strong encryption).
  const std::string local_method = MethodOf(l), central_method = MethodOf(c);
  if (local_method != central_method) {
    note("압축 방식", local_method, central_method);
  } else if (l.codecMethod != c.codecMethod || !SameCipher(l, c)) {
    note("플래그", Sprintf("%04x", l.flags), Sprintf("%04x", c.flags));
  }
  if (local.described) where = "데이터 기술자";
  if (local.crc32 != central.crc32) note("CRC-32", Sprintf("%08x", local.crc32), Sprintf("%08x", central.crc32));
  if (local.compSize != central.compSize) {
    note("압축된 크기", Sprintf("%d", local.compSize), Sprintf("%d", central.compSize));
  }
  if (local.size != central.size) note("크기", Sprintf("%d", local.size), Sprintf("%d", central.size));
  return out;
}

Error copiesDisagree(std::string_view name, const DataCopy& central, const DataCopy& local) {
  // The descriptor is named alone where the header's own fields agree.
  const bool header_differs = MethodOf(local.how) != MethodOf(central.how) ||
                              local.how.codecMethod != central.how.codecMethod || !SameCipher(local.how, central.how);
  // Once a header field differs, the local header is named even when a descriptor gave the sizes.
  const char* which = local.described && !header_differs ? "데이터 기술자가" : "로컬 헤더가";
  return Errorf("%w: 항목 %q 의 %s 중앙 디렉터리와 다르다 (%s)", ErrCorrupt, name, which,
                copyDifferences(central, local));
}

Result<bool> endConfirmed(io::ReaderAt& ra, int64_t size, int64_t end, int64_t cd_start, const DataCopy& central,
                          const DataCopy& local) {
  // Data that ends exactly where the directory starts needs no read.
  if (end == cd_start) return true;
  // Four signature bytes must lie within the input.
  if (!InRange(end, 4, size)) return false;
  std::array<std::byte, 4> b{};
  if (Error err = readAtFull(ra, b, end)) return err;
  const uint32_t sig = LE32(b.data());
  if (sig == kSigLocal || sig == kSigCentral || sig == kSigDescriptor) return true;
  const bool descriptor = ((central.how.flags | local.how.flags) & kFlagDescriptor) != 0;
  // An unsigned descriptor begins with its CRC-32, so a match counts only when either copy's flags
  // announce a descriptor.
  return descriptor && (sig == central.crc32 || sig == local.crc32);
}

Result<std::optional<Error>> CopyJudge::RuledOut(Choice which, const DataCopy& central, const DataCopy& local) const {
  using Why = std::optional<Error>;
  const DataCopy& copy = which == Choice::kCentral ? central : local;
  // A descriptor is read where the directory's stored length ends: one that
  // records another length there is no end of this data, and says nothing
  // of how to read it (zeros over it would say "empty").
  if (copy.described && copy.compSize != central.compSize) {
    return Why(Errorf("데이터 기술자가 그것이 놓인 자리와 다른 압축된 크기 %d 바이트를 적었다", copy.compSize));
  }
  // The reason, for example that a password is required, is returned as is, so Choose can pass it
  // on.
  if (Error err = unreadable(copy.how)) return Why(std::move(err));
  const std::optional<int64_t> most = mostDecoded(copy.how.codecMethod, copy.compSize);
  // Even the smaller of the two sizes exceeds what this method can produce from this stored
  // length, so neither size fits.
  if (most && std::min(central.size, local.size) > *most) {
    return Why(Errorf("%s 로 저장된 %d 바이트에서는 많아야 %d 바이트가 나온다", methodName(copy.how.codecMethod),
                      copy.compSize, *most));
  }
  // With equal stored lengths the position checks below cannot tell the copies apart.
  if (central.compSize == local.compSize) return Why();
  if (centralOverruns && which == Choice::kCentral) {
    return Why(Errorf("압축된 크기 %d 바이트는 다음 항목의 로컬 헤더를 덮는다", copy.compSize));
  }
  const std::optional<int64_t> end = CheckedAdd(dataStart, copy.compSize);
  // Data that starts before the directory and ends past its start, or whose end overflows, covers
  // it.
  if (dataStart <= cdStart && (!end || *end > cdStart)) {
    return Why(Errorf("압축된 크기 %d 바이트는 중앙 디렉터리를 덮는다", copy.compSize));
  }
  // An overflowed end counts as unconfirmed.
  Result<bool> confirmed = end ? endConfirmed(ra, size, *end, cdStart, central, local) : Result<bool>(false);
  if (!confirmed) return confirmed.error();
  if (*confirmed) return Why();
  return Why(Errorf("압축된 크기 %d 바이트로는 데이터가 끝나는 곳에 다음 레코드가 없다", copy.compSize));
}

Result<bool> CopyJudge::Gives(const Context& ctx, const DataCopy& copy, const DataCopy& other) const {
  Result<io::ReadCloserPtr> s = open(copy, Expected{other.size, other.crc32});
  // A stream that cannot be opened counts as not giving.
  if (!s) return false;
  constexpr size_t kScratch = 64 * 1024;
  const auto scratch = std::make_unique<std::byte[]>(kScratch);
  for (;;) {
    // Checked before each 64 KiB read, so a cancel stops a long decode.
    if (Error err = ctx.Err()) {
      (void)(*s)->Close();
      return err;
    }
    const io::IoResult r = (*s)->Read(std::span(scratch.get(), kScratch));
    // The bytes are discarded; only a clean EOF counts, because the stream checks the result
    // against both copies' size and CRC-32.
    if (!r.err) continue;
    (void)(*s)->Close();
    return r.err == io::ErrEOF;
  }
}

Result<CopyJudge::Choice> CopyJudge::Choose(const Context& ctx, const DataCopy& central, const DataCopy& local) const {
  Result<std::optional<Error>> central_out = RuledOut(Choice::kCentral, central, local);
  if (!central_out) return central_out.error();
  Result<std::optional<Error>> local_out = RuledOut(Choice::kLocal, central, local);
  if (!local_out) return local_out.error();
  if (*central_out && *local_out) {
    // A password may still open the member.
    for (const Error& why : {**central_out, **local_out}) {
      // A password-required reason is preferred over corruption, since the member may still open.
      if (Is(why, ErrPasswordRequired)) return why;
    }
    return Errorf("%w: 중앙 디렉터리의 값으로도 로컬 헤더의 값으로도 읽을 수 없다 (중앙 디렉터리: %v; 로컬 헤더: %v)",
                  ErrCorrupt, **central_out, **local_out);
  }
  if (*central_out) return Choice::kLocal;
  // Copies that read alike go to the directory's copy, whose stream later accepts either one's
  // values.
  if (*local_out || central.ReadsAs(local)) return Choice::kCentral;
  Result<bool> gives = Gives(ctx, central, local);
  if (!gives) return gives.error();
  // The directory's copy wins only if a full decode by it gives what one of the copies says.
  return *gives ? Choice::kCentral : Choice::kLocal;
}

}  // namespace qv::archive::zip
