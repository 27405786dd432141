// The registry layout's texts: extension names, ProgIDs, type names, command
// lines, icon references and the verbs. Internal to the registration; tests
// check them directly.
#pragma once

#include <string>
#include <vector>

#include "shellreg/shellreg.h"

namespace qv::shellreg::detail {

struct Verb {
  std::string name;     // the verb's key name
  std::string label;    // menu text
  std::string args;     // command-line tail after the program path
  std::string applies;  // AppliesTo query; empty = none
  bool multi = false;   // MultiSelectModel "Player"
};

// Trimmed, lower-case, with a leading dot; empty (skipped everywhere) when
// nothing is left or the text holds a slash or a backslash.
std::string normalizeExt(std::string_view ext);
std::string appliesToExts(const std::vector<std::string>& exts);
std::string progidFor(const std::string& normalized_ext);
std::string typeName(const std::string& normalized_ext);
std::string commandLine(const std::string& exe, const std::string& args);
std::string iconRef(const std::string& exe, int number);

Verb compressVerb();
// None when the extension query is empty.
std::vector<Verb> extractVerbs(const std::string& applies);
Verb progidVerb();

// The classes the compress verb goes on: all files, then folders.
inline const std::vector<std::string> compressClasses = {"*", "Directory"};

// The file name of the program: the last element of a Windows path.
std::string programName(const std::string& exe);
// Whether exe lies in dir (Windows paths, Unicode case ignored).
bool sameDir(const std::string& exe, const std::string& dir);

}  // namespace qv::shellreg::detail
