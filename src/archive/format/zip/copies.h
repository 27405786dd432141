// The fields a member's directory record and its local header both hold
// (method, encryption, CRC-32 and sizes). Two copies that disagree mean one
// of them is damaged, and neither is trusted on its own word: the member's
// data decides which one is right. Internal to the zip module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/entry.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/verify_reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// What one copy says about reading the member's data and what it gives.
struct DataCopy {
  // The method behind any AES field, the flags and the AES field; the rest
  // (where the member lies) is the directory's in both copies.
  MemberInfo how;
  int64_t compSize = 0;
  int64_t size = 0;
  uint32_t crc32 = 0;
  // The CRC-32 and sizes are a data descriptor's (the local copy only).
  bool described = false;

  // Both copies read the stored bytes alike: the same method, encryption
  // and stored length. What they should give may still differ.
  bool ReadsAs(const DataCopy& o) const;
  // Both give the same bytes: read alike, of the same size and CRC-32.
  bool operator==(const DataCopy& o) const;
};

// The directory's copy: its record's entry and member info, or the record
// as parsed.
DataCopy centralCopy(const Entry& e, const MemberInfo& m);
DataCopy centralCopy(const File& f);

// The local header's copy: its method, encryption and AES field, with the
// CRC-32 and sizes it vouches for. Where its flag defers those to a data
// descriptor (defersToDescriptor), they are the descriptor's that stands in
// `after` (the bytes where the directory's stored length ends), never the
// header's own fields; the directory's where the descriptor records them or
// none stands there. An all-ones size without the ZIP64 value it stands for
// is the directory's too. Nothing when a ZIP64 value does not fit in 63 bits.
std::optional<DataCopy> localCopy(const LocalHeader& h, const DataCopy& central, std::string_view after = {});

// The same, with the bytes after the data read from the input where the
// header defers to a descriptor. Fails with a read error.
Result<std::optional<DataCopy>> readLocalCopy(io::ReaderAt& ra, int64_t size, const LocalHeader& h,
                                              const DataCopy& central);

// The fields the two copies give differently, in words; empty when they
// agree.
std::string copyDifferences(const DataCopy& central, const DataCopy& local);

// The damage of member `name` whose copies disagree, naming the local
// header or the data descriptor that holds the other values, and each field.
Error copiesDisagree(std::string_view name, const DataCopy& central, const DataCopy& local);

// Whether the stored data that a copy says ends at `end` does end there:
// the directory starts there (`cd_start`), or a local header, a directory
// record or a data descriptor does (an unsigned descriptor starts with
// either copy's CRC-32, when a copy announces one).
Result<bool> endConfirmed(io::ReaderAt& ra, int64_t size, int64_t end, int64_t cd_start, const DataCopy& central,
                          const DataCopy& local);

// Which of two copies that disagree the member's data confirms, for one
// opening of the member. A copy is ruled out without decoding when it cannot
// be read here (`unreadable`: strong encryption, no password), when its
// method cannot give its size from its stored bytes, or, where the stored
// lengths differ, when its length runs over the next member (known from the
// directory) or over the directory, or no record confirms where its data
// ends. Of two left that read the bytes alike, one decode judges both (the
// stream accepts either copy's size and CRC-32); else the directory's copy is
// decoded once in full to see whether it gives what either copy says, and
// the local one is taken when it does not. So the data is decoded at most
// twice per opening.
struct CopyJudge {
  enum class Choice { kCentral, kLocal };

  io::ReaderAt& ra;
  int64_t size = 0;       // the input's
  int64_t cdStart = 0;    // where the directory starts in the input
  int64_t dataStart = 0;  // where the member's stored bytes start
  // The directory's stored length runs over the next member's header
  // (MemberInfo::lengthOverruns): the directory's copy is ruled out.
  bool centralOverruns = false;
  std::function<Error(const MemberInfo&)> unreadable;
  // The member's data read as `copy` says, accepting what `other` gives too.
  std::function<Result<io::ReadCloserPtr>(const DataCopy& copy, const Expected& other)> open;

  // Fails with why neither copy can be read (both reasons wrapped), or with
  // a read error or the context's own error.
  Result<Choice> Choose(const Context& ctx, const DataCopy& central, const DataCopy& local) const;

 private:
  // Why the copy `which` cannot be what the data holds, without decoding
  // it; nothing when it may be.
  Result<std::optional<Error>> RuledOut(Choice which, const DataCopy& central, const DataCopy& local) const;
  Result<bool> Gives(const Context& ctx, const DataCopy& copy, const DataCopy& other) const;
};

}  // namespace qv::archive::zip
