// The body shared by the two RAR fuzz targets: the fuzzer's bytes follow a
// fixed signature, so every input reaches one layout's header parser.
// Opening, listing and reading every member (one by one, in reverse, and in
// one pass) must end in data or an error, never read outside a buffer,
// allocate for a forged size or hang.
//
// The first byte picks the options: bit 0 a forced name encoding, bit 1 a
// password, bit 2 one Stream pass instead of Open, bit 3 reverse order.
//
// With a password the targets run in encrypted mode: every key derivation
// gives the fixed key (all bytes 0x5A), so that salts, round counts, check
// values and padding are reached at speed, and seeds encrypted with that key
// lead into the headers behind the encryption.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/rar.h"
#include "archive/input.h"

namespace qv::fuzz {

class RarMemInput final : public archive::SeekableInput {
 public:
  explicit RarMemInput(std::string data) : data_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {0, {}};
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) std::abort();  // the reader must never ask for one
    if (off >= Size()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), data_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    if (base + offset < 0) return io::ErrInvalidSeek;
    pos_ = base + offset;
    return pos_;
  }
  std::string Name() const override { return "fuzz.rar"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Reads to the end, up to a budget so that a small bomb does not stall the run.
inline void RarDrain(io::Reader& r, size_t& budget) {
  std::vector<std::byte> buf(4096);
  for (;;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    if (got.n > budget) {
      budget = 0;
      return;
    }
    budget -= got.n;
    if (got.err || budget == 0) return;
  }
}

inline int FuzzRar(std::string_view signature, const uint8_t* data, size_t size) {
  static const bool fixed_keys = [] {
    archive::rar::crypt::KeyCache::UseFixedKeysForFuzzing(true);
    return true;
  }();
  (void)fixed_keys;
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  std::string bytes(signature);
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  archive::ReadOptions o;
  if (ctl & 1) o.NameEncoding = "cp949";
  if (ctl & 2) o.Password = Secret(std::string_view("pw"));
  const Context ctx = Context::Background();
  Result<archive::ReaderPtr> r = archive::rar::NewReader(ctx, std::make_shared<RarMemInput>(std::move(bytes)), o);
  if (!r) return 0;
  archive::Reader& reader = *r.value();
  Result<archive::EntryList> es = reader.Entries(ctx);
  if (!es) std::abort();  // a listed archive always lists
  std::vector<archive::Entry> entries = *es.value();
  if (ctl & 8) std::reverse(entries.begin(), entries.end());
  size_t budget = 8 << 20;
  if (ctl & 4) {
    auto* solid = dynamic_cast<archive::SolidReader*>(&reader);
    if (!solid) std::abort();
    (void)solid->Stream(ctx, entries, [&](const archive::Entry&, io::Reader& d) -> Error {
      RarDrain(d, budget);
      return {};
    });
  } else {
    for (const archive::Entry& e : entries) {
      Result<io::ReadCloserPtr> rc = reader.Open(ctx, e);
      if (!rc) continue;
      RarDrain(*rc.value(), budget);
      (void)rc.value()->Close();
    }
  }
  (void)reader.Close();
  return 0;
}

}  // namespace qv::fuzz
