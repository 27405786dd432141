// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace qv::testutil {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("qv-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A UTF-8 path inside the folder.
  std::string Join(const std::string& name) const {
    const auto p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testutil
