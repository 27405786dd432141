/*
 * Describes 7z to the format registry: matched by the .7z extension or a six-byte signature at
 * offset 0, read-only, solid, needing seekable input, and opened through NewReader.
 */
#include "archive/format/sevenz/sevenz.h"

namespace qv::archive::sevenz {

archive::Format FormatRecord() {
  using namespace std::string_literals;
  archive::Format f;
  f.Name = "7z";
  f.Extensions = {"7z"};
  f.Magics = {Magic{0, "7z\xBC\xAF\x27\x1C"s, std::nullopt}};
  f.CanWrite = false;
  f.Solid = true;
  f.NeedsSeek = true;
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) { return NewReader(ctx, std::move(in), o); };
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::sevenz
