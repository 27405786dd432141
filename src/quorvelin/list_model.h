// The rows behind the archive list window.
//
// A listModel holds the entries as the reader listed them (shared, never
// copied), a display name for each, and the view state the user controls:
// current folder, filter text, sort column and direction, name encoding.
// From these it builds the visible rows. Without a filter the folder view
// shows the direct children of the current folder (folders known only as
// path prefixes get rows of their own); with a filter the flat view shows
// every matching entry below the current folder under its full name.
//
// Every folder operation (folder view, the under-folder test, PathsUnder,
// FolderTree) works on one cleaned form of a name: backslashes read as
// slashes, "." and empty segments dropped. So "./a.txt", as tar stores an
// archive made from ".", shows as a.txt at the top, where extraction puts
// it, while PathsUnder still hands out the entries' own paths.
//
// Names compare by their Unicode lower case (one code point to one), then by
// their bytes; descending order uses the same lower case for equality, so
// both directions are strict weak orderings.
//
// The model never touches the archive. UI thread only; not locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/reader.h"

namespace qv::quorvelin {

// Columns of the list: 0 name, 1 size, 2 packed size, 3 ratio,
// 4 modification time, 5 method.
inline constexpr int kColumnCount = 6;

struct listRow {
  int entry = -1;    // index into the entries; -1 for a folder known only from deeper paths
  std::string path;  // folder view: the full cleaned path; flat view: the entry's display name
  bool isDir = false;
};

struct folderNode {
  std::string Name;  // one path segment
  std::string Path;  // slash-joined from the top
  std::vector<folderNode> Children;
};

// What the list window needs to pick a shell icon: the row's display name
// (whose extension keys the icon cache) and whether it shows as a folder.
// An out-of-range row gives an empty name and false.
struct rowIcon {
  std::string name;
  bool folder = false;
};

class listModel {
 public:
  // Sorted by name ascending, folders first, no encoding, no filter, top
  // folder (newListModel).
  listModel(archive::EntryList entries, archive::FormatInfo info);

  // After the archive was rewritten: encoding, filter, folder and sort stay.
  void Reload(archive::EntryList entries, archive::FormatInfo info);

  // Each rebuilds the view when the value changes (a column outside 0..5 is
  // ignored; the current column flips the direction, another sorts it
  // ascending). The folder is cleaned like a name; the filter is trimmed.
  void SetFolder(std::string_view path);
  void SetEncoding(std::string_view id);
  void SetFilter(std::string_view text);
  void SortBy(int col);

  int Count() const { return static_cast<int>(view_.size()); }
  // Empty for a row or column out of range.
  std::string Text(int row, int col) const;
  rowIcon IconFor(int row) const;
  // The archive paths a row stands for: a file row its entry's Path; a
  // folder row the Path of every entry at or below it, in entry order.
  // Nothing for a row out of range.
  std::vector<std::string> PathsUnder(int row) const;
  // The folder hierarchy; the root has an empty name and path.
  folderNode FolderTree() const;
  // The status line.
  std::string Summary() const;
  // The archive file's own size (negative: unknown): the packed size of an
  // archive that is one compressed stream, whose members carry none.
  void SetArchiveSize(int64_t size) { archiveSize_ = size; }

  const std::vector<listRow>& view() const { return view_; }
  const std::vector<archive::Entry>& entries() const { return *entries_; }
  const archive::FormatInfo& info() const { return info_; }
  // The display name of entry i.
  std::string_view name(size_t i) const;
  // Display names, one per entry (a copy).
  std::vector<std::string> names() const;
  const std::string& encoding() const { return encoding_; }
  const std::string& filter() const { return filter_; }
  const std::string& folder() const { return folder_; }
  int sortCol() const { return sortCol_; }
  bool desc() const { return desc_; }

 private:
  void decodeNames();
  void refresh();
  void buildSingleLevel();
  void buildFiltered();
  void sortView();
  std::string_view rowName(const listRow& r) const;
  std::string_view cleanOf(size_t i) const;
  std::string_view lowerOf(size_t i) const;

  archive::EntryList entries_;
  archive::FormatInfo info_;
  int64_t archiveSize_ = -1;
  // Per entry, only where they differ from the entry's Path (most names are
  // clean, many lower case already): half a million entries then cost few
  // allocations. own_ tells which of the three are held.
  std::vector<std::string> names_;  // decoded display names
  std::vector<std::string> clean_;  // cleaned display names
  std::vector<std::string> lower_;  // lower-cased display names
  std::vector<uint8_t> own_;
  std::string encoding_;
  std::vector<listRow> view_;
  int sortCol_ = 0;
  bool desc_ = false;
  std::string filter_;
  std::string folder_;
  bool flat_ = false;  // the view was built with a filter
};

listModel newListModel(archive::EntryList entries, archive::FormatInfo info);

// "%s · 다온함" of the archive's base name.
std::string listTitle(std::string_view archive_path);
// The part after the last "/" or "\" (the whole text when there is none).
std::string baseName(std::string_view path);

}  // namespace qv::quorvelin
