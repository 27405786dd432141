// The TAR writer: option checks, the header fields and the ustar/pax
// choice, sources that change size, kinds a tar does not hold, closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/format/tar/fields.h"
#include "archive/format/tar/header_writer.h"
#include "archive/format/tar/tar_test_util.h"

namespace qv::archive::tar::testing {
namespace {

// Captures the bytes by value, so each call of the opener gives a fresh reader over the same data
// and the lambda outlives the argument.
SourceOpener Bytes(std::string data) {
  return [data]() -> Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<io::BytesReader>(data)); };
}

// The time carries a nanosecond fraction so tests can tell a plain ustar header, which keeps whole
// seconds, from a pax record, which keeps the fraction.
Entry FileEntry(std::string path, int64_t size) {
  Entry e;
  e.Path = std::move(path);
  e.Size = size;
  e.ModTime = Time::FromUnix(1700000000, 123456789);
  return e;
}

// Writes entries into memory and returns the archive.
struct Written {
  // Archive bytes, taken from the writer only after Close so the closing blocks are included.
  std::string tar;
  // Entries in the order OnAdded reported them.
  std::vector<Entry> added;
  // Both OnError reports and errors returned by Add, in the order they arrived; tests index into
  // it, so that order matters.
  std::vector<Error> failures;
  Error closeErr;
};

// Uses an empty codec ID, so the output is a plain uncompressed tar. Every item is added even
// after failures, and Close always runs. `answer` is what OnError returns for every reported
// error.
Written Write(const std::vector<std::pair<Entry, SourceOpener>>& items, ErrorAction answer = ErrorAction::kSkip) {
  EnsureRegistered();
  Written w;
  io::StringWriter out;
  WriteOptions o;
  // The size and list arguments are ignored; only the entry is kept.
  o.OnAdded = [&](const Entry& e, int64_t, const std::vector<std::string>&) { w.added.push_back(e); };
  o.OnError = [&](const Error& err) {
    w.failures.push_back(err);
    return answer;
  };
  Result<WriterPtr> tw = NewWriter(Context::Background(), out, "", o);
  EXPECT_TRUE(tw.ok());
  for (const auto& [e, src] : items) {
    // An error Add returns lands after whatever OnError already reported for the same entry, so
    // one entry can appear twice.
    if (Error err = (*tw)->Add(Context::Background(), e, src)) w.failures.push_back(err);
  }
  w.closeErr = (*tw)->Close();
  w.tar = out.Take();
  return w;
}

// The first field is the codec ID that NewWriter receives, standing for the compression the output
// name chose. Options are checked against it. Encoding and codec names are trimmed and
// case-folded: " UTF-8 " and " GZIP " pass, and a refused "CP949" shows up as "cp949".
TEST(TarWriter, OptionChecks) {
  io::StringWriter out;
  struct Case {
    std::string codecID;
    WriteOptions o;
    std::string want;  // empty: accepted
  };
  // Builds WriteOptions from a lambda that sets one field, so each case fits in one entry.
  auto with = [](auto set) {
    WriteOptions o;
    set(o);
    return o;
  };
  const Case cases[] = {
      {"", with([](WriteOptions& o) { o.VolumeSize = 1; }),
       "archive: 지원하지 않는 동작: 분할 압축(--volume)은 아직 구현되지 않았다"},
      {"", with([](WriteOptions& o) { o.Password = Secret("pw"); }),
       "archive: 지원하지 않는 동작: tar 는 암호를 담지 못한다 (암호가 필요하면 zip 이나 7z 를 쓴다)"},
      {"", with([](WriteOptions& o) { o.NameEncoding = " UTF-8 "; }), ""},
      {"", with([](WriteOptions& o) { o.NameEncoding = "CP949"; }),
       "archive: 지원하지 않는 동작: tar 는 파일명을 UTF-8 로만 기록한다 (요청: \"cp949\"). PAX 확장 헤더가 UTF-8 을 "
       "요구한다 — 레거시 인코딩이 필요하면 zip 에 --name-encoding 을 쓴다"},
      {"", with([](WriteOptions& o) { o.Codec = "store"; }), ""},
      {"", with([](WriteOptions& o) { o.Codec = "deflate"; }),
       "archive: 지원하지 않는 동작: tar 는 항목별 코덱을 쓰지 않는다 (요청: \"deflate\"). 압축하려면 .tar.gz 또는 "
       ".tar.zst 로 만든다"},
      {"gzip", with([](WriteOptions& o) { o.Codec = " GZIP "; }), ""},
      {"gzip", with([](WriteOptions& o) { o.Codec = "store"; }),
       "archive: 지원하지 않는 동작: 이 아카이브는 스트림 전체를 gzip 로 압축한다 (요청: 무압축). 압축하지 않으려면 .tar "
       "로 만든다"},
      {"gzip", with([](WriteOptions& o) { o.Codec = "zstd"; }),
       "archive: 지원하지 않는 동작: 이 아카이브의 코덱은 gzip 이다 (요청: \"zstd\"). 코덱은 출력 확장자가 정한다 — "
       ".tar.gz 또는 .tar.zst 로 만들고, 압축하지 않으려면 .tar 로 만든다"},
  };
  // Registration must happen before NewWriter can find the tar format.
  EnsureRegistered();
  for (const Case& c : cases) {
    // The same output is reused across cases; accepted writers write into it, but its bytes are
    // never checked here.
    Result<WriterPtr> w = NewWriter(Context::Background(), out, c.codecID, c.o);
    if (c.want.empty()) {
      EXPECT_TRUE(w.ok()) << w.error().Message();
      if (w) {
        // An accepted writer with no entries must also close cleanly; a set Error converts to
        // true.
        EXPECT_FALSE((*w)->Close());
      }
    } else {
      // ASSERT ends the test at the first case that should have been refused but was accepted.
      ASSERT_FALSE(w.ok()) << c.want;
      EXPECT_TRUE(Is(w.error(), ErrNotSupported));
      // The whole message is compared, so the texts in the table must match exactly.
      EXPECT_EQ(w.error().Message(), c.want);
    }
  }
}

TEST(TarWriter, EmptyArchiveAndClose) {
  // No entries still yield 1024 zero bytes: the two empty 512-byte blocks that end a tar.
  const Written w = Write({});
  EXPECT_EQ(w.tar, std::string(1024, '\0'));
  EXPECT_FALSE(w.closeErr);

  io::StringWriter out;
  CancelScope scope(Context::Background());
  Result<WriterPtr> tw = NewWriter(scope.Ctx(), out, "", {});
  ASSERT_TRUE(tw.ok());
  // Cancelled after NewWriter succeeded and before anything was written, so only the context can
  // make Close fail.
  scope.Cancel();
  const Error first = (*tw)->Close();
  EXPECT_TRUE(first) << "a cancelled token wins even when every write succeeded";
  // A second Close returns the first result instead of a new error.
  EXPECT_EQ((*tw)->Close(), first);
  // A background context is used here, so the refusal comes from the closed writer and not from
  // the cancelled scope.
  EXPECT_EQ((*tw)->Add(Context::Background(), FileEntry("a", 0), Bytes("")).Message(), "tar: 닫힌 라이터에 Add");
}

// The header block of the member whose ustar name is `name`.
std::string BlockNamed(const std::string& tar, const std::string& name) {
  // Steps through 512-byte blocks and keeps only those with a valid header checksum, so data
  // blocks are skipped. The name field is cut at its first NUL. The first match wins, and "" means
  // none was found.
  for (size_t off = 0; off + 512 <= tar.size(); off += 512) {
    const std::string b = tar.substr(off, 512);
    if (validChecksum(b) && std::string(cString(std::string_view(b).substr(0, 100))) == name) return b;
  }
  return "";
}

TEST(TarWriter, HeaderFieldsAndFormatChoice) {
  // A directory is written with a trailing slash ("a/") and type flag '5'.
  Entry dir = FileEntry("a", 0);
  dir.IsDir = true;
  Entry ro = FileEntry("ro.txt", 2);
  // The ReadOnly attribute alone gives mode 0444, as checked below.
  ro.Attrs.ReadOnly = true;
  Entry moded = FileEntry("x.sh", 1);
  // The setuid bits are dropped: the header keeps only 0755.
  moded.Mode = 04755 | mode::kSetuid;
  // name100 fills the 100-byte name field exactly; name101 is one byte over and forces pax.
  const std::string name100(100, 'n'), name101(101, 'm');
  // Reads back as exactly 100 'd's, with no trailing slash, even though a directory name gains one
  // when written.
  Entry dir100 = FileEntry(std::string(100, 'd'), 0);
  dir100.IsDir = true;
  const Written w = Write({{dir, nullptr},
                           {ro, Bytes("ro")},
                           {moded, Bytes("x")},
                           {FileEntry(name100, 1), Bytes("1")},
                           {FileEntry(name101, 1), Bytes("2")},
                           {dir100, nullptr},
                           {FileEntry("폴더/이름.txt", 1), Bytes("3")}});
  // The streamed message is built only when the assertion fails, which is when failures has an
  // element.
  ASSERT_TRUE(w.failures.empty()) << w.failures[0].Message();
  ASSERT_FALSE(w.closeErr);

  const std::string a = BlockNamed(w.tar, "a/");
  ASSERT_FALSE(a.empty());
  // Offset 156 is the type flag, 100 the mode field, 148 the checksum field and 257 the magic and
  // version.
  EXPECT_EQ(a[156], '5');
  EXPECT_EQ(a.substr(100, 8), std::string("0000755\0", 8));
  // The checksum is six octal digits, then a NUL, then a space, in the 8-byte field at 148.
  EXPECT_EQ(a.substr(148 + 6, 2), std::string("\0 ", 2)) << "six digits, a zero byte and a space";
  EXPECT_EQ(a.substr(257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(BlockNamed(w.tar, "ro.txt").substr(100, 8), std::string("0000444\0", 8));
  EXPECT_EQ(BlockNamed(w.tar, "x.sh").substr(100, 8), std::string("0000755\0", 8)) << "permission bits only";
  // 100 bytes: plain ustar; 101: a pax header that names itself after the entry.
  EXPECT_FALSE(BlockNamed(w.tar, name100).empty());
  // "PaxHeaders.0/" is 13 bytes, and 87 bytes of the entry name bring the pax header's own name to
  // the full 100.
  EXPECT_FALSE(BlockNamed(w.tar, "PaxHeaders.0/" + name101.substr(0, 87)).empty());
  // For "폴더/이름.txt" the directory and base both lose their non-ASCII bytes, leaving "" +
  // "/PaxHeaders.0/" + ".txt".
  EXPECT_FALSE(BlockNamed(w.tar, "/PaxHeaders.0/.txt").empty()) << "non-ASCII left out of the pax header's name";

  // Pax headers are not listed as entries, so the reader sees the same seven entries that were
  // added.
  Result<ReaderPtr> r = NewReader(Context::Background(), Mem(w.tar), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 7u);
  EXPECT_TRUE(es[0].IsDir);
  EXPECT_EQ(es[3].Path, name100);
  EXPECT_EQ(es[3].ModTime, Time::FromUnix(1700000000)) << "plain ustar keeps whole seconds";
  EXPECT_EQ(es[4].Path, name101);
  EXPECT_EQ(es[4].ModTime, Time::FromUnix(1700000000, 123456789)) << "pax keeps the fraction";
  EXPECT_EQ(es[5].Path, std::string(100, 'd'));
  EXPECT_EQ(es[6].Path, "폴더/이름.txt");
  EXPECT_EQ(ReadMember(**r, es[6]).data, "3");

  // OnAdded fires once for each of the seven entries.
  ASSERT_EQ(w.added.size(), 7u);
  EXPECT_EQ(w.added[6].Path, "폴더/이름.txt");
  // A tar stores members as they are: codec "store", UTF-8 names, and a compressed size equal to
  // the one byte of data.
  EXPECT_EQ(w.added[6].Codec, "store");
  EXPECT_EQ(w.added[6].NameEnc, "utf-8");
  EXPECT_EQ(w.added[6].CompSize, 1);
}

// Drives HeaderWriter directly. A pax header is recognised by type flag 'x' in the first block
// written.
TEST(TarWriter, HeaderWriterBoundaries) {
  struct Case {
    OutHeader h;
    bool pax;
    const char* why;
  };
  const std::string slashName = std::string(60, 'p') + "/" + std::string(60, 'q');
  // kUstarMaxSize is one past the largest size the 12-byte field holds. The record below shows it
  // as 8589934592. 077777777777 is the largest value eleven octal digits hold. slashName is 121
  // bytes, too long for the name field but splittable at its slash into two 60-byte parts.
  const Case cases[] = {
      {{.Name = "f", .Size = kUstarMaxSize - 1}, false, "the largest ustar size"},
      {{.Name = "f", .Size = kUstarMaxSize}, true, "8 GiB needs a size record"},
      {{.Name = slashName, .PaxWish = true}, false, "a long ASCII name split into prefix and name"},
      {{.Name = slashName}, true, "no split without the wish"},
      {{.Name = "t", .ModTime = Time::FromUnix(-1)}, true, "before 1970"},
      {{.Name = "t", .ModTime = Time::FromUnix(077777777777)}, false, "the last ustar second"},
      {{.Name = "t", .ModTime = Time::FromUnix(5, 1)}, true, "a fraction of a second"},
      {{.Name = "l", .Type = '2', .LinkName = std::string(101, 'l')}, true, "a long link name"},
  };
  for (const Case& c : cases) {
    io::StringWriter out;
    HeaderWriter hw(out);
    ASSERT_FALSE(hw.WriteHeader(c.h)) << c.why;
    // Offset 156 of the first block: 'x' means an extended header came before the ustar one.
    EXPECT_EQ(out.str()[156] == 'x', c.pax) << c.why;
  }
  // Size and time records, and zero in the fields that cannot hold them.
  io::StringWriter out;
  HeaderWriter hw(out);
  // Both the size and the pre-1970 time need records; FromUnix(-1, 500000000) is -1 s + 0.5 s,
  // written as "-0.5".
  ASSERT_FALSE(hw.WriteHeader({.Name = "big", .Size = kUstarMaxSize, .ModTime = Time::FromUnix(-1, 500000000)}));
  const std::string& s = out.str();
  EXPECT_NE(s.find("size=8589934592\n"), std::string::npos);
  EXPECT_NE(s.find("mtime=-0.5\n"), std::string::npos);
  // The pax header block and one block of records take the first 1024 bytes; the ustar header
  // follows.
  const std::string ustar = s.substr(1024);
  // The size moved into the record, so the ustar size field holds zeros.
  EXPECT_EQ(ustar.substr(124, 12), std::string("00000000000\0", 12));
  // Less data than the header promised fails at the next header.
  io::StringWriter o2;
  HeaderWriter short_(o2);
  ASSERT_FALSE(short_.WriteHeader({.Name = "a", .Size = 3}));
  // Two of the three promised bytes are accepted.
  ASSERT_FALSE(short_.Write(io::AsBytes("ab")));
  // Two more would make four, past the three the header allowed, so the write is refused.
  EXPECT_TRUE(short_.Write(io::AsBytes("cd"))) << "more than the header's size";
  // Close also reports failure for this member.
  EXPECT_TRUE(short_.Close());
}

// A source that reads like a file of `real` bytes, whatever the entry says.
// Gives its bytes, then fails as a disk does.
class FailingAfter final : public io::ReadCloser {
 public:
  FailingAfter(std::string data, Error err) : data_(std::move(data)), err_(std::move(err)) {}
  // The first call copies as much of data_ as p can hold and drops the rest; every later call
  // returns 0 bytes with err_.
  io::IoResult Read(std::span<std::byte> p) override {
    if (given_) return {0, err_};
    given_ = true;
    const size_t n = std::min(p.size(), data_.size());
    std::memcpy(p.data(), data_.data(), n);
    return {n, {}};
  }
  // Close never fails, so every error comes from Read.
  Error Close() override { return {}; }

 private:
  std::string data_;
  Error err_;
  bool given_ = false;
};

// Written into memory, which cannot take bytes back: a source that fails
// part-way leaves its member padded, and the failure says so
// (ErrNotTakenBack) for the caller to write again without it. A read that
// failed is told as itself, never as a file that changed.
TEST(TarWriter, SourcesThatChangeSize) {
  // Kept as a value so the tests can check, through Is, that the writer wraps this exact error.
  const Error io_err = NewError("input/output error");
  // Runs once answering every error with skip and once with abort. With either answer the later
  // entry "ok" is still written.
  for (const bool skip : {true, false}) {
    const SourceOpener failing = [io_err]() -> Result<io::ReadCloserPtr> {
      return io::ReadCloserPtr(std::make_unique<FailingAfter>("0123", io_err));
    };
    // "short" promises 15 and gives 10; "long" promises 3 and gives 6; "broken" promises 8 and
    // gives 4 before failing.
    const Written w = Write({{FileEntry("short", 15), Bytes("0123456789")},
                             {FileEntry("long", 3), Bytes("abcdef")},
                             {FileEntry("broken", 8), failing},
                             {FileEntry("ok", 2), Bytes("ok")}},
                            skip ? ErrorAction::kSkip : ErrorAction::kAbort);
    // Under abort each bad entry shows up twice, once from OnError and once as Add's result. So
    // "long" is at index 1 when skipping and 2 when aborting, and "broken" at 2 or 4.
    ASSERT_GE(w.failures.size(), skip ? 3u : 6u);
    EXPECT_EQ(w.failures[0].Message(), "archive: short: read: 파일이 읽는 중에 바뀌었다 (헤더 15 바이트, 실제 10 바이트)");
    EXPECT_TRUE(Is(w.failures[0], ErrNotTakenBack));
    // The writer stops reading one byte past the promised size, so "long" is reported with 4
    // actual bytes, not 6.
    EXPECT_NE(w.failures[1 + (skip ? 0 : 1)].Message().find("(헤더 3 바이트, 실제 4 바이트)"), std::string::npos);
    const Error& broken = w.failures[skip ? 2 : 4];
    EXPECT_EQ(broken.Message(), "archive: broken: read: input/output error");
    EXPECT_TRUE(Is(broken, io_err));
    EXPECT_TRUE(Is(broken, ErrNotTakenBack));
    // The archive stays readable either way; skipped entries are not reported.
    Result<ReaderPtr> r = NewReader(Context::Background(), Mem(w.tar), {});
    ASSERT_TRUE(r.ok());
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 4u);
    // Members keep the header's size: a short one is padded with zeros, and a long one is cut to
    // the three promised bytes.
    EXPECT_EQ(ReadMember(**r, es[0]).data, std::string("0123456789") + std::string(5, '\0'));
    EXPECT_EQ(ReadMember(**r, es[1]).data, "abc");
    EXPECT_EQ(ReadMember(**r, es[2]).data, std::string("0123") + std::string(4, '\0'));
    // The three members whose size changed stay in the archive but are not reported as added.
    ASSERT_EQ(w.added.size(), 1u);
    EXPECT_EQ(w.added[0].Path, "ok");
  }
  // A size of -1 means the size is unknown, and a tar header needs it before the data.
  const Written unknown = Write({{FileEntry("u", -1), Bytes("?")}});
  ASSERT_EQ(unknown.failures.size(), 1u);
  EXPECT_EQ(unknown.failures[0].Message(), "archive: u: add: 크기를 알 수 없는 원본은 tar 에 담을 수 없다");
  // A null opener with a nonzero size is refused at Add.
  const Written noSource = Write({{FileEntry("n", 1), nullptr}});
  ASSERT_EQ(noSource.failures.size(), 1u);
  EXPECT_EQ(noSource.failures[0].Message(), "archive: n: add: 원본이 주어지지 않음");
}

TEST(TarWriter, LinksDevicesAndPipes) {
  Entry sym = FileEntry("s", 0);
  sym.LinkTarget = "../t";
  // Symlink mode gives type flag '2'.
  sym.Mode = mode::kSymlink | 0777;
  Entry hard = FileEntry("h", 0);  // a hard link whose target the old archive did not hold
  hard.LinkTarget = "missing/target";
  // A link target with a regular-file mode gives a hard link, type '1'.
  hard.Mode = 0644;
  Entry bare = FileEntry("b", 0);  // says nothing of its kind
  // With no mode, a link target gives a symlink.
  bare.LinkTarget = "t";
  Entry fifo = FileEntry("fifo", 0);
  fifo.Mode = mode::kNamedPipe | 0644;
  Entry dev = FileEntry("dev", 0);
  dev.Mode = mode::kDevice | mode::kCharDevice | 0600;
  const Written w = Write({{sym, nullptr}, {hard, nullptr}, {bare, nullptr}, {fifo, Bytes("")}, {dev, Bytes("")}},
                          ErrorAction::kAbort);
  ASSERT_EQ(w.failures.size(), 2u) << "a note for each left-out entry, whatever the answer";
  EXPECT_TRUE(Is(w.failures[0], ErrNotStorable));
  EXPECT_TRUE(Is(w.failures[0], ErrNotSupported));
  EXPECT_EQ(w.failures[0].Message(), "archive: fifo: add: tar 는 장치, 파이프와 소켓을 담지 않는다 — 건너뛰었다");
  EXPECT_FALSE(w.closeErr);
  EXPECT_EQ(BlockNamed(w.tar, "s")[156], '2');
  EXPECT_EQ(BlockNamed(w.tar, "h")[156], '1');
  EXPECT_EQ(BlockNamed(w.tar, "b")[156], '2');
  EXPECT_TRUE(BlockNamed(w.tar, "fifo").empty());
  EXPECT_TRUE(BlockNamed(w.tar, "dev").empty());
  Result<ReaderPtr> r = NewReader(Context::Background(), Mem(w.tar), {});
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 3u);
  // es[1] is "h": it reads back with its target but without the symlink bit.
  EXPECT_EQ(es[1].LinkTarget, "missing/target");
  EXPECT_EQ(es[1].Mode & mode::kSymlink, 0u);
  // Only the two links and the symlink count as added.
  EXPECT_EQ(w.added.size(), 3u);
}

}  // namespace
}  // namespace qv::archive::tar::testing
