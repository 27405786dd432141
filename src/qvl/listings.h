// The version and the listings of formats, codecs and name encodings.
#pragma once

#include <string>

namespace qv::qvl {

// Facts the build recorded in the program (build_info.cpp, generated).
struct BuildInfo {
  std::string revision;  // hexadecimal; empty when none was recorded
  std::string modified;  // "true" when the tree had changes
  std::string toolchain;
};
BuildInfo ProgramBuildInfo();

std::string versionText(const BuildInfo& info);
std::string formatsText();
std::string encodingsText();

}  // namespace qv::qvl
