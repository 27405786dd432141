// Reads every member of a 7z archive through the 7z reader in one Stream
// pass into a CRC-32 sink, the way an archive test does, and prints one line
// of key=value pairs that bench/run_7z.sh turns into ratios against
// `7zz t`.
//
//   bench_7z [--repeat R] ARCHIVE
//
// seconds is the best wall time over R runs (opening included); bytes is the
// unpacked size of all members; blocks is how often a block was decoded from
// its start in the last run.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/format/sevenz/sevenz.h"
#include "archive/inputs.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_7z: %s\n", what.c_str());
  std::exit(1);
}

struct Pass {
  uint64_t bytes = 0;
  uint64_t blocks = 0;
};

Pass ReadAll(const std::string& path) {
  auto in = qv::archive::OpenFile(path);
  if (!in) Fail(in.error().Message());
  auto r = qv::archive::sevenz::NewReader(qv::Context::Background(), std::move(*in), {});
  if (!r) Fail(r.error().Message());
  auto entries = (*r)->Entries(qv::Context::Background());
  if (!entries) Fail(entries.error().Message());
  auto* solid = dynamic_cast<qv::archive::SolidReader*>(r->get());
  if (solid == nullptr) Fail("not a solid reader");
  Pass pass;
  std::vector<std::byte> buf(1 << 20);
  qv::Error err = solid->Stream(qv::Context::Background(), **entries,
                                [&](const qv::archive::Entry& e, qv::io::Reader& data) -> qv::Error {
                                  if (e.IsDir) return {};
                                  uLong crc = crc32(0, nullptr, 0);
                                  for (;;) {
                                    const qv::io::IoResult got = data.Read(buf);
                                    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()),
                                                static_cast<uInt>(got.n));
                                    pass.bytes += got.n;
                                    if (got.err == qv::io::ErrEOF) break;
                                    if (got.err) return got.err;
                                  }
                                  return {};
                                });
  if (err) Fail(err.Message());
  pass.blocks = qv::archive::sevenz::BlockDecodes(**r);
  (*r)->Close();
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string path;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      path = a;
    }
  }
  if (path.empty() || repeat < 1) Fail("usage: bench_7z [--repeat R] ARCHIVE");
  double best = 1e300;
  Pass pass;
  for (int i = 0; i < repeat; i++) {
    const auto start = Clock::now();
    pass = ReadAll(path);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("seconds=%.6f bytes=%llu blocks=%llu\n", best, static_cast<unsigned long long>(pass.bytes),
              static_cast<unsigned long long>(pass.blocks));
  return 0;
}
