// The TAR reader on hand-made archives: opening, the index, entries made
// from headers, hard links, names and their encodings.
#include <gtest/gtest.h>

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
  // A damaged second header ends the list without an error.
  std::string damaged = whole;
  damaged[512 + 1024 + 3] ^= 0x55;
  Result<ReaderPtr> d = OpenTar(damaged);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(List(**d).size(), 1u);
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
  EXPECT_EQ(es[1].Path, "한글 이름.txt");
  EXPECT_EQ(es[1].NameEnc, "cp949");
  EXPECT_EQ(es[1].RawName, cp949);
  EXPECT_EQ(es[2].Path, "pax 이름");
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

  // A map that reaches beyond the file is no header at all.
  const std::string bad = Pax(PaxRecord("GNU.sparse.map", "290,20") + PaxRecord("GNU.sparse.size", "300")) +
                          Member(RawHeader{.name = "x"}, std::string(20, 'x')) + End();
  EXPECT_FALSE(OpenTar(bad).ok());
}

}  // namespace
}  // namespace qv::archive::tar::testing
