// A fingerprint of a whole folder tree: every name, its kind, a file's
// read-only bit and contents, a link's target. Two equal fingerprints mean
// the trees are the same; the listing says where they differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/format.h"

namespace qv::vfs::testing {

struct TreeSnapshot {
  uint64_t hash = 0;
  std::string listing;
};

inline TreeSnapshot SnapshotTree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> lines;  // sorted, so the order of the walk does not matter
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::u8string rel8 = fs::relative(p, root).generic_u8string();
    const std::string rel(rel8.begin(), rel8.end());
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      const std::u8string t = fs::read_symlink(p).generic_u8string();
      lines.insert("L " + Quote(rel) + " -> " + Quote(std::string(t.begin(), t.end())));
    } else if (fs::is_directory(st)) {
      lines.insert("D " + Quote(rel));
    } else {
      std::ifstream in(p, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool ro = (st.permissions() & fs::perms::owner_write) == fs::perms::none;
      lines.insert("F " + Quote(rel) + (ro ? " ro " : " rw ") + Quote(data));
    }
  }
  TreeSnapshot snap;
  for (const std::string& line : lines) snap.listing += line + "\n";
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : snap.listing) {
    h ^= c;
    h *= 1099511628211ull;
  }
  snap.hash = h;
  return snap;
}

}  // namespace qv::vfs::testing
