/*
 * The gzip codec: reading inflates a gzip stream member after member through an Inflate core,
 * checking each header and each trailer's CRC-32 and size, and writing produces a single member
 * through a BlockDeflate core. GzipReader shares one input buffer, owned by the core, between
 * header parsing, inflating and trailer reading, so these must happen in stream order. An optional
 * IndexRecorder is told where the first member's compressed data starts, given points at block
 * ends and told when members and the stream end. GzipWriter gets its header bytes ready-made from
 * NewWriter, writes them with the first data or at Close, and ends with a trailer from the core's
 * CRC and size.
 */
#include "archive/codec/gzip.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/binary.h"
#include "archive/codec/block_deflate.h"
#include "archive/codec/gzip_index.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"
#include "archive/codec/zlib_coder.h"
#include "base/utf.h"
#include "parallel/processors.h"

namespace qv::archive::codec::gzip {

// ErrHeader covers a bad magic, method or reserved flag, an over-long text field and a header CRC
// mismatch; ErrChecksum covers a trailer that disagrees with the member's CRC-32 or size.
const Error ErrHeader = Corrupt("gzip: 헤더가 올바르지 않다");
const Error ErrChecksum = Corrupt("gzip: 체크섬이 맞지 않다");

namespace {

// The input buffer size both reader constructors give to Inflate::New.
constexpr size_t kReaderInput = 64 * 1024;

constexpr uint8_t kMagic[2] = {0x1F, 0x8B};
constexpr uint8_t kMethodDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
// Bits 5 to 7 of the flags byte; any of them set is rejected as ErrHeader.
constexpr uint8_t kFlagReserved = 0xE0;
constexpr uint8_t kOsUnknown = 255;

// Names and comments of real files are short; a longer one is not a header
// worth holding in memory.
constexpr size_t kMaxHeaderText = 64 * 1024;

// Appends v as four little-endian bytes, e.g. 0x01020304 as 04 03 02 01; used for the header's
// time and for the trailer.
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::span<std::byte> Bytes(uint8_t* p, size_t n) { return {reinterpret_cast<std::byte*>(p), n}; }

// A truncated header is a short source, not a bad one.
Error InHeader(const Error& err) { return err == io::ErrEOF ? io::ErrUnexpectedEOF : err; }

// Each error is kept in err_ and repeated by every later Read. After a member's trailer passes,
// next_member_ makes the next Read look past it and parse another header before inflating again.
class GzipReader final : public io::ReadCloser, public archive::StreamMeta, public archive::CheckedExtent {
 public:
  explicit GzipReader(std::unique_ptr<Inflate> core, std::unique_ptr<IndexRecorder> recorder = nullptr)
      : core_(std::move(core)), rec_(std::move(recorder)) {}

  // Reads and checks the first member header.
  Error Start(io::Reader& source) {
    // The header is read through the same buffer the inflater consumes, so the source must be
    // attached first.
    core_->Input().Attach(source);
    Error err = ReadHeader(true);
    if (err == io::ErrEOF) err = io::ErrUnexpectedEOF;  // an empty source is not gzip
    // The recorder starts at the first member's compressed data, just after its header.
    if (!err && rec_) rec_->Start(core_->Input().Consumed());
    return err;
  }

  io::IoResult Read(std::span<std::byte> p) override {
    return NoThrowIo([&] { return ReadSome(p); });
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    core_.reset();  // read errors were reported by Read
    return {};
  }

  // A gzip time of 0 means none, so it maps to a zero Time.
  Time StreamModTime() const override { return mtime_ == 0 ? Time() : Time::FromUnix(mtime_); }
  std::string StreamName() const override { return name_; }
  // Up to the end of the last member whose CRC-32 and size passed.
  int64_t Checked() const override { return checked_; }

 private:
  io::IoResult ReadSome(std::span<std::byte> p) {
    if (p.empty()) return {};
    if (closed_) return {0, io::ErrClosed};
    if (err_) return {0, err_};
    // Loops while a step yields no bytes, e.g. a step that only ended a member or stopped at a
    // block end.
    for (;;) {
      if (next_member_) {
        Result<bool> more = NextMember();
        if (!more) return Fail(0, more.error());
        if (!*more) {
          if (rec_) rec_->StreamEnded();
          return Fail(0, io::ErrEOF);
        }
        // A second header that stops short is a truncated source, not a bad header.
        if (Error err = ReadHeader(false)) return Fail(0, InHeader(err));
        // The index covers only one member, so reaching a second one abandons it.
        if (rec_) rec_->Abandon();  // an index covers one member
        // The reset comes after the header is read, so inflating restarts at this member's
        // compressed data with fresh CRC and size.
        if (Error err = core_->Reset()) return Fail(0, err);
        crc_ = 0;
        size_ = 0;
        next_member_ = false;
      }
      // Asks the core to stop at a block end only when the recorder wants a point at the current
      // decompressed offset.
      const Inflate::Step s = core_->Run(p, rec_ && rec_->WantsPoint(static_cast<int64_t>(size_)));
      if (s.n > 0) {
        crc_ = Crc32(crc_, p.first(s.n));
        size_ += s.n;
        made_ += static_cast<int64_t>(s.n);
      }
      if (s.block_end) {
        rec_->AddPoint(core_->Input().Consumed(), core_->PendingBits(), static_cast<int64_t>(size_), core_->Window());
      }
      // Bytes produced in the same step are still returned with the error.
      if (s.err) return Fail(s.n, s.err);
      if (s.end) {
        if (Error err = CheckTrailer()) return Fail(s.n, err);
        // checked_ moves only once a trailer passes, so it counts the output of verified members.
        checked_ = made_;
        if (rec_) rec_->MemberEnded(static_cast<int64_t>(size_));
        next_member_ = true;
      }
      if (s.n > 0) return {s.n, {}};
    }
  }

  io::IoResult Fail(size_t n, Error err) {
    err_ = std::move(err);
    return {n, err_};
  }

  // What follows a member, as gzip itself reads a file: nothing, zero bytes
  // to the end (the padding tapes and block devices leave), or another
  // member; true for another member. Zeros followed by anything else are not
  // padding, and a member after them is not read, as gzip does not.
  Result<bool> NextMember() {
    InputBuffer& in = core_->Input();
    const int64_t member_end = in.Consumed();
    // The count of zero bytes stepped over; only a count of 0 lets another member follow.
    Result<int64_t> zeros = SkipZeros(in);
    if (!zeros) return zeros.error();
    // Nothing left, or only zeros, up to the end of the source is a clean end.
    if (in.Empty() && in.SourceEnded()) return false;
    if (*zeros == 0) {
      Result<bool> cut = CutMagic(in, std::as_bytes(std::span(kMagic)));
      if (!cut) return cut.error();
      // A true result from CutMagic is reported as a truncated source rather than as trailing
      // bytes.
      if (*cut) return io::ErrUnexpectedEOF;
      Result<bool> magic = StartsWith(in, std::as_bytes(std::span(kMagic)));
      if (!magic) return magic.error();
      if (*magic) return true;
    }
    // Anything else, including a member after zeros, is judged by TrailingBytes against the offset
    // where the last member ended.
    return TrailingBytes("gzip", member_end);
  }

  // io::ErrEOF when the source holds no byte at all; ErrHeader for anything
  // that is not a gzip member header.
  Error ReadHeader(bool first) {
    InputBuffer& in = core_->Input();
    uint8_t h[10];
    // The ten fixed bytes: magic, method, flags, four bytes of time, extra flags and OS.
    if (Error err = in.ReadExact(Bytes(h, sizeof h))) return err;
    if (h[0] != kMagic[0] || h[1] != kMagic[1] || h[2] != kMethodDeflate) return ErrHeader;
    const uint8_t flags = h[3];
    if ((flags & kFlagReserved) != 0) return ErrHeader;
    uint32_t crc = Crc32(0, Bytes(h, sizeof h));
    // Only the first member's time and name are kept; later headers are checked and skipped.
    if (first) mtime_ = LE32(h + 4);
    if ((flags & kFlagExtra) != 0) {
      uint8_t len[2];
      if (Error err = in.ReadExact(Bytes(len, 2))) return InHeader(err);
      crc = Crc32(crc, Bytes(len, 2));
      // XLEN is little-endian, up to 65535 bytes, read in 256-byte chunks so the CRC is fed
      // without holding the field.
      size_t left = static_cast<size_t>(len[0]) | static_cast<size_t>(len[1]) << 8;
      uint8_t chunk[256];
      while (left > 0) {
        const size_t take = std::min(left, sizeof chunk);
        if (Error err = in.ReadExact(Bytes(chunk, take))) return InHeader(err);
        crc = Crc32(crc, Bytes(chunk, take));
        left -= take;
      }
    }
    if ((flags & kFlagName) != 0) {
      std::string raw;
      if (Error err = ReadText(crc, raw)) return err;
      if (first) {
        name_.clear();
        // Each byte is taken as the code point of the same value, so 0xE9 is appended as U+00E9.
        for (char c : raw) utf::AppendRune(name_, static_cast<unsigned char>(c));
      }
    }
    if ((flags & kFlagComment) != 0) {
      std::string ignored;
      if (Error err = ReadText(crc, ignored)) return err;
    }
    if ((flags & kFlagHeaderCrc) != 0) {
      uint8_t want[2];
      if (Error err = in.ReadExact(Bytes(want, 2))) return InHeader(err);
      // The stored value is the low 16 bits of the CRC-32 of every header byte before it.
      if ((static_cast<uint32_t>(want[0]) | static_cast<uint32_t>(want[1]) << 8) != (crc & 0xFFFF)) return ErrHeader;
    }
    return {};
  }

  // A zero-terminated header field; the terminator is consumed, not kept.
  Error ReadText(uint32_t& crc, std::string& out) {
    InputBuffer& in = core_->Input();
    for (;;) {
      if (in.Empty()) {
        if (Error err = in.Fill()) return InHeader(err);
      }
      const std::span<const std::byte> have = in.Data();
      const auto* begin = reinterpret_cast<const char*>(have.data());
      const auto* nul = static_cast<const char*>(std::memchr(begin, 0, have.size()));
      // The terminator counts in the CRC and is consumed, but is left out of the text.
      const size_t take = nul != nullptr ? static_cast<size_t>(nul - begin) + 1 : have.size();
      crc = Crc32(crc, have.first(take));
      const size_t text = nul != nullptr ? take - 1 : take;
      // The limit is checked before each chunk is appended, so out never grows past 64 KiB.
      if (out.size() + text > kMaxHeaderText) return ErrHeader;
      out.append(begin, text);
      in.Consume(take);
      if (nul != nullptr) return {};
    }
  }

  Error CheckTrailer() {
    uint8_t t[8];
    if (Error err = core_->Input().ReadExact(Bytes(t, sizeof t))) return InHeader(err);
    // The stored size is the length modulo 2^32, so for a member of 4 GiB or more only the low
    // bits are compared.
    if (LE32(t) != crc_ || LE32(t + 4) != static_cast<uint32_t>(size_ & 0xFFFFFFFFu)) return ErrChecksum;
    return {};
  }

  std::unique_ptr<Inflate> core_;
  std::unique_ptr<IndexRecorder> rec_;  // null: no index is made
  uint32_t crc_ = 0;
  uint64_t size_ = 0;  // of the current member; only its low 32 bits are checked
  int64_t made_ = 0;     // of every member
  int64_t checked_ = 0;
  bool next_member_ = false;
  bool closed_ = false;
  Error err_;
  std::string name_;
  uint32_t mtime_ = 0;
};

class GzipWriter final : public io::WriteCloser {
 public:
  GzipWriter(std::unique_ptr<BlockDeflate> core, io::Writer& target, std::string header)
      : core_(std::move(core)), target_(target), header_(std::move(header)) {}

  io::IoResult Write(std::span<const std::byte> p) override {
    return NoThrowIo([&]() -> io::IoResult {
      if (closed_) return {0, io::ErrClosed};
      if (err_) return {0, err_};
      if (p.empty()) return {};
      // The header goes out just before the first non-empty data.
      if ((err_ = WriteHeader())) return {0, err_};
      if ((err_ = core_->Write(p))) return {0, err_};
      return {p.size(), {}};
    });
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    // Finish runs even after a failed Write, so Close returns that stored error.
    Error err = NoThrow([&] { return Finish(); });
    core_.reset();  // joins the workers
    return err;
  }

 private:
  Error Finish() {
    Error err = err_;
    // Writing the header here makes an empty input still give a complete member.
    if (!err) err = WriteHeader();
    if (!err) err = core_->Finish();
    if (!err) {
      std::string trailer;
      PutLe32(trailer, core_->Crc());
      // The trailer's size field is the length modulo 2^32, as the reader checks it.
      PutLe32(trailer, static_cast<uint32_t>(core_->Size() & 0xFFFFFFFFu));
      err = WriteAll(target_, io::AsBytes(trailer));
    }
    return err;
  }

  // Written with the first data (or at Close), so making a writer writes
  // nothing.
  Error WriteHeader() {
    if (header_done_) return {};
    header_done_ = true;
    return WriteAll(target_, io::AsBytes(header_));
  }

  std::unique_ptr<BlockDeflate> core_;
  io::Writer& target_;
  std::string header_;
  bool header_done_ = false;
  bool closed_ = false;
  Error err_;
};

// Absent, zero or negative gives 6; above 9 gives 9, e.g. 12 becomes 9.
int NormalisedLevel(const Params& p) {
  const int64_t level = p.Int("level", 0);
  if (level <= 0) return 6;
  return static_cast<int>(std::min<int64_t>(level, 9));
}

// More workers than this only queue blocks and hold memory.
constexpr int64_t kMaxThreads = 64;

int Threads(const Params& p) {
  const int64_t threads = p.Int("threads", 0);
  // A positive count is used as given, otherwise the processor count; either is clamped to 1..64.
  return static_cast<int>(std::clamp<int64_t>(threads >= 1 ? threads : parallel::ProcessorCount(), 1, kMaxThreads));
}

}  // namespace

// Gives nullopt for an empty name or any code point of 0 or above U+00FF, and then the header
// carries no name; e.g. "café" gives four bytes.
std::optional<std::string> Latin1Name(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const utf::Decoded d = utf::DecodeRune(utf8);
    if (d.rune == 0 || d.rune > 0xFF) return std::nullopt;  // an invalid byte decodes as U+FFFD
    out.push_back(static_cast<char>(d.rune));
    utf8.remove_prefix(d.size);
  }
  return out;
}

uint32_t HeaderTime(const Time& t) {
  // Zero, negative or over 32-bit times give 0, which the reader reads as no time.
  if (t.IsZero() || t.Unix() < 0 || t.Unix() > 0xFFFFFFFFLL) return 0;
  return static_cast<uint32_t>(t.Unix());
}

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    Result<std::unique_ptr<Inflate>> core = Inflate::New(kReaderInput);
    if (!core) return core.error();
    auto r = std::make_unique<GzipReader>(std::move(*core));
    if (Error err = r->Start(source)) return err;
    return io::ReadCloserPtr(std::move(r));
  });
}

Result<io::ReadCloserPtr> NewIndexingReader(io::Reader& source, std::shared_ptr<AccessIndexSlot> slot) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    Result<std::unique_ptr<Inflate>> core = Inflate::New(kReaderInput);
    if (!core) return core.error();
    auto r = std::make_unique<GzipReader>(std::move(*core), std::make_unique<IndexRecorder>(std::move(slot)));
    if (Error err = r->Start(source)) return err;
    return io::ReadCloserPtr(std::move(r));
  });
}

Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p) {
  return NoThrow([&]() -> Result<io::WriteCloserPtr> {
    const int level = NormalisedLevel(p);
    const std::optional<std::string> name = Latin1Name(p.String("stream_name", ""));
    const std::optional<Time> mtime = TimeParam(p, "stream_modtime");
    // FNAME is the only flag ever set.
    std::string header = {'\x1F', '\x8B', '\x08', static_cast<char>(name ? kFlagName : 0)};
    PutLe32(header, mtime ? HeaderTime(*mtime) : 0);
    // The extra-flags byte: 2 for level 9 and 4 for level 1, as gzip marks slowest and fastest
    // compression.
    header.push_back(static_cast<char>(level == 9 ? 2 : level == 1 ? 4 : 0));
    header.push_back(static_cast<char>(kOsUnknown));
    if (name) {
      header += *name;
      header.push_back('\0');
    }
    Result<std::unique_ptr<BlockDeflate>> core = BlockDeflate::New(level, Threads(p), target);
    if (!core) return core.error();
    return io::WriteCloserPtr(std::make_unique<GzipWriter>(std::move(*core), target, std::move(header)));
  });
}

int64_t MemoryFor(const Params& p, bool for_writing) {
  if (!for_writing) return 256 * kKiB;
  const int level = NormalisedLevel(p);
  const int64_t first = level == 1 ? 512 * kKiB : level <= 6 ? 1 * kMiB : 2 * kMiB;
  // Like zstd's: an automatic thread count is the caller's to budget.
  const int64_t threads = std::min(p.Int("threads", 0), kMaxThreads);
  // SaturatingMul keeps a large thread count's estimate from overflowing.
  return threads >= 2 ? first + SaturatingMul(BlockDeflate::MemoryPerThread(level), threads) : first;
}

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "gzip", .NewReader = NewReader, .NewWriter = NewWriter, .MemoryFor = MemoryFor,
                        .Concurrency = 0};
}

}  // namespace qv::archive::codec::gzip
