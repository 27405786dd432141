// The pieces of a listing: the table's cells and lines, the member's JSON
// object, the sort orders and the one-line format summary. Pure functions of
// the entries, tested apart from any archive.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "base/json.h"

namespace qv::qvl {

// The members a listing shows, pointing into the reader's table: a listing
// of half a million members copies none of them.
using EntryRefs = std::vector<const archive::Entry*>;

// "" keeps archive order; "name", "size", "ratio", "time" (a stable sort).
bool validSortKey(std::string_view key);
void sortEntries(EntryRefs& entries, std::string_view key);

JSONObject jsonListEntry(const archive::Entry& e);

// "   -" or the compressed share in percent ("%3.0f%%").
std::string pct(int64_t size, int64_t comp);
// The stored name bytes quoted, or "hex:..." when they are not UTF-8.
std::string rawName(std::string_view bytes);
// "ZIP, 솔리드, 볼륨 3개, deflate+store".
std::string formatSummary(const archive::FormatInfo& info);
// RFC 3339 in the time's own offset, "" when unset.
std::string rfc3339(const Time& t);

// The table written a piece at a time: the path line and header, one line
// (two with technical) per member, then the rules and totals. Text goes to
// the sink in pieces of some tens of kilobytes, so a listing of half a
// million members never holds its whole text; member lines are put
// together without the general formatter, and names are escaped only when
// they have something to escape.
class tableWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  tableWriter(std::string_view path, bool technical, Sink sink);
  void add(const archive::Entry& e);
  // The totals line; everything written is handed to the sink.
  void finish(const archive::FormatInfo& info);

 private:
  void time(const Time& t);
  void flushFull();

  Sink sink_;
  bool technical_;
  std::string buf_;
  LocalZone zone_;
  int64_t count_ = 0, files_ = 0, dirs_ = 0, total_ = 0, totalComp_ = 0;
  bool haveComp_ = false;
};

// The whole table as one text: path line, header, rules, members, totals.
std::string tableText(std::string_view path, const EntryRefs& entries, bool technical,
                      const archive::FormatInfo& info);

}  // namespace qv::qvl
