#include "archive/format/rar/decoder/method.h"

#include "archive/format/rar/unpack20/unpack20.h"
#include "archive/format/rar/unpack29/unpack29.h"
#include "archive/format/rar/unpack5/unpack5.h"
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

// A PPMd block asks for up to 256 MiB of model; the dictionary cap bounds it too.
uint64_t ModelCap(const UnpackState& state) {
  constexpr uint64_t kMaxModel = 256u << 20;
  return state.dictionary_cap != 0 && state.dictionary_cap < kMaxModel ? state.dictionary_cap : kMaxModel;
}

// The member's writer, noting whether it refused a write: a decoder's error
// is then the writer's own, and nothing more may go to it.
class WatchedWriter final : public io::Writer {
 public:
  explicit WatchedWriter(io::Writer& out) : out_(out) {}
  io::IoResult Write(std::span<const std::byte> p) override {
    io::IoResult r = out_.Write(p);
    if (r.err || r.n != p.size()) failed_ = true;
    return r;
  }
  bool Failed() const { return failed_; }

 private:
  io::Writer& out_;
  bool failed_ = false;
};

// The member's packed bytes, keeping the error that ended them early (a cut
// volume, a missing one): a decoder that needed none of the bytes lost
// still does not make the member whole.
class WatchedReader final : public io::Reader {
 public:
  explicit WatchedReader(io::Reader& in) : in_(in) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult r = in_.Read(p);
    if (r.err && r.err != io::ErrEOF && !err_) err_ = r.err;
    return r;
  }
  const Error& Err() const { return err_; }

 private:
  io::Reader& in_;
  Error err_;
};

// Runs one member through a decoder. When its data fails (cut short,
// damaged, a filter refused), what was decoded whole before the failure
// still goes out first, so that a caller keeping broken files keeps the
// member's true prefix; the error is the one the data failed with. A
// writer that failed or a cancelled pass gets nothing more.
template <class Decoder, class DecodeFn>
Error DecodeHandingOver(const Context& ctx, Decoder& decoder, io::Reader& packed, io::Writer& out, DecodeFn decode) {
  WatchedReader in(packed);
  WatchedWriter watched(out);
  Error err = decode(in, watched);
  if (!err) return in.Err();
  if (!watched.Failed() && !ctx.Done()) (void)decoder.FlushDecoded();
  return err;
}

Error UnknownMethod(const MemberHeader& h) {
  return Errorf("%w: RAR %d method %d (version %d)", ErrUnknownMethod, h.generation, h.method, h.version);
}

// RAR 5 LZ: one decoder per solid stream; its window grows with the members
// it has seen, up to the member's dictionary, so a run is never allocated for
// more than it can use.
Error UnpackRar5(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out, UnpackState& state) {
  const uint64_t size = h.size_unknown ? unpack5::kUnknownSize : static_cast<uint64_t>(h.unpacked_size);
  if (!state.lz5) {
    Result<std::unique_ptr<unpack5::Decoder>> d =
        unpack5::Decoder::New(h.dictionary, h.size_unknown ? h.dictionary : size, state.dictionary_cap);
    if (!d) return Errorf("%w: %v", ErrDictionaryTooLarge, d.error());
    state.lz5 = std::move(d.value());
  }
  Error err = DecodeHandingOver(ctx, *state.lz5, packed, out, [&](io::Reader& in, io::Writer& w) {
    return state.lz5->Decode(ctx, in, size, w, h.solid, h.version, h.dictionary);
  });
  if (!err) return {};
  if (Is(err, unpack5::ErrDictionaryTooLarge)) return Errorf("%w: %v", ErrDictionaryTooLarge, err);
  if (Is(err, unpack5::ErrUnknownAlgorithm)) return UnknownMethod(h);
  if (Is(err, unpack5::ErrShortInput)) return Errorf("%w: %v", ErrShortData, err);
  return err;
}

// RAR 2.0 and 2.9: one decoder per solid stream, with a fixed window (1 MiB
// and 4 MiB), so a run of any length keeps its exact offsets.
Error UnpackLegacy(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out, UnpackState& state) {
  const uint64_t size = h.size_unknown ? unpack20::kUnknownSize : static_cast<uint64_t>(h.unpacked_size);
  Error err;
  if (h.version == 20 || h.version == 26) {
    if (!state.lz20) state.lz20 = std::make_shared<unpack20::Decoder>();
    err = DecodeHandingOver(ctx, *state.lz20, packed, out, [&](io::Reader& in, io::Writer& w) {
      return state.lz20->Decode(ctx, in, size, w, h.solid);
    });
  } else if (h.version == 29 || h.version == 36) {
    if (!state.lz29) state.lz29 = std::make_shared<unpack29::Decoder>(ModelCap(state));
    err = DecodeHandingOver(ctx, *state.lz29, packed, out, [&](io::Reader& in, io::Writer& w) {
      return state.lz29->Decode(ctx, in, size, w, h.solid);
    });
  } else {
    return UnknownMethod(h);
  }
  if (!err) return {};
  if (Is(err, unpack29::ErrUnknownFilter)) return Errorf("%w: %v", ErrUnknownMethod, err);
  if (Is(err, unpack29::ErrModelTooLarge)) return Errorf("%w: %v", ErrDictionaryTooLarge, err);
  if (Is(err, unpack20::ErrShortInput)) return Errorf("%w: %v", ErrShortData, err);
  return err;
}

}  // namespace

bool IsStored(const MemberHeader& h) { return h.generation == 5 ? h.method == kRar5Store : h.method == kRar4Store; }

Error CheckListable(const MemberHeader& h) {
  if (h.generation == 4 && !h.is_dir && !IsStored(h) && h.version < 20) {
    return Errorf("%w: RAR 1.5 compression (version %d)", ErrUnsupportedMethod, h.version);
  }
  // The RAR 1.3 and 1.5 ciphers came with the RAR 1.5 method.
  if (h.generation == 4 && !h.is_dir && h.encrypted && h.version < 20) {
    return Errorf("%w: RAR 1.5 encryption (version %d)", ErrUnsupportedMethod, h.version);
  }
  return {};
}

Error Unpack(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out, UnpackState& state) {
  if (IsStored(h)) return CopyStored(ctx, h, packed, out);
  if (h.generation == 5) return UnpackRar5(ctx, h, packed, out, state);
  return UnpackLegacy(ctx, h, packed, out, state);
}

}  // namespace qv::archive::rar
