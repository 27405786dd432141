// libarchive's RAR samples, decoded from their .uu files once per test
// binary into a folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/errors.h"
#include "archive/format/rar/rar_test_util.h"
#include "crypto/crypto.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::rar::testing {


// Standard uudecode: lines before "begin" are skipped, and reading stops at "end" or an empty
// line. Each line's first character gives its byte count as (c - 32) & 63, so '`' counts as 0.
inline std::string Uudecode(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string line, out;
  bool started = false;
  while (std::getline(f, line)) {
    if (!started) {
      started = line.rfind("begin", 0) == 0;
      continue;
    }
    if (line == "end" || line.empty()) break;
    const int n = (line[0] - 32) & 63;
    std::string bytes;
    // The test i + 3 < line.size() + 3 just means i < line.size(). Every 4 characters give 24
    // bits, or 3 bytes, and the loop stops once n bytes are produced.
    for (size_t i = 1; i + 3 < line.size() + 3 && bytes.size() < static_cast<size_t>(n); i += 4) {
      // Characters past the end of the line count as 0, so a short final group still yields 3
      // bytes, which resize then trims.
      auto c = [&](size_t k) { return k < line.size() ? static_cast<unsigned>((line[k] - 32) & 63) : 0u; };
      const unsigned v = c(i) << 18 | c(i + 1) << 12 | c(i + 2) << 6 | c(i + 3);
      bytes.push_back(static_cast<char>(v >> 16));
      bytes.push_back(static_cast<char>(v >> 8));
      bytes.push_back(static_cast<char>(v));
    }
    // A line holding 45 bytes has 60 data characters, which produce exactly 45 bytes. The resize
    // drops the filler bytes of any partial final group.
    bytes.resize(static_cast<size_t>(n));
    out += bytes;
  }
  return out;
}

// Every sample decoded once into a folder of its own.
class Samples {
 public:
  // Constructed on the first Get, so the samples are decoded once per test binary and shared by
  // every test.
  static Samples& Get() {
    static Samples s;
    return s;
  }
  const testutil::TempDir& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_.Join(name); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  Samples() {
    const auto la = testutil::SampleDir("libarchive");
    // Without the sample folder the constructor reports a failure and names_ stays empty, so loops
    // over names() do nothing.
    if (!la) {
      ADD_FAILURE() << "libarchive's samples are missing";
      return;
    }
    for (const auto& e : std::filesystem::directory_iterator(*la / "libarchive" / "test")) {
      const std::string name = e.path().filename().string();
      // Only files whose names start with test_read_format_rar and end in .uu are kept; the ".uu"
      // is removed (3 characters) to get the written name.
      if (name.rfind("test_read_format_rar", 0) != 0 || e.path().extension() != ".uu") continue;
      const std::string plain = name.substr(0, name.size() - 3);
      WriteFile(dir_.Join(plain), Uudecode(e.path()));
      names_.push_back(plain);
    }
  }
  testutil::TempDir dir_;
  std::vector<std::string> names_;
};

// Returns the SHA-256 as lowercase hex, two characters per byte; value() assumes hashing succeeds.
inline std::string Sha256(const std::string& data) {
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, io::AsBytes(data));
  std::string out;
  char buf[3];
  for (std::byte b : d.value().bytes()) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
    out += buf;
  }
  return out;
}

// Splits on tabs and pads with empty columns up to 9, so callers can index any of the nine without
// bounds checks.
inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cols;
  std::stringstream ss(line);
  std::string c;
  while (std::getline(ss, c, '\t')) cols.push_back(c);
  while (cols.size() < 9) cols.emplace_back();
  return cols;
}

// A zero Time becomes the empty string; any other time is written from its Civil() fields as
// "YYYY-MM-DD HH:MM:SS".
inline std::string Stamp(const Time& t) {
  if (t.IsZero()) return "";
  const CivilTime c = t.Civil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

// Samples made by fuzzers, which other readers list as garbage; they must
// only be refused or read without harm.
inline bool IsFuzzSample(const std::string& name) {
  // The match is by substring anywhere in the sample file name, so one key covers every sample
  // that contains it.
  static const char* const kInvalid[] = {
      "arm_filter_on_window_boundary", "different_solid_window_size", "different_window_size",
      "different_winsize_on_merge", "distance_overflow", "invalid_dict_reference", "leftshift1", "leftshift2",
      "truncated_huff", "window_buf_and_size_desync", "block_size_is_too_small", "decode_number_out_of_bounds_read",
      "readtables_overflow", "bad_window_sz_in_mltarc_file", "ppmd_use_after_free", "rar_invalid1",
      "nonempty_dir_stream",
  };
  for (const char* k : kInvalid) {
    if (name.find(k) != std::string::npos) return true;
  }
  return false;
}

// Neither tool shows RAR 5 file versions in the name; we show "name;N".
inline std::string WithoutVersion(const std::string& path) {
  // "bin/tool;3" becomes "bin/tool". A name ending in ";" or with any non-digit after the last ';'
  // is returned unchanged.
  const size_t semi = path.rfind(';');
  if (semi == std::string::npos || semi + 1 == path.size()) return path;
  for (size_t i = semi + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return path;
  }
  return path.substr(0, semi);
}

}  // namespace qv::archive::rar::testing
