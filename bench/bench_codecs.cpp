// Throughput of the deflate (gzip framing) and zstd writers, and of their
// readers, on one input file. Prints one line of key=value pairs that
// bench/run_codecs.sh turns into ratios against pigz and zstd.
//
//   bench_codecs --codec gzip|zstd --threads N [--level L] [--repeat R] FILE
//
// Both codecs: one writer with "threads" = N over the whole input, as
// pigz -p N and zstd -T N run.
// decode: the whole compressed output read back on one thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string Compress(const std::string& id, std::string_view data, const Params& p) {
  ReservedWriter out(data.size() + data.size() / 16 + 4096);
  auto w = Codecs().NewCodecWriter(id, out, p);
  if (!w) Fail(w.error().Message());
  constexpr size_t kChunk = 256 * 1024;  // what the archive writers hand over
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const auto put = (*w)->Write(qv::io::AsBytes(data.substr(at, kChunk)));
    if (put.err) Fail(put.err.Message());
  }
  if (qv::Error err = (*w)->Close()) Fail(err.Message());
  return out.Take();
}

size_t Decompress(const std::string& id, const std::string& packed) {
  qv::io::BytesReader src(packed);
  auto r = Codecs().NewCodecReader(id, src, {});
  if (!r) Fail(r.error().Message());
  qv::io::DiscardWriter sink;
  std::vector<std::byte> buf(1 << 20);
  const qv::io::CopyResult got = qv::io::CopyBuffer(sink, **r, buf);
  if (got.err) Fail(got.err.Message());
  return static_cast<size_t>(got.n);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string codec = "gzip", file;
  int threads = 1, level = 0, repeat = 3;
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
    else file = a;
  }
  if (file.empty() || (codec != "gzip" && codec != "zstd")) {
    Fail("usage: bench_codecs --codec gzip|zstd --threads N [--level L] [--repeat R] FILE");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot open " + file);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();

  Params p;
  if (level > 0) p.Set("level", level);
  double best_enc = 1e300, best_dec = 1e300;
  size_t packed_size = 0;
  std::string sample;  // one compressed output, for the decoding run
  for (int round = 0; round < repeat; ++round) {
    std::vector<std::string> parts(1);
    const Clock::time_point t0 = Clock::now();
    Params cp = p;
    cp.Set("threads", threads);
    parts[0] = Compress(codec, data, cp);
    best_enc = std::min(best_enc, Seconds(Clock::now() - t0));
    packed_size = 0;
    for (const std::string& part : parts) packed_size += part.size();
    sample.clear();
    for (const std::string& part : parts) sample += part;  // gzip members concatenate

    const Clock::time_point t1 = Clock::now();
    if (Decompress(codec, sample) != data.size()) Fail("decoded size differs");
    best_dec = std::min(best_dec, Seconds(Clock::now() - t1));
  }
  std::printf("codec=%s threads=%d level=%d bytes=%zu packed=%zu encode_s=%.6f decode_s=%.6f\n", codec.c_str(), threads,
              level, data.size(), packed_size, best_enc, best_dec);
  return 0;
}
