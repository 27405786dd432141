/*
 * Runs bsdtar, 7zz or xorriso on an image, walks a folder on disk, or asks our reader, and turns
 * each answer into the same Listing: a map from a slash-separated relative path to its kind, size,
 * link target and permission bits. Each tool parser runs one shell command through Run, splits the
 * output with Lines and keeps only the lines it recognises, so banners and warnings drop out. A
 * field a source does not report stays -1 or empty, so it compares equal across sources.
 * DecodeSample turns a uuencoded, compress-packed sample into an image file for those parsers to
 * read.
 */
#include "archive/format/iso/tool_oracles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "support/tools.h"

namespace qv::archive::iso::testing {
namespace {

namespace fs = std::filesystem;

// Reads the nine characters after the type letter as bits, one per character, set unless it is
// '-'. For example, "-rw-r--r--" gives 110100100, which is 0644; a shorter string gives fewer
// bits.
int PermOf(const std::string& modeText) {
  int perm = 0;
  for (size_t i = 1; i < 10 && i < modeText.size(); ++i) perm = perm << 1 | (modeText[i] != '-' ? 1 : 0);
  return perm;
}

// Whether a listing line starts with a mode string such as "drwxr-xr-x";
// the tools' other messages do not.
bool ModeLine(const std::string& line) {
  return line.size() > 10 && std::string_view("dl-h").find(line[0]) != std::string_view::npos && line[10] == ' ';
}

// Splits on '\n' only, so a trailing '\r' stays in the line. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A non-zero exit marks the test failed but still returns the output, so the caller parses
// whatever was printed.
std::string Run(const std::string& command) {
  const testutil::RunResult r = testutil::Shell(command);
  EXPECT_EQ(r.exit, 0) << command << "\n" << r.out;
  return r.out;
}

// generic_u8string uses '/' separators, so keys match the paths the tools and our reader print;
// the char8_t bytes are copied unchanged.
std::string Utf8(const fs::path& p) {
  const std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

// gtest prints a Listed with this when a comparison fails; perm is shown in octal to match mode
// strings.
void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.kind << " size " << l.size;
  if (!l.target.empty()) *os << " -> " << l.target;
  if (l.perm >= 0) *os << " perm " << std::oct << l.perm << std::dec;
}

Listing BsdtarListing(const std::string& image, bool withPerm) {
  Listing out;
  // Lines without a mode string are skipped, and so are mode lines with fewer than eight fields.
  for (const std::string& line : Lines(Run("bsdtar -tvf " + Q(image)))) {
    if (!ModeLine(line)) continue;
    // mode, links, owner, group, size, month, day, time or year, name
    std::istringstream in(line);
    std::string modeText, links, owner, group, size, month, day, clock;
    if (!(in >> modeText >> links >> owner >> group >> size >> month >> day >> clock)) continue;
    std::string name;
    // The name is the rest of the line after the date, so spaces inside names survive; only the
    // single separating space is removed.
    std::getline(in, name);
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    if (name == ".") continue;
    // Some images list as "./name".
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    Listed l;
    // Any other type letter, including 'h', counts as a regular file.
    l.kind = modeText[0] == 'd' ? 'd' : modeText[0] == 'l' ? 'l' : '-';
    if (withPerm) l.perm = PermOf(modeText);
    if (l.kind == 'l') {
      const size_t arrow = name.find(" -> ");
      l.target = name.substr(arrow + 4);
      name.resize(arrow);
    } else if (const size_t hard = name.find(" link to "); hard != std::string::npos) {
      name.resize(hard);
    } else if (l.kind == '-') {
      l.size = std::stoll(size);
    }
    out[name] = l;
  }
  return out;
}

Listing SevenZipListing(const std::string& image) {
  Listing out;
  std::string path;
  Listed cur;
  bool inBody = false;
  // Stores the member built so far under its path and resets both for the next block. A block
  // without a "Path = " line is dropped.
  const auto flush = [&] {
    if (!path.empty()) out[path] = cur;
    path.clear();
    cur = Listed{};
  };
  for (const std::string& line : Lines(Run("7zz l -slt " + Q(image)))) {
    // Lines before the dashes describe the archive as a whole, not a member, so they are ignored.
    if (line == "----------") {
      inBody = true;
      continue;
    }
    if (!inBody) continue;
    // A blank line ends one member's block.
    if (line.empty()) {
      flush();
    } else if (line.rfind("Path = ", 0) == 0) {
      path = line.substr(7);
    } else if (line == "Folder = +") {
      cur.kind = 'd';
    } else if (line.rfind("Size = ", 0) == 0 && line.size() > 7) {
      cur.size = std::stoll(line.substr(7));
    } else if (line.rfind("Symbolic Link = ", 0) == 0 && line.size() > 16) {
      cur.kind = 'l';
      cur.target = line.substr(16);
    }
  }
  // The last block may not be followed by a blank line.
  flush();
  for (auto& [p, l] : out) {
    // Only regular files keep a size, as in the other listings.
    if (l.kind != '-') l.size = -1;
  }
  return out;
}

Listing XorrisoListing(const std::string& image) {
  Listing out;
  for (const std::string& line : Lines(Run("xorriso -indev " + Q(image) + " -find / -exec lsdl --"))) {
    // Each lsdl line ends with the path in single quotes. For "... '/sub/x'", open+3 skips " '/"
    // and the length drops the closing quote, giving "sub/x"; the root "'/'" gives an empty name
    // and is skipped.
    const size_t open = line.find(" '/");
    if (!ModeLine(line) || open == std::string::npos || line.back() != '\'') continue;
    std::string name = line.substr(open + 3, line.size() - open - 4);
    if (name.empty()) continue;
    std::istringstream in(line);
    std::string modeText, links, owner, group, size;
    in >> modeText >> links >> owner >> group >> size;
    Listed l;
    l.kind = modeText[0] == 'd' ? 'd' : modeText[0] == 'l' ? 'l' : '-';
    if (l.kind == 'l') {
      // A link's quoted text is "name' -> 'target", so it is split at the quote-arrow-quote
      // separator.
      const size_t arrow = name.find("' -> '");
      l.target = name.substr(arrow + 6);
      name.resize(arrow);
    }
    if (l.kind == '-') l.size = std::stoll(size);
    out[name] = l;
  }
  return out;
}

Listing DiskListing(const std::string& root, bool withPerm) {
  Listing out;
  const fs::path base = fs::u8path(root);
  // symlink_status does not follow links, and the iterator does not descend into linked folders,
  // so each link is listed once as a link.
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    Listed l;
    const fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st)) {
      l.kind = 'l';
      l.target = Utf8(fs::read_symlink(e.path()));
    } else if (fs::is_directory(st)) {
      l.kind = 'd';
    } else {
      // Anything that is neither a link nor a folder is sized as a file.
      l.size = static_cast<int64_t>(e.file_size());
    }
    if (withPerm) l.perm = static_cast<int>(st.permissions()) & 0777;
    out[Utf8(e.path().lexically_relative(base))] = l;
  }
  return out;
}

Listing OurListing(Reader& r, bool withPerm) {
  // Images the tools made whole, and the published ones they read, are sound.
  EXPECT_FALSE(r.Damaged().Err) << r.Damaged().Err.Message();
  Listing out;
  Result<EntryList> es = r.Entries(Context::Background());
  EXPECT_TRUE(es.ok());
  // On failure the empty map makes the caller's comparison fail with the tool's full listing
  // shown.
  if (!es) return out;
  for (const Entry& e : **es) {
    Listed l;
    if (e.IsDir) {
      l.kind = 'd';
    } else if (e.Mode & mode::kSymlink) {
      l.kind = 'l';
      l.target = e.LinkTarget;
    } else {
      l.size = e.Size;
    }
    if (withPerm) l.perm = static_cast<int>(e.Mode & mode::kPerm);
    out[e.Path] = l;
  }
  return out;
}

// Takes the listing by value, so the caller's copy keeps its sizes.
Listing WithoutSizes(Listing l) {
  for (auto& [p, v] : l) v.size = -1;
  return l;
}

bool DecodeSample(const std::string& uu, const std::string& out) {
  std::ifstream in(fs::u8path(uu));
  std::string line, bytes;
  bool body = false;
  // Lines are skipped up to and including the "begin " header; a file without one yields no bytes
  // and false.
  while (std::getline(in, line)) {
    if (!body) {
      body = line.rfind("begin ", 0) == 0;
      continue;
    }
    if (line == "end" || line.empty()) break;
    // Each character carries six bits offset from ' '; the & 63 also maps the backtick used for
    // zero back to 0. A full line starting with 'M' gives 77 - 32 = 45 bytes.
    const auto sixBits = [](char c) { return (c - ' ') & 63; };
    const int n = sixBits(line[0]);
    std::string chunk;
    // The condition is i < line.size(); at() pads a short last group with zeros, and the resize to
    // n then drops the padding bytes.
    for (size_t i = 1; i + 3 < line.size() + 3 && static_cast<int>(chunk.size()) < n; i += 4) {
      const auto at = [&](size_t k) { return k < line.size() ? sixBits(line[k]) : 0; };
      const int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
      chunk += static_cast<char>(a << 2 | b >> 4);
      chunk += static_cast<char>((b & 15) << 4 | c >> 2);
      chunk += static_cast<char>((c & 3) << 6 | d);
    }
    chunk.resize(static_cast<size_t>(n));
    bytes += chunk;
  }
  if (bytes.empty()) return false;
  const std::string z = out + ".Z";
  {
    std::ofstream f(fs::u8path(z), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // gzip -d also unpacks the .Z compress format, so the sample is written with that suffix and
  // piped out to `out`.
  return testutil::Shell("gzip -dc " + Q(z) + " > " + Q(out)).exit == 0;
}

}  // namespace qv::archive::iso::testing
