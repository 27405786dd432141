// A small archive format that the creation and update tests write and read
// back through a test Registry, so the engine is tested without any real
// format. Its writer behaves like the system's writers: it opens each
// member's source when it writes the member, reports every written member
// through OnAdded and every member failure through OnError (abort ends the
// run with the failure), and its Close fails when the run was cancelled.
//
// Layout: "QVT1\n", then per member a line "D|F|X <size> <path length>
// <path>\n" followed by the data of a file ("X" marks data stored damaged),
// then "END\n". The reader refuses a file without the end line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/registry.h"
#include "base/context.h"

namespace qv::app::testing {

// Knobs and logs shared by the formats one test registers.
struct FakeFormatState {
  std::mutex mu;
  // Members whose data the writer stores damaged: their read-back fails.
  std::function<bool(const archive::Entry&)> damage;
  // Called by the writer before each member is written; an error is
  // returned from Add as it is.
  std::function<Error(const archive::Entry&)> before_add;
  // Called by the reader each time a member is opened.
  std::function<void(const archive::Entry&)> on_open;
  // Listed members get Encrypted set and their Open fails for want of a
  // password.
  bool encrypted = false;
  // The name the readers give what they open in place of their format's
  // own (a variant, as "qvt.v2"); empty: the format's name.
  std::string reader_name;
  // What the writers were handed, in order: the entries as given.
  std::vector<archive::Entry> added;
  int writers_made = 0;
  int writers_closed = 0;
};

// Registers "qvt" (extension "qvt", writable, read back by its own reader,
// variant "qvt.v2"), "qvt.big" (extension "big.qvt", writable: the two-part
// extension that must win over "qvt"), and "qro" (extension "qro", read
// only, with a refusal note) into reg.
void RegisterFakeFormats(archive::Registry& reg, std::shared_ptr<FakeFormatState> state);

// The members of a fake archive file: path -> data ("/" ends a folder).
// Fails when the file is not a complete fake archive.
std::map<std::string, std::string> ReadFakeArchive(const std::string& path);

// Writes a complete fake archive with these members ("/" at the end of a
// name makes a folder).
void WriteFakeArchive(const std::string& path, const std::map<std::string, std::string>& members);

}  // namespace qv::app::testing
