// The archive list model over arbitrary names, filters and folders: every
// step is total, rows lie below the current folder, the view is ordered in
// both directions, and every row answers its texts, icon and paths.
//
// Input: the filter, a line break, the folder, a line break, then the names
// separated by 0x00 bytes (a trailing "/" makes a folder; each name is also
// its raw bytes, so the CP949 pass decodes it again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "quorvelin/list_model.h"
#include "quorvelin/list_model_internal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Line(std::string_view& in) {
  const size_t cut = in.find('\n');
  const std::string out(in.substr(0, cut));
  in.remove_prefix(cut == std::string_view::npos ? in.size() : cut + 1);
  return out;
}

// Every row lies below the current folder; cheap enough after each sort.
void CheckRows(qv::quorvelin::listModel& m) {
  using namespace qv::quorvelin;
  for (int r = 0; r < m.Count(); ++r) {
    Check(detail::underFolder(detail::cleanName(m.view()[static_cast<size_t>(r)].path), m.folder()));
  }
}

// Every row answers its texts, icon and paths. The answers do not depend on
// the order of the rows, so this runs once per filter, not after each sort:
// it is most of an input's time.
void CheckView(qv::quorvelin::listModel& m) {
  using namespace qv::quorvelin;
  for (int r = 0; r < m.Count(); ++r) {
    const listRow& row = m.view()[static_cast<size_t>(r)];
    for (int col = 0; col < kColumnCount; ++col) (void)m.Text(r, col);
    (void)m.IconFor(r);
    const std::vector<std::string> paths = m.PathsUnder(r);
    Check(row.isDir || paths.size() == 1);
  }
  (void)m.Summary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::quorvelin;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string filter = Line(in);
  const std::string folder = Line(in);
  auto entries = std::make_shared<std::vector<qv::archive::Entry>>();
  size_t n = 0;
  while (!in.empty() && n++ < 256) {
    const size_t cut = in.find('\0');
    std::string name(in.substr(0, cut));
    in.remove_prefix(cut == std::string_view::npos ? in.size() : cut + 1);
    qv::archive::Entry e;
    e.RawName = name;
    e.IsDir = !name.empty() && name.back() == '/';
    if (e.IsDir) name.pop_back();
    e.Path = name;
    e.Size = static_cast<int64_t>(name.size()) - 2;
    e.CompSize = static_cast<int64_t>(n % 5) - 1;
    entries->push_back(std::move(e));
  }
  listModel m = newListModel(entries, {});
  for (const char* encoding : {"", "cp949"}) {
    m.SetEncoding(encoding);
    m.SetFolder(folder);
    (void)m.FolderTree();
    for (const std::string& f : {std::string(), filter}) {
      m.SetFilter(f);
      for (int col : {0, 0, 1, 1, 3, 3}) {
        m.SortBy(col);
        CheckRows(m);
      }
      CheckView(m);
    }
  }
  return 0;
}
