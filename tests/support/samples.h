// Sample archives from other projects' test suites (libarchive's and
// libmspack's sources, the libgcab-tests, memtest86+ and ipxe packages),
// fetched by scripts/fetch-samples.sh into a cache outside the checkout. The
// cache path is fixed when the tests are configured; the Windows test
// binaries reach it under Wine through its Z: drive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::testutil {

// samples/<name> (a package name, e.g. "libarchive"), when it was fetched.
inline std::optional<std::filesystem::path> SampleDir(const std::string& name) {
#ifdef _WIN32
  const std::string root = std::string("Z:") + QV_SAMPLES_DIR;
#else
  const std::string root = QV_SAMPLES_DIR;
#endif
  std::filesystem::path dir = std::filesystem::path(root) / name;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace qv::testutil
