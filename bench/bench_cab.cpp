// Reads one member of a cabinet through the cabinet reader's one-pass
// Stream (the way the engine tests and extracts cabinets), hashing its bytes
// with MD5 as `cabextract -t` does, and prints one line of key=value pairs
// for bench/run_cab.sh.
//
//   bench_cab [--repeat R] CABINET MEMBER
//
// seconds is the best wall time over R runs (opening included); md5 is the
// member's MD5 in hexadecimal.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/detect.h"
#include "archive/reader.h"
#include "base/context.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_cab: %s\n", what.c_str());
  std::exit(1);
}

struct Run {
  double seconds = 0;
  int64_t size = 0;
  std::string md5;
};

Run ReadOnce(const std::string& cabinet, const std::string& member) {
  const auto start = Clock::now();
  const qv::Context ctx = qv::Context::Background();
  auto r = qv::archive::OpenPath(ctx, cabinet, {});
  if (!r) Fail(r.error().Message());
  auto entries = (*r)->Entries(ctx);
  if (!entries) Fail(entries.error().Message());
  std::vector<qv::archive::Entry> chosen;
  for (const auto& e : **entries) {
    if (e.Path == member) chosen.push_back(e);
  }
  if (chosen.empty()) Fail("no member " + member);
  auto* solid = dynamic_cast<qv::archive::SolidReader*>(r->get());
  if (solid == nullptr) Fail("not a one-pass reader");

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) Fail("MD5 unavailable");
  Run run;
  std::vector<std::byte> buf(1 << 20);
  const qv::Error err =
      solid->Stream(ctx, chosen, [&](const qv::archive::Entry&, qv::io::Reader& data) -> qv::Error {
        for (;;) {
          const qv::io::IoResult got = data.Read(buf);
          EVP_DigestUpdate(md.get(), buf.data(), got.n);
          run.size += static_cast<int64_t>(got.n);
          if (got.err == qv::io::ErrEOF) return {};
          if (got.err) return got.err;
        }
      });
  if (err) Fail(err.Message());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  for (unsigned i = 0; i < len; i++) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    run.md5 += hex;
  }
  (void)(*r)->Close();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  qv::archive::RegisterBuiltins();
  int repeat = 1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2 || repeat < 1) Fail("usage: bench_cab [--repeat R] CABINET MEMBER");
  Run best;
  for (int i = 0; i < repeat; i++) {
    const Run run = ReadOnce(args[0], args[1]);
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  std::printf("member=%s size=%lld md5=%s seconds=%.6f\n", args[1].c_str(), static_cast<long long>(best.size),
              best.md5.c_str(), best.seconds);
  return 0;
}
