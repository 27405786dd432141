// RAR key derivations against outside oracles: the RAR 3 derivation against
// python3-rarfile's (whose pure-Python SHA-1 takes some seconds), the RAR 5
// one against Python's own PBKDF2; encrypted-header listings against
// python3-rarfile's; hand-made members decrypted by outside readers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/crypt_fixtures.h"
#include "archive/format/rar/libarchive_samples.h"
#include "archive/format/rar/decoder/decoder.h"
#include "crypto/crypto.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::rar::crypt {
namespace {

std::string Hex(std::span<const std::byte> b) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::byte x : b) {
    // The high nibble comes first, so the byte 0xa5 becomes "a5".
    out += kDigits[static_cast<unsigned>(x) >> 4];
    out += kDigits[static_cast<unsigned>(x) & 15];
  }
  return out;
}

// The raw bytes of the string are hex-encoded. For passwords these are UTF-8 bytes, which the
// Python side turns back with bytes.fromhex(...).decode('utf-8').
std::string Hex(std::string_view s) { return Hex(std::as_bytes(std::span(s.data(), s.size()))); }

std::vector<std::byte> Salt(size_t n, uint8_t seed) {
  std::vector<std::byte> s(n);
  // The sum is truncated to its low 8 bits. For example, seed 7 at i = 0 gives 259, stored as 3.
  // The same seed always gives the same salt, so both sides can rebuild it from the case index.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<std::byte>(seed * 37 + i * 11);
  return s;
}

// Passwords around the length where the old SHA-1's in-place blocks start
// to matter (29 characters with a salt), not ASCII, outside the BMP, long.
const std::vector<std::string> kPasswords = {
    "a",
    "secret",
    "12345678",
    "암호입니다",
    "пароль-Ünïcödé",
    "😀 emoji 🔑",
    std::string(28, 'x'),
    std::string(29, 'y'),
    "0123456789abcdefghijklmnopqrstu",
    "The quick brown fox jumps over the lazy dog, twice over: 60ch",
    std::string(20, 'k') + "한국어로 된 조금 긴 암호 문자열",
    "mixed 日本語 and ASCII with 37 chars.",
};

// Runs Debian's own Python (it has python3-rarfile) over `input`, one case
// a line, and returns its output lines.
std::vector<std::string> RunPython(const std::string& program, const std::string& input) {
  testutil::TempDir dir;
  std::ofstream(dir.Join("prog.py")) << program;
  std::ofstream(dir.Join("in.txt")) << input;
  const testutil::RunResult r =
      testutil::Shell("/usr/bin/python3 '" + dir.Join("prog.py") + "' < '" + dir.Join("in.txt") + "'");
  // This is EXPECT rather than ASSERT, so the lines are still returned on failure. Callers check
  // the line count before indexing.
  EXPECT_EQ(r.exit, 0) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(RarCrypt, Rar3KeyAndIvEqualRarfiles) {
  std::string input;
  std::vector<std::vector<std::byte>> salts;
  for (size_t i = 0; i < kPasswords.size(); ++i) {
    // One case without a salt, as archives without the salt flag have.
    salts.push_back(i == 3 ? std::vector<std::byte>{} : Salt(8, static_cast<uint8_t>(i)));
    // An empty salt hexes to nothing and leaves a trailing space. Python's split drops it, and the
    // appended '' then stands in as the salt.
    input += Hex(kPasswords[i]) + " " + Hex(salts.back()) + "\n";
  }
  const std::vector<std::string> want = RunPython(
      "import sys, rarfile\n"
      "for line in sys.stdin:\n"
      "    pw, salt = (line.split() + [''])[:2]\n"
      "    k, iv = rarfile.rar3_s2k(bytes.fromhex(pw).decode('utf-8'), bytes.fromhex(salt))\n"
      "    print(k.hex(), iv.hex())\n",
      input);
  // One output line per password is required before want[i] is indexed.
  ASSERT_EQ(want.size(), kPasswords.size());
  for (size_t i = 0; i < kPasswords.size(); ++i) {
    SCOPED_TRACE(kPasswords[i]);
    Result<Rar3Key> k = DeriveRar3(kPasswords[i], salts[i]);
    ASSERT_TRUE(k) << k.error().Message();
    // Key and IV are joined with one space, matching the two fields Python prints.
    EXPECT_EQ(Hex(k->key) + " " + Hex(k->iv), want[i]);
  }
}

TEST(RarCrypt, Rar5KeysEqualPythonsPbkdf2AtTheThreeCounts) {
  struct Case {
    std::string password;
    int log2;
  };
  std::vector<Case> cases;
  // Log2 counts cycle 1, 5, 9 with the index. For example, i = 4 gives 4 % 3 * 4 + 1 = 5, which is
  // 32 rounds.
  for (size_t i = 0; i < kPasswords.size(); ++i) cases.push_back({kPasswords[i], static_cast<int>(i % 3) * 4 + 1});
  // The extra case uses log2 15, which is 32768 rounds.
  cases.push_back({"password", 15});
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i) {
    input += Hex(cases[i].password) + " " + Hex(Salt(16, static_cast<uint8_t>(i))) + " " +
             std::to_string(cases[i].log2) + "\n";
  }
  const std::vector<std::string> want = RunPython(
      "import sys, hashlib\n"
      "for line in sys.stdin:\n"
      "    pw, salt, n = line.split()\n"
      "    pw, salt, c = bytes.fromhex(pw), bytes.fromhex(salt), 1 << int(n)\n"
      "    f = lambda k: hashlib.pbkdf2_hmac('sha256', pw, salt, k)\n"
      "    chk = bytearray(8)\n"
      "    for i, b in enumerate(f(c + 32)): chk[i % 8] ^= b\n"
      "    print(f(c).hex(), f(c + 16).hex(), chk.hex())\n",
      input);
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].password);
    // The salt is rebuilt from the same index i that seeded the Python input.
    Result<Rar5Keys> k = DeriveRar5(cases[i].password, Salt(16, static_cast<uint8_t>(i)), cases[i].log2);
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(Hex(k->key) + " " + Hex(k->hash_key) + " " + Hex(k->check), want[i]);
  }
}

}  // namespace
}  // namespace qv::archive::rar::crypt

namespace qv::archive::rar::testing {
namespace {

std::string DataPath(const std::string& name) {
  const auto d = testutil::TestDataDir("rar");
  // The test is marked failed but still goes on, joining the name onto "." so a path is returned.
  if (!d) ADD_FAILURE() << "the RAR test set is missing";
  const std::u8string u = (d.value_or(".") / name).u8string();
  return std::string(u.begin(), u.end());
}

ReadOptions WithPassword(const std::string& pw) {
  ReadOptions o;
  o.Password = Secret(std::string_view(pw));
  return o;
}

// The header-encrypted sample lists as python3-rarfile lists it.
TEST(RarEncrypted, EncryptedHeaderListingEqualsRarfiles) {
  Samples& s = Samples::Get();
  for (const auto& [path, pw] : {std::pair<std::string, std::string>{s.Path("test_read_format_rar_encryption_header.rar"),
                                                                     "12345678"},
                                 {DataPath("v29_hdr_aes.rar"), "secret"},
                                 {DataPath("v5_hdr_aes.rar"), "password"}}) {
    SCOPED_TRACE(path);
    // TZ=UTC makes Python's listed times independent of the machine's time zone. Each line is
    // name|size|isdir|time; folders lose their trailing slash and list size 0.
    const testutil::RunResult run = testutil::Shell(
        "TZ=UTC /usr/bin/python3 -c \"import sys, rarfile\n"
        "f = rarfile.RarFile(sys.argv[1]); f.setpassword(sys.argv[2])\n"
        "for i in f.infolist(): print('%s|%d|%d|%04d-%02d-%02d %02d:%02d:%02d' % ((i.filename.rstrip('/'), "
        "0 if i.isdir() else i.file_size, i.isdir()) + tuple(i.date_time)))\" '" +
        path + "' '" + pw + "'");
    ASSERT_EQ(run.exit, 0) << run.out;
    // Multisets ignore listing order but still count duplicate lines.
    std::multiset<std::string> want, got;
    std::istringstream lines(run.out);
    for (std::string l; std::getline(lines, l);) want.insert(l);
    Result<ReaderPtr> r = OpenFile(path, WithPassword(pw));
    ASSERT_TRUE(r) << r.error().Message();
    for (const Entry& e : ListOf(*r.value())) {
      // Each entry is built in the same name|size|isdir|time form as the Python lines.
      got.insert(e.Path + "|" + std::to_string(e.Size) + "|" + (e.IsDir ? "1" : "0") + "|" + Stamp(e.ModTime));
    }
    EXPECT_EQ(got, want);
  }
}

// Outside readers decrypt the members our derivation and cipher made.
TEST(RarEncrypted, HandMadeMembersDecryptWithOutsideReaders) {
  // The content is longer than one 16-byte block, so chaining between blocks is exercised.
  const std::string content = "Encrypted content that spans more than one block of sixteen.\n";
  for (const int version : {29, 20}) {
    SCOPED_TRACE(version);
    // Two short passwords and one of 40 characters.
    for (const std::string& pw : {std::string("pw"), std::string("odd"), std::string(40, 'L')}) {
      SCOPED_TRACE(pw);
      R4Archive a;
      a.files = {EncryptedRar4("secret.txt", content, pw, version)};
      const std::string bytes = BuildRar4(a);
      // unar decrypts the RAR 2.0 cipher but not RAR 3 AES, and no local
      // tool decrypts RAR 3 data: there python3-rarfile's key and
      // python3-cryptography's AES decrypt the packed bytes.
      testutil::TempDir dir;
      WriteFile(dir.Join("made.rar"), bytes);
      const R4File& f = a.files[0];
      // The member's packed, still-encrypted bytes are written alone so the Python path can
      // decrypt them without parsing the archive.
      WriteFile(dir.Join("packed"), f.data);
      testutil::RunResult run;
      if (version == 20) {
        run = testutil::Shell("cd '" + dir.path().string() + "' && unar -q -f -o out -p '" + pw + "' made.rar");
      } else {
        run = testutil::Shell(
            "cd '" + dir.path().string() +
            "' && mkdir out && /usr/bin/python3 -c \"import rarfile\n"
            "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
            "key, iv = rarfile.rar3_s2k('" + pw + "', bytes.fromhex('1122334455667788'))\n"
            "d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()\n"
            "plain = d.update(open('packed', 'rb').read()) + d.finalize()\n"
            "open('out/secret.txt', 'wb').write(plain[:" + std::to_string(content.size()) + "])\"");
      }
      ASSERT_EQ(run.exit, 0) << run.out;
      // Either path must leave the decrypted member at out/secret.txt.
      EXPECT_EQ(ReadFileBytes(dir.path() / "out" / "secret.txt"), content);
    }
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing
