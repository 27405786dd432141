#include "archive/format/tar/stored.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "archive/format/tar/fields.h"

namespace qv::archive::tar {

namespace {

std::optional<int64_t> paxNumber(const std::map<std::string, std::string>& pax, const char* key) {
  auto it = pax.find(key);
  return it == pax.end() ? std::nullopt : decimal(it->second);
}

bool isHeader(std::string_view block) {
  return block.size() == static_cast<size_t>(kBlockSize) && validChecksum(block);
}

}  // namespace

Owner ownerOf(std::string_view block, const std::map<std::string, std::string>& pax) {
  Owner o;
  if (isHeader(block)) {
    o.uid = parseNumber(block.substr(field::kUid, field::kIdLen)).value_or(0);
    o.gid = parseNumber(block.substr(field::kGid, field::kIdLen)).value_or(0);
    const std::string_view magic = block.substr(field::kMagic, 5);
    if (magic == "ustar") {
      o.uname = cString(block.substr(field::kUname, field::kOwnerNameLen));
      o.gname = cString(block.substr(field::kGname, field::kOwnerNameLen));
    }
  }
  if (std::optional<int64_t> v = paxNumber(pax, "uid")) o.uid = *v;
  if (std::optional<int64_t> v = paxNumber(pax, "gid")) o.gid = *v;
  if (auto it = pax.find("uname"); it != pax.end()) o.uname = it->second;
  if (auto it = pax.find("gname"); it != pax.end()) o.gname = it->second;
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
  if (n >= block_.size()) {
    std::memcpy(block_.data(), p.data() + n - block_.size(), block_.size());
    have_ = block_.size();
  } else if (n > 0) {
    const size_t keep = std::min(have_, block_.size() - n);
    std::memmove(block_.data(), block_.data() + have_ - keep, keep);
    std::memcpy(block_.data() + keep, p.data(), n);
    have_ = keep + n;
  }
  return got;
}

}  // namespace qv::archive::tar
