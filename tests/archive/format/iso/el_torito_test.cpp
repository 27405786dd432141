// El Torito boot images on crafted images: the catalogue's checks, the
// names and sizes of the images, and the entries that are passed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format/iso/iso_test_util.h"
#include "archive/format/iso/iso_writer.h"

namespace qv::archive::iso::testing {
namespace {

struct Boot {
  std::vector<BootEntry> entries;
  uint8_t key1 = 0xAA;
  uint64_t padTo = 0;  // image size, when larger than the layout
};

// An image with one file "F", a catalogue and one image block ("BOOT..."
// filled) at Boot::entries' loadBlock 0 meaning that block.
struct BootImageFixture {
  std::string image;
  uint32_t imageBlock = 0;
};

BootImageFixture Make(Boot b) {
  IsoWriter w;
  BootImageFixture out;
  std::string payload;
  for (int i = 0; i < 3 * 2048; ++i) payload += static_cast<char>('A' + i % 26);
  out.imageBlock = w.AddFile(payload).block;
  for (BootEntry& e : b.entries) {
    if (e.loadBlock == 0) e.loadBlock = out.imageBlock;
  }
  const uint32_t catalog = w.AddFile(BootCatalog(b.entries, 0x55, b.key1)).block;
  w.AddPrimary(w.AddDir({FileRec("F", w.AddFile("f"))}));
  w.AddBootRecord(catalog);
  out.image = w.Image(b.padTo);
  return out;
}

std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

TEST(ElTorito, BootImagesAreListedInBoot) {
  Boot b;
  b.entries = {
      {0x88, 0, 4, 0},   // no emulation, 4 sectors
      {0x88, 0, 0, 0},   // sector count 0: passed over, uses no number
      {0x00, 0, 4, 0},   // not bootable
      {0x90, 0, 0, 0},   // a section header
      {0x88, 4, 1, 0},   // hard disk
      {0x88, 0x20, 2, 0},
      {0x88, 0, 4, 999999},  // past the image
  };
  BootImageFixture f = Make(b);
  std::unique_ptr<Reader> r = MustOpen(f.image);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->HasBootImage());
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"F", "[BOOT]/2-Boot-HardDisk.img", "[BOOT]/3-Boot-Media32.img",
                                                 "[BOOT]/Boot-NoEmul.img"}));
  // Only the entry whose image lies outside the image is damage.
  const DamageReport::Damage d = r->Damaged();
  ASSERT_TRUE(d.Err);
  EXPECT_NE(d.Err.Message().find("부트 카탈로그의 7 번째 항목이 가리키는 이미지"), std::string::npos) << d.Err.Message();
  EXPECT_EQ(d.Err.Message().find("부트 카탈로그(블록"), std::string::npos) << d.Err.Message();
  const std::vector<Entry> es = List(*r);
  const struct {
    const char* path;
    size_t size;
  } want[] = {{"[BOOT]/Boot-NoEmul.img", 2048}, {"[BOOT]/2-Boot-HardDisk.img", 512}, {"[BOOT]/3-Boot-Media32.img", 1024}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.path);
    const Entry* e = Find(es, w.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Size, static_cast<int64_t>(w.size));
    EXPECT_EQ(e->CompSize, static_cast<int64_t>(w.size));
    EXPECT_EQ(e->Mode, 0644u);
    EXPECT_TRUE(e->ModTime.IsZero());
    EXPECT_EQ(ReadEntry(*r, *e).data, Letters(w.size));
  }
}

TEST(ElTorito, FloppyEmulationIsTheWholeDisketteCutAtTheImagesEnd) {
  const struct {
    uint8_t media;
    const char* path;
    uint64_t padTo;
    int64_t want;
  } cases[] = {
      {1, "[BOOT]/Boot-1.2M.img", 4u << 20, 1228800},
      {2, "[BOOT]/Boot-1.44M.img", 4u << 20, 1474560},
      {3, "[BOOT]/Boot-2.88M.img", 4u << 20, 2949120},
      {2, "[BOOT]/Boot-1.44M.img", 0, -1},  // cut: the image ends first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Boot b;
    b.entries = {{0x88, c.media, 1, 0}};
    b.padTo = c.padTo;
    BootImageFixture f = Make(b);
    std::unique_ptr<Reader> r = MustOpen(f.image);
    ASSERT_TRUE(r);
    const std::vector<Entry> es = List(*r);
    const Entry* e = Find(es, c.path);
    ASSERT_NE(e, nullptr);
    const int64_t want = c.want >= 0 ? c.want : static_cast<int64_t>(f.image.size()) - int64_t{f.imageBlock} * 2048;
    EXPECT_EQ(e->Size, want);
    const Outcome o = ReadEntry(*r, *e, 65536);
    EXPECT_FALSE(o.err);
    EXPECT_EQ(static_cast<int64_t>(o.data.size()), want);
    EXPECT_EQ(o.data.substr(0, 100), Letters(100));
  }
}

// The boot record points at the catalogue, so one that is not there whole
// lost the boot images, and so did a boot record whose type was damaged:
// the image opens with its files, and the loss is damage.
TEST(ElTorito, UnusableCataloguesAreDamageAndTheImageStillOpens) {
  Boot badKey;
  badKey.entries = {{0x88, 0, 4, 0}};
  badKey.key1 = 0xAB;
  std::string zeroed = Make({{{0x88, 0, 4, 0}}}).image;
  const size_t catalogAt = zeroed.find(BootCatalog({}).substr(0, 32));
  ASSERT_NE(catalogAt, std::string::npos);
  zeroed.replace(catalogAt, 2048, std::string(2048, '\0'));
  // A catalogue block with fewer than 64 bytes before the image's end, and
  // one past it.
  const auto withCatalogAt = [](bool past) {
    IsoWriter w;
    w.AddPrimary(w.AddDir({FileRec("F", w.AddFile("f"))}));
    const auto end = static_cast<uint32_t>(w.Image().size() / 2048);
    w.AddBootRecord(past ? end + 10 : end);
    return w.Image() + BootCatalog({{0x88, 0, 4, 16}}).substr(0, 63);
  };
  Boot notAnIndicator;
  notAnIndicator.entries = {{0x80, 0, 4, 0}};
  // The boot record follows the primary descriptor (sector 17).
  std::string retyped = Make({{{0x88, 0, 4, 0}}}).image;
  retyped[17 * 2048] = 4;
  const struct {
    const char* name;
    std::string image;
    const char* damage;
  } cases[] = {
      {"wrong key bytes", Make(badKey).image, "부트 카탈로그(블록 35)를 읽지 못했다: 검증 항목이 맞지 않는다"},
      {"zeroed", zeroed, "부트 카탈로그(블록 35)를 읽지 못했다: 검증 항목이 맞지 않는다"},
      {"63 bytes before the end", withCatalogAt(false), "이미지 끝까지 63 바이트뿐이다"},
      {"past the end", withCatalogAt(true), "부트 카탈로그(블록 44)를 읽지 못했다: 이미지(69695 바이트) 밖이다"},
      {"a default entry neither bootable nor not", Make(notAnIndicator).image, "기본 항목 표시가 0x80 다"},
      {"the boot record's type damaged", retyped, "17 번 섹터의 볼륨 서술자 종류 4 는 정해진 값이 아니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Reader> r = MustOpen(c.image);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->HasBootImage());
    EXPECT_EQ(Paths(*r), std::vector<std::string>{"F"});
    const DamageReport::Damage d = r->Damaged();
    ASSERT_TRUE(d.Err);
    EXPECT_TRUE(Is(d.Err, ErrCorrupt));
    EXPECT_NE(d.Err.Message().find(c.damage), std::string::npos) << d.Err.Message();
  }
}

TEST(ElTorito, OnlyTheFirst2048CatalogueBytesAreRead) {
  Boot b;
  b.entries.assign(70, BootEntry{0x88, 0, 1, 0});
  std::unique_ptr<Reader> r = MustOpen(Make(b).image);
  ASSERT_TRUE(r);
  const std::vector<Entry> es = List(*r);
  EXPECT_EQ(es.size(), 1u + 63u);
  EXPECT_NE(Find(es, "[BOOT]/63-Boot-NoEmul.img"), nullptr);
  EXPECT_EQ(Find(es, "[BOOT]/64-Boot-NoEmul.img"), nullptr);
}

}  // namespace
}  // namespace qv::archive::iso::testing
