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

// One member of every header layout a reader meets, each with the bytes it
// is stored as: a copy must give exactly these back.
struct Layout {
  std::string path;  // as listed
  std::string bytes;
};

std::vector<Layout> EveryLayout() {
  const std::string gnu("ustar  \0", 8);
  const std::string long_name = "gnu/" + std::string(150, 'l') + ".txt";
  const std::string long_link = "to/" + std::string(120, 'k');
  // Old GNU sparse: one span in the header, one in an extension block; 200 bytes in all.
  RawHeader old_sparse{.name = "old-sparse.bin", .type = 'S', .size = 7, .magic = gnu, .uid = 7, .uname = "u"};
  old_sparse.raw = {{386, Octal(0, 12)}, {398, Octal(3, 12)}, {482, "\x01"}, {483, Octal(200, 12)}};
  std::string ext(512, '\0');
  ext.replace(0, 12, Octal(100, 12));
  ext.replace(12, 12, Octal(4, 12));
  // Pax sparse 1.0: the map leads the data area, in whole blocks.
  const std::string map = Padded("2\n0\n3\n4000\n2\n");
  const std::string sparse1_pax = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                  PaxRecord("GNU.sparse.name", "pax-sparse.bin") +
                                  PaxRecord("GNU.sparse.realsize", "5000");
  // Pax sparse 0.1: the map in one record.
  const std::string sparse01_pax = PaxRecord("GNU.sparse.size", "9000") + PaxRecord("GNU.sparse.numblocks", "1") +
                                   PaxRecord("GNU.sparse.map", "8000,2") + PaxRecord("GNU.sparse.name", "sparse01.bin");
  const std::string pax = PaxRecord("path", "pax/" + std::string(120, 'p')) + PaxRecord("mtime", "1700000000.123456789") +
                          PaxRecord("SCHILY.xattr.user.k", "v") + PaxRecord("uname", "a-name-longer-than-thirty-two-bytes");
  return {
      {"a.txt", Member(RawHeader{.name = "a.txt", .uid = 1000, .uname = "alice"}, "hello")},
      {"pax/" + std::string(120, 'p'), Pax(pax) + Member(RawHeader{.name = "pax/ppp"}, "pax data")},
      {long_name, Member(RawHeader{.name = "././@LongLink", .type = 'L', .magic = gnu}, long_name + '\0') +
                      Member(RawHeader{.name = long_name.substr(0, 100), .magic = gnu}, "gnu data")},
      {"gnu/link", Member(RawHeader{.name = "././@LongLink", .type = 'K', .magic = gnu}, long_link + '\0') +
                       Block(RawHeader{.name = "gnu/link", .type = '2', .link = long_link.substr(0, 100), .magic = gnu})},
      {"old-sparse.bin", Block(old_sparse) + ext + Padded("abcWXYZ")},
      {"pax-sparse.bin", Pax(sparse1_pax) + Block(RawHeader{.name = "GNUSparseFile.0/pax-sparse.bin",
                                                            .size = static_cast<int64_t>(map.size()) + 512}) +
                             map + Padded("abcde")},
      {"sparse01.bin", Pax(sparse01_pax) + Member(RawHeader{.name = "GNUSparseFile.0/sparse01.bin"}, "zz")},
      {"dir", Block(RawHeader{.name = "dir/", .type = '5', .mode = 0755})},
      {"h", Block(RawHeader{.name = "h", .type = '1', .link = "a.txt"})},
  };
}

// Rewrites `old` keeping the members named (all when empty; "-" names
// none) and then adding a member named `added`, when one is.
std::string KeepAndAdd(Reader& old, const std::vector<std::string>& keep, const std::string& added = "") {
  io::StringWriter out;
  Result<WriterPtr> w = NewWriter(Context::Background(), out, "", WriteOptions{});
  EXPECT_TRUE(w.ok());
  auto& k = dynamic_cast<KeepingWriter&>(**w);
  EXPECT_FALSE(k.KeepFrom(Context::Background(), old));
  for (const Entry& e : Listed(old)) {
    if (!keep.empty() && std::find(keep.begin(), keep.end(), e.Path) == keep.end()) continue;
    EXPECT_FALSE(k.AddKept(Context::Background(), e)) << e.Path;
  }
  if (!added.empty()) {
    Entry e;
    e.SetName(added, added);
    e.Size = 3;
    EXPECT_FALSE((*w)->Add(Context::Background(), e, [] {
      return Result<io::ReadCloserPtr>(io::ReadCloserPtr(std::make_unique<io::BytesReader>("new")));
    }));
  }
  EXPECT_FALSE((*w)->Close());
  return out.Take();
}

// Every kept member comes out as the blocks it was stored as, from a plain
// file and from a decoded stream, whichever members go with it.
TEST(TarKeep, KeptMembersAreCopiedBlockForBlock) {
  EnsureRegistered();
  const std::vector<Layout> members = EveryLayout();
  std::string tar;
  for (const Layout& m : members) tar += m.bytes;
  tar += End();
  const std::vector<std::vector<std::string>> keeps = {
      {},                                                        // all: the archive itself
      {"a.txt", "h"},                                            // a hard link after its target
      {"old-sparse.bin", "pax-sparse.bin", "sparse01.bin"},      // sparse members stay sparse
      {members[1].path, members[2].path, "gnu/link", "dir"},     // extended headers and long names
      {"sparse01.bin", "dir"},                                   // from the middle on
  };
  for (const bool stream : {false, true}) {
    for (const std::vector<std::string>& keep : keeps) {
      SCOPED_TRACE(::testing::Message() << (stream ? "stream" : "plain") << ", keeping " << keep.size());
      CountedStream counted{tar};
      Result<ReaderPtr> old = stream ? counted.Open() : NewReader(Context::Background(), Mem(tar), {});
      ASSERT_TRUE(old.ok()) << old.error().Message();
      ASSERT_EQ(Listed(**old).size(), members.size());
      std::string want;
      for (const Layout& m : members) {
        if (keep.empty() || std::find(keep.begin(), keep.end(), m.path) != keep.end()) want += m.bytes;
      }
      const std::string got = KeepAndAdd(**old, keep);
      EXPECT_EQ(got, want + End());
      // Kept in archive order, the stream is decoded once by the scan and once by the copy.
      if (stream) {
        EXPECT_LE(counted.opens, 2);
      }
    }
  }
}

// A pax global header or a volume label is no member, so nothing names it
// for keeping: it stays where it stood, before the next kept member, and a
// global header whose members were all removed stays for what follows.
TEST(TarKeep, HeadersThatAreNoMemberStayWhereTheyStood) {
  EnsureRegistered();
  const std::string global = Pax(PaxRecord("comment", "0123abcd"), 'g', "pax_global_header");
  const std::string label = Block(RawHeader{.name = "VOLUME-1", .type = 'V'});
  const std::string a = Member(RawHeader{.name = "a"}, "a"), b = Member(RawHeader{.name = "b"}, "b");
  struct Case {
    std::string why, old;
    std::vector<std::string> keep;
    std::string want;  // before the new member and the end
  };
  const Case cases[] = {
      {"global header first, all kept", global + a + b, {"a", "b"}, global + a + b},
      {"global header first, its first member removed", global + a + b, {"b"}, global + b},
      {"global header first, every member removed", global + a + b, {"-"}, global},
      {"global header between members", a + global + b, {"a"}, a + global},
      {"volume label first", label + a, {"a"}, label + a},
      {"volume label, its member removed", label + a, {"-"}, label},
      {"label, then global header, then members", label + global + a + b, {"b"}, label + global + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> old = NewReader(Context::Background(), Mem(c.old + End()), {});
    ASSERT_TRUE(old.ok()) << old.error().Message();
    const std::string got = KeepAndAdd(**old, c.keep, "n");
    ASSERT_GE(got.size(), c.want.size());
    EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    // The new member is written as it always is: only its header's time differs.
    Result<ReaderPtr> again = NewReader(Context::Background(), Mem(got), {});
    ASSERT_TRUE(again.ok()) << again.error().Message();
    const std::vector<Entry> listed = Listed(**again);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().Path, "n");
    EXPECT_EQ(ReadMember(**again, listed.back()).data, "new");
  }
}

// The blocks a copy reads are checked against what the walk found: an
// archive that shrank since it was opened fails the kept member, never
// passes it on short.
TEST(TarKeep, BlocksThatAreNoLongerThereFailTheKeptMember) {
  EnsureRegistered();
  const std::string tar = Member(RawHeader{.name = "a"}, std::string(2000, 'a')) + End();
  auto input = Mem(tar);
  Result<ReaderPtr> old = NewReader(Context::Background(), input, {});
  ASSERT_TRUE(old.ok());
  input->data_.resize(1024);
  io::StringWriter out;
  Result<WriterPtr> w = NewWriter(Context::Background(), out, "", WriteOptions{});
  ASSERT_TRUE(w.ok());
  auto& k = dynamic_cast<KeepingWriter&>(**w);
  ASSERT_FALSE(k.KeepFrom(Context::Background(), **old));
  const Error err = k.AddKept(Context::Background(), Listed(**old)[0]);
  EXPECT_TRUE(Is(err, ErrKeptLost)) << err.Message();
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
