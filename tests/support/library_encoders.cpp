#include "support/library_encoders.h"

#include <brotli/encode.h>
#include <bzlib.h>
#include <lz4frame.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "support/codec_test_util.h"

namespace qv::archive::codec::codectest {

namespace {

const uint8_t* In(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test encoder failed: %s\n", what);
  std::abort();
}

std::string RunLzma(lzma_stream& strm, std::string_view data) {
  std::string out;
  uint8_t buf[65536];
  strm.next_in = In(data);
  strm.avail_in = data.size();
  for (;;) {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    const lzma_ret rc = lzma_code(&strm, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) Die("lzma_code");
  }
  lzma_end(&strm);
  return out;
}

}  // namespace

std::string BrotliEncode(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), In(data), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    Die("brotli");
  }
  out.resize(size);
  return out;
}

std::string Bzip2Encode(std::string_view data) {
  std::string out(data.size() + data.size() / 50 + 1024, '\0');
  auto len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               9, 0, 0) != BZ_OK) {
    Die("bzip2");
  }
  out.resize(len);
  return out;
}

std::string Lz4Frame(std::string_view data) {
  LZ4F_preferences_t prefs;
  std::memset(&prefs, 0, sizeof prefs);
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  std::string out(LZ4F_compressFrameBound(data.size(), &prefs), '\0');
  const size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs);
  if (LZ4F_isError(n)) Die("lz4");
  out.resize(n);
  return out;
}

std::string XzEncode(std::string_view data, lzma_check check) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, check, nullptr, In(data), data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos,
                              out.size()) != LZMA_OK) {
    Die("xz");
  }
  out.resize(pos);
  return out;
}

std::string LzmaAlone(std::string_view data) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) Die("preset");
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &opt) != LZMA_OK) Die("lzma_alone_encoder");
  return RunLzma(strm, data);
}

RawLzma LzmaRawKnownSize(std::string_view data) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) Die("preset");
  opt.ext_flags = 0;  // no end marker
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) Die("lzma_raw_encoder");
  RawLzma out;
  out.data = RunLzma(strm, data);
  out.props[0] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  for (int i = 0; i < 4; ++i) out.props[1 + i] = static_cast<uint8_t>(opt.dict_size >> (8 * i));
  return out;
}

std::string EncodeFor(std::string_view id, std::string_view data) {
  if (id == "store") return std::string(data);
  if (id == "deflate" || id == "gzip") return Compress(id, data).value();
  // Two workers: enough to run the threaded encoder, and quick to set up.
  if (id == "zstd") return Compress(id, data, Params().Set("threads", 2)).value();
  if (id == "brotli") return BrotliEncode(data);
  if (id == "bzip2") return Bzip2Encode(data);
  if (id == "lz4") return Lz4Frame(data);
  if (id == "xz") return XzEncode(data);
  if (id == "lzma") return LzmaAlone(data);
  Die("unknown codec");
}

std::string WithXzDictByte(std::string xz, uint8_t dict_byte) {
  const size_t start = 12;
  const size_t size = (static_cast<uint8_t>(xz.at(start)) + 1) * 4;
  const uint8_t flags = static_cast<uint8_t>(xz.at(start + 1));
  size_t pos = start + 2;
  auto skip_varint = [&] {
    while (static_cast<uint8_t>(xz.at(pos++)) & 0x80) {
    }
  };
  if (flags & 0x40) skip_varint();
  if (flags & 0x80) skip_varint();
  if (xz.at(pos) != 0x21 || xz.at(pos + 1) != 0x01) Die("not an LZMA2 block header");
  xz[pos + 2] = static_cast<char>(dict_byte);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + start), static_cast<uInt>(size - 4));
  for (int i = 0; i < 4; ++i) xz[start + size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

}  // namespace qv::archive::codec::codectest
