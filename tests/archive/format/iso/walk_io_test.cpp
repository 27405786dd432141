// The walk's own machinery, apart from any image: the window its reads go
// through, the list it grows the listing in, the sort of the listing, and a
// file's list of extents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/format/iso/chunked_list.h"
#include "archive/format/iso/read_window.h"
#include "archive/format/iso/tree.h"

namespace qv::archive::iso::testing {
namespace {

using detail::ReadWindow;

constexpr int64_t kWin = static_cast<int64_t>(ReadWindow::kBytes);

// An image of numbered bytes whose reads are counted, and that fails every
// read touching [failFrom, failTo).
struct CountingImage final : io::ReaderAt {
  std::string bytes;
  int calls = 0;
  int64_t failFrom = -1, failTo = -1;

  explicit CountingImage(int64_t size) : bytes(static_cast<size_t>(size), '\0') {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    ++calls;
    const int64_t end = off + static_cast<int64_t>(p.size());
    if (failFrom >= 0 && off < failTo && end > failFrom) return {0, ErrCorrupt};
    if (off >= static_cast<int64_t>(bytes.size())) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), bytes.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), bytes.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
};

struct Read {
  int64_t off;
  size_t n;
};

TEST(IsoReadWindow, ServesNeighbouringReadsFromOneReadOfTheImage) {
  const int64_t size = 3 * kWin + 1000;
  const struct {
    const char* name;
    std::vector<Read> reads;
    int calls;  // reads of the image for all of them
  } cases[] = {
      {"blocks one after another", {{0, 2048}, {2048, 2048}, {4096, 6000}, {kWin - 100, 100}}, 1},
      {"back inside the window", {{4096, 2048}, {2048, 4096}, {4096, 10}}, 2},
      {"a block across the window's end refills", {{0, 2048}, {kWin - 1024, 2048}, {kWin, 1024}}, 2},
      {"larger than the window goes straight through", {{0, size_t(kWin) + 1}, {10, size_t(kWin) + 1}}, 2},
      {"the last bytes of the image", {{size - 500, 500}, {size - 1000, 500}, {size - 600, 100}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingImage image(size);
    ReadWindow window(image, size);
    for (const Read& r : c.reads) {
      std::string got(r.n, '\0');
      const io::IoResult res = window.ReadAt({reinterpret_cast<std::byte*>(got.data()), got.size()}, r.off);
      ASSERT_FALSE(res.err) << r.off;
      ASSERT_EQ(res.n, r.n);
      EXPECT_EQ(got, image.bytes.substr(static_cast<size_t>(r.off), r.n)) << r.off;
    }
    EXPECT_EQ(image.calls, c.calls);
  }
}

// What the window cannot hold whole reads as the image reads: a short read
// at the end, the image's own error, and nothing kept from a failed refill.
TEST(IsoReadWindow, ReadsPastTheEndAndFailuresAreTheImagesOwn) {
  const int64_t size = kWin + 3000;
  CountingImage image(size);
  ReadWindow window(image, size);
  std::string buf(2048, '\0');
  const std::span<std::byte> p{reinterpret_cast<std::byte*>(buf.data()), buf.size()};

  io::IoResult res = window.ReadAt(p, size - 1000);
  EXPECT_EQ(res.n, 1000u);
  EXPECT_EQ(res.err, io::ErrEOF);
  EXPECT_EQ(buf.substr(0, 1000), image.bytes.substr(static_cast<size_t>(size - 1000)));
  res = window.ReadAt(p, size + 10);
  EXPECT_EQ(res.n, 0u);
  EXPECT_EQ(res.err, io::ErrEOF);

  // A refill that fails keeps nothing: the read is the image's own, and a
  // read beside it that the failed refill would have held asks the image
  // again for good bytes.
  image.failFrom = 1000;
  image.failTo = 1100;
  EXPECT_EQ(window.ReadAt(p, 0).err, ErrCorrupt);
  res = window.ReadAt(p, 4096);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(buf, image.bytes.substr(4096, 2048));
  image.failFrom = image.failTo = -1;
  res = window.ReadAt(p, 0);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(buf, image.bytes.substr(0, 2048));
}

// The sort moves each entry once along the cycles of the permutation: long
// cycles, entries already in place, and equal paths kept in walk order.
TEST(IsoSortEntries, ByteOrderKeepingTheWalkOrderOfEqualPaths) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"empty", {}},
      {"sorted already", {"a", "b", "c"}},
      {"one long cycle", {"e", "a", "b", "c", "d"}},
      {"two cycles and fixed points", {"b", "a", "c", "f", "d", "e", "g"}},
      {"reversed", {"f", "e", "d", "c", "b", "a"}},
      {"equal paths", {"x", "a", "x", "a", "B", "x"}},
      {"folders before their contents", {"t/", "u/", "t/b", "t/a", "u/z", "t/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      Entry e;
      e.Path = c.paths[i];
      e.Ref = static_cast<int32_t>(i);
      entries.push_back(std::move(e));
    }
    std::vector<Entry> want = entries;
    std::stable_sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
    detail::sortEntries(entries);
    ASSERT_EQ(entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(entries[i].Path, want[i].Path) << i;
      EXPECT_EQ(entries[i].Ref, want[i].Ref) << i;
    }
  }
}

// Items land in the room the caller made, then in chunks; each is found by
// its index while the list grows (the walk reads earlier entries back and
// changes files already listed), and all come out in order, with no spare
// room kept in a target that had none.
TEST(IsoChunkedList, KeepsOrderAndIndexesWhileItGrows) {
  // Large items, so that a few hundred of them span several chunks.
  struct Item {
    int64_t n = 0;
    char pad[4000] = {};
  };
  struct Case {
    const char* name;
    size_t before;  // items already in the target
    size_t room;    // capacity the caller reserved beyond them
    size_t added;
  };
  const Case cases[] = {
      {"nothing added", 0, 0, 0},
      {"all in chunks", 0, 0, 700},
      {"exactly one chunk", 0, 0, (size_t{256} << 10) / sizeof(Item)},
      {"the caller's room fits all", 0, 300, 300},
      {"the caller's room, then chunks", 5, 100, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> target;
    target.reserve(c.before + c.room);
    for (size_t i = 0; i < c.before; ++i) target.push_back({static_cast<int64_t>(i)});
    detail::ChunkedList<Item> list(target);
    for (size_t i = c.before; i < c.before + c.added; ++i) {
      list.push_back({static_cast<int64_t>(i)});
      ASSERT_EQ(list.size(), i + 1);
      ASSERT_EQ(list[i].n, static_cast<int64_t>(i));
      ASSERT_EQ(list[i / 2].n, static_cast<int64_t>(i / 2));
    }
    for (size_t i = 0; i < list.size(); i += 3) list[i].n = -list[i].n;
    list.MoveIntoTarget();
    ASSERT_EQ(target.size(), c.before + c.added);
    for (size_t i = 0; i < target.size(); ++i) {
      const auto want = static_cast<int64_t>(i);
      EXPECT_EQ(target[i].n, i % 3 == 0 ? -want : want) << i;
    }
    if (c.before + c.room == 0) {
      EXPECT_EQ(target.capacity(), target.size());
    }
  }
}

// One extent is held in place, several in room of their own; order, copies
// and moves hold at every count across the growth steps.
TEST(IsoExtentList, KeepsEveryExtentInOrderThroughCopiesAndMoves) {
  for (int n : {0, 1, 2, 3, 4, 5, 8, 9, 17}) {
    SCOPED_TRACE(n);
    detail::ExtentList list;
    std::vector<detail::Extent> want;
    for (int i = 0; i < n; ++i) {
      const detail::Extent e{int64_t{i} * 2048, i + 1};
      list.push_back(e);
      want.push_back(e);
    }
    const auto same = [&](const detail::ExtentList& l) {
      ASSERT_EQ(l.size(), want.size());
      EXPECT_EQ(l.empty(), want.empty());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(l[i].off, want[i].off);
        EXPECT_EQ(l[i].length, want[i].length);
      }
      EXPECT_EQ(static_cast<size_t>(l.end() - l.begin()), want.size());
    };
    same(list);
    detail::ExtentList copy = list;
    same(copy);
    detail::ExtentList moved = std::move(copy);
    same(moved);
    same(list);  // the copy was its own
    detail::ExtentList assigned{{7, 7}};
    assigned = moved;
    same(assigned);
    moved.push_back({1, 1});  // the copies do not share room
    same(assigned);
  }
}

}  // namespace
}  // namespace qv::archive::iso::testing
