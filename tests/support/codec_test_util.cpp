/*
 * Implements the shared codec test helpers. Two data generators are built on a 32-bit xorshift
 * step. Codecs is a registry of every codec. A source serves bytes in pieces and can fail at a set
 * offset. A sink can fail past a byte limit. Compress and Decompress drive a codec's writer or
 * reader through that source and sink and check the codec closed neither. Reference raw DEFLATE
 * streams come from zlib and from the whole-buffer compressor, alongside small byte, shell-quoting
 * and file helpers.
 */
#include "support/codec_test_util.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/codec/codecs.h"
#include "archive/codec/whole_deflate.h"

namespace qv::archive::codec::codectest {

const Error ErrSink = NewError("test: 쓰기 실패");
const Error ErrSource = NewError("test: 읽기 실패");

namespace {

// Xorshift step: updates s in place and returns the new state, so one state yields a fixed
// sequence.
uint32_t Next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

std::string SampleData(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "압축 ", "stream ", "header\n", "zstd ", "0123456789 ",
                                       "deflate ", "데이터 ", "window ", "\t"};
  std::string out;
  out.reserve(n);
  uint32_t s = seed * 2654435761u + 1;
  while (out.size() < n) {
    const uint32_t r = Next(s);
    // One draw in five adds 8 pseudo-random bytes; the others add a word picked by the same draw.
    if (r % 5 == 0) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(Next(s)));
    } else {
      out += kWords[r % 10];
    }
  }
  // The last word or byte run can overshoot n, so the result is trimmed to exactly n.
  out.resize(n);
  return out;
}

std::string NoiseData(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t s = seed * 2246822519u + 3;
  // Each byte takes bits from above the lowest seven of the state.
  for (char& c : out) c = static_cast<char>(Next(s) >> 7);
  return out;
}

const Registry& Codecs() {
  // Built once on first use and never freed, so tests on any thread share one registry.
  static const Registry* reg = [] {
    auto* r = new Registry();
    for (archive::Codec& c : AllCodecs()) {
      // A codec that cannot be registered aborts the run, since every codec test depends on the
      // full set.
      if (Error err = r->AddCodec(std::move(c))) std::abort();
    }
    return r;
  }();
  return *reg;
}

io::IoResult PieceReader::Read(std::span<std::byte> p) {
  // An empty read returns 0 with no error, even at the end or past the failure point.
  if (p.empty()) return {};
  // The failure is checked before the end of data, so a fail_at at or past the size still fails
  // instead of reporting EOF.
  if (pos_ >= fail_at_) return {0, fail_};
  if (pos_ >= data_.size()) return {0, io::ErrEOF};
  size_t n = std::min({p.size(), piece_, data_.size() - pos_});
  // Caps the piece so no read crosses fail_at. For example, with 10 bytes, piece 4 and fail_at 6,
  // reads give 4, then 2, then the error.
  if (fail_at_ != SIZE_MAX) n = std::min(n, fail_at_ - pos_);
  std::memcpy(p.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, {}};
}

io::IoResult SinkWriter::Write(std::span<const std::byte> p) {
  if (data.size() + p.size() > limit) {
    // Writes what fits and fails. With limit 5 and 3 bytes held, a write of 4 stores 2 and returns
    // {2, ErrSink}. The min gives 0 when the data already reaches the limit.
    const size_t n = limit - std::min(limit, data.size());
    data.append(io::AsText(p.first(n)));
    return {n, ErrSink};
  }
  data.append(io::AsText(p));
  return {p.size(), {}};
}

Drained Drain(io::Reader& r, size_t chunk) {
  Drained out;
  std::string buf(chunk, '\0');
  // Stops after 100,000,000 reads, so a reader that never reports an end fails the test instead of
  // hanging it.
  for (int guard = 0; guard < 100000000; ++guard) {
    const io::IoResult got = r.Read(std::as_writable_bytes(std::span(buf.data(), buf.size())));
    // Bytes returned together with an error or EOF are kept before the error is looked at.
    out.data.append(buf.data(), got.n);
    if (got.err == io::ErrEOF) return out;
    if (got.err) {
      out.err = got.err;
      return out;
    }
  }
  out.err = NewError("test: 끝나지 않는 스트림");
  return out;
}

Result<std::string> Compress(std::string_view id, std::string_view data, const Params& p, size_t chunk) {
  SinkWriter sink;
  Result<io::WriteCloserPtr> w = Codecs().NewCodecWriter(id, sink, p);
  if (!w) return w.error();
  std::span<const std::byte> rest = io::AsBytes(data);
  while (!rest.empty()) {
    const size_t n = std::min(rest.size(), chunk);
    const io::IoResult put = (*w)->Write(rest.first(n));
    if (put.err) return put.err;
    rest = rest.subspan(n);
  }
  if (Error err = (*w)->Close()) return err;
  // The codec's Close must finish its own stream without closing the sink it was given.
  if (sink.closes != 0) return NewError("test: 코덱이 대상을 닫았다");
  return sink.data;
}

Result<std::string> Decompress(std::string_view id, std::string data, const Params& p, size_t piece, size_t chunk) {
  PieceReader src(std::move(data), piece);
  Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, p);
  if (!r) return r.error();
  Drained got = Drain(**r, chunk);
  (void)(*r)->Close();
  if (src.closes != 0) return NewError("test: 코덱이 원본을 닫았다");
  if (got.err) return got.err;
  return got.data;
}

std::string ZlibRawDeflate(std::string_view data, int level, int strategy) {
  static_assert(Z_DEFAULT_STRATEGY == 0);
  z_stream zs{};
  // Window bits of -15 make zlib write raw DEFLATE with no zlib header or checksum.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
  // deflateBound plus a margin lets one Z_FINISH call complete. Anything short of Z_STREAM_END
  // aborts.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.erase(out.size() - zs.avail_out);  // erase, not resize: GCC 12 misreads a shrinking resize as a huge memset
  deflateEnd(&zs);
  return out;
}

std::string WholeRawDeflate(std::string_view data, int level) {
  std::string out(whole::DeflateBound(data.size()), '\0');
  Result<size_t> n = whole::Deflate(level, std::as_bytes(std::span(data)), std::as_writable_bytes(std::span(out)));
  // A failed or empty compression aborts, since callers need a real stream to compare against.
  if (!n || *n == 0) std::abort();
  out.erase(*n);
  return out;
}

// Starts crc32 from 0, giving the plain CRC-32 of data.
uint32_t Crc32Of(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int v : b) out.push_back(static_cast<char>(v));
  return out;
}

void PutLe32(std::string& s, uint32_t v) {
  // Least significant byte first: 0x01020304 appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Wraps the path in single quotes and turns each quote into '\'' to close, escape and reopen: a'b
// becomes 'a'\''b'.
std::string Q(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace qv::archive::codec::codectest
