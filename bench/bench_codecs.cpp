// Throughput of the deflate (gzip framing) and zstd writers, and of their
// readers, on one input file. Prints one line of key=value pairs that
// bench/run_codecs.sh turns into ratios against pigz and zstd.
//
//   bench_codecs --codec gzip|zstd --threads N [--level L] [--repeat R]
//                [--decode PACKED] [--chunk BYTES] FILE
//
// Both codecs: one writer with "threads" = N over the whole input, as
// pigz -p N and zstd -T N run.
// decode: the whole compressed output read back on one thread; with
// --decode, the given compressed form of FILE instead (a tool's output, so
// that both decoders read the same bytes).
// Each phase gives its best wall time and the processor time (user + sys,
// all threads) of that same round: on a shared machine wall times swing,
// the processor time much less.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/codec/codecs.h"
#include "base/io.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::archive::Params;
using qv::archive::Registry;

const Registry& Codecs() {
  static const Registry* reg = [] {
    auto* r = new Registry();
    for (qv::archive::Codec& c : qv::archive::codec::AllCodecs()) {
      if (r->AddCodec(std::move(c))) std::abort();
    }
    return r;
  }();
  return *reg;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_codecs: %s\n", what.c_str());
  std::exit(1);
}

// Output into room reserved up front, so the timing holds no reallocation
// copies that a tool writing to a file does not pay either.
class ReservedWriter final : public qv::io::Writer {
 public:
  explicit ReservedWriter(size_t room) { data_.reserve(room); }
  qv::io::IoResult Write(std::span<const std::byte> p) override {
    data_.append(reinterpret_cast<const char*>(p.data()), p.size());
    return {p.size(), {}};
  }
  std::string Take() { return std::move(data_); }

 private:
  std::string data_;
};

std::string Compress(const std::string& id, std::string_view data, const Params& p, size_t chunk) {
  ReservedWriter out(data.size() + data.size() / 16 + 4096);
  auto w = Codecs().NewCodecWriter(id, out, p);
  if (!w) Fail(w.error().Message());
  for (size_t at = 0; at < data.size(); at += chunk) {
    const auto put = (*w)->Write(qv::io::AsBytes(data.substr(at, chunk)));
    if (put.err) Fail(put.err.Message());
  }
  if (qv::Error err = (*w)->Close()) Fail(err.Message());
  return out.Take();
}

size_t Decompress(const std::string& id, qv::io::Reader& src) {
  auto r = Codecs().NewCodecReader(id, src, {});
  if (!r) Fail(r.error().Message());
  qv::io::DiscardWriter sink;
  std::vector<std::byte> buf(1 << 20);
  const qv::io::CopyResult got = qv::io::CopyBuffer(sink, **r, buf);
  if (got.err) Fail(got.err.Message());
  return static_cast<size_t>(got.n);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The whole process's processor time (every thread, user and system) where
// clock() counts it (POSIX); only wall time elsewhere.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Best {
  double wall = 1e300;
  double cpu = 0;
  void Take(double w, double c) {
    if (w < wall) {
      wall = w;
      cpu = c;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string codec = "gzip", file, packed_file;
  int threads = 1, level = 0, repeat = 3;
  size_t chunk = 256 * 1024;  // what the archive writers hand over for large files
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--codec") codec = next();
    else if (a == "--threads") threads = std::max(1, std::atoi(next().c_str()));
    else if (a == "--level") level = std::atoi(next().c_str());
    else if (a == "--repeat") repeat = std::max(1, std::atoi(next().c_str()));
    else if (a == "--decode") packed_file = next();
    else if (a == "--chunk") chunk = static_cast<size_t>(std::max(1, std::atoi(next().c_str())));
    else file = a;
  }
  if (file.empty() || (codec != "gzip" && codec != "zstd")) {
    Fail("usage: bench_codecs --codec gzip|zstd --threads N [--level L] [--repeat R] [--decode PACKED] [--chunk BYTES] FILE");
  }
  const std::string data = ReadFile(file);
  const std::string given = packed_file.empty() ? std::string() : ReadFile(packed_file);

  Params p;
  if (level > 0) p.Set("level", level);
  Best enc, dec;
  size_t packed_size = 0;
  std::string sample;  // one compressed output, for the decoding run
  for (int round = 0; round < repeat; ++round) {
    std::vector<std::string> parts(1);
    Params cp = p;
    cp.Set("threads", threads);
    const double c0 = CpuSeconds();
    const Clock::time_point t0 = Clock::now();
    parts[0] = Compress(codec, data, cp, chunk);
    enc.Take(Seconds(Clock::now() - t0), CpuSeconds() - c0);
    packed_size = 0;
    for (const std::string& part : parts) packed_size += part.size();
    sample.clear();
    for (const std::string& part : parts) sample += part;  // gzip members concatenate

    // The copy into the reader is made before the clock starts: a tool
    // reading a file pays nothing like it.
    qv::io::BytesReader src(given.empty() ? sample : given);
    const double c1 = CpuSeconds();
    const Clock::time_point t1 = Clock::now();
    if (Decompress(codec, src) != data.size()) Fail("decoded size differs");
    dec.Take(Seconds(Clock::now() - t1), CpuSeconds() - c1);
  }
  std::printf(
      "codec=%s threads=%d level=%d bytes=%zu packed=%zu encode_s=%.6f encode_cpu_s=%.6f decode_s=%.6f "
      "decode_cpu_s=%.6f\n",
      codec.c_str(), threads, level, data.size(), packed_size, enc.wall, enc.cpu, dec.wall, dec.cpu);
  return 0;
}
