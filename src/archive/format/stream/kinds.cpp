/*
 * Builds the stream-kind table once and turns each kind into two format records: the bare stream
 * and a tar inside that stream. Both open through open() with the same kind pointer, and Register
 * hands them all to the registry. Only a kind with an empty write note gets writers: one that
 * writes a single file, and one that writes a tar through the kind's codec.
 */
#include "archive/format/stream/kinds.h"

#include "archive/format/stream/stream.h"
#include "archive/format/tar/tar.h"

namespace qv::archive::stream {

const Error ErrNoMemory = NewError("stream: 메모리가 부족하다");
const Error ErrInternal = NewError("stream: 내부 오류");

const std::vector<Kind>& kinds() {
  using namespace std::string_literals;
  // The function-local static is built on first call and never freed, so the Kind pointers the
  // records capture stay valid for the program's life; only the zstd row sets skippableFrames.
  static const std::vector<Kind> k = {
      {"gzip", "gzip", {"gz"}, "tar.gz", {"tar.gz", "tgz"}, {"\x1F\x8B"s}, ""},
      {"zstd", "zstd", {"zst"}, "tar.zst", {"tar.zst", "tzst"}, {"\x28\xB5\x2F\xFD"s}, "", true},
      {"bzip2", "bzip2", {"bz2"}, "tar.bz2", {"tar.bz2", "tbz2", "tbz"}, {"BZh"s},
       "는 읽기만 된다 (이 플랫폼의 라이브러리는 bzip2 인코더를 내주지 않는다)"},
      {"xz", "xz", {"xz"}, "tar.xz", {"tar.xz", "txz"}, {"\xFD\x37\x7A\x58\x5A\x00"s},
       "는 아직 읽기만 된다 (인코더 속도를 재지 않았다)"},
      {"lz4", "lz4", {"lz4"}, "tar.lz4", {"tar.lz4", "tlz4"},
       // the current frame, and the legacy one kernels and initramfs tools write
       {"\x04\x22\x4D\x18"s, "\x02\x21\x4C\x18"s},
       "는 아직 읽기만 된다 (교차 검증을 붙이지 않았다)"},
      {"brotli", "brotli", {"br"}, "tar.br", {"tar.br", "tbr"}, {},
       "는 일부러 만들지 않는다 (널리 쓰이는 다른 압축 프로그램 두 가지가 brotli 스트림을 열지 못한다)"},
  };
  return k;
}

std::vector<archive::Format> FormatRecords() {
  std::vector<archive::Format> out;
  for (const Kind& k : kinds()) {
    const Kind* kp = &k;
    archive::Format bare;
    bare.Name = k.name;
    bare.Extensions = k.exts;
    for (const std::string& m : k.magics) bare.Magics.push_back(Magic{0, m, std::nullopt, k.skippableFrames});
    // Writability rests on writeNote alone, so in this table only gzip and zstd get writers.
    bare.CanWrite = k.writeNote.empty();
    bare.WriteNote = k.writeNote;
    bare.NeedsSeek = true;
    bare.OpenReader = [kp](const Context& ctx, InputPtr in, ReadOptions o) {
      return open(*kp, ctx, std::move(in), std::move(o));
    };
    // Copied before bare gets its NewWriter, so the tar record inherits OpenReader and NeedsSeek
    // but no writer of bare's. Its magics are cleared, leaving it only its own extensions.
    archive::Format in_tar = bare;
    in_tar.Name = k.tarName;
    in_tar.Extensions = k.tarExts;
    in_tar.Magics.clear();
    if (bare.CanWrite) {
      bare.NewWriter = [kp](const Context& ctx, io::Writer& sink, WriteOptions o) {
        return newSingleWriter(ctx, sink, *kp, std::move(o));
      };
      in_tar.NewWriter = [kp](const Context& ctx, io::Writer& sink, WriteOptions o) {
        return tar::NewWriter(ctx, sink, kp->codec, std::move(o));
      };
    }
    out.push_back(std::move(bare));
    out.push_back(std::move(in_tar));
  }
  return out;
}

void Register() {
  for (archive::Format& f : FormatRecords()) RegisterFormat(std::move(f));
}

}  // namespace qv::archive::stream
