// The Mark of the Web lives in an NTFS alternate data stream; POSIX file
// systems have no such thing, and writing "name:Zone.Identifier" here would
// only leave a stray file beside each extracted one.
#include "vfs/meta.h"

namespace qv::vfs {

Result<std::string> ReadZoneID(const std::string&) { return std::string(); }

Error WriteZoneID(const std::string&, std::string_view) { return {}; }

}  // namespace qv::vfs
