// Pax extended header records: "<length> <key>=<value>\n", the length
// counting the whole record in decimal. Internal to the tar module.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv::archive::tar {

// The records in the order they appear; a malformed record, or any byte
// (a zero too) that is not part of a record, is an error.
Result<std::vector<std::pair<std::string, std::string>>> parsePaxRecords(std::string_view data);

// One record with its own length in front.
std::string formatPaxRecord(std::string_view key, std::string_view value);

}  // namespace qv::archive::tar
