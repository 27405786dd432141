// The reader contract on a small hand-made archive of three stored files
// and a folder: opening rules, cancellation, foreign entries, the order of a
// Stream pass, and the checks at the end of each member's data.
#include <gtest/gtest.h>

#include "builder.h"
#include "sevenz_test_util.h"
#include "support/entries.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;

// a.txt "one", b.txt "two", folder d, c.txt "three": one Copy folder per
// file, so the archive is not solid.
std::string ThreeFiles() {
  // The sizes written below, 3, 3 and 5, are the byte lengths of "one", "two" and "three", so
  // these eleven bytes split into the three contents in order.
  const std::string data = "onetwothree";
  std::string header = "\x01\x04";
  // Three pack streams of 3, 3 and 5 bytes, so each stream holds exactly one member's content.
  header += "\x06" + Num(0) + Num(3) + "\x09" + Num(3) + Num(3) + Num(5) + std::string(1, '\0');
  header += std::string("\x07\x0B", 2) + Num(3) + std::string(1, '\0');
  // Written once for each of the three folders, so all three folders get the same description.
  for (int i = 0; i < 3; ++i) header += Num(1) + std::string("\x01\x00", 2);
  // The lengths 3, 3 and 5 appear again as the size each folder gives out, since a stored folder
  // gives out as many bytes as it holds.
  header += "\x0C" + Num(3) + Num(3) + Num(5) + std::string(1, '\0');
  // Checksums of the three contents in folder order; the reader checks each member's bytes against
  // them at the end of that member's data.
  header += std::string("\x08\x0A\x01", 3) + Le(Crc("one"), 4) + Le(Crc("two"), 4) + Le(Crc("three"), 4) +
            std::string(1, '\0');
  header += std::string(1, '\0');
  // Four names in member order; the folder is written as "d/", and the tests below expect it to be
  // listed as "d" with IsDir set.
  const std::string names = Utf16Name("a.txt") + Utf16Name("b.txt") + Utf16Name("d/") + Utf16Name("c.txt");
  // The property's length counts the names plus the one zero byte written ahead of them.
  header += "\x05" + Num(4) + "\x0E" + Num(1) + std::string("\x20", 1) +  // the third member has no stream
            "\x11" + Num(1 + names.size()) + std::string(1, '\0') + names + std::string(1, '\0');
  header += std::string(1, '\0');
  return Assemble(data, header);
}

// The reader needs a SeekableInput, and this one only reads; its Read gives end of data at once
// even though Size claims 100 bytes.
class NoSeek final : public Input {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  Error Close() override { return {}; }
  std::string Name() const override { return "x.7z"; }
  int64_t Size() const override { return 100; }
};

TEST(Reader, OpeningRules) {
  // Refused with ErrNeedsSeek because the input cannot seek.
  Result<ReaderPtr> r = NewReader(Context::Background(), std::make_shared<NoSeek>(), ReadOptions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrNeedsSeek);

  // The context is cancelled before opening, so NewReader must return the context's own error
  // rather than a format error.
  CancelScope scope(Context::Background());
  scope.Cancel();
  r = NewReader(scope.Ctx(), std::make_shared<MemInput>(ThreeFiles(), "a.7z"), ReadOptions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), scope.Ctx().Err());

  auto in = std::make_shared<MemInput>(ThreeFiles(), "a.7z");
  r = NewReader(Context::Background(), in, ReadOptions());
  ASSERT_TRUE(r) << r.error().Message();
  const FormatInfo info = (*r)->Format();
  EXPECT_EQ(info.Name, "7z");
  EXPECT_FALSE(info.Solid);
  EXPECT_FALSE(info.ConcurrentOpen);
  EXPECT_EQ(info.Volumes, 1);
  // Listing with the cancelled context fails, even on a reader that opened without error.
  EXPECT_FALSE(testutil::EntriesOf(**r, scope.Ctx()));
  // Close can be called twice without error, and the input underneath is closed exactly once.
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(in->closes, 1);
}

TEST(Reader, EntriesAndOpen) {
  Result<ReaderPtr> r = OpenBytes(ThreeFiles());
  ASSERT_TRUE(r) << r.error().Message();
  Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[2].Path, "d");
  EXPECT_TRUE((*entries)[2].IsDir);
  // Opening the folder entry gives a reader of zero bytes, not an error.
  Result<io::ReadCloserPtr> dir = (*r)->Open(Context::Background(), (*entries)[2]);
  ASSERT_TRUE(dir);
  EXPECT_EQ(io::ReadAll(**dir).value(), "");

  Entry foreign = (*entries)[0];
  // The archive has only members 0 to 3, so Ref 4 marks an entry from elsewhere; Open must fail
  // with an ErrEntry whose operation is "open", and the message is compared exactly.
  foreign.Ref = 4;
  Result<io::ReadCloserPtr> bad = (*r)->Open(Context::Background(), foreign);
  ASSERT_FALSE(bad);
  const auto* e = As<ErrEntry>(bad.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Op, "open");
  EXPECT_EQ(e->Err.Message(), "이 아카이브의 항목이 아니다");

  // Cancelled between reads: the next read says so, and keeps saying it.
  CancelScope scope(Context::Background());
  // entries[3] is c.txt, five bytes long, so without the cancel both two-byte reads would succeed.
  Result<io::ReadCloserPtr> c = (*r)->Open(scope.Ctx(), (*entries)[3]);
  ASSERT_TRUE(c);
  std::array<std::byte, 2> two{};
  EXPECT_EQ((*c)->Read(two).n, 2u);
  scope.Cancel();
  EXPECT_EQ((*c)->Read(two).err, scope.Ctx().Err());
  EXPECT_EQ((*c)->Read(two).err, scope.Ctx().Err());
}

TEST(Reader, StreamVisitsInArchiveOrderDuplicatesIncluded) {
  Result<ReaderPtr> r = OpenBytes(ThreeFiles());
  ASSERT_TRUE(r);
  std::vector<Entry> entries = testutil::EntriesOf(**r, Context::Background()).value();
  Entry foreign = entries[0];
  foreign.Ref = -1;
  // The entries are out of archive order, c.txt is asked for twice, and an entry with Ref -1
  // matches no member.
  const std::vector<Entry> want = {entries[3], entries[1], entries[3], foreign, entries[0]};
  std::vector<std::string> seen;
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  Error err = solid->Stream(Context::Background(), want, [&](const Entry& e, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    // Each visit is recorded as Ref:content, or as Ref:error when the data cannot be read;
    // returning no error keeps the pass going.
    seen.push_back(std::to_string(e.Ref) + ":" + (all ? *all : "error"));
    return {};
  });
  EXPECT_FALSE(err);
  // The foreign entry comes first with a failing reader. The members then follow in archive order
  // 0, 1, 3, and c.txt appears once for each of its two requests.
  EXPECT_EQ(seen, (std::vector<std::string>{"-1:error", "0:one", "1:two", "3:three", "3:three"}));

  // A failure the callback returns ends the pass.
  const Error stop = NewError("stop");
  int calls = 0;
  // All four entries are asked for; the first callback's error stops the pass, and Stream returns
  // that same error.
  EXPECT_EQ(solid->Stream(Context::Background(), entries,
                          [&](const Entry&, io::Reader&) -> Error {
                            ++calls;
                            return stop;
                          }),
            stop);
  EXPECT_EQ(calls, 1);
}

TEST(Reader, DataEndingEarlyIsCorrupt) {
  // The folder declares five bytes; its pack stream holds four.
  OneFile f;
  // One pack stream of four bytes, which holds "hell".
  f.pack_info = "\x06" + Num(0) + Num(1) + "\x09" + Num(4) + std::string(1, '\0');
  f.data = "hell";
  Result<ReaderPtr> r = OpenBytes(f.Bytes());
  ASSERT_TRUE(r) << r.error().Message();
  // The helper ReadAll records the failure for a.txt. That error must match ErrCorrupt and also be
  // an ErrEntry for the "read" operation.
  Read got = ReadAll(**r);
  ASSERT_EQ(got.errors.count("a.txt"), 1u);
  EXPECT_TRUE(Is(got.errors["a.txt"], ErrCorrupt));
  EXPECT_EQ(As<ErrEntry>(got.errors["a.txt"])->Op, "read");
}

}  // namespace
}  // namespace qv::archive::sevenz
