/*
 * Builds what the tar reader keeps of a header beside its Entry: the owner, with pax records
 * taking over the block's fields, the device numbers read from a block whose checksum holds, and
 * the pax records a writer carries unchanged. LastBlock passes reads through and keeps their last
 * 512 bytes.
 */
#include "archive/format/tar/stored.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "archive/format/tar/fields.h"

namespace qv::archive::tar {

namespace {

// An absent key gives nullopt; a present one gives whatever decimal makes of its text.
std::optional<int64_t> paxNumber(const std::map<std::string, std::string>& pax, const char* key) {
  auto it = pax.find(key);
  return it == pax.end() ? std::nullopt : decimal(it->second);
}

// A block of any size but kBlockSize is never a header, so deviceOf gives {0, 0}.
bool isHeader(std::string_view block) {
  return block.size() == static_cast<size_t>(kBlockSize) && validChecksum(block);
}

}  // namespace

Owner ownerOf(const Header& h) {
  Owner o{.uid = h.Uid, .gid = h.Gid, .uname = h.Uname, .gname = h.Gname};
  // A pax uid that does not parse keeps the block's uid.
  if (std::optional<int64_t> v = paxNumber(h.Pax, "uid")) o.uid = *v;
  if (std::optional<int64_t> v = paxNumber(h.Pax, "gid")) o.gid = *v;
  if (auto it = h.Pax.find("uname"); it != h.Pax.end()) o.uname = it->second;
  if (auto it = h.Pax.find("gname"); it != h.Pax.end()) o.gname = it->second;
  return o;
}

std::pair<int64_t, int64_t> deviceOf(std::string_view block) {
  if (!isHeader(block)) return {0, 0};
  return {parseNumber(block.substr(field::kDevMajor, field::kDevLen)).value_or(0),
          parseNumber(block.substr(field::kDevMinor, field::kDevLen)).value_or(0)};
}

std::vector<std::pair<std::string, std::string>> carriedPax(const std::map<std::string, std::string>& pax) {
  static constexpr std::string_view kMade[] = {"path", "linkpath", "size", "mtime", "uid", "gid", "uname", "gname"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : pax) {
    if (std::find(std::begin(kMade), std::end(kMade), k) != std::end(kMade)) continue;
    if (k.starts_with("GNU.sparse.")) continue;
    out.emplace_back(k, v);
  }
  return out;
}

io::IoResult LastBlock::Read(std::span<std::byte> p) {
  const io::IoResult got = r_.Read(p);
  const size_t n = got.n;
  // A read of at least a block's bytes replaces the kept block with its own tail.
  if (n >= block_.size()) {
    std::memcpy(block_.data(), p.data() + n - block_.size(), block_.size());
    have_ = block_.size();
  } else if (n > 0) {
    // Example: with have_=512 and n=100, keep=412: the newest 412 old bytes move to the front, the
    // 100 new bytes follow, and have_ stays 512.
    const size_t keep = std::min(have_, block_.size() - n);
    std::memmove(block_.data(), block_.data() + have_ - keep, keep);
    std::memcpy(block_.data() + keep, p.data(), n);
    have_ = keep + n;
  }
  return got;
}

}  // namespace qv::archive::tar
