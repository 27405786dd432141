#include "archive/entry.h"

#include <utility>

namespace qv::archive {

const Error ErrTooManyEntries = NewError("archive: 항목이 너무 많다 (2147483648개까지 읽는다)");

void Entry::SetName(std::string_view raw, std::string path) {
  // raw may view Path or RawName: it is read before either changes.
  if (raw == path) {
    RawName.clear();
    RawIsPath = true;
  } else if (RawIsPath && raw.data() == Path.data() && raw.size() == Path.size()) {
    RawName = SharedString(std::move(Path));
    RawIsPath = false;
  } else if (RawIsPath || raw != RawName.str()) {
    RawName = SharedString(raw);
    RawIsPath = false;
  }
  Path = std::move(path);
}

}  // namespace qv::archive
