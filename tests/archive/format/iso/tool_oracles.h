// What the outside tools say about an image, in one shape the tests compare
// with our listing: bsdtar's listing and extraction, 7zz's technical
// listing, xorriso's find, and libarchive's uuencoded sample images.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archive/format/iso/iso.h"
#include "support/tools.h"

namespace qv::archive::iso::testing {

// One listed member: 'd' folder, '-' file, 'l' symbolic link.
struct Listed {
  char kind = '-';
  int64_t size = -1;    // -1: not compared (folders, hard links)
  std::string target;   // links only
  int perm = -1;        // permission bits, -1: not compared
  bool operator==(const Listed&) const = default;
};
using Listing = std::map<std::string, Listed>;
void PrintTo(const Listed& l, std::ostream* os);

// Single quotes for the shell.
inline std::string Q(const std::string& s) { return testutil::ShellQuote(s); }

// `bsdtar -tvf image`, without its "." entry.
Listing BsdtarListing(const std::string& image, bool withPerm);
// `7zz l -slt image`: folders, files and their sizes.
Listing SevenZipListing(const std::string& image);
// `xorriso -indev image -find / -exec lsdl --`, without "/".
Listing XorrisoListing(const std::string& image);
// A folder on disk: files, folders, links (perm when withPerm).
Listing DiskListing(const std::string& root, bool withPerm);
// Ours, in the same shape (sizes of folders not compared).
Listing OurListing(Reader& r, bool withPerm);
// Drops the sizes, for comparing with a tool that lists hard links without.
Listing WithoutSizes(Listing l);

// Decodes libarchive's "<name>.iso.Z.uu" into `out` (uudecode, then gzip).
bool DecodeSample(const std::string& uu, const std::string& out);

}  // namespace qv::archive::iso::testing
