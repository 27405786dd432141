// The search for the next sound header after a damaged one, over a made-up
// layout of fixed 9-byte headers (a mark, the CRC-32 of the four bytes after
// it, those bytes): wherever the scan asks it to search, it finds the next
// sound header, and however many damaged headers it steps past, it reads
// each byte and works out each prefix CRC a small number of times.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/format/rar/decoder/header_search.h"

namespace qv::archive::rar {
namespace {

class Bytes final : public VolumeFile {
 public:
  explicit Bytes(std::string b) : b_(std::move(b)) {}
  int64_t Size() const override { return static_cast<int64_t>(b_.size()); }
  Error Close() override { return {}; }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    const size_t n = off >= Size() ? 0 : std::min(p.size(), b_.size() - static_cast<size_t>(off));
    if (n > 0) std::memcpy(p.data(), b_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error()};
  }

 private:
  std::string b_;
};

constexpr int64_t kHeader = 9;

std::string Header(uint32_t body, bool sound) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &body, 4);
  const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), 4)) ^ (sound ? 0 : 1);
  std::string h = "H";
  h.append(reinterpret_cast<const char*>(&crc), 4);
  return h + b;
}

bool Sound(std::string_view at) {
  return at.size() >= kHeader && at[0] == 'H' &&
         LE32(at.data() + 1) == static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(at.data() + 5), 4));
}

TEST(RarHeaderSearch, WorkFollowsTheBytesNotTheDamage) {
  constexpr int kHeaders = 3001;  // the last one sound, for a search to find
  std::string bytes;
  for (int i = 0; i < kHeaders; ++i) bytes += Header(0x01000000u + static_cast<uint32_t>(i), i % 3 != 2);
  Bytes f(bytes);
  HeaderShape shape;
  shape.longest = 4096;
  shape.candidate = [](std::string_view at) -> std::optional<CheckSpan> {
    if (at.size() < kHeader || at[0] != 'H') return std::nullopt;
    return CheckSpan{5, kHeader, LE32(at.data() + 1)};
  };
  shape.step = [&bytes](int64_t pos) -> Result<ChainStep> {
    const std::string_view at = std::string_view(bytes).substr(static_cast<size_t>(pos));
    return ChainStep{Sound(at), false, pos + kHeader};
  };
  HeaderSearch search(f, shape);
  std::vector<Error> read_past;
  int skipped = 0;
  for (int64_t pos = 0; pos < f.Size();) {
    if (Sound(std::string_view(bytes).substr(static_cast<size_t>(pos)))) {
      pos += kHeader;
      continue;
    }
    Result<Resume> go = search.AfterDamage(pos, std::nullopt, Error(io::ErrEOF), read_past);
    ASSERT_TRUE(go.ok());
    ASSERT_EQ(go->kind, Resume::kSkip) << pos;
    EXPECT_EQ(go->pos, pos + kHeader);
    ++skipped;
    pos = go->pos;
  }
  EXPECT_EQ(skipped, kHeaders / 3);
  EXPECT_EQ(read_past.size(), static_cast<size_t>(kHeaders / 3));
  // The window is twice the longest header and moves on by at least one.
  EXPECT_LE(search.BytesRead(), 2 * f.Size() + 2 * shape.longest);
  EXPECT_LE(search.PrefixesWorked(), search.BytesRead());
}

}  // namespace
}  // namespace qv::archive::rar
