// One walk of a directory tree into the listing: the entries and, for each
// file, the byte ranges of its data. Internal to the iso module.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/damage.h"
#include "archive/entry.h"
#include "archive/format/iso/descriptors.h"
#include "base/context.h"
#include "base/io.h"

namespace qv::archive::iso::detail {

// One byte range of the image.
struct Extent {
  int64_t off = 0;
  int64_t length = 0;
};

// A file's extents in the order gathered, one after another in memory.
// Nearly every file has one: it is held in place, and only a file of
// several extents takes room of its own, so listing and opening a file
// allocates nothing for its extents, and the slot of every file stays small.
class ExtentList {
 public:
  ExtentList() = default;
  ExtentList(std::initializer_list<Extent> extents) {
    for (const Extent& e : extents) push_back(e);
  }
  ExtentList(const ExtentList& o) { *this = o; }
  ExtentList(ExtentList&& o) noexcept { *this = std::move(o); }
  ExtentList& operator=(const ExtentList& o) {
    if (this == &o) return *this;
    std::unique_ptr<Extent[]> copy;
    if (o.count_ > 1) {
      copy = std::make_unique<Extent[]>(capacityFor(o.count_));
      std::copy(o.begin(), o.end(), copy.get());
    }
    one_ = o.one_;
    many_ = std::move(copy);
    count_ = o.count_;
    return *this;
  }
  ExtentList& operator=(ExtentList&& o) noexcept {
    one_ = o.one_;
    many_ = std::move(o.many_);
    count_ = std::exchange(o.count_, 0);
    return *this;
  }
  ~ExtentList() = default;

  void push_back(const Extent& e) {
    if (count_ == 0) {
      one_ = e;
      count_ = 1;
      return;
    }
    // Room for a power of two of them: full at 1 (held in place) and at
    // every power of two.
    if ((count_ & (count_ - 1)) == 0) {
      auto grown = std::make_unique<Extent[]>(count_ * 2);
      std::copy(begin(), end(), grown.get());
      many_ = std::move(grown);
    }
    many_[count_++] = e;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Extent* begin() const { return count_ <= 1 ? &one_ : many_.get(); }
  const Extent* end() const { return begin() + count_; }
  const Extent& front() const { return *begin(); }
  const Extent& operator[](size_t i) const { return begin()[i]; }

 private:
  static size_t capacityFor(size_t n) { return std::bit_ceil(n); }

  Extent one_;                      // the only extent, while there is one
  std::unique_ptr<Extent[]> many_;  // all of them, once there are several
  size_t count_ = 0;
};
static_assert(sizeof(ExtentList) <= 32, "one per file of each tree: keep it small");

// Where one file's data lies (nothing for a symbolic link); an entry's Ref
// is its index in Tree::files.
struct FileInfo {
  ExtentList extents;
  int64_t size = 0;      // their lengths summed
  bool zisofs = false;   // compressed blocks that are not the file's bytes
  bool outside = false;  // some extent runs past the image: the data is not whole
  // One of records that repeat one identifier one after another, none
  // joined to the next: in doubt unless the other tree holds each as a
  // file of its own (doubtRepeatedRecords).
  bool repeated = false;
  // Why the image's own records leave the data in doubt (an extent chain
  // that breaks off, the two trees disagreeing about it), as an index into
  // Tree::doubts; -1 when they do not. Such a file is listed and fails when
  // opened. An index keeps the slot of every sound file as small as it was.
  int32_t doubt = -1;
};

enum class TreeKind : int { kPlain = 0, kJoliet = 1, kRockRidge = 2 };

// "iso9660", "joliet" or "rockridge".
std::string treeKindText(TreeKind k);

// What could not be read whole beside the listing (folders, records, a
// damaged descriptor): the first few places described, and how many there
// were.
struct Skipped {
  std::vector<std::string> shown;  // at most DamageRecord::kShown
  int64_t count = 0;
  void Note(std::string what) {
    if (shown.size() < DamageRecord::kShown) shown.push_back(std::move(what));
    ++count;
  }
};

// A directory whose records cannot all be trusted to be there: its extent
// does not open with its own "." record (none of it is read), or a block
// without records comes before one with records (that block's are lost).
// The image's other tree may still hold what it lost.
struct LostDir {
  std::string path;  // as listed, without a trailing "/"; "" for the root
  std::string why;   // where and what the damage is
  std::string loss;  // what of the directory it cost
};

// What comparing a tree with the listed one reads of an entry: a tree kept
// only for that holds these, a quarter of an Entry's size.
struct SlimEntry {
  std::string Path;
  int32_t Ref = 0;
  bool IsDir = false;
  bool IsLink = false;
};
static_assert(sizeof(SlimEntry) <= 40, "one per file of the second tree: keep it small");

inline bool isLink(const Entry& e) { return !e.LinkTarget.empty(); }
inline bool isLink(const SlimEntry& e) { return e.IsLink; }

template <typename E>
struct BasicTree {
  std::vector<E> entries;  // in walk order until sorted
  std::vector<FileInfo> files;
  Skipped skipped;
  std::vector<LostDir> lost;  // not in skipped: told once the other tree was asked
  // Every folder whose reading met any damage (lost, noted or stopped by a
  // guard), by listed path: the folders not here were read whole and sound.
  std::vector<std::string> damagedDirs;
  std::vector<std::string> doubts;  // FileInfo::doubt indexes these
  // What is told of the listing that is no damage: files shown under a
  // name other than their record's.
  std::vector<std::string> notes;

  // Puts f in doubt for `why`.
  void Doubt(FileInfo& f, std::string why) {
    f.doubt = static_cast<int32_t>(doubts.size());
    doubts.push_back(std::move(why));
  }
  // Why f is in doubt; null when it is not.
  const std::string* DoubtOf(const FileInfo& f) const {
    return f.doubt >= 0 && static_cast<size_t>(f.doubt) < doubts.size() ? &doubts[static_cast<size_t>(f.doubt)] : nullptr;
  }
};

using Tree = BasicTree<Entry>;
// The second tree of an image, walked to be compared with the listed one
// and not to list.
using SlimTree = BasicTree<SlimEntry>;

// Limits of one walk against hostile images.
inline constexpr int64_t kMaxDirBytes = int64_t{64} << 20;
inline constexpr size_t kMaxEntries = 5000000;
// Every path repeats its folder's path, so deep trees of long names cost far
// more than the directory bytes they come from.
inline constexpr int64_t kMaxPathBytes = int64_t{512} << 20;

// Walks the tree whose root record is d.rootRecord into out (entries not yet
// sorted). Rock Ridge facts are read when kind is kRockRidge, with rr_skip
// bytes skipped at the start of each record's area. Files whose data runs
// past the image are listed and marked; folders that cannot be read whole
// (past the image, read before, past the read budget) keep their entry and
// go to out.skipped with what of them lies inside the image, and so do
// records that cannot be trusted (left out, the rest of the directory
// read). Directories whose records are not where they must stand go to
// out.lost, for the caller to tell. Errors are what makes the whole listing
// untrustworthy: a root record that does not parse, a directory over its
// size limit, a failed read, cancellation.
Error walkTree(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, const VolumeDescriptor& d,
               TreeKind kind, int rr_skip, Tree& out);
Error walkTree(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, const VolumeDescriptor& d,
               TreeKind kind, int rr_skip, SlimTree& out);

// Puts in doubt, and names in t.skipped, every file still marked repeated:
// nothing told its records apart. Entries in walk order.
void doubtRepeatedRecords(Tree& t);

// Sorts by path in byte order, keeping the walk order among equal paths.
void sortEntries(std::vector<Entry>& entries);

}  // namespace qv::archive::iso::detail
