/*
 * Makes compressed test inputs by handing data straight to each format's reference library,
 * stopping the process through Die on any library failure so a test never runs on a half-made
 * input. Whole-buffer encoders size their output from a bound and then shrink it to what was
 * written. The block and flush variants drive streaming encoders piece by piece and record
 * offsets: the encoder's output size after each flush, or, for bzip2, offsets found by scanning
 * for block magics and decoding prefixes again. WithXzDictByte patches an XzEncode result in
 * place.
 */
#include "support/library_encoders.h"

#include <brotli/encode.h>
#include <bzlib.h>
#include <lz4.h>
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

#include "support/codec_test_util.h"

namespace qv::archive::codec::codectest {

namespace {

// Views the string's bytes as uint8_t for the C APIs; no copy is made and the view must outlive
// the call.
const uint8_t* In(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Aborts rather than returning an error, so every caller can treat its result as valid.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test encoder failed: %s\n", what);
  std::abort();
}

// Feeds data to the encoder with `action` until it has taken all of it and
// finished that action, appending what it gives to out.
void DriveLzma(lzma_stream& strm, std::string_view data, lzma_action action, std::string& out) {
  // Output goes through a fixed 64 KiB buffer and is appended after each call, so the output can
  // be any size.
  uint8_t buf[65536];
  strm.next_in = In(data);
  strm.avail_in = data.size();
  for (;;) {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    const lzma_ret rc = lzma_code(&strm, action);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
    // liblzma reports LZMA_STREAM_END both when finishing and when a flush action completes, so
    // this single test ends every action.
    if (rc == LZMA_STREAM_END) return;
    if (rc != LZMA_OK) Die("lzma_code");
  }
}

// Takes an initialized encoder, encodes all of data to the end and frees the encoder; strm must
// not be used afterwards.
std::string RunLzma(lzma_stream& strm, std::string_view data) {
  std::string out;
  DriveLzma(strm, data, LZMA_FINISH, out);
  lzma_end(&strm);
  return out;
}

}  // namespace

std::string BrotliEncode(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // A zero bound means the input is too large for the library to bound, so a guessed size is used;
  // if it is too small, the call fails and Die runs.
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  // The arguments are quality 5 and window log 22; on return, size holds the bytes actually
  // written.
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), In(data), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    Die("brotli");
  }
  out.resize(size);
  return out;
}

std::string Bzip2Encode(std::string_view data, int block_size_100k) {
  // Allows 2% plus 1024 bytes over the input; output that does not fit makes the call fail rather
  // than truncate.
  std::string out(data.size() + data.size() / 50 + 1024, '\0');
  auto len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               block_size_100k, 0, 0) != BZ_OK) {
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

std::string Lz4Legacy(std::string_view data, size_t block_size) {
  // The frame magic 0x184C2102 written little-endian; there is no frame header beyond it.
  std::string out = Bytes({0x02, 0x21, 0x4C, 0x18});
  // Each block holds block_size bytes, with a shorter last one; empty data gives the magic alone.
  for (size_t at = 0; at < data.size(); at += block_size) {
    const std::string_view block = data.substr(at, block_size);
    std::string packed(LZ4_compressBound(static_cast<int>(block.size())), '\0');
    const int n = LZ4_compress_default(block.data(), packed.data(), static_cast<int>(block.size()),
                                       static_cast<int>(packed.size()));
    if (n <= 0) Die("lz4 legacy");
    // Each block is prefixed by its compressed size (little-endian), not by its decoded size.
    PutLe32(out, static_cast<uint32_t>(n));
    out.append(packed, 0, static_cast<size_t>(n));
  }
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

Blocks XzEncodeBlocks(std::string_view data, size_t block_size, lzma_check check) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&strm, 6, check) != LZMA_OK) Die("lzma_easy_encoder");
  Blocks out;
  for (size_t at = 0; at < data.size(); at += block_size) {
    const std::string_view piece = data.substr(at, block_size);
    // The previous full flush closed its block, so the next bytes out are this block's header;
    // recording the size first marks where the header starts.
    out.starts.push_back(out.encoded.size());
    DriveLzma(strm, piece, LZMA_FULL_FLUSH, out.encoded);
    out.ends.push_back(at + piece.size());
  }
  // Finishing with no input writes the index and stream footer after the last block.
  DriveLzma(strm, {}, LZMA_FINISH, out.encoded);
  lzma_end(&strm);
  return out;
}

namespace {

// How many bytes libbzip2 gives out for the first n bytes of a stream.
size_t Bzip2DecodedFromPrefix(const std::string& bz, size_t n) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) Die("BZ2_bzDecompressInit");
  // Decoded bytes are counted but not kept; the 64 KiB sink is reused on each round.
  std::string sink(1 << 16, '\0');
  s.next_in = const_cast<char*>(bz.data());
  s.avail_in = static_cast<unsigned>(n);
  size_t total = 0;
  for (;;) {
    s.next_out = sink.data();
    s.avail_out = static_cast<unsigned>(sink.size());
    const int rc = BZ2_bzDecompress(&s);
    const size_t made = sink.size() - s.avail_out;
    total += made;
    // Stops at the stream end, on an error such as a cut-off prefix, or when the input is used up
    // and nothing more comes out, so a truncated prefix ends the loop instead of spinning.
    if (rc != BZ_OK || (made == 0 && s.avail_in == 0)) break;
  }
  BZ2_bzDecompressEnd(&s);
  return total;
}

}  // namespace

Blocks Bzip2EncodeBlocks(std::string_view data) {
  // blockSize100k 1 gives blocks of about 100 kB, so even modest inputs span several blocks.
  Blocks out{Bzip2Encode(data, 1), {}, {}};
  const std::string& bz = out.encoded;
  // Each block begins with the 48-bit magic 0x314159265359, the stream's
  // end with 0x177245385090; neither is byte-aligned.
  constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090, kMask = (uint64_t{1} << 48) - 1;
  uint64_t window = 0;
  for (size_t bit = 0; bit < bz.size() * 8; ++bit) {
    // Shifts bits in MSB-first and keeps the last 48 of them, so the magic is matched at any bit
    // offset.
    window = (window << 1 | ((static_cast<uint8_t>(bz[bit / 8]) >> (7 - bit % 8)) & 1)) & kMask;
    if (bit < 47 || (window != kBlockMagic && window != kEndMagic)) continue;
    // The match ends at bit, so its first bit is 47 earlier; for example, a magic ending at bit
    // 127 starts at bit 80, in byte 10.
    const size_t first = bit - 47;
    // Every block before this mark, read whole, has been given out.
    if (!out.starts.empty()) out.ends.push_back(Bzip2DecodedFromPrefix(bz, first / 8 + 1));
    if (window == kEndMagic) break;
    out.starts.push_back(first / 8);
  }
  // Each block must get an end, and the last end must equal the input size; otherwise the scan is
  // inconsistent.
  if (out.ends.size() != out.starts.size() || out.ends.back() != data.size()) Die("bzip2 blocks");
  return out;
}

namespace {

// Each encoder takes the pieces of the data one by one, flushing after all
// but the last and finishing after that, and notes after each flush how
// much of its output decodes to the pieces so far.

void GzipFlushed(const std::vector<std::string_view>& pieces, Flushed& out) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer around the deflate
  // data.
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
  char buf[65536];
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    z.next_in = const_cast<Bytef*>(In(pieces[i]));
    z.avail_in = static_cast<uInt>(pieces[i].size());
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      out.encoded.append(buf, sizeof buf - z.avail_out);
    } while (last ? rc != Z_STREAM_END : z.avail_out == 0);
    // A sync flush ends on a byte with everything before it decodable.
    if (!last) out.decodable.push_back(out.encoded.size());
  }
  deflateEnd(&z);
}

void ZstdFlushed(const std::vector<std::string_view>& pieces, Flushed& out) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // The frame checksum is on so readers of this stream also check it.
  if (c == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1))) Die("zstd context");
  std::string buf(ZSTD_CStreamOutSize(), '\0');
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    ZSTD_inBuffer in{pieces[i].data(), pieces[i].size(), 0};
    size_t left = 0;
    do {
      ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
      left = ZSTD_compressStream2(c, &ob, &in, last ? ZSTD_e_end : ZSTD_e_flush);
      if (ZSTD_isError(left)) Die("zstd");
      out.encoded.append(buf.data(), ob.pos);
    } while (left != 0);
    // A flush ends a block: everything before it decodes.
    if (!last) out.decodable.push_back(out.encoded.size());
  }
  ZSTD_freeCCtx(c);
}

void XzFlushed(const std::vector<std::string_view>& pieces, Flushed& out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&strm, 6, LZMA_CHECK_CRC64) != LZMA_OK) Die("lzma_easy_encoder");
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // A sync flush ends an LZMA2 chunk inside the block, unchecked yet.
    DriveLzma(strm, pieces[i], last ? LZMA_FINISH : LZMA_SYNC_FLUSH, out.encoded);
    if (!last) out.decodable.push_back(out.encoded.size());
  }
  lzma_end(&strm);
}

void Bzip2Flushed(const std::vector<std::string_view>& pieces, Flushed& out) {
  bz_stream s{};
  if (BZ2_bzCompressInit(&s, 9, 0, 0) != BZ_OK) Die("BZ2_bzCompressInit");
  char buf[65536];
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    s.next_in = const_cast<char*>(pieces[i].data());
    s.avail_in = static_cast<unsigned>(pieces[i].size());
    int rc = BZ_OK;
    do {
      s.next_out = buf;
      s.avail_out = sizeof buf;
      rc = BZ2_bzCompress(&s, last ? BZ_FINISH : BZ_FLUSH);
      if (rc < 0) Die("BZ2_bzCompress");
      out.encoded.append(buf, sizeof buf - s.avail_out);
    } while (rc != (last ? BZ_STREAM_END : BZ_RUN_OK));
    if (!last) out.decodable.push_back(out.encoded.size());
  }
  BZ2_bzCompressEnd(&s);
  // A block's last bits wait in the encoder for the byte they share with
  // the next block, and libbzip2 reads a few bits past a block's end before
  // it gives the block out: what decodes is found by decoding.
  size_t want = 0;
  for (size_t i = 0; i < out.decodable.size(); ++i) {
    want += pieces[i].size();
    while (Bzip2DecodedFromPrefix(out.encoded, out.decodable[i]) < want) ++out.decodable[i];
  }
}

}  // namespace

Flushed EncodeFlushed(std::string_view codec, std::string_view data, const std::vector<size_t>& at) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (const size_t to : at) {
    // Offsets must rise strictly and stay inside the data, so every piece is non-empty; empty at
    // gives one piece holding all of data.
    if (to <= from || to >= data.size()) Die("flush offsets");
    pieces.push_back(data.substr(from, to - from));
    from = to;
  }
  pieces.push_back(data.substr(from));
  Flushed out;
  if (codec == "gzip") {
    GzipFlushed(pieces, out);
  } else if (codec == "zstd") {
    ZstdFlushed(pieces, out);
  } else if (codec == "xz") {
    XzFlushed(pieces, out);
  } else if (codec == "bzip2") {
    Bzip2Flushed(pieces, out);
  } else {
    Die("no flushed encoder");
  }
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
  // The standard LZMA properties byte; for lc 3, lp 0, pb 2 this gives (2*5+0)*9+3 = 93.
  out.props[0] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  // The dictionary size follows in four little-endian bytes.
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
  // Skips the 12-byte xz stream header; the first block header starts here.
  const size_t start = 12;
  // The header's first byte stores its size in 4-byte units, minus one; a byte of 2 means a
  // 12-byte header.
  const size_t size = (static_cast<uint8_t>(xz.at(start)) + 1) * 4;
  const uint8_t flags = static_cast<uint8_t>(xz.at(start + 1));
  size_t pos = start + 2;
  auto skip_varint = [&] {
    while (static_cast<uint8_t>(xz.at(pos++)) & 0x80) {
    }
  };
  // These flags mark the optional compressed and uncompressed size fields, each a varint ending on
  // a byte whose high bit is clear.
  if (flags & 0x40) skip_varint();
  if (flags & 0x80) skip_varint();
  // Checks the filter id and property length this code expects of LZMA2; the next byte is the
  // dictionary byte to overwrite.
  if (xz.at(pos) != 0x21 || xz.at(pos + 1) != 0x01) Die("not an LZMA2 block header");
  xz[pos + 2] = static_cast<char>(dict_byte);
  // The CRC-32 covers the header up to its last four bytes and is stored there little-endian.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(xz.data() + start), static_cast<uInt>(size - 4));
  for (int i = 0; i < 4; ++i) xz[start + size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

}  // namespace qv::archive::codec::codectest
