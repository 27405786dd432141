#include "archive/format/iso/iso.h"

namespace qv::archive::iso {

archive::Format FormatRecord() {
  archive::Format f;
  f.Name = "iso";
  f.Extensions = {"iso"};
  f.Magics = {Magic{32769, "CD001", std::nullopt}};
  f.CanWrite = false;
  f.Solid = false;
  f.WriteNote = "는 만들 수 없다 (읽기만 붙였다). 파일을 묶어 두려면 zip 이나 tar.zst 를 쓴다";
  f.NeedsSeek = true;
  // On failure the input stays the caller's: NewReader keeps it only on
  // success.
  f.OpenReader = [](const Context& ctx, InputPtr in, ReadOptions o) -> Result<ReaderPtr> {
    Result<std::unique_ptr<Reader>> r = NewReader(ctx, std::move(in), std::move(o));
    if (!r) return r.error();
    return ReaderPtr(std::move(r).value());
  };
  return f;
}

void Register() { RegisterFormat(FormatRecord()); }

}  // namespace qv::archive::iso
