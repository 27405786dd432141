// Entry data over a decoded stream: the shared stream, restarts and stale
// readers, size mismatches, one-pass reading with the codec's end check as
// damage of the archive, what hard-link copies and sparse members cost, and
// holes passed over.
#include <gtest/gtest.h>

#include "archive/format/tar/tar_test_util.h"

namespace qv::archive::tar::testing {
namespace {

std::string ThreeFiles() {
  return Member(RawHeader{.name = "one"}, std::string(600, '1')) + Member(RawHeader{.name = "two"}, "2") +
         Member(RawHeader{.name = "three"}, std::string(5000, '3')) + End();
}

TEST(TarStream, RestartsAndStaleReaders) {
  CountedStream s{ThreeFiles()};
  Result<ReaderPtr> r = s.Open();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(s.opens, 1) << "the scan decodes once";
  EXPECT_EQ((*r)->Format().Name, "tar.test");
  EXPECT_EQ((*r)->Format().Codecs, std::vector<std::string>{"test"});
  EXPECT_FALSE((*r)->Format().ConcurrentOpen);
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 3u);

  Result<io::ReadCloserPtr> three = (*r)->Open(Context::Background(), es[2]);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(s.opens, 2);
  std::byte b[10];
  EXPECT_EQ((*three)->Read(b).n, 10u);
  EXPECT_EQ(ReadMember(**r, es[0]).data, std::string(600, '1'));
  EXPECT_EQ(s.opens, 3) << "an entry behind the stream decodes it again";
  const io::IoResult stale = (*three)->Read(b);
  EXPECT_EQ(stale.n, 0u);
  EXPECT_EQ(stale.err.Message(), "archive: three: read: 다른 항목을 여는 동안 이 항목의 스트림이 무효가 됐다");
  EXPECT_FALSE((*three)->Close());
  // Forward again without a restart.
  EXPECT_EQ(ReadMember(**r, es[2]).data, std::string(5000, '3'));
  EXPECT_EQ(s.opens, 3);
  EXPECT_FALSE((*r)->Close());
}

TEST(TarStream, ShortStreams) {
  const std::string whole = ThreeFiles();
  CountedStream s{whole.substr(0, 512 + 1024 + 1024 + 512 + 100)};
  Result<ReaderPtr> r = s.Open();
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 3u);
  const Outcome o = ReadMember(**r, es[2]);
  EXPECT_EQ(o.data.size(), 100u);
  EXPECT_EQ(o.err.Message(), "archive: three: read: archive: 손상된 아카이브: 크기 불일치 (4900 바이트 모자람)");
  // The scan met the same end: damage that three's own failure tells of.
  const DamageReport::Damage d = DamageOf(**r);
  EXPECT_EQ(d.Ref, es[2].Ref);
  EXPECT_EQ(d.Err.Message(),
            "archive: 손상된 아카이브: \"three\" 의 데이터를 3172 바이트 위치까지만 읽을 수 있다: unexpected EOF");

  // The data offset of an entry lies beyond what a new decoding gives.
  CountedStream shrinking{whole};
  Result<ReaderPtr> r2 = shrinking.Open();
  ASSERT_TRUE(r2.ok());
  shrinking.tar.resize(700);
  const Outcome gone = ReadMember(**r2, List(**r2)[2]);
  EXPECT_TRUE(Is(gone.err, ErrCorrupt));
  EXPECT_NE(gone.err.Message().find("스트림이 예상보다 짧다 (700 바이트에서 끝남)"), std::string::npos)
      << gone.err.Message();
}

// A decoded stream whose codec finds its trailer damaged after the data.
class FailingAtEnd final : public io::ReadCloser {
 public:
  explicit FailingAtEnd(std::string data) : r_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult got = r_.Read(p);
    if (got.err == io::ErrEOF) got.err = trailerError();
    return got;
  }
  Error Close() override { return {}; }
  static const Error& trailerError() {
    static const Error e = NewError("codec: 체크섬이 맞지 않다");
    return e;
  }

 private:
  io::BytesReader r_;
};

TEST(TarStream, TheCodecsEndCheckIsDamageNotAFailedPass) {
  const std::string tar = ThreeFiles();
  bool damaged = true;
  Result<ReaderPtr> r = NewStreamReader(
      Context::Background(), Mem(""),
      [&]() -> Result<io::ReadCloserPtr> {
        if (damaged) return io::ReadCloserPtr(std::make_unique<FailingAtEnd>(tar));
        return io::ReadCloserPtr(std::make_unique<io::BytesReader>(tar));
      },
      "tar.test", "test", {});
  ASSERT_TRUE(r.ok()) << "the listing stops at the end of the archive";
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  ASSERT_NE(solid, nullptr);
  const std::vector<Entry> es = List(**r);
  // The scan read on to the trailer and found it damaged.
  const DamageReport::Damage found = DamageOf(**r);
  EXPECT_TRUE(Is(found.Err, ErrCorrupt));
  EXPECT_TRUE(Is(found.Err, FailingAtEnd::trailerError()));
  EXPECT_EQ(found.Err.Message(), "archive: 손상된 아카이브: 압축 스트림의 끝을 확인하지 못했다: codec: 체크섬이 맞지 않다");
  EXPECT_EQ(found.Ref, -1);
  int seen = 0;
  const auto count = [&](const Entry&, io::Reader& rd) {
    ++seen;
    return ReadAllOf(rd).err;
  };
  // The members read whole; the pass stands, and the damage is reported once.
  EXPECT_FALSE(solid->Stream(Context::Background(), es, count));
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(DamageOf(**r).Err, found.Err);

  // A trailer that turns out damaged only on the pass (the scan saw it
  // sound): read on to it after the one member wanted, and reported then.
  damaged = false;
  Result<ReaderPtr> later = NewStreamReader(
      Context::Background(), Mem(""),
      [&]() -> Result<io::ReadCloserPtr> {
        if (damaged) return io::ReadCloserPtr(std::make_unique<FailingAtEnd>(tar));
        return io::ReadCloserPtr(std::make_unique<io::BytesReader>(tar));
      },
      "tar.test", "test", {});
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(DamageOf(**later).Err);
  damaged = true;
  auto* again = dynamic_cast<SolidReader*>(later->get());
  EXPECT_FALSE(again->Stream(Context::Background(), {List(**later)[0]}, count));
  EXPECT_EQ(seen, 4);
  EXPECT_TRUE(Is(DamageOf(**later).Err, FailingAtEnd::trailerError()));

  // A sound stream: nothing.
  damaged = false;
  Result<ReaderPtr> sound = NewStreamReader(
      Context::Background(), Mem(""),
      [&]() -> Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<io::BytesReader>(tar)); },
      "tar.test", "test", {});
  ASSERT_TRUE(sound.ok());
  EXPECT_FALSE(dynamic_cast<SolidReader*>(sound->get())->Stream(Context::Background(), List(**sound), count));
  EXPECT_FALSE(DamageOf(**sound).Err);
}

TEST(TarStream, StreamOrderAndFailures) {
  CountedStream s{ThreeFiles()};
  Result<ReaderPtr> r = s.Open();
  ASSERT_TRUE(r.ok());
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  std::vector<Entry> want = List(**r);
  Entry stranger;
  stranger.Path = "stranger";
  stranger.Ref = 99;
  want.insert(want.begin(), stranger);
  std::swap(want[1], want[3]);
  std::vector<std::string> order;
  Error last;
  EXPECT_FALSE(solid->Stream(Context::Background(), want, [&](const Entry& e, io::Reader& rd) {
    order.push_back(e.Path);
    last = ReadAllOf(rd).err;
    return Error{};
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "stranger"}));
  EXPECT_EQ(last.Message(), "archive: stranger: open: 이 아카이브의 항목이 아니다");
  EXPECT_EQ(s.opens, 2) << "one pass after the scan";

  const Error stop = NewError("stop");
  int calls = 0;
  EXPECT_EQ(solid->Stream(Context::Background(), List(**r),
                          [&](const Entry&, io::Reader&) {
                            ++calls;
                            return stop;
                          }),
            stop);
  EXPECT_EQ(calls, 1);
}

TEST(TarStream, LinksAndSparseMembersCostOnePass) {
  // A crafted archive: one small target, thousands of links to it, and
  // sparse members in between.
  std::string tar = Member(RawHeader{.name = "target"}, "shared bytes");
  const std::string sparse = Pax(PaxRecord("GNU.sparse.map", "4,2") + PaxRecord("GNU.sparse.size", "8")) +
                             Member(RawHeader{.name = "sp"}, "zz");
  for (int i = 0; i < 2000; ++i) {
    std::string name = "l";
    name += std::to_string(i);
    tar += Block(RawHeader{.name = name, .type = '1', .link = "target"});
    if (i % 500 == 0) tar += sparse;
    if (i == 1000) tar += Block(RawHeader{.name = "late", .type = '1', .link = "sp"});
  }
  tar += End();
  CountedStream s{tar};
  Result<ReaderPtr> r = s.Open();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 1u + 2000u + 4u + 1u);
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  int links = 0, sparseSeen = 0;
  EXPECT_FALSE(solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& rd) {
    const Outcome o = ReadAllOf(rd, 5);
    if (o.err) return o.err;
    if (e.Path == "sp" || e.Path == "late") {
      ++sparseSeen;
      EXPECT_EQ(o.data, std::string("\0\0\0\0zz\0\0", 8));
    } else if (e.Path != "target") {
      ++links;
      EXPECT_EQ(o.data, "shared bytes") << e.Path;
    }
    return Error{};
  }));
  EXPECT_EQ(links, 2000);
  EXPECT_EQ(sparseSeen, 5);
  EXPECT_LE(s.opens, 3) << "the scan, the pass, and at most one restart for the late link";
}

TEST(TarStream, HolesArePassedOverAndTheirDataIsNotKept) {
  // A 300-byte sparse member with a hard link to it: the link's copy is
  // kept from the member's read, unless that read passed over a hole.
  const std::string map = PaxRecord("GNU.sparse.map", "10,3,200,4") + PaxRecord("GNU.sparse.name", "sp") +
                          PaxRecord("GNU.sparse.size", "300");
  CountedStream s{Pax(map) + Member(RawHeader{.name = "GNUSparseFile.0/sp"}, "abcWXYZ") +
                  Block(RawHeader{.name = "link", .type = '1', .link = "sp"}) + End()};
  std::string want(300, '\0');
  want.replace(10, 3, "abc");
  want.replace(200, 4, "WXYZ");
  Result<ReaderPtr> r = s.Open();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 2u);
  // Both keep the logical size; the data beside the holes is what writing
  // them takes where holes stay holes.
  const auto* bounds = dynamic_cast<const SizeBounds*>(r->get());
  ASSERT_NE(bounds, nullptr);
  for (const Entry& e : es) {
    SCOPED_TRACE(e.Path);
    EXPECT_EQ(e.Size, 300);
    EXPECT_EQ(bounds->BoundsOf(e).Stored, 7);
    EXPECT_EQ(bounds->BoundsOf(e).Most, -1);
  }
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  std::vector<std::string> got;
  EXPECT_FALSE(solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& rd) {
    if (e.Path == "sp") {
      const Skimmed sk = Skim(rd);
      EXPECT_EQ(sk.stored, "abcWXYZ");
      EXPECT_EQ(sk.total, 300);
      return sk.err;
    }
    const Outcome o = ReadAllOf(rd);
    got.push_back(o.data);
    return o.err;
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], want) << "the copy is decoded again, whole";
}

}  // namespace
}  // namespace qv::archive::tar::testing
