// Opening RAR archives from memory or disk in the tests, and reading members.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "archive/format/rar/rar.h"
#include "archive/source_fixtures.h"
#include "base/io.h"

namespace qv::archive::rar::testing {

// Builds a reader straight from bytes with NewReader, without the format registry that OpenFile
// sets up; the name is what the in-memory input reports.
inline Result<ReaderPtr> OpenBytes(std::string data, ReadOptions o = {}, std::string name = "t.rar") {
  auto in = std::make_shared<archive::testing::MemInput>(std::move(name), std::move(data));
  return NewReader(Context::Background(), in, std::move(o));
}

inline std::vector<Entry> ListOf(Reader& r) {
  Result<std::vector<Entry>> es = r.Entries(Context::Background());
  // A failed listing is a non-fatal failure and yields an empty vector, so the caller goes on and
  // reports the mismatch.
  EXPECT_TRUE(es) << es.error().Message();
  return es ? es.value() : std::vector<Entry>{};
}

// The member's content, or the error that ended it.
inline Result<std::string> ReadMember(Reader& r, const Entry& e) {
  Result<io::ReadCloserPtr> rc = r.Open(Context::Background(), e);
  // An open failure is returned unchanged; after a read, Close's result is dropped so the caller
  // sees the content or the read error.
  if (!rc) return rc.error();
  Result<std::string> all = io::ReadAll(*rc.value());
  (void)rc.value()->Close();
  return all;
}

// Linear search by exact path. The first match wins, and the pointer stays valid only while `es`
// lives unchanged.
inline const Entry* Find(const std::vector<Entry>& es, const std::string& path) {
  for (const Entry& e : es) {
    if (e.Path == path) return &e;
  }
  return nullptr;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  // The path goes through u8string so a UTF-8 name (such as "тест.txt") is taken as UTF-8 on each
  // platform.
  std::ofstream f(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  f << data;
}

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace qv::archive::rar::testing

#include <mutex>

#include "archive/builtins.h"
#include "archive/detect.h"

namespace qv::archive::rar::testing {

inline Result<ReaderPtr> OpenFile(const std::string& path, ReadOptions o = {}) {
  static std::once_flag once;
  // call_once registers the built-in formats exactly once even when tests run in several threads,
  // before OpenPath needs them.
  std::call_once(once, [] { RegisterBuiltins(); });
  return OpenPath(Context::Background(), path, std::move(o));
}

}  // namespace qv::archive::rar::testing
