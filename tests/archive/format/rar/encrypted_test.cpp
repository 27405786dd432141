// Encrypted RAR archives: the team's test set and libarchive's samples with
// the right, a wrong and no password; symbolic links whose target lives in
// the header.
#include <zlib.h>

#include "archive/format/rar/crypt_fixtures.h"
#include "archive/format/rar/libarchive_samples.h"

namespace qv::archive::rar::testing {
namespace {

// Returns the "rar" test-data directory; when it is absent, the running test is marked failed but
// still gets "." so callers go on and fail at their own open instead of reading an empty optional.
std::filesystem::path DataDir() {
  const auto d = testutil::TestDataDir("rar");
  if (!d) ADD_FAILURE() << "the RAR test set is missing";
  return d.value_or(".");
}

// Joins the name through u8string and copies its UTF-8 code units byte by byte, so a non-ASCII
// member or archive name reaches OpenFile as UTF-8 whatever the platform's narrow encoding is.
std::string DataPath(const std::string& name) {
  const std::u8string u = (DataDir() / name).u8string();
  return std::string(u.begin(), u.end());
}

// Builds read options with the password as the only field set; the tests pass it the right
// password, a wrong one and one with a character added.
ReadOptions WithPassword(const std::string& pw) {
  ReadOptions o;
  o.Password = Secret(std::string_view(pw));
  return o;
}

// member -> SHA-256 of its content, from the manifest.
std::map<std::string, std::string> Manifest(const std::string& file) {
  std::ifstream f(DataDir() / "MANIFEST.tsv");
  std::map<std::string, std::string> out;
  std::string line;
  // The first getline drops the manifest's header row.
  std::getline(f, line);
  while (std::getline(f, line)) {
    const auto cols = Split(line);
    // Column 0 names the archive, column 4 the member path and column 7 the digest; rows whose
    // path is "-", starts with '(' or ends with '/' are left out, so the map only holds what the
    // test compares with file members.
    if (cols[0] == file && cols[4] != "-" && cols[4].front() != '(' && cols[4].back() != '/') out[cols[4]] = cols[7];
  }
  return out;
}

TEST(RarEncrypted, TestSetWithTheirPasswords) {
  struct Case {
    std::string file, password;
    bool names_encrypted;
  };
  const Case cases[] = {
      {"v5_aes.rar", "password", false},     {"v5_aes_blake.rar", "password", false},
      {"v5_hdr_aes.rar", "password", true},  {"v29_aes.rar", "secret", false},
      {"v29_hdr_aes.rar", "secret", true},   {"v20_crypt.rar", "password", false},
  };
  // Counts file members decoded across all six archives; checking the total of 13 at the end
  // catches a case that lists fewer members than expected in every archive.
  int decoded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto want = Manifest(c.file);
    // An empty expectation would let the name-set comparison below pass for an archive that lists
    // no files at all.
    ASSERT_FALSE(want.empty());
    Result<ReaderPtr> r = OpenFile(DataPath(c.file), WithPassword(c.password));
    ASSERT_TRUE(r) << r.error().Message();
    // EncryptedNames must be true exactly for the two hdr_aes archives, whose headers are
    // encrypted too.
    EXPECT_EQ(r.value()->Format().EncryptedNames, c.names_encrypted);
    const std::vector<Entry> es = ListOf(*r.value());
    std::set<std::string> files;
    for (const Entry& e : es) {
      // Directories carry no data and have no digest in the map, so only file members are read and
      // counted.
      if (e.IsDir) continue;
      files.insert(e.Path);
      EXPECT_TRUE(e.Encrypted) << e.Path;
      Result<std::string> data = ReadMember(*r.value(), e);
      ASSERT_TRUE(data) << e.Path << ": " << data.error().Message();
      // want.at throws for a member the manifest does not list, which gtest reports as a failure
      // of this test.
      EXPECT_EQ(Sha256(data.value()), want.at(e.Path)) << e.Path;
      ++decoded;
    }
    std::set<std::string> want_files;
    for (const auto& [name, sum] : want) want_files.insert(name);
    // Comparing whole name sets catches members the reader missed as well as extra ones.
    EXPECT_EQ(files, want_files);
  }
  EXPECT_EQ(decoded, 13);
}

TEST(RarEncrypted, TestSetWithoutAndWithAWrongPassword) {
  struct Case {
    std::string file;
    Error open_without, open_wrong;  // empty: opens
    Error read_without, read_wrong;
  };
  const Case cases[] = {
      // A check value tells a wrong password at once.
      {"v5_aes.rar", {}, {}, ErrPasswordRequired, ErrWrongPassword},
      {"v5_hdr_aes.rar", ErrPasswordRequired, ErrWrongPassword, {}, {}},
      // RAR 3 headers: the first one decrypts to garbage.
      {"v29_hdr_aes.rar", ErrPasswordRequired, ErrWrongPassword, {}, {}},
      // RAR 3 and 2.0 data carry no check value: the decoder's failure or
      // the checksum tells, and only the member fails.
      {"v29_aes.rar", {}, {}, ErrPasswordRequired, ErrWrongPassword},
      {"v20_crypt.rar", {}, {}, ErrPasswordRequired, ErrWrongPassword},
  };
  // A missing password is asked for in the spelling qvl's parser takes
  // (`-p <암호>` would leave the password a positional argument).
  const auto advises = [](const Error& err) { return err.Message().find("`-p=<암호>`") != std::string::npos; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const bool wrong : {false, true}) {
      SCOPED_TRACE(wrong ? "wrong password" : "no password");
      // The same archive is opened twice, once with no options and once with "not it" as the
      // password.
      Result<ReaderPtr> r = OpenFile(DataPath(c.file), wrong ? WithPassword("not it") : ReadOptions{});
      // A non-empty expected open error means the archive must refuse to open and nothing is read
      // from it.
      const Error& open_want = wrong ? c.open_wrong : c.open_without;
      if (open_want) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(Is(r.error(), open_want)) << r.error().Message();
        // The password hint must appear only when no password was given, never for a wrong one.
        EXPECT_EQ(advises(r.error()), !wrong) << r.error().Message();
        continue;
      }
      ASSERT_TRUE(r) << r.error().Message();
      // Cases whose headers are encrypted always continue at the open step, so this branch only
      // runs where a read error is expected.
      const Error& read_want = wrong ? c.read_wrong : c.read_without;
      for (const Entry& e : ListOf(*r.value())) {
        if (e.IsDir) continue;
        Result<std::string> data = ReadMember(*r.value(), e);
        // Each file member must fail, and the next check insists that a wrong or missing password
        // is never reported as damage.
        ASSERT_FALSE(data) << e.Path;
        EXPECT_FALSE(Is(data.error(), ErrCorrupt)) << e.Path << ": " << data.error().Message();
        EXPECT_TRUE(Is(data.error(), read_want)) << e.Path << ": " << data.error().Message();
        EXPECT_EQ(advises(data.error()), !wrong) << e.Path << ": " << data.error().Message();
      }
    }
  }
}

// The member-level text for a missing password: the sequential pass goes
// on, and the member fails when it is read.
TEST(RarEncrypted, MissingPasswordShowsWhenTheDataIsRead) {
  // Opened without a password: for v5_aes.rar only the data is encrypted, so listing works and the
  // open succeeds.
  Result<ReaderPtr> r = OpenFile(DataPath("v5_aes.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  // The sequential pass is offered by SolidReader; the cast fails the test if this archive is read
  // through another reader type.
  auto* solid = dynamic_cast<SolidReader*>(r.value().get());
  ASSERT_NE(solid, nullptr);
  const std::vector<Entry> es = ListOf(*r.value());
  int seen = 0;
  // The callback returns no error even though each read fails, so Stream must go on to the next
  // entry; seen must then equal the number of listed entries.
  const Error err = solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& data) -> Error {
    ++seen;
    Result<std::string> all = io::ReadAll(data);
    EXPECT_FALSE(all) << e.Path;
    if (!all) {
      EXPECT_TRUE(Is(all.error(), ErrPasswordRequired)) << all.error().Message();
      // Besides the error kind, the message must carry the member-level text.
      EXPECT_NE(all.error().Message().find("이 항목은 암호로 보호되어 있다"), std::string::npos);
    }
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(seen, static_cast<int>(es.size()));
}

TEST(RarEncrypted, LibarchiveSamples) {
  Samples& s = Samples::Get();
  const std::string header = s.Path("test_read_format_rar_encryption_header.rar");
  const std::string data = s.Path("test_read_format_rar_encryption_data.rar");
  const std::string partly = s.Path("test_read_format_rar_encryption_partially.rar");
  // Expected CRC-32 of each member's 16 bytes, compared with zlib's crc32 over what was read.
  const std::map<std::string, uint32_t> crcs = {{"foo.txt", 0xa6ad865c}, {"bar.txt", 0xcd90e2be}};

  // The header-encrypted sample cannot even be opened without the password: missing gives
  // ErrPasswordRequired, a wrong one ErrWrongPassword.
  Result<ReaderPtr> r = OpenFile(header);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrPasswordRequired)) << r.error().Message();
  r = OpenFile(header, WithPassword("wrong"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrWrongPassword)) << r.error().Message();

  for (const std::string& path : {header, data, partly}) {
    SCOPED_TRACE(path);
    r = OpenFile(path, WithPassword("12345678"));
    ASSERT_TRUE(r) << r.error().Message();
    std::vector<std::string> names;
    for (const Entry& e : ListOf(*r.value())) {
      names.push_back(e.Path);
      EXPECT_EQ(e.Size, 16);
      // In the "partially" sample only foo.txt is encrypted; in the other two samples both members
      // are.
      EXPECT_EQ(e.Encrypted, path != partly || e.Path == "foo.txt") << e.Path;
      Result<std::string> got = ReadMember(*r.value(), e);
      ASSERT_TRUE(got) << e.Path << ": " << got.error().Message();
      EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(got.value().data()), static_cast<uInt>(got.value().size())),
                crcs.at(e.Path));
    }
    // All three samples list foo.txt then bar.txt, in that order.
    EXPECT_EQ(names, (std::vector<std::string>{"foo.txt", "bar.txt"}));
  }
  // Without a password only the encrypted member of "partially" needs one.
  r = OpenFile(partly);
  ASSERT_TRUE(r) << r.error().Message();
  for (const Entry& e : ListOf(*r.value())) {
    Result<std::string> got = ReadMember(*r.value(), e);
    if (e.Encrypted) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrPasswordRequired)) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got.value().size(), 16u);
    }
  }
}


// Hand-made members decrypt to their content; a wrong password is told
// apart from damage.
TEST(RarEncrypted, HandMadeRar3AndRar20Members) {
  // The text is 61 bytes, three whole 16-byte blocks and 13 more, so decryption must cross block
  // boundaries and handle a partial last block.
  const std::string content = "Encrypted content that spans more than one block of sixteen.\n";
  // 29 and 20 are the version values passed to EncryptedRar4, the same families as the v29 and v20
  // archives above.
  for (const int version : {29, 20}) {
    SCOPED_TRACE(version);
    // Passwords of 2, 3 and 40 characters.
    for (const std::string& pw : {std::string("pw"), std::string("odd"), std::string(40, 'L')}) {
      SCOPED_TRACE(pw);
      R4Archive a;
      a.files = {EncryptedRar4("secret.txt", content, pw, version)};
      const std::string bytes = BuildRar4(a);
      Result<ReaderPtr> r = OpenBytes(bytes, WithPassword(pw));
      ASSERT_TRUE(r) << r.error().Message();
      Result<std::string> got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got.value(), content);
      // Adding "x" gives a password close to the right one; the open still succeeds because the
      // headers are plain, and only the member read fails, as ErrWrongPassword.
      r = OpenBytes(bytes, WithPassword(pw + "x"));
      ASSERT_TRUE(r);
      got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrWrongPassword)) << got.error().Message();
    }
  }
}

// RAR 5 members sharing one salt: one derivation for all of them, also
// when read through a sequential pass; the count limit refuses at once.
TEST(RarEncrypted, ManyRar5MembersCostOneDerivation) {
  const std::string pw = "many members";
  // One salt for all 200 members, so every member needs the same key.
  const std::string salt(16, '\x42');
  // The count exponent is kept at 5 so the single derivation stays cheap.
  const int log2 = 5;
  Result<crypt::Rar5Keys> k = crypt::DeriveRar5(pw, io::AsBytes(salt), log2);
  ASSERT_TRUE(k);
  // The record's last four bytes are the first four of the SHA-256 digest of the check value.
  Result<crypto::Digest> sum = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, k->check);
  ASSERT_TRUE(sum);
  // Builds the member's encryption record: algorithm 0, flags 1, the count byte, then salt, IV,
  // check value and digest prefix, wrapped as record type 1.
  auto record = [&](int count, const std::string& iv) {
    std::string rec;
    PutVint(rec, 0);  // AES-256
    PutVint(rec, 1);  // with a check value
    rec.push_back(static_cast<char>(count));
    rec += salt + iv + Text(k->check) + Text(sum->bytes().first(4));
    return Rar5Record(1, rec);
  };
  R5Archive a;
  // Each member gets its own IV, every byte equal to i, so their ciphertexts differ although the
  // key is shared.
  for (int i = 0; i < 200; ++i) {
    R5File f;
    f.name = std::string("m").append(std::to_string(i)) + ".txt";
    const std::string content = std::string("member ").append(std::to_string(i)) + " content";
    const std::string iv(16, static_cast<char>(i));
    f.data = CbcEncrypt(k->key, io::AsBytes(iv), content);
    f.unp_size = content.size();
    f.crc_value = Crc(content);
    f.extras = {record(log2, iv)};
    a.files.push_back(f);
  }
  // Clearing the cache and reading the counter before the open makes the final difference count
  // only this archive's derivations.
  crypt::GlobalKeyCache().Clear();
  const uint64_t before = crypt::GlobalKeyCache().Derivations();
  Result<ReaderPtr> r = OpenBytes(BuildRar5(a), WithPassword(pw));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 200u);
  for (const Entry& e : es) {
    Result<std::string> got = ReadMember(*r.value(), e);
    ASSERT_TRUE(got) << e.Path << ": " << got.error().Message();
    // substr(1, size - 5) drops the leading "m" and the ".txt", e.g. "m17.txt" gives "17".
    EXPECT_EQ(got.value(), "member " + e.Path.substr(1, e.Path.size() - 5) + " content");
  }
  auto* solid = dynamic_cast<SolidReader*>(r.value().get());
  ASSERT_NE(solid, nullptr);
  int streamed = 0;
  EXPECT_FALSE(solid->Stream(Context::Background(), es, [&](const Entry&, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    if (all) ++streamed;
    return all ? Error{} : all.error();
  }));
  EXPECT_EQ(streamed, 200);
  // All 200 random-access reads and the 200 streamed reads together must have cost one derivation.
  EXPECT_EQ(crypt::GlobalKeyCache().Derivations() - before, 1u);

  // A count of 2^25 is refused before deriving: not supported, not a wrong password.
  R5Archive big;
  // Member 0 is copied, but its record now asks for a count exponent of 25 with a zero IV; opening
  // still succeeds and only the read is refused.
  R5File f = a.files[0];
  f.extras = {record(25, std::string(16, '\0'))};
  big.files = {f};
  r = OpenBytes(BuildRar5(big), WithPassword(pw));
  ASSERT_TRUE(r) << r.error().Message();
  const auto t0 = std::chrono::steady_clock::now();
  Result<std::string> got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrNotSupported)) << got.error().Message();
  // Refusal within a second shows the 2^25-count derivation was not run.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// A symbolic link whose target is in its header (no data of its own) lists
// with the target and reads as it.
TEST(RarLinks, Rar5SymlinkSample) {
  Samples& s = Samples::Get();
  Result<ReaderPtr> r = OpenFile(s.Path("test_read_format_rar5_symlink.rar"));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  const std::map<std::string, std::string> targets = {{"symlink.txt", "file.txt"}, {"dirlink", "dir"}};
  int links = 0;
  for (const Entry& e : es) {
    SCOPED_TRACE(e.Path);
    // Every entry, links included, must read without error.
    Result<std::string> data = ReadMember(*r.value(), e);
    ASSERT_TRUE(data) << data.error().Message();
    if (auto it = targets.find(e.Path); it != targets.end()) {
      ++links;
      EXPECT_EQ(e.LinkTarget, it->second);
      // A link's data is its target text, the same string the listing reports.
      EXPECT_EQ(data.value(), it->second);
    }
    if (!e.IsDir) {
      // For non-directories the read length must match the listed Size, which for a link is the
      // length of its target.
      EXPECT_EQ(static_cast<int64_t>(data.value().size()), e.Size);
    }
  }
  EXPECT_EQ(links, 2);
  // Through a sequential pass as well.
  auto* solid = dynamic_cast<SolidReader*>(r.value().get());
  ASSERT_NE(solid, nullptr);
  // Read errors are returned from the callback, so any failure in the pass surfaces in err.
  const Error err = solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    if (!all) return all.error();
    if (targets.count(e.Path)) {
      EXPECT_EQ(all.value(), targets.at(e.Path));
    }
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace
}  // namespace qv::archive::rar::testing
