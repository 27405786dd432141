// The nine registration records and their memory estimates.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "archive/codec/codecs.h"
#include "archive/errors.h"
#include "base/time.h"
#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using codectest::Codecs;

// KiB and MiB are int64_t so that products such as 1024 * MiB and 0xFFFFFFFFLL + 16 * MiB stay in
// range and compare directly with the int64_t results of MemoryFor.
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// AllCodecs must return exactly these nine records in this order. Each record must have a reader
// factory and a memory estimator, and a writer factory only where writes is true.
TEST(CodecRecords, NineInStartUpOrderWithTheirHooksAndClasses) {
  struct Want {
    const char* id;
    bool writes;
    // The expected Concurrency value for each record. Zstd expects 1, bzip2, lz4 and xz expect 2,
    // and the rest expect 0.
    int concurrency;
  } const want[] = {
      {"store", true, 0}, {"deflate", true, 0}, {"gzip", true, 0}, {"zstd", true, 1}, {"brotli", false, 0},
      {"bzip2", false, 2}, {"lz4", false, 2},  {"lzma", false, 0}, {"xz", false, 2},
  };
  const std::vector<archive::Codec> all = AllCodecs();
  // Asserting the count first stops the loop from indexing past want when the two sizes differ.
  ASSERT_EQ(all.size(), std::size(want));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(all[i].ID, want[i].id);
    EXPECT_TRUE(all[i].NewReader);
    // NewWriter is tested as a bool, so only whether a writer factory is present is compared.
    EXPECT_EQ(static_cast<bool>(all[i].NewWriter), want[i].writes);
    EXPECT_TRUE(all[i].MemoryFor);
    EXPECT_EQ(all[i].Concurrency, want[i].concurrency);
  }
}

// Each codec without a writer must fail through the registry with an ErrUnsupportedCodec naming
// that codec, which Is also matches to ErrNotSupported, and nothing may reach the sink.
TEST(CodecRecords, ReadOnlyCodecsHaveNoWriterInTheRegistry) {
  for (const char* id : {"brotli", "bzip2", "lz4", "lzma", "xz"}) {
    SCOPED_TRACE(id);
    codectest::SinkWriter sink;
    Result<io::WriteCloserPtr> w = Codecs().NewCodecWriter(id, sink, {});
    ASSERT_FALSE(w);
    const auto* unsupported = As<ErrUnsupportedCodec>(w.error());
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->Codec, id);
    EXPECT_TRUE(Is(w.error(), ErrNotSupported));
    EXPECT_TRUE(sink.data.empty());
  }
}

// This test goes through the global RegisterCodecs and LookupCodec, whereas the other tests use
// the registry from Codecs(). Every record must then be found by its ID and carry the same
// Concurrency.
TEST(CodecRecords, RegisterCodecsFillsTheGlobalRegistry) {
  RegisterCodecs();
  for (const archive::Codec& c : AllCodecs()) {
    const std::optional<archive::Codec> got = LookupCodec(c.ID);
    ASSERT_TRUE(got) << c.ID;
    EXPECT_EQ(got->Concurrency, c.Concurrency);
  }
}

// Level and Props store an int64_t "level" or a byte-vector "props". Cases that need another value
// type for the key call Set directly.
Params Level(int64_t v) { return Params().Set("level", v); }
Params Props(std::vector<uint8_t> b) { return Params().Set("props", std::move(b)); }

// why is printed on a mismatch, for_writing selects the writer estimate over the reader one, and
// want is the exact expected byte count.
struct EstimateCase {
  const char* why;
  const char* id;
  Params params;
  bool for_writing;
  int64_t want;
};

// Deflate writing gives 512 KiB for levels at or below 1, 1 MiB for levels 2 to 6 and 2 MiB from 7
// up. A level stored as text, double or int16 counts as absent, which means 6. Gzip writing turns
// levels below 1 into 6 and caps level 30 at 9.
TEST(CodecRecords, MemoryEstimates) {
  // Zstd writing scales with threads: level 20 gives 256 MiB alone and 1024 MiB with 4 threads,
  // threads 0 with level 8 gives 256 MiB, and an overflowing product saturates at the int64_t
  // maximum. The lzma cases labelled 1 MiB and 0xFFFFFFFF dictionaries expect that size plus 16
  // MiB. Absent, short or text props give 80 MiB.
  const EstimateCase cases[] = {
      {"store reads", "store", {}, false, 64 * KiB},
      {"store writes", "store", Level(9), true, 64 * KiB},
      {"deflate reads", "deflate", Level(9), false, 256 * KiB},
      {"deflate level absent is 6", "deflate", {}, true, 1 * MiB},
      {"deflate raw level 0", "deflate", Level(0), true, 512 * KiB},
      {"deflate raw level -1", "deflate", Level(-1), true, 512 * KiB},
      {"deflate level 1", "deflate", Level(1), true, 512 * KiB},
      {"deflate level 2", "deflate", Level(2), true, 1 * MiB},
      {"deflate level 6", "deflate", Level(6), true, 1 * MiB},
      {"deflate level 7", "deflate", Level(7), true, 2 * MiB},
      {"deflate level 12", "deflate", Level(12), true, 2 * MiB},
      {"deflate level as text is absent", "deflate", Params().Set("level", std::string("1")), true, 1 * MiB},
      {"deflate level as double is absent", "deflate", Params().Set("level", 1.0), true, 1 * MiB},
      {"deflate level as int16 is absent", "deflate", Params().Set("level", int16_t{1}), true, 1 * MiB},
      {"deflate level as uint64", "deflate", Params().Set("level", uint64_t{9}), true, 2 * MiB},
      {"gzip reads", "gzip", {}, false, 256 * KiB},
      {"gzip level absent becomes 6", "gzip", {}, true, 1 * MiB},
      {"gzip level 0 becomes 6", "gzip", Level(0), true, 1 * MiB},
      {"gzip level -3 becomes 6", "gzip", Level(-3), true, 1 * MiB},
      {"gzip level 1", "gzip", Level(1), true, 512 * KiB},
      {"gzip level 2", "gzip", Level(2), true, 1 * MiB},
      {"gzip level 7", "gzip", Level(7), true, 2 * MiB},
      {"gzip level 30 becomes 9", "gzip", Level(30), true, 2 * MiB},
      {"zstd reads", "zstd", Params().Set("threads", int64_t{8}), false, 16 * MiB},
      {"zstd default speed", "zstd", {}, true, 64 * MiB},
      {"zstd fastest", "zstd", Level(1), true, 24 * MiB},
      {"zstd level 3 is default", "zstd", Level(3), true, 64 * MiB},
      {"zstd level 5 is better", "zstd", Level(5), true, 128 * MiB},
      {"zstd level 20 is best", "zstd", Level(20), true, 256 * MiB},
      {"zstd level -4 is default", "zstd", Level(-4), true, 64 * MiB},
      {"zstd best with 4 threads", "zstd", Level(20).Set("threads", int64_t{4}), true, 1024 * MiB},
      {"zstd best with 1 thread", "zstd", Level(20).Set("threads", int64_t{1}), true, 256 * MiB},
      {"zstd fastest with 2 threads", "zstd", Level(1).Set("threads", 2), true, 48 * MiB},
      {"zstd threads 0", "zstd", Level(8).Set("threads", 0), true, 256 * MiB},
      {"zstd huge thread count saturates", "zstd", Level(8).Set("threads", std::numeric_limits<int64_t>::max()),
       true, std::numeric_limits<int64_t>::max()},
      {"brotli reads", "brotli", {}, false, 24 * MiB},
      {"brotli writes nothing", "brotli", {}, true, 0},
      {"bzip2 reads", "bzip2", {}, false, 8 * MiB},
      {"lz4 reads: two legacy blocks of 8 MiB", "lz4", {}, false, 17 * MiB},
      {"xz reads", "xz", {}, false, 80 * MiB},
      {"xz writes nothing", "xz", {}, true, 0},
      {"lzma without props", "lzma", {}, false, 80 * MiB},
      {"lzma 64 MiB dictionary", "lzma", Props({0x5D, 0, 0, 0, 4}), false, 80 * MiB},
      {"lzma 1 MiB dictionary", "lzma", Props({0x5D, 0, 0, 0x10, 0}), false, 17 * MiB},
      {"lzma dictionary above the reader's cap", "lzma", Props({0x5D, 0xFF, 0xFF, 0xFF, 0xFF}), false,
       0xFFFFFFFFLL + 16 * MiB},
      {"lzma props of 4 bytes", "lzma", Props({0x5D, 0, 0, 0}), false, 80 * MiB},
      {"lzma props as text", "lzma", Params().Set("props", std::string("\x5D\0\0\0\4", 5)), false, 80 * MiB},
      {"lzma writes nothing", "lzma", Props({0x5D, 0, 0, 0, 4}), true, 0},
  };
  for (const EstimateCase& c : cases) {
    // Every lookup goes through the Codecs() registry, so this test does not depend on
    // RegisterCodecs having run.
    const std::optional<archive::Codec> codec = Codecs().LookupCodec(c.id);
    ASSERT_TRUE(codec) << c.id;
    EXPECT_EQ(codec->MemoryFor(c.params, c.for_writing), c.want) << c.why;
  }
}

}  // namespace
}  // namespace qv::archive::codec
