#include "archive/format/zip/zip.h"

namespace qv::archive::zip {

namespace {

// The registry's writer hook.
Result<WriterPtr> newWriter(const Context& ctx, io::Writer& sink, WriteOptions o) {
  Result<std::unique_ptr<Writer>> w = NewWriter(ctx, &sink, std::move(o));
  if (!w) return w.error();
  return WriterPtr(std::move(*w));
}

}  // namespace

archive::Format FormatRecord() {
  using namespace std::string_literals;
  archive::Format f;
  f.Name = "zip";
  f.Variants = {"zip64"};  // the reader's name for an archive it read through ZIP64 records
  f.Extensions = {"zip", "zipx", "jar", "apk", "xpi", "epub", "docx", "xlsx", "pptx"};
  f.Magics = {
      Magic{0, "PK\x03\x04"s, std::nullopt},   // a local header
      Magic{0, "PK\x05\x06"s, std::nullopt},   // an archive that is only an end record
      Magic{0, "PK\x07\x08"s, std::nullopt},   // the marker that opens a split archive
      Magic{-1, "PK\x05\x06"s, std::nullopt},  // the end record, searched in the tail
  };
  f.Solid = false;
  f.NeedsSeek = true;
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) { return NewReader(ctx, std::move(in), std::move(o)); };
  f.CanWrite = true;
  f.NewWriter = newWriter;
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::zip
