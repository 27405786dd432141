#include "archive/format/rar/decoder/method.h"

#include "base/format.h"

namespace qv::archive::rar {

namespace {

constexpr int kRar4Store = 0x30;
constexpr int kRar5Store = 0;

Error CopyStored(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out) {
  if (Error err = ctx.Err()) return err;
  if (h.size_unknown) {
    io::CopyResult r = io::Copy(out, packed);
    return r.err;
  }
  io::CopyResult r = io::CopyN(out, packed, h.unpacked_size);
  if (r.err == io::ErrUnexpectedEOF || r.err == io::ErrEOF) {
    return Errorf("%w: %d of %d bytes", ErrShortData, r.n, h.unpacked_size);
  }
  return r.err;
}

Error UnknownMethod(const MemberHeader& h) {
  return Errorf("%w: RAR %d method %d (version %d)", ErrUnknownMethod, h.generation, h.method, h.version);
}

}  // namespace

bool IsStored(const MemberHeader& h) {
  return h.generation == 5 ? h.method == kRar5Store : h.method == kRar4Store;
}

Error CheckListable(const MemberHeader& h) {
  if (h.generation == 4 && !h.is_dir && !IsStored(h) && h.version < 20) {
    return Errorf("%w: RAR 1.5 compression (version %d)", ErrUnsupportedMethod, h.version);
  }
  return {};
}

Error Unpack(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out, UnpackState& state) {
  (void)state;
  if (IsStored(h)) return CopyStored(ctx, h, packed, out);
  if (h.generation == 5) {
    // The RAR 5 LZ decoder plugs in here.
    return UnknownMethod(h);
  }
  // RAR 2.0 to 3.x compression has no decoder yet.
  return UnknownMethod(h);
}

}  // namespace qv::archive::rar
