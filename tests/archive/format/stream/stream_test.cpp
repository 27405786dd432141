// Single compressed streams: the inner name and size rules, opening as a
// tar or as one entry, the one-entry reader, and the one-file writer.
#include <gtest/gtest.h>

#include "archive/codec/trailer.h"
#include "archive/format/stream/kinds.h"
#include "archive/format/tar/tar_test_util.h"
#include "archive/registry.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::stream {
namespace {

using namespace std::string_literals;
using tar::testing::DamageOf;
using tar::testing::EnsureRegistered;
using tar::testing::List;
using tar::testing::Mem;
using tar::testing::Outcome;
using tar::testing::ReadAllOf;
using tar::testing::ReadMember;

const Kind& K(const std::string& name) {
  for (const Kind& k : kinds()) {
    if (k.name == name) return k;
  }
  throw std::runtime_error("no kind " + name);
}

std::string Compress(const std::string& codec, const std::string& data, Params p = {}) {
  EnsureRegistered();
  io::StringWriter out;
  Result<io::WriteCloserPtr> w = NewCodecWriter(codec, out, p);
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE((*w)->Write(io::AsBytes(data)).err);
  EXPECT_FALSE((*w)->Close());
  return out.Take();
}

Result<ReaderPtr> OpenAs(const std::string& format, std::string data, std::string name) {
  EnsureRegistered();
  std::optional<Format> f = LookupFormat(format);
  if (!f) return NewError("no format");
  return f->OpenReader(Context::Background(), Mem(std::move(data), std::move(name)), {});
}

std::string OneTar() {
  using namespace tar::testing;
  return Member(RawHeader{.name = "in.txt"}, "inside") + End();
}

TEST(StreamNames, InnerName) {
  struct Case {
    std::string stored, archive, kind, want;
  };
  const Case cases[] = {
      {"", "notes.txt.gz", "gzip", "notes.txt"},
      {"", "x/.gz", "gzip", ".gz"},
      {"", "data.GZ", "gzip", "data"},
      {"", "", "gzip", "data"},
      {"", "///", "gzip", "data"},
      {"", "Backup.TGZ", "gzip", "Backup.tar"},
      {"", "b.tar.gz", "gzip", "b.tar"},
      {"", "c:\\dir\\report", "gzip", "report"},
      {"", "a.tbz", "bzip2", "a.tar"},
      {"", "a.zst", "gzip", "a.zst"},
      {"../../etc/x", "a.gz", "gzip", "x"},
      {"..", "a.gz", "gzip", "a"},
      {".", "a.gz", "gzip", "a"},
      {"bad\nname", "a.gz", "gzip", "a"},
      {"del\x7F", "a.gz", "gzip", "a"},
      {"dir\\inner.txt", "a.gz", "gzip", "inner.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(innerName(c.stored, c.archive, K(c.kind)), c.want) << c.stored << " " << c.archive;
}

TEST(StreamNames, DeclaredSizes) {
  auto gz = [](size_t size, uint32_t isize) {
    std::string d(size, 'x');
    if (size >= 4) {
      for (int i = 0; i < 4; ++i) d[size - 4 + i] = static_cast<char>(isize >> (8 * i));
    }
    return Mem(d, "x.gz");
  };
  EXPECT_EQ(gzipISize(*gz(17, 5)), -1);
  EXPECT_EQ(gzipISize(*gz(18, 5)), 5);
  EXPECT_EQ(gzipISize(*gz(4161790, 7)), 7);
  EXPECT_EQ(gzipISize(*gz(4161791, 7)), -1);
  // Two members: the last one's size.
  const std::string two = Compress("gzip", "abc") + Compress("gzip", "defgh");
  EXPECT_EQ(gzipISize(*Mem(two)), 5);

  struct Case {
    std::string head;
    int64_t want;
    const char* why;
  };
  const std::string magic = "\x28\xB5\x2F\xFD"s;
  const Case cases[] = {
      {magic + "\x00\x58"s + "rest"s, -1, "no content-size field"},
      {magic + "\x20\x00"s + "rest"s, 0, "single segment, one byte"},
      {magic + "\x60\x00\x00"s + "rest"s, 256, "two bytes add 256"},
      {magic + "\x80\x58\x10\x00\x00\x00"s, 16, "four bytes after the window byte"},
      {magic + "\xE0"s, -1, "field cut off"},
      {"\x28\xB5\x2F\xFE\x20\x00"s, -1, "no magic"},
  };
  for (const Case& c : cases) EXPECT_EQ(zstdFrameSize(*Mem(c.head)), c.want) << c.why;
}

TEST(StreamOpen, TarOrOneEntry) {
  // A bare .gz that holds a tar lists as tar.gz.
  Result<ReaderPtr> t = OpenAs("gzip", Compress("gzip", OneTar()), "plain.gz");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ((*t)->Format().Name, "tar.gz");
  EXPECT_EQ((*t)->Format().Codecs, std::vector<std::string>{"gzip"});
  std::vector<Entry> es = List(**t);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(ReadMember(**t, es[0]).data, "inside");

  // A .tgz without a tar is one entry named after the file.
  Result<ReaderPtr> one = OpenAs("tar.gz", Compress("gzip", "just text"), "Backup.TGZ");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)->Format().Name, "gzip");
  es = List(**one);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Path, "Backup.tar");
  EXPECT_EQ(es[0].Size, 9);
  EXPECT_EQ(es[0].Codec, "gzip");
  EXPECT_EQ(es[0].Mode, 0644u);
  EXPECT_EQ(es[0].NameEnc, "utf-8");
  EXPECT_EQ(ReadMember(**one, es[0]).data, "just text");

  // Shorter than a block is never a tar; 1024 zero bytes named as a tar are
  // an empty one (more on zeros in ZeroHeads).
  Result<ReaderPtr> small = OpenAs("zstd", Compress("zstd", std::string(511, '\0')), "z.zst");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ((*small)->Format().Name, "zstd");
  Result<ReaderPtr> empty = OpenAs("xz", tar::testing::End(), "e.xz");
  EXPECT_FALSE(empty.ok()) << "not an xz stream at all";
  Result<ReaderPtr> emptyTar = OpenAs("zstd", Compress("zstd", std::string(1024, '\0')), "e.tar.zst");
  ASSERT_TRUE(emptyTar.ok());
  EXPECT_EQ((*emptyTar)->Format().Name, "tar.zst");
  EXPECT_TRUE(List(**emptyTar).empty());

  // A stored gzip name and time.
  Params p;
  p.Set("stream_name", std::string("../../etc/x"));
  p.Set("stream_modtime", Time::FromUnix(1600000000));
  Result<ReaderPtr> named = OpenAs("gzip", Compress("gzip", "n", p), "a.gz");
  ASSERT_TRUE(named.ok());
  es = List(**named);
  EXPECT_EQ(es[0].Path, "x");
  EXPECT_EQ(es[0].ModTime, Time::FromUnix(1600000000));

  auto seq = std::make_shared<archive::testing::SeqInput>("s.gz", Compress("gzip", "x"));
  Result<ReaderPtr> r = LookupFormat("gzip")->OpenReader(Context::Background(), seq, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNeedsSeek));
}

// Zeros at the head start no tar by themselves: disk images begin with tens
// of KiB of them. A stream is an empty tar only when it is zeros to its end
// and a name (the archive's or the one stored in a gzip header) says tar;
// anything else is one entry whose content comes back whole.
TEST(StreamOpen, ZeroHeads) {
  const std::string zeros_then_text = std::string(1024, '\0') + "text after the zeros\n";
  // A non-zero byte past the first piece the zero check reads, and one at
  // the very end.
  const std::string late_byte = std::string(200000, '\0') + "x" + std::string(3000, '\0');
  const std::string last_byte = std::string(70000, '\0') + "\x01";
  struct Case {
    std::string codec, data, stored, archive;
    std::string format;  // "tar.*" means an empty tar
    std::string entry;   // the one entry's name otherwise
  };
  const Case cases[] = {
      {"gzip", std::string(1024, '\0'), "", "ours.tar.gz", "tar.gz", ""},
      {"gzip", std::string(10240, '\0'), "", "gnu.TGZ", "tar.gz", ""},
      {"gzip", std::string(10240, '\0'), "e.tar", "renamed.gz", "tar.gz", ""},
      {"zstd", std::string(2048, '\0'), "", "e.tar", "tar.zst", ""},
      {"gzip", std::string(10240, '\0'), "", "e.gz", "gzip", "e"},
      {"gzip", std::string(2000, '\0'), "", "zeros.bin.gz", "gzip", "zeros.bin"},
      {"zstd", std::string(1024, '\0'), "", "e.zst", "zstd", "e"},
      {"gzip", zeros_then_text, "", "mixed.gz", "gzip", "mixed"},
      {"gzip", zeros_then_text, "", "mixed.tar.gz", "gzip", "mixed.tar"},
      {"gzip", late_byte, "disk.img", "disk.tar.gz", "gzip", "disk.img"},
      {"zstd", late_byte, "", "late.tzst", "zstd", "late.tar"},
      {"zstd", last_byte, "", "last.tar.zst", "zstd", "last.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Params p;
    if (!c.stored.empty()) p.Set("stream_name", c.stored);
    Result<ReaderPtr> r = OpenAs(c.codec, Compress(c.codec, c.data, p), c.archive);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.format);
    const std::vector<Entry> es = List(**r);
    if (c.entry.empty()) {
      EXPECT_TRUE(es.empty());
      EXPECT_FALSE(DamageOf(**r).Err);
      continue;
    }
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].Path, c.entry);
    const Outcome got = ReadMember(**r, es[0], 65536);
    EXPECT_FALSE(got.err);
    EXPECT_TRUE(got.data == c.data) << "content differs";
  }
}

// A zero stream named as a tar whose decoding fails further on stays the
// TAR reader's, which reports the failure as damage: never a sound archive.
TEST(StreamOpen, DamagedZeroStreamIsReportedAsDamage) {
  std::string gz = Compress("gzip", std::string(10240, '\0'));
  gz[gz.size() - 6] ^= 0x01;  // the CRC-32 in the trailer
  Result<ReaderPtr> r = OpenAs("tar.gz", gz, "e.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ((*r)->Format().Name, "tar.gz");
  EXPECT_TRUE(List(**r).empty());
  EXPECT_TRUE(Is(DamageOf(**r).Err, ErrCorrupt));
}

TEST(StreamOpen, OneEntryReader) {
  Result<ReaderPtr> r = OpenAs("gzip", Compress("gzip", std::string(3000, 'q')), "q.gz");
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  Result<io::ReadCloserPtr> first = (*r)->Open(Context::Background(), es[0]);
  ASSERT_TRUE(first.ok());
  std::byte b[10];
  EXPECT_EQ((*first)->Read(b).n, 10u);
  Result<io::ReadCloserPtr> second = (*r)->Open(Context::Background(), es[0]);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE((*first)->Read(b).err) << "the second Open closed the first stream";
  EXPECT_EQ(ReadAllOf(**second).data, std::string(3000, 'q'));
  Entry other = es[0];
  other.Ref = 1;
  EXPECT_EQ(ReadMember(**r, other).err.Message(), "archive: q: open: 이 아카이브의 항목이 아니다");
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close());
}

TEST(StreamOpen, DamagedTarGzIsReportedAsDamage) {
  std::string gz = Compress("gzip", OneTar());
  gz[gz.size() - 6] ^= 0x01;  // the CRC-32 in the trailer
  Result<ReaderPtr> r = OpenAs("tar.gz", gz, "t.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  ASSERT_NE(solid, nullptr);
  // The CRC covers the member: it fails, after handing over what was
  // decoded of it (for a caller that keeps what it can), and the trailer is
  // the archive's damage.
  std::vector<Error> failed;
  EXPECT_FALSE(solid->Stream(Context::Background(), List(**r), [&](const Entry&, io::Reader& rd) {
    const Outcome got = ReadAllOf(rd);
    EXPECT_EQ(got.data, "inside");
    failed.push_back(got.err);
    return Error();
  }));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(Is(failed[0], ErrCorrupt)) << failed[0].Message();
  EXPECT_TRUE(Is(DamageOf(**r).Err, ErrCorrupt));
}

// Bytes after the stream end the one entry's data where the stream ends and
// are the archive's damage, known once a decoding got there: at opening when
// the data is shorter than the peek, else once the entry is read to its end.
// Zero padding is neither, as far as the codec's own tool accepts it. Inside
// a stream, a tar reports them through its own damage report.
TEST(StreamOpen, BytesAfterTheStreamAreDamageNotData) {
  using codec::codectest::SampleData;
  struct Case {
    std::string codec;
    std::string after;
    bool damage;
  };
  const Case cases[] = {
      {"gzip", std::string(100, '\0'), false},
      {"gzip", "garbage\n", true},
      {"gzip", std::string(100, '\0') + "garbage\n", true},
      {"xz", std::string(100, '\0'), false},
      {"xz", std::string(3, '\0'), true},
      {"xz", "garbage\n", true},
      {"zstd", std::string(100, '\0'), true},
      {"zstd", "garbage\n", true},
  };
  const auto encode = [](const std::string& codec, const std::string& data) {
    return codec == "xz" ? codec::codectest::XzEncode(data) : Compress(codec, data);
  };
  for (const Case& c : cases) {
    for (const size_t size : {size_t{100}, size_t{5000}}) {
      SCOPED_TRACE(c.codec + " after " + std::to_string(c.after.size()) + " bytes, data " + std::to_string(size));
      const std::string data = SampleData(size);
      Result<ReaderPtr> r = OpenAs(c.codec, encode(c.codec, data) + c.after, "d." + K(c.codec).exts[0]);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      // zstd's frame headers tell it at opening; the others by the peek alone.
      EXPECT_EQ(static_cast<bool>(DamageOf(**r).Err), c.damage && (size < 1024 || c.codec == "zstd"))
          << "seen at opening";
      const std::vector<Entry> es = List(**r);
      ASSERT_EQ(es.size(), 1u);
      const Outcome got = ReadMember(**r, es[0]);
      EXPECT_FALSE(got.err) << got.err.Message();
      EXPECT_TRUE(got.data == data);
      const DamageReport::Damage d = DamageOf(**r);
      EXPECT_EQ(Is(d.Err, codec::ErrTrailingBytes), c.damage) << d.Err.Message();
      EXPECT_EQ(d.Ref, -1) << "the entry's data is whole";
    }
    SCOPED_TRACE(c.codec + " around a tar");
    Result<ReaderPtr> t = OpenAs(c.codec, encode(c.codec, OneTar()) + c.after, "t.tar");
    ASSERT_TRUE(t.ok()) << t.error().Message();
    const std::vector<Entry> es = List(**t);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(ReadMember(**t, es[0]).data, "inside");
    EXPECT_EQ(Is(DamageOf(**t).Err, codec::ErrTrailingBytes), c.damage) << DamageOf(**t).Err.Message();
  }
}

// A tar.gz large enough that its scan leaves an index: the passes after the
// scan decode it on several threads, forwards and after a step back.
TEST(StreamOpen, LargeTarGzReadsTheSameAfterItsScan) {
  using codec::codectest::SampleData;
  const std::vector<std::string> files = {SampleData(5 << 20, 1), SampleData(1 << 20, 2), SampleData(6 << 20, 3)};
  std::string tar;
  for (size_t i = 0; i < files.size(); ++i) tar += tar::testing::Member({.name = std::to_string(i)}, files[i]);
  tar += tar::testing::End();
  EnsureRegistered();
  ReadOptions o;
  o.Threads = 3;
  Result<ReaderPtr> r =
      LookupFormat("tar.gz")->OpenReader(Context::Background(), Mem(Compress("gzip", tar), "big.tar.gz"), o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), files.size());

  auto* solid = dynamic_cast<SolidReader*>(r->get());
  ASSERT_NE(solid, nullptr);
  std::vector<std::string> streamed;
  EXPECT_FALSE(solid->Stream(Context::Background(), es, [&](const Entry&, io::Reader& rd) {
    Outcome got = ReadAllOf(rd, 100000);
    streamed.push_back(got.data);
    return got.err;
  }));
  EXPECT_TRUE(streamed == files);
  EXPECT_FALSE(DamageOf(**r).Err);

  for (size_t i : {2, 0, 1}) {
    SCOPED_TRACE(i);
    const Outcome got = ReadMember(**r, es[i], 65536);
    EXPECT_FALSE(got.err);
    EXPECT_TRUE(got.data == files[i]);
  }
}

struct WriteRun {
  std::string out;
  std::vector<std::string> notes;
  std::vector<Error> errs;
  Error closeErr;
};

WriteRun WriteStream(const std::string& format, const std::vector<std::pair<Entry, std::string>>& files,
                     WriteOptions o = {}) {
  EnsureRegistered();
  WriteRun run;
  io::StringWriter out;
  o.OnAdded = [&](const Entry&, int64_t, const std::vector<std::string>& notes) {
    run.notes.insert(run.notes.end(), notes.begin(), notes.end());
  };
  Result<WriterPtr> w = NewWriter(Context::Background(), format, out, o);
  if (!w) {
    run.errs.push_back(w.error());
    return run;
  }
  for (const auto& [entry, data] : files) {
    const std::string d = data;
    Entry e = entry;
    if (!e.IsDir) e.Size = static_cast<int64_t>(d.size());
    Error err = (*w)->Add(Context::Background(), e, [d]() -> Result<io::ReadCloserPtr> {
      return io::ReadCloserPtr(std::make_unique<io::BytesReader>(d));
    });
    if (err) run.errs.push_back(err);
  }
  run.closeErr = (*w)->Close();
  run.out = out.Take();
  return run;
}

Entry File(std::string path, Time t = Time::FromUnix(1700000000)) {
  Entry e;
  e.Path = std::move(path);
  e.ModTime = t;
  return e;
}

TEST(StreamWriter, Refusals) {
  auto opts = [](auto set) {
    WriteOptions o;
    set(o);
    return o;
  };
  EXPECT_EQ(WriteStream("gzip", {}, opts([](WriteOptions& o) { o.Codec = "zstd"; })).errs.at(0).Message(),
            "archive: 지원하지 않는 동작: gzip 아카이브의 코덱은 gzip 다 (요청: \"zstd\")");
  EXPECT_TRUE(WriteStream("gzip", {{File("a"), "a"}}, opts([](WriteOptions& o) { o.Codec = " GZIP "; })).errs.empty());
  EXPECT_EQ(WriteStream("zstd", {}, opts([](WriteOptions& o) { o.Password = Secret("x"); })).errs.at(0).Message(),
            "archive: 지원하지 않는 동작: zstd 는 암호를 담지 못한다 (암호가 필요하면 zip 을 쓴다)");
  EXPECT_TRUE(Is(WriteStream("gzip", {}, opts([](WriteOptions& o) { o.VolumeSize = 5; })).errs.at(0), ErrNotSupported));

  Entry dir = File("folder");
  dir.IsDir = true;
  WriteRun run = WriteStream("gzip", {{dir, ""}, {File("a.txt"), "a"}, {File("b.txt"), "b"}});
  ASSERT_EQ(run.errs.size(), 2u);
  EXPECT_EQ(run.errs[0].Message(),
            "archive: 지원하지 않는 동작: .gz 는 폴더를 담을 수 없다 (\"folder\"). 폴더를 담으려면 .tar.gz 또는 .zip 으로 "
            "만든다");
  EXPECT_EQ(run.errs[1].Message(),
            "archive: 지원하지 않는 동작: .gz 는 파일 하나만 담는다 (\"b.txt\" 를 더 담으려 했다). 여러 개를 담으려면 "
            ".tar.gz 또는 .zip 으로 만든다");
  EXPECT_FALSE(run.closeErr);

  // Nothing added: no empty stream stands in for an archive.
  run = WriteStream("zstd", {});
  ASSERT_TRUE(run.closeErr);
  EXPECT_TRUE(Is(run.closeErr, ErrNotSupported));
  EXPECT_TRUE(run.out.empty());

  // Read-only kinds offer no writer.
  std::optional<Format> bz = LookupFormat("tar.bz2");
  ASSERT_TRUE(bz.has_value());
  EXPECT_FALSE(bz->CanWrite);
  EXPECT_EQ(bz->WriteNote.rfind("는 읽기만 된다", 0), 0u);
  EXPECT_EQ(LookupFormat("brotli")->WriteNote.rfind("는 일부러 만들지 않는다", 0), 0u);
  EXPECT_TRUE(LookupFormat("brotli")->Magics.empty());
}

TEST(StreamWriter, NamesTimesAndRoundTrips) {
  WriteRun run = WriteStream("gzip", {{File("dir/한글.txt"), "korean"}});
  ASSERT_TRUE(run.errs.empty());
  ASSERT_EQ(run.notes.size(), 1u);
  EXPECT_NE(run.notes[0].find("ISO 8859-1"), std::string::npos);
  EXPECT_EQ(run.out[3] & 0x08, 0) << "no name in the header";
  Result<ReaderPtr> r = OpenAs("gzip", run.out, "saved.txt.gz");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(List(**r)[0].Path, "saved.txt");
  EXPECT_EQ(ReadMember(**r, List(**r)[0]).data, "korean");

  run = WriteStream("gzip", {{File("café.txt", Time()), "latin"}});
  EXPECT_TRUE(run.notes.empty());
  r = OpenAs("gzip", run.out, "other.gz");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(List(**r)[0].Path, "café.txt");
  EXPECT_TRUE(List(**r)[0].ModTime.IsZero());

  for (const std::string fmt : {"tar.gz", "tar.zst"}) {
    Entry dir = File("d");
    dir.IsDir = true;
    run = WriteStream(fmt, {{dir, ""}, {File("d/f.txt"), std::string(100000, 'f')}});
    ASSERT_TRUE(run.errs.empty()) << fmt << run.errs[0].Message();
    ASSERT_FALSE(run.closeErr) << fmt;
    r = OpenAs(fmt, run.out, "x." + fmt);
    ASSERT_TRUE(r.ok()) << fmt;
    EXPECT_EQ((*r)->Format().Name, fmt);
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(ReadMember(**r, es[1]).data, std::string(100000, 'f'));
  }
}

TEST(StreamWriter, CancelledCopy) {
  EnsureRegistered();
  io::StringWriter out;
  Result<WriterPtr> w = NewWriter(Context::Background(), "gzip", out, {});
  ASSERT_TRUE(w.ok());
  CancelScope scope(Context::Background());
  scope.Cancel();
  Entry e = File("c.txt");
  // Cancelled before Add: the token's error itself.
  EXPECT_FALSE(As<ErrEntry>((*w)->Add(scope.Ctx(), e, [] {
    return Result<io::ReadCloserPtr>(io::ReadCloserPtr(std::make_unique<io::BytesReader>("x")));
  })));

  // Cancelled while the data is copied: an entry error of the step "write".
  class CancelsOnRead final : public io::ReadCloser {
   public:
    explicit CancelsOnRead(CancelScope& s) : s_(s) {}
    io::IoResult Read(std::span<std::byte> p) override {
      s_.Cancel();
      p[0] = std::byte{'x'};
      return {1, {}};
    }
    Error Close() override { return {}; }

   private:
    CancelScope& s_;
  };
  CancelScope during(Context::Background());
  const Error err = (*w)->Add(during.Ctx(), e, [&during]() -> Result<io::ReadCloserPtr> {
    return io::ReadCloserPtr(std::make_unique<CancelsOnRead>(during));
  });
  const ErrEntry* ee = As<ErrEntry>(err);
  ASSERT_NE(ee, nullptr) << err.Message();
  EXPECT_EQ(ee->Op, "write");
  EXPECT_TRUE(Is(err, during.Ctx().Err()));
}

}  // namespace
}  // namespace qv::archive::stream
