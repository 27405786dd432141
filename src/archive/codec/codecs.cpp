/*
 * Collects the nine codec records in a fixed order and registers them with the global registry, so
 * the order of AllCodecs is the order of registration.
 */
#include "archive/codec/codecs.h"

#include "archive/codec/deflate.h"
#include "archive/codec/gzip.h"
#include "archive/codec/lzma.h"
#include "archive/codec/read_only.h"
#include "archive/codec/store.h"
#include "archive/codec/zstd.h"

namespace qv::archive::codec {

std::vector<archive::Codec> AllCodecs() {
  return {store::CodecRecord(),  deflate::CodecRecord(), gzip::CodecRecord(),
          zstd::CodecRecord(),   brotli::CodecRecord(),  bzip2::CodecRecord(),
          lz4::CodecRecord(),    lzma::CodecRecord(),    xz::CodecRecord()};
}

void RegisterCodecs() {
  // Each record is moved into the registry, one after another.
  for (archive::Codec& c : AllCodecs()) RegisterCodec(std::move(c));
}

}  // namespace qv::archive::codec
