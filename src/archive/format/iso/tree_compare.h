// The image's two trees held against each other file by file. Both record
// where each file's data lies and how long it is, and a Rock Ridge tree and
// a Joliet tree both give its name; a file whose two records disagree has
// one of them damaged, and nothing in the image says which. Internal to the
// iso module.
#pragma once

#include <string_view>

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

// Finds each file of `listed` in `other` (as walked, entries in walk order)
// and puts in doubt (FileInfo::doubt, told in listed.skipped) every one
// whose other record gives other extents, another size or, with namesKept,
// a name Joliet could have held and did not. A file only one tree lists is
// left as it is (a writer may hide files from either tree). The other
// tree's files are sorted once by where their data starts, and a file of a
// sound image is found there under its own name by binary search; only the
// files left over are sorted by path.
void compareTrees(Tree& listed, const Tree& other, const TreeNames& names);
void compareTrees(Tree& listed, const SlimTree& other, const TreeNames& names);

// Whether the Joliet name `joliet` (as listed) can be what a writer made of
// the Rock Ridge name `rr`: the same characters, but where the name is
// longer than Joliet holds (64 UTF-16 units, or 103 for writers that allow
// long names), characters Joliet cannot hold replaced, and names taken byte
// by byte in a single-byte character set.
bool jolietNameAgrees(std::string_view rr, std::string_view joliet);

}  // namespace qv::archive::iso::detail
