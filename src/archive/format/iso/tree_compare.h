// The image's two trees held against each other file by file. Both record
// where each file's data lies and how long it is, and a Rock Ridge tree and
// a Joliet tree both give its name; a file whose two records disagree has
// one of them damaged, and nothing in the image says which. Internal to the
// iso module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/iso/tree.h"

namespace qv::archive::iso::detail {

struct TreeNames {
  std::string_view listed;  // how the texts name each tree: "Rock Ridge 트리"
  std::string_view other;
  // The listed tree is Rock Ridge and the other Joliet: both give the
  // files' own names, so a file is found by its path and the names must
  // agree. Otherwise the plain tree's names are the writer's short forms,
  // and a file is found by where its data starts.
  bool namesKept = false;
};

// An entry only the other tree lists (its writer hid it from the listed
// tree), and the path it takes in the listing.
struct OtherOnly {
  uint32_t entry = 0;  // in the other tree's entries
  std::string path;
};

// Finds each file of `listed` in `other` (as walked, entries in walk order)
// and puts in doubt (FileInfo::doubt, told in listed.skipped) every one
// whose other record gives other extents, another size or, with namesKept,
// a name its writer could not have made of the listed one. The other
// tree's files are sorted once by where their data starts, and a file of a
// sound image is found there under its own name by binary search; only the
// files left over are sorted by path. Returns what only `other` lists,
// in walk order, folders before what they hold: with namesKept its files
// and folders, else its files with data (the plain tree's short names
// cannot tell an empty file or a folder of its own from one the listed
// tree names otherwise). Nothing is returned from a folder of `other` read
// with damage, or for a folder the listed tree lost.
std::vector<OtherOnly> compareTrees(Tree& listed, const Tree& other, const TreeNames& names);
std::vector<OtherOnly> compareTrees(Tree& listed, const SlimTree& other, const TreeNames& names);

}  // namespace qv::archive::iso::detail
