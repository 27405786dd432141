// Indexed gzip decoding: the index a first decoding leaves, the same bytes
// from the threads that decode at its points, and what a file changed after
// the index was made gives.
#include "archive/codec/gzip_index.h"

#include <gtest/gtest.h>

#include "archive/codec/gzip.h"
#include "support/codec_test_util.h"

namespace qv::archive::codec::gzip {
namespace {

using namespace codectest;

// Text-like data with a run of zeros, whose blocks are long, in the middle:
// about three access points.
std::string Data() {
  return SampleData(6 * 1024 * 1024, 3) + std::string(1024 * 1024, '\0') + SampleData(5 * 1024 * 1024, 4);
}

// One gzip member around zlib's raw DEFLATE of data at a level.
std::string Member(const std::string& data, int level) {
  std::string gz = Bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF});
  gz += ZlibRawDeflate(data, level);
  PutLe32(gz, Crc32Of(data));
  PutLe32(gz, static_cast<uint32_t>(data.size()));
  return gz;
}

// Decodes gz from its start with an indexing reader; the index it left.
std::shared_ptr<const AccessIndex> Indexed(const std::string& gz, std::string* decoded = nullptr) {
  auto slot = std::make_shared<AccessIndexSlot>();
  io::BytesReader source(gz);
  Result<io::ReadCloserPtr> r = NewIndexingReader(source, slot);
  EXPECT_TRUE(r.ok());
  if (!r) return nullptr;
  Drained d = Drain(**r, 100000);
  if (decoded != nullptr) *decoded = d.data;
  EXPECT_FALSE((*r)->Close());
  return slot->Get();
}

Drained ReadIndexed(const std::string& gz, std::shared_ptr<const AccessIndex> index, int workers, size_t chunk = 7777) {
  io::BytesReader file(gz);
  Result<io::ReadCloserPtr> r = NewIndexedReader(file, file.Size(), std::move(index), workers);
  EXPECT_TRUE(r.ok());
  if (!r) return {};
  Drained d = Drain(**r, chunk);
  EXPECT_FALSE((*r)->Close());
  return d;
}

TEST(GzipIndex, ThreadsDecodeWhatOneThreadDecoded) {
  const std::string data = Data();
  struct Case {
    const char* why;
    std::string gz;
  } const cases[] = {
      {"stored blocks: points fall on byte edges after a block", Member(data, 0)},
      {"zlib level 1", Member(data, 1)},
      {"zlib level 6", Member(data, 6)},
      {"our own writer on three threads, with its empty joining blocks",
       Compress("gzip", data, Params().Set("threads", 3)).value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string first;
    std::shared_ptr<const AccessIndex> index = Indexed(c.gz, &first);
    EXPECT_EQ(first, data) << "the indexing reader reads as the plain one";
    ASSERT_NE(index, nullptr);
    EXPECT_GE(index->Points.size(), 3u);
    EXPECT_EQ(index->Size, static_cast<int64_t>(data.size()));
    // One worker reuses the ring's two places; eight are more than pieces.
    for (int workers : {1, 2, 8}) {
      const Drained d = ReadIndexed(c.gz, index, workers);
      EXPECT_FALSE(d.err) << workers << " workers: " << d.err.Message();
      EXPECT_TRUE(d.data == data) << workers << " workers";
    }
  }
}

TEST(GzipIndex, NoIndexWithoutOneWholeMember) {
  const std::string data = Data();
  const std::string gz = Member(data, 1);
  struct Case {
    const char* why;
    std::string gz;
  } const cases[] = {
      {"a second member follows", gz + Member("more", 6)},
      {"bytes that are no member follow", gz + "junk"},
      {"the member is cut short", gz.substr(0, gz.size() - 3)},
      {"one piece only: nothing to split", Member(SampleData(100000), 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Indexed(c.gz), nullptr);
  }

  // A decoding stopped part way leaves none either.
  auto slot = std::make_shared<AccessIndexSlot>();
  io::BytesReader source(gz);
  Result<io::ReadCloserPtr> r = NewIndexingReader(source, slot);
  ASSERT_TRUE(r.ok());
  std::string part(8 * 1024 * 1024, '\0');
  EXPECT_EQ(io::ReadFull(**r, std::as_writable_bytes(std::span(part))).n, part.size());
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(slot->Get(), nullptr);
}

// A file changed after its index was made: the bytes before the change come
// out, then an error, never a clean end.
TEST(GzipIndex, ChangedFileFailsAfterTheBytesBeforeIt) {
  const std::string data = Data();
  const std::string gz = Member(data, 6);
  std::shared_ptr<const AccessIndex> index = Indexed(gz);
  ASSERT_NE(index, nullptr);
  const AccessPoint& last = index->Points.back();

  struct Case {
    const char* why;
    std::string gz;
    int64_t intact;  // decoded bytes that must come out unchanged
    Error want;      // empty: any damage
  } const cases[] = {
      {"a byte of the last piece's data",
       [&] {
         std::string g = gz;
         g[static_cast<size_t>(last.In) + 1000] ^= 0x10;
         return g;
       }(),
       last.Out,
       {}},
      {"the trailer's CRC-32",
       [&] {
         std::string g = gz;
         g[g.size() - 8] ^= 0x01;
         return g;
       }(),
       index->Size, ErrChecksum},
      {"the trailer cut off", gz.substr(0, gz.size() - 8), index->Size, io::ErrUnexpectedEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Drained d = ReadIndexed(c.gz, index, 3);
    ASSERT_TRUE(d.err);
    if (c.want) {
      EXPECT_TRUE(Is(d.err, c.want)) << d.err.Message();
    } else {
      EXPECT_TRUE(Is(d.err, ErrCorrupt)) << d.err.Message();
    }
    ASSERT_GE(d.data.size(), static_cast<size_t>(c.intact));
    EXPECT_TRUE(d.data.compare(0, static_cast<size_t>(c.intact), data, 0, static_cast<size_t>(c.intact)) == 0);
  }
}

TEST(GzipIndex, CloseStopsTheWorkers) {
  const std::string data = Data();
  const std::string gz = Member(data, 1);
  std::shared_ptr<const AccessIndex> index = Indexed(gz);
  ASSERT_NE(index, nullptr);
  io::BytesReader file(gz);
  Result<io::ReadCloserPtr> r = NewIndexedReader(file, file.Size(), index, 4);
  ASSERT_TRUE(r.ok());
  std::string head(1000, '\0');
  EXPECT_EQ(io::ReadFull(**r, std::as_writable_bytes(std::span(head))).n, head.size());
  EXPECT_EQ(head, data.substr(0, 1000));
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close());
  std::byte b[1];
  EXPECT_EQ((*r)->Read(b).err, io::ErrClosed);

  // Dropped without Close, before and after the workers started.
  ASSERT_TRUE(NewIndexedReader(file, file.Size(), index, 4).ok());
  Result<io::ReadCloserPtr> dropped = NewIndexedReader(file, file.Size(), index, 4);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ((*dropped)->Read(b).n, 1u);
}

}  // namespace
}  // namespace qv::archive::codec::gzip
