// Small helpers of the tests that check our archives with outside tools:
// quoting for the shell, writing input files, hashing a target and looking
// for temporary siblings left behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/tools.h"

namespace qv::app::testing {

// A path quoted for the shell (test paths hold no single quote).
inline std::string Q(const std::string& p) { return "'" + p + "'"; }

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string Sha256(const std::string& path) {
  return testutil::Shell("sha256sum " + Q(path)).out.substr(0, 64);
}

// Whether dir holds a ".quorvelin-tmp" name.
inline bool HasTemp(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".quorvelin-tmp") != std::string::npos) return true;
  }
  return false;
}

}  // namespace qv::app::testing
