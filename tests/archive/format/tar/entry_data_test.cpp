// Entry data over a decoded stream: the shared stream, restarts and stale
// readers, size mismatches, one-pass reading with the codec's end check,
// and what hard-link copies and sparse members cost.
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

TEST(TarStream, OnePassReadsTheCodecsEndCheck) {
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
  int seen = 0;
  const auto count = [&](const Entry&, io::Reader& rd) {
    ++seen;
    return ReadAllOf(rd).err;
  };
  // Only the first entry wanted: still read on to the trailer.
  Error err = solid->Stream(Context::Background(), {es[0]}, count);
  EXPECT_EQ(seen, 1);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrCorrupt));
  EXPECT_TRUE(Is(err, FailingAtEnd::trailerError()));
  damaged = false;
  EXPECT_FALSE(solid->Stream(Context::Background(), es, count));
  EXPECT_EQ(seen, 4);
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

}  // namespace
}  // namespace qv::archive::tar::testing
