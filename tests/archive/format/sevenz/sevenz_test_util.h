// Helpers of the 7z tests: archives held in memory as inputs, reading every
// member of a reader, making archives with 7zz, and decoding the uuencoded
// samples of libarchive's test suite.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/format/sevenz/sevenz.h"
#include "archive/input.h"
#include "base/io.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/entries.h"

namespace qv::archive::sevenz::testing {

// An archive in memory, presented as a seekable input with a name.
class MemInput final : public SeekableInput {
 public:
  // The bytes are owned by a BytesReader, which serves Read, ReadAt and Seek over the same data.
  MemInput(std::string data, std::string name) : r_(std::move(data)), name_(std::move(name)) {}
  io::IoResult Read(std::span<std::byte> p) override { return r_.Read(p); }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return r_.ReadAt(p, off); }
  Result<int64_t> Seek(int64_t off, io::Whence w) override { return r_.Seek(off, w); }
  // Only counts calls and leaves the bytes readable; tests check closes to see how often the
  // reader closed its input.
  Error Close() override {
    ++closes;
    return {};
  }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return r_.Size(); }
  int closes = 0;

 private:
  io::BytesReader r_;
  std::string name_;
};

// Reads the whole file as bytes; no error is reported, so a missing file reads as empty.
inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& data) {
  // Parent folders are created first so that nested paths can be written.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << data;
}

inline Result<ReaderPtr> OpenBytes(std::string data, std::string name = "test.7z", std::string password = "") {
  ReadOptions o;
  // An empty password leaves Password unset rather than setting an empty one.
  if (!password.empty()) o.Password = Secret(password);
  return NewReader(Context::Background(), std::make_shared<MemInput>(std::move(data), std::move(name)), o);
}

// Filled by ReadAll: file contents keyed by path, and errors keyed by path or by "<entries>" and
// "<stream>" for failures that belong to no single member.
struct Read {
  std::map<std::string, std::string> data;  // files only
  std::map<std::string, Error> errors;
};

// Every file member read in one Stream pass.
inline Read ReadAll(Reader& r) {
  Read out;
  Result<std::vector<Entry>> entries = testutil::EntriesOf(r, Context::Background());
  if (!entries) {
    out.errors["<entries>"] = entries.error();
    return out;
  }
  // Stream belongs to SolidReader, so the reader is cast to it, and every listed member goes
  // through one pass.
  auto* solid = dynamic_cast<SolidReader*>(&r);
  Error err = solid->Stream(Context::Background(), *entries, [&](const Entry& e, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    // A failing member is recorded, but the callback still returns no error, so the pass goes on;
    // directories are read, yet only their errors are kept.
    if (!all) {
      out.errors[e.Path] = all.error();
    } else if (!e.IsDir) {
      out.data[e.Path] = *all;
    }
    return {};
  });
  if (err) out.errors["<stream>"] = err;
  return out;
}

// The files under dir, by slash-separated relative path.
inline std::map<std::string, std::string> FilesUnder(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // The generic form uses '/' separators on every platform, which matches archive paths; the
    // UTF-8 bytes are copied into the key as they are.
    const std::u8string rel = e.path().lexically_relative(dir).generic_u8string();
    const std::string key(rel.begin(), rel.end());
    // A link's data in an archive is its target.
    if (e.is_symlink()) {
      out[key] = std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[key] = ReadFileBytes(e.path());
    }
  }
  return out;
}

inline std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s' for the shell.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs 7zz with the arguments (already quoted as needed) in dir.
inline testutil::RunResult Run7zz(const std::filesystem::path& dir, const std::string& args) {
  // TZ=UTC fixes the time zone 7zz runs under.
  return testutil::Shell("cd " + Quoted(dir.string()) + " && TZ=UTC 7zz " + args);
}

// Decodes a uuencoded file ("begin ... end").
inline std::string Uudecode(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool body = false;
  while (std::getline(in, line)) {
    // Lines that end in CR LF are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!body) {
      // Lines are skipped until one starts with "begin "; rfind at position 0 tests only that
      // prefix.
      body = line.rfind("begin ", 0) == 0;
      continue;
    }
    if (line == "end") break;
    if (line.empty()) continue;
    // The first character gives the line's byte count as (c - 32) & 63: for example 'M' gives 45
    // and '`' gives 0.
    const int n = (line[0] - 32) & 63;
    std::string chunk;
    // Each group of four characters gives three bytes; the loop stops at the end of the line or
    // once n bytes are decoded.
    for (size_t i = 1; i + 3 < line.size() + 3 && static_cast<int>(chunk.size()) < n; i += 4) {
      // Characters past the line's end count as zero, so a line cut short still decodes.
      auto c = [&](size_t k) { return k < line.size() ? ((line[k] - 32) & 63) : 0; };
      // Four 6-bit values make 24 bits, which split into three bytes from high to low.
      const int v = c(i) << 18 | c(i + 1) << 12 | c(i + 2) << 6 | c(i + 3);
      chunk += static_cast<char>(v >> 16 & 0xFF);
      chunk += static_cast<char>(v >> 8 & 0xFF);
      chunk += static_cast<char>(v & 0xFF);
    }
    // Drops the fill of the last group: for n = 4, two groups give six bytes, which are cut back
    // to four.
    chunk.resize(std::min<size_t>(chunk.size(), static_cast<size_t>(n)));
    out += chunk;
  }
  return out;
}

inline std::optional<std::filesystem::path> LibarchiveTests() {
  std::optional<std::filesystem::path> dir = testutil::SampleDir("libarchive");
  if (!dir) return std::nullopt;
  // Where the sample files sit inside the fetched libarchive sources.
  return *dir / "libarchive" / "test";
}

}  // namespace qv::archive::sevenz::testing
