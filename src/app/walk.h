// The input walk's path rules: how an input on disk is named inside the
// archive, and which paths are the run's own output. Pure string functions
// over either path style, so the Windows rules (both separators, drives,
// names compared without regard to case) are tested on every platform.
//
// The walk itself runs as methods of the run record (creator_internal.h).
// Internal to the engine.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "vfs/fs.h"
#include "vfs/path.h"

namespace qv::app::detail {

// Two path elements or paths the file system takes as the same name: equal
// bytes on POSIX; equal after simple upper-casing of every character on
// Windows.
bool sameName(std::string_view a, std::string_view b, vfs::PathStyle style = vfs::kHostStyle);

// A name as names are compared where a file system folds case or not: the
// same string, or every character simply upper-cased. Equal keys are one
// name there.
std::string nameKey(std::string_view name, bool fold_case);

// The path of `target` relative to `base`, both absolute, lexically (no link
// is resolved): "." for the same path, "..\x" style steps upward, joined with
// the style's separator. Fails for paths on different volumes or that cannot
// be related.
qv::Result<std::string> relPath(std::string_view base, std::string_view target,
                                vfs::PathStyle style = vfs::kHostStyle);

// The last element of a clean absolute path; empty for a root.
std::string lastElement(std::string_view abs, vfs::PathStyle style = vfs::kHostStyle);

// The in-archive name of one input. `input` and `base_dir` as the caller
// wrote them, `abs_input` and `abs_base` made absolute (abs_base is unused
// when base_dir is empty). An empty name puts a folder's contents at the
// archive root. Fails when the input lies outside the base folder or cannot
// be related to it.
qv::Result<std::string> inArchiveName(std::string_view input, std::string_view abs_input, std::string_view base_dir,
                                      std::string_view abs_base, vfs::PathStyle style = vfs::kHostStyle);

// The in-archive name `name` (elements joined by "/") of the input at
// `abs_input` (clean, absolute), with each element spelled as its folder
// lists it (vfs::FileSystem::ListedName): the name's last element is that
// of abs_input, the one before it that of its folder, and so on. An element
// the file system cannot answer for stays as given.
std::string listedSpelling(vfs::FileSystem& fs, std::string_view abs_input, std::string_view name,
                           vfs::PathStyle style = vfs::kHostStyle);

// Whether a walked path is the run's own output: any temporary output of the
// system, or the archive being written.
bool isOutputPath(std::string_view path, std::string_view out, vfs::PathStyle style = vfs::kHostStyle);

}  // namespace qv::app::detail
