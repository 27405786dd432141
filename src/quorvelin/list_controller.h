// The controller of one archive list window (listView): it owns the model,
// the password entered for the archive and the pending search text, and
// turns the window's events into model changes and redraws.
//
// The window is reached only through listWindowPort, so every decision runs
// natively against a recording fake; the window program adapts the port onto
// the toolkit's list window. The clock is injected for the same reason.
// UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader.h"
#include "base/error.h"
#include "base/secret.h"
#include "quorvelin/list_model.h"
#include "quorvelin/search_delay.h"

namespace qv::quorvelin {

// What the controller asks of its list window.
class listWindowPort {
 public:
  virtual ~listWindowPort() = default;
  virtual void SetCount(int rows) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetSortIndicator(int col, bool desc) = 0;
  virtual void RedrawAll() = 0;
  // Replaces the folder tree (root label, then the model's hierarchy) and
  // selects its root.
  virtual void SetFolders(const std::string& root_label, const folderNode& tree) = 0;
  // Selects the tree node of a path; false when the tree has none.
  virtual bool SelectFolderPath(const std::string& path) = 0;
  // Selected row indices, ascending.
  virtual std::vector<int> SelectedRows() const = 0;
  // Enables the tools that need a selection only while there is one.
  virtual void UpdateToolState() = 0;
  // Unselects every row. Selections are row numbers: once the rows are
  // rebuilt they would mark other entries than the ones the user chose.
  virtual void ClearSelection() {}
};

// One choice of the encoding box.
struct listEncoding {
  std::string ID;  // empty: names as the archive gave them
  std::string Label;
};

// "자동 (아카이브가 준 대로)" first, then every registered encoding in
// registry order with its label.
std::vector<listEncoding> listEncodings();

class listView {
 public:
  using clockFn = std::function<searchDelay::clock::time_point()>;

  // reader: the open archive (may be null); has_password: the password was
  // entered at opening.
  listView(listWindowPort& win, listModel model, std::string archive_path, archive::ReaderPtr reader,
           Secret password, bool has_password, clockFn now = searchDelay::clock::now);
  // Wipes the password (the reader closes with the controller).
  ~listView();
  listView(const listView&) = delete;
  listView& operator=(const listView&) = delete;

  // The list window's model interfaces.
  int Count() const { return model_.Count(); }
  std::string Text(int row, int col) const { return model_.Text(row, col); }
  rowIcon IconFor(int row) const { return model_.IconFor(row); }

  // Search box changed: only recorded (scheduleFilter).
  void OnSearch(std::string_view text);
  // The window's timer: applies a pending search text once it is due.
  void tick();
  // Header click: sort by that column (again: the other direction).
  void OnColumnClick(int col);
  // Encoding box: an index outside the choices does nothing; otherwise the
  // names are decoded again, the tree rebuilt (back to the top folder).
  void OnEncoding(int index);
  // Tree selection.
  void OnFolder(std::string_view path);
  // A folder row activated: through the tree when it knows the path.
  void enterFolder(std::string_view path);
  // Fills the folder tree from the model and shows the top folder; the
  // selection goes, as the rows are new (another encoding, a reloaded
  // archive).
  void buildTree();
  void redraw();

  listWindowPort& window() { return win_; }
  const std::string& archivePath() const { return archivePath_; }
  // The open archive; null after closeReader or a failed reopening.
  archive::Reader* reader() const { return reader_.get(); }
  // Takes the reader of the listing now shown and asks it for damage and
  // notes.
  void setReader(archive::ReaderPtr reader);
  // The damage the reader of the shown listing met after its entries (empty:
  // none): the listing is not the whole archive. It stays while the reader is
  // closed, as the rows stay.
  const Error& damage() const { return damage_; }
  // What the reader told of the archive that is no damage
  // (archive::ArchiveNotes); it stays as the damage does.
  const std::vector<std::string>& notes() const { return notes_; }
  // The status line: the model's summary, then the damage and the first
  // note when there are any.
  std::string statusText() const;
  // Closes the reader when one is open and forgets it.
  void closeReader();
  // The window's folder for opened members; empty until first needed.
  const std::string& temp() const { return temp_; }
  void setTemp(std::string dir) { temp_ = std::move(dir); }
  const Secret& password() const { return password_; }
  bool hasPassword() const { return hasPassword_; }
  void SetPassword(Secret password);
  // The engine refused the password: it is wiped, and the next action that
  // needs one asks again, saying the last one was wrong.
  void RefusePassword();
  bool passwordRefused() const { return passwordRefused_; }
  // Wipes the password now (the window is closing).
  void ClearPassword();

  listModel& model() { return model_; }
  const listModel& model() const { return model_; }

 private:
  // The rows were rebuilt: the selection goes, then the window redraws.
  void rowsChanged();
  // Tells the model the archive file's size.
  void measureArchive();

  listWindowPort& win_;
  listModel model_;
  std::string archivePath_;
  archive::ReaderPtr reader_;
  Error damage_;
  std::vector<std::string> notes_;
  searchDelay search_;
  Secret password_;
  bool hasPassword_ = false;
  bool passwordRefused_ = false;
  clockFn now_;
  std::string temp_;
  std::vector<listEncoding> encodings_;
};

}  // namespace qv::quorvelin
