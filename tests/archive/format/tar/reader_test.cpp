// The TAR reader on hand-made archives: opening, the index, entries made
// from headers, hard links, names and their encodings, numbers at the edges
// of their fields.
#include <gtest/gtest.h>

#include <cctype>

#include "archive/format/tar/reader.h"
#include "archive/format/tar/tar_test_util.h"
#include "textenc/textenc.h"

namespace qv::archive::tar::testing {
namespace {

using namespace std::string_literals;

Result<ReaderPtr> OpenTar(std::string data, ReadOptions o = {}) {
  EnsureRegistered();
  return NewReader(Context::Background(), Mem(std::move(data)), std::move(o));
}

TEST(TarReader, OpeningSmallAndForeignFiles) {
  Result<ReaderPtr> empty = OpenTar(std::string(512, '\0'));
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(List(**empty).empty());
  EXPECT_EQ((*empty)->Format().Name, "tar");
  EXPECT_EQ((*empty)->Format().Codecs, std::vector<std::string>{"store"});
  EXPECT_TRUE((*empty)->Format().ConcurrentOpen);

  Result<ReaderPtr> tiny = OpenTar(std::string(511, '\0'));
  ASSERT_FALSE(tiny.ok());
  EXPECT_TRUE(Is(tiny.error(), ErrCorrupt));
  EXPECT_EQ(tiny.error().Message(), "archive: 손상된 아카이브: 파일이 tar 헤더 하나보다 작다 (511 바이트)");

  Result<ReaderPtr> foreign = OpenTar(std::string(600, 'x'));
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(Is(foreign.error(), ErrCorrupt));
  EXPECT_NE(foreign.error().Message().find("tar 헤더를 읽을 수 없다: "), std::string::npos);

  // Not seekable: refused before anything is read.
  auto seq = std::make_shared<archive::testing::SeqInput>("s.tar", std::string(1024, '\0'));
  Result<ReaderPtr> r = NewReader(Context::Background(), seq, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNeedsSeek));
}

TEST(TarReader, EntriesFromHeaders) {
  RawHeader dir{.name = "a/", .type = '5', .mode = 0755};
  RawHeader dot{.name = "./b", .mode = 0444};
  RawHeader sym{.name = "s", .type = '2', .mode = 0777, .link = "b"};
  RawHeader fifo{.name = "p", .type = '6', .mode = 0600};
  RawHeader chr{.name = "c", .type = '3', .mode = 04755};
  RawHeader v7dir{.name = "old/", .type = '\0', .magic = ""};
  RawHeader prefixed{.name = "leaf", .prefix = "some/long/prefix"};
  RawHeader gnuLong{.name = "././@LongLink", .type = 'L'};
  RawHeader afterLong{.name = "cut", .mode = 0600, .magic = "ustar  \0"s};
  const std::string longName = std::string(150, 'n') + "/file";
  std::string tar = Block(dir) + Member(dot, "bee") + Block(sym) + Block(fifo) + Block(chr) + Block(v7dir) +
                    Member(prefixed, "") + Member(gnuLong, longName + '\0') + Member(afterLong, "long") +
                    Pax(PaxRecord("path", "paxed/名前.txt") + PaxRecord("LIBARCHIVE.creationtime", "12.5") +
                        PaxRecord("atime", "100.25") + PaxRecord("mtime", "1700000001.5")) +
                    Member(RawHeader{.name = "ascii"}, "pax") + Member(RawHeader{.name = "plain"}, "") + End();
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 10u);

  EXPECT_EQ(es[0].Path, "a");
  EXPECT_TRUE(es[0].IsDir);
  EXPECT_EQ(es[0].Size, 0);
  EXPECT_EQ(es[0].Mode, mode::kDir | 0755);
  EXPECT_EQ(es[1].Path, "./b");
  EXPECT_EQ(es[1].Size, 3);
  EXPECT_EQ(es[1].CompSize, 3);
  EXPECT_TRUE(es[1].Attrs.ReadOnly);
  EXPECT_EQ(es[1].Codec, "store");
  EXPECT_EQ(es[2].LinkTarget, "b");
  EXPECT_EQ(es[2].Mode, mode::kSymlink | 0777);
  EXPECT_EQ(es[3].Mode, mode::kNamedPipe | 0600);
  EXPECT_EQ(es[4].Mode, mode::kDevice | mode::kCharDevice | mode::kSetuid | 0755);
  EXPECT_EQ(es[4].Attrs.UnixMode, es[4].Mode);
  EXPECT_EQ(es[5].Path, "old");
  EXPECT_TRUE(es[5].IsDir);
  EXPECT_EQ(es[6].Path, "some/long/prefix/leaf");
  EXPECT_EQ(es[7].Path, longName);
  EXPECT_EQ(ReadMember(**r, es[7]).data, "long");
  EXPECT_EQ(es[8].Path, "paxed/名前.txt");
  EXPECT_EQ(es[8].NameEnc, "utf-8");
  EXPECT_EQ(es[8].Attrs.CreatedAt, Time::FromUnix(12, 500000000));
  EXPECT_EQ(es[8].Attrs.AccessedAt, Time::FromUnix(100, 250000000));
  EXPECT_EQ(es[8].ModTime, Time::FromUnix(1700000001, 500000000));
  EXPECT_EQ(es[9].ModTime, Time::FromUnix(1700000000));
  EXPECT_TRUE(es[9].Attrs.CreatedAt.IsZero()) << "records of one member do not carry over";
  for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i].Ref, static_cast<int64_t>(i));
}

// The mode field's file type counts beside the type flag, but never costs a
// member its data: writers that followed a link or read a pipe store its
// mode beside the bytes they took, and those bytes are a file's.
TEST(TarReader, AModesFileTypeNeverCostsAMemberItsData) {
  struct Case {
    const char* why;
    int64_t mode;
    std::string data;
    FileMode want;
  };
  const Case cases[] = {
      {"a link's mode, with data", 0120644, "followed", 0644},
      {"a pipe's mode, with data", 010600, "piped", 0600},
      {"a folder's mode, with data", 040755, "listed", 0755},
      {"a block device's mode, with data", 060640, "block", 0640},
      {"a character device's mode, with data", 020640, "chars", 0640},
      {"a socket's mode, with data", 0140644, "sent", 0644},
      {"a link's mode, no data", 0120777, "", mode::kSymlink | 0777},
      {"a pipe's mode, no data", 010600, "", mode::kNamedPipe | 0600},
  };
  std::string tar;
  for (size_t i = 0; i < std::size(cases); ++i) {
    tar += Member(RawHeader{.name = "m" + std::to_string(i), .mode = cases[i].mode}, cases[i].data);
  }
  Result<ReaderPtr> r = OpenTar(tar + End());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), std::size(cases));
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(cases[i].why);
    EXPECT_EQ(es[i].Mode, cases[i].want);
    EXPECT_EQ(es[i].Attrs.UnixMode, cases[i].want);
    EXPECT_FALSE(es[i].IsDir);
    const auto got = ReadMember(**r, es[i]);
    EXPECT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.data, cases[i].data);
  }
}

TEST(TarReader, CreationTimes) {
  struct Case {
    std::string value;
    Time want;
  };
  const Case cases[] = {
      {"12.5", Time::FromUnix(12, 500000000)},
      {"12.0000000019", Time::FromUnix(12, 1)},
      {"12", Time::FromUnix(12)},
      {"-3", Time::FromUnix(-3)},
      {"1x", Time()},
      {"x.5", Time()},
  };
  for (const Case& c : cases) {
    Result<ReaderPtr> r =
        OpenTar(Pax(PaxRecord("LIBARCHIVE.creationtime", c.value)) + Member(RawHeader{.name = "f"}, "") + End());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(List(**r).at(0).Attrs.CreatedAt, c.want) << c.value;
  }
}

TEST(TarReader, GlobalHeadersAreNotListed) {
  // The head of every `git archive` tarball.
  const std::string tar = Pax(PaxRecord("comment", "abc123"), 'g', "pax_global_header") +
                          Member(RawHeader{.name = "x.txt"}, "x") + Block(RawHeader{.name = "VOL", .type = 'V'}) +
                          Member(RawHeader{.name = "y.txt"}, "yy") + End();
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].Path, "x.txt");
  EXPECT_EQ(es[0].Ref, 1);
  EXPECT_EQ(es[1].Path, "y.txt");
  EXPECT_EQ(es[1].Ref, 3) << "every header keeps its place in the numbering";
  EXPECT_EQ(ReadMember(**r, es[1]).data, "yy");
  auto* tr = dynamic_cast<TarReader*>(r->get());
  ASSERT_NE(tr, nullptr);
  ASSERT_EQ(tr->AllHeaders().size(), 4u);
  EXPECT_EQ(tr->AllHeaders()[0].Path, "pax_global_header");
}

TEST(TarReader, HardLinks) {
  const std::string tar =
      Member(RawHeader{.name = "./dup"}, "first") + Block(RawHeader{.name = "d/", .type = '5'}) +
      Member(RawHeader{.name = "dup"}, "second!") + Block(RawHeader{.name = "toFile", .type = '1', .link = "./dup"}) +
      Block(RawHeader{.name = "toDir", .type = '1', .link = "d"}) +
      Block(RawHeader{.name = "toMissing", .type = '1', .link = "gone"}) +
      Block(RawHeader{.name = "toSelf", .type = '1', .link = "toSelf"}) +
      Block(RawHeader{.name = "toLink", .type = '1', .link = "toMissing"}) +
      Block(RawHeader{.name = "chain", .type = '1', .link = "toFile"}) + End();
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  const Entry* toFile = Find(es, "toFile");
  ASSERT_NE(toFile, nullptr);
  EXPECT_EQ(toFile->Size, 7) << "the later of two members with one name";
  EXPECT_EQ(toFile->Comment, "하드 링크 → ./dup");
  EXPECT_TRUE(toFile->LinkTarget.empty());
  EXPECT_EQ(ReadMember(**r, *toFile).data, "second!");
  // A link resolved earlier counts as a file for the links after it.
  EXPECT_EQ(ReadMember(**r, *Find(es, "chain")).data, "second!");
  for (const char* stays : {"toDir", "toMissing", "toSelf", "toLink"}) {
    const Entry* e = Find(es, stays);
    ASSERT_NE(e, nullptr) << stays;
    EXPECT_EQ(e->Size, 0) << stays;
    EXPECT_FALSE(e->LinkTarget.empty()) << stays;
    const Outcome o = ReadMember(**r, *e);
    EXPECT_FALSE(o.err) << stays;
    EXPECT_EQ(o.data, "") << stays;
  }
}

TEST(TarReader, TruncatedArchives) {
  const std::string whole = Member(RawHeader{.name = "a"}, std::string(700, 'a')) +
                            Member(RawHeader{.name = "b"}, std::string(2000, 'b')) + End();
  // Cut inside b's data: both are listed, a reads, b reports the mismatch.
  Result<ReaderPtr> r = OpenTar(whole.substr(0, 512 + 1024 + 512 + 1000));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(ReadMember(**r, es[0]).data, std::string(700, 'a'));
  const Outcome b = ReadMember(**r, es[1]);
  EXPECT_EQ(b.data.size(), 1000u);
  ASSERT_TRUE(b.err);
  EXPECT_TRUE(Is(b.err, ErrCorrupt));
  EXPECT_EQ(b.err.Message(), "archive: b: read: archive: 손상된 아카이브: 크기 불일치 (기록 2000, 실제 1000)");
}

// Five members of 100 bytes: every member takes two blocks, so member i's
// header starts at 1024 * i.
std::string FiveMembers(bool end = true) {
  std::string tar;
  for (const char c : std::string("abcde")) tar += Member(RawHeader{.name = std::string(1, c)}, std::string(100, c));
  return end ? tar + End() : tar;
}

TEST(TarReader, DamageIsReportedBesideTheMembersAroundIt) {
  const std::string five = FiveMembers();
  auto flipped = [&](size_t at) {
    std::string t = five;
    t[at] ^= 0x55;
    return t;
  };
  auto zeroed = [&](size_t at) {
    std::string t = five;
    t.replace(at, 512, std::string(512, '\0'));
    return t;
  };
  struct Case {
    const char* name;
    std::string tar;
    std::string listed;  // one letter a member
    std::string failed;  // the listed members that fail to read
    std::string damage;  // the message; empty for none
    int64_t ref;         // the member that tells all of the damage
  };
  const std::string corrupt = "archive: 손상된 아카이브: ";
  const std::string checksum = "tar: 헤더 체크섬이 맞지 않다";
  for (const Case& c : {
           Case{"sound", five, "abcde", "", "", -1},
           Case{"no end blocks", FiveMembers(false), "abcde", "", "", -1},
           Case{"one zero block, then the end", FiveMembers(false) + std::string(512, '\0'), "abcde", "", "", -1},
           Case{"the second zero block cut short", FiveMembers(false) + std::string(700, '\0'), "abcde", "", "", -1},
           // Its size leads to d's header: c is listed but cannot be trusted.
           Case{"third header's checksum", flipped(2048 + 3), "abcde", "c",
                corrupt + "2048 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum +
                    "): 항목 \"c\" 의 데이터는 확인할 수 없어 풀지 않는다",
                2},
           Case{"first header's checksum", flipped(3), "abcde", "a",
                corrupt + "0 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum +
                    "): 항목 \"a\" 의 데이터는 확인할 수 없어 풀지 않는다",
                0},
           // Its size leads to the end marker.
           Case{"last header's checksum", flipped(4096 + 148), "abcde", "e",
                corrupt + "4096 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum +
                    "): 항목 \"e\" 의 데이터는 확인할 수 없어 풀지 않는다",
                4},
           Case{"two damaged headers", flipped(1024 + 3).replace(3072 + 3, 1, "X"), "abcde", "bd",
                corrupt + "1024 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum +
                    "): 항목 \"b\" 의 데이터는 확인할 수 없어 풀지 않는다; 3072 바이트 위치의 tar 헤더를 읽을 수 없다 (" +
                    checksum + "): 항목 \"d\" 의 데이터는 확인할 수 없어 풀지 않는다",
                -1},
           // A zero block that no sound header follows is the end, as every
           // reader takes it: d and e after it are only told.
           Case{"a lone zero block where a header belongs", zeroed(2048), "ab", "", "", -1},
           // d's size leads to e's header, damaged too: that confirms nothing,
           // and the search passes over e, named.
           Case{"damaged headers up to the end", flipped(3072 + 3).replace(4096 + 3, 1, "X"), "abc", "",
                corrupt + "3072 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum +
                    "): 항목 \"d\" 는 크기를 확인할 수 없어 목록에서 뺐다: 그 뒤 3072 바이트에 온전한 헤더가 없다; "
                    "4096 바이트 위치의 헤더도 손상돼 항목 \"e\" 를 건너뛰었다",
                -1},
           // Nothing of the first header is left, not even its magic: the
           // members after it are still there.
           Case{"the first block no header at all", std::string(five).replace(0, 512, std::string(512, 'z')), "bcde",
                "", corrupt + "0 바이트 위치의 tar 헤더를 읽을 수 없다 (" + checksum + "): 1024 바이트를 건너뛰고 1024 바이트 위치의 헤더부터 다시 읽었다", -1},
           Case{"cut inside a header", five.substr(0, 2048 + 300), "ab", "",
                corrupt + "2048 바이트 위치의 tar 헤더를 읽을 수 없다: unexpected EOF", -1},
           Case{"cut inside the third member's data", five.substr(0, 2048 + 512 + 50), "abc", "c",
                corrupt + "\"c\" 의 데이터를 2610 바이트 위치까지만 읽을 수 있다: unexpected EOF", 2},
           Case{"cut inside the third member's padding", five.substr(0, 2048 + 512 + 110), "abc", "",
                corrupt + "\"c\" 의 데이터를 2670 바이트 위치까지만 읽을 수 있다: unexpected EOF", 2},
       }) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const std::vector<Entry> es = List(**r);
      std::string listed, failed;
      for (const Entry& e : es) {
        listed += e.Path;
        const Outcome o = ReadMember(**r, e);
        if (o.err) {
          failed += e.Path;
          EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
        } else {
          EXPECT_EQ(o.data, std::string(100, e.Path[0]));
        }
      }
      EXPECT_EQ(listed, c.listed);
      EXPECT_EQ(failed, c.failed);
      const DamageReport::Damage d = DamageOf(**r);
      if (!stream || c.damage.empty()) {
        EXPECT_EQ(d.Err.Message(), c.damage);
      } else {
        // A stream's end is where its data ran out.
        EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
      }
      EXPECT_EQ(d.Ref, c.ref);
    }
  }
  // A member whose header failed its check says so when opened.
  Result<ReaderPtr> r = OpenTar(flipped(2048 + 3));
  ASSERT_TRUE(r.ok());
  const Outcome c = ReadMember(**r, List(**r)[2]);
  EXPECT_EQ(c.err.Message(),
            "archive: c: open: archive: 손상된 아카이브: 2048 바이트 위치의 헤더가 손상돼 이 항목의 데이터를 확인할 수 없다");
}

// Each listed member's path with its bytes, or with `failed` where reading
// it fails (which must fail as corrupt).
using Listed = std::vector<std::pair<std::string, std::string>>;
Listed EachMember(Reader& r, const std::string& failed) {
  Listed listed;
  for (const Entry& e : List(r)) {
    const Outcome o = ReadMember(r, e);
    if (o.err) {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
    }
    listed.emplace_back(e.Path, o.err ? failed : o.data);
  }
  return listed;
}

// A tar stored in the tar: its headers pass their checks too. Where the
// damaged outer header's size leads to a sound header after the inner tar
// ended or broke off, what lies before it is that member's data, never
// members of the outer archive, and each one dropped is named. The zeros of
// an end marker confirm nothing the walk did not walk to.
TEST(TarReader, ATarStoredInTheTarStaysInsideItsMember) {
  const std::string inner = Member(RawHeader{.name = "a"}, std::string(100, 'i')) +
                            Member(RawHeader{.name = "x"}, std::string(300, 'x')) + End();
  // A tar cut inside a member whose size runs past the outer member's end.
  const std::string cut_inner = Block(RawHeader{.name = "big", .size = 5000}) + std::string(1024, 'b');
  auto member = [](const std::string& name, const std::string& data, bool damaged) {
    std::string m = Member(RawHeader{.name = name}, data);
    if (damaged) m[148] ^= 0x01;  // its checksum
    return m;
  };
  const std::string a = Member(RawHeader{.name = "a"}, std::string(100, 'a'));
  const std::string z = Member(RawHeader{.name = "z"}, std::string(100, 'z'));
  const std::string y = Member(RawHeader{.name = "y"}, std::string(3000, 'y'));
  const std::string failed = "(fails)";
  struct Case {
    const char* why;
    std::string tar;
    Listed listed;                   // name and data, or `failed`
    std::vector<std::string> named;  // what the damage names
  };
  const Case cases[] = {
      {"inner tar in the middle", a + member("in.tar", inner, true) + z + End(),
       {{"a", std::string(100, 'a')}, {"in.tar", failed}, {"z", std::string(100, 'z')}},
       {"\"in.tar\"", "항목 \"a\" 는 \"in.tar\" 의 데이터 안에", "항목 \"x\" 는 \"in.tar\" 의 데이터 안에"}},
      // Its size leads into the zeros after the archive's end, which the
      // walk jumped to past the inner tar's end marker: that confirms
      // nothing, so the inner members, sound as they are, stay listed.
      {"inner tar last: its size leads to the end marker", a + member("in.tar", inner, true) + End(),
       {{"a", std::string(100, 'a')}, {"a", std::string(100, 'i')}, {"x", std::string(300, 'x')}},
       {"항목 \"in.tar\" 는 크기를 확인할 수 없어 목록에서 뺐다"}},
      // The inner member runs over the sound header where in.tar's size
      // leads: it lay in in.tar's data, and the walk goes on at z.
      {"inner tar cut short, its member running past the outer one's end",
       a + member("in.tar", cut_inner, true) + z + y + End(),
       {{"a", std::string(100, 'a')}, {"in.tar", failed}, {"z", std::string(100, 'z')}, {"y", std::string(3000, 'y')}},
       {"항목 \"big\" 는 \"in.tar\" 의 데이터 안에"}},
      {"sound inner tar", a + member("in.tar", inner, false) + z + End(),
       {{"a", std::string(100, 'a')}, {"in.tar", inner}, {"z", std::string(100, 'z')}}, {}},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(EachMember(**r, failed), c.listed);
      const Error damage = DamageOf(**r).Err;
      EXPECT_EQ(Is(damage, ErrCorrupt), !c.named.empty());
      for (const std::string& n : c.named) EXPECT_NE(damage.Message().find(n), std::string::npos) << damage.Message();
    }
  }

  // Where the damaged header's size does not read, nothing says where its
  // data ends; the search lands on the stored tar, which begins where that
  // data begins. Its end marker, padding and then a sound header show that
  // the archive goes on past it: its members are dropped, each one named.
  std::string unsized = a + member("in.tar", inner, false) + z + End();
  unsized[1024 + 124] = '9';
  Result<ReaderPtr> r = OpenTar(unsized);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[1].Path, "z");
  EXPECT_EQ(ReadMember(**r, es[1]).data, std::string(100, 'z'));
  EXPECT_EQ(DamageOf(**r).Err.Message(),
            "archive: 손상된 아카이브: 1024 바이트 위치의 tar 헤더를 읽을 수 없다 (tar: 헤더 체크섬이 맞지 않다): "
            "항목 \"in.tar\" 는 크기를 확인할 수 없어 목록에서 뺐다: 512 바이트를 건너뛰고 1536 바이트 위치의 헤더부터 다시 읽었다; "
            "1536 바이트 위치의 항목 \"a\" 는 \"in.tar\" 의 데이터 안에 있어 목록에서 뺐다; "
            "2560 바이트 위치의 항목 \"x\" 는 \"in.tar\" 의 데이터 안에 있어 목록에서 뺐다; "
            "1536 바이트 위치부터 \"in.tar\" 의 데이터에 든 tar 의 끝 표시 뒤 4608 바이트 위치의 헤더부터 다시 읽었다");
}

// An outer archive a, in.tar, z, y, in.tar a writer's tar of its own (a
// and only-inside.txt, its end marker, zeros to a whole record), and the
// outer header of in.tar damaged: the stored tar's headers pass every
// check, and the search past the damage lands on them. None of them may
// come out as the archive's, and z and y come out whole.
TEST(TarReader, ATarStoredInADamagedMemberIsNotTheArchives) {
  const std::string inner_members =
      Member(RawHeader{.name = "a"}, std::string(300, 'i')) + Member(RawHeader{.name = "only-inside.txt"}, "inside");
  std::string inner = inner_members + End();
  inner.resize(4096, '\0');
  const std::string a = Member(RawHeader{.name = "a"}, std::string(100, 'a'));
  const std::string z = Member(RawHeader{.name = "z"}, std::string(600, 'z'));
  const std::string y = Member(RawHeader{.name = "y"}, std::string(100, 'y'));
  const std::string in = Member(RawHeader{.name = "in.tar"}, inner);
  // in.tar's header at 1024, its data at 1536; the stored tar's headers at
  // 1536 and 2560, its end marker at 3584; z at 5632, y at 7168.
  const std::string tar = a + in + z + y + End();
  auto sized = [&](std::string t, size_t at, int64_t size) {
    t.replace(at + 124, 12, Octal(size, 12));  // the checksum left as it was
    return t;
  };
  auto flipped = [](std::string t, size_t at, char bit) {
    t[at] = static_cast<char>(t[at] ^ bit);
    return t;
  };
  const std::string failed = "(fails)";
  const Listed kept = {{"a", std::string(100, 'a')}, {"z", std::string(600, 'z')}, {"y", std::string(100, 'y')}};
  const Listed kept_failing = {
      {"a", std::string(100, 'a')}, {"in.tar", failed}, {"z", std::string(600, 'z')}, {"y", std::string(100, 'y')}};
  const std::string inside = "\"only-inside.txt\" 는 \"in.tar\" 의 데이터 안에";
  const std::string went_on = "\"in.tar\" 의 데이터에 든 tar 의 끝 표시 뒤 5632 바이트 위치의 헤더부터 다시 읽었다";
  struct Case {
    const char* why;
    std::string tar;
    Listed listed;                   // name and data, or `failed`
    std::vector<std::string> named;  // what the damage names
  };
  const Case cases[] = {
      // Its size still leads to z: in.tar is listed and fails.
      {"checksum", flipped(tar, 1024 + 148, 0x01), kept_failing, {"항목 \"in.tar\" 의 데이터는", inside}},
      {"size one block short", sized(tar, 1024, 4096 - 512), kept,
       {"항목 \"in.tar\" 는 크기를 확인할 수 없어", inside, went_on}},
      {"size one block long", sized(tar, 1024, 4096 + 512), kept,
       {"항목 \"in.tar\" 는 크기를 확인할 수 없어", inside, went_on}},
      // 0o10000 becomes 0o10080: the size does not read.
      {"one bit: the size does not read", flipped(tar, 1024 + 124 + 9, 0x08), kept,
       {"항목 \"in.tar\" 는 크기를 확인할 수 없어", inside, went_on}},
      // 0o10000 becomes 0o10004: into z's data.
      {"one bit: the size leads into z's data", flipped(tar, 1024 + 124 + 10, 0x04), kept, {inside, went_on}},
      {"a stored tar with no zeros after its end marker",
       sized(a + Member(RawHeader{.name = "in.tar"}, inner_members + End()) + z + y + End(), 1024, 3072 + 512), kept,
       {inside, "끝 표시 뒤 4608 바이트 위치의 헤더부터"}},
      // Its last member's size wrong too: the search from there passes the
      // stored tar's end marker and padding to z.
      {"the stored tar's last size wrong too", sized(sized(tar, 1024, 4096 - 512), 2560, 6 + 512), kept,
       {"항목 \"in.tar\" 는 크기를 확인할 수 없어", "\"a\" 는 \"in.tar\" 의 데이터 안에", inside, went_on}},
      {"the stored tar's last size unreadable too", flipped(sized(tar, 1024, 4096 + 512), 2560 + 124 + 10, 0x08),
       kept, {"\"a\" 는 \"in.tar\" 의 데이터 안에", inside, went_on}},
      {"checksum, and the stored tar's last size wrong too", sized(flipped(tar, 1024 + 148, 0x01), 2560, 6 + 512),
       kept_failing, {"\"a\" 는 \"in.tar\" 의 데이터 안에", inside}},
      // A stored tar holding a tar of its own: one level shows, the deeper
      // one is its member's data.
      {"a stored tar holding a tar",
       flipped(a + Member(RawHeader{.name = "in.tar"}, Member(RawHeader{.name = "deep.tar"}, inner) + End()) + z + y +
                   End(),
               1024 + 124 + 9, 0x08),
       kept, {"\"deep.tar\" 는 \"in.tar\" 의 데이터 안에", "끝 표시 뒤"}},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(EachMember(**r, failed), c.listed);
      const Error damage = DamageOf(**r).Err;
      EXPECT_TRUE(Is(damage, ErrCorrupt));
      for (const std::string& n : c.named) EXPECT_NE(damage.Message().find(n), std::string::npos) << damage.Message();
    }
  }
}

// Shapes the rule above must not take for a stored tar. Two tars one after
// the other read as the first, with no damage but a note of the header
// after its end. A damaged header in the first whose search lands past its
// data leaves the first tar's later members its own. A stored tar that the
// archive's end marker follows shows nothing after it, so its members stay
// listed as the archive's. An empty member whose damaged size field could
// not reach past its own block holds no tar: the members after it stay.
TEST(TarReader, ShapesLikeAStoredTar) {
  const std::string first = Member(RawHeader{.name = "a1"}, std::string(700, '1')) +
                            Member(RawHeader{.name = "a2"}, std::string(100, '2')) + End();
  const std::string second = Member(RawHeader{.name = "b1"}, std::string(100, 'b')) + End();
  const std::string inner =
      Member(RawHeader{.name = "i"}, std::string(100, 'i')) + Member(RawHeader{.name = "only-inside.txt"}, "x") + End();
  const std::string empty = Member(RawHeader{.name = "e"}, "");
  auto unreadable = [](std::string t, size_t header) {
    t[header + 124 + 9] ^= 0x08;  // a size digit becomes 8 or 9
    return t;
  };
  struct Case {
    const char* why;
    std::string tar;
    std::string listed;  // the names, space-separated
    std::string named;   // a text the damage holds; empty for none
    std::string noted;   // a text the one note holds; empty for no note
  };
  const std::string run_on = "2560 바이트 위치의 끝 표시에서 tar 가 끝난다: 그 뒤 3584 바이트 위치에도 tar 헤더가";
  const Case cases[] = {
      {"two tars one after the other", first + second, "a1 a2", "", run_on},
      {"two tars, the first's first size unreadable", unreadable(first, 0) + second, "a2",
       "항목 \"a1\" 는 크기를 확인할 수 없어", run_on},
      {"a stored tar last, the archive's end marker after it",
       unreadable(Member(RawHeader{.name = "a"}, "a") + Member(RawHeader{.name = "in.tar"}, inner) + End(), 1024),
       "a i only-inside.txt", "항목 \"in.tar\" 는 크기를 확인할 수 없어", ""},
      {"two tars, an empty first member's size unreadable", unreadable(empty + first, 0) + second, "a1 a2",
       "tar 헤더를 읽을 수 없다", "3072 바이트 위치의 끝 표시에서 tar 가 끝난다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenTar(c.tar);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string listed;
    for (const Entry& e : List(**r)) {
      listed += (listed.empty() ? "" : " ") + e.Path;
      const Outcome o = ReadMember(**r, e);
      EXPECT_FALSE(o.err) << e.Path;
      EXPECT_EQ(o.data.find_first_not_of(o.data.empty() ? ' ' : o.data[0]), std::string::npos) << e.Path;
    }
    EXPECT_EQ(listed, c.listed);
    const Error damage = DamageOf(**r).Err;
    if (c.named.empty()) {
      EXPECT_FALSE(damage) << damage.Message();
    } else {
      EXPECT_NE(damage.Message().find(c.named), std::string::npos) << damage.Message();
    }
    const std::vector<std::string> notes = NotesOf(**r);
    if (c.noted.empty()) {
      EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
    } else {
      ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
      EXPECT_NE(notes[0].find(c.noted), std::string::npos) << notes[0];
    }
  }
}

// Header types as the writers that make them mean them: a GNU dump-dir is
// a folder whose data (its listing) is passed over; Solaris ACLs and
// extended headers describe the member after them and are none; a GNU
// continuation holds only the end of a file and fails, named.
TEST(TarReader, VendorHeaderTypes) {
  const std::string gnu("ustar  \0", 8);
  const std::string f = "the file";
  RawHeader cont{.name = "big.bin", .type = 'M', .magic = gnu};
  cont.raw = {{369, Octal(3000, 12)}};
  struct Case {
    const char* why;
    std::string tar;
    std::string listed;  // "name" or "name/" for a folder, space-separated
    std::string failed;
    std::string damage;  // a text the damage holds; empty for none
  };
  const Case cases[] = {
      {"a dump-dir and a file under it",
       Member(RawHeader{.name = "d/", .type = 'D', .magic = gnu}, std::string("Yf.txt\0\0", 9)) +
           Member(RawHeader{.name = "d/f.txt", .magic = gnu}, f) + End(),
       "d/ d/f.txt", "", ""},
      {"a Solaris ACL before its file",
       Member(RawHeader{.name = "f.txt", .type = 'A'}, "user::rw-,group::r--,other::r--") +
           Member(RawHeader{.name = "f.txt"}, f) + End(),
       "f.txt", "", ""},
      {"a Solaris extended header naming its file",
       Pax(PaxRecord("path", "long/name.txt"), 'X') + Member(RawHeader{.name = "short"}, f) + End(), "long/name.txt",
       "", ""},
      {"a continuation from the volume before", Member(cont, std::string(700, 'x')) + End(), "big.bin", "big.bin",
       "항목 \"big.bin\" 는 이전 볼륨에서 이어지는 조각이라 (파일의 3000 바이트부터) 풀지 않는다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenTar(c.tar);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string listed, failed;
    for (const Entry& e : List(**r)) {
      listed += (listed.empty() ? "" : " ") + e.Path + (e.IsDir ? "/" : "");
      const Outcome o = ReadMember(**r, e);
      if (o.err) {
        failed += e.Path;
        EXPECT_NE(o.err.Message().find("이전 볼륨에서 이어지는 조각"), std::string::npos) << o.err.Message();
      } else {
        EXPECT_EQ(o.data, e.IsDir ? "" : f) << e.Path;
      }
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(failed, c.failed);
    const Error damage = DamageOf(**r).Err;
    if (c.damage.empty()) {
      EXPECT_FALSE(damage) << damage.Message();
    } else {
      EXPECT_NE(damage.Message().find(c.damage), std::string::npos) << damage.Message();
    }
  }
}

// A size that a pax record and the block's plain number both give must
// agree: where they differ, neither is trusted to lead to the next header
// until a sound header there confirms one, and the member fails, named.
// The block's size left 0 (or in base-256) where it does not fit is no
// second size.
TEST(TarReader, APaxSizeMustAgreeWithTheBlocks) {
  const std::string b(100, 'b'), c = "after";
  auto tar = [&](const std::string& pax_size, int64_t block_size) {
    return Member(RawHeader{.name = "a"}, "a") + Pax(PaxRecord("size", pax_size)) +
           Block(RawHeader{.name = "b", .size = block_size}) + Padded(b) + Member(RawHeader{.name = "c"}, c) + End();
  };
  struct Case {
    const char* why;
    std::string tar;
    std::string failed;
    bool damaged;
  };
  const Case cases[] = {
      {"agreeing", tar("100", 100), "", false},
      {"the block's size 0", tar("100", 0), "", false},
      {"the pax size one less", tar("99", 100), "b", true},
      {"the pax size one more", tar("101", 100), "b", true},
      {"the pax size a block more", tar("612", 100), "b", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Result<ReaderPtr> r = OpenTar(k.tar);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string listed, failed;
    for (const Entry& e : List(**r)) {
      listed += e.Path;
      const Outcome o = ReadMember(**r, e);
      if (o.err) {
        failed += e.Path;
        continue;
      }
      EXPECT_EQ(o.data, e.Path == "a" ? "a" : e.Path == "b" ? b : c) << e.Path;
    }
    EXPECT_EQ(listed, "abc");
    EXPECT_EQ(failed, k.failed);
    const Error damage = DamageOf(**r).Err;
    EXPECT_EQ(static_cast<bool>(damage), k.damaged) << damage.Message();
    if (k.damaged) {
      EXPECT_NE(damage.Message().find("pax 레코드의 크기"), std::string::npos) << damage.Message();
    }
  }
}

// A damaged size is trusted only where the walk confirms it: a sound header
// at the place it leads to, or an end marker the walk got to by walking
// there. Anything else leaves the member out, named, and every sound member
// after it stays. The archive of a usual writer: a.bin (10,240 bytes),
// b.txt and c.txt (5,120) and d.txt (600), padded to whole records.
TEST(TarReader, ADamagedSizeIsTrustedOnlyWhereTheWalkConfirmsIt) {
  std::string plain = Member(RawHeader{.name = "a.bin"}, std::string(10240, 'A')) +
                      Member(RawHeader{.name = "b.txt"}, std::string(5120, 'B')) +
                      Member(RawHeader{.name = "c.txt"}, std::string(5120, 'C')) +
                      Member(RawHeader{.name = "d.txt"}, std::string(600, 'D')) + End();
  plain.resize((plain.size() + 10239) / 10240 * 10240, '\0');
  const size_t a_at = 0, d_at = 10752 + 2 * 5632;
  // One header's size field set to `size` (octal, as written), its checksum
  // left as it was.
  auto sized = [&](size_t at, int64_t size) {
    std::string t = plain;
    t.replace(at + 124, 12, Octal(size, 12));
    return t;
  };
  std::string bit = plain;
  bit[130] ^= 0x04;  // 0o24000 becomes 0o64000: into the zeros after the end
  std::string sum = plain;
  sum[150] ^= 0x01;  // a.bin's checksum, its size as written
  struct Case {
    const char* why;
    std::string tar;
    std::string listed;  // first letters
    std::string failed;
    std::string named;  // a text the damage holds
  };
  const std::string left_out = "항목 \"a.bin\" 는 ";
  const Case cases[] = {
      {"one bit: a.bin's size leads into the end padding", bit, "bcd", "", left_out + "크기를 확인할 수 없어"},
      {"a.bin's size leads into c.txt's data", sized(a_at, 10240 + 5632 + 1024), "bcd", "", left_out},
      {"a.bin's size one block too large", sized(a_at, 10240 + 512), "bcd", "", left_out},
      {"a.bin's size one block too small", sized(a_at, 10240 - 512), "bcd", "", left_out},
      {"a.bin's size one byte too large", sized(a_at, 10241), "bcd", "", left_out},
      // The walk from b.txt got to d.txt by itself: both agree, and what it
      // walked over stays.
      {"a.bin's size leads onto d.txt's header", sized(a_at, 10240 + 2 * 5632), "bcd", "",
       left_out + "목록에서 뺐다 (크기가 가리키는"},
      // Its data has no header in it: the search walked to the end marker
      // block by block.
      {"d.txt's size leads into the end padding", sized(d_at, 600 + 4096), "abcd", "d",
       "항목 \"d.txt\" 의 데이터는 확인할 수 없어 풀지 않는다"},
      {"a.bin's checksum: its size leads onto b.txt's header", sum, "abcd", "a",
       "항목 \"a.bin\" 의 데이터는 확인할 수 없어 풀지 않는다"},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      std::string listed, failed;
      for (const Entry& e : List(**r)) {
        listed += e.Path[0];
        const Outcome o = ReadMember(**r, e);
        if (o.err) {
          failed += e.Path[0];
        } else {
          EXPECT_EQ(o.data, std::string(e.Size, static_cast<char>(std::toupper(e.Path[0])))) << e.Path;
        }
      }
      EXPECT_EQ(listed, c.listed);
      EXPECT_EQ(failed, c.failed);
      const Error damage = DamageOf(**r).Err;
      EXPECT_TRUE(Is(damage, ErrCorrupt));
      EXPECT_NE(damage.Message().find(c.named), std::string::npos) << damage.Message();
    }
  }
}

// However many headers are damaged, what is told stays a few places and a
// count; every member is still listed where it is.
TEST(TarReader, DamageInThousandsOfPlacesIsToldBriefly) {
  std::string tar;
  for (int i = 0; i < 2000; ++i) {
    std::string bad = Block(RawHeader{.name = "bad" + std::to_string(i)});
    bad[148] ^= 0x01;
    tar += bad + Member(RawHeader{.name = "ok" + std::to_string(i)}, "ok");
  }
  tar += End();
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 4000u);
  EXPECT_EQ(es[3998].Path, "bad1999");
  EXPECT_TRUE(ReadMember(**r, es[0]).err);
  EXPECT_EQ(ReadMember(**r, es[3999]).data, "ok");
  const std::string told = DamageOf(**r).Err.Message();
  EXPECT_LT(told.size(), 2000u) << told;
  EXPECT_NE(told.find("\"bad0\""), std::string::npos) << told;
  EXPECT_NE(told.find("\"bad4\""), std::string::npos) << told;
  EXPECT_EQ(told.find("\"bad5\""), std::string::npos) << told;
  EXPECT_TRUE(told.ends_with("; 그 밖에 1995곳 더")) << told;
}

// An extension header belongs to the member after it: when it fails its
// check, that member's name or size may be other than its block says, so it
// is listed but fails too. A pax global header describes no member.
TEST(TarReader, ADamagedExtensionHeaderFailsItsMember) {
  const std::string a = Member(RawHeader{.name = "a"}, std::string(100, 'a'));
  const std::string z = Member(RawHeader{.name = "z"}, std::string(100, 'z'));
  auto damaged = [](std::string blocks) {
    blocks[148] ^= 0x01;
    return blocks;
  };
  const std::string pax = damaged(Pax(PaxRecord("path", "long/name.txt")));
  const std::string longname = damaged(Member(RawHeader{.name = "././@LongLink", .type = 'L'}, "long/name.txt"));
  const std::string global = damaged(Pax(PaxRecord("comment", "hi"), 'g'));
  struct Case {
    const char* why;
    std::string tar;
    std::vector<std::string> listed;
    std::string failed;
  };
  const Case cases[] = {
      {"pax header", a + pax + Member(RawHeader{.name = "name.txt"}, "n") + z + End(), {"a", "name.txt", "z"},
       "name.txt"},
      {"GNU long name", a + longname + Member(RawHeader{.name = "long/name"}, "n") + z + End(),
       {"a", "long/name", "z"}, "long/name"},
      {"pax global header", a + global + z + End(), {"a", "z"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenTar(c.tar);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::vector<std::string> listed;
    for (const Entry& e : List(**r)) {
      listed.push_back(e.Path);
      EXPECT_EQ(static_cast<bool>(ReadMember(**r, e).err), e.Path == c.failed) << e.Path;
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_TRUE(Is(DamageOf(**r).Err, ErrCorrupt));
  }
}

// A member whose header is damaged lists as a plain file, whatever kind its
// block says: no folder, link or hard-link copy is made from it, and a hard
// link to it fails with it.
TEST(TarReader, ADamagedHeaderMakesNoFolderOrLink) {
  auto damaged = [](std::string blocks) {
    blocks[148] ^= 0x01;
    return blocks;
  };
  const std::string tar = damaged(Block(RawHeader{.name = "d/", .type = '5'})) + Member(RawHeader{.name = "s"}, "s") +
                          damaged(Block(RawHeader{.name = "sym", .type = '2', .link = "s"})) +
                          Member(RawHeader{.name = "t"}, "t") + damaged(Member(RawHeader{.name = "f"}, "data")) +
                          Block(RawHeader{.name = "l", .type = '1', .link = "f"}) + Member(RawHeader{.name = "z"}, "z") +
                          End();
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  std::vector<std::string> paths;
  for (const Entry& e : es) paths.push_back(e.Path);
  ASSERT_EQ(paths, (std::vector<std::string>{"d/", "s", "sym", "t", "f", "l", "z"}));
  for (const Entry& e : es) {
    SCOPED_TRACE(e.Path);
    EXPECT_FALSE(e.IsDir);
    EXPECT_TRUE(e.LinkTarget.empty());
    EXPECT_EQ(e.Mode & (mode::kDir | mode::kSymlink), 0u);
    const Outcome o = ReadMember(**r, e);
    if (e.Path == "s" || e.Path == "t" || e.Path == "z") {
      EXPECT_EQ(o.data, e.Path);
    } else {
      EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
    }
  }
}

TEST(TarReader, OpenErrors) {
  Result<ReaderPtr> r = OpenTar(Member(RawHeader{.name = "a"}, "x") + End());
  ASSERT_TRUE(r.ok());
  Entry stranger;
  stranger.Path = "nope";
  stranger.Ref = 7;
  const Outcome o = ReadMember(**r, stranger);
  EXPECT_EQ(o.err.Message(), "archive: nope: open: 이 아카이브의 항목이 아니다");
  CancelScope scope(Context::Background());
  scope.Cancel();
  EXPECT_FALSE((*r)->Entries(scope.Ctx()).ok());
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close()) << "a second Close does nothing";
}

TEST(TarReader, NameEncodings) {
  const std::string cp949 = textenc::Encode("한글 이름.txt", "cp949").value();
  const std::string dir = textenc::Encode("폴더", "cp949").value() + "/";
  const std::string tar = Block(RawHeader{.name = dir, .type = '5'}) + Member(RawHeader{.name = cp949}, "k") +
                          Pax(PaxRecord("path", "pax 이름")) + Member(RawHeader{.name = "ignored"}, "p") + End();
  Result<ReaderPtr> detected = OpenTar(tar);
  ASSERT_TRUE(detected.ok());
  std::vector<Entry> es = List(**detected);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].Path, "폴더");
  EXPECT_EQ(es[0].RawBytes(), dir);
  EXPECT_EQ(es[1].Path, "한글 이름.txt");
  EXPECT_EQ(es[1].NameEnc, "cp949");
  EXPECT_EQ(es[1].RawBytes(), cp949);
  EXPECT_EQ(es[2].Path, "pax 이름");
  EXPECT_EQ(es[2].RawBytes(), "pax 이름");
  EXPECT_EQ(es[2].NameEnc, "utf-8");

  ReadOptions forced;
  forced.NameEncoding = "cp949";
  Result<ReaderPtr> f = OpenTar(tar, forced);
  ASSERT_TRUE(f.ok());
  es = List(**f);
  EXPECT_EQ(es[2].NameEnc, "cp949") << "a forced encoding decodes pax names too";
  EXPECT_NE(es[2].Path, "pax 이름");
}

TEST(TarReader, SparseMembers) {
  // pax sparse 0.1: two data fragments of a 300-byte file.
  const std::string map = PaxRecord("GNU.sparse.map", "10,3,200,4") + PaxRecord("GNU.sparse.name", "real.bin") +
                          PaxRecord("GNU.sparse.size", "300");
  const std::string tar = Pax(map) + Member(RawHeader{.name = "GNUSparseFile.0/real.bin", .type = '0'}, "abcWXYZ") +
                          Member(RawHeader{.name = "after"}, "tail") + End();
  std::string want(300, '\0');
  want.replace(10, 3, "abc");
  want.replace(200, 4, "WXYZ");
  Result<ReaderPtr> r = OpenTar(tar);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].Path, "real.bin");
  EXPECT_EQ(es[0].Size, 300);
  EXPECT_EQ(ReadMember(**r, es[0], 7).data, want);
  EXPECT_EQ(ReadMember(**r, es[1]).data, "tail");

  // Passing over the holes gives the stored bytes and counts the rest;
  // a pass of part of a hole leaves the remainder to be read as zeros.
  {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), es[0]);
    ASSERT_TRUE(s.ok());
    auto* holes = dynamic_cast<HoleSkipper*>(s->get());
    ASSERT_NE(holes, nullptr);
    EXPECT_EQ(holes->SkipHole(4), 4);
    std::byte b[8];
    const io::IoResult zeros = (*s)->Read(b);
    ASSERT_EQ(zeros.n, 6u) << "the rest of the hole, up to the first fragment";
    EXPECT_EQ(holes->SkipHole(100), 0) << "stored data comes next";
    const Skimmed rest = Skim(**s);
    EXPECT_FALSE(rest.err) << rest.err.Message();
    EXPECT_EQ(rest.stored, "abcWXYZ");
    EXPECT_EQ(4 + 6 + rest.total, 300);
  }

  // A map that reaches beyond the file is no sound header: its member is
  // listed but fails.
  const std::string bad = Pax(PaxRecord("GNU.sparse.map", "290,20") + PaxRecord("GNU.sparse.size", "300")) +
                          Member(RawHeader{.name = "x"}, std::string(20, 'x')) + End();
  r = OpenTar(bad);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(List(**r).size(), 1u);
  EXPECT_TRUE(Is(ReadMember(**r, List(**r)[0]).err, ErrCorrupt));
  EXPECT_TRUE(Is(DamageOf(**r).Err, ErrCorrupt));
}

// A sparse member declared at 4 TiB with seven stored bytes (pax 1.0: the
// map at the start of the data area), then a plain member.
std::string HugeSparse() {
  const int64_t size = int64_t{4} << 40;
  const std::string map = Padded("2\n0\n3\n" + std::to_string(size - 4) + "\n4\n");
  return Pax(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
             PaxRecord("GNU.sparse.name", "huge.img") + PaxRecord("GNU.sparse.realsize", std::to_string(size))) +
         Member(RawHeader{.name = "GNUSparseFile.0/huge.img"}, map + "abcWXYZ") + Member(RawHeader{.name = "after"}, "x") +
         End();
}

TEST(TarReader, HolesOfAHugeSparseMemberArePassedOver) {
  Result<ReaderPtr> r = OpenTar(HugeSparse());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].Size, int64_t{4} << 40);
  Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), es[0]);
  ASSERT_TRUE(s.ok());
  const Skimmed got = Skim(**s);
  EXPECT_FALSE(got.err) << "the size check counts the holes: " << got.err.Message();
  EXPECT_EQ(got.stored, "abcWXYZ");
  EXPECT_EQ(got.total, int64_t{4} << 40);
  EXPECT_EQ(got.holes, (int64_t{4} << 40) - 7);
  EXPECT_EQ(ReadMember(**r, es[1]).data, "x");
}

// A 12-byte base-256 number field.
std::string Base256(int64_t v) {
  std::string f(12, v < 0 ? '\xFF' : '\0');
  auto u = static_cast<uint64_t>(v);
  for (size_t i = 12; i-- > 4;) {
    f[i] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  if (v >= 0) f[0] = '\x80';
  return f;
}

// A member whose data cannot come from the archive (it declares more than
// follows its header) is listed at its declared size and named by the
// damage as the member cut short; a sparse member is judged by its stored
// data, never by its logical size.
TEST(TarReader, AMemberLargerThanWhatFollowsItIsDamagedWhereItIsListed) {
  const int64_t tib = int64_t{1} << 40;
  const std::string ok = Member(RawHeader{.name = "ok.txt"}, "sound\n");
  // A sparse member of 1 TiB whose map (pax 1.0) claims `stored` bytes, of
  // which seven follow.
  auto sparse = [&](int64_t stored) {
    const std::string map = Padded("1\n" + std::to_string(tib - stored) + "\n" + std::to_string(stored) + "\n");
    return Pax(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
               PaxRecord("GNU.sparse.name", "big.img") + PaxRecord("GNU.sparse.realsize", std::to_string(tib))) +
           Block(RawHeader{.name = "GNUSparseFile.0/big.img", .size = static_cast<int64_t>(map.size()) + stored}) +
           map + Padded("abcdefg");
  };
  struct Case {
    const char* why;
    std::string tar;
    bool damaged;
  };
  const Case cases[] = {
      {"base-256 size of 1 TiB over 600 bytes",
       ok + Block(RawHeader{.name = "big.bin", .raw = {{124, Base256(tib)}}}) + Padded(std::string(600, 'x')) + End(),
       true},
      {"pax size of 1 TiB over 600 bytes",
       ok + Pax(PaxRecord("size", std::to_string(tib))) + Block(RawHeader{.name = "big.bin"}) +
           Padded(std::string(600, 'x')) + End(),
       true},
      {"sparse member whose stored data runs past the end", ok + sparse(int64_t{1} << 30) + End(), true},
      {"sparse member of 1 TiB whose stored data is there", ok + sparse(7) + End(), false},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const std::vector<Entry> es = List(**r);
      ASSERT_EQ(es.size(), 2u);
      EXPECT_EQ(es[1].Size, tib);
      const DamageReport::Damage d = DamageOf(**r);
      EXPECT_EQ(Is(d.Err, ErrCorrupt), c.damaged) << d.Err.Message();
      EXPECT_EQ(d.Ref, c.damaged ? es[1].Ref : -1);
      EXPECT_EQ(ReadMember(**r, es[0]).data, "sound\n");
      if (c.damaged) {
        EXPECT_NE(d.Err.Message().find(es[1].Path), std::string::npos) << d.Err.Message();
        Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), es[1]);
        ASSERT_TRUE(s.ok()) << s.error().Message();
        EXPECT_TRUE(Is(Skim(**s).err, ErrCorrupt));
        EXPECT_FALSE((*s)->Close());
      }
    }
  }
}

// Numbers at the edges of what a field holds: a size whose data and padding
// do not fit in a stream offset is a damaged header, said before any sum is
// taken; sparse spans that overflow are a bad map; the largest sizes and
// times that do fit are read as they are.
TEST(TarReader, NumbersAtTheEdgesOfTheirFields) {
  constexpr int64_t kMax = INT64_MAX;
  const std::string lead = Member(RawHeader{.name = "a"}, "alpha");  // 1024 bytes; the next header at 1024
  const std::string gnu_magic = "ustar  \0"s;
  // An old GNU sparse member: one span, its logical size, its stored bytes.
  auto old_sparse = [&](int64_t offset, int64_t length, int64_t real, const std::string& data) {
    RawHeader h{.name = "sparse", .type = 'S', .size = static_cast<int64_t>(data.size()), .magic = gnu_magic};
    h.raw = {{386, Base256(offset)}, {398, Base256(length)}, {483, Base256(real)}};
    return Block(h) + Padded(data);
  };
  auto sized = [](int64_t size) { return Block(RawHeader{.name = "big", .raw = {{124, Base256(size)}}}); };
  auto pax_member = [](const std::string& records, const std::string& data) {
    return Pax(records) + Member(RawHeader{.name = "GNUSparseFile.0/p"}, data);
  };
  const std::string range = "tar: 데이터 크기가 64비트 오프셋 범위를 벗어난다";
  const std::string bad_map = "tar: sparse 지도가 올바르지 않다";
  const std::string header_at = " 바이트 위치의 tar 헤더를 읽을 수 없다 (";

  // A damaged header whose block's own size leads to the end marker is listed
  // under its block's name and size, and fails.
  struct Case {
    const char* why;
    std::string tar;
    std::vector<std::string> listed;
    std::string damage;  // after "archive: 손상된 아카이브: " for a plain file; empty for none
    std::string cause;   // how the damage ends, for a decoded stream too
    int64_t size = 0;    // the last listed member's size
  };
  const Case cases[] = {
      {"base-256 size 2^63-1", lead + sized(kMax) + End(), {"a"}, "1024" + header_at + range, range, 5},
      // The data would end at 2^63-1 exactly; its padding would not.
      {"size whose padding overflows", lead + sized(kMax - 1536) + End(), {"a"}, "1024" + header_at + range, range, 5},
      {"largest size that fits",
       lead + sized(kMax - 1536 - 511) + End(),
       {"a", "big"},
       "\"big\" 의 데이터를 2560 바이트 위치까지만 읽을 수 있다: unexpected EOF",
       "unexpected EOF",
       kMax - 1536 - 511},
      {"negative base-256 size", lead + sized(-1) + End(), {"a"}, "1024" + header_at + "tar: 음수 크기", "tar: 음수 크기", 5},
      {"pax size 2^63-1",
       lead + Pax(PaxRecord("size", "9223372036854775807")) + Block(RawHeader{.name = "big"}) + End(),
       {"a", "big"},
       "2048" + header_at + range,
       range,
       0},
      {"pax size beyond int64",
       lead + Pax(PaxRecord("size", "9223372036854775808")) + Block(RawHeader{.name = "big"}) + End(),
       {"a", "big"},
       "2048" + header_at + "tar: 헤더의 숫자 칸을 읽을 수 없다",
       "tar: 헤더의 숫자 칸을 읽을 수 없다",
       0},
      {"old GNU span whose end overflows",
       lead + old_sparse(kMax, 1, kMax, "x") + End(),
       {"a", "sparse"},
       "1024" + header_at + bad_map,
       bad_map,
       1},
      {"old GNU span at the end of the largest file",
       lead + old_sparse(kMax - 5, 5, kMax, "hello") + End(),
       {"a", "sparse"},
       "",
       "",
       kMax},
      {"pax 0.0 span whose end overflows",
       lead +
           pax_member(PaxRecord("GNU.sparse.offset", "9223372036854775800") + PaxRecord("GNU.sparse.numbytes", "100") +
                          PaxRecord("GNU.sparse.size", "9223372036854775807"),
                      "x") +
           End(),
       {"a", "GNUSparseFile.0/p"},
       "2048" + header_at + bad_map,
       bad_map,
       1},
      {"pax 0.1 span whose end overflows",
       lead +
           pax_member(PaxRecord("GNU.sparse.map", "9223372036854775807,1") +
                          PaxRecord("GNU.sparse.size", "9223372036854775807"),
                      "x") +
           End(),
       {"a", "GNUSparseFile.0/p"},
       "2048" + header_at + bad_map,
       bad_map,
       1},
      {"pax 1.0 span whose end overflows",
       lead +
           pax_member(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                          PaxRecord("GNU.sparse.realsize", "9223372036854775807"),
                      Padded("1\n9223372036854775807\n1\n") + "x") +
           End(),
       {"a", "GNUSparseFile.0/p"},
       "2048" + header_at + bad_map,
       bad_map,
       513},
      {"pax sparse member of the largest size",
       lead +
           pax_member(PaxRecord("GNU.sparse.map", "9223372036854775806,1") + PaxRecord("GNU.sparse.name", "p") +
                          PaxRecord("GNU.sparse.size", "9223372036854775807"),
                      "x") +
           End(),
       {"a", "p"},
       "",
       "",
       kMax},
      {"base-256 times at both ends",
       lead + Block(RawHeader{.name = "t", .magic = gnu_magic, .raw = {{136, Base256(kMax)}, {345, Base256(INT64_MIN)}}}) +
           End(),
       {"a", "t"},
       "",
       "",
       0},
      {"pax times beyond any calendar",
       lead +
           Pax(PaxRecord("mtime", "9223372036854775807.999999999") + PaxRecord("atime", "-9223372036854775807.999999999")) +
           Block(RawHeader{.name = "t"}) + End(),
       {"a", "t"},
       "",
       "",
       0},
  };
  const std::string corrupt = "archive: 손상된 아카이브: ";
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (stream ? " (decoded stream)" : " (plain file)"));
      CountedStream decoded{c.tar};
      Result<ReaderPtr> r = stream ? decoded.Open() : OpenTar(c.tar);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const std::vector<Entry> es = List(**r);
      std::vector<std::string> paths;
      for (const Entry& e : es) paths.push_back(e.Path);
      EXPECT_EQ(paths, c.listed);
      EXPECT_EQ(es.back().Size, c.size);
      const Error damage = DamageOf(**r).Err;
      if (c.damage.empty()) {
        EXPECT_FALSE(damage) << damage.Message();
      } else {
        EXPECT_TRUE(Is(damage, ErrCorrupt));
        EXPECT_TRUE(damage.Message().starts_with(corrupt + c.damage) || stream) << damage.Message();
        EXPECT_NE(damage.Message().find(c.cause), std::string::npos) << damage.Message();
      }
      EXPECT_EQ(ReadMember(**r, es[0]).data, "alpha");
      if (c.size == kMax) {
        // The one span at the very end: the holes before it are passed over.
        Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), es.back());
        ASSERT_TRUE(s.ok()) << s.error().Message();
        const Skimmed got = Skim(**s);
        EXPECT_FALSE(got.err) << got.err.Message();
        EXPECT_EQ(got.total, kMax);
        EXPECT_EQ(got.stored, c.listed.back() == "p" ? "x" : "hello");
        EXPECT_FALSE((*s)->Close());
      }
    }
  }
}

}  // namespace
}  // namespace qv::archive::tar::testing
