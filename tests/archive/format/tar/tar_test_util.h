// Helpers shared by the TAR tests: registration, sources over memory, a
// small builder of raw tar blocks for the cases no archiver writes, and
// reading members back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/format/tar/tar.h"
#include "archive/reader.h"
#include "archive/source_fixtures.h"
#include "support/entries.h"

namespace qv::archive::tar::testing {

inline void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterBuiltins(); });
}

inline std::shared_ptr<archive::testing::MemInput> Mem(std::string data, std::string name = "mem.tar") {
  return std::make_shared<archive::testing::MemInput>(std::move(name), std::move(data));
}

// One raw header block; the checksum is computed unless `chksum` is given.
struct RawHeader {
  std::string name;
  char type = '0';
  int64_t size = 0;
  int64_t mode = 0644;
  int64_t mtime = 1700000000;
  std::string link;
  std::string magic = std::string("ustar\0" "00", 8);
  std::string prefix;
  bool signedSum = false;  // compute the checksum over signed bytes
  int64_t uid = 0, gid = 0;
  std::string uname, gname;
  int64_t devMajor = 0, devMinor = 0;
  // Bytes written over the block at these offsets before the checksum is
  // computed: base-256 numbers, the old GNU sparse area, ...
  std::vector<std::pair<size_t, std::string>> raw;
};

inline std::string Octal(int64_t v, size_t width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<long long>(v));
  return std::string(buf) + '\0';
}

inline std::string Block(const RawHeader& h) {
  std::string b(512, '\0');
  b.replace(0, std::min<size_t>(h.name.size(), 100), h.name.substr(0, 100));
  b.replace(100, 8, Octal(h.mode, 8));
  b.replace(108, 8, Octal(h.uid, 8));
  b.replace(116, 8, Octal(h.gid, 8));
  b.replace(124, 12, Octal(h.size, 12));
  b.replace(136, 12, Octal(h.mtime, 12));
  b[156] = h.type;
  b.replace(157, std::min<size_t>(h.link.size(), 100), h.link.substr(0, 100));
  b.replace(257, h.magic.size(), h.magic);
  b.replace(345, std::min<size_t>(h.prefix.size(), 155), h.prefix.substr(0, 155));
  b.replace(265, std::min<size_t>(h.uname.size(), 32), h.uname.substr(0, 32));
  b.replace(297, std::min<size_t>(h.gname.size(), 32), h.gname.substr(0, 32));
  if (h.devMajor != 0 || h.devMinor != 0) {
    b.replace(329, 8, Octal(h.devMajor, 8));
    b.replace(337, 8, Octal(h.devMinor, 8));
  }
  for (const auto& [at, bytes] : h.raw) b.replace(at, bytes.size(), bytes);
  b.replace(148, 8, "        ");
  long long sum = 0;
  for (char c : b) sum += h.signedSum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  char cs[8];
  std::snprintf(cs, sizeof cs, "%06llo", sum);
  b.replace(148, 6, cs);
  b[154] = '\0';
  b[155] = ' ';
  return b;
}

inline std::string Padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A header with its data.
inline std::string Member(RawHeader h, const std::string& data) {
  if (h.size == 0) h.size = static_cast<int64_t>(data.size());
  return Block(h) + Padded(data);
}

inline std::string PaxRecord(const std::string& key, const std::string& value) {
  const size_t body = key.size() + value.size() + 3;
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

// A pax header ('x' or 'g') holding `records`.
inline std::string Pax(const std::string& records, char type = 'x', const std::string& name = "PaxHeaders.0/x") {
  RawHeader h;
  h.name = name;
  h.type = type;
  h.size = static_cast<int64_t>(records.size());
  return Block(h) + Padded(records);
}

inline std::string End() { return std::string(1024, '\0'); }

struct Outcome {
  std::string data;
  Error err;  // the open error or the final read error (empty at a clean end)
};

inline Outcome ReadAllOf(io::Reader& r, size_t chunk = 4096) {
  testutil::MemberRead got = testutil::ReadToEnd(r, chunk);
  return {std::move(got.data), got.err};
}

inline Outcome ReadMember(Reader& r, const Entry& e, size_t chunk = 4096) {
  Result<io::ReadCloserPtr> s = r.Open(Context::Background(), e);
  if (!s) return {"", s.error()};
  Outcome out = ReadAllOf(**s, chunk);
  EXPECT_FALSE((*s)->Close());
  return out;
}

// What a reader reports as damage of the archive as a whole.
inline DamageReport::Damage DamageOf(const Reader& r) {
  const auto* d = dynamic_cast<const DamageReport*>(&r);
  EXPECT_NE(d, nullptr);
  return d != nullptr ? d->Damaged() : DamageReport::Damage{};
}

// A member read with its holes passed over (HoleSkipper) where it has any:
// the bytes read, and the count of every byte, holes included.
struct Skimmed {
  std::string stored;
  int64_t total = 0;
  int64_t holes = 0;
  Error err;
};
inline Skimmed Skim(io::Reader& r) {
  Skimmed out;
  auto* holes = dynamic_cast<HoleSkipper*>(&r);
  std::string buf(4096, '\0');
  for (;;) {
    if (holes != nullptr) {
      const int64_t n = holes->SkipHole(INT64_MAX);
      out.total += n;
      out.holes += n;
      if (n > 0) continue;
    }
    const io::IoResult got = r.Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
    out.stored.append(buf, 0, got.n);
    out.total += static_cast<int64_t>(got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) out.err = got.err;
      return out;
    }
  }
}

inline std::vector<Entry> List(Reader& r) {
  Result<EntryList> es = r.Entries(Context::Background());
  EXPECT_TRUE(es.ok()) << es.error().Message();
  return es ? **es : std::vector<Entry>{};
}

inline const Entry* Find(const std::vector<Entry>& es, const std::string& path) {
  for (const Entry& e : es) {
    if (e.Path == path) return &e;
  }
  return nullptr;
}

// A reader over a tar held as a "decoded stream" in memory, counting how
// often the stream is decoded again from the start.
struct CountedStream {
  std::string tar;
  int opens = 0;
  Result<ReaderPtr> Open(ReadOptions o = {}) {
    return NewStreamReader(
        Context::Background(), Mem(""),
        [this]() -> Result<io::ReadCloserPtr> {
          ++opens;
          return io::ReadCloserPtr(std::make_unique<io::BytesReader>(tar));
        },
        "tar.test", "test", std::move(o));
  }
};

}  // namespace qv::archive::tar::testing
