// The tar header writer: ustar blocks, with a pax extended header in front
// when ustar cannot hold a name, a link name, a size or a time; member data
// filled to whole 512-byte blocks; two zero blocks at the end.
//
// Internal to the tar module. One thread at a time; it never closes the
// stream under it. After a failed write every later call fails too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"

namespace qv::archive::tar {

// One entry's header fields as written.
struct OutHeader {
  std::string Name;      // a directory's name ends in "/"
  char Type = '0';       // '0' file, '1' hard link, '2' symbolic link, '5' directory
  std::string LinkName;
  int64_t Size = 0;
  uint32_t Mode = 0644;  // permission, set-id and sticky bits
  Time ModTime;          // unset: written as 0
  bool PaxWish = false;  // allow a name split into prefix and name, keep a fraction of a second
  // Owners and device numbers; pax records where ustar cannot hold them.
  int64_t Uid = 0, Gid = 0;
  std::string Uname, Gname;
  int64_t DevMajor = 0, DevMinor = 0;
  // Further pax records, written as they are (they make the header pax).
  std::vector<std::pair<std::string, std::string>> Pax;
};

// The first size that 11 octal digits cannot hold (8 GiB).
inline constexpr int64_t kUstarMaxSize = 8589934592;

class HeaderWriter {
 public:
  explicit HeaderWriter(io::Writer& w) : w_(w) {}

  Error WriteHeader(const OutHeader& h);
  // Starts n bytes of whole blocks that Write then takes as they are: a
  // kept member's headers, data and padding, copied from the old archive.
  Error BeginBlocks(int64_t n);
  // The current entry's data; more than its header's size is refused.
  Error Write(std::span<const std::byte> p);
  // Writes what the current entry still owes (its padding), so that the
  // stream stands where the next header goes.
  Error FinishEntry();
  // The caller took back the current entry's bytes from the stream: the
  // entry owes nothing more.
  void DropEntry();
  // Fills the last entry and writes the two zero blocks.
  Error Close();

 private:
  Error put(std::span<const std::byte> p);
  Error zeros(int64_t n);

  io::Writer& w_;
  int64_t remain_ = 0;  // data bytes the current entry still owes
  int64_t pad_ = 0;
  Error err_;
  bool closed_ = false;
};

}  // namespace qv::archive::tar
