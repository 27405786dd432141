/*
 * Drives one archive list window: search text, header clicks, encoding choices and folder
 * selections become model changes, and each change ends in a redraw through the window port.
 * Search text waits in a delay that reads the injected clock, and only tick applies it. A change
 * that rebuilds the rows clears the selection first, since selections are row numbers; a change
 * that leaves the rows alone only redraws. The reader, its damage and notes, and the password live
 * here, and the destructor wipes the password before closing the reader.
 */
#include "quorvelin/list_controller.h"

#include <utility>

#include "quorvelin/list_open.h"
#include "textenc/textenc.h"
#include "vfs/fs.h"

namespace qv::quorvelin {

std::vector<listEncoding> listEncodings() {
  // The first choice has an empty ID, which the model takes as keeping the names the archive gave,
  // with no decoding.
  std::vector<listEncoding> out{{"", "자동 (아카이브가 준 대로)"}};
  for (textenc::Info& e : textenc::Encodings()) out.push_back({std::move(e.ID), std::move(e.Label)});
  return out;
}

listView::listView(listWindowPort& win, listModel model, std::string archive_path, archive::ReaderPtr reader,
                   Secret password, bool has_password, clockFn now)
    : win_(win),
      model_(std::move(model)),
      archivePath_(std::move(archive_path)),
      reader_(std::move(reader)),
      damage_(reader_ ? listingDamage(*reader_) : Error()),
      notes_(reader_ ? archive::NotesOf(*reader_) : std::vector<std::string>()),
      password_(std::move(password)),
      hasPassword_(has_password),
      now_(std::move(now)),
      encodings_(listEncodings()) {
  // Runs once model_ is built, so the size lands on the model this view keeps.
  measureArchive();
}

void listView::measureArchive() {
  Result<vfs::FileInfo> st = vfs::Default().Stat(archivePath_);
  // -1 marks a size that could not be read.
  model_.SetArchiveSize(st.ok() ? st->Size : -1);
}

listView::~listView() {
  ClearPassword();
  closeReader();
}

void listView::closeReader() {
  if (!reader_) return;
  // A close error has nothing left to spoil: the window only read.
  (void)reader_->Close();
  reader_.reset();
}

void listView::setReader(archive::ReaderPtr reader) {
  reader_ = std::move(reader);
  // A null reader clears both the damage and the notes rather than keeping the old ones.
  damage_ = reader_ ? listingDamage(*reader_) : Error();
  notes_ = reader_ ? archive::NotesOf(*reader_) : std::vector<std::string>();
  // An update rewrote the file.
  measureArchive();
}

std::string listView::statusText() const {
  // Every redraw says it again: the user may miss the box, never the rows
  // that are not there.
  std::string text = model_.Summary();
  if (damage_) text += " · 손상되어 일부를 읽지 못함";
  // A note is no warning: it gets no box, only its place on the line.
  if (!notes_.empty()) text += " · 참고: " + notes_.front();
  return text;
}

void listView::OnSearch(std::string_view text) { search_.Schedule(std::string(text), now_()); }

void listView::tick() {
  std::optional<std::string> text = search_.Due(now_());
  if (!text) return;
  // The model trims the text it stores, so "a" followed by " a " leaves the filter unchanged and
  // keeps the selection.
  const std::string before = model_.filter();
  model_.SetFilter(*text);
  if (model_.filter() != before) {
    rowsChanged();
  } else {
    redraw();
  }
}

void listView::OnColumnClick(int col) {
  const int before_col = model_.sortCol();
  const bool before_desc = model_.desc();
  model_.SortBy(col);
  // SortBy ignores a column outside the range, so both values stay the same and only a redraw
  // follows.
  if (model_.sortCol() != before_col || model_.desc() != before_desc) {
    rowsChanged();
  } else {
    redraw();
  }
}

void listView::OnEncoding(int index) {
  // Negative or too large indexes, such as -1, are ignored before the cast to size_t.
  if (index < 0 || static_cast<size_t>(index) >= encodings_.size()) return;
  model_.SetEncoding(encodings_[static_cast<size_t>(index)].ID);
  // The tree's root is selected again, which brings the view to the top.
  buildTree();
  redraw();
}

void listView::OnFolder(std::string_view path) {
  const std::string before = model_.folder();
  model_.SetFolder(path);
  if (model_.folder() != before) {
    rowsChanged();
  } else {
    redraw();
  }
}

void listView::enterFolder(std::string_view path) {
  // When the tree knows the path, selecting its node is all that happens here; only a path missing
  // from the tree is set on the model directly.
  if (win_.SelectFolderPath(std::string(path))) return;
  OnFolder(path);
}

void listView::buildTree() {
  win_.SetFolders(baseName(archivePath_), model_.FolderTree());
  // SetFolders selects the root, so the model goes back to the top folder to match it.
  model_.SetFolder("");
  win_.ClearSelection();
}

void listView::rowsChanged() {
  win_.ClearSelection();
  redraw();
}

void listView::redraw() {
  win_.SetCount(model_.Count());
  win_.SetStatus(statusText());
  win_.SetSortIndicator(model_.sortCol(), model_.desc());
  win_.RedrawAll();
}

void listView::SetPassword(Secret password) {
  password_ = std::move(password);
  hasPassword_ = true;
  // A newly entered password clears the mark that the last one was wrong.
  passwordRefused_ = false;
}

void listView::RefusePassword() {
  ClearPassword();
  passwordRefused_ = true;
}

void listView::ClearPassword() {
  password_.Clear();
  hasPassword_ = false;
}

}  // namespace qv::quorvelin
