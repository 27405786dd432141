// Helpers shared by the ZIP reader's tests: start-up registration, opening
// from memory and reading a member to its end.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/format/zip/zip.h"
#include "archive/format/zip/zip_builder.h"
#include "support/entries.h"

namespace qv::archive::zip::testing {

// The codecs and formats, registered once per test process.
inline void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterBuiltins(); });
}

inline Result<ReaderPtr> OpenBytes(std::string data, ReadOptions o = {}) {
  EnsureRegistered();
  return NewReader(Context::Background(), MemSource(std::move(data)), std::move(o));
}

inline ReadOptions WithPassword(std::string_view pw) {
  ReadOptions o;
  o.Password = Secret(pw);
  return o;
}

// What reading one member to its end gave.
using Outcome = testutil::MemberRead;
using testutil::ReadMember;

// Opens, lists and reads the one member of a one-member archive.
inline Outcome ReadOnly(std::string archive, ReadOptions o = {}) {
  Result<ReaderPtr> r = OpenBytes(std::move(archive), std::move(o));
  if (!r) return {"", r.error()};
  Result<EntryList> es = (*r)->Entries(Context::Background());
  EXPECT_TRUE(es.ok());
  EXPECT_EQ((*es)->size(), 1u);
  if ((*es)->empty()) return {"", NewError("no entry")};
  return ReadMember(**r, (*es)->front());
}

inline std::vector<Entry> List(Reader& r) {
  Result<EntryList> es = r.Entries(Context::Background());
  EXPECT_TRUE(es.ok()) << es.error().Message();
  return es ? **es : std::vector<Entry>{};
}

}  // namespace qv::archive::zip::testing
