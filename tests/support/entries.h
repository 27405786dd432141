// The members a reader lists, as a copy the test may compare or edit, and
// one member read to its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/reader.h"
#include "base/context.h"

namespace qv::testutil {

inline Result<std::vector<archive::Entry>> EntriesOf(archive::Reader& r,
                                                     const Context& ctx = Context::Background()) {
  Result<archive::EntryList> listed = r.Entries(ctx);
  if (!listed.ok()) return listed.error();
  return *listed.value();
}

// What reading one member to its end gave.
struct MemberRead {
  std::string data;
  Error err;  // the open error, or the first read error other than the end
};

// Opens e and reads it to its end in reads of chunk bytes; the stream must
// then close cleanly.
inline MemberRead ReadMember(archive::Reader& r, const archive::Entry& e, size_t chunk = 4096) {
  MemberRead out;
  Result<io::ReadCloserPtr> s = r.Open(Context::Background(), e);
  if (!s) {
    out.err = s.error();
    return out;
  }
  std::string buf(chunk, '\0');
  for (;;) {
    const io::IoResult got = (*s)->Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()});
    out.data.append(buf, 0, got.n);
    if (got.err) {
      if (got.err != io::ErrEOF) out.err = got.err;
      break;
    }
  }
  EXPECT_FALSE((*s)->Close());
  return out;
}

}  // namespace qv::testutil
