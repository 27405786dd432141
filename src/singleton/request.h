// The request one start of the window program hands to the leader of its
// batch, its wire form (JSON, version 1), and how the leader merges what it
// collected into the batch's jobs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::singleton {

inline constexpr int kRequestVersion = 1;
inline constexpr std::string_view kKindExtract = "extract";
inline constexpr std::string_view kKindCompress = "compress";

struct Request {
  int Version = kRequestVersion;
  std::string Kind;                // kKindExtract or kKindCompress, exactly
  bool Here = false;               // extract into the archive's own folder
  std::string Dest;                // destination folder of an extraction
  std::vector<std::string> Paths;  // archives to extract, or what to compress

  friend bool operator==(const Request&, const Request&) = default;
};

// The JSON object: keys v, kind, here, dest, paths in that order; here and
// dest left out when false or empty.
std::string Encode(const Request& req);

// Parses and checks one request; keys it does not know are ignored.
Result<Request> Decode(std::string_view bytes);

// Joins every compress request into one, at the place of the first, with its
// paths deduplicated without regard to case and sorted by their lower-case
// forms; other requests keep their place, each with its own paths
// deduplicated. The first of two paths equal without regard to case wins.
std::vector<Request> Merge(const std::vector<Request>& reqs);

}  // namespace qv::singleton
