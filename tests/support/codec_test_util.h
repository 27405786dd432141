// Helpers for the codec tests: sample data, sources that hand out bytes in
// small pieces, sinks that fail, the registry of all codecs, and the
// command-line tools used as oracles (found at run time; absent under Wine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "support/tools.h"

namespace qv::archive::codec::codectest {

// Deterministic data: text-like runs mixed with pseudo-random bytes, so it
// compresses, but not to nothing.
std::string SampleData(size_t n, uint32_t seed = 1);
// Pseudo-random bytes that do not compress.
std::string NoiseData(size_t n, uint32_t seed = 7);

// A registry that holds every codec record, separate from the global one.
const Registry& Codecs();

// Serves its bytes in pieces of at most `piece` bytes; counts Close calls so
// tests can see that a codec never closes its source. Optionally fails with
// `fail` once `fail_at` bytes have been served.
class PieceReader final : public io::ReadCloser {
 public:
  explicit PieceReader(std::string data, size_t piece = SIZE_MAX) : data_(std::move(data)), piece_(piece) {}
  void FailAt(size_t at, Error err) {
    fail_at_ = at;
    fail_ = std::move(err);
  }
  io::IoResult Read(std::span<std::byte> p) override;
  Error Close() override {
    ++closes;
    return {};
  }
  size_t Served() const { return pos_; }
  int closes = 0;

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
  size_t fail_at_ = SIZE_MAX;
  Error fail_;
};

// Collects what is written; counts Close calls; can fail after `limit` bytes.
class SinkWriter final : public io::WriteCloser {
 public:
  io::IoResult Write(std::span<const std::byte> p) override;
  Error Close() override {
    ++closes;
    return {};
  }
  std::string data;
  int closes = 0;
  size_t limit = SIZE_MAX;
};

extern const Error ErrSink;    // what SinkWriter fails with
extern const Error ErrSource;  // what a failing PieceReader is given in tests

struct Drained {
  std::string data;
  Error err;  // empty at a clean end of data
};
// Reads r to its end with reads of `chunk` bytes.
Drained Drain(io::Reader& r, size_t chunk = 4096);

// Compresses with the codec's writer from Codecs(): all of data in writes of
// `chunk` bytes, then Close.
Result<std::string> Compress(std::string_view id, std::string_view data, const Params& p = {},
                             size_t chunk = SIZE_MAX);
// Decompresses all of data with the codec's reader; the reader's or a read's
// error on failure. The source hands out `piece` bytes at a time and the
// reads ask for `chunk` bytes.
Result<std::string> Decompress(std::string_view id, std::string data, const Params& p = {}, size_t piece = SIZE_MAX,
                               size_t chunk = 4096);

// Raw DEFLATE of data made directly with zlib at a level, for comparison;
// strategy is zlib's (0, Z_DEFAULT_STRATEGY, unless told; Z_FIXED gives
// fixed-code blocks only).
std::string ZlibRawDeflate(std::string_view data, int level, int strategy = 0);

// Raw DEFLATE of data made in one call by the whole-buffer compressor
// (libdeflate) at a level, for comparison.
std::string WholeRawDeflate(std::string_view data, int level);

// CRC-32 of data, straight from zlib.
uint32_t Crc32Of(std::string_view data);

// Byte strings from literal lists.
std::string Bytes(std::initializer_list<int> b);
void PutLe32(std::string& s, uint32_t v);

// --- command-line tools ----------------------------------------------------

using testutil::FindTool;
using testutil::RunResult;
using testutil::Shell;

// Quotes a path for the shell.
std::string Q(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);

}  // namespace qv::archive::codec::codectest

// Skips the test when a tool is missing; binds its path to `var`.
#define QV_REQUIRE_TOOL(var, name)                                                        \
  const std::optional<std::string> var##_found = ::qv::archive::codec::codectest::FindTool(name); \
  if (!var##_found) GTEST_SKIP() << (name) << " not found";                               \
  const std::string var = *var##_found
