/*
 * Checks Registry, which stores Format records (name, extensions, variants, reader and writer
 * hooks) and Codec records. It answers lookups by name, variant, extension or filename, and builds
 * writers and codec streams from the stored hooks. The RegistryTest fixture registers six formats
 * before each test, and later tests rely on that exact set. This includes cab, which sets CanWrite
 * without a NewWriter hook, and zip, whose variant zip64 resolves to it. Refusals come back as
 * Error values whose messages are compared exactly, and lookups return std::optional<Format>.
 */
#include "archive/registry.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

// A reader hook that always fails with ErrCorrupt. The tests only need OpenReader to be non-empty.
Result<ReaderPtr> NoReader(const Context&, InputPtr, ReadOptions) { return ErrCorrupt; }

// Accepts and drops every entry, so a writable format's NewWriter has something to return.
class NullWriter final : public Writer {
 public:
  Error Add(const Context&, const Entry&, SourceOpener) override { return {}; }
  Error Close() override { return {}; }
};

// Sets only a reader hook, leaving CanWrite and NewWriter at their defaults.
Format ReadOnly(std::string name, std::vector<std::string> exts) {
  Format f;
  f.Name = std::move(name);
  f.Extensions = std::move(exts);
  f.NeedsSeek = true;
  f.OpenReader = NoReader;
  return f;
}

// Adds CanWrite and a writer hook on top of ReadOnly, so the format counts as writable.
Format Writable(std::string name, std::vector<std::string> exts) {
  Format f = ReadOnly(std::move(name), std::move(exts));
  f.CanWrite = true;
  f.NewWriter = [](const Context&, io::Writer&, WriteOptions) -> Result<WriterPtr> {
    return WriterPtr(std::make_unique<NullWriter>());
  };
  return f;
}

// The found format's name; nullptr for none.
const char* NameOf(const std::optional<Format>& f) { return f ? f->Name.c_str() : nullptr; }

// A registry shaped like the complete system's, for lookups.
class RegistryTest : public ::testing::Test {
 protected:
  // AddFormat returns an empty Error on success, hence ASSERT_FALSE. A refusal here stops the test
  // before any lookup runs.
  void SetUp() override {
    Format zip = Writable("zip", {"zip"});
    zip.Variants = {"zip64"};
    ASSERT_FALSE(reg.AddFormat(zip));
    ASSERT_FALSE(reg.AddFormat(Writable("tar", {"tar"})));
    ASSERT_FALSE(reg.AddFormat(Writable("tar.gz", {"tar.gz", "tgz"})));
    ASSERT_FALSE(reg.AddFormat(Writable("gzip", {"gz"})));
    ASSERT_FALSE(reg.AddFormat(ReadOnly("7z", {"7z"})));
    Format no_hook = ReadOnly("cab", {"cab"});
    no_hook.CanWrite = true;  // claims writing but has no hook
    ASSERT_FALSE(reg.AddFormat(no_hook));
  }
  Registry reg;
};

// Each record is refused against the fixture's set, and its message shows which check refused it.
// Names and variants share one namespace. A new name equal to an existing variant, or a variant
// equal to an existing name or variant, is reported as a duplicate format. An extension already
// held by another format names both formats.
TEST_F(RegistryTest, RefusalsInTheirOrder) {
  struct Case {
    Format f;
    std::string msg;
  } cases[] = {
      {Format{}, "archive: 이름 없는 포맷 등록"},
      {Format{.Name = "bare"}, "archive: bare: OpenReader 와 NewWriter 가 모두 비어 있음"},
      {ReadOnly("zip", {"zzz"}), "archive: 포맷 중복 등록: zip"},
      {ReadOnly("other", {"new", "zip"}), "archive: 확장자 중복 등록: .zip (zip / other)"},
      {ReadOnly("tgz2", {"tgz"}), "archive: 확장자 중복 등록: .tgz (tar.gz / tgz2)"},
      {ReadOnly("zip64", {"z64"}), "archive: 포맷 중복 등록: zip64"},  // a name that is a variant
      {Format{.Name = "other", .Variants = {"tar"}, .OpenReader = NoReader}, "archive: 포맷 중복 등록: tar"},
      {Format{.Name = "other", .Variants = {"zip64"}, .OpenReader = NoReader}, "archive: 포맷 중복 등록: zip64"},
  };
  for (Case& c : cases) {
    const Error err = reg.AddFormat(c.f);
    // ASSERT rather than EXPECT: a record that was wrongly accepted would stay registered and
    // change the later cases.
    ASSERT_TRUE(err) << c.msg;
    EXPECT_EQ(err.Message(), c.msg);
  }
  // A record repeating its own extension is accepted.
  EXPECT_FALSE(reg.AddFormat(ReadOnly("dup", {"dd", "dd"})));
  // Nothing refused was stored.
  EXPECT_FALSE(reg.LookupFormat("other"));
}

TEST_F(RegistryTest, CodecRefusals) {
  EXPECT_EQ(reg.AddCodec(Codec{}).Message(), "archive: ID 없는 코덱 등록");
  // A codec is refused alone only for an empty ID. The second bzip2 then collides with the first.
  EXPECT_FALSE(reg.AddCodec(Codec{.ID = "bzip2"}));  // hooks may be absent
  EXPECT_EQ(reg.AddCodec(Codec{.ID = "bzip2"}).Message(), "archive: 코덱 중복 등록: bzip2");
}

TEST_F(RegistryTest, ListsAreSorted) {
  // Formats lists every name alphabetically. WritableFormats leaves out 7z, which has no writer,
  // and cab, whose CanWrite flag has no hook behind it.
  EXPECT_EQ(reg.Formats(), (std::vector<std::string>{"7z", "cab", "gzip", "tar", "tar.gz", "zip"}));
  EXPECT_EQ(reg.WritableFormats(), (std::vector<std::string>{"gzip", "tar", "tar.gz", "zip"}));
}

// Matching ignores case and works on the last path element with either separator. Among the
// registered extensions that end the name, the longest wins. backup.TAR.GZ ends in both gz and
// tar.gz, and tar.gz is chosen.
TEST_F(RegistryTest, FormatForFilenameTakesTheLongestSuffix) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: nothing
  } cases[] = {
      {"backup.TAR.GZ", "tar.gz"},
      {"backup.gz", "gzip"},
      {"C:\\Users\\kim\\받은 파일\\data.tgz", "tar.gz"},
      {"dir/sub/", nullptr},
      {"dir/a.zip/", "zip"},  // trailing separators are ignored
      {".zip", nullptr},      // the element must be longer than ".zip"
      {"x.zip", "zip"},
      {"noextension", nullptr},
      {"archive.zipx", nullptr},
      {"a.tar.gz.part", nullptr},
  };
  for (const Case& c : cases) EXPECT_STREQ(NameOf(reg.FormatForFilename(c.name)), c.want) << c.name;
  // MatchesExtension checks one format's own list: x.gz ends in neither tar.gz nor tgz.
  EXPECT_TRUE(reg.LookupFormat("tar.gz")->MatchesExtension("D:/x/Y.TGZ"));
  EXPECT_FALSE(reg.LookupFormat("tar.gz")->MatchesExtension("x.gz"));
}

TEST_F(RegistryTest, FormatByExtension) {
  // One leading dot is optional and case is ignored. An empty string, a lone dot or a doubled dot
  // finds nothing.
  for (const char* ext : {".zip", "ZIP", ".Zip", "zip"}) {
    auto f = reg.FormatByExtension(ext);
    ASSERT_TRUE(f) << ext;
    EXPECT_EQ(f->Name, "zip");
  }
  EXPECT_FALSE(reg.FormatByExtension(""));
  EXPECT_FALSE(reg.FormatByExtension("."));
  EXPECT_FALSE(reg.FormatByExtension("..zip"));
}

TEST_F(RegistryTest, FormatOfArchiveByNameOrVariant) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: nothing
  } cases[] = {
      {"zip", "zip"}, {"zip64", "zip"}, {"tar.gz", "tar.gz"}, {"7z", "7z"},
      {"ZIP64", nullptr},  // names are exact
      {"zip6", nullptr},   {"", nullptr},
  };
  // A format is found by its exact name or one of its variants, and the result is always the
  // owning format.
  for (const Case& c : cases) EXPECT_STREQ(NameOf(reg.FormatOfArchive(c.name)), c.want) << c.name;
  // A variant is no name of its own: writing and listing go by the format's.
  EXPECT_FALSE(reg.LookupFormat("zip64"));
  EXPECT_EQ(reg.Formats(), (std::vector<std::string>{"7z", "cab", "gzip", "tar", "tar.gz", "zip"}));
}

// An unknown name gives ErrUnknownFormat. Both 7z (not writable) and cab (flag without hook) give
// ErrNotSupported with the same message shape.
TEST_F(RegistryTest, NewWriterRefusals) {
  io::DiscardWriter sink;
  auto unknown = reg.NewWriter(Context::Background(), "rar", sink, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(Is(unknown.error(), ErrUnknownFormat));
  EXPECT_EQ(unknown.error().Message(), "archive: 알 수 없는 포맷: rar");

  for (const char* name : {"7z", "cab"}) {
    auto ro = reg.NewWriter(Context::Background(), name, sink, {});
    ASSERT_FALSE(ro.ok());
    EXPECT_TRUE(Is(ro.error(), ErrNotSupported));
    EXPECT_EQ(ro.error().Message(), std::string("archive: 지원하지 않는 동작: ") + name + " 쓰기");
  }
  EXPECT_TRUE(reg.NewWriter(Context::Background(), "zip", sink, {}).ok());
}

// A codec may register only a reader hook. Reading then works, while writing fails with an
// ErrUnsupportedCodec that Is also matches as ErrNotSupported; it names the codec and leaves
// Format empty.
TEST_F(RegistryTest, CodecLookupsAndUnsupported) {
  ASSERT_FALSE(reg.AddCodec(Codec{
      .ID = "bzip2",
      .NewReader = [](io::Reader&, const Params&) -> Result<io::ReadCloserPtr> {
        return io::ReadCloserPtr(std::make_unique<io::BytesReader>("decoded"));
      },
  }));
  io::BytesReader src("x");
  io::DiscardWriter sink;
  EXPECT_TRUE(reg.NewCodecReader("bzip2", src, {}).ok());
  auto w = reg.NewCodecWriter("bzip2", sink, {});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), ErrNotSupported));
  const auto* typed = As<ErrUnsupportedCodec>(w.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Codec, "bzip2");
  EXPECT_EQ(typed->Format, "");
  EXPECT_FALSE(reg.NewCodecReader("BZIP2", src, {}).ok());  // identifiers are exact
}

// Match compares the buffer with the signature, using only the bits the mask keeps when a mask is
// given. For example, 0x5F under mask 0xF0 keeps 0x50 and equals the signature, while 0x6F keeps
// 0x60 and fails. A buffer shorter than the signature fails, and so does a mask whose length
// differs from the signature's.
TEST(MagicTest, MatchWithAndWithoutMask) {
  struct Case {
    Magic m;
    std::string buf;
    bool want;
    const char* why;
  } cases[] = {
      {{0, "PK\x03\x04", {}}, "PK\x03\x04rest", true, "plain prefix"},
      {{0, "PK\x03\x04", {}}, "PK\x03", false, "buffer shorter than the signature"},
      {{0, "\x1F\x8B", {}}, "\x1F\x8C", false, "one byte differs"},
      {{0, std::string("\x28\xB5\x2F\xFD", 4), std::string("\xFF\xFF\xFF\xFF", 4)}, "\x28\xB5\x2F\xFD", true,
       "full mask"},
      {{0, std::string("\x50\x00", 2), std::string("\xFF\x00", 2)}, "\x50\x7F", true, "masked-out byte is ignored"},
      {{0, std::string("\x50\x00", 2), std::string("\xF0\x00", 2)}, "\x5F\x7F", true, "masked-out low nibble"},
      {{0, std::string("\x50\x00", 2), std::string("\xF0\x00", 2)}, "\x6F\x7F", false, "high nibble differs"},
      {{0, "ab", std::string("\xFF")}, "ab", false, "a mask of another length never matches"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.Match(c.buf), c.want) << c.why;
}

}  // namespace
}  // namespace qv::archive
