// Images made at test time by genisoimage, xorriso and mkudffs, and the
// sample images of other projects, compared with what bsdtar, 7zz and
// xorriso list, every file's bytes compared with its source. Each test
// skips when a tool is missing, as under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "archive/detect.h"
#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/tool_oracles.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::archive::iso::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so bytes compare exactly with what the reader serves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders first, so callers can name nested paths directly.
void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream out(fs::u8path(path), std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A linear congruential step per byte; each byte takes bits 16 to 23 of the state, so the same
// seed and length always give the same bytes.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

class IsoTools : public ::testing::Test {
 protected:
  // Registers the formats before any test calls OpenPath.
  void SetUp() override { EnsureRegistered(); }

  bool Have(std::initializer_list<const char*> tools) {
    std::string missing;
    // Only the yes or no answer is used; the names of missing tools are discarded.
    return testutil::HaveTools(tools, missing);
  }

  void Run(const std::string& command) {
    // Commands run inside the temporary folder, so the relative image and source names in them
    // resolve there. A failed ASSERT ends only this helper; the caller goes on.
    const testutil::RunResult r = testutil::ShellIn(dir.path().string(), command);
    ASSERT_EQ(r.exit, 0) << command << "\n" << r.out;
  }

  // A source tree with Hangul and kana names, a long name, a link, empty
  // and nested folders, and files of a few sizes.
  void MakeSource(const std::string& root) {
    WriteFile(dir.Join(root + "/README.TXT"), "read me\n");
    WriteFile(dir.Join(root + "/MAKEFILE"), "all:\n");
    WriteFile(dir.Join(root + "/폴더/한글 파일.txt"), Noise(5000, 1));
    WriteFile(dir.Join(root + "/sub/カタカナ.txt"), "kana\n");
    WriteFile(dir.Join(root + "/sub/deep/big.bin"), Noise(300000, 2));
    WriteFile(dir.Join(root + "/sub/deep/empty"), "");
    WriteFile(dir.Join(Cat({root, "/긴 이름 ", std::string(60, 'n'), ".txt"})), "long name\n");
    fs::create_directories(fs::u8path(dir.Join(root + "/emptydir")));
    fs::create_symlink("../README.TXT", fs::u8path(dir.Join(root + "/sub/link")));
  }

  std::unique_ptr<Reader> OpenIso(const std::string& name) {
    // Registered format detection picks the reader; the cast below checks that it chose the ISO
    // 9660 reader.
    Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join(name), {});
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().Message();
    if (!r) return nullptr;
    auto* iso = dynamic_cast<Reader*>(r->get());
    EXPECT_NE(iso, nullptr) << name << " was not opened as ISO 9660";
    if (iso == nullptr) return nullptr;
    // Ownership passes to the returned pointer only after the cast succeeds; otherwise the
    // ReaderPtr still frees the reader.
    r->release();
    return std::unique_ptr<Reader>(iso);
  }

  // Every file's bytes against the file of the same path under root; a
  // link reads as empty.
  void ExpectBytesAs(Reader& r, const std::string& root) {
    for (const Entry& e : List(r)) {
      // Folders and the boot images under "[BOOT]/" have no file of their own under root, so they
      // are skipped.
      if (e.IsDir || e.Path.rfind("[BOOT]/", 0) == 0) continue;
      SCOPED_TRACE(e.Path);
      const Outcome o = ReadEntry(r, e, 65536);
      EXPECT_FALSE(o.err) << o.err.Message();
      const bool link = (e.Mode & mode::kSymlink) != 0;
      EXPECT_TRUE(o.data == (link ? "" : ReadFile(dir.Join(root + "/" + e.Path)))) << "content differs";
    }
  }

  // bsdtar's extraction of the image, for trees whose names differ from the
  // source's.
  std::string BsdtarExtract(const std::string& image) {
    // The returned folder is relative to the temporary folder, which is how ExpectBytesAs joins
    // it.
    const std::string out = image + ".bsdtar";
    fs::create_directories(fs::u8path(dir.Join(out)));
    Run("bsdtar -xf " + Q(image) + " -C " + Q(out));
    return out;
  }

  testutil::TempDir dir;
};

TEST_F(IsoTools, GenisoimageAndXorrisoTrees) {
  if (!Have({"genisoimage", "xorriso", "bsdtar"})) GTEST_SKIP() << "genisoimage, xorriso or bsdtar missing";
  MakeSource("src");
  const struct {
    const char* command;
    const char* kind;
    bool joliet;
    bool sameNamesAsSource;  // every name kept whole
  } cases[] = {
      {"genisoimage -quiet -iso-level 1 -o OUT src", "iso9660", false, false},
      {"genisoimage -quiet -iso-level 2 -o OUT src", "iso9660", false, false},
      {"genisoimage -quiet -iso-level 3 -o OUT src", "iso9660", false, false},
      {"genisoimage -quiet -iso-level 4 -o OUT src", "iso9660", false, false},
      {"genisoimage -quiet -J -o OUT src", "joliet", true, false},
      {"genisoimage -quiet -J -joliet-long -o OUT src", "joliet", true, false},
      {"genisoimage -quiet -R -o OUT src", "rockridge", false, true},
      {"genisoimage -quiet -r -o OUT src", "rockridge", false, true},
      {"genisoimage -quiet -R -J -o OUT src", "rockridge", true, true},
      {"genisoimage -quiet -udf -o OUT src", "iso9660", false, false},
      {"xorriso -as mkisofs -quiet -R -J -o OUT src", "rockridge", true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Images are named image1.iso, image2.iso and so on, in table order.
    const std::string image = Cat({"image", std::to_string(++n), ".iso"});
    std::string command = c.command;
    // Only the first "OUT" is replaced; each command here names it once.
    command.replace(command.find("OUT"), 3, image);
    Run(command + " 2>/dev/null");
    std::unique_ptr<Reader> r = OpenIso(image);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->TreeKind(), c.kind);
    EXPECT_EQ(r->HasJoliet(), c.joliet);
    const bool rr = r->HasRockRidge();
    // Permission bits are compared only when Rock Ridge is present, since plain ISO 9660 and
    // Joliet carry none to compare.
    EXPECT_EQ(OurListing(*r, rr), BsdtarListing(dir.Join(image), rr));
    if (c.sameNamesAsSource) {
      // -r makes every file readable by all; the names, kinds, sizes and
      // links stay the source's.
      EXPECT_EQ(OurListing(*r, false), DiskListing(dir.Join("src"), false));
      ExpectBytesAs(*r, "src");
    } else {
      // Names are shortened or changed in these trees, so bsdtar's extraction stands in for the
      // source.
      ExpectBytesAs(*r, BsdtarExtract(image));
    }
    // n is 1 only for the first case, the level-1 image.
    if (n == 1) {
      // Level 1 keeps 8.3 names: README.TXT;1 and MAKEFILE.;1.
      const std::vector<Entry> es = List(*r);
      EXPECT_NE(Find(es, "README.TXT"), nullptr);
      EXPECT_NE(Find(es, "MAKEFILE"), nullptr);
    }
    EXPECT_FALSE(r->Close());
  }
}

TEST_F(IsoTools, JolietKeepsLongHangulAndKanaNames) {
  if (!Have({"genisoimage"})) GTEST_SKIP() << "genisoimage missing";
  // Joliet with -joliet-long must keep this long mix of Hangul and kana whole, so the listing
  // matches the folder on disk.
  const std::string longName = Cat({"가나다라마바사아자차카타파하 かなカナ ", std::string(70, 'x'), ".txt"});
  WriteFile(dir.Join("j/" + longName), "long\n");
  WriteFile(dir.Join("j/짧은.txt"), "short\n");
  Run("genisoimage -quiet -J -joliet-long -o jl.iso j 2>/dev/null");
  std::unique_ptr<Reader> r = OpenIso("jl.iso");
  ASSERT_TRUE(r);
  EXPECT_EQ(OurListing(*r, false), DiskListing(dir.Join("j"), false));
  ExpectBytesAs(*r, "j");
}

TEST_F(IsoTools, MkudffsImageGetsTheUdfText) {
  if (!Have({"mkudffs"})) GTEST_SKIP() << "mkudffs missing";
  // Makes a 4 MiB blank file and formats it with mkudffs, giving an image with no ISO 9660 tree
  // for us to read.
  Run("truncate -s 4M udf.iso && mkudffs udf.iso >/dev/null");
  Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join("udf.iso"), {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotSupported)) << r.error().Message();
  // The error text must contain the reader's UDF wording, not just the error code.
  EXPECT_NE(r.error().Message().find("UDF 로만 담겨 있다"), std::string::npos) << r.error().Message();
}

TEST_F(IsoTools, LibarchiveSampleImages) {
  if (!Have({"bsdtar", "gzip"})) GTEST_SKIP() << "bsdtar or gzip missing";
  const std::optional<fs::path> samples = testutil::SampleDir("libarchive");
  // A missing sample folder fails the test instead of skipping it, unlike a missing tool.
  ASSERT_TRUE(samples) << "libarchive samples not fetched (scripts/fetch-samples.sh)";
  for (const char* name : {"joliet", "joliet_long", "joliet_rockridge", "joliet_by_nero", "rockridge",
                           "rockridge_new", "rockridge_ce", "xorriso", "multi_extent", "rockridge_rr_moved"}) {
    SCOPED_TRACE(name);
    const std::string uu = (*samples / "libarchive/test" / Cat({"test_read_format_iso_", name, ".iso.Z.uu"})).string();
    const std::string image = std::string(name) + ".iso";
    ASSERT_TRUE(DecodeSample(uu, dir.Join(image)));
    std::unique_ptr<Reader> r = OpenIso(image);
    ASSERT_TRUE(r);
    const bool rr = r->HasRockRidge();
    // bsdtar lists a hard link's size as 0; its kind and path still count.
    const Listing theirs = BsdtarListing(dir.Join(image), rr);
    Listing ours = OurListing(*r, rr);
    // For a path bsdtar lists without a size, a hard link, our file's size is cleared too, so only
    // kind and path are compared there.
    for (auto& [path, l] : ours) {
      auto it = theirs.find(path);
      if (it != theirs.end() && it->second.size == -1 && l.kind == '-') l.size = -1;
    }
    EXPECT_EQ(ours, theirs);
    ExpectBytesAs(*r, BsdtarExtract(image));
  }
}

TEST_F(IsoTools, DeepTreesMovedByGenisoimageShowAsTheSource) {
  if (!Have({"genisoimage", "bsdtar", "xorriso"})) GTEST_SKIP() << "genisoimage, bsdtar or xorriso missing";
  std::string path = "deep";
  // Twelve nested folders go past the eight levels ISO 9660 allows, so genisoimage -R moves some
  // of them under rr_moved.
  for (int i = 1; i <= 12; ++i) {
    path += Cat({"/d", std::to_string(i)});
    WriteFile(dir.Join(Cat({path, "/file", std::to_string(i), ".txt"})), Cat({"level ", std::to_string(i), "\n"}));
  }
  // The link sits inside a folder that is moved, so its target text must come back as written.
  fs::create_symlink("../d1", fs::u8path(dir.Join("deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/up")));
  Run("genisoimage -quiet -R -o deep.iso deep 2>/dev/null");
  std::unique_ptr<Reader> r = OpenIso("deep.iso");
  ASSERT_TRUE(r);
  const Listing ours = OurListing(*r, false);
  EXPECT_EQ(ours, DiskListing(dir.Join("deep"), false));
  // Permission bits are checked against bsdtar, which also shows the tree as the source.
  EXPECT_EQ(OurListing(*r, true), BsdtarListing(dir.Join("deep.iso"), true));
  Listing xorriso = XorrisoListing(dir.Join("deep.iso"));
  // xorriso lists the rr_moved folder itself; apart from that one entry its listing must match
  // ours.
  ASSERT_EQ(xorriso.count("rr_moved"), 1u) << "the image was expected to hold moved folders";
  xorriso.erase("rr_moved");
  EXPECT_EQ(ours, xorriso);
  ExpectBytesAs(*r, "deep");
}

TEST_F(IsoTools, BootImagesAsSevenZipSizesThem) {
  if (!Have({"genisoimage", "xorriso", "7zz"})) GTEST_SKIP() << "genisoimage, xorriso or 7zz missing";
  // These sizes are the three floppy sizes genisoimage emulates, so each image gets the emulation
  // named in its entry; loader.bin fits none and needs -no-emul-boot.
  WriteFile(dir.Join("b/boot/f12.img"), Noise(1228800, 3));
  WriteFile(dir.Join("b/boot/f144.img"), Noise(1474560, 4));
  WriteFile(dir.Join("b/boot/f288.img"), Noise(2949120, 5));
  WriteFile(dir.Join("b/boot/loader.bin"), Noise(5000, 6));
  const struct {
    const char* command;
    std::vector<std::pair<const char*, const char*>> images;  // our entry, the boot file it starts with
  } cases[] = {
      {"genisoimage -quiet -b boot/f12.img -o OUT b", {{"[BOOT]/Boot-1.2M.img", "b/boot/f12.img"}}},
      {"genisoimage -quiet -b boot/f144.img -o OUT b", {{"[BOOT]/Boot-1.44M.img", "b/boot/f144.img"}}},
      {"genisoimage -quiet -b boot/f288.img -o OUT b", {{"[BOOT]/Boot-2.88M.img", "b/boot/f288.img"}}},
      {"genisoimage -quiet -b boot/loader.bin -no-emul-boot -boot-load-size 4 -o OUT b",
       {{"[BOOT]/Boot-NoEmul.img", "b/boot/loader.bin"}}},
      {"xorriso -as mkisofs -quiet -b boot/loader.bin -no-emul-boot -boot-load-size 4 -eltorito-alt-boot "
       "-e boot/f144.img -no-emul-boot -o OUT b",
       {{"[BOOT]/Boot-NoEmul.img", "b/boot/loader.bin"}, {"[BOOT]/2-Boot-NoEmul.img", "b/boot/f144.img"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string image = Cat({"boot", std::to_string(++n), ".iso"});
    std::string command = c.command;
    command.replace(command.find("OUT"), 3, image);
    Run(command + " 2>/dev/null");
    std::unique_ptr<Reader> r = OpenIso(image);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->HasBootImage());
    Listing sevenZip;
    for (auto& [path, l] : SevenZipListing(dir.Join(image))) {
      // 7zz numbers the first of several images too.
      sevenZip[path.rfind("[BOOT]/1-", 0) == 0 ? "[BOOT]/" + path.substr(9) : path] = l;
    }
    EXPECT_EQ(OurListing(*r, false), sevenZip);
    const std::vector<Entry> es = List(*r);
    for (const auto& [entry, source] : c.images) {
      SCOPED_TRACE(entry);
      const Entry* e = Find(es, entry);
      ASSERT_NE(e, nullptr);
      const std::string data = ReadEntry(*r, *e, 65536).data;
      const std::string boot = ReadFile(dir.Join(source));
      // The bytes read must be exactly the entry's declared size.
      ASSERT_EQ(data.size(), static_cast<size_t>(e->Size));
      // The entry may be shorter or longer than the boot file, so only their common prefix is
      // compared.
      EXPECT_TRUE(boot.compare(0, std::min(data.size(), boot.size()), data, 0, std::min(data.size(), boot.size())) == 0)
          << "the image does not start with the boot file's bytes";
    }
  }
}

TEST_F(IsoTools, DistributionImagesAsSevenZipListsThem) {
  if (!Have({"7zz"})) GTEST_SKIP() << "7zz missing";
  const struct {
    const char* package;
    const char* path;
  } cases[] = {
      {"memtest86+", "usr/lib/memtest86+/memtest86+x64.iso"},
      {"memtest86+", "usr/lib/memtest86+/memtest86+ia32.iso"},
      {"ipxe", "usr/lib/ipxe/ipxe.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<fs::path> pkg = testutil::SampleDir(c.package);
    ASSERT_TRUE(pkg) << c.package << " not fetched (scripts/fetch-samples.sh)";
    const std::string image = (*pkg / c.path).string();
    Result<ReaderPtr> opened = OpenPath(Context::Background(), image, {});
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    // No release here: `opened` keeps ownership and frees the reader at the end of each pass.
    auto* r = dynamic_cast<Reader*>(opened->get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->HasBootImage());
    Listing sevenZip;
    for (auto& [path, l] : SevenZipListing(image)) {
      sevenZip[path.rfind("[BOOT]/1-", 0) == 0 ? "[BOOT]/" + path.substr(9) : path] = l;
    }
    EXPECT_EQ(OurListing(*r, false), sevenZip);
    // Close returning a false value means it closed without error.
    EXPECT_FALSE((*opened)->Close());
  }
}

// Sound images whose two trees the reader holds against each other: long
// names cut in Joliet, characters Joliet replaces, a name past UCS-2, names
// read byte by byte (genisoimage in the C locale), files hidden from
// Joliet, moved deep folders and a second session. None is damage.
TEST_F(IsoTools, BothTreesOfSoundImagesAgree) {
  if (!Have({"genisoimage", "xorriso"})) GTEST_SKIP() << "genisoimage or xorriso missing";
  const std::vector<std::string> names = {std::string(70, 'L') + ".txt",
                                          std::string(110, 'M') + ".txt",
                                          "a:b*c?d\\e.txt",
                                          "semi;colon",
                                          "emoji\xF0\x9F\x98\x80.txt",
                                          "한글 이름.txt",
                                          "trail.",
                                          "hidden.txt",
                                          std::string(80, 'D') + "/inner.txt"};
  // Each name gets its own size and seed: i = 2 gives 1500 bytes from seed 9.
  for (size_t i = 0; i < names.size(); ++i) WriteFile(dir.Join("src/first/" + names[i]), Noise(100 + i * 700, 7 + i));
  std::string deep = "src/first/deep";
  for (int i = 1; i <= 10; ++i) deep += Cat({"/d", std::to_string(i)});
  WriteFile(dir.Join(deep + "/bottom.txt"), "bottom\n");
  WriteFile(dir.Join("src/first/empty"), "");
  // "linked" shares the data of "trail.", so the image holds the same file under two names.
  fs::create_hard_link(fs::u8path(dir.Join("src/first/trail.")), fs::u8path(dir.Join("src/first/linked")));
  WriteFile(dir.Join("src/second/later.txt"), Noise(3000, 99));
  // Only src/first goes into the image, as /first; the paths under first/ then resolve under src
  // for ExpectBytesAs.
  const char* const xorrisoMap = "xorriso -outdev OUT -joliet on -rockridge on -map src/first /first";
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"xorriso", xorrisoMap},
      {"xorriso, long Joliet names", Cat({xorrisoMap, " -compliance joliet_long_names"})},
      {"xorriso, hidden from Joliet", Cat({xorrisoMap, " -hide joliet /first/hidden.txt --"})},
      {"xorriso, two sessions",
       Cat({xorrisoMap, " -commit && xorriso -dev OUT -joliet on -map src/second /second -commit"})},
      {"genisoimage", "genisoimage -quiet -J -R -graft-points -o OUT first=src/first second=src/second"},
      {"genisoimage, long Joliet names, hidden from Joliet",
       "genisoimage -quiet -J -R -joliet-long -hide-joliet src/first/hidden.txt -graft-points -o OUT first=src/first"},
      {"genisoimage in the C locale",
       "LANG=C LC_ALL=C genisoimage -quiet -J -R -joliet-long -graft-points -o OUT first=src/first"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Cat({"trees", std::to_string(++n), ".iso"});
    std::string command = c.command;
    // Every "OUT" is replaced, because the two-session command names the image twice.
    for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, image);
    Run(command + " >/dev/null 2>&1");
    std::unique_ptr<Reader> r = OpenIso(image);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->HasJoliet());
    EXPECT_EQ(r->TreeKind(), "rockridge");
    // None of these images may be flagged as damaged, even where the two trees differ in names or
    // contents.
    EXPECT_FALSE(r->Damaged().Err) << r->Damaged().Err.Message();
    ExpectBytesAs(*r, "src");
  }
}

TEST_F(IsoTools, ZisofsFilesAreSizedButNotServed) {
  if (!Have({"xorriso"})) GTEST_SKIP() << "xorriso missing";
  std::string text;
  // 240000 bytes of one repeated phrase, so the zisofs filter has much to compress.
  for (int i = 0; i < 20000; ++i) text += "compress me ";
  WriteFile(dir.Join("z/text.txt"), text);
  WriteFile(dir.Join("z/tiny.txt"), "tiny\n");
  // The zisofs filter is set recursively from the root, so it covers both files.
  Run("xorriso -outdev z.iso -map z / -set_filter_r --zisofs / -- >/dev/null 2>&1");
  std::unique_ptr<Reader> r = OpenIso("z.iso");
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  const Entry* packed = Find(es, "text.txt");
  ASSERT_NE(packed, nullptr);
  // Size is the original length, while CompSize must be smaller, the stored zisofs data.
  EXPECT_EQ(packed->Size, static_cast<int64_t>(text.size()));
  EXPECT_LT(packed->CompSize, packed->Size);
  const Outcome o = ReadEntry(*r, *packed);
  EXPECT_TRUE(Is(o.err, ErrNotSupported)) << o.err.Message();
  // tiny.txt, under the same filter, must still read back whole.
  EXPECT_EQ(ReadEntry(*r, *Find(es, "tiny.txt")).data, "tiny\n");
}

}  // namespace
}  // namespace qv::archive::iso::testing
