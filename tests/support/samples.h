// Where the tests find archives they cannot make themselves.
//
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

namespace detail {
inline std::optional<std::filesystem::path> ExistingDir(const std::string& unix_path) {
#ifdef _WIN32
  const std::filesystem::path dir = std::string("Z:") + unix_path;
#else
  const std::filesystem::path dir = unix_path;
#endif
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}
}  // namespace detail

// samples/<name> (a package name, e.g. "libarchive"), when it was fetched.
inline std::optional<std::filesystem::path> SampleDir(const std::string& name) {
  return detail::ExistingDir(std::string(QV_SAMPLES_DIR) + "/" + name);
}

// The team's shared test archives, testdata/<name> (e.g. "rar", "7z",
// "cabextract"), each folder with its manifest.
inline std::optional<std::filesystem::path> TestDataDir(const std::string& name) {
  return detail::ExistingDir(std::string(QV_TESTDATA_DIR) + "/" + name);
}

}  // namespace qv::testutil
