// The formats detection tests register: the signatures of the formats the
// complete system reads, with hooks that stand in for their readers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/registry.h"
#include "archive/source_fixtures.h"

namespace qv::archive::testing {

using namespace std::string_literals;

// The signatures of the formats the complete system reads, from their
// public format descriptions, plus a few made-up ones that single out one
// rule each. Registration order decides ties.
struct TestFormat {
  std::string name;
  std::vector<std::string> exts;
  std::vector<Magic> magics;
  bool needs_seek = false;
  bool reads = true;
};

inline std::vector<TestFormat> TestFormats() {
  return {
      // ZIP: local header, empty archive, split-archive marker; the end of
      // central directory record in the tail.
      {"zip", {"zip"}, {{0, "PK\x03\x04"s}, {0, "PK\x05\x06"s}, {0, "PK\x07\x08"s}, {-1, "PK\x05\x06"s}}, true},
      {"7z", {"7z"}, {{0, "7z\xBC\xAF\x27\x1C"s}}, true},
      {"rar", {"rar"}, {{0, "Rar!\x1A\x07\x00"s}, {0, "Rar!\x1A\x07\x01\x00"s}}, true},
      {"tar", {"tar"}, {{257, "ustar"s}}},
      {"gzip", {"gz"}, {{0, "\x1F\x8B"s}}},
      // zstd: also after the skippable frames a stream may open with.
      {"zstd", {"zst"}, {{0, "\x28\xB5\x2F\xFD"s, std::nullopt, true}}},
      {"xz",
       {"xz"},
       {{0,
         "\xFD"
         "7zXZ\x00"s}}},
      {"lz4", {"lz4"}, {{0, "\x04\x22\x4D\x18"s}}},
      {"bzip2", {"bz2"}, {{0, "BZh"s}}},
      {"brotli", {"br"}, {}},  // brotli streams carry no signature
      {"tar.br", {"tar.br"}, {}},
      {"cab", {"cab"}, {{0, "MSCF"s}}, true},
      {"iso", {"iso"}, {{32769, "CD001"s}}, true},
      // Made up: overlapping hits, a masked signature, a format with a tail
      // signature listed before its fixed one, a signature beyond the head.
      {"ovl", {"ovl"}, {{0, "ABABAB"s}}},
      {"masked", {"msk"}, {{0, "MASKED"s, "\xFF\xFF\xFF\xFF\xFF\xFF"s}}},
      {"tailed", {"tld"}, {{-1, "TAILEND"s}, {0, "TAILED"s}}},
      {"both", {"both"}, {{0, "BOTHSIG"s}, {300, "HERE"s}}},
      {"late", {"late"}, {{70000, "LATE"s}}},
      // Two formats with the same signature, and one that only writes.
      {"alpha", {"alpha"}, {{0, "TIE!"s}}},
      {"beta", {"beta"}, {{0, "TIE!"s}}},
      {"writeonly", {"wo"}, {{0, "TIE!"s}}, false, false},
  };
}

// The whole of a source, through positional reads (empty for streams).
inline std::string Contents(Input& in) {
  auto* ra = dynamic_cast<io::ReaderAt*>(&in);
  if (ra == nullptr || in.Size() < 0) return {};
  std::string all(static_cast<size_t>(in.Size()), '\0');
  const io::IoResult got = ra->ReadAt({reinterpret_cast<std::byte*>(all.data()), all.size()}, 0);
  all.resize(got.n);
  return all;
}

// Like a real reader, the fake accepts only a source that carries its
// signature where the format puts it (streams are taken on trust).
inline HookLog::Answer Validating(std::vector<Magic> magics) {
  return [magics](const HookCall& call) -> Error {
    if (magics.empty() || call.size < 0) return {};
    const std::string all = Contents(*call.input);
    for (const Magic& m : magics) {
      if (m.Offset < 0 && all.rfind(m.Bytes) != std::string::npos) return {};
      if (m.Offset >= 0 && static_cast<size_t>(m.Offset) <= all.size() &&
          m.Match(std::string_view(all).substr(static_cast<size_t>(m.Offset)))) {
        return {};
      }
    }
    return Errorf("%w: 시그니처 없음", ErrCorrupt);
  };
}

class WriterStub final : public Writer {
 public:
  Error Add(const Context&, const Entry&, SourceOpener) override { return {}; }
  Error Close() override { return {}; }
};

// A registry of the test formats whose hooks report to `log`; `answers`
// replaces the validating answer of the formats it names.
inline void Fill(Registry& reg, HookLog& log, const std::map<std::string, HookLog::Answer>& answers = {}) {
  for (const TestFormat& t : TestFormats()) {
    Format f;
    f.Name = t.name;
    f.Extensions = t.exts;
    f.Magics = t.magics;
    f.NeedsSeek = t.needs_seek;
    if (t.reads) {
      auto it = answers.find(t.name);
      f.OpenReader = log.Hook(t.name, it != answers.end() ? it->second : Validating(t.magics));
    } else {
      f.CanWrite = true;
      f.NewWriter = [](const Context&, io::Writer&, WriteOptions) -> Result<WriterPtr> {
        return WriterPtr(std::make_unique<WriterStub>());
      };
    }
    ASSERT_FALSE(reg.AddFormat(std::move(f)));
  }
}

// Bytes of `size` zeros with signatures placed at offsets; a negative
// offset counts from the end.
inline std::string Image(size_t size, const std::vector<std::pair<int64_t, std::string>>& marks) {
  std::string out(size, '\0');
  for (const auto& [off, bytes] : marks) {
    const size_t at = off < 0 ? size - static_cast<size_t>(-off) : static_cast<size_t>(off);
    out.replace(at, bytes.size(), bytes);
  }
  return out;
}

using Found = std::tuple<std::string, int, int64_t, std::string>;  // format, confidence, offset, reason

inline std::vector<Found> Summary(const std::vector<Candidate>& cands) {
  std::vector<Found> out;
  for (const Candidate& c : cands) out.emplace_back(c.Format.Name, c.Confidence, c.Offset, c.Reason);
  return out;
}

inline const std::string kZipHead = "PK\x03\x04"s;
inline const std::string kEocd = "PK\x05\x06"s + std::string(18, '\0');
inline const std::string k7z = "7z\xBC\xAF\x27\x1C"s;
inline const std::string kXz =
    "\xFD"
    "7zXZ\x00"s;

inline Error Refuse(const HookCall&) { return Errorf("%w: 아님", ErrCorrupt); }

}  // namespace qv::archive::testing
