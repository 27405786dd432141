#include "archive/format/tar/tar.h"

namespace qv::archive::tar {

archive::Format FormatRecord() {
  archive::Format f;
  f.Name = "tar";
  f.Extensions = {"tar"};
  // "ustar" at 257 matches both the POSIX magic and the older GNU one.
  f.Magics = {Magic{257, "ustar", std::nullopt}};
  f.CanWrite = true;
  f.Solid = false;
  f.NeedsSeek = true;
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) { return NewReader(ctx, std::move(in), std::move(o)); };
  f.NewWriter = [](const Context& ctx, io::Writer& out, WriteOptions o) { return NewWriter(ctx, out, "", std::move(o)); };
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::tar
