#include "archive/format/zip/directory_back.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "archive/binary.h"
#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

namespace {

constexpr std::string_view kCentralSig("PK\x01\x02", 4);

// Where the record starting at `at` ends, from its three lengths.
int64_t RecordEnd(std::string_view b, int64_t at) {
  const char* p = b.data();
  return at + kCentralLen + LE16(p + 28) + LE16(p + 30) + LE16(p + 32);
}

}  // namespace

Result<std::optional<int64_t>> recordsReaching(const Context& ctx, io::ReaderAt& ra, int64_t from, int64_t limit) {
  // Offsets of the records that reach `limit`, found from the highest down.
  std::vector<int64_t> reaching;
  auto reaches = [&reaching, limit](int64_t end) {
    // `reaching` descends: the search runs on a reversed view of it.
    return end == limit || std::binary_search(reaching.rbegin(), reaching.rend(), end);
  };
  std::string buf;
  for (int64_t hi = limit; hi > from;) {
    if (Error err = ctx.Err()) return err;
    const int64_t lo = std::max(from, hi - kWindow);
    // A record's lengths lie in its first 34 bytes; one starting near the
    // window's end is read with the bytes after it.
    const int64_t read_end = std::min(limit, hi + kCentralLen);
    buf.resize(static_cast<size_t>(read_end - lo));
    if (Error err = readAtFull(ra, buf, lo)) return err;
    const std::string_view b(buf);
    for (size_t i = b.rfind(kCentralSig, static_cast<size_t>(hi - 1 - lo)); i != std::string_view::npos;
         i = i == 0 ? std::string_view::npos : b.rfind(kCentralSig, i - 1)) {
      const int64_t at = lo + static_cast<int64_t>(i);
      if (at + kCentralLen > limit) continue;
      if (reaches(RecordEnd(b.substr(i), at))) reaching.push_back(at);
    }
    hi = lo;
  }
  if (reaching.empty()) return std::optional<int64_t>();
  return std::optional<int64_t>(reaching.back());
}

}  // namespace qv::archive::zip
