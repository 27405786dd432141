// The image's second tree (Joliet beside the primary tree, or the primary
// tree beside Joliet) asked for what the listed tree lacks: the entries a
// writer hid from the listed tree, and the directories the listed tree
// lost. Both trees describe the same files with the same extents, so where
// the other tree holds a lost directory read whole and sound, it gives what
// the listed tree lost; where it does not, the names it still gives say
// which files were lost. Internal to the iso module.
#pragma once

#include <string_view>
#include <vector>

#include "archive/format/iso/tree.h"
#include "archive/format/iso/tree_compare.h"

namespace qv::archive::iso::detail {

// Tells each directory of listed.lost as a place of listed.skipped, and
// then each directory other lost that listed did not (prefixed with
// `other_name`, which names the other tree in the texts: "Joliet 트리").
// `other` is the other tree as walked (entries in walk order), or null when
// there is none; its folders are matched to the listed ones by path, ASCII
// letters folded (the primary tree keeps names in capitals). Below a lost
// directory, an entry of other that listed lacks is added to listed, with
// its data, when every folder of other from the lost directory down to the
// entry's own was read sound (other.damagedDirs); else a file is only named
// as lost.
void recoverLostDirs(Tree& listed, const Tree* other, std::string_view other_name);
// The same for an other tree walked slim, which can give no entries: the
// listed tree's lost directories are told as if there were no other tree
// (the caller walks the other tree in full when the listed one lost any).
void recoverLostDirs(Tree& listed, const SlimTree& other, std::string_view other_name);

// Lists what only the other tree lists (compareTrees's answer, for `other`
// walked in full), each under its path there, with its data. A file whose
// data lies over another listed file's is put in doubt and named in
// listed.skipped (`other_name` names the tree in the texts).
void takeOtherOnly(Tree& listed, const Tree& other, const std::vector<OtherOnly>& only, std::string_view other_name);

}  // namespace qv::archive::iso::detail
