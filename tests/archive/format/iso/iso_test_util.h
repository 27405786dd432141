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

struct Outcome {
  std::string data;
  Error err;  // the open error or the first read error other than the end
};

inline Outcome ReadEntry(Reader& r, const Entry& e, size_t chunk = 1000) {
  Outcome out;
  Result<io::ReadCloserPtr> s = r.Open(Context::Background(), e);
  if (!s) {
    out.err = s.error();
    return out;
  }
  std::string buf(chunk, '\0');
  for (;;) {
    const io::IoResult got = (*s)->Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
    out.data.append(buf, 0, got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) out.err = got.err;
      break;
    }
  }
  EXPECT_FALSE((*s)->Close());
  return out;
}

}  // namespace qv::archive::iso::testing
