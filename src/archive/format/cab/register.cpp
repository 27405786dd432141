/*
 * Describes the cab format to the registry: it is matched by the .cab extension or by "MSCF" at
 * offset 0, is solid and read-only, needs a seekable input, and is opened through NewReader with
 * the default file system.
 */
#include "archive/format/cab/cab.h"

namespace qv::archive::cab {

archive::Format FormatRecord() {
  archive::Format f;
  f.Name = "cab";
  f.Extensions = {"cab"};
  f.Magics = {Magic{0, "MSCF", std::nullopt}};
  f.CanWrite = false;
  f.Solid = true;
  f.WriteNote = "은 만들 수 없다 (읽기만 붙였다. 만드는 쪽은 아직 범위 밖이다). zip 이나 tar.zst 로 만든다";
  f.NeedsSeek = true;
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) { return NewReader(ctx, std::move(in), std::move(o)); };
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::cab
