// Encrypted members: ZipCrypto's check byte, WinZip AES key sizes, verifier,
// counter mode and authentication code, and how each failure shows.
#include <gtest/gtest.h>

#include "archive/format/zip/winzip_aes.h"
#include "archive/format/zip/zip_test_util.h"

namespace qv::archive::zip::testing {
namespace {

// 32 bytes; AesMember takes the first 4 + 4 × strength of them, so 8, 12 or 16 bytes for strengths
// 1, 2 and 3.
const std::string kSalt32 = "0123456789abcdef0123456789abcdef";

// A linear congruential step that keeps bits 16–23 of each state, so the same seed always gives
// the same bytes.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Flag bit 0 marks encryption, and 0x09 adds bit 3 for a data descriptor. The check byte is either
// the high byte of dosTime (0xAB) or the top byte of the CRC.
Member ZipCryptoMember(std::string name, std::string_view password, std::string plain, bool checkFromTime,
                       uint16_t flags = 1) {
  Member m;
  m.name = std::move(name);
  m.flags = flags;
  m.plain = plain;
  m.dosTime = 0xAB00;  // 21:24:00
  const uint8_t check = checkFromTime ? 0xAB : static_cast<uint8_t>(Crc(plain) >> 24);
  m.data = ZipCryptoEncrypt(password, plain, check);
  return m;
}

// Method 99 marks AES. The real method, the vendor version and the strength go in the extra field,
// which is copied to both headers. AE-2 records CRC 0. `packed`, when given, is what gets
// encrypted, while `plain` stays the expected output.
Member AesMember(std::string name, std::string_view password, int strength, int vendor, std::string plain,
                 uint16_t method = 0, std::optional<std::string> packed = std::nullopt) {
  Member m;
  m.name = std::move(name);
  m.flags = 1;
  m.method = 99;
  m.plain = plain;
  m.centralExtra = AesExtra(static_cast<uint16_t>(vendor), static_cast<uint8_t>(strength), method);
  m.localExtra = m.centralExtra;
  m.crc = vendor == 2 ? 0 : Crc(plain);
  m.data = AesEncrypt(password, strength, packed ? *packed : plain, kSalt32.substr(0, 4 + 4 * static_cast<size_t>(strength)));
  return m;
}

// Toggles the low bit of one byte and returns the changed copy.
std::string Flip(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// The one member's stored bytes live right after its 30-byte header and
// name in a one-member archive.
size_t DataStart(const Member& m) { return 30 + m.name.size() + m.localExtra.size(); }

TEST(ZipCrypto, CheckByteAndPassword) {
  const std::string text = "secret text, stored and encrypted with the traditional scheme\n";
  // Built with empty data and then overwritten: the encrypted bytes are the deflate stream, while
  // the check byte comes from the uncompressed data's CRC.
  Member deflated = ZipCryptoMember("d", "pw", "", false);
  const std::string big(20000, 'q');
  deflated.method = 8;
  deflated.plain = big;
  deflated.data = ZipCryptoEncrypt("pw", Deflate(big), static_cast<uint8_t>(Crc(big) >> 24));

  struct Case {
    const char* why;
    Member m;
    std::string password;
    std::string want;
  } cases[] = {
      {"check byte from the CRC", ZipCryptoMember("a", "pw", text, false), "pw", text},
      {"check byte from the DOS time, no data descriptor", ZipCryptoMember("b", "pw", text, true), "pw", text},
      {"check byte from the DOS time, data descriptor", ZipCryptoMember("c", "pw", text, true, 0x09), "pw", text},
      {"check byte from the CRC, data descriptor", ZipCryptoMember("c", "pw", text, false, 0x09), "pw", text},
      {"deflated", deflated, "pw", big},
      {"a password of any bytes", ZipCryptoMember("k", "암호\x01\xFF", text, false), "암호\x01\xFF", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome o = ReadOnly(Simple({c.m}), WithPassword(c.password));
    EXPECT_FALSE(o.err) << o.err.Message();
    EXPECT_EQ(o.data, c.want);
  }
}

// The deflated member uses Noise so that wrong-key bytes fail inside the deflate decoder or its
// CRC.
TEST(ZipCrypto, Failures) {
  const std::string text = "payload of the encrypted member";
  const Member good = ZipCryptoMember("f", "right", text, false);

  const std::string noise = Noise(3000, 5);
  Member deflated = good;
  deflated.name = "d";
  deflated.method = 8;
  deflated.plain = noise;
  deflated.data = ZipCryptoEncrypt("right", Deflate(noise), static_cast<uint8_t>(Crc(noise) >> 24));

  // Wrong passwords: most fail the check byte; about 2 in 256 pass it, and
  // the data then fails, its CRC or its decoding, as damage would, with a
  // word that the password may be wrong: no wrong-password failure, which
  // only the check byte proves. Find one of each among fixed candidates.
  for (const Member& m : {good, deflated}) {
    SCOPED_TRACE(m.name);
    std::optional<std::string> refused, passed;
    // Candidate passwords are fixed ("wrong-0", "wrong-1", …), so the loop finds the same refused
    // and passed ones on every run, and stops once it has both.
    for (int i = 0; i < 2000 && (!refused || !passed); ++i) {
      const std::string pw = Sprintf("wrong-%d", i);
      const Outcome o = ReadOnly(Simple({m}), WithPassword(pw));
      if (Is(o.err, ErrWrongPassword)) {
        if (!refused) refused = pw;
        EXPECT_EQ(o.err.Message(),
                  Sprintf("archive: %s: open: archive: 암호가 틀림: ZipCrypto 확인값이 맞지 않는다", m.name));
        EXPECT_EQ(o.data, "");
      } else {
        if (!passed) passed = pw;
        ASSERT_TRUE(o.err);
        // A deflated member can also run out of input, which shows as an unexpected EOF instead of
        // corruption.
        EXPECT_TRUE(Is(o.err, ErrCorrupt) || Is(o.err, io::ErrUnexpectedEOF)) << o.err.Message();
        EXPECT_NE(o.err.Message().find("(ZipCrypto; 1바이트 확인값은 맞았지만 틀린 암호일 수 있다) — 암호를 확인한다"),
                  std::string::npos)
            << o.err.Message();
        // A stored member's wrong bytes show at its CRC.
        if (m.method == 0) {
          EXPECT_EQ(As<ErrEntry>(o.err)->Op, "crc");
        }
      }
    }
    EXPECT_TRUE(refused && passed);
  }

  Member tiny = good;
  // Eleven bytes cannot hold the 12-byte encryption header, so the member is refused at open.
  tiny.data = good.data.substr(0, 11);
  tiny.compSize = 11;
  Outcome o = ReadOnly(Simple({tiny}), WithPassword("right"));
  EXPECT_TRUE(Is(o.err, ErrCorrupt));
  EXPECT_EQ(o.err.Message(),
            "archive: f: open: archive: 손상된 아카이브: 암호 머리 12바이트가 들어갈 자리가 없다 (압축 크기 11)");

  // The header is cut by the end of the input.
  o = ReadOnly(CutAtEnd(good, 5), WithPassword("right"));
  EXPECT_EQ(o.err.Message(),
            "archive: f: open: archive: 손상된 아카이브: 암호 머리를 읽지 못했다: unexpected EOF");
  EXPECT_TRUE(Is(o.err, io::ErrUnexpectedEOF));
}

// Covers all three strengths with AE-1 and AE-2, both stored and deflated; for a deflated member
// the extra field carries method 8.
TEST(WinZipAes, KeySizesAndVendorVersions) {
  const std::string plain = Noise(1000, 3);
  const std::string text(5000, 't');
  for (const int strength : {1, 2, 3}) {
    for (const int vendor : {1, 2}) {
      SCOPED_TRACE(Sprintf("strength %d, AE-%d", strength, vendor));
      const Outcome stored = ReadOnly(Simple({AesMember("s", "pw", strength, vendor, plain)}), WithPassword("pw"));
      EXPECT_FALSE(stored.err) << stored.err.Message();
      EXPECT_EQ(stored.data, plain);
      const Outcome deflated =
          ReadOnly(Simple({AesMember("d", "pw", strength, vendor, text, 8, Deflate(text))}), WithPassword("pw"));
      EXPECT_FALSE(deflated.err) << deflated.err.Message();
      EXPECT_EQ(deflated.data, text);
    }
  }
}

TEST(WinZipAes, AuthenticationAndCrc) {
  const std::string plain = Noise(1000, 9);
  const Member good = AesMember("f", "pw", 3, 2, plain);
  const std::string archive = Simple({good});
  // Strength 3 has a 16-byte salt, then a 2-byte verifier; stored data is 1000 bytes, so the
  // authentication code starts 1000 bytes later.
  const size_t data = DataStart(good) + 16 + 2;  // after salt and verifier
  const size_t code = data + plain.size();
  const std::string authFailed =
      "archive: f: read: archive: 손상된 아카이브: AES 인증 코드가 맞지 않는다 (내용이 상했거나 암호가 65,536분의 1 로 통과했다)";

  Member ae1 = AesMember("f", "pw", 1, 1, plain);
  // AE-1 checks the CRC, so this wrong value fails only after all data has been given.
  ae1.crc = 0x12345678;
  Member ae2 = AesMember("f", "pw", 1, 2, plain);  // stores CRC 0

  // With a junk tail after the deflate stream, the codec ends before the
  // encrypted data does; the rest must still be authenticated.
  const std::string text(3000, 'z');
  const Member tail = AesMember("f", "pw", 2, 2, text, 8, Deflate(text) + "JUNK!");
  // Salt 12 for strength 2, verifier 2, then the deflate stream; + 2 lands on the third byte of
  // "JUNK!".
  const size_t tailJunk = DataStart(tail) + 12 + 2 + Deflate(text).size() + 2;

  struct Case {
    const char* why;
    std::string archive;
    size_t got;           // plain bytes handed out before the failure
    std::string message;  // empty: no failure
  } cases[] = {
      {"untouched", archive, 1000, ""},
      {"one encrypted data byte changed", Flip(archive, data + 500), 1000, authFailed},
      {"the last data byte changed", Flip(archive, code - 1), 1000, authFailed},
      {"one code byte changed", Flip(archive, code + 9), 1000, authFailed},
      {"AE-1 with a wrong CRC", Simple({ae1}), 1000,
       "archive: f: crc: archive: 손상된 아카이브: CRC 불일치 (기록 12345678, 실제 " + Sprintf("%08x", Crc(plain)) +
           ")"},
      {"AE-2 stores no CRC", Simple({ae2}), 1000, ""},
      {"data after the codec's end, intact", Simple({tail}), 3000, ""},
      {"data after the codec's end, changed", Flip(Simple({tail}), tailJunk), 3000, authFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome o = ReadOnly(c.archive, WithPassword("pw"));
    EXPECT_EQ(o.data.size(), c.got);
    EXPECT_EQ(o.err.Message(), c.message);
    if (!c.message.empty()) {
      EXPECT_TRUE(Is(o.err, ErrCorrupt));
    }
  }

  // The verdict arrives with the last data bytes, from the same read.
  Result<ReaderPtr> r = OpenBytes(Flip(archive, data + 1), WithPassword("pw"));
  ASSERT_TRUE(r.ok());
  Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), List(**r)[0]);
  ASSERT_TRUE(s.ok());
  std::string buf(4096, '\0');
  const io::IoResult got = (*s)->Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
  EXPECT_EQ(got.n, 1000u);
  EXPECT_EQ(got.err.Message(), authFailed);
}

// Whatever layer fails inside a member's data, the error names the member.
TEST(ZipMemberErrors, EveryDataErrorNamesTheMember) {
  const std::string plain(3000, 'p');
  const Member aes = AesMember("dir/m", "pw", 3, 1, plain);
  const std::string aes_zip = Simple({aes});
  const size_t data = DataStart(aes) + 16 + 2;
  const size_t code = data + plain.size();
  std::string zeroed_code = aes_zip;
  // Zeroes the first ten bytes at the code offset.
  zeroed_code.replace(code, 10, std::string(10, '\0'));

  Member bad_deflate;
  bad_deflate.name = "dir/m";
  bad_deflate.method = 8;
  bad_deflate.plain = plain;
  bad_deflate.data = "\xff\xff\xff\xff\xff\xff";  // block type 3, which does not exist
  Member wrong_crc;
  wrong_crc.name = "dir/m";
  wrong_crc.data = plain;
  // A stored CRC that cannot match the data.
  wrong_crc.crc = 0x12345678;
  // Deflated, so that 100 bytes could come from its data: a stored member
  // that short fails when opened, as its size cannot be.
  Member short_data;
  short_data.name = "dir/m";
  short_data.method = 8;
  short_data.plain = "only this";
  short_data.data = Deflate("only this");
  // The header claims 100 bytes, but the deflate stream yields only nine.
  short_data.size = 100;

  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"bad deflate block", Simple({bad_deflate})},
      {"flipped AES ciphertext", Flip(aes_zip, data + 100)},
      {"zeroed authentication code", zeroed_code},
      {"wrong CRC", Simple({wrong_crc})},
      {"short data", Simple({short_data})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = ReadOnly(c.archive, WithPassword("pw"));
    ASSERT_TRUE(o.err);
    const ErrEntry* e = As<ErrEntry>(o.err);
    ASSERT_NE(e, nullptr) << o.err.Message();
    EXPECT_EQ(e->Path, "dir/m");
    // Data failures show as either a "read" or a "crc" operation, never as "open".
    EXPECT_TRUE(e->Op == "read" || e->Op == "crc") << e->Op;
    EXPECT_TRUE(o.err.Message().starts_with("archive: dir/m: ")) << o.err.Message();
  }
}

TEST(WinZipAes, SetupFailures) {
  const std::string plain = "short";
  const Member good = AesMember("f", "pw", 3, 2, plain);

  // No plain data: the member is only salt, verifier and authentication code.
  Member empty = AesMember("f", "pw", 1, 2, "");
  Member emptyBadCode = empty;
  // The last stored byte belongs to the authentication code.
  emptyBadCode.data = Flip(empty.data, empty.data.size() - 1);
  Member strength4 = good;
  strength4.centralExtra = AesExtra(2, 4, 0);
  strength4.localExtra = strength4.centralExtra;
  Member tooSmall = AesMember("f", "pw", 1, 2, "");
  // For strength 1 the overhead is 8 + 2 + 10 = 20 bytes, so 19 cannot hold it.
  tooSmall.data = tooSmall.data.substr(0, 19);

  struct Case {
    const char* why;
    std::string archive;
    std::string password;
    Error sentinel;
    std::string message;  // empty: reads "" without error
  } cases[] = {
      {"wrong password", Simple({good}), "PW", ErrWrongPassword,
       "archive: f: open: archive: 암호가 틀림: AES 확인값이 맞지 않는다"},
      {"strength 4", Simple({strength4}), "pw", ErrCorrupt,
       "archive: f: open: archive: 손상된 아카이브: AES 세기 값 4 를 모른다 (1·2·3 이어야 한다)"},
      {"smaller than salt, verifier and code", Simple({tooSmall}), "pw", ErrCorrupt,
       "archive: f: open: archive: 손상된 아카이브: AES 덧붙임 20바이트가 들어갈 자리가 없다 (압축 크기 19)"},
      {"salt cut by the end of the input", CutAtEnd(good, 10), "pw", ErrCorrupt,
       "archive: f: open: archive: 손상된 아카이브: AES 소금을 읽지 못했다: unexpected EOF"},
      {"code cut by the end of the input", CutAtEnd(good, 16 + 2 + 5 + 3), "pw", ErrCorrupt,
       "archive: f: read: archive: 손상된 아카이브: AES 인증 코드를 읽지 못했다: unexpected EOF"},
      {"data cut before the code", CutAtEnd(good, 16 + 2 + 3), "pw", ErrCorrupt, ""},
      {"no data, only the overhead", Simple({empty}), "pw", Error{}, ""},
      // Nothing is due, so the verdict comes from the probe for more data.
      {"no data, wrong code", Simple({emptyBadCode}), "pw", ErrCorrupt,
       "archive: f: read: archive: 손상된 아카이브: AES 인증 코드가 맞지 않는다 (내용이 상했거나 암호가 65,536분의 1 로 통과했다)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome o = ReadOnly(c.archive, WithPassword(c.password));
    // No sentinel means the read must succeed; the case's message is not used.
    if (!c.sentinel) {
      EXPECT_FALSE(o.err) << o.err.Message();
      continue;
    }
    EXPECT_TRUE(Is(o.err, c.sentinel)) << o.err.Message();
    // When the message is empty but a sentinel is set, as for the cut data, only the kind of error
    // is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(o.err.Message(), c.message);
    }
  }
}

TEST(WinZipAes, CounterMode) {
  // 32 bytes give AES-256.
  std::string key(32, '\x5A');
  Result<crypto::Aes> ecb = crypto::Aes::New(std::as_bytes(std::span(key)));
  ASSERT_TRUE(ecb.ok());
  // Encrypts one block whose first eight bytes hold the counter in little-endian order and whose
  // other eight are zero.
  auto block = [&ecb](uint64_t counter) {
    std::array<std::byte, 16> in{}, out{};
    for (int i = 0; i < 8; ++i) in[static_cast<size_t>(i)] = static_cast<std::byte>(counter >> (8 * i));
    EXPECT_FALSE(ecb->EncryptBlocks(in, out));
    return std::string(reinterpret_cast<const char*>(out.data()), 16);
  };

  // The keystream of 300 blocks at once, and again in uneven pieces.
  const size_t n = 300 * 16;
  std::string whole(n, '\0');
  {
    Result<crypto::Aes> a = crypto::Aes::New(std::as_bytes(std::span(key)));
    WinZipCTR ctr(std::move(*a));
    // XORing the keystream into zeros leaves the keystream itself.
    ASSERT_FALSE(ctr.XORKeyStream(std::as_writable_bytes(std::span(whole))));
  }
  std::string pieces(n, '\0');
  {
    Result<crypto::Aes> a = crypto::Aes::New(std::as_bytes(std::span(key)));
    WinZipCTR ctr(std::move(*a));
    size_t at = 0;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 57, …, so pieces cross block edges at many offsets;
    // the last is cut to what remains.
    for (size_t step = 1; at < n; step = step * 3 % 1037 + 1) {
      const size_t take = std::min(step, n - at);
      ASSERT_FALSE(ctr.XORKeyStream(std::as_writable_bytes(std::span(pieces).subspan(at, take))));
      at += take;
    }
  }
  EXPECT_EQ(pieces, whole);
  // The first block encrypts counter 1; the 256th, counter 256 (a carry
  // into the second byte); the 300th, counter 300.
  EXPECT_EQ(whole.substr(0, 16), block(1));
  EXPECT_EQ(whole.substr(255 * 16, 16), block(256));
  // The counter keeps counting after the carry: index 256 holds counter 257.
  EXPECT_EQ(whole.substr(256 * 16, 16), block(257));
  EXPECT_EQ(whole.substr(299 * 16, 16), block(300));
}

}  // namespace
}  // namespace qv::archive::zip::testing
