// What a ZIP writes twice: the fields a directory record and its local
// header both hold, and directory records repeated whole. Copies that
// disagree are damage; the member's data decides which copy is right, and
// no member comes out with bytes that neither copy confirms whole.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/format/zip/zip_test_util.h"
#include "base/format.h"

namespace qv::archive::zip::testing {
namespace {

const char kDamaged[] = "archive: 손상된 아카이브: ";

std::string Text(std::string_view word, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += Sprintf("%s line %d of a member that deflates well\n", word, i);
  return out;
}

const std::string kMiddle = Text("middle", 60);

Member Stored(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

Member Deflated(std::string name, const std::string& plain) {
  Member m = Stored(std::move(name), Deflate(plain));
  m.method = 8;
  m.plain = plain;
  return m;
}

// a.txt, b.txt (deflated: the one each case edits) and c.txt, longer than
// a sector.
std::vector<Member> Three(const std::function<void(Member&)>& edit) {
  std::vector<Member> ms{Stored("a.txt", Text("first", 5)), Deflated("b.txt", kMiddle),
                         Stored("c.txt", Text("last", 20))};
  edit(ms[1]);
  return ms;
}

uint32_t Swapped(uint32_t crc) { return (crc & 0xFFFF0000u) | ((crc & 0xFF) << 8) | ((crc >> 8) & 0xFF); }

// Every member read to its end, and the damage the reader reports after.
struct Read {
  std::map<std::string, Outcome> members;
  Error damage;
};

Read ReadAll(std::string archive, ReadOptions o = {}) {
  Result<ReaderPtr> r = OpenBytes(std::move(archive), std::move(o));
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return {};
  Read out;
  for (const Entry& e : List(**r)) out.members[e.Path] = ReadMember(**r, e);
  out.damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
  return out;
}

// The members other than b.txt come out whole; b.txt comes out with its own
// bytes or fails, as `b_out` says.
void ExpectRead(const Read& got, bool b_out) {
  const std::vector<Member> want = Three([](Member&) {});
  ASSERT_EQ(got.members.size(), want.size());
  for (const Member& m : want) {
    const Outcome& o = got.members.at(m.name);
    if (m.name == "b.txt" && !b_out) {
      EXPECT_TRUE(o.err) << "b.txt must fail";
      continue;
    }
    EXPECT_FALSE(o.err) << m.name << ": " << o.err.Message();
    EXPECT_EQ(o.data, m.plain ? *m.plain : m.data) << m.name;
  }
}

TEST(ZipFieldsTwice, TheDataDecidesWhichCopyIsRight) {
  const uint32_t crc = Crc(kMiddle);
  const auto comp = static_cast<int64_t>(Deflate(kMiddle).size());
  const auto size = static_cast<int64_t>(kMiddle.size());
  struct Case {
    const char* why;
    std::function<void(Member&)> edit;
    ReadOptions opts;
    std::string damage;  // what the damage says of b.txt
  } cases[] = {
      // The local header damaged, the directory right.
      {"local CRC-32 bytes swapped", [&](Member& m) { m.localCrc = Swapped(crc); }, {},
       Sprintf("CRC-32: 로컬 헤더 %08x, 중앙 디렉터리 %08x", Swapped(crc), crc)},
      {"local method deflate to store", [](Member& m) { m.localMethod = 0; }, {},
       "압축 방식: 로컬 헤더 store, 중앙 디렉터리 deflate"},
      {"local stored length one more", [&](Member& m) { m.localCompSize = comp + 1; }, {},
       Sprintf("압축된 크기: 로컬 헤더 %d, 중앙 디렉터리 %d", comp + 1, comp)},
      {"local stored length one less", [&](Member& m) { m.localCompSize = comp - 1; }, {},
       Sprintf("압축된 크기: 로컬 헤더 %d, 중앙 디렉터리 %d", comp - 1, comp)},
      {"local size changed", [&](Member& m) { m.localSize = size + 512; }, {},
       Sprintf("크기: 로컬 헤더 %d, 중앙 디렉터리 %d", size + 512, size)},
      {"local encryption flag set", [](Member& m) { m.localFlags = 1; }, {},
       "압축 방식: 로컬 헤더 zipcrypto+deflate, 중앙 디렉터리 deflate"},
      {"local encryption flag set, a password given", [](Member& m) { m.localFlags = 1; }, WithPassword("pw"),
       "압축 방식: 로컬 헤더 zipcrypto+deflate, 중앙 디렉터리 deflate"},
      // The directory damaged, the local header right.
      {"directory CRC-32 bytes swapped",
       [&](Member& m) {
         m.crc = Swapped(crc);
         m.localCrc = crc;
       },
       {}, Sprintf("CRC-32: 로컬 헤더 %08x, 중앙 디렉터리 %08x", crc, Swapped(crc))},
      {"directory method deflate to store",
       [](Member& m) {
         m.method = 0;
         m.localMethod = 8;
       },
       {}, "store 로 저장된"},  // the directory's size is impossible for it: that is the damage named first
      {"directory stored length one more",
       [&](Member& m) {
         m.compSize = comp + 1;
         m.localCompSize = comp;
       },
       {}, Sprintf("압축된 크기: 로컬 헤더 %d, 중앙 디렉터리 %d", comp, comp + 1)},
      {"directory stored length one less",
       [&](Member& m) {
         m.compSize = comp - 1;
         m.localCompSize = comp;
       },
       {}, Sprintf("압축된 크기: 로컬 헤더 %d, 중앙 디렉터리 %d", comp, comp - 1)},
      {"directory stored length a sector more, over the next header",
       [&](Member& m) {
         m.compSize = comp + 512;
         m.localCompSize = comp;
       },
       {}, Sprintf("압축된 크기: 로컬 헤더 %d, 중앙 디렉터리 %d", comp, comp + 512)},
      {"directory size changed",
       [&](Member& m) {
         m.size = size - 1;
         m.localSize = size;
       },
       {}, Sprintf("크기: 로컬 헤더 %d, 중앙 디렉터리 %d", size, size - 1)},
      {"directory AES strength changed",
       [](Member& m) {
         m.data = AesEncrypt("pw", 3, Deflate(kMiddle), std::string(16, 's'));
         m.method = 99;
         m.flags = 1;
         m.crc = 0;  // AE-2: the authentication code stands in for it
         m.localExtra = AesExtra(2, 3, 8);
         m.centralExtra = AesExtra(2, 1, 8);
       },
       WithPassword("pw"), "압축 방식: 로컬 헤더 aes256+deflate, 중앙 디렉터리 aes128+deflate"},
      {"directory encryption flag set",
       [](Member& m) {
         m.flags = 1;
         m.localFlags = 0;
       },
       {}, "압축 방식: 로컬 헤더 deflate, 중앙 디렉터리 zipcrypto+deflate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read got = ReadAll(Simple(Three(c.edit)), c.opts);
    ExpectRead(got, true);
    ASSERT_TRUE(got.damage);
    EXPECT_TRUE(Is(got.damage, ErrCorrupt));
    EXPECT_NE(got.damage.Message().find("\"b.txt\""), std::string::npos) << got.damage.Message();
    EXPECT_NE(got.damage.Message().find(c.damage), std::string::npos) << got.damage.Message();
  }
}

TEST(ZipFieldsTwice, DataThatNeitherCopyConfirmsFails) {
  const uint32_t crc = Crc(kMiddle);
  const auto comp = static_cast<int64_t>(Deflate(kMiddle).size());
  // One bit of the deflated data flipped: a stream that still decodes,
  // to other bytes.
  auto flipped = [](Member& m) { m.data[m.data.size() / 2] ^= 0x10; };
  const std::string encrypted = ZipCryptoEncrypt("pw", Deflate(kMiddle), static_cast<uint8_t>(crc >> 24));
  struct Case {
    const char* why;
    std::function<void(Member&)> edit;
    ReadOptions opts;
    bool damage;  // the copies disagree
  } cases[] = {
      {"copies agree, data damaged", flipped, {}, false},
      {"CRC-32s disagree, data damaged",
       [&](Member& m) {
         flipped(m);
         m.localCrc = Swapped(crc);
       },
       {}, true},
      {"methods disagree, data damaged",
       [&](Member& m) {
         flipped(m);
         m.localMethod = 0;
       },
       {}, true},
      {"stored lengths disagree, neither followed by a record",
       [&](Member& m) {
         m.compSize = comp - 2;
         m.localCompSize = comp + 3;
       },
       {}, true},
      {"sizes disagree, neither the data's",
       [&](Member& m) {
         m.size = static_cast<int64_t>(kMiddle.size()) + 1;
         m.localSize = static_cast<int64_t>(kMiddle.size()) - 1;
       },
       {}, true},
      // Encrypted data read as plain decodes to noise, which its CRC-32
      // refuses.
      {"encrypted member whose local header says plain, no password",
       [&](Member& m) {
         m.data = encrypted;
         m.flags = 1;
         m.localFlags = 0;
       },
       {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read got = ReadAll(Simple(Three(c.edit)), c.opts);
    ExpectRead(got, false);
    EXPECT_EQ(static_cast<bool>(got.damage), c.damage) << got.damage.Message();
  }

  // With its password the same member comes out: the directory's copy is
  // the one its data confirms.
  const Read got = ReadAll(Simple(Three([&](Member& m) {
                             m.data = encrypted;
                             m.flags = 1;
                             m.localFlags = 0;
                           })),
                           WithPassword("pw"));
  ExpectRead(got, true);
  EXPECT_TRUE(got.damage);
}

// Stored bytes that hold a local header signature where the local header's
// shorter length would end them, with a CRC-32 and size that fit the bytes
// before it: both ends look like a record follows, and the whole data
// decides for the directory's copy.
TEST(ZipFieldsTwice, AShorterLocalLengthThatLooksConfirmed) {
  std::string data = Text("stored", 20);
  const size_t cut = 300;
  data.replace(cut, 4, "PK\x03\x04");
  const Member b_stored = [&] {
    Member m = Stored("b.txt", data);
    m.localCompSize = static_cast<int64_t>(cut);
    m.localSize = static_cast<int64_t>(cut);
    m.localCrc = Crc(data.substr(0, cut));
    return m;
  }();
  const Read got = ReadAll(Simple({Stored("a.txt", "a"), b_stored}));
  ASSERT_EQ(got.members.size(), 2u);
  EXPECT_FALSE(got.members.at("b.txt").err) << got.members.at("b.txt").err.Message();
  EXPECT_EQ(got.members.at("b.txt").data, data);
  EXPECT_TRUE(got.damage);
}

// A record whose stored length, CRC-32 and size cover its own data and the
// next member whole, while its local header gives its own data only: each
// copy is whole and followed by a record, but the directory's would read
// b.bin's bytes as a.bin's too. The overlap it makes rules it out.
TEST(ZipFieldsTwice, ALengthOverTheNextMemberIsNeverRead) {
  const std::string a_data = Text("a", 12), b_data = Text("b", 9);
  const Member b = Stored("b.bin", b_data);
  const std::string covered = a_data + LocalRecord(b);
  Member a = Stored("a.bin", a_data);
  a.compSize = static_cast<int64_t>(covered.size());
  a.size = static_cast<int64_t>(covered.size());
  a.crc = Crc(covered);
  a.localCompSize = static_cast<int64_t>(a_data.size());
  a.localSize = static_cast<int64_t>(a_data.size());
  a.localCrc = Crc(a_data);
  const Read got = ReadAll(Simple({a, b}));
  ASSERT_EQ(got.members.size(), 2u);
  EXPECT_FALSE(got.members.at("a.bin").err) << got.members.at("a.bin").err.Message();
  EXPECT_EQ(got.members.at("a.bin").data, a_data);
  EXPECT_EQ(got.members.at("b.bin").data, b_data);
  EXPECT_TRUE(got.damage);
}

// Each open judges the member anew, from any order of opens, and the damage
// named is that of the first member in the listing whose copies disagree.
TEST(ZipFieldsTwice, EveryOpenJudgesAndTheFirstMemberIsNamed) {
  std::vector<Member> ms = Three([](Member& m) { m.localCrc = Swapped(Crc(kMiddle)); });
  ms[2].localMethod = 8;  // c.txt is stored: its directory copy is right
  Result<ReaderPtr> r = OpenBytes(Simple(ms));
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  for (int round = 0; round < 2; ++round) {
    for (auto it = es.rbegin(); it != es.rend(); ++it) {
      const Outcome o = ReadMember(**r, *it);
      EXPECT_FALSE(o.err) << it->Path << ": " << o.err.Message();
    }
  }
  const Error damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
  EXPECT_EQ(damage.Message(), kDamaged + Sprintf("항목 \"b.txt\" 의 로컬 헤더가 중앙 디렉터리와 다르다 (CRC-32: 로컬 "
                                                 "헤더 %08x, 중앙 디렉터리 %08x)",
                                                 Swapped(Crc(kMiddle)), Crc(kMiddle)));
}

// A streamed member's local header leaves its CRC-32 and sizes at 0 for the
// data descriptor: that is no disagreement.
TEST(ZipFieldsTwice, ZerosBeforeADataDescriptorAgree) {
  const Read got = ReadAll(Simple(Three([](Member& m) {
    m.flags = 0x8;
    m.localCrc = 0;
    m.localSize = 0;
    m.localCompSize = 0;
  })));
  ExpectRead(got, true);
  EXPECT_FALSE(got.damage) << got.damage.Message();
}

// A data descriptor with its signature and 32-bit sizes.
std::string SignedDescriptor(uint32_t crc, int64_t comp, int64_t size) {
  return U32(0x08074b50) + U32(crc) + U32(static_cast<uint32_t>(comp)) + U32(static_cast<uint32_t>(size));
}

// Where the local header's flag leaves the CRC-32 and sizes to a data
// descriptor, its own fields are never compared, whatever they hold; the
// descriptor after the data is, and a descriptor that disagrees is damage
// named as the descriptor's, judged by the data like any other copy.
TEST(ZipFieldsTwice, WhatAHeaderLeavesToADescriptorIsTheDescriptors) {
  const uint32_t crc = Crc(kMiddle);
  const auto size = static_cast<int64_t>(kMiddle.size());
  // b.txt streamed: its descriptor after the data, the header's own fields
  // as `header` leaves them.
  auto streamed = [&](uint32_t said_crc, int64_t said_size, const std::function<void(Member&)>& header) {
    return [=](Member& m) {
      m.flags = 0x0008;
      m.compSize = static_cast<int64_t>(m.data.size());
      m.data += SignedDescriptor(said_crc, m.compSize.value(), said_size);
      if (header) header(m);
    };
  };
  // As Info-ZIP streams an encrypted member: the DOS time and date in the
  // header's CRC-32 field, its stored length 0, its size true; the check
  // byte is the time's high byte.
  auto info_zip = [&](Member& m) {
    m.data = ZipCryptoEncrypt("pw", Deflate(kMiddle), static_cast<uint8_t>(m.dosTime >> 8));
    m.flags = 0x0009;
    m.compSize = static_cast<int64_t>(m.data.size());
    m.localCrc = uint32_t{m.dosDate} << 16 | m.dosTime;
    m.localCompSize = 0;
    m.data += SignedDescriptor(crc, m.compSize.value(), size);
  };
  // Stored, its data beginning with zeros and its last byte damaged, the
  // descriptor after it zeroed: zeros read as a descriptor would make it an
  // empty member, whose CRC-32 is 0.
  auto zeroed_over_damage = [](Member& m) {
    const std::string data = std::string(4, '\0') + kMiddle;
    m = Stored("b.txt", data);
    m.flags = 0x0008;
    m.crc = Crc(data);
    m.size = m.compSize = static_cast<int64_t>(data.size());
    m.data.back() ^= 1;
    m.data += std::string(16, '\0');
  };
  struct Case {
    const char* why;
    std::function<void(Member&)> edit;
    ReadOptions opts;
    std::string damage;  // after `b.txt` 의; empty: none
    bool b_out = true;
  } cases[] = {
      {"zeros in the header",
       streamed(crc, size, [](Member& m) { m.localCrc = 0, m.localSize = 0, m.localCompSize = 0; }),
       {},
       ""},
      {"the header's true values", streamed(crc, size, {}), {}, ""},
      {"Info-ZIP's ZipCrypto, the time in the header's CRC-32", info_zip, WithPassword("pw"), ""},
      {"a header whose fields hold anything",
       streamed(crc, size, [](Member& m) { m.localCrc = 0xDEADBEEF, m.localSize = 7, m.localCompSize = 1 << 30; }),
       {},
       ""},
      {"the descriptor's CRC-32 bytes swapped",
       streamed(Swapped(crc), size, {}),
       {},
       Sprintf("데이터 기술자가 중앙 디렉터리와 다르다 (CRC-32: 데이터 기술자 %08x, 중앙 디렉터리 %08x)", Swapped(crc),
               crc)},
      {"the directory's CRC-32 bytes swapped",
       streamed(crc, size, [&](Member& m) { m.crc = Swapped(crc); }),
       {},
       Sprintf("데이터 기술자가 중앙 디렉터리와 다르다 (CRC-32: 데이터 기술자 %08x, 중앙 디렉터리 %08x)", crc,
               Swapped(crc))},
      {"the descriptor's size changed",
       streamed(crc, size + 1, {}),
       {},
       Sprintf("데이터 기술자가 중앙 디렉터리와 다르다 (크기: 데이터 기술자 %d, 중앙 디렉터리 %d)", size + 1, size)},
      {"the header's method changed too",
       streamed(Swapped(crc), size, [](Member& m) { m.localMethod = 0; }),
       {},
       Sprintf("로컬 헤더가 중앙 디렉터리와 다르다 (압축 방식: 로컬 헤더 store, 중앙 디렉터리 deflate; CRC-32: 데이터 "
               "기술자 %08x, 중앙 디렉터리 %08x)",
               Swapped(crc), crc)},
      {"the descriptor zeroed",
       streamed(0, 0, [&](Member& m) { m.data.replace(m.data.size() - 12, 12, 12, '\0'); }),
       {},
       Sprintf("데이터 기술자가 중앙 디렉터리와 다르다 (CRC-32: 데이터 기술자 00000000, 중앙 디렉터리 %08x; 압축된 크기: "
               "데이터 기술자 0, 중앙 디렉터리 %d; 크기: 데이터 기술자 0, 중앙 디렉터리 %d)",
               crc, Deflate(kMiddle).size(), size)},
      {"the descriptor zeroed, the data damaged",
       zeroed_over_damage,
       {},
       Sprintf("데이터 기술자가 중앙 디렉터리와 다르다 (CRC-32: 데이터 기술자 00000000, 중앙 디렉터리 %08x; 압축된 크기: "
               "데이터 기술자 0, 중앙 디렉터리 %d; 크기: 데이터 기술자 0, 중앙 디렉터리 %d)",
               Crc(std::string(4, '\0') + kMiddle), size + 4, size + 4),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read got = ReadAll(Simple(Three(c.edit)), c.opts);
    ExpectRead(got, c.b_out);
    if (c.damage.empty()) {
      EXPECT_FALSE(got.damage) << got.damage.Message();
    } else {
      EXPECT_EQ(got.damage.Message(), kDamaged + std::string("항목 \"b.txt\" 의 ") + c.damage);
    }
  }
}

// Six stored members; `records` lists the directory records in order, by
// member, each edited as given, with the end record counting them all (or,
// `as_written`, as the writer wrote it: each member's record once).
std::string WithRecords(const std::vector<std::pair<size_t, std::function<void(Member&)>>>& records,
                        std::vector<Member>* members = nullptr, bool as_written = false) {
  std::vector<Member> six;
  for (int i = 0; i < 6; ++i) six.push_back(Stored(Sprintf("f%d.bin", i), Text(Sprintf("f%d", i), 3 + i)));
  std::string body;
  std::vector<int64_t> offsets;
  for (const Member& m : six) {
    offsets.push_back(static_cast<int64_t>(body.size()));
    body += LocalRecord(m);
  }
  std::string cd;
  for (const auto& [i, edit] : records) {
    Member m = six[i];
    if (edit) edit(m);
    cd += CentralRecord(m, offsets[i]);
  }
  if (members != nullptr) *members = six;
  size_t written = 0;
  for (size_t i = 0; i < six.size(); ++i) written += CentralRecord(six[i], offsets[i]).size();
  return body + cd +
         EndRecord(static_cast<uint16_t>(as_written ? six.size() : records.size()),
                   static_cast<uint32_t>(as_written ? written : cd.size()), static_cast<uint32_t>(body.size()));
}

TEST(ZipRecordsTwice, IdenticalRecordsAreOneMember) {
  using Records = std::vector<std::pair<size_t, std::function<void(Member&)>>>;
  struct Case {
    const char* why;
    Records records;
    std::string first;  // the first record repeated
    int repeats;
  } cases[] = {
      {"records 2 and 3 repeated after 3", {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}},
       "f2.bin", 2},
      {"the whole directory twice",
       {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}},
       "f0.bin", 6},
      {"the last record three times", {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {5, {}}, {5, {}}},
       "f5.bin", 2},
  };
  // The end record as the writer wrote it, the repetition after it: the
  // records from its offset reach it all the same, and are the directory.
  for (const Case& c : cases) {
    for (const bool as_written : {false, true}) {
      SCOPED_TRACE(c.why + std::string(as_written ? ", the end record as written" : ""));
      std::vector<Member> six;
      Result<ReaderPtr> r = OpenBytes(WithRecords(c.records, &six, as_written));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const std::vector<Entry> es = List(**r);
      ASSERT_EQ(es.size(), six.size());
      for (size_t i = 0; i < es.size(); ++i) {
        EXPECT_EQ(es[i].Path, six[i].name);
        EXPECT_EQ(es[i].Ref, static_cast<int32_t>(i));
        const Outcome o = ReadMember(**r, es[i]);
        EXPECT_FALSE(o.err) << o.err.Message();
        EXPECT_EQ(o.data, six[i].data);
      }
      const DamageReport::Damage d = dynamic_cast<const DamageReport&>(**r).Damaged();
      EXPECT_EQ(d.Err.Message(), kDamaged + Sprintf("중앙 디렉터리에 항목 \"%s\" 의 레코드가 똑같이 되풀이된다 (되풀이된 "
                                                    "레코드 %d개는 한 번만 읽었다)",
                                                    c.first, c.repeats));
      EXPECT_EQ(d.Ref, -1) << "no member is cut";
    }
  }
}

// Two records of one name that lead to one local header but differ in any
// other byte are the overlapping-member bomb: refused. A record of another
// name there finds a local header that is not its own: it alone fails.
TEST(ZipRecordsTwice, RecordsThatShareAHeaderAndDifferAreNotOneMember) {
  struct Case {
    const char* why;
    std::function<void(Member&)> edit;
  } cases[] = {
      {"another comment", [](Member& m) { m.comment = "again"; }},
      {"another CRC-32", [](Member& m) { m.crc = 0x12345678; }},
      {"another time", [](Member& m) { m.dosTime ^= 1; }},
      {"another extra field", [](Member& m) { m.centralExtra = Extra(0xCAFE, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(WithRecords({{0, {}}, {1, {}}, {2, {}}, {2, c.edit}, {3, {}}, {4, {}}, {5, {}}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), kDamaged + std::string("항목 \"f2.bin\" 와 \"f2.bin\" 가 같은 로컬 헤더를 가리킨다"));
  }

  std::vector<Member> six;
  Result<ReaderPtr> r = OpenBytes(
      WithRecords({{0, {}}, {1, {}}, {2, {}}, {2, [](Member& m) { m.name = "g2.bin"; }}, {3, {}}, {4, {}}, {5, {}}},
                  &six));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 7u);
  for (const Entry& e : es) {
    const Outcome o = ReadMember(**r, e);
    if (e.Path == "g2.bin") {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
      continue;
    }
    EXPECT_FALSE(o.err) << e.Path << ": " << o.err.Message();
  }
  const Error damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
  EXPECT_NE(damage.Message().find("\"g2.bin\""), std::string::npos) << damage.Message();
}

}  // namespace
}  // namespace qv::archive::zip::testing
