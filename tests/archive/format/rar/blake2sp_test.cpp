// BLAKE2sp against libb2: digests recorded from libb2 for a few lengths (so
// the test also runs where libb2 is absent), and natively libb2 itself
// through Python's ctypes for lengths up to 4 MiB, fed in uneven pieces.
#include "archive/format/rar/decoder/blake2sp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::rar {
namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Byte i is (i * 7 + 3) mod 256, so i = 0 gives 3 and i = 1 gives 10. The pattern repeats every
  // 256 bytes, which lets the Python script rebuild it from one 256-byte block.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Feeds the data in pieces of 1, 2, 3, ... bytes, crossing block and leaf
// boundaries at every offset.
std::string HexDigest(const std::string& data, bool uneven) {
  Blake2sp h;
  if (uneven) {
    size_t at = 0, step = 1;
    while (at < data.size()) {
      const size_t n = std::min(step, data.size() - at);
      h.Update(std::as_bytes(std::span(data.data() + at, n)));
      at += n;
      // Piece sizes run 1, 2, …, 700 and then start again at 1. Short inputs therefore see every
      // small size, and long ones still finish in few calls.
      step = step % 700 + 1;
    }
  } else {
    h.Update(std::as_bytes(std::span(data.data(), data.size())));
  }
  const auto d = h.Final();
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    // The buffer holds two hex digits and snprintf's terminating NUL.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Blake2sp, RecordedDigests) {
  const std::pair<size_t, const char*> cases[] = {
      {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
      {1, "456da349adc8eaa1ee5fd8397d9c181c21a8e9173ad90f22613fd34e1d576d44"},
      {64, "e375bba69fb1c84c7f202f06e71090695f81786b7413da0cd0126e15a0f80181"},
      {65, "11a6af420901450dd27b0babec0c484c4f7710330040136a17e79df6c54106ae"},
      {511, "63a8cc6d628b88d471d4f81035b367f62b8a14dbf55bd9cca0d945dae8e226cf"},
      {512, "201135254f94f0cf5307da6ae28daf819258fd08df8249684ffbbded6c23e0e5"},
      {513, "4524c7cfa3a7cde180691ba1a3c0d4b9fc20ced214f27e65f5c76dbb0ff44c91"},
      {100000, "c44a8daf4aa4df050711ea5a0b62e279b6953378eae3459b2d4adcd509e1b929"},
  };
  for (const auto& [n, want] : cases) {
    SCOPED_TRACE(n);
    const std::string data = Pattern(n);
    EXPECT_EQ(HexDigest(data, false), want);
    EXPECT_EQ(HexDigest(data, true), want);
  }
}

TEST(Blake2sp, MatchesLibb2UpTo4MiB) {
#ifdef _WIN32
  GTEST_SKIP() << "libb2 is checked by the native build";
#else
  // Lengths sit on either side of 64-byte block edges and reach 4u << 20, which is 4 MiB.
  const std::vector<size_t> lengths = {0, 2, 63, 448, 449, 4095, 4096, 65537, 1000003, 4u << 20};
  testutil::TempDir dir;
  std::string script =
      "import ctypes\n"
      "l = ctypes.CDLL('libb2.so.1')\n"
      "l.blake2sp.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,"
      " ctypes.c_size_t]\n"
      "full = bytes((i * 7 + 3) & 255 for i in range(256)) * (" + std::to_string((4u << 20) / 256 + 1) + ")\n"
      "for n in [";
  for (size_t n : lengths) script += std::to_string(n) + ",";
  script += "]:\n"
            "    out = ctypes.create_string_buffer(32)\n"
            "    l.blake2sp(out, full[:n], None, 32, n, 0)\n"
            "    print(out.raw.hex())\n";
  {
    std::ofstream f(dir.path() / "b2.py");
    f << script;
  }
  const testutil::RunResult run = testutil::Shell("/usr/bin/python3 " + (dir.path() / "b2.py").string());
  // The script's output is shown when it fails, for example when libb2.so.1 cannot be loaded.
  ASSERT_EQ(run.exit, 0) << run.out;
  std::istringstream lines(run.out);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    // Only inputs under 1 MiB are fed unevenly. Larger ones go in one Update, which keeps the 1
    // MiB and 4 MiB cases to a single call.
    EXPECT_EQ(HexDigest(Pattern(n), n < (1u << 20)), want);
  }
#endif
}

}  // namespace
}  // namespace qv::archive::rar
