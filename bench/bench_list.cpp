// Opens one archive the way a listing does (OpenPath, then Entries) and
// prints one line of key=value pairs that bench/run_list.sh turns into
// ratios against 7-Zip and Info-ZIP unzip.
//
//   bench_list [--repeat R] ARCHIVE
//
// seconds is the best wall time over R runs from OpenPath to the end of
// Entries; cpu is the user+system time of that run; rss_kb is the peak
// resident size of the process and base_kb what it was before the first
// opening, so (rss_kb - base_kb) / entries is the memory an entry costs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/builtins.h"
#include "archive/detect.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_list: %s\n", what.c_str());
  std::exit(1);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  qv::archive::RegisterBuiltins();
  int repeat = 1;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else path = a;
  }
  if (path.empty()) Fail("usage: bench_list [--repeat R] ARCHIVE");
  const long base = PeakKB();
  double best = 0, bestCpu = 0;
  size_t count = 0;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    auto reader = qv::archive::OpenPath(qv::Context::Background(), path, {});
    if (!reader) Fail(reader.error().Message());
    auto entries = (*reader)->Entries(qv::Context::Background());
    if (!entries) Fail(entries.error().Message());
    count = (*entries)->size();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    if (qv::Error err = (*reader)->Close()) Fail(err.Message());
    if (r == 0 || s < best) best = s, bestCpu = cpu;
  }
  std::printf("entries=%zu seconds=%.6f cpu=%.6f rss_kb=%ld base_kb=%ld\n", count, best, bestCpu, PeakKB(), base);
  return 0;
}
