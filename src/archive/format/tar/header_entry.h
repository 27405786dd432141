// The entry a tar header makes: its name, size, mode, times and link as the
// listing shows them. Internal to the tar module.
#pragma once

#include <cstdint>

#include "archive/entry.h"
#include "archive/format/tar/header_reader.h"

namespace qv::archive::tar {

// A header kind that describes no member: a pax global header or a volume
// label. They keep their place in the numbering but are not listed.
bool isMember(char type);
// The member types tar writers give: the POSIX ones, and GNU's sparse
// files, folder listings and multi-volume continuations.
bool knownMemberType(char type);
// The bytes of data a header's member has: none for links, devices,
// folders (a GNU dump-dir's listing too), pipes and global headers,
// whatever their size field says.
int64_t dataSizeOf(const Header& h);
// The entry made from a header, its data size and its place (its Ref).
Entry entryFromHeader(const Header& h, int64_t size, int32_t ref);

}  // namespace qv::archive::tar
