/*
 * Answers whether the password is proven right. Known returns at once when known_ is set;
 * otherwise, under mu_, it searches at most once per object, because tried_ is set before any
 * member is read. TryMember decodes a candidate through OpenMember and compares its length and
 * CRC-32.
 */
#include "archive/format/sevenz/password_proof.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

namespace qv::archive::sevenz {

bool PasswordProof::Known(int64_t failed) {
  if (known_.load()) return true;
  std::lock_guard lock(mu_);
  if (known_.load() || tried_) return known_.load();
  tried_ = true;
  // The first member of each folder: reading it costs no more than its own
  // bytes.
  const std::vector<Member>& members = z_.Members();
  std::vector<size_t> firsts;
  int64_t seen_folder = -1;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // seen_folder is updated before the filters run, so a folder whose first member is filtered
    // out is skipped rather than tried through a later member.
    if (!m.has_stream || m.folder < 0 || m.folder == seen_folder) continue;
    seen_folder = m.folder;
    if (m.folder == failed || !m.encrypted || !m.crc || m.size > kMaxProofMember) continue;
    firsts.push_back(i);
  }
  // The stable sort keeps archive order among members of equal size.
  std::stable_sort(firsts.begin(), firsts.end(), [&](size_t a, size_t b) { return members[a].size < members[b].size; });
  if (firsts.size() > static_cast<size_t>(kMaxProofFolders)) firsts.resize(kMaxProofFolders);
  for (size_t i : firsts) {
    bool whole = false;
    try {
      whole = TryMember(i);
    } catch (...) {
      whole = false;  // a header that breaks the parser proves nothing
    }
    if (whole) {
      known_.store(true);
      break;
    }
  }
  return known_.load();
}

bool PasswordProof::TryMember(size_t i) {
  const Member& m = z_.Members()[i];
  Result<io::ReadCloserPtr> r = z_.OpenMember(i);
  if (!r) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t got = 0;
  std::array<std::byte, 64 * 1024> buf;
  for (;;) {
    io::IoResult rr = (*r)->Read(buf);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(rr.n));
    got += rr.n;
    if (rr.err == io::ErrEOF) break;
    // Reading stops as soon as more bytes than the recorded size arrive, without waiting for the
    // end.
    if (rr.err || got > m.size) {
      (void)(*r)->Close();
      return false;
    }
  }
  (void)(*r)->Close();
  return got == m.size && static_cast<uint32_t>(crc) == *m.crc;
}

}  // namespace qv::archive::sevenz
