// Helpers shared by the cabinet reader's tests: opening from memory or from
// files, reading every member through Open and through one Stream pass,
// MD5 sums for the manifests that list them, and cabextract as an oracle.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/format/cab/cab.h"
#include "archive/inputs.h"
#include "archive/source_fixtures.h"
#include "base/format.h"
#include "support/tools.h"
#include "support/entries.h"

namespace qv::archive::cab::testing {

// std::call_once makes the registration run a single time, however many tests call this and from
// however many threads.
inline void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterBuiltins(); });
}

// The name defaults to empty, so inputs made from bytes alone carry no file name.
inline std::shared_ptr<archive::testing::MemInput> Mem(std::string data, std::string name = "") {
  return std::make_shared<archive::testing::MemInput>(std::move(name), std::move(data));
}

inline Result<ReaderPtr> OpenBytes(std::string data, ReadOptions o = {}) {
  return NewReader(Context::Background(), Mem(std::move(data)), std::move(o));
}

// Opens the file at path and hands it to NewReader; an error from either step is returned as it
// stands.
inline Result<ReaderPtr> OpenPathCab(const std::string& path, ReadOptions o = {}) {
  Result<SeekableInputPtr> in = OpenFile(path);
  if (!in) return in.error();
  InputPtr input = *in;
  Result<ReaderPtr> r = NewReader(Context::Background(), input, std::move(o));
  // When NewReader fails, the opened input is closed here; on success it is left open for the
  // reader.
  if (!r) (void)input->Close();
  return r;
}

// A file that cannot be opened gives an empty string, since the stream yields no characters.
inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& data) {
  // Creates the parent directories first, so writing into a new subtree does not fail.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// What reading one member gave.
struct Outcome {
  std::string data;
  Error err;  // the open error, or the stream's failure (empty at a clean end)
};

inline Outcome Drain(io::Reader& r) {
  Outcome out;
  // Each Read's bytes are appended before its error is looked at, so bytes that come with EOF or
  // with a failure are kept.
  std::string buf(7000, '\0');
  for (;;) {
    const io::IoResult got = r.Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
    out.data.append(buf, 0, got.n);
    if (got.err) {
      // ErrEOF is the clean end and leaves err empty; any other error is kept along with the
      // prefix read before it.
      if (got.err != io::ErrEOF) out.err = got.err;
      return out;
    }
  }
}

inline Outcome ReadOne(Reader& r, const Entry& e) {
  Result<io::ReadCloserPtr> s = r.Open(Context::Background(), e);
  // An Open failure gives empty data and the open error.
  if (!s) return Outcome{"", s.error()};
  Outcome out = Drain(**s);
  EXPECT_FALSE((*s)->Close());
  return out;
}

inline std::vector<Entry> List(Reader& r) {
  // On a listing error this records a test failure and returns no entries, so the caller goes on
  // with an empty set.
  Result<std::vector<Entry>> e = testutil::EntriesOf(r, Context::Background());
  EXPECT_TRUE(e) << (e ? "" : e.error().Message());
  return e ? *e : std::vector<Entry>{};
}

// Every member through Open, by path.
inline std::map<std::string, Outcome> ReadAllOpen(Reader& r) {
  std::map<std::string, Outcome> out;
  // Results are keyed by path, so if two entries share a path, the one read last wins.
  for (const Entry& e : List(r)) out[e.Path] = ReadOne(r, e);
  return out;
}

// Every member through one Stream pass, by path, in the order handed over.
inline std::map<std::string, Outcome> ReadAllStream(Reader& r, std::vector<std::string>* order = nullptr) {
  std::map<std::string, Outcome> out;
  // Stream exists only on SolidReader; any other reader fails the test and gives an empty map.
  auto* solid = dynamic_cast<SolidReader*>(&r);
  EXPECT_NE(solid, nullptr);
  if (solid == nullptr) return out;
  // The whole listing goes to one Stream call; the callback drains each member fully and returns
  // an empty Error so the pass goes on.
  const Error err = solid->Stream(Context::Background(), List(r), [&](const Entry& e, io::Reader& s) {
    out[e.Path] = Drain(s);
    if (order != nullptr) order->push_back(e.Path);
    return Error{};
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// MD5 (RFC 1321) as lower-case hex, for manifests that list it.
inline std::string Md5Hex(const std::string& msg) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                            14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // Padding: append 0x80, then zeros until the length is 56 mod 64, then the bit length as 8
  // little-endian bytes. An empty message becomes 1 + 55 + 8 = 64 bytes, one block; a 60-byte
  // message becomes 61 + 59 + 8 = 128 bytes, two blocks.
  std::string m = msg;
  const uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>(bits >> (8 * i)));
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(m.data() + off + 4 * i);
      // Each 64-byte block is read as sixteen little-endian 32-bit words.
      w[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Four rounds of 16 steps each, and each round has its own mixing function f and its own order
    // g for the message words.
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      const uint32_t x = a + f + k[i] + w[g];
      // A left rotation by r[i]. All shifts in r lie between 4 and 23, so the right shift by 32 -
      // r[i] stays below 32.
      b = b + (x << r[i] | x >> (32 - r[i]));
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string out;
  for (uint32_t v : h) {
    // Each state word is written low byte first, two hex digits per byte, giving 32 characters.
    for (int i = 0; i < 4; ++i) out += Sprintf("%02x", (v >> (8 * i)) & 0xFF);
  }
  return out;
}

// cabextract -t's verdicts: member name -> MD5 for members it called OK,
// and the names of those it did not.
struct CabextractVerdict {
  std::map<std::string, std::string> sums;
  std::vector<std::string> failed;
};
inline CabextractVerdict CabextractSums(const std::string& path) {
  CabextractVerdict out;
  const testutil::RunResult res = testutil::Shell("cabextract -q -t '" + path + "'");
  std::istringstream lines(res.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only lines that start with two spaces are taken as member lines; all other output is
    // skipped.
    if (line.rfind("  ", 0) != 0) continue;
    const size_t ok = line.find("  OK  ");
    const size_t start = line.find_first_not_of(' ');
    if (ok == std::string::npos) {
      // A member line without "  OK  " counts as failed, and its name is everything after the
      // leading spaces.
      out.failed.push_back(line.substr(start));
      continue;
    }
    // The name runs from the first non-space up to "  OK  ", and the sum is the text after the
    // line's last space: "  a.txt  OK  abc" gives sums["a.txt"] = "abc".
    out.sums[line.substr(start, ok - start)] = line.substr(line.find_last_of(' ') + 1);
  }
  return out;
}

}  // namespace qv::archive::cab::testing
