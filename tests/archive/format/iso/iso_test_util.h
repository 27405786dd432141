// Helpers shared by the ISO tests: opening an image held in memory, listing
// it compactly, and reading members back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/format/iso/iso.h"
#include "archive/source_fixtures.h"
#include "support/entries.h"

namespace qv::archive::iso::testing {

// Concatenation by appending: GCC 12 warns (-Wrestrict, wrongly) about
// "literal" + std::string temporaries.
inline std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

inline void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterBuiltins(); });
}

inline Result<std::unique_ptr<Reader>> OpenImage(std::string image) {
  return NewReader(Context::Background(),
                   std::make_shared<archive::testing::MemInput>("test.iso", std::move(image)), {});
}

// Opens an image the test expects to be good.
inline std::unique_ptr<Reader> MustOpen(std::string image) {
  Result<std::unique_ptr<Reader>> r = OpenImage(std::move(image));
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return nullptr;
  return std::move(r).value();
}

inline std::vector<Entry> List(Reader& r) {
  Result<EntryList> es = r.Entries(Context::Background());
  EXPECT_TRUE(es.ok());
  if (!es) return {};
  return *es.value();
}

// Each entry as "path" for files, "path/" for folders, "path -> target" for
// links, in listing order.
inline std::vector<std::string> Paths(Reader& r) {
  std::vector<std::string> out;
  for (const Entry& e : List(r)) {
    std::string p = e.Path;
    if (e.IsDir) p += "/";
    if (!e.LinkTarget.empty()) p += " -> " + e.LinkTarget;
    out.push_back(p);
  }
  return out;
}

inline const Entry* Find(const std::vector<Entry>& es, const std::string& path) {
  for (const Entry& e : es) {
    if (e.Path == path) return &e;
  }
  return nullptr;
}

using Outcome = testutil::MemberRead;

inline Outcome ReadEntry(Reader& r, const Entry& e, size_t chunk = 1000) { return testutil::ReadMember(r, e, chunk); }

}  // namespace qv::archive::iso::testing
