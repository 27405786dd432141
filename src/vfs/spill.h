// Spill files: temporary files in which the ZIP writer keeps a compressed
// member that outgrew its memory slot. They lie beside the archive being
// written (`SpillDirFor`), on its drive, and are deleted by Close itself, so
// a process that dies leaves them behind under the name
// "quorvelin-spill-<number>.quorvelin-tmp".
//
// A Spill is used by one task at a time. After Close every operation fails
// with ErrFileClosed; Close itself is idempotent and the destructor closes
// (and deletes) quietly.
#pragma once

#include <memory>
#include <string>

#include "base/io.h"
#include "base/result.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::vfs {

class Spill final : public io::ReadCloser, public io::WriteCloser {
 public:
  Spill(FileSystem& fs, FilePtr f, std::string path) : fs_(fs), f_(std::move(f)), path_(std::move(path)) {}
  ~Spill() override { (void)Close(); }
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  io::IoResult Write(std::span<const std::byte> p) override;
  io::CopyResult ReadFrom(io::Reader& r);
  io::IoResult Read(std::span<std::byte> p) override;
  // Back to the start, for reading what was written.
  Error Rewind();
  // Closes and deletes the file. A delete that finds no file is success.
  Error Close() override;

  const std::string& Path() const { return path_; }

 private:
  FileSystem& fs_;
  FilePtr f_;
  std::string path_;
  bool closed_ = false;
};

// A new spill file in dir (the system's temporary folder when empty),
// created exclusively and opened for reading and writing.
qv::Result<std::unique_ptr<Spill>> CreateSpill(const std::string& dir, FileSystem& fs = Default());

// Where the spill files of an archive written to dest go: its folder; the
// working folder for a bare file name; the temporary folder for an empty
// dest or when the working folder cannot be read.
std::string SpillDirFor(const std::string& dest, FileSystem& fs = Default());

}  // namespace qv::vfs
