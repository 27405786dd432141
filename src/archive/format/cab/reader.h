// The cabinet reader: the set joined into one archive (merged folders and
// files), its entries, and reading entries one at a time or in one pass.
//
// Only this folder includes this header.
#pragma once

#include <string>
#include <vector>

#include "archive/format/cab/chain.h"
#include "archive/format/cab/folder_stream.h"
#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"

namespace qv::archive::cab {

// One file of the set.
struct file {
  std::string name;  // decoded
  std::string rawName;
  int64_t size = 0;
  int64_t uoff = 0;
  int folder = -1;  // index into the merged folders; -1: its data lies in a missing cabinet
  uint16_t cont = 0;
  std::string missing;  // the missing cabinet, for folder -1
  uint16_t attrs = 0;
  Time modTime;
  std::string nameEnc;
  // Why its place in its folder's output is not confirmed by the files
  // around it (layout.h); empty when it is.
  std::string untrusted;
  std::string unreadable;  // rawFile::unreadable
};

// The set's cabinets joined: folders continued across cabinets become
// segments of one folder, and files listed again by the cabinet a folder
// continues into are dropped. The files' names move out of the cabinets'
// file tables, which nothing reads again.
struct merged {
  std::vector<folder> folders;
  std::vector<file> files;
  bool solid = false;
  std::vector<std::string> codecs;  // sorted, without repeats
};
Result<merged> merge(chain& c);

// The encoding for names without the UTF-8 attribute: the forced one, else
// the one detected over at most the first 512 such names.
std::string decodeNames(const std::vector<file>& files, const std::string& forced);
// Decodes every name and builds one entry per file (Ref = its index).
std::vector<Entry> buildEntries(std::vector<file>& files, const std::vector<folder>& folders,
                                const std::string& name_enc);

// Why a file cannot be read (its folder is missing or not decodable).
Error openError(const file& f, const std::vector<folder>& folders);

// A set with a cabinet cut short lists every file its tables hold and
// reports the cut (DamageReport); files whose data lay past it fail alone.
class cabReader final : public SolidReader, public DamageReport {
 public:
  static Result<std::unique_ptr<cabReader>> New(const Context& ctx, InputPtr in, ReadOptions o,
                                                vfs::FileSystem& fs);
  ~cabReader() override;

  Error Close() override;
  Result<EntryList> Entries(const Context& ctx) override;
  FormatInfo Format() const override;
  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& entry) override;
  Error Stream(const Context& ctx, const std::vector<Entry>& entries, const StreamFn& fn) override;
  Damage Damaged() const override { return damage_; }

 private:
  cabReader() = default;
  Result<const file*> fileFor(const Entry& e) const;
  Result<std::unique_ptr<folderStream>> openFolder(const Context& ctx, int index, int64_t* budget) const;
  Error closeParts();

  InputPtr in_;
  ReadOptions opts_;
  chain chain_;
  merged m_;
  EntryList entries_;
  Damage damage_;
  std::string nameEnc_;
  bool closed_ = false;
};

}  // namespace qv::archive::cab
