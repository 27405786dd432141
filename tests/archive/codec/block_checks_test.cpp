// xz and bzip2 check each block of a stream on its own. The checked extent
// moves block by block, stops at the end of the last block before one that
// is damaged or cut (the last block's end when only the stream's own end is
// damaged), and at no point of the reading covers a byte of a block whose
// check has not passed, however the input and the reads are cut. xz under check type none, or a check
// liblzma cannot compute, has no block check: only the stream's end (its
// index matching every block) confirms. Streams whose block headers hold
// their sizes go through liblzma's threaded decoder, which starts threads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lzma.h>

#include "archive/input.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

struct Sample {
  std::string codec;
  const char* why;
  Blocks blocks;
  bool block_checks;  // else only the stream's end confirms
};

// Stream flags naming check ID 2, which no xz version defines: 4 bytes
// after each block that liblzma skips unread. Made from a CRC-32 stream,
// whose checks are 4 bytes too; the header's and footer's CRC-32 redone.
Blocks WithUndefinedCheck(Blocks b) {
  std::string& x = b.encoded;
  auto put_crc = [&](size_t at, size_t from, size_t len) {
    const uint32_t crc = Crc32Of(std::string_view(x).substr(from, len));
    for (int i = 0; i < 4; ++i) x[at + i] = static_cast<char>(crc >> (8 * i));
  };
  x[7] = 0x02;  // the header's flags, then their CRC-32
  put_crc(8, 6, 2);
  const size_t footer = x.size() - 12;
  x[footer + 9] = 0x02;  // the footer's flags, under the CRC-32 at its start
  put_crc(footer, footer + 4, 6);
  return b;
}

// An .xz stream as multi-threaded writers make it, each block header
// holding both sizes: the decoder hands such streams to liblzma's threaded
// decoder. Block places are read back from the stream's own index.
Blocks XzEncodeSizedBlocks(std::string_view data, uint64_t block_size, lzma_check check = LZMA_CHECK_CRC64) {
  lzma_mt mt{};
  mt.threads = 1;
  mt.block_size = block_size;
  mt.preset = 6;
  mt.check = check;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) ADD_FAILURE() << "lzma_stream_encoder_mt";
  Blocks out;
  out.encoded.resize(data.size() + data.size() / 2 + 65536);
  strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
  strm.avail_in = data.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.encoded.data());
  strm.avail_out = out.encoded.size();
  while (lzma_code(&strm, LZMA_FINISH) == LZMA_OK) {
  }
  out.encoded.resize(out.encoded.size() - strm.avail_out);
  lzma_end(&strm);
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.encoded.data());
  lzma_stream_flags footer{};
  if (lzma_stream_footer_decode(&footer, bytes + out.encoded.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
    ADD_FAILURE() << "footer";
    return out;
  }
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t pos = out.encoded.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &pos, out.encoded.size()) != LZMA_OK) {
    ADD_FAILURE() << "index";
    return out;
  }
  lzma_index_iter it;
  lzma_index_iter_init(&it, index);
  while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
    out.starts.push_back(static_cast<size_t>(it.block.compressed_file_offset));
    out.ends.push_back(static_cast<size_t>(it.block.uncompressed_file_offset + it.block.uncompressed_size));
  }
  lzma_index_end(index, nullptr);
  return out;
}

std::vector<Sample> Samples(const std::string& data) {
  std::vector<Sample> s;
  s.push_back({"xz", "threaded writer's blocks, crc64", XzEncodeSizedBlocks(data, 64 * 1024), true});
  s.push_back({"xz", "threaded writer's blocks, check none", XzEncodeSizedBlocks(data, 80000, LZMA_CHECK_NONE), false});
  s.push_back({"xz", "crc64, 64 KiB blocks", XzEncodeBlocks(data, 64 * 1024), true});
  s.push_back({"xz", "crc32, 100000-byte blocks", XzEncodeBlocks(data, 100000, LZMA_CHECK_CRC32), true});
  s.push_back({"xz", "sha256, 64 KiB blocks", XzEncodeBlocks(data, 64 * 1024, LZMA_CHECK_SHA256), true});
  s.push_back({"xz", "check none, 64 KiB blocks", XzEncodeBlocks(data, 64 * 1024, LZMA_CHECK_NONE), false});
  s.push_back({"xz", "a check liblzma cannot compute",
               WithUndefinedCheck(XzEncodeBlocks(data, 64 * 1024, LZMA_CHECK_CRC32)), false});
  s.push_back({"bzip2", "100 kB blocks", Bzip2EncodeBlocks(data), true});
  return s;
}

enum class Harm { kNone, kFlip, kCut };

TEST(BlockChecks, ExtentStopsAtTheLastBlockBeforeTheHarm) {
  const std::string data = SampleData(350000, 3);
  for (const Sample& sample : Samples(data)) {
    SCOPED_TRACE(sample.codec + ", " + sample.why);
    const Blocks& b = sample.blocks;
    const size_t n = b.starts.size();
    ASSERT_GE(n, 4u);
    // Where the extent may stand: a block's end, or only the stream's.
    std::set<int64_t> stops{0, static_cast<int64_t>(data.size())};
    if (sample.block_checks) {
      for (size_t end : b.ends) stops.insert(static_cast<int64_t>(end));
    }
    struct Case {
      std::string why;
      Harm harm;
      size_t at;        // the encoded byte flipped, or where the data is cut
      int64_t checked;  // the extent at the end
    };
    auto before = [&](size_t block) -> int64_t {
      if (!sample.block_checks) return 0;
      return block == 0 ? 0 : static_cast<int64_t>(b.ends[block - 1]);
    };
    const size_t size = b.encoded.size();
    std::vector<Case> cases = {
        {"whole", Harm::kNone, 0, static_cast<int64_t>(data.size())},
        {"cut in the second block", Harm::kCut, b.starts[1] + 100, before(1)},
        {"cut in the last block", Harm::kCut, b.starts[n - 1] + 100, before(n - 1)},
        {"cut in the stream's own end", Harm::kCut, size - 2, sample.block_checks ? static_cast<int64_t>(data.size()) : 0},
        // bzip2's combined CRC, xz's footer: every block before passed.
        {"the stream's own end damaged", Harm::kFlip, size - 2,
         sample.block_checks ? static_cast<int64_t>(data.size()) : 0},
    };
    // Without block checks a changed byte may decode, unnoticed, to other
    // bytes of the same size: nothing but a check can tell.
    if (sample.block_checks) {
      cases.push_back({"the first block damaged", Harm::kFlip, b.starts[0] + 100, 0});
      cases.push_back({"the second block damaged", Harm::kFlip, b.starts[1] + 100, before(1)});
      cases.push_back({"the third block damaged", Harm::kFlip, b.starts[2] + 100, before(2)});
      cases.push_back({"the last block damaged", Harm::kFlip, b.starts[n - 1] + 100, before(n - 1)});
    }
    for (const Case& c : cases) {
      std::string bytes = b.encoded;
      if (c.harm == Harm::kFlip) bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x10);
      if (c.harm == Harm::kCut) bytes.resize(c.at);
      // How the calls fall must not move the extent: input a byte at a
      // time, room for one byte of output, and large buffers both ways.
      for (const auto& [piece, chunk] : {std::pair<size_t, size_t>{1000, 777},
                                         {SIZE_MAX, 65536},
                                         {SIZE_MAX, 1 << 20},
                                         {1, 65536},
                                         {SIZE_MAX, 1}}) {
        SCOPED_TRACE(c.why + ", input in pieces of " + (piece == SIZE_MAX ? "all of it" : std::to_string(piece)) +
                     ", reads of " + std::to_string(chunk));
        PieceReader src(bytes, piece);
        Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(sample.codec, src, {});
        ASSERT_TRUE(r) << r.error().Message();
        const auto* ext = dynamic_cast<const CheckedExtent*>(r->get());
        ASSERT_NE(ext, nullptr);
        std::string got;
        std::string buf(chunk, '\0');
        Error err;
        for (size_t reads = 0; reads <= data.size() + 1000; ++reads) {
          const io::IoResult res = (*r)->Read(std::as_writable_bytes(std::span(buf)));
          got.append(buf.data(), res.n);
          const int64_t checked = ext->Checked();
          ASSERT_TRUE(stops.contains(checked)) << checked << " is no end of a checked unit";
          ASSERT_LE(checked, c.checked) << "past a block whose check has not passed";
          ASSERT_LE(checked, static_cast<int64_t>(got.size()));
          if (res.err) {
            err = res.err;
            break;
          }
        }
        EXPECT_EQ(err == io::ErrEOF, c.harm == Harm::kNone) << err.Message();
        EXPECT_EQ(ext->Checked(), c.checked);
        EXPECT_TRUE(got.compare(0, static_cast<size_t>(c.checked), data, 0, static_cast<size_t>(c.checked)) == 0)
            << "the confirmed bytes are the data's own";
      }
    }
  }
}

}  // namespace
}  // namespace qv::archive::codec
