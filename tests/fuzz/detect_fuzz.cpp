// Detection and opening over arbitrary bytes: scoring, the search inside
// executables and the window handed to a reader must stay inside the source
// and keep their promises (best first, offsets inside the file).
//
// The first input byte picks the file name, the kind of source and which
// formats' readers refuse; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/detect.h"
#include "archive/errors.h"
#include "archive/inputs.h"
#include "fuzz_input.h"

namespace qv::archive {
namespace {

using namespace std::string_literals;

// The bytes of a file, seekable and peekable, or a stream that only peeks.
class FuzzInput : public fuzz::MemInput, public Peeker {
 public:
  FuzzInput(std::string name, std::string data) : MemInput(std::move(data), std::move(name)) {}

  Result<std::string> Peek(size_t n) override {
    if (Position() >= Size()) return std::string();
    return Data().substr(static_cast<size_t>(Position()), std::min<size_t>(n, 65536));
  }
};

// A pipe: no positional reads, no size.
class FuzzStream final : public Input, public Peeker {
 public:
  explicit FuzzStream(FuzzInput& in) : in_(in) {}
  io::IoResult Read(std::span<std::byte> p) override { return in_.Read(p); }
  Result<std::string> Peek(size_t n) override { return in_.Peek(n); }
  std::string Name() const override { return in_.Name(); }
  int64_t Size() const override { return -1; }
  Error Close() override { return {}; }

 private:
  FuzzInput& in_;
};

class FuzzReader final : public Reader {
 public:
  explicit FuzzReader(InputPtr in) : in_(std::move(in)) {}
  Error Close() override { return in_->Close(); }
  Result<EntryList> Entries(const Context&) override { return EntryList(std::make_shared<const std::vector<Entry>>()); }
  FormatInfo Format() const override { return {}; }
  Result<io::ReadCloserPtr> Open(const Context&, const Entry&) override { return ErrNotSupported; }

 private:
  InputPtr in_;
};

uint8_t g_refuse = 0;  // bit i: format i refuses (set per input)

// A reader that reads all of what it was given, and checks that the window
// keeps its size.
OpenReaderFn Hook(int bit) {
  return [bit](const Context&, InputPtr in, ReadOptions) -> Result<ReaderPtr> {
    auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
    if (ra != nullptr) {
      const int64_t size = in->Size();
      if (size < 0) std::abort();
      std::string all(static_cast<size_t>(size) + 1, '\0');
      const io::IoResult got = ra->ReadAt({reinterpret_cast<std::byte*>(all.data()), all.size()}, 0);
      if (got.n != static_cast<size_t>(size) || got.err != io::ErrEOF) std::abort();
    }
    if (g_refuse & (1u << (bit % 8))) {
      return bit == 7 ? Errorf("%w: x", ErrPasswordRequired) : Errorf("%w: x", ErrCorrupt);
    }
    return ReaderPtr(std::make_unique<FuzzReader>(std::move(in)));
  };
}

const Registry& FuzzRegistry() {
  static const Registry* reg = [] {
    struct Row {
      const char* name;
      std::vector<std::string> exts;
      std::vector<Magic> magics;
      bool seek;
    };
    const Row rows[] = {
        {"zip", {"zip"}, {{0, "PK\x03\x04"s}, {0, "PK\x07\x08"s}, {-1, "PK\x05\x06"s}}, true},
        {"7z", {"7z"}, {{0, "7z\xBC\xAF\x27\x1C"s}}, true},
        {"rar", {"rar"}, {{0, "Rar!\x1A\x07\x00"s}, {0, "Rar!\x1A\x07\x01\x00"s}}, true},
        {"tar", {"tar"}, {{257, "ustar"s}}, false},
        {"gzip", {"gz", "tgz"}, {{0, "\x1F\x8B"s}}, false},
        {"xz",
         {"xz"},
         {{0,
           "\xFD"
           "7zXZ\x00"s}},
         false},
        {"iso", {"iso"}, {{32769, "CD001"s}}, true},
        {"masked", {"msk"}, {{1, "Z?"s, "\xFF\x00"s}}, false},
        {"brotli", {"br", "tar.br"}, {}, false},
    };
    auto* r = new Registry;
    int bit = 0;
    for (const Row& s : rows) {
      Format f;
      f.Name = s.name;
      f.Extensions = s.exts;
      f.Magics = s.magics;
      f.NeedsSeek = s.seek;
      f.OpenReader = Hook(bit++);
      if (r->AddFormat(std::move(f))) std::abort();
    }
    return r;
  }();
  return *reg;
}

void CheckCandidates(const std::vector<Candidate>& cands, int64_t size) {
  if (cands.empty()) std::abort();
  for (size_t i = 0; i < cands.size(); ++i) {
    const Candidate& c = cands[i];
    if (i > 0 && cands[i - 1].Confidence < c.Confidence) std::abort();
    switch (c.Confidence) {
      case kConfidenceEmbedded:
        if (c.Offset < 1 || (size >= 0 && c.Offset >= size)) std::abort();
        break;
      case kConfidenceSignatureAndExtension:
      case kConfidenceSignature:
      case kConfidenceTailSignature:
      case kConfidenceExtension:
        if (c.Offset != 0) std::abort();
        break;
      default:
        std::abort();
    }
  }
}

}  // namespace
}  // namespace qv::archive

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive;
  if (size < 2) return 0;
  static const char* const kNames[] = {"x.zip", "x.exe", "x.dat", "dir.7z/x", "x.tar.br", "X.ISO", "x", "x.gz"};
  const uint8_t ctl = data[0];
  g_refuse = data[1];
  std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool stream = (ctl & 0x80) != 0;

  auto file = std::make_shared<FuzzInput>(kNames[ctl & 7], bytes);
  InputPtr in = file;
  if (stream) in = std::make_shared<FuzzStream>(*file);

  auto detected = Detect(*in, FuzzRegistry());
  if (detected.ok()) {
    CheckCandidates(*detected, in->Size());
  } else if (!qv::Is(detected.error(), ErrUnknownFormat)) {
    std::abort();
  }
  auto reader = Open(qv::Context::Background(), in, ReadOptions{}, FuzzRegistry());
  if (reader.ok()) {
    if ((*reader)->Close()) std::abort();
  } else if (!detected.ok() && reader.error().Message() != detected.error().Message()) {
    std::abort();  // detection's failure comes through unchanged
  }

  // The window over the same bytes, from an offset the input chooses.
  if (!bytes.empty()) {
    const int64_t off = static_cast<int64_t>(ctl) * 7 % static_cast<int64_t>(bytes.size() + 3);
    SeekableInputPtr w = newOffsetInput(file, off);
    std::string buf(64, '\0');
    for (int64_t at = 0; at <= w->Size() + 1; at += 61) {
      const qv::io::IoResult got = w->ReadAt({reinterpret_cast<std::byte*>(buf.data()), buf.size()}, at);
      if (got.n > buf.size() || (got.n < buf.size() && !got.err)) std::abort();
      if (got.n > 0 && std::memcmp(buf.data(), bytes.data() + off + at, got.n) != 0) std::abort();
    }
    if (!w->Seek(-1, qv::io::Whence::kEnd).ok() && w->Size() > 0) std::abort();
    auto seen = peek(*w, 4);
    if (!seen.ok() || seen->size() > 1) std::abort();
  }
  return 0;
}
