#include "app/probe.h"

#include <array>
#include <cstddef>

#include "archive/errors.h"
#include "base/io.h"
#include "base/scope.h"

namespace qv::app {

namespace {

bool isPasswordError(const Error& err) {
  return Is(err, archive::ErrPasswordRequired) || Is(err, archive::ErrWrongPassword);
}

}  // namespace

qv::Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r) {
  auto entries = r.Entries(ctx);
  if (!entries.ok()) return entries.error();

  // A negative size means the reader cannot tell, which may well be data.
  const archive::Entry* probe = nullptr;
  for (const archive::Entry& e : **entries) {
    if (e.IsDir || e.Size == 0) continue;
    if (e.Encrypted) return true;
    if (probe == nullptr) probe = &e;
  }
  if (probe == nullptr) return false;

  auto stream = r.Open(ctx, *probe);
  if (!stream.ok()) {
    if (isPasswordError(stream.error())) return true;
    return stream.error();
  }
  io::ReadCloserPtr rc = std::move(stream).value();
  ScopeExit close([&rc] { (void)rc->Close(); });  // only one byte was wanted: a close error says nothing more

  std::array<std::byte, 1> one{};
  const io::IoResult res = io::ReadFull(*rc, one);
  if (!res.err) return false;
  if (isPasswordError(res.err)) return true;
  if (Is(res.err, io::ErrEOF) || Is(res.err, io::ErrUnexpectedEOF)) return false;
  return res.err;
}

}  // namespace qv::app
