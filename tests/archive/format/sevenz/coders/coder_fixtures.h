// Inputs and 7zz-made archives shared by the coder tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/format/sevenz/coders/sevenz_layout.h"
#include "base/io.h"

namespace qv::archive::sevenz::coders::testing {

struct NamedInput {
  std::string name;
  std::string data;
};

// Text, random bytes, an executable of this machine (and the Windows build's
// programs when they were built), and files of 1, 4 and 5 bytes.
const std::vector<NamedInput>& Inputs();

// Runs `7zz a -mhc=off -ms=off <switches>` over the inputs, each stored as a
// file of its own (so each gets a folder of its own, found by its size), and
// parses the result; nullopt (with a test failure) when 7zz or the parse
// fails.
std::optional<Layout> Make7z(const std::vector<NamedInput>& inputs, const std::string& switches);
// The same for one input, giving its folder.
std::optional<Folder> Make7z(const std::string& data, const std::string& switches);

// Serves data in pieces of at most `piece` bytes.
io::ReadCloserPtr Source(std::string data, size_t piece = SIZE_MAX);

// Reads r to its end in reads of `chunk` bytes; the bytes and the error that
// ended the reading (empty for a clean end).
struct ReadOutcome {
  std::string data;
  Error err;
};
ReadOutcome ReadToEnd(io::Reader& r, size_t chunk = 1 << 16);

}  // namespace qv::archive::sevenz::coders::testing
