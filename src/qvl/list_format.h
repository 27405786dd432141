// The pieces of a listing: the table's cells and lines, the member's JSON
// object, the sort orders and the one-line format summary. Pure functions of
// the entries, tested apart from any archive.
#pragma once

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

// The whole table: path line, header, rules, members, totals.
std::string tableText(std::string_view path, const EntryRefs& entries, bool technical,
                      const archive::FormatInfo& info);

}  // namespace qv::qvl
