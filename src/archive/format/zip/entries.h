// From central-directory records to the shared entry model: the archive's
// name encoding, the entries and their labels. Internal to the zip module.
#pragma once

#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

// At most this many unmarked names are handed to the encoding detection.
inline constexpr size_t kNameSample = 512;

// The encoding for names without UTF-8 marking: the forced one when
// `forced` is not empty, else the detected one ("utf-8" when every name is
// marked). The caller has checked that a forced identifier is known.
std::string decodeNames(const std::vector<File>& files, const std::string& forced);

// One entry per record, Ref = the record's index. Each record's name and
// comment bytes move into its entry (nothing reads them from the record
// afterwards), so a large directory holds them once.
std::vector<Entry> buildEntries(std::vector<File>& files, const std::string& nameEnc);

// "aes256+deflate", "zipcrypto+store", "deflate", "method-19", ...
std::string codecLabel(const File& f);

}  // namespace qv::archive::zip
