// What a tar header stores beside a member's data that no Entry field holds
// (owners, device numbers, a hard link's target, pax records of other
// programs), kept by the reader so that a rewrite of the archive can write
// them again. Internal to the tar module.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entry.h"
#include "archive/format/tar/header_reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::tar {

struct Owner {
  int64_t uid = 0, gid = 0;
  std::string uname, gname;
  auto operator<=>(const Owner&) const = default;
};

// Kept only for the headers that have any of it.
struct StoredExtra {
  int64_t devMajor = 0, devMinor = 0;
  std::string hardLink;                                  // a hard link's target, decoded like the entries' paths
  std::vector<std::pair<std::string, std::string>> pax;  // see carriedPax
};

// What a header at one Ref stores that its Entry does not hold: its type
// flag, owner and, where it has any, the rest (null when none).
struct Stored {
  char type = '0';
  const Owner* owner = nullptr;
  const StoredExtra* extra = nullptr;
};

// Where one header's blocks lie in the tar stream (the decoded stream of a
// compressed tar): from its first block, extended headers, long names and
// sparse extension blocks included, to the end of its data's padding. The
// headers of an archive tile it up to its end marker.
struct Blocks {
  int64_t start = 0;
  int64_t end = 0;
};

// What the tar reader offers a writer that keeps its members: what their
// headers stored, and their blocks as stored. Found once, by the writer's
// KeepFrom.
class KeptSource {
 public:
  virtual ~KeptSource() = default;
  // Every header in archive order, global headers included (index = Ref).
  virtual const std::vector<Entry>& AllHeaders() const = 0;
  virtual Stored StoredOf(int32_t ref) const = 0;
  virtual Blocks BlocksOf(int32_t ref) const = 0;
  // The bytes of BlocksOf(ref) as stored. Over a compressed tar the stream
  // is shared with Open: only the reader opened last may read, and opening
  // blocks behind the last ones read decodes the stream again.
  virtual Result<io::ReadCloserPtr> OpenBlocks(const Context& ctx, int32_t ref) = 0;
};

// The owner of a member: its own pax records over the fields of its header
// block.
Owner ownerOf(const Header& h);

// The device numbers of a character or block device's header block.
std::pair<int64_t, int64_t> deviceOf(std::string_view block);

// The pax records a writer keeps as they are: all but those it writes from
// the entry itself (path, link path, size, times of modification, owners)
// and the sparse maps of a member it writes whole.
std::vector<std::pair<std::string, std::string>> carriedPax(const std::map<std::string, std::string>& pax);

// Passes reads through and remembers the last 512 bytes they gave: right
// after the header reader returns a member, its header block (for an old
// GNU sparse member, its last extension block instead).
class LastBlock final : public io::Reader {
 public:
  explicit LastBlock(io::Reader& r) : r_(r) {}
  io::IoResult Read(std::span<std::byte> p) override;
  std::string_view Block() const { return {block_.data(), have_}; }

 private:
  io::Reader& r_;
  std::array<char, 512> block_{};
  size_t have_ = 0;
};

}  // namespace qv::archive::tar
