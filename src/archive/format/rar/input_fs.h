// The read-only file system through which the decoder reaches volumes: the
// first volume is the reader's own input, under its base name in any letter
// case; further volumes are files beside the input, asked for by bare name.
// Internal to the reader.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "archive/format/rar/decoder/decoder.h"
#include "vfs/fs.h"

namespace qv::archive::rar {

// "rar: 볼륨 이름이 아니다: %w" around the platform's not-found error.
Error NotVolumeError(const std::string& name);

class InputFS final : public VolumeOpener {
 public:
  // `ra` must outlive this object. `input_name` is Input::Name().
  InputFS(io::ReaderAt& ra, int64_t size, const std::string& input_name, vfs::FileSystem& fs);

  Result<VolumeFilePtr> OpenVolume(const std::string& name) override;

  const std::string& name() const { return name_; }
  const std::string& dir() const { return dir_; }
  // Distinct names served so far (at least 1).
  int volumes() const;
  std::vector<std::string> volumeNames() const;

 private:
  void note(const std::string& name);

  io::ReaderAt& ra_;
  int64_t size_;
  vfs::FileSystem& fs_;
  std::string name_;
  std::string dir_;
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace qv::archive::rar
