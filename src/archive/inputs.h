// The byte sources archives are read from by path: a plain buffered file, a
// window that shows a seekable source from an offset onwards, and several
// files joined into one stream (numbered pieces and split ZIP sets, see
// volume_set.h). Every one of them is a SeekableInput and a Peeker; the split
// ZIP source is also a VolumeIndex.
//
// Ownership: whoever holds the last reference owns a source; Close releases
// its files and is idempotent. A window closes the source under it, so a
// window and its source are never both closed by their users.
//
// Threads: ReadAt of every source is lock-free and safe from several threads
// at once. The window and joined sources guard their position with a mutex in
// Read, Seek and Peek (interleaved sequential readers then share one
// position); a plain file's Read, Peek and Seek belong to one thread at a
// time.
//
// Peek of these sources gives fewer bytes than asked, without an error, at
// the end of the data; a plain file gives at most its 65536-byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/input.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive {

using SeekableInputPtr = std::shared_ptr<SeekableInput>;

// The buffer of a plain file; detection's look at the head is served from it.
inline constexpr size_t kFileBufferSize = 65536;

// Opens a plain file read-only through fs. A folder is refused; the file
// system's failures come back unchanged.
Result<SeekableInputPtr> OpenFile(std::string_view path, vfs::FileSystem& fs = vfs::Default());

// The bytes of `in` from `off` (>= 0) onwards, as a source of their own whose
// offset 0 is `off` of `in`. Its Name is in's; closing it closes `in`.
SeekableInputPtr newOffsetInput(SeekableInputPtr in, int64_t off);

// The files of `paths`, in order, read as one stream named `name`. Each
// file's size is taken when it is opened, and the stream never reads past it.
// A failure closes every file already opened. Files are opened through fs.
Result<SeekableInputPtr> joinVolumes(const std::vector<std::string>& paths, std::string name,
                                     vfs::FileSystem& fs = vfs::Default());

// A numbered set (x.001, x.002, ...) joined and named by its first piece.
Result<SeekableInputPtr> openVolumes(const std::vector<std::string>& paths, vfs::FileSystem& fs = vfs::Default());

// A split ZIP (x.z01, ..., x.zip) joined and named by its last piece, the
// .zip; the result is also a VolumeIndex.
Result<SeekableInputPtr> openSpanned(const std::vector<std::string>& paths, vfs::FileSystem& fs = vfs::Default());

// Detection's views of a source; none of them moves its position.
//
// The next n bytes through the source's Peeker; fewer at the end of the data.
Result<std::string> peek(Input& in, size_t n);
// n bytes at `offset`, fewer near the end. A source without positional reads
// can only show what lies in its first 65536 bytes.
Result<std::string> peekAt(Input& in, int64_t offset, size_t n);
// The last n bytes (all of them in a smaller source); needs positional reads
// and a known size, else ErrNeedsSeek.
Result<std::string> peekTail(Input& in, size_t n);

}  // namespace qv::archive
