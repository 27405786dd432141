/*
 * Builds the record the format registry uses for RAR: found by extension or by either of two
 * signatures at offset zero, read-only, solid, needing seek, and opened through NewReader.
 */
#include "archive/format/rar/rar.h"

namespace qv::archive::rar {

archive::Format FormatRecord() {
  archive::Format f;
  f.Name = "rar";
  f.Extensions = {"rar"};
  f.Magics = {Magic{0, std::string("Rar!\x1A\x07\x01\x00", 8), std::nullopt},
              Magic{0, std::string("Rar!\x1A\x07\x00", 7), std::nullopt}};
  f.CanWrite = false;
  f.Solid = true;
  f.WriteNote = "는 만들 수 없다 (RAR 압축기 구현을 포맷 소유자가 금지한다). zip 이나 tar.zst 로 만든다";
  f.NeedsSeek = true;
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) { return NewReader(ctx, std::move(in), std::move(o)); };
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::rar
