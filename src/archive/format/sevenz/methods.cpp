/*
 * Maps a 7z coder's method id to a decoder stream, to a memory estimate and to a readable name.
 * NewMethodDecoder checks the coder's stream counts and sends BCJ2 to its four-input decoder. It
 * sends every other method to a one-input constructor and bounds most results with LimitExact at
 * out_size. LZMA and LZMA2 use liblzma's raw decoder, with the dictionary clamped by Window.
 * MethodMemory applies the same clamp, so the estimate weighed before decoding matches the window
 * the decoder is later given.
 */
#include "archive/format/sevenz/methods.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "archive/binary.h"
#include "archive/codec/deflate.h"
#include "archive/codec/liblzma_decoder.h"
#include "archive/codec/read_only.h"
#include "archive/codec/zstd.h"
#include "archive/errors.h"
#include "archive/format/sevenz/aes.h"
#include "archive/format/sevenz/coders/coders.h"
#include "archive/format/sevenz/streams.h"

namespace qv::archive::sevenz {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct Known {
  uint64_t id;
  const char* name;
};
// MethodName searches this table in order, and the first entry whose id matches supplies the name.
constexpr Known kNames[] = {
    {method::kCopy, "Copy"},       {method::kDelta, "Delta"},       {method::kArm64, "ARM64"},
    {method::kLzma2, "LZMA2"},     {method::kLzma, "LZMA"},         {method::kBcjX86, "BCJ"},
    {method::kBcj2, "BCJ2"},       {method::kPpc, "PPC"},           {method::kIa64, "IA64"},
    {method::kArm, "ARM"},         {method::kArmThumb, "ARMT"},     {method::kSparc, "SPARC"},
    {method::kPpmd, "PPMD"},       {method::kDeflate, "Deflate"},   {method::kDeflate64, "Deflate64"},
    {method::kBzip2, "BZip2"},     {method::kZstd, "ZSTD"},         {method::kBrotli, "BROTLI"},
    {method::kLz4, "LZ4"},         {method::kAes, "7zAES"},         {0x04, "BCJ"},
    {0x05, "PPC"},                 {0x06, "IA64"},                  {0x07, "ARM"},
    {0x08, "ARMT"},                {0x09, "SPARC"},                 {0x0B, "RISCV"},
    {0x030103, "LZMA (Swap)"},     {0x04F71105, "LZ5"},             {0x04F71106, "LIZARD"},
};

Error Unsupported(const Coder& c) { return MakeError<ErrUnsupportedCodec>("7z", MethodName(c)); }

// The %w wrap keeps ErrCorrupt matchable, so bad properties count as a corrupt archive rather than
// an unsupported one.
Error MethodPropsError(const Coder& c, std::string_view what) {
  return Errorf("%w: %s 속성이 잘못되었다: %s", ErrCorrupt, MethodName(c), what);
}

// liblzma window for a dictionary: no larger than the output it serves.
uint32_t Window(uint64_t dict, uint64_t out_size) {
  // The result is no larger than the output but never below liblzma's minimum: a 64 MiB dictionary
  // over a 100-byte output gives LZMA_DICT_SIZE_MIN. Both dictionary parsers return at most
  // 0xFFFFFFFF, so the cast cannot truncate.
  return static_cast<uint32_t>(std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min(dict, out_size)));
}

// The first byte packs lc, lp and pb as (pb*5+lp)*9+lc and must stay below 225. Bytes 1 to 4 hold
// the dictionary size as a little-endian 32-bit value, and any bytes after the fifth are ignored.
Result<uint64_t> LzmaDict(const Coder& c) {
  if (c.props.size() < 5) return MethodPropsError(c, "5바이트보다 짧다");
  if (static_cast<uint8_t>(c.props[0]) >= 9 * 5 * 5) return MethodPropsError(c, "lc/lp/pb");
  return LE32(c.props.data() + 1);
}

// The single byte encodes 2 or 3 times a power of two: p=0 gives 2<<11 = 4 KiB, p=18 gives 2<<20 =
// 2 MiB and p=19 gives 3<<20 = 3 MiB. 40 stands for the full 32-bit range, and anything above 40
// is refused.
Result<uint64_t> Lzma2Dict(const Coder& c) {
  if (c.props.size() != 1) return MethodPropsError(c, "1바이트가 아니다");
  const auto p = static_cast<uint8_t>(c.props[0]);
  if (p > 40) return MethodPropsError(c, "사전 크기");
  if (p == 40) return uint64_t{0xFFFFFFFF};
  return (uint64_t{2} | (p & 1u)) << (p / 2 + 11);
}

// The decoder keeps a reference to *in, so the source and the decoder are handed to OwnSource
// together. A liblzma setup failure is turned into an error by the decoder itself.
Result<io::ReadCloserPtr> RawLzma(io::ReadCloserPtr in, const lzma_filter* filters, const char* tag) {
  auto d = std::make_unique<codec::LzmaDecoder>(*in, tag, UINT64_MAX);
  const lzma_ret rc = lzma_raw_decoder(d->Stream(), filters);
  if (rc != LZMA_OK) return d->LibraryError(rc);
  return OwnSource(std::move(in), std::move(d));
}

Result<io::ReadCloserPtr> NewLzma(const Coder& c, io::ReadCloserPtr in, uint64_t out_size) {
  Result<uint64_t> dict = LzmaDict(c);
  if (!dict) return dict.error();
  lzma_options_lzma opts{};
  // props[0] was already checked by LzmaDict. For example, 93 splits into lc = 93%9 = 3, then 10
  // gives lp = 10%5 = 0 and pb = 10/5 = 2.
  unsigned d = static_cast<uint8_t>(c.props[0]);
  opts.lc = d % 9;
  d /= 9;
  opts.lp = d % 5;
  opts.pb = d / 5;
  opts.dict_size = Window(*dict, out_size);
  // 7z records the exact size and writes no end marker, but one is allowed.
  opts.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // liblzma takes the expected uncompressed size as two 32-bit halves.
  opts.ext_size_low = static_cast<uint32_t>(out_size);
  opts.ext_size_high = static_cast<uint32_t>(out_size >> 32);
  // liblzma requires the filter chain to end with a LZMA_VLI_UNKNOWN entry.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
  Result<io::ReadCloserPtr> r = RawLzma(std::move(in), filters, "lzma");
  if (!r) return r;
  return LimitExact(std::move(*r), out_size);
}

// Only the dictionary is set here, because an LZMA2 stream carries its own lc, lp and pb.
Result<io::ReadCloserPtr> NewLzma2(const Coder& c, io::ReadCloserPtr in, uint64_t out_size) {
  Result<uint64_t> dict = Lzma2Dict(c);
  if (!dict) return dict.error();
  lzma_options_lzma opts{};
  opts.dict_size = Window(*dict, out_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
  Result<io::ReadCloserPtr> r = RawLzma(std::move(in), filters, "lzma2");
  if (!r) return r;
  return LimitExact(std::move(*r), out_size);
}

// This is the shared path for codecs whose NewReader reads a source by reference. As with RawLzma,
// the source and the reader go to OwnSource together, and then the stream is bounded to out_size.
template <class NewReader>
Result<io::ReadCloserPtr> Adapter(NewReader make, io::ReadCloserPtr in, uint64_t out_size) {
  Result<io::ReadCloserPtr> d = make(*in, Params());
  if (!d) return d.error();
  Result<io::ReadCloserPtr> owned = OwnSource(std::move(in), std::move(*d));
  if (!owned) return owned;
  return LimitExact(std::move(*owned), out_size);
}

}  // namespace

// Copy is named bare. Other known ids get their hex id appended, as in "LZMA (030101)", and
// unknown ids are given as the hex alone.
std::string MethodName(const Coder& c) {
  for (const Known& k : kNames) {
    if (k.id == c.method) return k.id == method::kCopy ? "Copy" : Sprintf("%s (%s)", k.name, MethodHex(c));
  }
  return MethodHex(c);
}

bool IsAes(const Coder& c) { return c.method == method::kAes; }

// LZMA and LZMA2 count their clamped window plus 1 MiB, so a 16 MiB dictionary over a 10 MiB
// output counts 11 MiB. A property error surfaces here before any decoder exists. Methods not
// listed, such as Copy, Delta and the branch filters, count 64 KiB.
Result<uint64_t> MethodMemory(const Coder& c, uint64_t out_size) {
  switch (c.method) {
    case method::kLzma: {
      Result<uint64_t> dict = LzmaDict(c);
      if (!dict) return dict;
      return uint64_t{Window(*dict, out_size)} + kMiB;
    }
    case method::kLzma2: {
      Result<uint64_t> dict = Lzma2Dict(c);
      if (!dict) return dict;
      return uint64_t{Window(*dict, out_size)} + kMiB;
    }
    case method::kDeflate:
      return 256 * 1024;
    case method::kBzip2:
      return 8 * kMiB;
    case method::kZstd:
      // The window, which the decoder never makes larger than the content.
      return std::min<uint64_t>(out_size, uint64_t{1} << codec::zstd::kMaxWindowLog) + kMiB;
    case method::kBrotli:
      return 24 * kMiB;
    case method::kLz4:
      return 8 * kMiB;
    case method::kAes:
      return 128 * 1024;
    case method::kPpmd:
      return coders::PpmdMemory(io::AsBytes(c.props));
    default:
      return 64 * 1024;
  }
}

Result<io::ReadCloserPtr> NewMethodDecoder(const Coder& c, std::vector<io::ReadCloserPtr> inputs, uint64_t out_size,
                                           const Secret& password) {
  // Every method accepted here produces exactly one out-stream.
  if (c.num_out != 1) return Unsupported(c);
  // Multi-input coders come first; every other coder reads one stream.
  if (c.method == method::kBcj2) {
    // Both the declared in-stream count and the number of streams supplied must be four.
    if (c.num_in != 4 || inputs.size() != 4) return Unsupported(c);
    return coders::NewBcj2Decoder({std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]), std::move(inputs[3])},
                                  out_size);
  }
  // From this point every method reads exactly one stream.
  if (c.num_in != 1 || inputs.size() != 1) return Unsupported(c);
  io::ReadCloserPtr in = std::move(inputs[0]);
  switch (c.method) {
    case method::kCopy:
      return LimitExact(std::move(in), out_size);
    case method::kLzma:
      return NewLzma(c, std::move(in), out_size);
    case method::kLzma2:
      return NewLzma2(c, std::move(in), out_size);
    case method::kDeflate:
      return Adapter(codec::deflate::NewReader, std::move(in), out_size);
    case method::kBzip2:
      return Adapter(codec::bzip2::NewReader, std::move(in), out_size);
    case method::kZstd:
      return Adapter(codec::zstd::NewReader, std::move(in), out_size);
    case method::kLz4:
      return Adapter(codec::lz4::NewReader, std::move(in), out_size);
    case method::kBrotli: {
      // The Brotli reader is not given out_size, so LimitExact alone enforces the length.
      Result<io::ReadCloserPtr> r = NewBrotliFrames(std::move(in));
      if (!r) return r;
      return LimitExact(std::move(*r), out_size);
    }
    case method::kAes:
      // AES takes out_size itself rather than being wrapped by LimitExact.
      return NewAesDecoder(c.props, std::move(in), password, out_size);
    case method::kPpmd:
      // The folder's memory, this model's included, was weighed against the
      // ceiling before any decoder was made.
      return coders::NewPpmdDecoder(io::AsBytes(c.props), std::move(in), out_size, UINT64_MAX);
    case method::kDelta: {
      Result<io::ReadCloserPtr> r = coders::NewDeltaDecoder(io::AsBytes(c.props), std::move(in));
      if (!r) return r;
      return LimitExact(std::move(*r), out_size);
    }
    // These filters share one constructor keyed by the method id. IA64 and ARMT have names in
    // kNames but reach the default case.
    case method::kBcjX86:
    case method::kPpc:
    case method::kArm:
    case method::kArm64:
    case method::kSparc: {
      Result<io::ReadCloserPtr> r = coders::NewBranchDecoder(c.method, io::AsBytes(c.props), std::move(in));
      if (!r) return r;
      return LimitExact(std::move(*r), out_size);
    }
    default:
      return Unsupported(c);
  }
}

}  // namespace qv::archive::sevenz
