// Rewriting a tar's members through KeepingWriter: what a header stores
// beside the data (owners, special mode bits, a hard link, device numbers,
// other programs' pax records) comes out as it went in.
#include <gtest/gtest.h>

#include "archive/format/tar/reader.h"
#include "archive/format/tar/tar_test_util.h"

namespace qv::archive::tar::testing {
namespace {

std::string OldArchive() {
  RawHeader a{.name = "a.txt", .mode = 04755, .uid = 1234, .gid = 4321, .uname = "alice", .gname = "staff"};
  RawHeader h{.name = "h", .type = '1', .link = "a.txt", .uid = 1234, .gid = 4321, .uname = "alice", .gname = "staff"};
  RawHeader dev{.name = "dev", .type = '3', .mode = 0620, .gname = "tty", .devMajor = 4, .devMinor = 7};
  RawHeader x{.name = "x.txt", .uid = 5, .uname = "short"};
  const std::string pax = PaxRecord("uid", "99999999") + PaxRecord("uname", "a-name-longer-than-thirty-two-bytes-x") +
                          PaxRecord("SCHILY.xattr.user.k", "v") + PaxRecord("atime", "1700000001.5");
  return Member(a, "hello") + Block(h) + Block(dev) + Pax(pax) + Member(x, "x") + End();
}

// Rewrites the listed members of `old` named in `keep` (all when empty).
std::string Rewrite(Reader& old, const std::vector<std::string>& keep = {}) {
  io::StringWriter out;
  Result<WriterPtr> w = NewWriter(Context::Background(), out, "", WriteOptions{});
  EXPECT_TRUE(w.ok());
  auto* k = dynamic_cast<KeepingWriter*>(w->get());
  EXPECT_NE(k, nullptr);
  EXPECT_FALSE(k->KeepFrom(Context::Background(), old));
  Result<EntryList> es = old.Entries(Context::Background());
  for (const Entry& e : **es) {
    if (!keep.empty() && std::find(keep.begin(), keep.end(), e.Path) == keep.end()) continue;
    EXPECT_FALSE(k->AddKept(Context::Background(), e));
  }
  EXPECT_FALSE((*w)->Close());
  return out.Take();
}

TarReader& AsTar(const ReaderPtr& r) { return dynamic_cast<TarReader&>(*r); }

std::vector<Entry> Listed(Reader& r) {
  Result<EntryList> es = r.Entries(Context::Background());
  EXPECT_TRUE(es.ok());
  return es ? **es : std::vector<Entry>{};
}

TEST(TarKeep, StoredFieldsSurviveARewrite) {
  EnsureRegistered();
  Result<ReaderPtr> old = NewReader(Context::Background(), Mem(OldArchive()), {});
  ASSERT_TRUE(old.ok()) << old.error().Message();
  Result<ReaderPtr> again = NewReader(Context::Background(), Mem(Rewrite(**old)), {});
  ASSERT_TRUE(again.ok()) << again.error().Message();

  const std::vector<Entry> before = Listed(**old);
  const std::vector<Entry> after = Listed(**again);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const TarReader::Stored b = AsTar(*old).StoredOf(before[i].Ref);
    const TarReader::Stored a = AsTar(*again).StoredOf(after[i].Ref);
    SCOPED_TRACE(before[i].Path);
    EXPECT_EQ(after[i].Path, before[i].Path);
    EXPECT_EQ(after[i].Mode, before[i].Mode);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(*a.owner, *b.owner);
    ASSERT_EQ(a.extra == nullptr, b.extra == nullptr);
    if (a.extra != nullptr) {
      EXPECT_EQ(a.extra->devMajor, b.extra->devMajor);
      EXPECT_EQ(a.extra->devMinor, b.extra->devMinor);
      EXPECT_EQ(a.extra->hardLink, b.extra->hardLink);
      EXPECT_EQ(a.extra->pax, b.extra->pax);
    }
    EXPECT_EQ(ReadMember(**again, after[i]).data, ReadMember(**old, before[i]).data);
  }
  EXPECT_EQ(AsTar(*again).StoredOf(after[1].Ref).type, '1');
  EXPECT_EQ(AsTar(*again).StoredOf(after[3].Ref).owner->uid, 99999999);
}

TEST(TarKeep, AHardLinkWithoutItsTargetHoldsTheData) {
  EnsureRegistered();
  Result<ReaderPtr> old = NewReader(Context::Background(), Mem(OldArchive()), {});
  ASSERT_TRUE(old.ok());
  Result<ReaderPtr> again = NewReader(Context::Background(), Mem(Rewrite(**old, {"h"})), {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const std::vector<Entry> after = Listed(**again);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(AsTar(*again).StoredOf(after[0].Ref).type, '0');
  EXPECT_EQ(AsTar(*again).StoredOf(after[0].Ref).owner->uname, "alice");
  EXPECT_EQ(ReadMember(**again, after[0]).data, "hello");
}

TEST(TarKeep, HeadersThatAreNoMemberAreRefused) {
  EnsureRegistered();
  RawHeader a{.name = "a.txt"};
  RawHeader label{.name = "VOLUME-1", .type = 'V'};
  struct Case {
    std::string why, head, want;
  };
  const Case cases[] = {
      {"pax global header", Pax(PaxRecord("comment", "c"), 'g'), "전역 헤더"},
      {"volume label", Block(label), "볼륨 이름"},
  };
  for (const Case& c : cases) {
    Result<ReaderPtr> old = NewReader(Context::Background(), Mem(c.head + Member(a, "a") + End()), {});
    ASSERT_TRUE(old.ok()) << c.why;
    io::StringWriter out;
    Result<WriterPtr> w = NewWriter(Context::Background(), out, "", WriteOptions{});
    ASSERT_TRUE(w.ok());
    const Error err = dynamic_cast<KeepingWriter&>(**w).KeepFrom(Context::Background(), **old);
    EXPECT_TRUE(Is(err, ErrNotSupported)) << c.why << ": " << err.Message();
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.why << ": " << err.Message();
  }
}

// A kept member's name is written as it was stored: taking away "./" or "/",
// or reading "\" as a separator, would move a member or split it in two.
TEST(TarKeep, NamesAreWrittenAsStored) {
  EnsureRegistered();
  const std::string long_name = "./" + std::string(120, 'n') + ".txt";  // only a pax record holds it
  struct Case {
    std::string name;
    char type;
  };
  const Case cases[] = {
      {"./", '5'},      {"./x.txt", '0'},    {"/abs/f.txt", '0'}, {"dir//x.txt", '0'}, {"back\\slash.txt", '0'},
      {"a:b.txt", '0'}, {"a/../b.txt", '0'}, {"t\tab.txt", '0'},  {"./sub/", '5'},     {"./sub/.", '0'},
      {long_name, '0'},
  };
  std::string tar;
  for (const Case& c : cases) {
    const std::string data = c.type == '5' ? "" : c.name;
    if (c.name.size() > 100) tar += Pax(PaxRecord("path", c.name));
    tar += Member(RawHeader{.name = c.name, .type = c.type}, data);
  }
  Result<ReaderPtr> old = NewReader(Context::Background(), Mem(tar + End()), {});
  ASSERT_TRUE(old.ok()) << old.error().Message();
  Result<ReaderPtr> again = NewReader(Context::Background(), Mem(Rewrite(**old)), {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const std::vector<Entry> after = Listed(**again);
  ASSERT_EQ(after.size(), std::size(cases));
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(after[i].RawBytes(), cases[i].name);
    EXPECT_EQ(after[i].IsDir, cases[i].type == '5');
    if (!after[i].IsDir) {
      EXPECT_EQ(ReadMember(**again, after[i]).data, cases[i].name);
    }
  }
}

TEST(TarKeep, AHardLinkKeepsTheStoredNameOfItsTarget) {
  EnsureRegistered();
  const std::string tar = Member(RawHeader{.name = "./a.txt"}, "hello") +
                          Block(RawHeader{.name = "./h", .type = '1', .link = "./a.txt"}) + End();
  Result<ReaderPtr> old = NewReader(Context::Background(), Mem(tar), {});
  ASSERT_TRUE(old.ok());
  Result<ReaderPtr> again = NewReader(Context::Background(), Mem(Rewrite(**old)), {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const std::vector<Entry> after = Listed(**again);
  ASSERT_EQ(after.size(), 2u);
  const TarReader::Stored link = AsTar(*again).StoredOf(after[1].Ref);
  EXPECT_EQ(link.type, '1');
  ASSERT_NE(link.extra, nullptr);
  EXPECT_EQ(link.extra->hardLink, "./a.txt");
  EXPECT_EQ(ReadMember(**again, after[1]).data, "hello");
}

// An old GNU sparse member's owner is in its header block, not in the
// extension blocks that follow it and hold the rest of its map.
TEST(TarKeep, AnOldGnuSparseMemberKeepsItsOwner) {
  EnsureRegistered();
  RawHeader h{.name = "sparse.bin",
              .type = 'S',
              .size = 7,
              .magic = std::string("ustar  \0", 8),
              .uid = 1234,
              .gid = 5678,
              .uname = "alice",
              .gname = "staff"};
  // One span in the header, one in an extension block; 200 bytes in all.
  h.raw = {{386, Octal(0, 12)}, {398, Octal(3, 12)}, {482, "\x01"}, {483, Octal(200, 12)}};
  std::string ext(512, '\0');
  ext.replace(0, 12, Octal(100, 12));
  ext.replace(12, 12, Octal(4, 12));
  const std::string tar = Block(h) + ext + Padded("abcWXYZ") + End();
  Result<ReaderPtr> old = NewReader(Context::Background(), Mem(tar), {});
  ASSERT_TRUE(old.ok()) << old.error().Message();
  const std::vector<Entry> before = Listed(**old);
  ASSERT_EQ(before.size(), 1u);
  const Owner want{.uid = 1234, .gid = 5678, .uname = "alice", .gname = "staff"};
  EXPECT_EQ(*AsTar(*old).StoredOf(before[0].Ref).owner, want);
  Result<ReaderPtr> again = NewReader(Context::Background(), Mem(Rewrite(**old)), {});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const std::vector<Entry> after = Listed(**again);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(*AsTar(*again).StoredOf(after[0].Ref).owner, want);
  EXPECT_EQ(after[0].Size, 200);
}

}  // namespace
}  // namespace qv::archive::tar::testing
