// What the archive commands share: the global options, the choice of a name
// encoding, the password sources, the compression level, and the two small
// list readers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "qvl/console.h"
#include "qvl/flags.h"

namespace qv::qvl {

// threads, memory, quiet (-q), verbose, json, no-color.
void addGlobalFlags(flagSet& f);

// The upper bound on --threads: more workers than this only cost memory and
// handles. Larger requests are lowered to it.
inline constexpr int kMaxThreads = 256;
// The --threads value as the engine gets it: 0 (the engine's choice) for
// none or a value below 1, at most kMaxThreads.
int resolveThreads(const flagSet& f);

// The identifier for --name-encoding (case ignored; "" for automatic), and 0;
// or a message on standard error and exit code 2.
std::pair<std::string, int> resolveEncoding(const flagSet& f, Console& c);

// The password from --password-file, -p/--password or QUORVELIN_PASSWORD,
// and 0; or a message on standard error and its exit code (3 for an
// unreadable file, 4 when a value would have to be asked for). An empty
// secret means none. The caller holds the one buffer until it returns; the
// secret wipes itself then.
std::pair<Secret, int> resolvePassword(const flagSet& f, Console& c);

// Overwrites every byte with zero, in a way the compiler keeps.
void wipe(std::string& buffer);

// The first position in b of one of the characters, or -1.
std::ptrdiff_t indexAny(std::string_view b, std::string_view chars);

// The --level value as a number 0..9 (names allowed) and 0; or a message on
// standard error and 2.
std::pair<int, int> resolveLevel(const flagSet& f, Console& c);

// "a, b,,c" gives {"a", "b", "c"}.
std::vector<std::string> splitList(std::string_view text);

// The paths of a --from-file list: one a line, blank lines and lines that
// start with "#" skipped.
Result<std::vector<std::string>> readPathList(const std::string& path);

// Reads a whole small file (a password or path list), failing with the
// system's error.
Result<std::string> readWholeFile(const std::string& path);

// The last element of a path (either separator), as labels show it.
std::string baseName(std::string_view path);

// Writes text straight to standard error, control characters in the
// arguments escaped (for messages made before the output object exists).
void writeErr(Console& c, std::string_view text);

}  // namespace qv::qvl
